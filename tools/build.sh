#!/usr/bin/env bash
# Builds everything over the CMake presets: the host tree first (its tools make the payload),
# then the i686 setup.exe and its x86_64 twin, each tree one workflow (configure + build).
#   tools/build.sh [--no-tests] [PRESET...]   (default presets: host i686 x64)
# --no-tests leaves the tests and their tools out (BUILD_TESTING=OFF).
# Outputs: build/host (host programs), build/setup.exe (i686), build/x64/setup.exe (x86_64),
# build/payload/<arch>, build/records/<arch>; the trees are in build/cmake/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=1
[ "${1:-}" = --no-tests ] && { tests=0; shift; }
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
