#!/usr/bin/env bash
# The Windows stage of CI: builds the Windows program, its zip and its
# installer (scripts/build-windows.sh) and the Windows tests, then runs them
# under Wine on a private X display, in a private Wine prefix under the build
# folder (the installer's test makes a fresh one of its own). Needs the Linux
# simulator from the Linux build (scripts/build.sh) for the tests of the
# shipped and the installed program against it.
#
# XVFB_DISPLAY (e.g. :251) picks the display; by default Xvfb takes a free one.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD_DIR="${BUILD_DIR:-build-windows}"
OUT="$ROOT/$BUILD_DIR/out"
LINUX_SIM="${LINUX_SIM:-$ROOT/build/sim/vesk-box-sim}"
[ -x "$LINUX_SIM" ] || { echo "no Linux simulator at $LINUX_SIM: run scripts/build.sh first" >&2; exit 1; }

BUILD_DIR="$BUILD_DIR" scripts/build-windows.sh -DVESK_LINUX_SIM="$LINUX_SIM" -DVESK_WINEPREFIX="$OUT/wineprefix"
cmake --build "$OUT" -j"$(nproc)"

export WINEPREFIX="$OUT/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export FONTCONFIG_FILE="$ROOT/tests/wine/fonts.conf"
XVFB_PID=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

start_xvfb() {
  local fifo="$OUT/xvfb-display"
  if [ -n "${XVFB_DISPLAY:-}" ]; then
    Xvfb "$XVFB_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY="$XVFB_DISPLAY"
  else
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local number
    read -r number <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$number"
  fi
  local tries=0
  until xdpyinfo >/dev/null 2>&1 || xdotool getdisplaygeometry >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 50 ] || { echo "Xvfb did not start on $DISPLAY" >&2; exit 1; }
    sleep 0.1
  done
}

start_xvfb
bash tests/wine/prefix.sh "$WINEPREFIX"
# One Wine server and its services for the whole run, started here with their
# output going nowhere: started by the first test instead, they would hold
# that test's output open and CTest would wait for them to end.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
(cd "$OUT" && ctest --output-on-failure -j2 --timeout 300)
