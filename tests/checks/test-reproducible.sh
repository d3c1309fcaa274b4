#!/usr/bin/env bash
# Builds the working tree a second time in another folder and checks that both setup.exe files
# (i686 and x86_64) come out byte for byte the same as in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
other=$(mktemp -d /tmp/kestu-repro.XXXXXX)
trap 'rm -rf "$other"' EXIT
# The tracked files as they stand now (committed or not).
git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' | xargs -0 tar cf - | tar xf - -C "$other"
[ -e .git ] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) && export SOURCE_DATE_EPOCH
# The copy has no git: it names the sources as this checkout does (the version block carries them).
KESTU_SOURCE_STATE=$(tools/source-state.sh) && export KESTU_SOURCE_STATE
# Without the tests: only the programs are compared.
(cd "$other" && tools/build.sh --no-tests >/dev/null)
status=0
for exe in setup.exe x64/setup.exe; do
  a=$(sha256sum < "build/$exe" | cut -d' ' -f1)
  b=$(sha256sum < "$other/build/$exe" | cut -d' ' -f1)
  if [ "$a" = "$b" ]; then echo "identical: $exe  sha256 $a"; else echo "DIFFERENT: $exe  $a vs $b"; status=1; fi
done
exit $status
