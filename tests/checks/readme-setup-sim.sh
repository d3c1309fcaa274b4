#!/usr/bin/env bash
# The setup-sim examples of docs/setup-sim.md, run as written and in their order on one new machine folder:
# each must end with the exit code and the last line expected below. An example the document has
# and this list lacks (or the other way round) fails too, so that the document cannot drift.
#   tests/checks/readme-setup-sim.sh      (the build folder is build/ unless KESTU_BUILD_DIR names another)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${KESTU_BUILD_DIR:-$PWD/build}
[ -x "$build/host/setup-sim" ] || { echo "$build/host/setup-sim is missing (tools/build.sh host builds it)" >&2; exit 2; }
[ -d "$build/records/i686" ] || { echo "$build/records/i686 is missing (tools/build.sh makes it with the i686 tree)" >&2; exit 2; }

# Each example (the document's command, without its comment), its exit code and the line that
# must be in its output (the last "==" line of a run; for --show, a line of its report).
expected=(
  "build/host/setup-sim --machine DIR|0|== installed into C:\\Program Files\\Kestu"
  "build/host/setup-sim --machine DIR --add-drive D --dir 'D:\\Tools\\Kestu'|0|== installed into D:\\Tools\\Kestu"
  "build/host/setup-sim --machine DIR --cancel-at license --answer cancel|0|== installed into D:\\Tools\\Kestu"
  "build/host/setup-sim --machine DIR --close-during-copy|0|== installed into D:\\Tools\\Kestu, then closed"
  "build/host/setup-sim --machine DIR --records DIR2|0|== installed into D:\\Tools\\Kestu"
  "build/host/setup-sim --machine DIR --windows-version 10.0|0|== installed into D:\\Tools\\Kestu"
  "build/host/setup-sim --machine DIR --windows-version 5.1|4|== system refused; nothing installed"
  "build/host/setup-sim --machine DIR --windows-version 6.1|0|== installed into D:\\Tools\\Kestu"
  "build/host/setup-sim --show DIR|0|\"Install_Dir\"=\"D:\\\\Tools\\\\Kestu\""
  "build/host/setup-sim --machine DIR64 --kind 64-bit|0|== installed into C:\\Program Files (x86)\\Kestu"
  "build/host/setup-sim --show DIR64|0|   [HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kestu]  (32-bit view: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu)"
)

# The commands of the document's first sh block, comments cut off.
mapfile -t examples < <(awk '
  /^```sh/ { inside = 1; next }
  inside && /^```/ { exit }
  inside { sub(/[ \t]+#.*$/, ""); sub(/[ \t]+$/, ""); if ($0 != "") print }' docs/setup-sim.md)

work=$(mktemp -d "${TMPDIR:-/tmp}/kestu-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
machine=$work/machine
records=$work/records
cp -r "$build/records/i686" "$records"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[ ${#examples[@]} -gt 0 ] || fail "no setup-sim examples found in docs/setup-sim.md"
if [ "${#examples[@]}" -ne "${#expected[@]}" ]; then
  fail "docs/setup-sim.md has ${#examples[@]} setup-sim examples, this check knows ${#expected[@]}"
fi
for i in "${!examples[@]}"; do
  example=${examples[$i]}
  IFS='|' read -r command code line <<<"${expected[$i]:-||}"
  if [ "$example" != "$command" ]; then
    fail "example $((i + 1)) of docs/setup-sim.md is '$example'; expected '$command'"
    continue
  fi
  # DIR2 and DIR64 before DIR; the document's command runs through the shell, quoting as written.
  run=${example//DIR2/$records}
  run=${run//DIR64/$machine-64}
  run=${run//DIR/$machine}
  run=${run/#build\//$build/}
  output=$(eval "$run" 2>&1)
  status=$?
  echo "--- $example: exit $status"
  [ "$status" = "$code" ] || fail "$example: exit $status, expected $code"
  grep -qF -- "$line" <<<"$output" || fail "$example: no line '$line' in its output:
$(tail -n 5 <<<"$output")"
done
# The later runs reinstalled where the registry pointed: the machine ends with the D: install.
[ -f "$machine/D/Tools/Kestu/Kestu.exe" ] || fail "nothing installed into D:\\Tools\\Kestu"

if [ $failures -gt 0 ]; then
  echo "$failures problem(s)"
  exit 1
fi
echo "all ${#examples[@]} setup-sim examples of the document ran as written"
