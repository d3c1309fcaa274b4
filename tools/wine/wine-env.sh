# Environment for running the Windows programs under wine64; source it from a script:
#   KESTU_WINE_NAME=<name> . tools/wine/wine-env.sh     prefix build/wine/<name> (default "default")
#   wine_new_prefix                                 fresh prefix, set up when it returns
#   wine_run program.exe args...                    runs a program in the prefix
# 64-bit prefix only: this machine has no 32-bit Wine. LANG=zh_CN.UTF-8 gives the prefix
# the ANSI code page 936 of a Chinese Windows; the host locale is made when missing.
#
# KESTU_WINE_USER=<user>: run Wine as that user (only when started as root). As root, Wine
# writes through read-only files, since Unix permissions do not stop root, where Windows
# refuses; an unprivileged user (nobody) gets Windows' answer. The prefix then belongs to
# that user, and wine_run / wine_as_user must be used instead of calling wine directly.

KESTU_ROOT=${KESTU_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

# zh_CN.UTF-8 must exist on the host, or Wine falls back to the C locale (code page 1252) and
# every shell started under it warns: tools/ensure-packages.sh (which tools/build.sh runs) makes it.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
  "$KESTU_ROOT/tools/ensure-packages.sh" >&2 || echo "wine-env: no zh_CN.UTF-8 locale (tools/ensure-packages.sh makes it)" >&2
fi

export WINEPREFIX=${WINEPREFIX:-$KESTU_ROOT/build/wine/${KESTU_WINE_NAME:-default}}
export WINEARCH=win64
export WINEDEBUG=-all
# No menu builder: each link written would start one (about 2 s of processor time per install).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=zh_CN.UTF-8
unset LC_ALL LC_CTYPE LC_MESSAGES

# The 64-bit loader itself, not the wrapper script that looks for the 32-bit one first.
if [ -x /usr/lib/wine/wine64 ]; then
  KESTU_WINE=/usr/lib/wine/wine64
elif command -v wine64 >/dev/null 2>&1; then
  KESTU_WINE=$(command -v wine64)
else
  KESTU_WINE=wine
fi
export WINELOADER=$KESTU_WINE
KESTU_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

KESTU_WINE_AS=()
if [ "$(id -u)" = 0 ] && [ -n "${KESTU_WINE_USER:-}" ] && [ "$KESTU_WINE_USER" != root ]; then
  KESTU_WINE_AS=(setpriv --reuid="$(id -u "$KESTU_WINE_USER")" --regid="$(id -g "$KESTU_WINE_USER")"
                 --clear-groups env HOME="$WINEPREFIX")
fi

# Runs a command as the Wine user (as is, when Wine runs as the caller).
wine_as_user() { "${KESTU_WINE_AS[@]}" "$@"; }
wine_run() { wine_as_user "$KESTU_WINE" "$@"; }

# Replaces $WINEPREFIX with a freshly made prefix and waits until Wine has finished setting it up.
wine_new_prefix() {
  [ -d "$WINEPREFIX" ] && wine_as_user "$KESTU_WINESERVER" -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  if [ ${#KESTU_WINE_AS[@]} -gt 0 ]; then chown "$KESTU_WINE_USER:" "$WINEPREFIX"; fi
  wine_run wineboot -i >/dev/null 2>&1
  wine_as_user "$KESTU_WINESERVER" -w
}
