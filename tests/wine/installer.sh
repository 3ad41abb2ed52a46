#!/usr/bin/env bash
# The Windows installer in a fresh Wine prefix, as a user without rights
# meets it:
#
# 1. A silent install (/S) puts exactly the client's files of the program
#    folder, byte for byte, and the uninstaller into
#    %LOCALAPPDATA%\Programs\VESK Research (no simulator: it is optional),
#    a Start menu shortcut to the client with its icon, and the entry that
#    "Apps" shows. The installed client greets the Linux simulator exactly.
#    A silent uninstall leaves only the file that the user put in the folder,
#    and no shortcut nor entry.
# 2. An earlier version installed with the simulator (/WITHSIM) and a file
#    that this version no longer has is replaced by this one: that file is
#    gone, the simulator stays, the entry shows the new version. The silent
#    uninstall then leaves nothing in the prefix's user folders nor under
#    the Uninstall key.
#
#   tests/wine/installer.sh SETUP.EXE PROGRAM_FOLDER LINUX_SIMULATOR WORK_DIR
# Needs DISPLAY (Xvfb); makes its own prefix in WORK_DIR.
set -euo pipefail
SETUP="${1:?usage: installer.sh SETUP.EXE PROGRAM_FOLDER LINUX_SIMULATOR WORK_DIR}"
FOLDER="${2:?}"
SIM="${3:?}"
WORK="${4:?}"
: "${DISPLAY:?needs an X display (Xvfb)}"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
[ -f "$SETUP" ] || { echo "FAIL: no installer at $SETUP (scripts/build-windows.sh makes it)" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all
# No menu entries on this Linux desktop for the Windows shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPATH WINEQT_QPA_PLATFORM
cleanup() { wineserver -k 2>/dev/null || true; }
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Polls COMMAND every 0.2 s for up to SECONDS.
wait_until() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

bash "$HERE/prefix.sh" "$WINEPREFIX"
# The prefix's server and services, with their output going nowhere (see run.sh).
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

unix_path_of() { wine winepath -u "$(wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
LOCALAPPDATA_DIR="$(unix_path_of '%LOCALAPPDATA%')"
APPDATA_DIR="$(unix_path_of '%APPDATA%')"
USER_DIR="$(dirname "$APPDATA_DIR")" # ...\AppData
[ -d "$LOCALAPPDATA_DIR" ] && [ -d "$APPDATA_DIR" ] || fail "no AppData folders in the prefix"
INSTDIR="$LOCALAPPDATA_DIR/Programs/VESK Research"
INSTDIR_WIN="$(wine winepath -w "$INSTDIR" 2>/dev/null | tr -d '\r')"
SHORTCUT="$APPDATA_DIR/Microsoft/Windows/Start Menu/Programs/VESK 研究站.lnk"
KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
VERSION="$(sed -n 's/^project(vesk_research .*VERSION \([0-9.]*\)).*/\1/p' "$ROOT/CMakeLists.txt")"
SIM_FILES="vesk-box-sim.exe platforms/qoffscreen.dll"

# Everything under the user's AppData and every program under the Uninstall
# key. Left out: Temp, where an uninstaller runs from a copy of itself; the
# folders Local\Programs and Uninstall themselves, which Windows has for every
# program installed per user (made by the first one, left by the last).
snapshot() {
  (cd "$USER_DIR" && find . -path ./Local/Temp -prune -o -print | grep -vx './Local/Programs' | LC_ALL=C sort)
  { wine reg query "$KEY" /s 2>/dev/null || true; } | tr -d '\r' | grep -v -e '^$' -e '^reg: ' | grep -vix "HKEY_CURRENT_USER${KEY#HKCU}" || true
}

run_setup() {
  local status=0
  wine "$@" || status=$?
  [ "$status" -eq 0 ] || fail "$(basename "$1") ${*:2} ended with status $status"
}

# The uninstaller copies itself to Temp, starts the copy and returns: done
# once it has removed itself from the folder.
uninstall() {
  [ -f "$INSTDIR/uninstall.exe" ] || fail "no uninstall.exe in the installation folder"
  wine "$INSTDIR/uninstall.exe" /S
  uninstalled() { [ ! -e "$INSTDIR/uninstall.exe" ] && ! wine reg query "$KEY\\VESK Research" >/dev/null 2>&1; }
  wait_until 60 uninstalled || fail "the uninstaller did not finish within 60 s"
}

# The files that should be installed: the folder's (with or without the
# simulator's) and the uninstaller.
expected_files() {
  local with_sim="$1"
  {
    (cd "$FOLDER" && find . -type f | sed 's|^\./||') | while IFS= read -r rel; do
      if [ "$with_sim" = no ] && [[ " $SIM_FILES " == *" $rel "* ]]; then continue; fi
      echo "$rel"
    done
    echo uninstall.exe
  } | LC_ALL=C sort
}

check_files() {
  local with_sim="$1" rel
  expected_files "$with_sim" >"$WORK/files.expected"
  (cd "$INSTDIR" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$WORK/files.installed"
  diff -u "$WORK/files.expected" "$WORK/files.installed" || fail "the installed files differ (- expected, + found)"
  while IFS= read -r rel; do
    [ "$rel" = uninstall.exe ] && continue
    cmp -s "$FOLDER/$rel" "$INSTDIR/$rel" || fail "$rel differs from the program folder's"
  done <"$WORK/files.expected"
}

# The .lnk holds its target as an 8-bit path, and its working folder and icon
# as UTF-16 ones: the client in the installation folder, started there.
check_shortcut() {
  [ -f "$SHORTCUT" ] || fail "no Start menu shortcut at $SHORTCUT"
  local target="$INSTDIR_WIN\\vesk-research.exe"
  strings -a "$SHORTCUT" >"$WORK/shortcut.strings"
  strings -a -e l "$SHORTCUT" >"$WORK/shortcut.wide-strings"
  grep -qixF "$target" "$WORK/shortcut.strings" || fail "the shortcut does not start $target"
  local line icon=no folder=no
  while IFS= read -r line; do
    [[ "${line,,}" == *"${target,,}" ]] && icon=yes
    [[ "${line,,}" == *"${INSTDIR_WIN,,}" ]] && folder=yes
  done <"$WORK/shortcut.wide-strings"
  [ "$icon" = yes ] && [ "$folder" = yes ] || fail "the shortcut's icon or working folder is not the client's:
$(cat "$WORK/shortcut.wide-strings")"
}

# reg export writes UTF-16; the values as "name"=value lines.
entry_value() { sed -n "s/^\"$1\"=//p" "$WORK/entry.reg"; }
# VERSION [size]: with "size", EstimatedSize is checked against the files.
check_entry() {
  local version="$1" size_kib estimated
  rm -f "$WORK/entry.reg.utf16"
  wine reg export "$KEY\\VESK Research" "$(wine winepath -w "$WORK/entry.reg.utf16" | tr -d '\r')" /y >/dev/null 2>&1 ||
    fail "no entry under $KEY\\VESK Research"
  iconv -f UTF-16 -t UTF-8 "$WORK/entry.reg.utf16" | tr -d '\r' >"$WORK/entry.reg"
  # reg export doubles each backslash and puts one before each quote.
  local bs='\\' q='\"' dir
  dir="$(printf '%s' "$INSTDIR_WIN" | sed 's/\\/\\\\/g')"
  local -a wanted=(
    "DisplayName" '"VESK 研究站"'
    "DisplayVersion" "\"$version\""
    "Publisher" '"VESK"'
    "DisplayIcon" "\"$dir${bs}vesk-research.exe,0\""
    "InstallLocation" "\"$dir\""
    "UninstallString" "\"$q$dir${bs}uninstall.exe$q\""
    "QuietUninstallString" "\"$q$dir${bs}uninstall.exe$q /S\""
  )
  local i found
  for ((i = 0; i < ${#wanted[@]}; i += 2)); do
    found="$(entry_value "${wanted[i]}")"
    [ "$found" = "${wanted[i + 1]}" ] || fail "${wanted[i]} is ${found:-missing}, not ${wanted[i + 1]}"
  done
  [ "${2:-}" = size ] || return 0
  # EstimatedSize (KiB) against the installed files, within 2 %.
  estimated="$(entry_value EstimatedSize)"
  [[ "$estimated" =~ ^dword:[0-9a-f]{8}$ ]] || fail "EstimatedSize is ${estimated:-missing}"
  estimated=$((16#${estimated#dword:}))
  size_kib="$(find "$INSTDIR" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }')"
  [ $((estimated * 100)) -ge $((size_kib * 98)) ] && [ $((estimated * 100)) -le $((size_kib * 102)) ] ||
    fail "EstimatedSize is $estimated KiB, the installed files take $size_kib KiB"
}

check_gone() {
  [ ! -e "$SHORTCUT" ] || fail "the shortcut is still there"
  ! wine reg query "$KEY\\VESK Research" >/dev/null 2>&1 || fail "the entry in Apps is still there"
}

snapshot >"$WORK/before"

echo "== a fresh install with the defaults"
run_setup "$SETUP" /S
check_files no
check_shortcut
check_entry "$VERSION" size
bash "$HERE/client_against_sim.sh" "$INSTDIR" "$SIM" "$WORK/client"
echo "mine" >"$INSTDIR/notes.txt"
uninstall
check_gone
[ "$(cd "$INSTDIR" && find . | LC_ALL=C sort | tr '\n' ' ')" = ". ./notes.txt " ] ||
  fail "the uninstaller left or took other files: $(cd "$INSTDIR" && find .)"
rm -rf "$INSTDIR"
echo "installed, ran, uninstalled; the user's file stayed"

echo "== an earlier version with the simulator, replaced by this one"
OLD="$WORK/old-version"
mkdir -p "$OLD/platforms"
for rel in vesk-research.exe vesk-box-sim.exe platforms/qoffscreen.dll platforms/qwindows.dll Qt6Old.dll; do
  echo "earlier $rel" >"$OLD/$rel"
done
"$ROOT/packaging/windows/make-installer.sh" "$OLD" "$WORK/old-setup.exe" 0.0.1 -DFAST
run_setup "$WORK/old-setup.exe" /S /WITHSIM
[ -f "$INSTDIR/Qt6Old.dll" ] && [ -f "$INSTDIR/vesk-box-sim.exe" ] || fail "the earlier version did not install"
check_entry 0.0.1
run_setup "$SETUP" /S
check_files yes
check_shortcut
check_entry "$VERSION" size
uninstall
check_gone
[ ! -e "$INSTDIR" ] || fail "left in the installation folder: $(cd "$INSTDIR" && find .)"
snapshot >"$WORK/after"
diff -u "$WORK/before" "$WORK/after" || fail "the prefix differs from before the first install (- before, + after)"
echo "upgraded, uninstalled; nothing left"
