#!/usr/bin/env bash
# Puts the release together from a finished build (./run or tools/build.sh). See usage below.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: tools/release.sh [SIGNING] [--timestamp URL] [--test-release] [--build DIR] [--exe EXE] [--out DIR]
Lays out the release folder (default build/release) from a finished build:
  setup.exe           the i686 setup.exe, signed when a key is given
  setup-unsigned.exe  the same build without its signatures (signed releases only)
  SHA256SUMS          of the setup.exe files and of the 46 product files by their installed paths
  manifest.tsv        entry, file name, install folder, size and record size
  build-record.json   version, commit, toolchain and library versions, payload origin, signature
SIGNING (both sign twice over one certificate: SHA-1 file digest, then SHA-256 nested):
  --sign PFX                  the key and certificate of a PKCS#12 file
  --pkcs11-module LIB --key URI --cert CERT
                              a key on a PKCS#11 token (a pkcs11: URI) and its certificate file
  The PKCS#12 password or the token's PIN is read from KESTU_SIGN_PASSWORD (set it empty for
  none) and goes to the signer through a pipe, never on a command line.
--timestamp URL  an RFC 3161 time-stamp on both signatures; without it the signatures stop
                 verifying when the certificate expires.
--test-release   allows signing a build of the stand-in payload: the file is then named
                 setup-TEST-stand-ins.exe and the folder holds TEST-RELEASE.txt.
A signed release needs a clean work tree. The signing time is now, or SOURCE_DATE_EPOCH if set.
--exe and --out sign another build of the program (the x86_64 twin for the Wine tests).
EOF
}
die() { echo "release: $*" >&2; exit 1; }
# Paths given by the caller are the caller's; the script itself works from the repository root.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$PWD/$1" ;; esac; }
build= pfx= module= key= cert= tsa= test_release=0 exe= out=
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --sign|--pkcs11-module|--key|--cert|--timestamp|--build|--exe|--out)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "release: $1 needs a value" >&2; usage >&2; exit 2; }
      case $1 in
        --sign) pfx=$(absolute "$2") ;;
        --pkcs11-module) module=$(absolute "$2") ;;
        --key) key=$2 ;;
        --cert) cert=$(absolute "$2") ;;
        --timestamp) tsa=$2 ;;
        --build) build=$(absolute "$2") ;;
        --exe) exe=$(absolute "$2") ;;
        --out) out=$(absolute "$2") ;;
      esac
      shift 2 ;;
    --test-release) test_release=1; shift ;;
    *) echo "release: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
build=${build:-$PWD/build}
exe=${exe:-$build/setup.exe}
out=${out:-$build/release}
payload=$build/payload/i686 records=$build/records/i686

signing=none
if [ -n "$pfx" ]; then
  [ -z "$module$key$cert" ] || die "--sign and --pkcs11-module/--key/--cert exclude each other"
  [ -r "$pfx" ] || die "cannot read the certificate file $pfx"
  signing=pkcs12
elif [ -n "$module$key$cert" ]; then
  [ -n "$module" ] && [ -n "$key" ] && [ -n "$cert" ] || die "a token key needs --pkcs11-module, --key and --cert"
  [ -r "$module" ] || die "cannot read the PKCS#11 module $module"
  [ -r "$cert" ] || die "cannot read the certificate file $cert"
  case $key in pkcs11:*) ;; *) die "--key takes a pkcs11: URI, not $key" ;; esac
  case $key in *pin-value=*|*pin-source=*) die "the token's PIN goes in KESTU_SIGN_PASSWORD, not in the key's URI" ;; esac
  signing=pkcs11
fi
[ -z "$tsa" ] || [ $signing != none ] || die "--timestamp needs a signing key"
[ $test_release = 0 ] || [ $signing != none ] || die "--test-release marks a signed release: give a signing key"
if [ $signing != none ]; then
  [ "${KESTU_SIGN_PASSWORD+set}" = set ] ||
    die "set KESTU_SIGN_PASSWORD to the password of the key (empty for none)"
fi
for needed in "$exe" "$records/manifest.tsv" "$payload"; do
  [ -e "$needed" ] || die "$needed is missing: build first (./run)"
done

# Where the payload came from: the product folder the i686 tree was configured with, or the stand-ins.
product_dir=$(sed -n 's/^KESTU_PRODUCT_FILES_DIR:[A-Z]*=//p' "$build/cmake/i686/CMakeCache.txt" 2>/dev/null || true)
commit=$(git rev-parse HEAD 2>/dev/null) || die "$PWD is not a git checkout: the release's commit is unknown"
tree_status=$(git status --porcelain)
if [ $signing != none ]; then
  [ -n "$product_dir" ] || [ $test_release = 1 ] ||
    die "this build carries the stand-ins, not the product's files: build with --payload DIR (or sign a test release with --test-release)"
  [ -z "$tree_status" ] || die "the work tree has changes: a signed release is built from a commit
