#!/usr/bin/env bash
# Builds everything over the CMake presets: the host tree first (its tools make the payload),
# then the i686 setup.exe and its x86_64 twin, each tree one workflow (configure + build).
#   tools/build.sh [--no-tests] [--payload DIR] [PRESET...]   (default presets: host i686 x64)
# --no-tests leaves the tests and their tools out (BUILD_TESTING=OFF).
# --payload DIR builds both setup.exe files from the product's 46 files in DIR (laid out as
# installed, sub-folders included) instead of the generated stand-ins; it is the presets'
# KESTU_PRODUCT_FILES_DIR, taken from the environment variable of that name. A relative DIR is
# the caller's.
# Outputs: build/host (host programs), build/setup.exe (i686), build/x64/setup.exe (x86_64),
# build/payload/<arch>, build/records/<arch>; the trees are in build/cmake/<preset>;
# build/compile_commands.json links to the host tree's.
set -euo pipefail
usage() {
  echo "usage: tools/build.sh [--no-tests] [--payload DIR] [PRESET...]"
  echo "  PRESET: a workflow preset of CMakePresets.json ($(workflow_presets | tr '\n' ' ')); default: host i686 x64"
  echo "  --no-tests     leave the tests and their tools out"
  echo "  --payload DIR  the product's 46 files in DIR instead of the generated stand-ins"
}
workflow_presets() {  # the names under "workflowPresets" in CMakePresets.json
  sed -n '/"workflowPresets"/,$s/^ *"name": "\([^"]*\)".*/\1/p' "$repo/CMakePresets.json"
}
repo=$(cd "$(dirname "$0")/.." && pwd)
presets=()
tests=1
export KESTU_PRODUCT_FILES_DIR=${KESTU_PRODUCT_FILES_DIR:-}
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --no-tests) tests=0; shift ;;
    --payload)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "build: --payload needs a folder" >&2; usage >&2; exit 2; }
      KESTU_PRODUCT_FILES_DIR=$(realpath -e -- "$2") ||
        { echo "build: the payload folder $2 does not exist" >&2; exit 1; }; shift 2 ;;
    -*) echo "build: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) workflow_presets | grep -qx -- "$1" || { echo "build: unknown preset $1" >&2; usage >&2; exit 2; }
       presets+=("$1"); shift ;;
  esac
done
cd "$repo"
[ ${#presets[@]} -gt 0 ] || presets=(host i686 x64)

tools/ensure-packages.sh

# One compile a processor (the presets leave the number to the generator: Ninja's own default is
# two more than that); a caller's CMAKE_BUILD_PARALLEL_LEVEL wins.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Same bytes from every checkout folder and every day.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1292025600)}

for preset in "${presets[@]}"; do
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
  # Editors and linters look for build/compile_commands.json: the host tree's.
  if [ "$preset" = host ] && [ -f "$tree/compile_commands.json" ]; then
    ln -sfn "cmake/host/compile_commands.json" build/compile_commands.json
  fi
done
