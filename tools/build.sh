#!/usr/bin/env bash
# Builds everything over the CMake presets: the host tree first (its tools make the payload),
# then the i686 setup.exe and its x86_64 twin, each tree one workflow (configure + build).
#   tools/build.sh [--no-tests] [--payload DIR] [PRESET...]   (default presets: host i686 x64)
# --no-tests leaves the tests and their tools out (BUILD_TESTING=OFF).
# --payload DIR builds both setup.exe files from the product's 46 files in DIR (laid out as
# installed, sub-folders included) instead of the generated stand-ins; it is the presets'
# KESTU_PRODUCT_FILES_DIR, taken from the environment variable of that name.
# Outputs: build/host (host programs), build/setup.exe (i686), build/x64/setup.exe (x86_64),
# build/payload/<arch>, build/records/<arch>; the trees are in build/cmake/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=1
export KESTU_PRODUCT_FILES_DIR=${KESTU_PRODUCT_FILES_DIR:-}
while [ $# -gt 0 ]; do
  case $1 in
    --no-tests) tests=0; shift ;;
    --payload) KESTU_PRODUCT_FILES_DIR=$(realpath -e -- "${2:?--payload needs a folder}") ||
                 { echo "build: the payload folder $2 does not exist" >&2; exit 1; }; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || set -- host i686 x64

tools/ensure-packages.sh

# Same bytes from every checkout folder and every day.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1292025600)}

for preset in "$@"; do
  tree=build/cmake/$preset
  # A tree of another generator (the Makefiles of earlier checkouts) cannot be configured again.
  if [ -f "$tree/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$tree/CMakeCache.txt"; then
    rm -rf "$tree"
  fi
  echo "== $preset"
  if [ $tests = 1 ]; then
    cmake --workflow --preset "$preset"
  else
    cmake --preset "$preset" -DBUILD_TESTING=OFF
    cmake --build --preset "$preset"
  fi
done
