#!/usr/bin/env bash
# The processor time of the real setup.exe's install under wine64 against the least work that
# places the same files (kestu-minimal-install). A benchmark: it prints figures, it checks only
# that both programs ran through and placed the sample payload.
#   tools/benchmarks/kestu-wine-bench.sh [--repetitions N]      (default 5; after tools/build.sh)
# KESTU_SETUP_EXE measures another x86_64 setup.exe (an older build, say) the same way.
# Each repetition runs build/x64/setup.exe and build/x64/kestu-minimal-install.exe, each in its own
# fresh copy of one prepared prefix (build/wine/bench-*). Measured (tools/benchmarks/wine-bench.py):
# - setup.exe from the click on Next on the folder page to the finish page: the UI driver clicks,
#   then blocks reading its input, so nothing polls or touches the window while the copy runs;
#   the end is when setup.exe's processor time stands still for 1 s with the process asleep
#   (the finish page waits for the person), which only /proc is read to see;
# - setup.exe's payload loop: from the first temporary record file to the last one's deletion,
#   seen by inotify on the prefix's temporary folder;
# - the minimal program from its READY to its PLACED (it waits on its input around each piece of
#   work), then, as yardsticks of required work, its 13 links alone (PLACED to LINKED) and its 46
#   temporary round trips alone (LINKED to DONE).
# The wineserver's processor time over the same spans is added to each program's.
# No -e: wine-env.sh's helpers let Wine's own answers fail.
set -uo pipefail
cd "$(dirname "$0")/../.."
repetitions=5
while [ $# -gt 0 ]; do
  case $1 in
    --repetitions) repetitions=$2; shift 2 ;;
    *) echo "usage: $0 [--repetitions N]" >&2; exit 2 ;;
  esac
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --repetitions "$repetitions"
fi

B=${KESTU_BUILD_DIR:-$PWD/build}
export KESTU_BUILD_DIR=$B
SETUP=${KESTU_SETUP_EXE:-$B/x64/setup.exe}
for f in "$SETUP" "$B/x64/kestu-uidriver.exe" "$B/x64/kestu-minimal-install.exe" "$B/records/x64/payload.rc"; do
  [ -f "$f" ] || { echo "kestu-wine-bench: $f is missing (tools/build.sh builds it)" >&2; exit 2; }
done

PRISTINE=$B/wine/bench-pristine
RUN_PREFIX=$B/wine/bench-run
export WINEPREFIX=$PRISTINE
. tools/wine/wine-env.sh   # also disables Wine's menu builder
export KESTU_WINE

stop_prefix() { "$KESTU_WINESERVER" -k >/dev/null 2>&1 || true; "$KESTU_WINESERVER" -w 2>/dev/null || true; }
trap 'stop_prefix; rm -rf "$RUN_PREFIX"' EXIT

echo "== preparing a prefix"
wine_new_prefix
mkdir -p "$PRISTINE/drive_c/kestu-e2e" &&
  cp "$SETUP" "$PRISTINE/drive_c/kestu-e2e/setup.exe" &&
  cp "$B/x64/kestu-uidriver.exe" "$B/x64/kestu-minimal-install.exe" "$PRISTINE/drive_c/kestu-e2e/" ||
  exit 1
stop_prefix

results=$(mktemp)
trap 'stop_prefix; rm -rf "$RUN_PREFIX" "$results"' EXIT
for ((i = 1; i <= repetitions; i++)); do
  # Alternate the order, so that neither program always runs first after a pause.
  modes=(setup minimal); [ $((i % 2)) = 0 ] && modes=(minimal setup)
  for mode in "${modes[@]}"; do
    export WINEPREFIX=$RUN_PREFIX
    rm -rf "$RUN_PREFIX"
    cp -a "$PRISTINE" "$RUN_PREFIX" || exit 1
    line=$(python3 tools/benchmarks/wine-bench.py run "$mode") || { stop_prefix; exit 1; }
    stop_prefix
    echo "$line" >>"$results"
    echo "  $i $line"
  done
done
echo
python3 tools/benchmarks/wine-bench.py summary "$results" || exit 1
