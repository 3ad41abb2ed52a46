#!/usr/bin/env bash
# Creates the private Wine prefix of the Windows tests, once (a stamp marks it
# done): `wineboot --init`, then web addresses are taken away from Wine's
# browser bridge, so that nothing started under Wine can reach a real
# browser on this machine. The tests register recording stubs of their own.
#
#   tests/wine/prefix.sh PREFIX
set -euo pipefail
PREFIX="${1:?usage: prefix.sh PREFIX}"
export WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
STAMP="$PREFIX/.vesk-prefix-ready"
[ -f "$STAMP" ] && exit 0

mkdir -p "$PREFIX"
wineboot --init >/dev/null 2>&1
# Wine opens web addresses with winebrowser.exe, which hands them to the
# Linux desktop's browser: point both at programs that do not exist.
for scheme in http https; do
  wine reg add "HKLM\\Software\\Classes\\$scheme\\shell\\open\\command" /ve \
    /d '"C:\windows\vesk-no-browser.exe" "%1"' /f >/dev/null
done
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d vesk-no-browser /f >/dev/null
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /d vesk-no-mailer /f >/dev/null
# A crash prints its backtrace and ends the program instead of waiting in a
# dialog for a click that never comes.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
wineserver -w
touch "$STAMP"
