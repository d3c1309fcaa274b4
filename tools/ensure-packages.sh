#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Never wine32: with it present, `wine` picks the 32-bit loader, which these machines cannot run.
set -euo pipefail
need=(cmake g++ make zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev googletest librapidcheck-dev libbenchmark-dev
      g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
      ninja-build wine64 xvfb xauth xdotool imagemagick fonts-wqy-microhei liblnk-utils clang libclang-rt-14-dev llvm python3)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
