#!/usr/bin/env bash
# Builds libdeflate's static library from Debian 12's source package with our patch
# tools/libdeflate-zlib-rules.patch (zlib's rules for codes and symbols: see the patch), for the
# host or cross-built for a Windows build.
#   tools/libdeflate-build.sh ARCH PREFIX     ARCH: host | i686 | x86_64
# Installs PREFIX/include/libdeflate.h and PREFIX/lib/libdeflate.a (no programs, no DLL).
# The source is fetched once with a private apt state (the system's apt sources stay as they are)
# and kept under build/deps/, with the patched copy beside it. Safe to run twice at once (a lock
# per prefix and one for the source), and a no-op when PREFIX already holds this build.
set -euo pipefail

usage() { echo "usage: $0 host|i686|x86_64 PREFIX" >&2; exit 2; }
[ $# = 2 ] || usage
arch=$1
case $arch in host|i686|x86_64) ;; *) usage ;; esac
mkdir -p "$2"
prefix=$(cd "$2" && pwd)

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS=${KESTU_DEPS_DIR:-$ROOT/build/deps}
MIRROR=${KESTU_DEBIAN_MIRROR:-http://deb.debian.org/debian}
VERSION=1.14
PATCH=$ROOT/tools/libdeflate-zlib-rules.patch
# KESTU_LIBDEFLATE_HOST_CC and KESTU_LIBDEFLATE_HOST_CFLAGS: the host tree's compiler and any
# instrumentation (the fuzz tree's, so that the fuzzer sees libdeflate's branches too).
extra_cflags=()
if [ "$arch" = host ]; then
  CC=${KESTU_LIBDEFLATE_HOST_CC:-cc}
  AR=ar
  read -r -a extra_cflags <<<"${KESTU_LIBDEFLATE_HOST_CFLAGS:-}"
else
  # The -win32 thread model, as cmake/mingw-*.cmake: the posix one pulls imports Windows XP lacks.
  CC=$arch-w64-mingw32-gcc-win32
  AR=$arch-w64-mingw32-ar
fi
mkdir -p "$DEPS"
SOURCE=$DEPS/libdeflate-$VERSION
PATCHED=$DEPS/libdeflate-$VERSION-zlib-rules

fail() { echo "libdeflate-build: $*" >&2; exit 1; }
command -v "$CC" >/dev/null || fail "the compiler $CC is missing"

# What identifies a finished install: the version, the compiler, this script's recipe and the patch.
stamp_text() {
  echo "libdeflate $VERSION $arch"
  "$CC" --version | head -n1
  sha256sum <"$0" | cut -d' ' -f1
  sha256sum <"$PATCH" | cut -d' ' -f1
  echo "${extra_cflags[*]}"
}

# --- the source: fetched once for all arches ---
fetch_source() {
  local apt=$DEPS/apt work=$DEPS/source.tmp
  rm -rf "$apt" "$work"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR bookworm main" >"$apt/sources.list"
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=- \
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" \
              -o APT::Sandbox::User="$(id -un)")
  echo "libdeflate-build: fetching Debian's libdeflate source" >&2
  apt-get "${opts[@]}" update -qq || fail "apt-get update with the private source list failed (network?)"
  (cd "$work" && apt-get "${opts[@]}" source -qq --download-only libdeflate) ||
    fail "apt-get source libdeflate failed"
  local dsc
  dsc=$(ls "$work"/libdeflate_*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || fail "no libdeflate .dsc was fetched"
  case $(basename "$dsc") in
    libdeflate_$VERSION-*.dsc) ;;
    *) fail "expected libdeflate $VERSION, got $(basename "$dsc")" ;;
  esac
  # apt checked the files against the archive's signed index; dpkg-source checks them against the
  # .dsc and applies Debian's patches. (Its note that the uploader's key is unknown is not kept.)
  (cd "$work" && dpkg-source -q -x "$dsc" tree >"$work/unpack.log" 2>&1) ||
    { cat "$work/unpack.log" >&2; fail "dpkg-source could not unpack $dsc"; }
  grep -q "^#define LIBDEFLATE_VERSION_STRING[[:space:]]*\"$VERSION\"" "$work/tree/libdeflate.h" ||
    fail "the unpacked libdeflate.h is not version $VERSION"
  rm -rf "$SOURCE"
  mv "$work/tree" "$SOURCE"
  rm -rf "$work" "$apt"
}

# --- the patched copy of the source, made again when the patch changes ---
patch_source() {
  local work=$DEPS/patched.tmp
  rm -rf "$work"
  cp -a "$SOURCE" "$work"
  patch -d "$work" -p1 --quiet --no-backup-if-mismatch <"$PATCH" || fail "the patch does not apply to libdeflate $VERSION"
  sha256sum <"$PATCH" | cut -d' ' -f1 >"$work/.zlib-rules-patch"
  rm -rf "$PATCHED"
  mv "$work" "$PATCHED"
}

exec 8>"$DEPS/libdeflate-source.lock"
flock 8
[ -f "$SOURCE/libdeflate.h" ] || fetch_source
[ "$(cat "$PATCHED/.zlib-rules-patch" 2>/dev/null)" = "$(sha256sum <"$PATCH" | cut -d' ' -f1)" ] || patch_source
flock -u 8
SOURCE=$PATCHED

# --- the library: one build per prefix ---
exec 9>"$prefix/.libdeflate.lock"
flock 9
if [ -f "$prefix/lib/libdeflate.a" ] && [ -f "$prefix/include/libdeflate.h" ] &&
   [ "$(cat "$prefix/.libdeflate-stamp" 2>/dev/null)" = "$(stamp_text)" ]; then
  exit 0
fi

objdir=$prefix/.libdeflate-obj
rm -rf "$objdir"
mkdir -p "$objdir"
# The library's own flags (its Makefile's LIB_CFLAGS), without paths or time stamps in the objects.
cflags=(-O2 -fomit-frame-pointer -std=c99 -Wall -Wundef -fvisibility=hidden -D_ANSI_SOURCE
        -I"$SOURCE" -ffile-prefix-map="$SOURCE"=libdeflate -ffile-prefix-map="$prefix"=.
        -fno-ident "${extra_cflags[@]}")
sources=(adler32 crc32 deflate_compress deflate_decompress gzip_compress gzip_decompress
         utils zlib_compress zlib_decompress x86/cpu_features arm/cpu_features)
objects=()
for s in "${sources[@]}"; do
  o=$objdir/${s//\//_}.o
  (cd "$SOURCE" && "$CC" "${cflags[@]}" -c "lib/$s.c" -o "$o") || fail "compiling lib/$s.c failed"
  objects+=("$o")
done
mkdir -p "$prefix/lib" "$prefix/include"
rm -f "$prefix/lib/libdeflate.a.tmp"
# D: deterministic archive (no time stamps, owners or modes).
(cd "$objdir" && "$AR" rcsD "$prefix/lib/libdeflate.a.tmp" "${objects[@]##*/}")
mv "$prefix/lib/libdeflate.a.tmp" "$prefix/lib/libdeflate.a"
install -m 644 "$SOURCE/libdeflate.h" "$prefix/include/libdeflate.h"
rm -rf "$objdir"
stamp_text >"$prefix/.libdeflate-stamp"
echo "libdeflate-build: libdeflate $VERSION with zlib's rules for $arch in $prefix" >&2
