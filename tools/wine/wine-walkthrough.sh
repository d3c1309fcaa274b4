#!/usr/bin/env bash
# Walks the wizard of build/x64/setup.exe under wine64 as a person would, in a fresh prefix on a
# virtual display: welcome, license, folder, copy, finish (both finish boxes left ticked), then
# Finish. Saves a screenshot of every page in build/screenshots/ (01-welcome.png ... 05-finish.png)
# and prints what was installed. The prefix stays in build/wine/walkthrough for a closer look.
set -uo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
. tests/e2e/wine-e2e-lib.sh
e2e_require_build || exit 2

# This run's prefix is made once and used as it is.
E2E_PRISTINE=$E2E_BUILD/wine/walkthrough
shots=$E2E_BUILD/screenshots
sync=$E2E_LOGS/walkthrough-sync
rm -rf "$shots" "$sync"
mkdir -p "$shots" "$sync"

echo "fresh prefix $E2E_PRISTINE"
e2e_prepare_pristine

# The wizard's own window when the X server knows it by its title, else the whole screen.
screenshot() {  # NAME
  local window
  window=$(xdotool search --onlyvisible --name "$E2E_WIZARD_TITLE" 2>/dev/null | head -n 1)
  import -window "${window:-root}" "$shots/$1.png" 2>/dev/null || import -window root "$shots/$1.png"
  echo "   screenshot $shots/$1.png"
}

# The driver stops at each "ready" until the screenshot is taken, once the wizard's thread has
# handled every message waiting for it and its drawing is on the display. The copy takes a
# fraction of a second: the driver's hook holds the wizard's thread in the run's own caption
# change after the decoding caption of KestuSplitter.exe (a third of the way in), and fails
# unless the bar then stands strictly inside its range.
dir='C:\Program Files\Kestu'
cat >"$E2E_LOGS/walkthrough.txt" <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
expect-page WelcomeTabSheet
ready 01-welcome
click NextStepBtn
expect-page LisenseTabSheet
ready 02-license
click NextStepBtn
expect-page DirTabSheet
expect-text InstallDir "$dir"
ready 03-folder
click NextStepBtn
hold-copy KestuSplitter.exe 60
ready 04-copy
resume
expect-page OverTabSheet 300
ready 05-finish
expect-checked Run yes
expect-checked VistaHome yes
click OverBtn
expect-exit 0 30
wait-no-process Kestu.exe 30
wait-no-process kestu-recorder.exe 30
EOF

echo "walking the wizard"
# The log is followed as a file: setup.exe, started by the driver, would keep a pipe open after a
# failed driver has ended.
log=$E2E_LOGS/walkthrough.log
: >"$log"
"$KESTU_WINE" "$E2E_TOOLS_WIN\\kestu-uidriver.exe" --sync "Z:${sync//\//\\}" -f "Z:$E2E_LOGS/walkthrough.txt" \
  >"$log" 2>"$E2E_LOGS/walkthrough.err" &
driver=$!
while IFS= read -r line; do
  case $line in
    READY\ *) screenshot "${line#READY }" </dev/null; touch "$sync/${line#READY }.go" ;;
    CLICKED\ *|HELD\ *|RESUMED\ *|EXIT\ *|FAIL\ *|WINDOW\ *) echo "   $line" ;;
  esac
done < <(tail -n +1 -s 0.1 -f --pid="$driver" "$log")
wait "$driver"
status=$?
# A driver that stopped leaves setup.exe open: end it rather than wait for it.
[ "$status" -eq 0 ] || "$KESTU_WINESERVER" -k
"$KESTU_WINESERVER" -w

echo
if [ "$status" -ne 0 ]; then
  echo "the walkthrough stopped (driver status $status); its log: $E2E_LOGS/walkthrough.log"
  exit 1
fi
# The copy page's picture is not the finish page's (nor the folder page's).
for other in 03-folder 05-finish; do
  differing=$(compare -metric AE "$shots/04-copy.png" "$shots/$other.png" null: 2>&1)
  if ! [[ $differing =~ ^[0-9.e+]+$ ]] || ! awk -v n="$differing" 'BEGIN { exit !(n > 0) }'; then
    echo "04-copy.png shows what $other.png shows (pixels differing: $differing): the copy was not caught"
    exit 1
  fi
done
e2e_show_install "$dir"
echo "-- finish page"
echo "   programs started: $(e2e_started_programs | tr '\n' ' ')"
echo "   addresses opened: $(e2e_opened_addresses | tr '\n' ' ')"
echo "-- screenshots in $shots: $(cd "$shots" && ls | tr '\n' ' ')"
