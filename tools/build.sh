#!/usr/bin/env bash
# Builds everything: host tools and tests, the payload, the i686 setup.exe and its x86_64 twin.
#   tools/build.sh [--tests]     (--tests also builds the Windows test programs)
# Layout: build/host (host programs), build/setup.exe (i686), build/x64/setup.exe (x86_64),
# build/payload/<arch> (the 46 stand-in files), build/records/<arch> (records + payload.rc),
# build/cmake/<tree> (CMake build trees).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
B=$ROOT/build
JOBS=${JOBS:-$(nproc)}
with_tests=0
[ "${1:-}" = "--tests" ] && with_tests=1

tools/ensure-packages.sh

# Same bytes from every checkout folder and every day.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1292025600)}
export TZ=UTC LC_ALL=C.UTF-8

configure() {  # tree output-dir [cmake args...]
  local tree=$1 out=$2; shift 2
  cmake -S "$ROOT" -B "$B/cmake/$tree" -DKESTU_OUTPUT_DIR="$out" -DKESTU_OUTPUT_ROOT="$B" "$@" >/dev/null
}

echo "== host build"
configure host "$B/host"
cmake --build "$B/cmake/host" -j "$JOBS"

for arch in i686 x64; do
  if [ $arch = i686 ]; then tc=mingw-i686; out=$B; else tc=mingw-x86_64; out=$B/x64; fi
  echo "== $arch: stand-in program"
  configure $arch "$out" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$tc.cmake" -DKESTU_RECORDS_DIR="$B/records/$arch"
  # grep reads the whole list: with -q it would stop early and break the pipe (pipefail).
  if cmake --build "$B/cmake/$arch" --target help | grep kestu-standin >/dev/null; then
    cmake --build "$B/cmake/$arch" -j "$JOBS" --target kestu-standin
  fi
  if [ -x "$B/host/kestu-payload" ]; then
    echo "== $arch: payload and records"
    "$B/host/kestu-payload" --standin "$B/cmake/$arch/standin/kestu-standin.exe" --out "$B/payload/$arch"
    "$B/host/kestu-record" make-all "$B/payload/$arch" "$B/records/$arch"
    # setup.exe's resources depend on payload.rc: a changed record must rebuild them.
    if [ -n "$(find "$B/records/$arch" -newer "$B/records/$arch/payload.rc" -type f)" ]; then
      touch "$B/records/$arch/payload.rc"
    fi
  fi
  echo "== $arch: setup.exe"
  cmake --build "$B/cmake/$arch" -j "$JOBS"
  if [ $with_tests = 1 ] && [ $arch = x64 ]; then
    cmake --build "$B/cmake/$arch" -j "$JOBS" --target kestu_tests_win
  fi
done

# setup-sim and kestu-bench carry the i686 records inside themselves: build them now that the
# records exist.
echo "== host tools carrying the payload"
configure host "$B/host"
cmake --build "$B/cmake/host" -j "$JOBS"
if [ $with_tests = 1 ]; then
  cmake --build "$B/cmake/host" -j "$JOBS" --target kestu_tests
fi
