#!/usr/bin/env bash
# Installs what building and running need and builds the client and the box
# simulator alone (Release, no tests, no benchmarks) in build-run/ (or
# $BUILD_DIR). run-with-sim.sh and package.sh both start here, so that
# neither redoes the other's work.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-run}"

scripts/install-deps.sh
echo "==> Building the client and the box simulator in $BUILD_DIR/"
# Release: without debug information the first build takes an eighth less time.
BUILD_DIR="$BUILD_DIR" BUILD_TYPE=Release scripts/build.sh -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
