#!/usr/bin/env bash
# The cheap commands of the README and of docs/ run as written, and the names they give checked
# against the tree, so that the documents cannot drift (the setup-sim examples are tests/checks/readme-setup-sim.sh's):
#   - every command it shows with --help ends with status 0 and prints its usage;
#   - every preset it names with ctest or cmake is one of CMakePresets.json; each ctest command
#     it shows (without running the tests: -N) selects at least one test in a configured tree;
#     each --gtest_filter and e2e scenario it names selects a test;
#   - every path of the source tree it names exists (<...> and * stand for any name);
#   - every host program it names in build/host is built there;
#   - every KESTU_* and E2E_* variable it names is used by the sources.
#   tests/checks/readme-commands.sh      (the build folder is build/ unless KESTU_BUILD_DIR names another)
set -uo pipefail
cd "$(dirname "$0")/../.."
documents=(README.md docs/*.md)
build=${KESTU_BUILD_DIR:-$PWD/build}
[ -x "$build/host/setup-sim" ] || { echo "$build/host/setup-sim is missing (tools/build.sh host builds it)" >&2; exit 2; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The documents' commands: the lines of their sh blocks and their `code` spans, comments cut off.
mapfile -t commands < <(
  awk '/^```sh/ { inside = 1; next } inside && /^```/ { inside = 0; next }
       inside { sub(/[ \t]+#.*$/, ""); if ($0 !~ /^[ \t]*(#|$)/) print }' "${documents[@]}"
  grep -ohE '`[^`]+`' "${documents[@]}" | tr -d '`')
# Every word of them, quotes and closing punctuation taken off.
mapfile -t words < <(printf '%s\n' "${commands[@]}" | tr -s ' \t,;()' '\n' | sed "s/^['\"]//; s/['\":.]*\$//" | sort -u)

# --help: status 0 and a usage line. A bare program name is a host program of build/host.
checked=0
while IFS= read -r command; do
  read -ra argv <<<"$command"
  case ${argv[0]} in
    */*) ;;
    *) argv[0]=$build/host/${argv[0]} ;;
  esac
  argv[0]=${argv[0]/#build\//$build/}
  output=$(timeout 60 "${argv[@]}" </dev/null 2>&1)
  status=$?
  checked=$((checked + 1))
  [ "$status" = 0 ] || fail "'$command' ended with status $status"
  grep -qi '^usage' <<<"$output" || fail "'$command' printed no usage line: $(head -n 2 <<<"$output")"
done < <(printf '%s\n' "${commands[@]}" | grep -oE '^[^ ]+( [a-z-]+)* --help$' | sort -u)
[ $checked -ge 5 ] || fail "only $checked --help commands found in the documents"
echo "--- $checked --help commands"

# Presets: those named must exist; each ctest command shown lists its tests without running them.
ctest_presets=$(ctest --list-presets 2>/dev/null | sed -n 's/^  "\([^"]*\)".*/\1/p')
workflow_presets=$(cmake --workflow --list-presets 2>/dev/null | sed -n 's/^  "\([^"]*\)".*/\1/p')
[ -n "$ctest_presets" ] && [ -n "$workflow_presets" ] || fail "no presets listed by ctest or cmake"
while IFS= read -r line; do
  preset=$(sed -n 's/.*--preset \([^ ]*\).*/\1/p' <<<"$line")
  case $line in
    ctest*) grep -qx -- "$preset" <<<"$ctest_presets" || fail "'$line': no test preset $preset" ;;
    "cmake --workflow"*) grep -qx -- "$preset" <<<"$workflow_presets" || fail "'$line': no workflow preset $preset" ;;
  esac