$tree_status"
fi

name=setup.exe
[ $test_release = 0 ] || name=setup-TEST-stand-ins.exe
unsigned_name=${name%.exe}-unsigned.exe
rm -rf "$out.tmp" && mkdir -p "$out.tmp"
trap 'rm -rf "$out.tmp"' EXIT
signing_time=
if [ $signing = none ]; then
  cp "$exe" "$out.tmp/$name"
else
  cp "$exe" "$out.tmp/$unsigned_name"
  key_args=()
  if [ $signing = pkcs12 ]; then
    key_args=(-pkcs12 "$pfx")
  else
    key_args=(-pkcs11module "$module" -certs "$cert" -key "$key")
  fi
  # An empty password is no password: osslsigncode reads none from an empty pipe.
  [ -z "$KESTU_SIGN_PASSWORD" ] || key_args+=(-readpass -)
  time_args=() tsa_args=()
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    time_args=(-time "$SOURCE_DATE_EPOCH")
    signing_time=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
  else
    signing_time=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  fi
  [ -z "$tsa" ] || tsa_args=(-ts "$tsa")
  sign() {  # IN OUT osslsigncode-options...
    local in=$1 to=$2; shift 2
    # The password goes through a pipe (printf is a shell builtin): it shows in no process list and no log.
    printf '%s' "$KESTU_SIGN_PASSWORD" |
      osslsigncode sign "${key_args[@]}" "$@" -n "青柚百宝安装程序" -i "https://muzhou.example/" \
        "${time_args[@]}" "${tsa_args[@]}" -in "$in" -out "$to" >"$out.tmp/sign.log" 2>&1 ||
      { sed 's/^/release: /' "$out.tmp/sign.log" >&2; die "signing failed"; }
  }
  # SHA-1 first, which Vista and an un-updated Windows 7 verify; SHA-256 nested in it for the rest.
  sign "$out.tmp/$unsigned_name" "$out.tmp/sha1.exe" -h sha1
  sign "$out.tmp/sha1.exe" "$out.tmp/$name" -nest -h sha256
  rm -f "$out.tmp/sha1.exe" "$out.tmp/sign.log"
  osslsigncode remove-signature -in "$out.tmp/$name" -out "$out.tmp/check.exe" >/dev/null 2>&1 &&
    cmp -s "$out.tmp/check.exe" "$exe" || die "the signed file without its signatures is not the build's $exe"
  rm -f "$out.tmp/check.exe"
  # The certificate the signatures carry, for the record.
  if [ $signing = pkcs12 ]; then
    passin=stdin; [ -n "$KESTU_SIGN_PASSWORD" ] || passin=pass:
    printf '%s' "$KESTU_SIGN_PASSWORD" | openssl pkcs12 -in "$pfx" -clcerts -nokeys -passin "$passin" \
      -out "$out.tmp/signer.pem" 2>/dev/null ||
      printf '%s' "$KESTU_SIGN_PASSWORD" | openssl pkcs12 -legacy -in "$pfx" -clcerts -nokeys -passin "$passin" \
        -out "$out.tmp/signer.pem" 2>/dev/null || die "cannot read the certificate of $pfx"
  else
    openssl x509 -in "$cert" -out "$out.tmp/signer.pem" 2>/dev/null ||
      openssl x509 -inform DER -in "$cert" -out "$out.tmp/signer.pem" || die "cannot read the certificate $cert"
  fi
fi
if [ $test_release = 1 ]; then
  cat >"$out.tmp/TEST-RELEASE.txt" <<'EOF'
