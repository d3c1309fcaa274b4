#!/usr/bin/env bash
# Runs one fuzz target for a given time, building the targets first.
#   tests/fuzz/fuzz.sh TARGET SECONDS
# TARGET is fuzz_unpack_stream, fuzz_profile or fuzz_reg_loader. The seeds in
# tests/fuzz/corpus/TARGET are only read; what the fuzzer finds goes to build/fuzz/TARGET/
# (corpus/ grows over runs; crash-*, leak-*, timeout-* and oom-* files are failing inputs:
# fix the fault, then add the input to the seed corpus so that it stays covered).
# The targets come from the fuzz preset's tree (build/cmake/fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
if [ $# -ne 2 ]; then
  echo "usage: tests/fuzz/fuzz.sh fuzz_unpack_stream|fuzz_profile|fuzz_reg_loader SECONDS" >&2
  exit 2
fi
target=$1 seconds=$2
seeds=$ROOT/tests/fuzz/corpus/$target
[ -d "$seeds" ] || { echo "no fuzz target '$target'" >&2; exit 2; }
build=$ROOT/build/cmake/fuzz/tests/fuzz
# Shorter allocation stacks and a smaller quarantine: several times the executions per second.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=8:quarantine_size_mb=32}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target" >/dev/null

work=$ROOT/build/fuzz/$target
mkdir -p "$work/corpus"
exec "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds"
