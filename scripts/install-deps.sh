#!/usr/bin/env bash
# Installs from Debian 12's packages what building and running the client and
# its simulator need; with --tests, also what only the test suite needs.
# Recommended packages are left out: the lists below name all that is used.
# Says what it will install before the long part, and shows apt's progress as
# one line per phase.
set -euo pipefail

# Building (file: the Debian package's dependencies are read from the
# programs; libzip writes Word documents, found with pkg-config), and running
# the window with readable Chinese, pictographs, Qt's own texts in Traditional
# Chinese and links that open in the browser.
RUN_PACKAGES=(
  build-essential cmake ccache file pkg-config libzip-dev
  qt6-base-dev qt6-websockets-dev qt6-qpa-plugins qt6-translations-l10n
  fonts-noto-cjk fonts-noto-color-emoji xdg-utils
)
# The test suite only: clang for the fuzzers, the checkers of the desktop
# entry, the AppStream data, the manual pages and the Debian package, the
# reader of saved Word documents, and the tools that look at the window
# headless.
TEST_PACKAGES=(
  clang libclang-rt-14-dev
  desktop-file-utils appstream man-db lintian python3-docx
  xvfb xdotool x11-apps imagemagick
)

usage() {
  echo "usage: $0 [--tests]" >&2
  exit 2
}

wanted=("${RUN_PACKAGES[@]}")
purpose="building and running"
case "${1:-}" in
  "") ;;
  --tests)
    wanted+=("${TEST_PACKAGES[@]}")
    purpose="building, running and testing"
    ;;
  *) usage ;;
esac

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${wanted[@]}"; do
  is_installed "$p" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Installing Debian packages needs root: asking sudo." >&2
  exec sudo -- "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
started=$SECONDS
noun=packages
[ "${#missing[@]}" -eq 1 ] && noun=package
echo "==> Installing ${#missing[@]} Debian $noun for $purpose, with what they need:"
echo "${missing[*]}" | fold -s -w 74 | sed 's/ *$//; s/^/    /'
echo "==> Reading the package lists from the Debian mirror"
apt-get update -qq

# apt's own summary of the whole job: how many packages, how many bytes.
apt_summary() {
  local count download disk
  apt-get install --assume-no --no-install-recommends "${missing[@]}" >"$log" 2>&1 || true
  count=$(sed -n 's/^.* upgraded, \([0-9]*\) newly installed.*$/\1/p' "$log")
  download=$(sed -n 's/^Need to get \(.*\) of archives\.$/\1/p' "$log")
  disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space.*$/\1/p' "$log")
  echo "==> ${count:-?} packages in all: ${download:-?} to download, ${disk:-?} on disk"
}

# Reads apt's machine-readable status lines (APT::Status-Fd) and prints one
# line per phase: rewritten in place on a terminal, otherwise a line of
# percentages that grows by tens.
show_progress() {
  local line percent rest phase="" shown=-1 step tty=0
  # kind:file-or-package:percent:text, where a package may be name:arch.
  local pattern='^(dlstatus|pmstatus):[^:]*(:[^:]*)?:([0-9]+)(\.[0-9]*)?:(.*)$'
  [ -t 1 ] && tty=1

  # apt's last status line of a phase may stop short of 100%.
  end_phase() {
    [ -n "$phase" ] || return 0
    if [ "$tty" -eq 1 ]; then
      printf '\r\033[K%s 100%%\n' "$phase"
    elif [ "$shown" -lt 10 ]; then
      printf ' 100%%\n'
    else
      echo
    fi
  }

  while IFS= read -r line; do
    [[ $line =~ $pattern ]] || continue
    case "${BASH_REMATCH[1]}" in
      dlstatus) step="    downloading" ;;
      pmstatus) step="    unpacking and setting up" ;;
    esac
    percent=${BASH_REMATCH[3]}
    rest=${BASH_REMATCH[5]}
    if [ "$step" != "$phase" ]; then
      end_phase
      phase=$step
      shown=-1
      if [ "$tty" -eq 0 ]; then printf '%s:' "$phase"; fi
    fi
    if [ "$tty" -eq 1 ]; then
      printf '\r\033[K%s %3d%%  %.50s' "$phase" "$percent" "$rest"
    elif [ $((percent / 10)) -gt "$shown" ]; then
      shown=$((percent / 10))
      printf ' %d%%' "$((shown * 10))"
    fi
  done
  end_phase
}

log=$(mktemp -t vesk-apt.XXXXXX)
apt_summary
status=0
apt-get install -y -q --no-install-recommends -o APT::Status-Fd=3 -o Dpkg::Use-Pty=0 "${missing[@]}" 3>&1 >"$log" 2>&1 \
  | show_progress || status=$?
if [ "$status" -ne 0 ]; then
  echo "apt-get install failed (status $status); its last lines (the whole log is $log):" >&2
  tail -n 30 "$log" >&2
  exit "$status"
fi
rm -f "$log"
echo "==> Installed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
