#!/usr/bin/env bash
# Walks the wizard of build/x64/setup.exe under wine64 as a person would, in a fresh prefix on a
# virtual display: welcome, license, folder, copy, finish (both finish boxes left ticked), then
# Finish. Saves a screenshot of every page in build/screenshots/ (01-welcome.png ... 05-finish.png)
# and prints what was installed. The prefix stays in build/wine/walkthrough for a closer look.
set -uo pipefail
cd "$(dirname "$0")/.."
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

# The driver stops at each "ready" until the screenshot is taken. Pages are given a moment to
# paint; during the copy the picture is taken while the files are being placed.
dir='C:\Program Files\Kestu'
cat >"$E2E_LOGS/walkthrough.txt" <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
expect-page WelcomeTabSheet
sleep 800
ready 01-welcome
click NextStepBtn
expect-page LisenseTabSheet
sleep 500
ready 02-license
click NextStepBtn
expect-page DirTabSheet
expect-text InstallDir "$dir"
sleep 500
ready 03-folder
click NextStepBtn
expect-text StatusLabel 正在解压缩：* 60
sleep 1000
ready 04-copy
expect-page OverTabSheet 300
sleep 500
ready 05-finish
expect-checked Run yes
expect-checked VistaHome yes
click OverBtn
expect-exit 0 30
wait-no-process Kestu.exe 30
wait-no-process kestu-recorder.exe 30
EOF

echo "walking the wizard"
"$KESTU_WINE" "$E2E_TOOLS_WIN\\kestu-uidriver.exe" --sync "Z:${sync//\//\\}" -f "Z:$E2E_LOGS/walkthrough.txt" \
  2>"$E2E_LOGS/walkthrough.err" | tee "$E2E_LOGS/walkthrough.log" | while IFS= read -r line; do
  case $line in
    READY\ *) screenshot "${line#READY }"; touch "$sync/${line#READY }.go" ;;
    CLICKED\ *|EXIT\ *|FAIL\ *|WINDOW\ *) echo "   $line" ;;
  esac
done
status=${PIPESTATUS[0]}
"$KESTU_WINESERVER" -w

echo
if [ "$status" -ne 0 ]; then
  echo "the walkthrough stopped (driver status $status); its log: $E2E_LOGS/walkthrough.log"
  exit 1
fi
e2e_show_install "$dir"
echo "-- finish page"
echo "   programs started: $(e2e_started_programs | tr '\n' ' ')"
echo "   addresses opened: $(e2e_opened_addresses | tr '\n' ' ')"
echo "-- screenshots in $shots: $(cd "$shots" && ls | tr '\n' ' ')"
