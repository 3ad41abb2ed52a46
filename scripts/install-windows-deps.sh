#!/usr/bin/env bash
# Installs what building the Windows program and trying it under Wine need on
# Debian 12: MinGW-w64, the host Qt tools (moc, rcc, uic of the same Qt
# 6.4.2), Qt's translations, zip, NSIS for the installer, Wine and an X
# server for it.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  cmake ninja-build ccache xz-utils zip unzip nsis
  g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  wine wine64 xvfb xdotool imagemagick
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
