#!/usr/bin/env bash
# End-to-end tests of the real setup.exe (its x86_64 twin, build/x64/setup.exe) under wine64: the
# UI driver clicks through the wizard like a person, and the scenarios then look at what the
# install left in the prefix: the files against build/payload/x64, the links with lnkinfo, the
# registry from the prefix's system.reg, and what the shell was asked to open (recorder and stand-in logs).
#   tests/e2e/test-e2e-wine.sh [SCENARIO...]   (default: all; names below, e.g. "fresh gate")
# With E2E_ARCH=i686 the same scenarios run the shipped i686 setup.exe against build/payload/i686
# under the emulated 32-bit Wine (tools/wine/i386-wine.sh; root needed), prefixes in build/wine-i686;
# the default there is fresh carry gate keys window, as emulation is slow. With E2E_ARCH=wow64 the same
# shipped build runs in a 64-bit prefix of the amd64 root (tools/wine/i386-wine.sh --wow64), as on 64-bit
# Windows: the registry is read in the 32-bit view, the proposed folder is under Program Files (x86),
# and the 64-bit view must hold nothing of the product; prefixes in build/wine-wow64.
# Each scenario runs in its own copy of one pristine prefix (build/wine/e2e-<name>, kept when the
# scenario fails); logs of the driver are in build/e2e/. Runs on a virtual display without DISPLAY.
# CTest runs the steps apart (tests/e2e/CMakeLists.txt), the prefix made once for all scenarios:
#   --prepare                 makes the pristine prefix
#   --prepared SCENARIO...    runs scenarios in copies of the prefix made before
#   --finish                  removes the prefix and ends the session (i686: the mounts)
#   --list                    prints the names of the default scenarios
set -uo pipefail
cd "$(dirname "$0")/../.."
all=(fresh carry newerconfig cancel badfolder closecopy finish gate relfolder single keys browse statusline names window layout96 layout144 layout192)
defaults=("${all[@]}")
case ${E2E_ARCH:-x64} in
  i686) defaults=(fresh carry gate keys window) ;;
  # Only setup.exe and the driver are emulated there: most scenarios; the gate and the 144-dpi
  # layout belong to 32-bit Windows and the twin.
  wow64) defaults=(fresh carry keys relfolder cancel badfolder finish single closecopy) ;;
esac
[ "${1:-}" = --list ] && { echo "${defaults[*]}"; exit 0; }
if [ -z "${DISPLAY:-}" ]; then
  # The emulated root reaches the display through its socket only, without the Xauthority file.
  access=; [ "${E2E_ARCH:-x64}" = x64 ] || access="-ac "
  # -noreset: a property of the root window that a scenario sets (the work area) stays while
  # no client is connected.
  exec xvfb-run -a -s "${access}-screen 0 1024x768x24 -noreset" "$0" "$@"
fi
. tests/e2e/wine-e2e-lib.sh || exit 2
e2e_require_build || exit 2
# Whatever happens, no program of a scenario's prefix outlives the run, nor a mount of the runner.
trap 'e2e_stop_prefix; e2e_end_session' EXIT
e2e_begin_session || { echo "e2e: the $E2E_ARCH Wine cannot be set up" >&2; exit 1; }

DEFAULT_DIR=$E2E_DEFAULT_DIR
FIRST_TIME=$(e2e_first_use_text LastTime)
NOT_UPDATED=$(e2e_first_use_text LastUpdate)

# Driver lines shared by the scenarios.
WALK_TO_FOLDER="start $E2E_TOOLS_WIN\\setup.exe
wait-window
click NextStepBtn
expect-page LisenseTabSheet
click NextStepBtn
expect-page DirTabSheet"
COPY_TO_FINISH="click NextStepBtn
watch-status 300
expect-page OverTabSheet 10"
# After the setup program: the programs it had the shell start have ended (they only log).
ENDED="wait-no-process Kestu.exe 30
wait-no-process kestu-recorder.exe 30"
FINISH_WITH_NOTHING="set-check Run no
set-check VistaHome no
click OverBtn
expect-exit 0 30
$ENDED"

scenario_names=()
scenario_failed=()
begin() {  # NAME DESCRIPTION
  SCENARIO=$1
  SCENARIO_START=$SECONDS
  E2E_OK=1
  echo
  echo "--- $1: $2"
  e2e_new_prefix "$1"
}
drive() {  # LABEL <script
  if ! e2e_drive "$@"; then
    e2e_fail "driver ($1): $(grep -m1 '^FAIL' "$E2E_LAST_LOG" || echo "ended without a result, see $E2E_LAST_LOG")"
    grep -v '^DUMP' "$E2E_LAST_LOG" | tail -n 12 | sed 's/^/      | /'
    return 1
  fi
}
drive_live() {  # LABEL <script   (real key presses and screenshots)
  if ! e2e_drive_live "$@"; then
    e2e_fail "driver ($1): $(grep -m1 '^FAIL' "$E2E_LAST_LOG" || echo "ended without a result, see $E2E_LAST_LOG")"
    grep -v '^DUMP' "$E2E_LAST_LOG" | tail -n 12 | sed 's/^/      | /'
    return 1
  fi
}
end() {
  e2e_stop_prefix
  scenario_names+=("$SCENARIO")
  if [ "$E2E_OK" = 1 ]; then
    echo "PASS $SCENARIO ($((SECONDS - SCENARIO_START)) s)"
    rm -rf "$WINEPREFIX"
  else
    echo "FAIL $SCENARIO after $((SECONDS - SCENARIO_START)) s (prefix kept: $WINEPREFIX)"
    scenario_failed+=("$SCENARIO")
  fi
}
expect_eq() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || e2e_fail "$1: expected '$2', found '$3'"
}

