#!/usr/bin/env bash
# Builds the Windows installer (installer.nsi, with makensis) from a program
# folder laid out by scripts/build-windows.sh:
#
#   packaging/windows/make-installer.sh FOLDER SETUP.EXE VERSION [makensis options]
#
# The installer's file lists are written here from the folder itself: the
# simulator, with the platform plugin that only it uses, is one component;
# everything else in the folder is the client's.
set -euo pipefail
DIST="$(cd "${1:?usage: make-installer.sh FOLDER SETUP.EXE VERSION [makensis options]}" && pwd)"
SETUP="${2:?}"
VERSION="${3:?}"
shift 3
HERE="$(cd "$(dirname "$0")" && pwd)"
SIM_FILES="vesk-box-sim.exe platforms/qoffscreen.dll"

# A relative path as NSIS names it under the installation folder: a/b -> $INSTDIR\a\b
win_path() { printf '$INSTDIR\\%s' "${1//\//\\}"; }

# Two macros for a component: VESK_<NAME>_FILES installs the given files,
# VESK_<NAME>_REMOVE removes them by name and then their folders, deepest
# first, where nothing else is left in them.
nsis_lists() {
  local name="$1" rel dir last=""
  shift
  echo "!macro VESK_${name}_FILES"
  for rel in "$@"; do
    dir="$(dirname "$rel")"
    if [ "$dir" != "$last" ]; then
      if [ "$dir" = . ]; then echo '  SetOutPath "$INSTDIR"'; else echo "  SetOutPath \"$(win_path "$dir")\""; fi
      last="$dir"
    fi
    echo "  File \"$DIST/$rel\""
  done
  echo "!macroend"
  echo "!macro VESK_${name}_REMOVE"
  for rel in "$@"; do echo "  Delete \"$(win_path "$rel")\""; done
  for rel in "$@"; do
    dir="$(dirname "$rel")"
    while [ "$dir" != . ]; do
      echo "$dir"
      dir="$(dirname "$dir")"
    done
  done | sort -u -r | while IFS= read -r dir; do echo "  RMDir \"$(win_path "$dir")\""; done
  echo "!macroend"
}

write_lists() {
  local client=() sim=() rel
  while IFS= read -r -d '' rel; do
    rel="${rel#./}"
    case "$rel" in
      *'"'* | *'$'*) echo "make-installer.sh: a name NSIS would misread: $rel" >&2; exit 1 ;;
    esac
    if [[ " $SIM_FILES " == *" $rel "* ]]; then sim+=("$rel"); else client+=("$rel"); fi
  done < <(cd "$DIST" && find . -type f -print0 | LC_ALL=C sort -z)
  [ "${#sim[@]}" -eq 2 ] || { echo "make-installer.sh: $DIST lacks the simulator's files ($SIM_FILES)" >&2; exit 1; }
  nsis_lists CLIENT "${client[@]}"
  nsis_lists SIM "${sim[@]}"
}

LISTS="$(mktemp -t vesk-installer-files.XXXXXX.nsh)"
trap 'rm -f "$LISTS"' EXIT
write_lists >"$LISTS"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DVERSION4="$(echo "$VERSION.0.0.0" | cut -d. -f1-4)" \
  -DFILES="$LISTS" -DICON="$HERE/../icons/vesk-research.ico" -DOUTFILE="$SETUP" "$@" "$HERE/installer.nsi"
