#!/usr/bin/env bash
# The import floor of setup.exe.
# 1. It runs elevated from a downloads folder: it may import only DLLs that Windows always takes
#    from the system folder (KnownDLLs), and comctl32 through the manifest's side-by-side
#    dependency. Anything else must be loaded explicitly from System32 or through COM.
# 2. It must load on Windows XP SP3 (to show its own refusal there) and on Vista and 7 without
#    updates: every imported function must be one that the XP SP3 DLLs export, as listed in
#    tests/checks/xp-sp3-exports.tsv. An import by ordinal cannot be checked against names: it fails too.
#    Newer functions are looked up at run time instead.
#   tests/checks/test-imports.sh [EXE...]      (default: build/setup.exe build/x64/setup.exe)
set -euo pipefail
cd "$(dirname "$0")/../.."
allowed=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll msvcrt.dll comctl32.dll "
table=tests/checks/xp-sp3-exports.tsv
status=0

# The table must not be widened by accident: functions that came with Vista or later stay out.
for later in kernel32.dll:GetTickCount64 kernel32.dll:SetDefaultDllDirectories kernel32.dll:InitializeSRWLock \
             kernel32.dll:AcquireSRWLockExclusive kernel32.dll:InitializeConditionVariable kernel32.dll:FlsAlloc \
             kernel32.dll:InitOnceExecuteOnce kernel32.dll:GetFinalPathNameByHandleW kernel32.dll:CreateSymbolicLinkW \
             kernel32.dll:InterlockedCompareExchange64 kernel32.dll:GetThreadId kernel32.dll:InitializeCriticalSectionEx \
             kernel32.dll:CompareStringEx kernel32.dll:LocaleNameToLCID kernel32.dll:CancelIoEx \
             user32.dll:SetProcessDPIAware user32.dll:ChangeWindowMessageFilter user32.dll:ShutdownBlockReasonCreate \
             advapi32.dll:RegGetValueW advapi32.dll:RegDeleteTreeW advapi32.dll:RegSetKeyValueW \
             shell32.dll:SHGetKnownFolderPath shell32.dll:SHCreateItemFromParsingName comctl32.dll:TaskDialogIndirect \
             msvcrt.dll:_initterm_e msvcrt.dll:strcpy_s; do
  if awk -F'\t' -v dll="${later%%:*}" -v fn="${later#*:}" '$1 == dll && $2 == fn { found = 1 } END { exit !found }' "$table"; then
    echo "$table lists ${later/:/!}, which Windows XP SP3 does not export"
    status=1
  fi
done

# The check must see what it is for: a small program that imports a Vista function by name and a
# function by ordinal fails it, with both named.
if [ $# -eq 0 ]; then
  probe=$(mktemp -d)
  trap 'rm -rf "$probe"' EXIT
  printf 'LIBRARY comctl32.dll\nEXPORTS\nTaskDialogIndirect@16 @345 NONAME\n' >"$probe/ordinal.def"
  printf '%s\n' '#include <windows.h>' \
    'int WINAPI TaskDialogIndirect(void*, void*, void*, void*);' \
    'int main(void) { return (int)GetTickCount64() + TaskDialogIndirect(0, 0, 0, 0); }' >"$probe/probe.c"
  if i686-w64-mingw32-dlltool -k -d "$probe/ordinal.def" -l "$probe/libordinal.a" &&
     i686-w64-mingw32-gcc -D_WIN32_WINNT=0x0600 "$probe/probe.c" -L"$probe" -lordinal -o "$probe/probe.exe"; then
    if found=$("$0" "$probe/probe.exe" 2>&1); then
      echo "the check passed a program that imports GetTickCount64"; status=1
    fi
    for want in 'not on Windows XP SP3: kernel32.dll!GetTickCount64' 'by ordinal (cannot be checked): comctl32.dll!#345'; do
      case "$found" in
        *"$want"*) echo "probe program rejected as it should be: $want" ;;
        *) echo "the check did not report '$want' for its probe:"; echo "$found"; status=1 ;;
      esac
    done
  else
    echo "could not build the probe program"; status=1
  fi
  set -- build/setup.exe build/x64/setup.exe
fi
for exe in "$@"; do
  [ -f "$exe" ] || { echo "missing $exe"; status=1; continue; }
  case "$(x86_64-w64-mingw32-objdump -f "$exe")" in
    *pei-i386*) arch=i386 ;;
    *pei-x86-64*) arch=x86_64 ;;
    *) echo "$exe: not a 32-bit or 64-bit Windows program"; status=1; continue ;;
  esac
  # One line per import: dll<TAB>function, or dll<TAB>#ordinal.
  # objdump writes an ordinal in decimal for 32-bit programs and in hex for 64-bit ones: it is
  # taken instead from the low 16 bits of the thunk, the first column, in both.
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk -F'\t' '
    function ordinal(thunk,   digits, value, i) {
      digits = tolower(substr(thunk, length(thunk) - 3))
      value = 0
      for (i = 1; i <= length(digits); i++) value = value * 16 + index("0123456789abcdef", substr(digits, i, 1)) - 1
      return value
    }
    /^\tDLL Name: / { dll = tolower(substr($0, 12)); next }
    /^[^ \t]/ { dll = "" }
    dll != "" && /^\t[0-9a-fA-F]+\t *[0-9a-fA-F]+  / {
      entry = $3
      sub(/^ +/, "", entry)
      split(entry, part, "  ")
      print dll "\t" (part[2] == "<none>" ? "#" ordinal($2) : part[2])
    }' | sort -u)
  count=$(printf '%s\n' "$imports" | grep -c . || true)
  if [ "$count" -eq 0 ]; then
    echo "$exe: no imports read"; status=1; continue
  fi
  dlls=$(printf '%s\n' "$imports" | cut -f1 | sort -u)
  echo "$exe ($arch): $count functions from $(echo $dlls)"
  for dll in $dlls; do
    case "$allowed" in
      *" $dll "*) ;;
      *) echo "  not allowed: $dll"; status=1 ;;
    esac
  done
  missing=$(printf '%s\n' "$imports" | awk -F'\t' -v arch="$arch" '
    NR == FNR { if ($0 !~ /^#/ && ($3 == "" || $3 == arch)) listed[$1 "\t" $2] = 1; next }
    $2 ~ /^#/ { print "  by ordinal (cannot be checked): " $1 "!" $2; next }
    !(($1 "\t" $2) in listed) { print "  not on Windows XP SP3: " $1 "!" $2 }' "$table" -)
  if [ -n "$missing" ]; then
    echo "$missing"
    status=1
  fi
done
exit $status
