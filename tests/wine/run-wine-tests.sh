#!/usr/bin/env bash
# Runs the portable tests against the real Win32 API: build/x64/kestu_tests_win.exe under
# wine64. Prints gtest's output and exits with its status.
#   tests/wine/run-wine-tests.sh [PROGRAM.exe] [gtest arguments...]   in a fresh prefix
#   tests/wine/run-wine-tests.sh --list [PROGRAM.exe]                 gtest's list of its tests
#   tests/wine/run-wine-tests.sh --make-prefix                        a fresh prefix for a session,
#                                                                     with its X server and Wine server
#   tests/wine/run-wine-tests.sh --in-prefix [PROGRAM.exe] [gtest arguments...]
#                                                                     in the session's prefix
#   tests/wine/run-wine-tests.sh --end                                ends the session's servers
# The x64 tree's emulator for its programs (CMAKE_CROSSCOMPILING_EMULATOR): CTest starts it with
# the test program first. Under CTest each suite is its own test (wine.<Suite>, --in-prefix);
# the fixture wine.prefix makes the session once and wine.end-session ends it, so the suites
# share one prefix as they do in one run of the whole program, and no test boots its own.
# --list uses a prefix of its own that is kept (build/wine/tests-list), so listing after a
# build costs one start of Wine, not a prefix's set-up.
# KESTU_TESTS_EXE overrides the default program, KESTU_WINE_NAME the prefix name (default "tests").
# Started as root, the tests run as the user nobody, so that read-only files refuse writes
# as on Windows (KESTU_WINE_USER=root keeps root).
set -uo pipefail
cd "$(dirname "$0")/../.."
mode=run
case ${1:-} in --list|--make-prefix|--in-prefix|--end) mode=${1#--}; shift ;; esac
if [ $mode = list ]; then
  export KESTU_WINE_NAME=tests-list KESTU_WINE_USER=root
else
  export KESTU_WINE_NAME=${KESTU_WINE_NAME:-tests}
  [ "$(id -u)" = 0 ] && export KESTU_WINE_USER=${KESTU_WINE_USER:-nobody}
fi
. tools/wine/wine-env.sh
# The session's X server: its display and process, beside the prefix (which may be another user's).
session=$WINEPREFIX.session

end_session() {
  [ -d "$WINEPREFIX" ] && wine_as_user "$KESTU_WINESERVER" -k >/dev/null 2>&1
  if [ -f "$session" ]; then
    local display pid
    read -r display pid <"$session"
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -f "$session"
  fi
  return 0
}

case $mode in
  end) end_session; exit 0 ;;
  make-prefix)
    end_session
    wine_new_prefix
    # Shell calls may want a display; without one (or as another user, who cannot use the
    # caller's display), an X server of the session's own, on a free display. Its output and
    # the Wine server's go nowhere, so CTest does not wait for them to end.
    display=${DISPLAY:-}
    if [ -z "$display" ] || [ ${#KESTU_WINE_AS[@]} -gt 0 ]; then
      # Xvfb writes its display's number once it takes clients; the read waits for that line (or
      # for the end of the pipe, when Xvfb ends without one).
      numbers=$(mktemp -u)
      mkfifo "$numbers"
      setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numbers" </dev/null >/dev/null 2>&1 &
      pid=$!
      number=
      read -r number <"$numbers"
      display=:$number
      rm -f "$numbers"
      [ "$display" != : ] || { echo "run-wine-tests: the X server did not start" >&2; kill $pid 2>/dev/null; exit 1; }
      echo "$display $pid" >"$session"
    else
      echo "$display" >"$session"
    fi
    # One Wine server for the whole session: each test starts against it instead of starting
    # its own and waiting for it to end.
    DISPLAY=$display wine_as_user "$KESTU_WINESERVER" -p </dev/null >/dev/null 2>&1
    echo "run-wine-tests: prefix $WINEPREFIX ready, display $display"
    exit 0 ;;
esac

exe=${KESTU_TESTS_EXE:-build/x64/kestu_tests_win.exe}
case ${1:-} in *.exe) exe=$1; shift ;; esac
if [ ! -f "$exe" ]; then
  echo "run-wine-tests: $exe is missing (tools/build.sh builds it)" >&2
  exit 2
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

if [ $mode = list ]; then
  # Listing makes no window: no display needed. The prefix is made once and kept.
  [ -f "$WINEPREFIX/system.reg" ] || wine_new_prefix
  "$KESTU_WINE" "$exe" --gtest_list_tests
  exit
fi

if [ $mode = in-prefix ]; then
  if [ ! -f "$session" ] || [ ! -d "$WINEPREFIX" ]; then
    echo "run-wine-tests: no session in $WINEPREFIX (run-wine-tests.sh --make-prefix makes it)" >&2
    exit 2
  fi
  read -r display _ <"$session"
  export DISPLAY=$display
else
  wine_new_prefix
fi
cd "$WINEPREFIX"
if [ ${#KESTU_WINE_AS[@]} -gt 0 ]; then
  # The other user may not be able to read the build folder; give it its own copy.
  cp "$exe" "$WINEPREFIX/drive_c/" && chown "$KESTU_WINE_USER:" "$WINEPREFIX/drive_c/$(basename "$exe")"
  exe=$WINEPREFIX/drive_c/$(basename "$exe")
fi
if [ $mode = in-prefix ]; then
  # Wine's own processes (services.exe and the like) outlive the program under the session's
  # server and keep what it was given as output: a file, not CTest's pipe, which stays open
  # as long as anything holds it.
  output=$(mktemp)
  wine_as_user "$KESTU_WINE" "$exe" "$@" >"$output" 2>&1 </dev/null
  status=$?
  cat "$output"
  rm -f "$output"
  exit $status
fi

# Shell calls may want a display; without one (or as another user, who cannot use the
# caller's display), run inside a virtual X server.
x=()
if [ -z "${DISPLAY:-}" ] || [ ${#KESTU_WINE_AS[@]} -gt 0 ]; then x=(xvfb-run -a); fi
# Wait for Wine's own processes inside the X server's lifetime, so none of them loses its display.
wine_as_user "${x[@]}" sh -c 'loader=$1 server=$2; shift 2; "$loader" "$@"; status=$?; "$server" -w; exit $status' \
  sh "$KESTU_WINE" "$KESTU_WINESERVER" "$exe" "$@"
