# Shared parts of the Wine end-to-end tests and the walkthrough; source it from a script that
# has done `cd` to the repository root. It gives:
#   e2e_prepare_pristine        one prepared prefix per run (recorder registered, programs copied)
#   e2e_new_prefix NAME         a copy of it at build/wine/e2e-NAME (build/wine-<arch> for i686 and wow64), made the current WINEPREFIX
#   e2e_drive LABEL <script     runs the UI driver on the script from stdin; log in $E2E_LOGS
#   e2e_check_* / e2e_show_*    what an install left behind, checked or shown
#   e2e_end_session             after the last scenario (a trap): what the runner set up, undone
# The build folder is build/ unless KESTU_BUILD_DIR names another one.
# E2E_ARCH selects the build and the Wine that runs it:
#   x64 (default)  build/x64/setup.exe and build/payload/x64 under the host's wine64;
#                  prefixes in build/wine
#   i686           the shipped build/setup.exe, the i686 driver (build/i686) and build/payload/i686
#                  under the 32-bit Wine of the emulated i386 root (tools/wine/i386-wine.sh), which
#                  sees the build folder at the same path; prefixes in build/wine-i686
#   wow64          the same shipped build, driver and payload in a 64-bit prefix of the amd64 root
#                  (tools/wine/i386-wine.sh --wow64): 64-bit Windows, where setup.exe runs under WoW64 and
#                  sees the 32-bit registry view and Program Files (x86); prefixes in build/wine-wow64

E2E_ROOT=$PWD
E2E_ARCH=${E2E_ARCH:-x64}
E2E_BUILD=${KESTU_BUILD_DIR:-$E2E_ROOT/build}
case $E2E_ARCH in
  x64)
    E2E_SETUP=${KESTU_SETUP_EXE:-$E2E_BUILD/x64/setup.exe}
    E2E_TOOLS_DIR=$E2E_BUILD/x64
    E2E_WINE_DIR=$E2E_BUILD/wine
    E2E_WINXP=winxp64
    ;;
  i686)
    E2E_SETUP=${KESTU_SETUP_EXE:-$E2E_BUILD/setup.exe}
    E2E_TOOLS_DIR=$E2E_BUILD/i686
    E2E_WINE_DIR=$E2E_BUILD/wine-i686
    E2E_WINXP=winxp
    ;;
  wow64)
    E2E_SETUP=${KESTU_SETUP_EXE:-$E2E_BUILD/setup.exe}
    E2E_TOOLS_DIR=$E2E_BUILD/i686
    E2E_WINE_DIR=$E2E_BUILD/wine-wow64
    E2E_WINXP=winxp64
    ;;
  *) echo "E2E_ARCH must be x64, i686 or wow64, not $E2E_ARCH" >&2; return 2 ;;
esac
# The build whose payload setup.exe carries, and the Wine that runs it: the host's, or a root's.
E2E_BUILD_ARCH=$E2E_ARCH
[ "$E2E_ARCH" = wow64 ] && E2E_BUILD_ARCH=i686
E2E_IN_ROOT=0
[ "$E2E_ARCH" = x64 ] || E2E_IN_ROOT=1
E2E_DRIVER=$E2E_TOOLS_DIR/kestu-uidriver.exe
E2E_HOOK=$E2E_TOOLS_DIR/kestu-uihook.dll
E2E_RECORDER=$E2E_TOOLS_DIR/kestu-recorder.exe
E2E_PAYLOAD=${KESTU_PAYLOAD_DIR:-$E2E_BUILD/payload/$E2E_BUILD_ARCH}
E2E_LOGS=$E2E_BUILD/e2e
[ "$E2E_ARCH" = x64 ] || E2E_LOGS=$E2E_BUILD/e2e-$E2E_ARCH
E2E_PRISTINE=$E2E_WINE_DIR/e2e-pristine

export KESTU_WINE_NAME=e2e-pristine
export WINEPREFIX=$E2E_PRISTINE
. "$E2E_ROOT/tools/wine/wine-env.sh"

