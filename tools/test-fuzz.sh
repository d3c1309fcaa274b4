#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a short, bounded time from its seed corpus
# (copied to a temporary folder, so the repository does not grow). Fails on any crash,
# broken property, leak, timeout or memory blow-up; the failing inputs are kept in
# build/fuzz-failures/ for a look (and, once fixed, for the seed corpus).
#   FUZZ_SECONDS  time per target (default 25)
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
seconds=${FUZZ_SECONDS:-25}
build=${FUZZ_BUILD_DIR:-$ROOT/build/cmake/fuzz}
# Shorter allocation stacks and a smaller quarantine: several times the executions per second.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=8:quarantine_size_mb=32}
targets=(fuzz_unpack_stream fuzz_profile fuzz_reg_loader)

cmake -S "$ROOT/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 1
cmake --build "$build" -j "${JOBS:-2}" >/dev/null || { echo "fuzz targets do not build"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=$ROOT/build/fuzz-failures
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/found"
  cp "$ROOT/tests/fuzz/corpus/$target/"* "$work/$target/corpus/"
  if "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$target/found/" "$work/$target/corpus" >"$work/$target/log" 2>&1; then
    echo "$target: $(grep -Eo '^Done [0-9]+ runs in [0-9]+ second' "$work/$target/log")s," \
         "$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$work/$target/log" | tail -1)"
  else
    failed=1
    mkdir -p "$failures/$target"
    cp "$work/$target/found/"* "$failures/$target/" 2>/dev/null
    echo "$target: FAILED; inputs in $failures/$target"
    grep -E 'ERROR|property broken|SUMMARY|runtime error|Test unit written' "$work/$target/log" | head -20
  fi
done
exit $failed
