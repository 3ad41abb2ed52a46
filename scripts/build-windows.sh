#!/usr/bin/env bash
# Builds the Windows x64 program on Debian 12 with MinGW-w64, against the Qt
# 6.4.2 kept in third_party/qt-mingw/ (unpacked under the build folder, no
# root needed for that), and lays out everything a clean Windows 10 or 11
# needs to run it:
#
#   dist/vesk-research-windows-x64/       the program folder
#   dist/vesk-research-windows-x64.zip    the same, zipped
#   dist/vesk-research-setup-x64.exe      the same as an installer (NSIS) that
#                                         needs no administrator rights
#
# Usage: scripts/build-windows.sh [extra CMake arguments]
# BUILD_DIR (default build-windows) holds Qt and the CMake tree (BUILD_DIR/out).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="${BUILD_DIR:-build-windows}"
QT_TARBALL="$ROOT/third_party/qt-mingw/qt6.4.2-mingw64.tar.xz"
QT_DIR="$ROOT/$BUILD_DIR/qt6.4.2-mingw64"
OUT="$ROOT/$BUILD_DIR/out"
NAME=vesk-research-windows-x64
DIST="$ROOT/dist/$NAME"
ZIP="$ROOT/dist/$NAME.zip"
SETUP="$ROOT/dist/vesk-research-setup-x64.exe"
TRANSLATIONS=/usr/share/qt6/translations
STRIP=x86_64-w64-mingw32-strip
OBJDUMP=x86_64-w64-mingw32-objdump

scripts/install-windows-deps.sh

# Unpacked again only when the tarball changed.
unpack_qt() {
  local sum stamp="$QT_DIR/.tarball-sha256"
  sum="$(sha256sum "$QT_TARBALL" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then return; fi
  rm -rf "$QT_DIR"
  mkdir -p "$ROOT/$BUILD_DIR"
  tar -xJf "$QT_TARBALL" -C "$ROOT/$BUILD_DIR"
  echo "$sum" >"$stamp"
}

configure_and_build() {
  cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QT_DIR/mingw64-toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$QT_DIR" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DVESK_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$OUT" -j"$(nproc)" --target research_widget vesk-box-sim
}

copy_into() {
  local dir="$1"
  shift
  mkdir -p "$DIST/$dir"
  cp "$@" "$DIST/$dir/"
}

lay_out() {
  rm -rf "$DIST" "$ZIP"
  mkdir -p "$DIST"
  cp "$OUT/vesk-research.exe" "$OUT/sim/vesk-box-sim.exe" "$DIST/"
  "$STRIP" --strip-unneeded "$DIST/vesk-research.exe" "$DIST/vesk-box-sim.exe"
  local qt_bin="$QT_DIR/bin" plugins="$QT_DIR/plugins"
  for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Network Qt6WebSockets libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
    cp "$qt_bin/$dll.dll" "$DIST/"
  done
  # qoffscreen: the simulator draws its pictures without a screen.
  copy_into platforms "$plugins/platforms/qwindows.dll" "$plugins/platforms/qoffscreen.dll"
  copy_into styles "$plugins/styles/qwindowsvistastyle.dll"
  copy_into imageformats "$plugins/imageformats/qgif.dll" "$plugins/imageformats/qico.dll"
  copy_into tls "$plugins/tls/qschannelbackend.dll"
  copy_into translations "$TRANSLATIONS/qtbase_zh_TW.qm"
  copy_into LICENSES "$ROOT"/third_party/qt-mingw/LICENSES/*
  cp "$ROOT/third_party/qt-mingw/README.md" "$DIST/LICENSES/README-qt.md"
  cp "$ROOT/packaging/windows/qt.conf" "$DIST/"
  # Notepad on older Windows 10 shows a text with bare line feeds as one line.
  sed 's/$/\r/' "$ROOT/packaging/windows/README.txt" >"$DIST/README.txt"
}

# Every DLL that a program or plugin in the folder imports is either in the
# folder or part of Windows itself; anything else would be missing on a
# clean system, so the build stops and names it.
SYSTEM_DLLS="advapi32 authz bcrypt comdlg32 crypt32 d3d11 d3d9 dnsapi dwmapi dxgi gdi32 imm32 iphlpapi kernel32
  msvcrt ncrypt netapi32 ole32 oleaut32 secur32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version
  winhttp winmm winspool.drv ws2_32 wtsapi32 mpr"
check_imports() {
  local missing=0 file dll name
  while IFS= read -r -d '' file; do
    while read -r dll; do
      name="$(echo "$dll" | tr '[:upper:]' '[:lower:]')"
      name="${name%.dll}"
      [[ " $SYSTEM_DLLS " == *[[:space:]]"$name"[[:space:]]* ]] && continue
      [[ "$name" == api-ms-win-* ]] && continue
      if [ -z "$(find "$DIST" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
        echo "${file#"$DIST"/} imports $dll, which is neither in the folder nor a known Windows DLL" >&2
        missing=1
      fi
    done < <("$OBJDUMP" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done < <(find "$DIST" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  [ "$missing" -eq 0 ]
}

# Every program and DLL in the folder takes Windows' exploit mitigations:
# address space randomisation (DYNAMIC_BASE, with relocations to move by, and
# HIGH_ENTROPY_VA for 64-bit addresses) and no execution from data pages
# (NX_COMPAT). The PE header's DllCharacteristics holds them as bits.
check_mitigations() {
  local weak=0 file bits name
  while IFS= read -r -d '' file; do
    bits="$("$OBJDUMP" -p "$file" | sed -n 's/^DllCharacteristics[[:space:]]*//p')"
    name="${file#"$DIST"/}"
    if [ -z "$bits" ]; then
      echo "$name: no DllCharacteristics in its PE header" >&2
      weak=1
      continue
    fi
    for flag in 0x0020:HIGH_ENTROPY_VA 0x0040:DYNAMIC_BASE 0x0100:NX_COMPAT; do
      if (((0x$bits & ${flag%%:*}) == 0)); then
        echo "$name: DllCharacteristics $bits lacks ${flag#*:}" >&2
        weak=1
      fi
    done
    if ! "$OBJDUMP" -h "$file" | grep -q '[[:space:]]\.reloc[[:space:]]'; then
      echo "$name: no .reloc section, so Windows cannot move it" >&2
      weak=1
    fi
  done < <(find "$DIST" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  [ "$weak" -eq 0 ]
}

make_zip() {
  (cd "$ROOT/dist" && zip -q -r -X "$ZIP" "$NAME")
}

# From the same folder, the installer (packaging/windows/make-installer.sh).
make_installer() {
  local version
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$OUT/CMakeCache.txt")"
  rm -f "$SETUP"
  "$ROOT/packaging/windows/make-installer.sh" "$DIST" "$SETUP" "$version"
}

unpack_qt
configure_and_build "$@"
lay_out
check_imports
check_mitigations
make_zip
make_installer
echo "$ZIP ($(du -h "$ZIP" | cut -f1); unpacked $(du -sh "$DIST" | cut -f1))"
echo "$SETUP ($(du -h "$SETUP" | cut -f1))"