if [ "$E2E_IN_ROOT" = 1 ]; then
  # "$KESTU_WINE" and "$KESTU_WINESERVER" become the root's; commands for `timeout` too, hence scripts.
  _e2e_kind=i386
  [ "$E2E_ARCH" = wow64 ] && _e2e_kind=wow64
  KESTU_ROOT_KIND=$_e2e_kind
  . "$E2E_ROOT/tools/wine/i386-wine.sh"
  unset WINEARCH WINELOADER
  mkdir -p "$E2E_BUILD/$_e2e_kind-bin"
  for _e2e_program in wine wineserver; do
    printf '#!/bin/sh\nexec "%s" --%s %s "$@"\n' "$E2E_ROOT/tools/wine/i386-wine.sh" "$_e2e_kind" "$_e2e_program" \
      >"$E2E_BUILD/$_e2e_kind-bin/$_e2e_program"
    chmod +x "$E2E_BUILD/$_e2e_kind-bin/$_e2e_program"
  done
  KESTU_WINE=$E2E_BUILD/$_e2e_kind-bin/wine
  KESTU_WINESERVER=$E2E_BUILD/$_e2e_kind-bin/wineserver
  unset _e2e_program _e2e_kind
fi
# Under emulation everything runs several times slower, on a loaded machine more so: the driver
# stretches each of its waits (E2E_TIME_SCALE overrides).
E2E_DRIVER_OPTIONS=(--time-scale "${E2E_TIME_SCALE:-$([ "$E2E_IN_ROOT" = 1 ] && echo 4 || echo 1)}")

# The runner's set-up: for i686 and wow64 the root (made when missing) with the build folder and
# the display mounted inside. Pair it with e2e_end_session.
e2e_begin_session() {
  [ "$E2E_IN_ROOT" = 1 ] || return 0
  i386_ensure && mkdir -p "$E2E_WINE_DIR" && i386_up "$E2E_BUILD"
}
e2e_end_session() {
  [ "$E2E_IN_ROOT" = 1 ] || return 0
  i386_down
}

# Where the tests' own programs live inside every prefix, and what they log there. The stand-in
# product programs write to standin.log instead of showing their box.
E2E_TOOLS_WIN='C:\kestu-e2e'
export KESTU_STANDIN_LOG='C:\kestu-e2e\standin.log'

# Settings of the build the installed values come from.
publisher_setting() { sed -n "s/^#define $1 \"\\([^\"]*\\)\".*/\\1/p" "$E2E_ROOT/support/Publisher.h"; }
E2E_DOWNLOAD_PAGE=$(publisher_setting KESTU_DOWNLOAD_PAGE)
E2E_PRODUCT_SITE=$(publisher_setting KESTU_PRODUCT_SITE)

E2E_VERSION=$(tr -d '\r\n' <"$E2E_ROOT/VERSION")
E2E_WIZARD_TITLE="青柚百宝Win7版V$E2E_VERSION 安装程序"
E2E_APP_TITLE='青柚百宝安装程序'
E2E_CLOSE_QUESTION='确定要退出安装程序吗？'
E2E_BAD_FOLDER='安装目录格式不正确，请重新选择！'
E2E_ALREADY_RUNNING='青柚百宝安装程序已经在运行，请勿同时运行多个安装程序！'
E2E_GATE_MESSAGE='青柚百宝Win7版只适用于Vista或Windows 7系统，请您下载使用青柚百宝'

# A check that does not hold: said at once, remembered in E2E_OK.
E2E_OK=1
e2e_fail() {
  echo "    not as expected: $*"
  E2E_OK=0
}

e2e_require_build() {
  local f
  for f in "$E2E_SETUP" "$E2E_DRIVER" "$E2E_HOOK" "$E2E_RECORDER"; do
    [ -f "$f" ] || { echo "$f is missing (tools/build.sh builds it)" >&2; return 1; }
  done
  [ -d "$E2E_PAYLOAD" ] || { echo "$E2E_PAYLOAD is missing (tools/build.sh makes it)" >&2; return 1; }
}

# A fresh prefix with the driver (and its hook DLL), the recorder and setup.exe in C:\kestu-e2e, and the recorder
# registered as the program for web addresses, so that the log shows what was opened.
e2e_prepare_pristine() {
  export WINEPREFIX=$E2E_PRISTINE
  wine_new_prefix
  local tools=$WINEPREFIX/drive_c/kestu-e2e
  mkdir -p "$tools"
  cp "$E2E_SETUP" "$E2E_DRIVER" "$E2E_HOOK" "$E2E_RECORDER" "$tools/"
  printf 'REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\%s\\shell\\open\\command]\r\n@="C:\\\\kestu-e2e\\\\kestu-recorder.exe %%1"\r\n\r\n' \
    http https >"$tools/recorder.reg"
  "$KESTU_WINE" regedit /S 'C:\kestu-e2e\recorder.reg' >/dev/null 2>&1
  "$KESTU_WINESERVER" -w
}

