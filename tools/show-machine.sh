#!/usr/bin/env bash
# Prints what an install left on a simulated Windows machine folder (setup-sim --machine DIR):
# the install tree with sizes, the shell links (target, working folder, description, read with
# lnkinfo when it is installed), the Kestu registry values, and what the shell was asked to open.
#   tools/show-machine.sh DIR
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: tools/show-machine.sh MACHINE_DIR" >&2
  exit 2
fi
machine=$(cd "$1" && pwd)

# The registry as UTF-8 text with plain line ends (the machine keeps a UTF-16LE regedit export).
registry_text() {
  [ -f "$machine/registry.reg" ] || return 0
  iconv -f UTF-16 -t UTF-8 "$machine/registry.reg" | tr -d '\r'
}

# A Windows path ("C:\Program Files\Kestu") as the host path inside the machine folder; names
# match without regard to case, as on Windows. Prints nothing when a component is missing.
host_path() {
  local path=$1 drive rest dir part match
  drive=${path%%:*}
  [ ${#drive} -eq 1 ] || return 0
  dir=$machine/${drive^^}
  [ -d "$dir" ] || return 0
  rest=${path#*:}
  IFS='\' read -r -a parts <<<"$rest"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    match=$(find "$dir" -mindepth 1 -maxdepth 1 -iname "$part" -print -quit)
    [ -n "$match" ] || return 0
    dir=$match
  done
  printf '%s\n' "$dir"
}

# The install folder as registered (HKLM\SOFTWARE\Kestu, Install_Dir), else the default one.
install_dir=$(registry_text | awk '
  /^\[/ { in_key = (tolower($0) == "[hkey_local_machine\\software\\kestu]") ; next }
  in_key && /^"Install_Dir"=/ { sub(/^"Install_Dir"="/, ""); sub(/"$/, ""); gsub(/\\\\/, "\\"); print; exit }')
[ -n "$install_dir" ] || install_dir='C:\Program Files\Kestu'

echo "-- install folder $install_dir"
tree=$(host_path "$install_dir")
if [ -z "$tree" ]; then
  echo "   (not present)"
else
  (cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r entry; do
    name=${entry#./}
    if [ -d "$entry" ]; then
      printf '   %10s  %s\\\n' "" "${name//\//\\}"
    else
      printf '   %10d  %s\n' "$(stat -c %s "$entry")" "${name//\//\\}"
    fi
  done)
  files=$(find "$tree" -type f | wc -l)
  bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  folders=$(find "$tree" -mindepth 1 -type d | wc -l)
  echo "   $files files, $bytes bytes, $folders subfolders"
fi

echo
echo "-- shell links"
links=0
for folder in 'C:\Users\Public\Desktop' 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs'; do
  host=$(host_path "$folder")
  [ -n "$host" ] || continue
  while IFS= read -r link; do
    links=$((links + 1))
    rel=${link#"$host"/}
    echo "   $folder\\${rel//\//\\}"
    if command -v lnkinfo >/dev/null 2>&1; then
      lnkinfo -c windows-936 "$link" 2>/dev/null | awk -F': ' '
        /^[ \t]*(Local path|Working directory|Description|Command line arguments)[ \t]*:/ {
          key = $1; gsub(/^[ \t]+|[ \t]+$/, "", key)
          value = substr($0, index($0, ": ") + 2)
          printf "       %-18s %s\n", key, value
        }'
    fi
  done < <(find "$host" -name '*.lnk' -type f | LC_ALL=C sort)
done
echo "   $links links"

echo
echo "-- registry values under Kestu keys"
# Continued lines joined; expandable texts (hex(2), UTF-16LE bytes) shown as their text.
values=0
while IFS= read -r line; do
  case $line in
    \[*) echo "   $line" ;;
    *=hex\(2\):*)
      hex=${line#*=hex(2):}
      text=$(printf "$(sed 's/,//g; s/\([0-9a-fA-F][0-9a-fA-F]\)/\\x\1/g' <<<"$hex")" | iconv -f UTF-16LE -t UTF-8 | tr -d '\0')
      echo "      ${line%%=hex(2):*}=expand:\"$text\""
      values=$((values + 1)) ;;
    *) echo "      $line"; values=$((values + 1)) ;;
  esac
done < <(registry_text | awk '
  /^\[/ { show = (tolower($0) ~ /kestu/); if (show) print; next }
  !show || !NF { next }
  { part = $0; if (held != "") sub(/^[ \t]+/, "", part); line = held part; held = "" }
  line ~ /\\$/ { sub(/\\$/, "", line); held = line; next }
  { print line }')
echo "   $values values"

if [ -s "$machine/shell-execute.log" ]; then
  echo
  echo "-- asked of the shell"
  sed 's/^/   /' "$machine/shell-execute.log"
fi
