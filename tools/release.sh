#!/usr/bin/env bash
# Puts the release together from a finished build (./run or tools/build.sh):
#   build/release/setup.exe     the i686 setup.exe (signed with --sign)
#   build/release/SHA256SUMS    of setup.exe and of the 46 product files, by their installed paths
#   build/release/manifest.tsv  entry, file name, install folder, size and record size
#
#   tools/release.sh [--sign PFX] [--build DIR] [--exe EXE] [--out DIR]
# --sign signs with SHA-256 Authenticode (osslsigncode) using the certificate and key of a
# PKCS#12 file; its password is read from the environment variable KESTU_SIGN_PASSWORD (set it
# empty for a file without one), never from the command line. The signing time is the commit's
# (SOURCE_DATE_EPOCH), so the same key gives the same signed file. There is no time-stamp
# server here: add one (osslsigncode add -t URL) where the network allows.
# --exe and --out sign another build of the program (the x86_64 twin for the Wine tests).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build pfx= exe= out=
while [ $# -gt 0 ]; do
  case $1 in
    --sign) pfx=${2:?--sign needs a PKCS#12 file}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --exe) exe=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    *) echo "usage: tools/release.sh [--sign PFX] [--build DIR] [--exe EXE] [--out DIR]" >&2; exit 2 ;;
  esac
done
exe=${exe:-$build/setup.exe}
out=${out:-$build/release}
payload=$build/payload/i686 records=$build/records/i686
for needed in "$exe" "$records/manifest.tsv" "$payload"; do
  [ -e "$needed" ] || { echo "release: $needed is missing: build first (./run)" >&2; exit 1; }
done
if [ -n "$pfx" ]; then
  [ -r "$pfx" ] || { echo "release: cannot read the certificate file $pfx" >&2; exit 1; }
  [ "${KESTU_SIGN_PASSWORD+set}" = set ] || {
    echo "release: set KESTU_SIGN_PASSWORD to the password of $pfx (empty for none)" >&2; exit 1; }
fi

rm -rf "$out.tmp" && mkdir -p "$out.tmp"
if [ -n "$pfx" ]; then
  epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
  # The password goes through a pipe: it shows in no process list and no log.
  if ! printf '%s' "$KESTU_SIGN_PASSWORD" |
       osslsigncode sign -pkcs12 "$pfx" -readpass - -h sha256 -n "青柚百宝安装程序" \
         -i "https://muzhou.example/" -time "$epoch" -in "$exe" -out "$out.tmp/setup.exe" >"$out.tmp/sign.log" 2>&1; then
    sed 's/^/release: /' "$out.tmp/sign.log" >&2
    rm -rf "$out.tmp"
    exit 1
  fi
  rm -f "$out.tmp/sign.log"
else
  cp "$exe" "$out.tmp/setup.exe"
fi
cp "$records/manifest.tsv" "$out.tmp/manifest.tsv"
{
  (cd "$out.tmp" && sha256sum setup.exe)
  # The product files by the paths they have under the install folder, in install order.
  tail -n +2 "$records/manifest.tsv" | while IFS=$'\t' read -r _entry file folder _size _record; do
    relative=$(printf '%s' "${folder#\\}$file" | tr '\\' '/')
    (cd "$payload" && sha256sum "$relative")
  done
} >"$out.tmp/SHA256SUMS"
rm -rf "$out" && mv "$out.tmp" "$out"
echo "release: $out ($( [ -n "$pfx" ] && echo signed || echo unsigned ) setup.exe, $(($(wc -l <"$out/SHA256SUMS") - 1)) product files)"