# A copy of the pristine prefix becomes the current one. A driver that only sleeps keeps its Wine
# session up, so that the programs started one after the other in it do not each start Wine anew.
e2e_new_prefix() {  # NAME
  export WINEPREFIX=$E2E_WINE_DIR/e2e-$1
  "$KESTU_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  cp -a "$E2E_PRISTINE" "$WINEPREFIX"
  "$KESTU_WINE" "$E2E_TOOLS_WIN\\kestu-uidriver.exe" "sleep 3600000" >/dev/null 2>&1 &
}

# Ends every program of the current prefix, the session keeper too.
e2e_stop_prefix() {
  "$KESTU_WINESERVER" -k >/dev/null 2>&1 || true
  "$KESTU_WINESERVER" -w 2>/dev/null || true
}

# Host path of a folder or file in the current prefix: C:\Program Files\Kestu -> .../drive_c/Program Files/Kestu
e2e_host() {
  local path=${1#[Cc]:}
  printf '%s/drive_c%s\n' "$WINEPREFIX" "${path//\\//}"
}

# Runs the driver on the script read from stdin. Options go before the label: --sync DIR.
# The driver's output is in $E2E_LOGS/<prefix>-LABEL.log; the exit status is the driver's.
e2e_drive() {
  local sync=()
  if [ "$1" = --sync ]; then sync=(--sync "Z:${2//\//\\}"); shift 2; fi
  local label=$1 name
  name=$(basename "$WINEPREFIX")-$label
  mkdir -p "$E2E_LOGS"
  cat >"$E2E_LOGS/$name.txt"
  E2E_LAST_LOG=$E2E_LOGS/$name.log
  timeout 1800 "$KESTU_WINE" "$E2E_TOOLS_WIN\\kestu-uidriver.exe" "${E2E_DRIVER_OPTIONS[@]}" "${sync[@]}" -f "Z:$E2E_LOGS/$name.txt" \
    >"$E2E_LAST_LOG" 2>"$E2E_LOGS/$name.err"
}

# The lines a driver printed for one kind of result, without the keyword: e2e_log_lines STATUS
e2e_log_lines() { sed -n "s/^$1 //p" "$E2E_LAST_LOG"; }

# --- what an install leaves ------------------------------------------------------------------

# The expected tables of an install, written out by hand (tests/golden; the gtest harness reads
# the same files): their rows without comments and header, fields separated by tabs.
e2e_golden() { grep -v '^#' "$E2E_ROOT/tests/golden/$1" | tail -n +2; }
# A field of a golden row with {dir} standing for the install folder, filled in.
e2e_in_dir() { printf '%s' "${2//"{dir}"/"$1"}"; }  # DIR FIELD

# Every status caption of a complete install run, in order.
e2e_expected_captions() {
  e2e_golden captions.tsv | awk -F'\t' '$1 == "StatusLabel" { print "\"" $2 "\"" }'
}

E2E_DESKTOP='C:\users\Public\Desktop'
E2E_PROGRAMS='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'
E2E_KEY_PRODUCT='SOFTWARE\Kestu'
E2E_KEY_APP_PATH='SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Kestu.exe'
E2E_KEY_SETTINGS='SOFTWARE\Kestu\Settings'
E2E_KEY_UNINSTALL='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kestu'
# The registry view the 32-bit setup.exe sees, for `reg` (a 64-bit program in a wow64 prefix), and
# the folder it proposes: ProgramFilesDir of that view.
E2E_REG_VIEW=()
E2E_DEFAULT_DIR='C:\Program Files\Kestu'
if [ "$E2E_ARCH" = wow64 ]; then
  E2E_REG_VIEW=(/reg:32)
  E2E_DEFAULT_DIR='C:\Program Files (x86)\Kestu'
fi
# A registry command in the view of setup.exe: e2e_reg add|delete|query KEY ARGS...
e2e_reg() { "$KESTU_WINE" reg "$@" "${E2E_REG_VIEW[@]}"; }

# The registry values of an install into DIR (registry.tsv) as key|name|type|data lines, name @
# for the default value; the values written only when absent hold LASTTIME and LASTUPDATE.
e2e_expected_registry() {  # DIR LASTTIME LASTUPDATE
  local key name type data written
  while IFS=$'\t' read -r key name type data written; do
    if [ "$written" = absent ]; then
      case $name in LastTime) data=$2 ;; LastUpdate) data=$3 ;; *) e2e_fail "registry.tsv: no value given for $name" ;; esac
    fi
    echo "$key|$name|$type|$(e2e_in_dir "$1" "$data")"
  done < <(e2e_golden registry.tsv)
}
# The text a fresh install writes into a value written only when absent.
e2e_first_use_text() {  # NAME
  e2e_golden registry.tsv | awk -F'\t' -v name="$1" '$2 == name && $5 == "absent" { print $4 }'
}

