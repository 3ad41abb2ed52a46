#!/usr/bin/env bash
# Installs what the client, its simulator and its tests need on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake ccache
  qt6-base-dev qt6-websockets-dev qt6-qpa-plugins
  clang libclang-rt-14-dev
  xvfb xdotool x11-apps imagemagick fonts-noto-cjk fonts-noto-color-emoji
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
