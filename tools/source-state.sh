#!/usr/bin/env bash
# The sources a build is made of, for the version block: the commit checked out and the git tree
# of the work tree as it stands (uncommitted changes and new files included, ignored ones not).
#   tools/source-state.sh                 prints "COMMIT TREE"
#   tools/source-state.sh --header FILE   writes them as C macros, FILE rewritten only on a change
# A copy without git takes both from KESTU_SOURCE_STATE ("COMMIT TREE"); without either: unknown.
set -euo pipefail
cd "$(dirname "$0")/.."
state() {
  if [ -n "${KESTU_SOURCE_STATE:-}" ]; then
    printf '%s\n' "$KESTU_SOURCE_STATE"
  elif commit=$(git rev-parse -q --verify HEAD 2>/dev/null); then
    # A scratch index, so that the checkout's own index is not touched.
    index=$(mktemp /tmp/kestu-source-state.XXXXXX)
    trap 'rm -f "$index"' EXIT
    cp "$(git rev-parse --git-path index)" "$index" 2>/dev/null || true
    GIT_INDEX_FILE=$index git add -A . >/dev/null 2>&1
    printf '%s %s\n' "$commit" "$(GIT_INDEX_FILE=$index git write-tree)"
  else
    echo "unknown unknown"
  fi
}
case ${1:-} in
  "") state ;;
  --header)
    [ $# = 2 ] || { echo "usage: tools/source-state.sh [--header FILE]" >&2; exit 2; }
    read -r commit tree < <(state)
    text=$(printf '/* Made by tools/source-state.sh: the sources of this build. */\n#define KESTU_SOURCE_COMMIT "%s"\n#define KESTU_SOURCE_TREE "%s"\n' "$commit" "$tree")
    [ "$(cat "$2" 2>/dev/null)" = "$text" ] || { mkdir -p "$(dirname "$2")"; printf '%s\n' "$text" >"$2.tmp"; mv "$2.tmp" "$2"; } ;;
  *) echo "usage: tools/source-state.sh [--header FILE]" >&2; exit 2 ;;
esac