# The values of the product's four keys as key|name|type|data lines (name @ for the default
# value), as the prefix stores them. The Wine server writes its registry files when it ends, so
# the prefix's programs are ended first and the server waited for; then system.reg is read
# (tests/e2e/wine-registry.py): no tool of the platform in between, which could answer wrongly
# (Wine's reg.exe once printed nothing for a key that system.reg held).
# The view is that of setup.exe unless one is given (/reg:64: what 64-bit programs see).
e2e_registry_now() {  # [/reg:32|/reg:64]
  local view=${1:-${E2E_REG_VIEW[*]}}
  case $view in /reg:32) view=32 ;; /reg:64) view=64 ;; *) view=native ;; esac
  e2e_stop_prefix
  python3 "$E2E_ROOT/tests/e2e/wine-registry.py" "$WINEPREFIX/system.reg" "$view" \
    "$E2E_KEY_PRODUCT" "$E2E_KEY_APP_PATH" "$E2E_KEY_SETTINGS" "$E2E_KEY_UNINSTALL"
}

# One field of a lnkinfo report (lnkinfo reads the link's ANSI strings in code page 936).
e2e_lnk_field() {  # FILE FIELD
  lnkinfo -c windows-936 "$1" 2>/dev/null | awk -v field="$2" '
    { line = $0; sub(/^[ \t]+/, "", line) }
    index(line, field) == 1 && line ~ /^[^:]*[ \t]:/ {
      sub(/^[^:]*: ?/, "", line); print line; exit }'
}

e2e_link_host_path() {  # desktop|programs NAME
  local folder=$E2E_DESKTOP
  [ "$1" = programs ] && folder=$E2E_PROGRAMS
  e2e_host "$folder\\$2"
}

# The files of an install folder against the payload: the same 46 names, sizes and bytes
# (KestuConfig.ini only by name when settings were carried into it), and the two empty folders.
e2e_check_files() {  # DIR [carried]
  local tree want got count f
  tree=$(e2e_host "$1")
  [ -d "$tree" ] || { e2e_fail "no install folder $1"; return; }
  want=$(cd "$E2E_PAYLOAD" && find . -type f | LC_ALL=C sort)
  got=$(cd "$tree" && find . -type f | LC_ALL=C sort)
  count=$(grep -c . <<<"$got")
  [ "$count" = 46 ] || e2e_fail "$count files in $1, 46 expected"
  [ "$want" = "$got" ] ||
    e2e_fail "files differ from the payload: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -5 | tr '\n' ' ')"
  while IFS= read -r f; do
    [ -f "$tree/$f" ] || continue
    [ "${2:-}" = carried ] && [ "$f" = ./KestuConfig.ini ] && continue
    if [ "$(stat -c %s "$tree/$f")" != "$(stat -c %s "$E2E_PAYLOAD/$f")" ]; then
      e2e_fail "size of ${f#./} differs from the payload"
    elif ! cmp -s "$tree/$f" "$E2E_PAYLOAD/$f"; then
      e2e_fail "bytes of ${f#./} differ from the payload"
    fi
  done <<<"$want"
  for f in Backup ShortCuts; do
    [ -d "$tree/$f" ] && [ -z "$(ls -A "$tree/$f")" ] || e2e_fail "$1\\$f is not an empty folder"
  done
}

# No payload file may stay in the user's temporary folder.
e2e_check_temp_clean() {
  local left
  left=$(find "$WINEPREFIX/drive_c/users" -ipath '*temp*' -type f -printf '%f\n' 2>/dev/null |
    grep -Fx -f <(find "$E2E_PAYLOAD" -type f -printf '%f\n') | tr '\n' ' ')
  [ -z "$left" ] || e2e_fail "temporary files left behind: $left"
}

