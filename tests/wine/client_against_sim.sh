#!/usr/bin/env bash
# The shipped Windows program, unpacked from its zip or installed (a
# folder), against the Linux simulator on 127.0.0.1, under Wine on an X
# display: its greeting reaches the simulator byte for byte, and closing its
# window the way taskkill does without /F (WM_CLOSE to the window) ends it
# with status 0.
#
#   tests/wine/client_against_sim.sh ZIP|FOLDER LINUX_SIMULATOR WORK_DIR
# Needs WINEPREFIX (made by tests/wine/prefix.sh) and DISPLAY.
set -euo pipefail
ZIP="${1:?usage: client_against_sim.sh ZIP|FOLDER LINUX_SIMULATOR WORK_DIR}"
SIM="${2:?}"
WORK="${3:?}"
: "${WINEPREFIX:?}" "${DISPLAY:?needs an X display (Xvfb)}"
# The program's own DLLs and plugins, the default (windows) platform.
unset WINEPATH WINEQT_QPA_PLATFORM

rm -rf "$WORK"
mkdir -p "$WORK"
if [ -d "$ZIP" ]; then
  APP_DIR="$ZIP"
else
  unzip -q "$ZIP" -d "$WORK"
  APP_DIR="$WORK/vesk-research-windows-x64"
fi
LOG="$WORK/sim.log"
SIM_PID=""
CLIENT_PID=""
cleanup() {
  if [ -n "$CLIENT_PID" ] && kill -0 "$CLIENT_PID" 2>/dev/null; then kill "$CLIENT_PID" 2>/dev/null || true; fi
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$LOG" ] && { echo "--- simulator log:" >&2; cat "$LOG" >&2; }
  exit 1
}

# Polls COMMAND every 0.2 s for up to SECONDS.
wait_until() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

coproc SIM_PROC { exec "$SIM" --port 0 --log "$LOG"; }
SIM_PID=$SIM_PROC_PID
read -r -t 20 line <&"${SIM_PROC[0]}" || fail "the simulator did not start"
PORT="${line#LISTENING }"
[[ "$PORT" =~ ^[0-9]+$ ]] || fail "the simulator said: $line"

(cd "$APP_DIR" && VESK_RESEARCH_WS="ws://127.0.0.1:$PORT" exec wine vesk-research.exe) &
CLIENT_PID=$!
started=$SECONDS

# The greeting, three frames on every connection. Its arrival here also
# shows that VESK_RESEARCH_WS reached the Windows program.
greeting_in() { [ -f "$LOG" ] && [ "$(wc -l <"$LOG")" -ge 3 ]; }
wait_until 90 greeting_in || fail "no greeting within 90 s"
printf '%s\n' '{"type": "client_hello", "role": "research"}' '{"type": "get_edge_ai_state"}' \
  '{"type": "digest_list"}' >"$WORK/greeting.expected"
head -n 3 "$LOG" >"$WORK/greeting.received"
cmp "$WORK/greeting.expected" "$WORK/greeting.received" || fail "the greeting differs"
echo "greeting arrived after $((SECONDS - started)) s"

# The window as a user sees it (no window manager on Xvfb: found by title).
window_shown() { xdotool search --onlyvisible --name 'VESK' >/dev/null 2>&1; }
wait_until 60 window_shown || fail "no window within 60 s"
import -window root "$WORK/window.png" 2>/dev/null || true

wine taskkill /IM vesk-research.exe >/dev/null 2>&1 || fail "taskkill found no window to close"
client_ended() { ! kill -0 "$CLIENT_PID" 2>/dev/null; }
wait_until 30 client_ended || fail "still running 30 s after its window was closed"
status=0
wait "$CLIENT_PID" || status=$?
CLIENT_PID=""
[ "$status" -eq 0 ] || fail "exit status $status after the window was closed"
echo "closed with exit status 0"
