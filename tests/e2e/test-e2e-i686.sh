#!/usr/bin/env bash
# The shipped i686 setup.exe end to end, under the 32-bit Wine of an emulated i386 root
# (tools/wine/i386-wine.sh, made once when missing: about 6 minutes, network needed; without it this
# fails). The scenarios are those of tests/e2e/test-e2e-wine.sh; few, as emulation is slow:
#   fresh  a fresh install: files against build/payload/i686, the 13 links, the registry
#   carry  a reinstall carrying earlier settings (KestuConfig.ini, LastTime/LastUpdate) over
#   gate   under a Windows XP setting: the refusal, nothing installed
#   keys   Enter, Space, Tab and Shift+Tab with real key presses, Esc doing nothing
#   window at 144 dpi: the pictures scaled, the names assistive technology reads, the status
#          line and bar painted whole under the close question
#   tests/e2e/test-e2e-i686.sh [SCENARIO...]     (default: fresh carry gate keys window)
# The options of tests/e2e/test-e2e-wine.sh (--prepare, --prepared, --finish, --list) apply.
cd "$(dirname "$0")/../.."
E2E_ARCH=i686 exec tests/e2e/test-e2e-wine.sh "$@"