# The status captions seen during the copy (as often as the driver could look) must come from the
# run's own list, in its order, and the last must be the run's last caption.
check_status_captions() {
  local problem
  problem=$(awk 'NR == FNR { want[++n] = $0; next }
    FNR == 1 { next }   # the caption before the run
    { while (j < n && want[++j] != $0) {}
      if (want[j] != $0) { print "unexpected or out of order: " $0; bad = 1; exit }
      last = $0 }
    END { if (!bad && last != want[n]) print "did not end with " want[n] }' \
    <(e2e_expected_captions) <(e2e_log_lines STATUS))
  [ -z "$problem" ] || e2e_fail "status line $problem"
}

check_complete_install() {  # DIR LASTTIME LASTUPDATE [carried]
  e2e_check_files "$1" "${4:-}"
  e2e_check_temp_clean
  e2e_check_links "$1"
  e2e_check_registry "$1" "$2" "$3"
}

check_finish_actions() {  # STARTED-PROGRAMS OPENED-ADDRESSES (each one line or empty)
  expect_eq "programs started from the finish page" "$1" "$(e2e_started_programs)"
  expect_eq "addresses opened" "$2" "$(e2e_opened_addresses)"
}

# Value of a key in an ini file of the install (ANSI, code page 936); <absent> when missing.
ini_get() {  # FILE SECTION KEY
  iconv -f GBK -t UTF-8 "$1" | tr -d '\r' | awk -v section="$2" -v key="$3" '
    /^\[/ { inside = (tolower($0) == "[" tolower(section) "]"); next }
    inside && index($0, "=") {
      name = substr($0, 1, index($0, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
      if (tolower(name) == tolower(key)) { value = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", value); print value; found = 1; exit }
    }
    END { if (!found) print "<absent>" }'
}
ini_section() {  # FILE SECTION: its lines, as text
  iconv -f GBK -t UTF-8 "$1" | tr -d '\r' | awk -v section="$2" '
    /^\[/ { inside = (tolower($0) == "[" tolower(section) "]"); next } inside && NF'
}

# --- the scenarios -----------------------------------------------------------------------------

scenario_fresh() {
  begin fresh "fresh install accepting the defaults, Back and Next through the pages, both finish actions"
  drive install <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
expect-page WelcomeTabSheet
expect-text OrderLabel 当前第1步，共5步。
expect-visible LastStepBtn no
expect-text NextStepBtn 下一步
expect-enabled NextStepBtn yes
expect-enabled CancelBtn yes
expect-visible OverBtn no
click NextStepBtn
expect-page LisenseTabSheet
expect-text OrderLabel 当前第2步，共5步。
expect-visible LastStepBtn yes
expect-text NextStepBtn 我同意
click NextStepBtn
expect-page DirTabSheet
expect-text OrderLabel 当前第3步，共5步。
expect-text NextStepBtn 下一步
expect-visible LastStepBtn yes
expect-text InstallDir "$DEFAULT_DIR"
click LastStepBtn
expect-page LisenseTabSheet
expect-text OrderLabel 当前第2步，共5步。
expect-text NextStepBtn 我同意
expect-visible LastStepBtn yes
click LastStepBtn
expect-page WelcomeTabSheet
expect-text OrderLabel 当前第1步，共5步。
expect-text NextStepBtn 下一步
expect-visible LastStepBtn no
click NextStepBtn
expect-page LisenseTabSheet
click NextStepBtn
expect-page DirTabSheet
expect-text OrderLabel 当前第3步，共5步。
$COPY_TO_FINISH
expect-text OrderLabel 当前第5步，共5步。
expect-text StatusLabel 正在删除生成的临时文件
expect-visible NextStepBtn no
expect-visible LastStepBtn no
expect-visible OverBtn yes
expect-enabled OverBtn yes
expect-visible CancelBtn yes
expect-enabled CancelBtn no
progress
expect-checked Run yes
expect-checked VistaHome yes
click OverBtn
expect-exit 0 30
$ENDED
EOF
  check_status_captions
  expect_eq "progress bar at the end (position maximum)" "112 114" "$(e2e_log_lines PROGRESS)"
  check_complete_install "$DEFAULT_DIR" "$FIRST_TIME" "$NOT_UPDATED"
  check_finish_actions Kestu.exe "$E2E_PRODUCT_SITE"
  end
}

# The 21 settings of the earlier KestuConfig.ini that the carry scenarios place (its own and the
# defaults it lacks), in CONFIG after the reinstall; ROWS (section:key:value) are checked too.
check_carried_settings() {  # CONFIG [ROW...]
  local config=$1 row section key want
  shift
  for row in KestuMain:Skin:3 KestuMain:Alpha:200 KestuMain:AutoBak:1 KestuMain:Close:1 KestuMain:Check:1 \
             KestuMain:WorkTip:1 KestuMain:First:1 KestuMain:Sound:1 \
             Health:UpdateDay:7 Health:ProcessNum:1 Health:StartRun:1 Health:SpoorDay:1 \
             KestuClean:Mode:2 KestuClean:ScanReadOnly:1 KestuClean:ScanSys:1 KestuClean:ScanHide:1 \
             KestuClean:DelWay:1 KestuClean:DelCheck:1 KestuClean:DelRecyble:1 'KestuClean:UserDefinedDir:D:\垃圾' \
             KestuSplitter:Check:0 "$@"; do
    IFS=: read -r section key want <<<"$row"
    expect_eq "KestuConfig.ini [$section] $key" "$want" "$(ini_get "$config" "$section" "$key")"
  done
}

scenario_carry() {
  begin carry "reinstall over an earlier install: the folder proposed again, settings carried over"
  local dir='C:\Tools\Kestu' tree config
  drive first <<EOF
$WALK_TO_FOLDER
settext InstallDir "$dir"
$COPY_TO_FINISH
$FINISH_WITH_NOTHING
EOF
  tree=$(e2e_host "$dir")
  config=$tree/KestuConfig.ini
  # The user's settings of the earlier install, one stray key among them; a changed and a lost file.
  printf '[KestuMain]\r\nSkin=3\r\nAlpha=200\r\nFoo=9\r\n\r\n[Health]\r\nUpdateDay=7\r\n\r\n[KestuClean]\r\nMode=2\r\nUserDefinedDir=D:\\垃圾\r\n\r\n[KestuSplitter]\r\nCheck=0\r\n' |
    iconv -f UTF-8 -t GBK >"$config"
  echo "changed" >>"$tree/whatsnew.txt"
  rm -f "$tree/KestuCleanList.dat"
  e2e_reg add "HKLM\\$E2E_KEY_SETTINGS" /v LastTime /d '2010年12月6日 10:20' /f >/dev/null 2>&1
  e2e_reg delete "HKLM\\$E2E_KEY_SETTINGS" /v LastUpdate /f >/dev/null 2>&1

  drive again <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
click NextStepBtn
expect-page LisenseTabSheet
click NextStepBtn
expect-page DirTabSheet
expect-text InstallDir "$dir"
$COPY_TO_FINISH
$FINISH_WITH_NOTHING
EOF
  check_complete_install "$dir" '2010年12月6日 10:20' '' carried
  check_carried_settings "$config" KestuMain:Foo:'<absent>'
  for section in KestuUpdate JunkFile; do
    expect_eq "KestuConfig.ini [$section], kept from the new file" \
      "$(ini_section "$E2E_PAYLOAD/KestuConfig.ini" $section)" "$(ini_section "$config" $section)"
  done
  check_finish_actions "" ""
  end
}

# setup-newer-config.exe: this setup.exe built with a newer release's default KestuConfig.ini
# (tests/e2e/newer-config.cmake), in the x64 tree only.
E2E_NEWER_SETUP=${KESTU_NEWER_SETUP_EXE:-$E2E_BUILD/x64/setup-newer-config.exe}

scenario_newerconfig() {
  begin newerconfig "a reinstall ended during the copy, then a newer setup.exe whose default configuration differs"
  local dir=$DEFAULT_DIR tree config
  [ -f "$E2E_NEWER_SETUP" ] || { e2e_fail "no $E2E_NEWER_SETUP (the x64 tree builds it)"; end; return; }
  cp "$E2E_NEWER_SETUP" "$(e2e_host "$E2E_TOOLS_WIN")/setup-newer.exe"
  drive first <<EOF
$WALK_TO_FOLDER
$COPY_TO_FINISH
$FINISH_WITH_NOTHING
EOF
  tree=$(e2e_host "$dir")
  config=$tree/KestuConfig.ini
  printf '[KestuMain]\r\nSkin=3\r\nAlpha=200\r\n\r\n[Health]\r\nUpdateDay=7\r\n\r\n[KestuClean]\r\nMode=2\r\nUserDefinedDir=D:\\垃圾\r\n\r\n[KestuSplitter]\r\nCheck=0\r\n' |
    iconv -f UTF-8 -t GBK >"$config"
  e2e_reg add "HKLM\\$E2E_KEY_SETTINGS" /v LastTime /d '2010年12月6日 10:20' /f >/dev/null 2>&1
  e2e_reg add "HKLM\\$E2E_KEY_SETTINGS" /v LastUpdate /d '2010年11月28日' /f >/dev/null 2>&1

  # The reinstall ends (its process killed) while it places the files, after the default
  # configuration file replaced the user's.
  drive ended <<EOF
$WALK_TO_FOLDER
click NextStepBtn
hold-copy Kestu.exe
end-process setup.exe
wait-no-process setup.exe 30
EOF
  cmp -s "$config" "$E2E_PAYLOAD/KestuConfig.ini" || e2e_fail "the ended reinstall was meant to leave the default file"
  [ -f "$tree/Backup/KestuConfig.kept.ini" ] || e2e_fail "the ended reinstall left no kept copy"

  drive newer <<EOF
start $E2E_TOOLS_WIN\\setup-newer.exe
wait-window
click NextStepBtn
expect-page LisenseTabSheet
click NextStepBtn
expect-page DirTabSheet
$COPY_TO_FINISH
$FINISH_WITH_NOTHING
EOF
  check_complete_install "$dir" '2010年12月6日 10:20' '2010年11月28日' carried
  check_carried_settings "$config"
  expect_eq "KestuConfig.ini [KestuUpdate] DownUrl1, the newer file's" \
    "http://www.muzhou.example/download/kestu/update/1.2.4/" "$(ini_get "$config" KestuUpdate DownUrl1)"
  check_finish_actions "" ""
  end
}

scenario_cancel() {
  begin cancel "Cancel and the close box on the first three pages: Cancel keeps the wizard, OK ends it"
  drive welcome <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
click CancelBtn
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox cancel
expect-running
expect-page WelcomeTabSheet
expect-text OrderLabel 当前第1步，共5步。
expect-visible LastStepBtn no
expect-enabled NextStepBtn yes
expect-enabled CancelBtn yes
click CancelBtn
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox ok
expect-exit 0 20
$ENDED
EOF
  drive license <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
click NextStepBtn
expect-page LisenseTabSheet
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox cancel
expect-running
expect-page LisenseTabSheet
expect-text OrderLabel 当前第2步，共5步。
expect-text NextStepBtn 我同意
expect-visible LastStepBtn yes
click CancelBtn
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox ok
expect-exit 0 20
$ENDED
EOF
  drive folder <<EOF
$WALK_TO_FOLDER
click CancelBtn
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox cancel
expect-running
expect-page DirTabSheet
expect-text OrderLabel 当前第3步，共5步。
expect-text InstallDir "$DEFAULT_DIR"
expect-enabled NextStepBtn yes
expect-visible LastStepBtn yes
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox ok
expect-exit 0 20
$ENDED
EOF
  e2e_check_nothing_installed "$DEFAULT_DIR"
  check_finish_actions "" ""
  end
}

scenario_badfolder() {
  begin badfolder "a folder on a missing drive and an empty folder are refused, then a valid one installs"
  local dir='C:\Apps\青柚'
  drive install <<EOF
$WALK_TO_FOLDER
settext InstallDir Q:\\Kestu
click NextStepBtn
wait-msgbox "$E2E_APP_TITLE" "$E2E_BAD_FOLDER"
answer-msgbox ok
expect-page DirTabSheet
expect-text OrderLabel 当前第3步，共5步。
expect-text InstallDir Q:\\Kestu
expect-visible LastStepBtn yes
expect-enabled NextStepBtn yes
expect-enabled CancelBtn yes
settext InstallDir ""
click NextStepBtn
wait-msgbox "$E2E_APP_TITLE" "$E2E_BAD_FOLDER"
answer-msgbox ok
expect-page DirTabSheet
expect-text OrderLabel 当前第3步，共5步。
settext InstallDir "$dir"
$COPY_TO_FINISH
$FINISH_WITH_NOTHING
EOF
  check_complete_install "$dir" "$FIRST_TIME" "$NOT_UPDATED"
  [ ! -e "$WINEPREFIX/dosdevices/q:" ] || e2e_fail "the prefix has a drive Q:"
  end
}

scenario_closecopy() {
  begin closecopy "the close box confirmed during the copy: the install completes, the program ends"
  # The close request is queued right behind the click, so the run meets it at its first pause.
  drive install <<EOF
$WALK_TO_FOLDER
click NextStepBtn
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION" 60
expect-page ProcessTabSheet
answer-msgbox ok
expect-exit 0 300
$ENDED
EOF
  check_complete_install "$DEFAULT_DIR" "$FIRST_TIME" "$NOT_UPDATED"
  check_finish_actions "" ""
  end
}

scenario_finish() {
  begin finish "finish page: only the web site ticked, then (reinstall) neither"
  drive website <<EOF
$WALK_TO_FOLDER
$COPY_TO_FINISH
set-check Run no
expect-checked VistaHome yes
click OverBtn
expect-exit 0 30
$ENDED
EOF
  check_finish_actions "" "$E2E_PRODUCT_SITE"
  rm -f "$WINEPREFIX/drive_c/kestu-e2e/recorder.log" "$WINEPREFIX/drive_c/kestu-e2e/standin.log"
  drive neither <<EOF
$WALK_TO_FOLDER
$COPY_TO_FINISH
$FINISH_WITH_NOTHING
EOF
  check_finish_actions "" ""
  e2e_check_files "$DEFAULT_DIR"
  end
}

scenario_gate() {
  begin gate "Windows XP is refused: the message, the download page, no wizard, exit code 0"
  "$KESTU_WINE" winecfg -v "$E2E_WINXP" >/dev/null 2>&1
  drive refused <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-msgbox "$E2E_APP_TITLE" "$E2E_GATE_MESSAGE" 30
expect-wizard-never-shown
answer-msgbox ok
expect-exit 0 30
expect-wizard-never-shown
$ENDED
EOF
  check_finish_actions "" "$E2E_DOWNLOAD_PAGE"
  e2e_check_nothing_installed "$DEFAULT_DIR"
  end
}

scenario_relfolder() {
  begin relfolder "relative folders, names ending in a dot or a space and the \\\\?\\ form are refused before anything is made"
  local text where
  {
    echo "$WALK_TO_FOLDER"
    # Typed one after the other: each gets the folder message and the folder page again.
    for text in 'C:Kestu' '..\Kestu' '\Kestu' 'C:\Kestu.' 'C:\Program Files \Kestu' '\\?\C:\Kestu'; do
      cat <<EOF
settext InstallDir "$text"
click NextStepBtn
wait-msgbox "$E2E_APP_TITLE" "$E2E_BAD_FOLDER"
answer-msgbox ok
expect-page DirTabSheet
expect-text OrderLabel 当前第3步，共5步。
expect-text InstallDir "$text"
expect-enabled NextStepBtn yes
EOF
    done
    cat <<EOF
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox ok
expect-exit 0 20
$ENDED
EOF
  } | drive refused
  # Where Windows would have made them: in the setup's own folder, at the root of C:, and
  # under a "Program Files " with its space.
  for where in 'C:\kestu-e2e\Kestu' 'C:\Kestu' 'C:\Program Files \Kestu'; do
    [ ! -e "$(e2e_host "$where")" ] || e2e_fail "$where was made"
  done
  e2e_check_nothing_installed "$DEFAULT_DIR"
  end
}

scenario_single() {
  begin single "a second setup.exe started while one runs says so and ends; the first installs"
  local sync=$E2E_BUILD/wine/e2e-single-sync first first_log
  rm -rf "$sync"
  mkdir -p "$sync" "$E2E_LOGS"
  first_log=$E2E_LOGS/$(basename "$WINEPREFIX")-first.log
  rm -f "$first_log"
  # The first setup waits on the folder page while the second one is started.
  drive --sync "$sync" first <<EOF &
$WALK_TO_FOLDER
ready second
$COPY_TO_FINISH
$FINISH_WITH_NOTHING
EOF
  first=$!
  # Its log is followed until the line is there, or until its driver ends without it.
  grep -q -m1 '^READY second' < <(tail -n +1 -F --pid="$first" "$first_log" 2>/dev/null) ||
    e2e_fail "the first setup did not reach the folder page"
  drive second <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-msgbox "$E2E_APP_TITLE" "$E2E_ALREADY_RUNNING" 30
expect-wizard-never-shown
answer-msgbox ok
expect-exit 0 30
expect-wizard-never-shown
EOF
  touch "$sync/second.go"
  wait "$first" || e2e_fail "driver (first): $(grep -m1 '^FAIL' "$first_log" || echo "ended without a result, see $first_log")"
  E2E_LAST_LOG=$first_log
  check_status_captions
  check_complete_install "$DEFAULT_DIR" "$FIRST_TIME" "$NOT_UPDATED"
  check_finish_actions "" ""
  rm -rf "$sync"
  end
}

# The keyboard as in a dialog, with real key presses: Enter clicks the focused push button and
# nothing else, Space clicks buttons and ticks check boxes, Tab and Shift+Tab follow the tab
# order of the window's description (strip before page; memo, then the edit box before Browse),
# Esc does nothing; an Enter pressed while the run ends does not finish unseen.
scenario_keys() {
  begin keys "the keyboard: Enter, Space, Tab and Shift+Tab through every page, Esc does nothing"
  drive_live walk <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
expect-page WelcomeTabSheet
# Enter on the button focused at start.
expect-focus NextStepBtn
press Return
expect-page LisenseTabSheet
expect-focus NextStepBtn
press Tab
expect-focus CancelBtn
press Tab
expect-focus Lisense
press Tab
expect-focus LastStepBtn
press Tab
expect-focus NextStepBtn
press shift+Tab
expect-focus LastStepBtn
press shift+Tab
expect-focus Lisense
# Enter on a memo and Esc do nothing; the Tab after them shows that they were handled.
press Return
press Escape
press Tab
expect-focus LastStepBtn
expect-page LisenseTabSheet
expect-no-msgbox
expect-running
press Tab
expect-focus NextStepBtn
press space
expect-page DirTabSheet
expect-text OrderLabel 当前第3步，共5步。
expect-focus NextStepBtn
press Tab
expect-focus CancelBtn
press Tab
expect-focus ContentMemo
press Tab
expect-focus InstallDir
press Tab
expect-focus BrowseBtn
press Tab
expect-focus LastStepBtn
press Tab
expect-focus NextStepBtn
press shift+Tab
expect-focus LastStepBtn
press shift+Tab
expect-focus BrowseBtn
press shift+Tab
expect-focus InstallDir
press Return
press Escape
press shift+Tab
expect-focus ContentMemo
expect-page DirTabSheet
expect-text InstallDir "$DEFAULT_DIR"
expect-no-msgbox
press shift+Tab
expect-focus CancelBtn
press Escape
press Return
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox cancel
expect-running
expect-page DirTabSheet
expect-focus CancelBtn
press shift+Tab
expect-focus NextStepBtn
press shift+Tab
expect-focus LastStepBtn
press Return
expect-page LisenseTabSheet
expect-text OrderLabel 当前第2步，共5步。
expect-focus LastStepBtn
press Tab
expect-focus NextStepBtn
press Return
expect-page DirTabSheet
expect-focus NextStepBtn
press Return
watch-status 300
expect-page OverTabSheet 10
# Next lost the focus when the run disabled it: Finish, first in the tab order, has it now.
expect-focus OverBtn
press Tab
expect-focus Run
press space
expect-checked Run no
press Return
press Escape
press Tab
expect-focus VistaHome
expect-page OverTabSheet
expect-running
press space
expect-checked VistaHome no
press Tab
expect-focus OverBtn
press Return
expect-exit 0 30
$ENDED
EOF
  check_finish_actions "" ""

  # An Enter pressed in the run's last stages (links and registry, after its last message pass)
  # must not click Finish, which takes the focus when the finish page comes up: the driver's hook
  # holds the window's thread right after the status line takes the links stage, Enter is
  # pressed, and the run goes on. Once the thread has handled everything that waited for it
  # (wait-idle: an Enter let through would have clicked Finish by then), the finish page must
  # still be there, with both boxes.
  drive_live late-enter <<EOF
$WALK_TO_FOLDER
click NextStepBtn
suspend-at-status 正在创建快捷方式 300
press Return
resume
expect-page OverTabSheet 10
wait-idle
expect-running
expect-page OverTabSheet
expect-checked Run yes
expect-checked VistaHome yes
expect-focus OverBtn
$FINISH_WITH_NOTHING
EOF
  check_finish_actions "" ""
  e2e_check_files "$DEFAULT_DIR"
  end
}

# The resolution (dots per inch) that the programs started afterwards in the prefix see.
set_dpi() {  # DPI
  "$KESTU_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  "$KESTU_WINE" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

# The close question asked N times during the copy, each as soon as the one before closed, the
# last answered OK: while each is open, the status line's and the bar's places, the caption, the
# names on the page, a screenshot (asked-N), then the two drawn anew at rest and another
# (rest-N). Driver lines.
questions_during_copy() {  # N
  local n
  for ((n = 1; n <= $1; n++)); do
    cat <<EOF
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION" 60
where StatusLabel
where ProgressBar
text StatusLabel
names
ready asked-$n
redraw StatusLabel
redraw ProgressBar
ready rest-$n
answer-msgbox $([ "$n" = "$1" ] && echo ok || echo cancel)
EOF
  done
}

# After questions_during_copy N: each question's caption is a status caption, and the status
# line and the bar on screen are the same pixels as when drawn anew at rest.
check_status_paint() {  # N
  local n control x y w h differ caption
  for ((n = 1; n <= $1; n++)); do
    caption=$(e2e_log_lines 'TEXT StatusLabel' | sed -n "${n}p")
    case $caption in \"正在*) ;; *) e2e_fail "question $n: status caption $caption" ;; esac
    for control in StatusLabel ProgressBar; do
      read -r x y w h < <(e2e_log_lines "WHERE $control" | sed -n "${n}p")
      differ=$(e2e_differing_pixels "$E2E_LAST_SHOTS-asked-$n.png" "$E2E_LAST_SHOTS-rest-$n.png" "$x" "$y" "$w" "$h")
      [ "$differ" = 0 ] || e2e_fail "question $n: $control differs in $differ pixels from the same drawn at rest ($caption)"
    done
  done
}

# What assistive technology reads on each page (the driver's names: AccessibleObjectFromWindow,
# get_accName): every control that takes the focus and the progress bar, named after the label a
# person reads beside it, buttons and check boxes after their own captions. Sorted, joined by |.
NAMES_WELCOME='CancelBtn "取消"|MoreIntrod "欢迎使用 青柚百宝Win7 安装向导"|NextStepBtn "下一步"'
NAMES_LICENSE='CancelBtn "取消"|LastStepBtn "上一步"|Lisense "请仔细阅读下列许可协议。您在安装前必须同意这些协议条款。"|NextStepBtn "我同意"'
NAMES_FOLDER='BrowseBtn "浏览"|CancelBtn "取消"|ContentMemo "选择【青柚百宝】的安装文件夹。"|InstallDir "目标文件夹"|LastStepBtn "上一步"|NextStepBtn "下一步"'
NAMES_FINISH='CancelBtn "取消"|OverBtn "完成"|Run "立即运行青柚百宝Win7版"|VistaHome "访问官方网站，获取最新资讯"'
# The copy page's while a question is open: the bar is named after the status line (CAPTION,
# quoted as the driver prints it).
names_copy() { printf 'CancelBtn "取消"|NextStepBtn "下一步"|ProgressBar %s' "$1"; }

# The driver's ACCNAME lines, one line per names command: sorted, joined by |.
name_groups() {
  local line group=()
  while IFS= read -r line; do
    case $line in
      ACCNAME\ *) group+=("${line#ACCNAME }") ;;
      *) [ ${#group[@]} = 0 ] || printf '%s\n' "${group[@]}" | LC_ALL=C sort | paste -sd'|'; group=() ;;
    esac
  done <"$E2E_LAST_LOG"
  [ ${#group[@]} = 0 ] || printf '%s\n' "${group[@]}" | LC_ALL=C sort | paste -sd'|'
}

check_names() {  # EXPECTED... (one per names command, in order)
  local n=0 want got
  got=$(name_groups)
  [ "$(grep -c . <<<"$got")" = $# ] || e2e_fail "$(grep -c . <<<"$got") pages of names read, $# expected"
  for want in "$@"; do
    n=$((n + 1))
    expect_eq "names (reading $n)" "$(tr '|' '\n' <<<"$want" | LC_ALL=C sort | paste -sd'|')" "$(sed -n "${n}p" <<<"$got")"
  done
}

scenario_statusline() {
  begin statusline "the copy page's status line and bar, painted whole under the close question (six times)"
  mkdir -p "$E2E_LOGS"
  { echo "$WALK_TO_FOLDER"; echo "click NextStepBtn"; questions_during_copy 6; echo "expect-exit 0 300"; echo "$ENDED"; } \
    >"$E2E_LOGS/statusline-script.txt"
  drive_live copy <"$E2E_LOGS/statusline-script.txt"
  check_status_paint 6
  check_complete_install "$DEFAULT_DIR" "$FIRST_TIME" "$NOT_UPDATED"
  end
}

scenario_names() {
  begin names "names for assistive technology: each focusable control and the bar, after the label beside it"
  drive names <<EOF
$WALK_TO_FOLDER
click LastStepBtn
expect-page LisenseTabSheet
click LastStepBtn
expect-page WelcomeTabSheet
names
click NextStepBtn
expect-page LisenseTabSheet
names
click NextStepBtn
expect-page DirTabSheet
names
click NextStepBtn
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION" 60
expect-page ProcessTabSheet
names
text StatusLabel
answer-msgbox cancel
watch-status 300
expect-page OverTabSheet 10
names
$FINISH_WITH_NOTHING
EOF
  check_names "$NAMES_WELCOME" "$NAMES_LICENSE" "$NAMES_FOLDER" "$(names_copy "$(e2e_log_lines 'TEXT StatusLabel')")" \
    "$NAMES_FINISH"
  end
}

# The window as a person sees it, in one run at 144 dpi (what the shipped build runs under
# emulation): the pictures against the artwork, the names on each page, and the status line and
# bar painted whole under the close question, three times.
scenario_window() {
  begin window "at 144 dpi: pictures scaled, names for assistive technology, the status line whole under the close question"
  set_dpi 144
  mkdir -p "$E2E_LOGS"
  {
    cat <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
expect-page WelcomeTabSheet
names
where BeginImage
ready welcome
click NextStepBtn
expect-page LisenseTabSheet
names
click NextStepBtn
expect-page DirTabSheet
names
where ContentMemo
where TopLogo2
where TitleCapLabel
ready folder
click NextStepBtn
EOF
    questions_during_copy 3
    echo "expect-exit 0 300"
    echo "$ENDED"
  } >"$E2E_LOGS/window-script.txt"
  drive_live walk <"$E2E_LOGS/window-script.txt"
  python3 tests/e2e/check-pictures.py --dpi 144 --log "$E2E_LAST_LOG" --welcome "$E2E_LAST_SHOTS-welcome.png" \
    --folder "$E2E_LAST_SHOTS-folder.png" || e2e_fail "the pictures differ from the artwork at 144 dpi"
  local -a captions
  mapfile -t captions < <(e2e_log_lines 'TEXT StatusLabel')
  check_names "$NAMES_WELCOME" "$NAMES_LICENSE" "$NAMES_FOLDER" "$(names_copy "${captions[0]:-}")" \
    "$(names_copy "${captions[1]:-}")" "$(names_copy "${captions[2]:-}")"
  check_status_paint 3
  check_complete_install "$DEFAULT_DIR" "$FIRST_TIME" "$NOT_UPDATED"
  end
}

# Browse opens the system's folder dialog as the wizard asks for it, by the mouse and by the
# keyboard: OK and Cancel alone (no new-folder button), centred on the whole monitor (the X
# display's work area is made smaller than the screen, so that the two differ), the wizard
# disabled while it is open and enabled after; a chosen folder comes back with \Kestu, a drive's
# root with Kestu, a cancel keeps what was typed. The prefix has a drive D: with D:\Tools and an
# empty removable drive E:, which must bring up no system box while the tree lists the drives.
scenario_browse() {
  # Read by Wine when the prefix's session starts (begin starts it).
  xprop -root -f _NET_WORKAREA 32cccc -set _NET_WORKAREA 0,0,1024,728
  begin browse "the folder dialog of Browse: its buttons, its place, the wizard disabled, chosen and cancelled"
  mkdir -p "$WINEPREFIX/drive_d/Tools" "$WINEPREFIX/dosdevices"
  ln -sfn ../drive_d "$WINEPREFIX/dosdevices/d:"
  ln -sfn /nonexistent/kestu-empty-floppy "$WINEPREFIX/dosdevices/e:"
  "$KESTU_WINE" reg add 'HKLM\Software\Wine\Drives' /v e: /d floppy /f >/dev/null 2>&1
  drive mouse <<EOF
$WALK_TO_FOLDER
click BrowseBtn
wait-folder-dialog
expect-folder-dialog
choose-folder D:\\Tools
expect-text InstallDir D:\\Tools\\Kestu
expect-enabled InstallForm yes
click BrowseBtn
wait-folder-dialog
expect-folder-dialog
choose-folder D:\\
expect-text InstallDir D:\\Kestu
settext InstallDir "C:\\由我 typed"
click BrowseBtn
wait-folder-dialog
expect-folder-dialog
cancel-folder-dialog
expect-text InstallDir "C:\\由我 typed"
expect-enabled InstallForm yes
expect-page DirTabSheet
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox ok
expect-exit 0 20
$ENDED
EOF
  # A failed step leaves setup.exe running, whose guard would refuse the next one: a new session.
  if [ "$E2E_OK" != 1 ]; then
    e2e_stop_prefix
    "$KESTU_WINE" "$E2E_TOOLS_WIN\\kestu-uidriver.exe" "sleep 3600000" >/dev/null 2>&1 &
  fi
  drive_live keyboard <<EOF
$WALK_TO_FOLDER
expect-focus NextStepBtn
press Tab Tab Tab Tab
expect-focus BrowseBtn
press space
wait-folder-dialog
expect-folder-dialog
press-focused Escape
wait-no-folder-dialog
expect-text InstallDir "$DEFAULT_DIR"
expect-enabled InstallForm yes
expect-page DirTabSheet
click CancelBtn
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION"
answer-msgbox ok
expect-exit 0 20
$ENDED
EOF
  e2e_check_nothing_installed "$DEFAULT_DIR"
  end
  xprop -root -remove _NET_WORKAREA
}

# The window against its description (tests/golden), at 96, 144 and 192 dpi: every control's
# class, rectangle, visibility and text on each page, and the support line clear of Back; the
# pictures against the artwork (check-pictures.py).
layout_walk() {
  cat <<EOF
start $E2E_TOOLS_WIN\\setup.exe
wait-window
expect-page WelcomeTabSheet
layout
where MoreIntrod
where BeginImage
where OrderLabel
where SupportLabel
ready welcome
click NextStepBtn
expect-page LisenseTabSheet
layout
click NextStepBtn
expect-page DirTabSheet
layout
where ContentMemo
where TopLogo2
where TitleCapLabel
ready folder
click NextStepBtn
close
wait-msgbox 青柚百宝 "$E2E_CLOSE_QUESTION" 60
expect-page ProcessTabSheet
layout
answer-msgbox cancel
watch-status 300
expect-page OverTabSheet 10
layout
$FINISH_WITH_NOTHING
EOF
}

check_layout() {  # DPI [PAGE-GROUND]
  python3 tests/e2e/check-layout.py --dpi "$1" --controls tests/golden/window-96dpi.tsv \
    --pages tests/golden/window-pages.tsv "$E2E_LAST_LOG" welcome license folder copy finish ||
    e2e_fail "the window differs from its description at $1 dpi"
  python3 tests/e2e/check-pictures.py --dpi "$1" --log "$E2E_LAST_LOG" --welcome "$E2E_LAST_SHOTS-welcome.png" \
    --folder "$E2E_LAST_SHOTS-folder.png" --ground "${2:-255 255 255}" || e2e_fail "the pictures differ from the artwork at $1 dpi"
}

# A pixel near the bottom-right corner of a memo's client area, where its text leaves the ground
# (inside the page: the welcome memo reaches 4 pixels past the page's bottom edge).
memo_ground() {  # CONTROL SCREENSHOT-NAME
  local x y w h
  read -r x y w h < <(e2e_log_lines "WHERE $1")
  e2e_pixel "$E2E_LAST_SHOTS-$2.png" $((x + w - 8)) $((y + h - 12))
}

# The ink of a label's text: "N M", N pixels of its client area within 48 of R G B on every
# channel, M pixels under 48 on every channel (black).
label_ink() {  # CONTROL SCREENSHOT-NAME R G B
  local x y w h
  read -r x y w h < <(e2e_log_lines "WHERE $1")
  convert "$E2E_LAST_SHOTS-$2.png" -crop "${w}x${h}+${x}+${y}" +repage -depth 8 txt:- 2>/dev/null |
    sed -n 's/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' |
    awk -v r="$3" -v g="$4" -v b="$5" '
      function near(a, c) { return a - c <= 48 && c - a <= 48 }
      near($1, r) && near($2, g) && near($3, b) { ink++ }
      $1 < 48 && $2 < 48 && $3 < 48 { black++ }
      END { print ink + 0, black + 0 }'
}

scenario_layout96() {
  begin layout96 "the window at 96 dpi against its description; the white memo stays white in a tinted scheme"
  # A window colour that is not white, so that white and the window colour differ on screen.
  "$KESTU_WINE" reg add 'HKCU\Control Panel\Colors' /v Window /d '255 250 205' /f >/dev/null 2>&1
  # A grey-text colour of its own, which black text or anti-aliasing cannot give.
  "$KESTU_WINE" reg add 'HKCU\Control Panel\Colors' /v GrayText /d '0 128 0' /f >/dev/null 2>&1
  drive_live walk < <(layout_walk)
  check_layout 96 "255 250 205"
  local label ink black
  for label in OrderLabel SupportLabel; do
    read -r ink black < <(label_ink "$label" welcome 0 128 0)
    [ "${ink:-0}" -gt 0 ] && [ "${black:-1}" = 0 ] ||
      e2e_fail "$label is not drawn greyed: ${ink:-0} pixels in the grey-text colour, ${black:-?} black"
  done
  expect_eq "ground of ContentMemo (white)" "255 255 255" "$(memo_ground ContentMemo folder)"
  expect_eq "ground of MoreIntrod (the window colour)" "255 250 205" "$(memo_ground MoreIntrod welcome)"
  end
}

layout_at() {  # DPI
  begin "layout$1" "the window at $1 dpi: the layout, its fonts and pictures scaled by $1 / 96"
  set_dpi "$1"
  drive_live walk < <(layout_walk)
  check_layout "$1"
  end
}
scenario_layout144() { layout_at 144; }
scenario_layout192() { layout_at 192; }

mode=all
case ${1:-} in --prepare|--prepared|--finish) mode=${1#--}; shift ;; esac
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${defaults[@]}")
for name in "${chosen[@]}"; do
  declare -F "scenario_$name" >/dev/null || { echo "unknown scenario $name (scenarios: ${all[*]})" >&2; exit 2; }
done

case $mode in
  finish)
    rm -rf "$E2E_PRISTINE"
    echo "e2e ($E2E_ARCH): pristine prefix removed, session ended"
    exit 0 ;;
  prepared)
    [ -f "$E2E_PRISTINE/drive_c/kestu-e2e/setup.exe" ] ||
      { echo "e2e ($E2E_ARCH): no pristine prefix $E2E_PRISTINE (made by --prepare)" >&2; exit 2; } ;;
  *)
    echo "preparing the pristine prefix $E2E_PRISTINE"
    prefix_start=$SECONDS
    e2e_prepare_pristine
    if [ ! -f "$E2E_PRISTINE/system.reg" ] || [ ! -f "$E2E_PRISTINE/drive_c/kestu-e2e/setup.exe" ]; then
      echo "e2e ($E2E_ARCH): the pristine prefix $E2E_PRISTINE was not made" >&2
      exit 1
    fi
    echo "prefix ready ($((SECONDS - prefix_start)) s)"
    [ "$mode" = prepare ] && exit 0 ;;
esac
for name in "${chosen[@]}"; do "scenario_$name"; done
[ "$mode" = all ] && rm -rf "$E2E_PRISTINE"

echo
if [ ${#scenario_failed[@]} -gt 0 ]; then
  echo "e2e ($E2E_ARCH): FAILED ${scenario_failed[*]} (of ${scenario_names[*]})"
  exit 1
fi
echo "e2e ($E2E_ARCH): all ${#scenario_names[@]} scenarios passed"