TEST RELEASE: this setup program carries the generated stand-ins, not the product's files.
It is signed for testing only and must not be published.
EOF
fi
cp "$records/manifest.tsv" "$out.tmp/manifest.tsv"
# The product files by the paths they have under the install folder, in install order.
product_paths=()
while IFS=$'\t' read -r _entry file folder _size _record; do
  relative=${folder#\\}$file
  product_paths+=("${relative//\\//}")
done < <(tail -n +2 "$records/manifest.tsv")
{
  (cd "$out.tmp" && sha256sum "$name" && if [ $signing != none ]; then sha256sum "$unsigned_name"; fi)
  (cd "$payload" && sha256sum -- "${product_paths[@]}")
} >"$out.tmp/SHA256SUMS"

# The build record: what went into this release, as the build machine had it.
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }
{
  printf 'version\t%s\n' "$(tr -d '\n' <VERSION)"
  printf 'commit\t%s\n' "$commit"
  printf 'clean\t%s\n' "$([ -z "$tree_status" ] && echo true || echo false)"
  printf 'test_release\t%s\n' "$([ $test_release = 1 ] && echo true || echo false)"
  printf 'setup\t%s\n' "$name"
  [ $signing = none ] || printf 'unsigned\t%s\n' "$unsigned_name"
  for p in gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 mingw-w64-i686-dev \
           libz-mingw-w64-dev; do
    printf 'package\t%s\t%s\n' "$p" "$(package_version "$p")"
  done
  printf 'compiler\t%s\n' "$(i686-w64-mingw32-g++-win32 --version 2>/dev/null | head -n1)"
  printf 'payload\t%s\n' "${product_dir:-stand-ins}"
  printf 'signing\t%s\n' "$signing"
  if [ $signing != none ]; then
    printf 'key\t%s\n' "$([ $signing = pkcs12 ] && echo "$pfx" || echo "$key")"
    [ $signing = pkcs12 ] || printf 'module\t%s\n' "$module"
    printf 'subject\t%s\n' "$(openssl x509 -in "$out.tmp/signer.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')"
    printf 'issuer\t%s\n' "$(openssl x509 -in "$out.tmp/signer.pem" -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//')"
    printf 'serial\t%s\n' "$(openssl x509 -in "$out.tmp/signer.pem" -noout -serial | sed 's/^serial=//')"
    printf 'not_after\t%s\n' "$(openssl x509 -in "$out.tmp/signer.pem" -noout -enddate | sed 's/^notAfter=//')"
    printf 'sha256_fingerprint\t%s\n' "$(openssl x509 -in "$out.tmp/signer.pem" -noout -fingerprint -sha256 | sed 's/^.*=//; s/://g')"
    printf 'sha1_fingerprint\t%s\n' "$(openssl x509 -in "$out.tmp/signer.pem" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g')"
    printf 'signing_time\t%s\n' "$signing_time"
    printf 'timestamp\t%s\n' "$tsa"
  fi
} >"$out.tmp/record.tsv"
rm -f "$out.tmp/signer.pem"
python3 - "$out.tmp/record.tsv" "$out.tmp/SHA256SUMS" "$out.tmp/build-record.json" <<'PY'
import json, sys
fields, packages = {}, {}
for line in open(sys.argv[1], encoding='utf-8'):
    parts = line.rstrip('\n').split('\t')
    if parts[0] == 'package':
        packages[parts[1]] = parts[2]
    else:
        fields[parts[0]] = parts[1]
sums = [line.rstrip('\n').split('  ', 1) for line in open(sys.argv[2], encoding='utf-8')]
outputs = {name: digest for digest, name in sums if name in (fields['setup'], fields.get('unsigned'))}
files = [{'path': name, 'sha256': digest} for digest, name in sums if name not in outputs]
payload = fields['payload']
record = {
    'version': fields['version'],
    'commit': fields['commit'],
    'clean_tree': fields['clean'] == 'true',
    'test_release': fields['test_release'] == 'true',
    'setup': {'file': fields['setup'], 'sha256': outputs[fields['setup']]},
    'toolchain': {'packages': packages, 'compiler': fields['compiler']},
    'payload': {'origin': 'stand-ins' if payload == 'stand-ins' else 'folder',
                'folder': None if payload == 'stand-ins' else payload, 'files': files},
    'signature': None,
}
if 'unsigned' in fields:
    record['unsigned'] = {'file': fields['unsigned'], 'sha256': outputs[fields['unsigned']]}
if fields['signing'] != 'none':
    record['signature'] = {
        'file_digests': {'primary': 'sha1', 'nested': 'sha256'},
        'key': {'kind': 'PKCS#12 file' if fields['signing'] == 'pkcs12' else 'PKCS#11 token',
                'location': fields['key'], **({'module': fields['module']} if 'module' in fields else {})},
        'certificate': {'subject': fields['subject'], 'issuer': fields['issuer'], 'serial': fields['serial'],
                        'not_after': fields['not_after'], 'sha256_fingerprint': fields['sha256_fingerprint'],
                        'sha1_fingerprint': fields['sha1_fingerprint']},
        'signing_time': fields['signing_time'],
        'timestamp_authority': fields['timestamp'] or None,
    }
json.dump(record, open(sys.argv[3], 'w', encoding='utf-8'), ensure_ascii=False, indent=2)
open(sys.argv[3], 'a').write('\n')
PY
rm -f "$out.tmp/record.tsv"
rm -rf "$out" && mv "$out.tmp" "$out"
trap - EXIT
echo "release: $out ($name $( [ $signing = none ] && echo unsigned || echo "signed, SHA-1 + nested SHA-256$( [ -n "$tsa" ] && echo ", time-stamped" )"), $(tail -n +2 "$out/manifest.tsv" | wc -l) product files)"
