#!/usr/bin/env bash
# setup.exe runs elevated from a downloads folder: it may import only DLLs that Windows always
# takes from the system folder (KnownDLLs), and comctl32 through the manifest's side-by-side
# dependency. Anything else must be loaded explicitly from System32 or through COM.
set -euo pipefail
cd "$(dirname "$0")/.."
allowed=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll msvcrt.dll comctl32.dll "
status=0
for exe in build/setup.exe build/x64/setup.exe; do
  [ -f "$exe" ] || { echo "missing $exe"; status=1; continue; }
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$exe imports: $(echo $dlls)"
  for dll in $dlls; do
    case "$allowed" in
      *" $dll "*) ;;
      *) echo "  not allowed: $dll"; status=1 ;;
    esac
  done
done
exit $status
