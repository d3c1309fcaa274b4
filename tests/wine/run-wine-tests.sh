#!/usr/bin/env bash
# Runs the portable tests against the real Win32 API: build/x64/kestu_tests_win.exe under
# wine64 in a fresh prefix. Prints gtest's output and exits with its status.
#   tests/wine/run-wine-tests.sh [PROGRAM.exe] [gtest arguments...]
# The x64 tree's emulator for its programs (CMAKE_CROSSCOMPILING_EMULATOR): CTest starts it with
# the test program first. KESTU_TESTS_EXE overrides the default program, KESTU_WINE_NAME the
# prefix name (default "tests").
# Started as root, the tests run as the user nobody, so that read-only files refuse writes
# as on Windows (KESTU_WINE_USER=root keeps root).
set -uo pipefail
cd "$(dirname "$0")/../.."
export KESTU_WINE_NAME=${KESTU_WINE_NAME:-tests}
[ "$(id -u)" = 0 ] && export KESTU_WINE_USER=${KESTU_WINE_USER:-nobody}
. tools/wine-env.sh

exe=${KESTU_TESTS_EXE:-build/x64/kestu_tests_win.exe}
case ${1:-} in *.exe) exe=$1; shift ;; esac
if [ ! -f "$exe" ]; then
  echo "run-wine-tests: $exe is missing (tools/build.sh builds it)" >&2
  exit 2
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

# Shell calls may want a display; without one (or as another user, who cannot use the
# caller's display), run inside a virtual X server.
x=()
if [ -z "${DISPLAY:-}" ] || [ ${#KESTU_WINE_AS[@]} -gt 0 ]; then x=(xvfb-run -a); fi

wine_new_prefix
cd "$WINEPREFIX"
if [ ${#KESTU_WINE_AS[@]} -gt 0 ]; then
  # The other user may not be able to read the build folder; give it its own copy.
  cp "$exe" "$WINEPREFIX/drive_c/" && chown "$KESTU_WINE_USER:" "$WINEPREFIX/drive_c/$(basename "$exe")"
  exe=$WINEPREFIX/drive_c/$(basename "$exe")
fi
# Wait for Wine's own processes inside the X server's lifetime, so none of them loses its display.
wine_as_user "${x[@]}" sh -c 'loader=$1 server=$2; shift 2; "$loader" "$@"; status=$?; "$server" -w; exit $status' \
  sh "$KESTU_WINE" "$KESTU_WINESERVER" "$exe" "$@"