done < <(printf '%s\n' "${commands[@]}" | grep -oE '(ctest|cmake --workflow) --preset [a-z0-9-]+' | sort -u)
# ctest writes Testing/ in the tree it lists, where a run of this very test may be logging: the
# commands run in a copy of the presets and of the trees' test lists (which name the programs
# by their absolute paths).
lists=$(mktemp -d "${TMPDIR:-/tmp}/kestu-readme-ctest.XXXXXX")
trap 'rm -rf "$lists"' EXIT
cp CMakePresets.json "$lists/"
for tree in build/cmake/*/; do
  mkdir -p "$lists/$tree"
  (cd "$tree" && find . -name CTestTestfile.cmake -exec cp --parents {} "$lists/$tree" \;)
done
listed=0
while IFS= read -r line; do
  eval "argv=($line)"
  # The tree of the command: its preset's (build/cmake/<configure preset>) or its --test-dir.
  tree=
  for ((i = 0; i < ${#argv[@]}; i++)); do
    case ${argv[i]} in
      --test-dir) tree=${argv[i+1]} ;;
      --preset) tree=build/cmake/$(sed -n '/"testPresets"/,$p' CMakePresets.json |
                  grep -A4 "\"name\": \"${argv[i+1]}\"" | sed -n 's/.*"configurePreset": "\([^"]*\)".*/\1/p' | head -n1) ;;
    esac
  done
  if [ ! -f "$lists/$tree/CTestTestfile.cmake" ]; then
    echo "    not configured here ($tree): $line"
    continue
  fi
  output=$(cd "$lists" && "${argv[@]}" -N 2>&1)
  count=$(sed -n 's/^Total Tests: \([0-9]*\)$/\1/p' <<<"$output")
  listed=$((listed + 1))
  [ "${count:-0}" -gt 0 ] || fail "'$line' selects no test: $(tail -n 2 <<<"$output")"
done < <(printf '%s\n' "${commands[@]}" | grep -E '^ctest ' | sed 's/ *&&.*//' | sort -u)
[ $listed -gt 0 ] || fail "no ctest command of the documents could be listed"
echo "--- presets; $listed ctest commands listed"

# gtest filters (the Windows test program holds the portable tests under the same names) and
# e2e scenarios named on a command line.
while IFS= read -r filter; do
  count=$("$build/host/kestu_tests" --gtest_list_tests --gtest_filter="$filter" 2>/dev/null | grep -c '^  ')
  [ "$count" -gt 0 ] || fail "--gtest_filter='$filter' selects no test of build/host/kestu_tests"
done < <(printf '%s\n' "${commands[@]}" | sed -n "s/.*--gtest_filter='\([^']*\)'.*/\1/p" | sort -u)
scenarios=" $(tests/e2e/test-e2e-wine.sh --list) "
while IFS= read -r line; do
  for scenario in ${line#tests/e2e/test-e2e-wine.sh}; do
    case $scenario in -*) continue ;; esac
    [[ $scenarios == *" $scenario "* ]] || fail "'$line': no scenario $scenario (scenarios:$scenarios)"
  done
done < <(printf '%s\n' "${commands[@]}" | grep -E '^tests/e2e/test-e2e-wine.sh [a-z]')

# Paths of the source tree.
paths=0
for word in "${words[@]}"; do
  case $word in
    engine/*|support/*|wizard/*|resources/*|cmake/*|tools/*|tests/*|CMakePresets.json|CMakeLists.txt|VERSION|run|test) ;;
    ./run|./test) word=${word#./} ;;
    *) continue ;;
  esac
  pattern=$(sed 's/<[^>]*>/*/g' <<<"$word")
  paths=$((paths + 1))
  compgen -G "$pattern" >/dev/null || compgen -G "$pattern.*" >/dev/null || fail "the documents name $word, which is not in the tree"
done
echo "--- $paths paths of the source tree"

# Host programs: those under build/host/ and those the outputs' table lists for build/host/.
programs=$( { printf '%s\n' "${words[@]}" | sed -n 's|^build/host/\([A-Za-z0-9_-]*\)$|\1|p'
              grep -h '^| `build/host/`' "${documents[@]}" | cut -d'|' -f3 | grep -oE '`[^`]+`' | tr -d '`'; } | sort -u)
for program in $programs; do
  [ -x "$build/host/$program" ] || fail "the documents name build/host/$program, which the build does not make"
done
echo "--- $(wc -w <<<"$programs") host programs"

# Variables: each one the documents name is used somewhere in the sources.
variables=$(grep -ohE '\b(KESTU|E2E)_[A-Z0-9_]+\b' "${documents[@]}" | sort -u)
for variable in $variables; do
  grep -rqw --exclude='*.md' -- "$variable" engine support wizard tools tests cmake CMakeLists.txt CMakePresets.json run test ||
    fail "the documents name $variable, which no source uses"
done
echo "--- $(wc -w <<<"$variables") variables"

if [ $failures -gt 0 ]; then
  echo "$failures problem(s)"
  exit 1
fi
echo "the documents' commands, paths, programs and variables hold"
