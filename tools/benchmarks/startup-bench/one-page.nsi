; The yardstick of the start-up benchmark: an NSIS 3 installer with the Modern UI 2 that shows
; one page (the welcome page, with its picture) and installs nothing. Built for x86_64 so that
; it runs under the same wine64 as setup.exe's x86_64 twin:
;   makensis -DOUTFILE=... one-page.nsi
Unicode true
Target amd64-unicode
!include "MUI2.nsh"

Name "青柚百宝"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$TEMP\kestu-startup-bench"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_LANGUAGE "SimpChinese"

; makensis wants a section; with no files page it never runs.
Section
SectionEnd
