#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing, and the
# zh_CN.UTF-8 locale that Wine runs under.
# Never wine32: with it present, `wine` picks the 32-bit loader, which these machines cannot run.
# Signing: osslsigncode 2.9 or later (Debian 12's 2.5 reads no password from standard input and
# cannot load the PKCS#11 engine), from bookworm-backports with a private apt state when the
# system's is older; SoftHSM and the PKCS#11 engine for the tests' throw-away token.
set -euo pipefail
need=(cmake g++ make zlib1g-dev libssl-dev libgtest-dev libgmock-dev googletest librapidcheck-dev libbenchmark-dev
      g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
      ninja-build wine64 xvfb xauth xdotool imagemagick fonts-wqy-microhei liblnk-utils clang libclang-rt-14-dev llvm python3
      softhsm2 libengine-pkcs11-openssl openssl e2fsprogs locales)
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

# Wine takes a prefix's ANSI code page from the host's locale: tools/wine/wine-env.sh runs it under
# zh_CN.UTF-8 (code page 936, as a Chinese Windows). Listed in /etc/locale.gen, since an update of
# the locales package makes the archive again from that list.
zh_cn_locale() { locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; }
if ! grep -qx 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO sed -i 's/^# *zh_CN\.UTF-8 UTF-8$/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  grep -qx 'zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
fi
if ! zh_cn_locale; then
  echo "making the zh_CN.UTF-8 locale"
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  # In a folder of its own, not in the archive: a process that has already looked in the archive
  # (the shell that sources tools/wine/wine-env.sh) finds it there as well.
  $SUDO localedef -i zh_CN -c -f UTF-8 -A /usr/share/locale/locale.alias --no-archive zh_CN.UTF-8 >/dev/null 2>&1
  zh_cn_locale || { echo "ensure-packages: the zh_CN.UTF-8 locale could not be made" >&2; exit 1; }
fi

osslsigncode_version() { osslsigncode --version 2>/dev/null | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p'; }
if ! dpkg --compare-versions "$(osslsigncode_version)" ge 2.9 2>/dev/null; then
  echo "installing: osslsigncode from bookworm-backports"
  apt=$(mktemp -d /tmp/kestu-osslsigncode.XXXXXX)
  trap 'rm -rf "$apt"' EXIT
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/deb"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${KESTU_DEBIAN_MIRROR:-http://deb.debian.org/debian} bookworm-backports main" >"$apt/sources.list"
  opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$apt/deb" && apt-get "${opts[@]}" download -qq osslsigncode/bookworm-backports)
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  # Its dependencies come from the system's own sources.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$apt"/deb/osslsigncode_*.deb >/dev/null
  osslsigncode --version | head -n1
fi
