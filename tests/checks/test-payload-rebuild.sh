#!/usr/bin/env bash
# A build from the product's files follows their contents, not their times: a file replaced by
# other bytes that carry an older modification time (as cp -p, tar x and rsync -a leave it) is
# in the records of the next build, and a build with nothing changed makes no record again.
# Runs the Windows trees' payload step alone (tests/checks/payload-rebuild) with the host tools.
#   tests/checks/test-payload-rebuild.sh    (KESTU_HOST_TOOLS_DIR: the host tools, default build/host)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tools=${KESTU_HOST_TOOLS_DIR:-$root/build/host}
for tool in kestu-payload kestu-record; do
  [ -x "$tools/$tool" ] || { echo "no $tools/$tool: build the host tree first" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestu-payload-rebuild.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
files=$scratch/product tree=$scratch/tree

# The installed tree of the product, each file a line of its own.
for path in whatsnew.txt KestuVersion.ini KestuConfig.ini Kestu.exe CPU.dll KestuCheck.dll KestuClean.dll \
    Resources.dll Zip.dll KestuNet.dll KestuLibrary.dll BugReport.exe KestuCmd.exe KestuTaskMgr.exe KestuClean.exe \
    KestuCleanList.dat KestuShortCut.exe KestuRegClean.exe KestuSplitter.exe KestuActiveX.dat IEManager.exe \
    KestuStartRun.exe ServicesManager.exe Update/KestuUpdate.exe Uninstall.exe Lisense.txt WebPage/Home.htm \
    WebPage/css/style.css WebPage/images/top.gif WebPage/images/middle.gif WebPage/images/bottom.gif \
    WebPage/images/lefttop.gif WebPage/images/line.gif WebPage/images/leftbottom.gif WebPage/images/rightbottom.gif \
    WebPage/images/righttop.gif WebPage/images/effort.gif WebPage/images/Ipg.gif WebPage/images/FileCheck.gif \
    WebPage/Check.htm WebPage/Opt.htm WebPage/SafeOpt.htm WebPage/Clean.htm WebPage/Bea.htm WebPage/Repair.htm \
    WebPage/Tools.htm; do
  mkdir -p "$files/$(dirname "$path")"
  printf 'the file %s, first edition\n' "$path" >"$files/$path"
done

ok=1
build() {
  cmake --build "$tree" --target records >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
}
carried() {  # what the record of an entry decodes to
  "$tools/kestu-record" unpack "$tree/records/$1" "$scratch/decoded" && cat "$scratch/decoded"
}
expect() {  # expect WHAT ENTRY TEXT
  local got; got=$(carried "$2")
  if [ "$got" != "$3" ]; then echo "not as expected: $1: $2 carries '$got', not '$3'"; ok=0; fi
}

cmake -S "$root/tests/checks/payload-rebuild" -B "$tree" -G Ninja -DKESTU_HOST_TOOLS_DIR="$tools" \
  -DKESTU_PRODUCT_FILES_DIR="$files" >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
build
expect "first build" Kestuexe "the file Kestu.exe, first edition"

# The same number of bytes, other bytes, a time long before the first build.
printf 'the file Kestu.exe, other edition\n' >"$scratch/Kestu.exe"
touch -d '2001-02-03 04:05:06' "$scratch/Kestu.exe"
cp -p "$scratch/Kestu.exe" "$files/Kestu.exe"
mkdir -p "$scratch/unpacked" && printf 'the file WebPage/css/style.css, older copy\n' >"$scratch/unpacked/style.css"
touch -d '2001-02-03 04:05:06' "$scratch/unpacked/style.css"
tar -C "$scratch/unpacked" -cf "$scratch/style.tar" style.css
tar -C "$files/WebPage/css" -xf "$scratch/style.tar"
build
expect "after cp -p of an older file" Kestuexe "the file Kestu.exe, other edition"
expect "after tar x of an older file" stylecss "the file WebPage/css/style.css, older copy"
grep -q '^the file Kestu.exe, other edition$' "$tree/payload/Kestu.exe" ||
  { echo "not as expected: the laid-out Kestu.exe is not the new one"; ok=0; }

# Nothing changed: the files are looked at again, no record is made again.
before=$(stat -c %Y.%y "$tree/records/payload.rc")
build
if grep -q 'Making the test payload records' "$scratch/build.log" ||
   [ "$(stat -c %Y.%y "$tree/records/payload.rc")" != "$before" ]; then
  echo "not as expected: a build with nothing changed made the records again"; ok=0
fi

[ $ok = 1 ] && echo "payload rebuild: the records follow the files' contents" || exit 1