e2e_check_links() {  # DIR
  local dir=$1 where group name target work description file seen
  while IFS=$'\t' read -r where group name target work description; do
    target=$(e2e_in_dir "$dir" "$target")
    work=$(e2e_in_dir "$dir" "$work")
    file=$(e2e_link_host_path "$where" "$name")
    if [ ! -f "$file" ]; then e2e_fail "link $name missing"; continue; fi
    seen=$(e2e_lnk_field "$file" 'Local path')
    [ "$seen" = "$target" ] || e2e_fail "link $name: target '$seen', expected '$target'"
    seen=$(e2e_lnk_field "$file" 'Working directory')
    [ "$seen" = "$work" ] || e2e_fail "link $name: working folder '$seen', expected '$work'"
    seen=$(e2e_lnk_field "$file" 'Description')
    [ "$seen" = "$description" ] || e2e_fail "link $name: description '$seen', expected '$description'"
  done < <(e2e_golden links.tsv)
  seen=$( (find "$(e2e_host "$E2E_DESKTOP")" "$(e2e_host "$E2E_PROGRAMS")" -name '*.lnk' | wc -l) 2>/dev/null)
  [ "$seen" = "$(e2e_golden links.tsv | wc -l)" ] || e2e_fail "$seen links made, $(e2e_golden links.tsv | wc -l) expected"
}

e2e_check_registry() {  # DIR LASTTIME LASTUPDATE
  local want got
  want=$(e2e_expected_registry "$@" | LC_ALL=C sort)
  got=$(e2e_registry_now | LC_ALL=C sort)
  [ "$want" = "$got" ] ||
    e2e_fail "registry values differ (- expected, + found): $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' | tr '\n' ' ')"
  e2e_check_64bit_view
}

# Under WoW64 the 64-bit view holds nothing of the product: its keys are in the 32-bit view
# (HKLM\SOFTWARE\Wow6432Node). App Paths is left out: Wine 8 links the 32-bit App Paths key to
# the 64-bit one, so that both views show the same values.
e2e_check_64bit_view() {
  [ "$E2E_ARCH" = wow64 ] || return 0
  local seen
  seen=$(e2e_registry_now /reg:64 | while IFS='|' read -r key name _; do
    [ "$key" = "$E2E_KEY_APP_PATH" ] || printf '%s %s; ' "$key" "$name"
  done)
  [ -z "$seen" ] || e2e_fail "values in the 64-bit registry view: $seen"
  [ ! -e "$(e2e_host 'C:\Program Files\Kestu')" ] || e2e_fail "C:\Program Files\Kestu (the 64-bit folder) exists"
}

# The product's keys that exist, values or none (an empty key too), one a line, in the view of
# setup.exe unless one is given; read from system.reg as e2e_registry_now reads it.
e2e_registry_keys() {  # [/reg:32|/reg:64]
  local view=${1:-${E2E_REG_VIEW[*]}}
  case $view in /reg:32) view=32 ;; /reg:64) view=64 ;; *) view=native ;; esac
  e2e_stop_prefix
  python3 "$E2E_ROOT/tests/e2e/wine-registry.py" --keys "$WINEPREFIX/system.reg" "$view" \
    "$E2E_KEY_PRODUCT" "$E2E_KEY_APP_PATH" "$E2E_KEY_SETTINGS" "$E2E_KEY_UNINSTALL"
}

# Nothing of the product: no install folder, no links, no registry keys, not even empty ones.
e2e_check_nothing_installed() {  # DIR
  local keys
  [ ! -e "$(e2e_host "$1")" ] || e2e_fail "$1 exists"
  [ -z "$(find "$(e2e_host "$E2E_DESKTOP")" "$(e2e_host "$E2E_PROGRAMS")" -name '*.lnk' 2>/dev/null)" ] ||
    e2e_fail "links were made"
  [ -z "$(e2e_registry_now)" ] || e2e_fail "registry values were written"
  keys=$(e2e_registry_keys | tr '\n' ' ')
  [ -z "$keys" ] || e2e_fail "registry keys were made: $keys"
  e2e_check_64bit_view
}

# What the shell was asked to open: the recorder's log (web addresses) and the stand-ins' log.
e2e_opened_addresses() { cat "$WINEPREFIX/drive_c/kestu-e2e/recorder.log" 2>/dev/null; }
e2e_started_programs() { cat "$WINEPREFIX/drive_c/kestu-e2e/standin.log" 2>/dev/null | tr -d '\r' | cut -f1; }

