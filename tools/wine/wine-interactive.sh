#!/usr/bin/env bash
# Opens the wizard of build/x64/setup.exe under wine64 on $DISPLAY, in a fresh prefix
# (build/wine/interactive), for a person to click through. Returns when the program has ended.
set -uo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${DISPLAY:-}" ]; then
  echo "wine-interactive: no DISPLAY: the wizard needs a screen (use ./run for the walkthrough on a virtual one)" >&2
  exit 1
fi
build=${KESTU_BUILD_DIR:-$PWD/build}
export WINEPREFIX=$build/wine/interactive
. tools/wine/wine-env.sh
setup=$build/x64/setup.exe
[ -f "$setup" ] || { echo "wine-interactive: $setup is missing (tools/build.sh builds it)" >&2; exit 2; }

echo "fresh prefix $WINEPREFIX"
wine_new_prefix
mkdir -p "$WINEPREFIX/drive_c/kestu-e2e"
cp "$setup" "$WINEPREFIX/drive_c/kestu-e2e/setup.exe"
"$KESTU_WINE" 'C:\kestu-e2e\setup.exe'
status=$?
"$KESTU_WINESERVER" -w
echo "setup.exe ended with exit code $status; the prefix stays in $WINEPREFIX"
exit $status
