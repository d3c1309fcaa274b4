#!/usr/bin/env bash
# Start-up to the first page painted: build/x64/setup.exe beside an NSIS 3 installer of
# tools/benchmarks/startup-bench/one-page.nsi (the Modern UI 2 welcome page, built for x86_64 with Debian's
# makensis), each started by kestu-startup-probe under the same wine64 in one prepared prefix
# whose session (wineserver, the desktop's explorer) is already up, as a person's is. A
# benchmark: it prints figures and checks only that both programs painted a page.
#   tools/benchmarks/kestu-startup-bench.sh [--repetitions N]      (default 15; after tools/build.sh)
# KESTU_SETUP_EXE measures another x86_64 setup.exe the same way. The order alternates in each
# repetition; one run of each before the first is left out (files read into the cache).
set -uo pipefail
cd "$(dirname "$0")/../.."
repetitions=15
while [ $# -gt 0 ]; do
  case $1 in
    --repetitions) repetitions=$2; shift 2 ;;
    *) echo "usage: $0 [--repetitions N]" >&2; exit 2 ;;
  esac
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --repetitions "$repetitions"
fi
command -v makensis >/dev/null || { echo "kestu-startup-bench: makensis is missing (apt-get install nsis)" >&2; exit 2; }

B=${KESTU_BUILD_DIR:-$PWD/build}
SETUP=${KESTU_SETUP_EXE:-$B/x64/setup.exe}
PROBE=$B/x64/kestu-startup-probe.exe
for f in "$SETUP" "$PROBE" "$B/x64/kestu-uidriver.exe"; do
  [ -f "$f" ] || { echo "kestu-startup-bench: $f is missing (tools/build.sh builds it)" >&2; exit 2; }
done
work=$B/startup-bench
mkdir -p "$work"
makensis -V1 -DOUTFILE="$work/nsis-one-page.exe" tools/benchmarks/startup-bench/one-page.nsi || exit 1

export WINEPREFIX=$B/wine/startup-bench
. tools/wine/wine-env.sh   # also disables Wine's menu builder
stop_prefix() { "$KESTU_WINESERVER" -k >/dev/null 2>&1 || true; "$KESTU_WINESERVER" -w 2>/dev/null || true; }
trap stop_prefix EXIT
echo "== preparing a prefix"
stop_prefix
rm -rf "$WINEPREFIX"
wine_new_prefix
tools="$WINEPREFIX/drive_c/kestu-bench"
mkdir -p "$tools"
cp "$SETUP" "$tools/setup.exe" && cp "$PROBE" "$B/x64/kestu-uidriver.exe" "$work/nsis-one-page.exe" "$tools/" || exit 1
# The session stays up between the runs: a driver that only sleeps holds the wineserver, and its
# first window search brings the desktop up.
"$KESTU_WINE" 'C:\kestu-bench\kestu-uidriver.exe' "sleep 3600000" >/dev/null 2>&1 &

measure() {  # PROGRAM -> milliseconds
  "$KESTU_WINE" 'C:\kestu-bench\kestu-startup-probe.exe' "C:\\kestu-bench\\$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^FIRST-PAGE //p'
}
results=$(mktemp)
trap 'stop_prefix; rm -f "$results"' EXIT
for program in setup.exe nsis-one-page.exe; do
  [ -n "$(measure $program)" ] || { echo "kestu-startup-bench: $program painted no page" >&2; exit 1; }
done
for ((i = 1; i <= repetitions; i++)); do
  programs=(setup.exe nsis-one-page.exe); [ $((i % 2)) = 0 ] && programs=(nsis-one-page.exe setup.exe)
  line="  $i"
  for program in "${programs[@]}"; do
    ms=$(measure "$program")
    [ -n "$ms" ] || { echo "kestu-startup-bench: $program painted no page" >&2; exit 1; }
    echo "$program $ms" >>"$results"
    line="$line  $program $ms ms"
  done
  echo "$line"
done
echo
echo "Process start to the first page painted (wall-clock ms; median (lowest-highest) of $repetitions):"
python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, ms = line.split()
    runs.setdefault(name, []).append(float(ms))
for name, label in (("setup.exe", "setup.exe (x86_64 twin), welcome page"),
                    ("nsis-one-page.exe", "NSIS 3 MUI2 installer, welcome page")):
    v = runs[name]
    print(f"  {label:40} {statistics.median(v):7.1f} ({min(v):.1f}-{max(v):.1f})")
print(f"  {'setup.exe / NSIS (medians)':40} {statistics.median(runs['setup.exe']) / statistics.median(runs['nsis-one-page.exe']):7.2f}")
PY
