#!/usr/bin/env bash
# The wizard's walkthrough and the e2e sets on a busy machine: everything pinned to two
# processors (taskset -c 0,1, or KESTU_CONTENTION_CPUS) beside two endless loops pinned to the
# same ones. Runs tools/wine/wine-walkthrough.sh N times (default 10), then the x64, i686 and WoW64 e2e
# sets once each, and prints how many passed. After tools/build.sh; the i686 and WoW64 sets need
# root (tools/wine/i386-wine.sh). The log of each failed walkthrough is kept in build/contention/.
#   tools/wine/contention-check.sh [N] [--no-e2e]
set -uo pipefail
cd "$(dirname "$0")/../.."
runs=10 e2e=1
for a in "$@"; do
  case $a in
    --no-e2e) e2e=0 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]*|'') echo "contention-check: unknown argument $a" >&2; exit 2 ;;
    *) runs=$a ;;
  esac
done
cpus=${KESTU_CONTENTION_CPUS:-0,1}
out=build/contention
rm -rf "$out"
mkdir -p "$out"

loops=()
end_loops() { for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done; }
trap end_loops EXIT
for _ in 1 2; do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  loops+=($!)
done
echo "contention: two busy loops on processors $cpus (pids ${loops[*]}); everything below pinned there"

passed=0 results=()
for ((i = 1; i <= runs; i++)); do
  started=$SECONDS
  if taskset -c "$cpus" tools/wine/wine-walkthrough.sh >"$out/walkthrough-$i.txt" 2>&1; then
    passed=$((passed + 1))
    echo "walkthrough $i: passed ($((SECONDS - started)) s)"
    rm -f "$out/walkthrough-$i.txt"
  else
    cp build/e2e/walkthrough.log "$out/walkthrough-$i.log" 2>/dev/null
    echo "walkthrough $i: FAILED ($((SECONDS - started)) s): $(grep -m1 '^FAIL\|^04-copy\|stopped' "$out/walkthrough-$i.txt")"
  fi
done
results+=("walkthrough: $passed of $runs passed")

if [ $e2e = 1 ]; then
  for preset in e2e e2e-i686 e2e-wow64; do
    started=$SECONDS
    if taskset -c "$cpus" ctest --preset "$preset" >"$out/$preset.txt" 2>&1; then verdict=passed; else verdict=FAILED; fi
    tree=build/cmake/i686; [ "$preset" = e2e ] && tree=build/cmake/x64
    cp "$tree/Testing/Temporary/LastTest.log" "$out/$preset.log" 2>/dev/null
    summary=$(grep -m1 'tests passed' "$out/$preset.txt")
    results+=("$preset: $verdict, $summary ($((SECONDS - started)) s)")
    echo "${results[-1]}"
  done
fi

echo
echo "== under two busy loops on processors $cpus"
printf '%s\n' "${results[@]}"
[ "$passed" = "$runs" ] && ! printf '%s\n' "${results[@]}" | grep -q FAILED
