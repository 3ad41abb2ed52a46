#!/usr/bin/env bash
# open_with_sim.sh BUILD_DIR: scripts/open-with-sim.sh, however its run ends,
# leaves neither the box simulator nor the client running, and it survives a
# simulator that ended first. The client runs headless; SIGTERM closes its
# window the way the window's own close button does.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "$1" && pwd)
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d -t vesk-open-test.XXXXXX)
group=""
failures=0

cleanup() {
  [ -z "$group" ] || kill -KILL -- "-$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  failures=$((failures + 1))
}

# Waits up to $1 seconds for the command after it to succeed.
within() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! alive "$1"; }
connected() { [ -s "$work/sim.log" ]; }

# Starts the script in a process group of its own, as a terminal runs a
# foreground command, with SIGINT at its default so that Ctrl+C reaches it;
# waits until the client has connected to the simulator and spoken.
start() {
  case_name=$1
  shift
  rm -f "$work/sim.log"
  setsid env --default-signal=INT "$ROOT/scripts/open-with-sim.sh" "$BUILD_DIR" \
    --timing-scale 0.01 --log "$work/sim.log" "$@" </dev/null >"$work/out" 2>"$work/err" &
  script=$!
  group=$script
  if ! within 20 connected; then
    fail "the client never spoke to the simulator; output: $(cat "$work/out" "$work/err")"
    return 1
  fi
  sim=$(pgrep -P "$script" -x vesk-box-sim)
  client=$(pgrep -P "$script" -x vesk-research)
}

# Waits for the script's end; sets $status.
finish() {
  status=0
  within 10 gone "$script" || fail "the script is still running"
  wait "$script" || status=$?
  group=""
  gone "$sim" || fail "the simulator is still running"
  gone "$client" || fail "the client is still running"
  kill -KILL "$sim" "$client" 2>/dev/null || true # leave nothing behind for the next case
  if grep -q "unbound variable\|command not found" "$work/err"; then fail "the script broke: $(cat "$work/err")"; fi
}

# The window closes: the simulator ends with it, and all is well.
if start "window closed"; then
  kill -TERM "$client"
  finish
  [ "$status" -eq 0 ] || fail "status $status; $(cat "$work/err")"
fi

# The simulator dies first: the window stays, the user is told, and closing
# the window later ends the run cleanly.
if start "simulator ended first"; then
  kill -KILL "$sim"
  within 10 grep -q "simulator has ended" "$work/out" || fail "nothing said that the simulator ended"
  alive "$client" || fail "the client closed with the simulator"
  kill -TERM "$client"
  finish
  [ "$status" -eq 0 ] || fail "status $status; $(cat "$work/err")"
fi

# Ctrl+C in the terminal: SIGINT to the whole foreground group.
if start "Ctrl+C"; then
  kill -INT -- "-$group"
  finish
  [ "$status" -eq 130 ] || fail "status $status, not 130"
fi

# The script itself is ended (the terminal closes, a kill).
for signal in TERM HUP; do
  if start "SIG$signal to the script"; then
    kill "-$signal" "$script"
    finish
    [ "$status" -ne 0 ] || fail "status 0"
  fi
done

# A simulator that cannot start: said plainly, no client left behind.
case_name="simulator cannot start"
status=0
"$ROOT/scripts/open-with-sim.sh" "$BUILD_DIR" --port not-a-port </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || fail "status 0"
grep -q "did not start" "$work/err" || fail "no word of it: $(cat "$work/err")"
if grep -q "Box simulator on" "$work/out"; then fail "it went on to open the client"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "open-with-sim.sh: every way of ending the run leaves nothing behind"
