#!/usr/bin/env bash
# open-with-sim.sh BUILD_DIR [simulator arguments...]
# Starts the box simulator built in BUILD_DIR on 127.0.0.1 and opens the
# client built there, pointed at it. Lines typed here go to the simulator's
# standard input. Closing the window, Ctrl+C here, or ending this script stops
# both; a simulator that ends first leaves the window open, offline.
set -euo pipefail
if [ "$#" -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [simulator arguments...]" >&2
  exit 2
fi
BUILD_DIR=$1
shift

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
  VESK_RESEARCH_WS="ws://127.0.0.1:$sim_port" "$BUILD_DIR/vesk-research" &
  client_pid=$!
}

# Waits for the window to close. The simulator may end first (a crash, a
# `quit` typed here): the window stays, offline, until the user closes it.
wait_for_client() {
  local ended status
  while [ -n "$client_pid" ]; do
    ended=""
    status=0
    wait -n -p ended "$client_pid" ${sim_pid:+"$sim_pid"} || status=$?
    if [ -z "$ended" ] || [ "$ended" = "$client_pid" ]; then
      client_pid=""
      [ "$status" -eq 0 ] || echo "The client ended with status $status." >&2
      return "$status"
    fi
    sim_pid=""
    echo "The box simulator has ended (status $status); the window stays open, offline."
  done
}

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window cannot open." >&2
  exit 1
fi
start_sim "$@"
echo "==> Box simulator on 127.0.0.1:$sim_port; type its commands here (edge-ai-on on, drop-all, …)"
start_client
wait_for_client