# --- shown to a person -----------------------------------------------------------------------

e2e_show_install() {  # DIR
  local tree where group name target work description file
  tree=$(e2e_host "$1")
  echo "-- installed into $1: $(find "$tree" -type f | wc -l) files," \
    "$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') bytes"
  (cd "$tree" && find . -mindepth 1 -type d | LC_ALL=C sort | while IFS= read -r d; do
    printf '   %-22s %3d files\n' "${d#./}" "$(find "$d" -maxdepth 1 -type f | wc -l)"
  done)
  printf '   %-22s %3d files\n' "(install folder)" "$(find "$tree" -maxdepth 1 -type f | wc -l)"
  echo "-- links"
  while IFS=$'\t' read -r where group name target work description; do
    file=$(e2e_link_host_path "$where" "$name")
    if [ -f "$file" ]; then
      echo "   [$where] $name -> $(e2e_lnk_field "$file" 'Local path') (in $(e2e_lnk_field "$file" 'Working directory'))"
    else
      echo "   [$where] $name: missing"
    fi
  done < <(e2e_golden links.tsv)
  echo "-- registry (HKEY_LOCAL_MACHINE)"
  e2e_registry_now | awk -F'|' '{ if ($1 != key) { key = $1; print "   " key }; printf "      %-16s %-13s %s\n", $2, $3, $4 }'
}

# --- keys and pictures -------------------------------------------------------------------------

# Real key presses on the X display (xdotool key names), into the wizard's window.
e2e_press_keys() {  # KEY...
  local window
  window=$(xdotool search --onlyvisible --name "$E2E_WIZARD_TITLE" 2>/dev/null | head -n 1)
  [ -z "$window" ] || timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool key --delay 40 "$@"
}

# Like e2e_drive, answering the driver as it goes: "PRESS N KEYS" by pressing the keys, "READY
# NAME" by a screenshot of the screen in $E2E_LOGS/<prefix>-LABEL-NAME.png.
e2e_drive_live() {  # LABEL <script
  local label=$1 name sync
  name=$(basename "$WINEPREFIX")-$label
  sync=$E2E_LOGS/$name.sync
  rm -rf "$sync"
  mkdir -p "$sync"
  cat >"$E2E_LOGS/$name.txt"
  E2E_LAST_LOG=$E2E_LOGS/$name.log
  E2E_LAST_SHOTS=$E2E_LOGS/$name
  : >"$E2E_LAST_LOG"
  # The log is followed as a file: Wine processes started by the driver would keep a pipe open.
  timeout 1800 "$KESTU_WINE" "$E2E_TOOLS_WIN\\kestu-uidriver.exe" "${E2E_DRIVER_OPTIONS[@]}" --sync "Z:${sync//\//\\}" -f "Z:$E2E_LOGS/$name.txt" \
    >"$E2E_LAST_LOG" 2>"$E2E_LOGS/$name.err" &
  local driver=$! line n keys
  while IFS= read -r line; do
    case $line in
      PRESS\ *)
        read -r _ n keys <<<"$line"
        # shellcheck disable=SC2086  # one word per key
        e2e_press_keys $keys </dev/null
        touch "$sync/press-$n.go" ;;
      PRESS-FOCUSED\ *)
        read -r _ n keys <<<"$line"
        # shellcheck disable=SC2086  # one word per key
        xdotool key --delay 40 $keys </dev/null
        touch "$sync/press-$n.go" ;;
      READY\ *)
        import -window root "$E2E_LAST_SHOTS-${line#READY }.png" </dev/null 2>/dev/null
        touch "$sync/${line#READY }.go" ;;
    esac
  done < <(tail -n +1 -s 0.1 -f --pid="$driver" "$E2E_LAST_LOG")
  wait "$driver"
}

# The colour of one pixel of a screenshot as "R G B" (0-255).
e2e_pixel() {  # PNG X Y
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info: 2>/dev/null
}

# How many pixels of a rectangle differ between two screenshots (0: the same picture there).
e2e_differing_pixels() {  # PNG PNG X Y W H
  local a=$1.crop.png b=$2.crop.png
  convert "$1" -crop "$5x$6+$3+$4" +repage "$a" && convert "$2" -crop "$5x$6+$3+$4" +repage "$b" &&
    compare -metric AE "$a" "$b" null: 2>&1 | awk '{ print int($1) }'
  rm -f "$a" "$b"
}
