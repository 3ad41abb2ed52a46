#!/usr/bin/env bash
# Installs, builds, starts the bundled box simulator on 127.0.0.1 and opens
# the client pointed at it. Closing the client stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
PORT="${VESK_SIM_PORT:-0}"
coproc SIM { exec build/sim/vesk-box-sim --port "$PORT" "$@"; }
SIM_OUT=${SIM[0]}
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
read -r line <&"$SIM_OUT"
PORT="${line#LISTENING }"
echo "box simulator listening on 127.0.0.1:$PORT"
VESK_RESEARCH_WS="ws://127.0.0.1:$PORT" build/research_widget
