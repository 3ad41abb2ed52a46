#!/usr/bin/env bash
# Builds the Debian package of the client and the box simulator. It shares
# build-run/ (or $BUILD_DIR) with run-with-sim.sh, so after that it is quick;
# the programs are stripped in the package.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-run}"

BUILD_DIR="$BUILD_DIR" scripts/build-run.sh
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
debs=("$BUILD_DIR"/*.deb)
echo "==> Built $PWD/${debs[0]}"
echo "    Install it with: sudo apt install $PWD/${debs[0]}"
