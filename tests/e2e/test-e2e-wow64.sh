#!/usr/bin/env bash
# The shipped i686 setup.exe end to end on 64-bit Windows: a 64-bit prefix of the amd64 root
# (tools/wine/i386-wine.sh --wow64, made once when missing: about 2 minutes, network needed), where
# setup.exe and the i686 UI driver run under WoW64 through qemu-user and Wine's own 64-bit
# processes run natively. setup.exe sees the 32-bit registry view (HKLM\SOFTWARE\Wow6432Node) and
# proposes C:\Program Files (x86)\Kestu; the scenarios read the registry in that view and check
# that the 64-bit view holds nothing of the product. The scenarios are those of
# tests/e2e/test-e2e-wine.sh (default: fresh carry keys relfolder cancel badfolder finish single
# closecopy); its options (--prepare, --prepared, --finish, --list) apply.
#   tests/e2e/test-e2e-wow64.sh [SCENARIO...]
cd "$(dirname "$0")/../.."
E2E_ARCH=wow64 exec tests/e2e/test-e2e-wine.sh "$@"
