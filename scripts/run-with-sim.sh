#!/usr/bin/env bash
# Installs what building and running need, builds the client and the box
# simulator alone (in build-run/, no tests), then opens the client against the
# simulator on 127.0.0.1 (scripts/open-with-sim.sh). Arguments go to the
# simulator (`--edge-ai-on`, `--timing-scale 0.2`); lines typed here go to its
# standard input (`drop-all`, `busy on`). Closing the window, or Ctrl+C here,
# stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-run}"

BUILD_DIR="$BUILD_DIR" scripts/build-run.sh
exec scripts/open-with-sim.sh "$BUILD_DIR" "$@"
