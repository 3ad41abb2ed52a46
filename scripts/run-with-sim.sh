#!/usr/bin/env bash
# Installs what building and running need, builds the client and the box
# simulator alone (in build-run/, no tests), starts the simulator on 127.0.0.1
# and opens the client pointed at it. Arguments go to the simulator
# (`--edge-ai-on`, `--timing-scale 0.2`); lines typed here go to its standard
# input (`drop-all`, `busy on`). Closing the window, or Ctrl+C here, stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-run}"

scripts/install-deps.sh
echo "==> Building the client and the box simulator in $BUILD_DIR/"
BUILD_DIR="$BUILD_DIR" scripts/build.sh -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF

work=$(mktemp -d -t vesk-run.XXXXXX)
sim_pid=""
client_pid=""

# Each pid is cleared once it has been waited for, so nothing is signalled
# twice and a pid that the system has since reused is never touched.
stop_all() {
  local pid
  for pid in $client_pid $sim_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start_sim() {
  local line
  mkfifo "$work/sim-out"
  "$BUILD_DIR/sim/vesk-box-sim" --port "${VESK_SIM_PORT:-0}" "$@" <&0 >"$work/sim-out" &
  sim_pid=$!
  exec {sim_out}<"$work/sim-out"
  if ! read -r line <&"$sim_out" || [[ $line != "LISTENING "* ]]; then
    echo "The box simulator did not start." >&2
    exit 1
  fi
  sim_port=${line#LISTENING }
  # Its answers to typed commands; this also keeps its output from filling up.
  cat <&"$sim_out" &
}

start_client() {
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window cannot open." >&2
    exit 1
  fi
  VESK_RESEARCH_WS="ws://127.0.0.1:$sim_port" "$BUILD_DIR/vesk-research" &
  client_pid=$!
}

# Waits for the window to close. The simulator may end first (a crash, a
# `quit` typed here): the window stays, offline, until the user closes it.
wait_for_client() {
  local ended status
  while [ -n "$client_pid" ]; do
    status=0
    wait -n -p ended "$client_pid" ${sim_pid:+"$sim_pid"} || status=$?
    if [ "$ended" = "$client_pid" ]; then
      client_pid=""
      [ "$status" -eq 0 ] || echo "The client ended with status $status." >&2
      return "$status"
    fi
    sim_pid=""
    echo "The box simulator has ended (status $status); the window stays open, offline."
  done
}

start_sim "$@"
echo "==> Box simulator on 127.0.0.1:$sim_port; type its commands here (edge-ai-on on, drop-all, …)"
start_client
wait_for_client
