#!/usr/bin/env bash
# Puts the release together from a finished build (./run or tools/build.sh). See usage below.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: tools/release/release.sh [SIGNING [--chain FILE] (--timestamp URL | --no-timestamp) [--test-release]]
                        [--build DIR] [--exe EXE] [--out DIR]
       tools/release/release.sh --check-key SIGNING [--chain FILE] [--timestamp URL | --no-timestamp]
Lays out the release folder (default build/release) from a finished build, described from the
program itself (kestu-inspect):
  Kestu-Setup-VERSION.exe   the i686 setup program, signed when a key is given
  Kestu-Setup-VERSION.txt   what a download page shows: file, size, SHA-256, signer, fingerprint
  SHA256SUMS                of the program and of the 46 product files it carries, by their
                            paths under the install folder
  internal/                 not for publishing: setup-unsigned.exe (the build), manifest.tsv,
                            build-record.json (what went in, every tool), verify.log
A test release (the generated stand-ins, --test-release) is Kestu-Setup-VERSION-TEST.exe with
TEST-RELEASE.txt; its version block marks it as a special build.
SIGNING (both sign twice over one certificate: SHA-1 file digest, then SHA-256 nested):
  --sign PFX                  the key and certificate of a PKCS#12 file
  --pkcs11-module LIB --key URI --cert CERT
                              a key on a PKCS#11 token (a pkcs11: URI) and its certificate file
  --chain FILE                certificates (PEM) up to the root that the key's own do not hold
  The PKCS#12 password or the token's PIN is read from KESTU_SIGN_PASSWORD (set it empty for
  none); it goes to the signer through a pipe and to no other process.
  The key is checked before anything else: it opens and matches its certificate, which has the
  code-signing purpose, is valid now and at the signing time, and whose chain up to a root is at
  hand (it goes into both signatures). The signed file is verified against that root before it
  is laid out.
--timestamp URL  an RFC 3161 time-stamp on both signatures.
--no-timestamp   sign without one: the signatures then stop verifying when the certificate expires.
--test-release   allows signing a build of the generated stand-ins.
--check-key      the key's checks alone (./run makes them before its build).
A release is made of the checkout's commit and tree as built (a stale build is refused), a signed
one of a clean tree. The signing time is now, or SOURCE_DATE_EPOCH if set. --out names a folder
that is new, empty or an earlier release of this tool: its old release is replaced in one step.
--exe and --out sign another build of the program (the x86_64 twin for the Wine tests).
EOF
}
die() { echo "release: $*" >&2; exit 1; }
# The password or PIN, kept from the environment of every process this script starts.
password=${KESTU_SIGN_PASSWORD-} password_given=${KESTU_SIGN_PASSWORD+set}
unset KESTU_SIGN_PASSWORD
# Paths given by the caller are the caller's; the script itself works from the repository root.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$PWD/$1" ;; esac; }
build= pfx= module= key= cert= chain= tsa= no_tsa=0 test_release=0 exe= out= check_only=0
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --sign|--pkcs11-module|--key|--cert|--chain|--timestamp|--build|--exe|--out)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "release: $1 needs a value" >&2; usage >&2; exit 2; }
      case $1 in
        --sign) pfx=$(absolute "$2") ;;
        --pkcs11-module) module=$(absolute "$2") ;;
        --key) key=$2 ;;
        --cert) cert=$(absolute "$2") ;;
        --chain) chain=$(absolute "$2") ;;
        --timestamp) tsa=$2 ;;
        --build) build=$(absolute "$2") ;;
        --exe) exe=$(absolute "$2") ;;
        --out) out=$(absolute "$2") ;;
      esac
      shift 2 ;;
    --no-timestamp) no_tsa=1; shift ;;
    --test-release) test_release=1; shift ;;
    --check-key) check_only=1; shift ;;
    *) echo "release: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/../.."
build=${build:-$PWD/build}
exe=${exe:-$build/setup.exe}
out=${out:-$build/release}
out=${out%/}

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
if [ $signing = none ]; then
  [ $check_only = 0 ] || die "--check-key needs a signing key"
  [ -z "$tsa$chain" ] && [ $no_tsa = 0 ] || die "--timestamp, --no-timestamp and --chain need a signing key"
  [ $test_release = 0 ] || die "--test-release marks a signed release: give a signing key"
else
  [ "$password_given" = set ] || die "set KESTU_SIGN_PASSWORD to the password of the key (empty for none)"
  [ -z "$chain" ] || [ -r "$chain" ] || die "cannot read the chain file $chain"
  [ -z "$tsa" ] || [ $no_tsa = 0 ] || die "--timestamp and --no-timestamp exclude each other"
  [ -n "$tsa" ] || [ $no_tsa = 1 ] ||
    die "a signed release is time-stamped: give --timestamp URL (or --no-timestamp for signatures that stop verifying when the certificate expires)"
fi

work=$(mktemp -d /tmp/kestu-release.XXXXXX)
staging=
trap 'rm -rf "$work" ${staging:+"$staging"}' EXIT
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then signing_epoch=$SOURCE_DATE_EPOCH; else signing_epoch=$(date +%s); fi
signing_time=$(date -u -d "@$signing_epoch" +%Y-%m-%dT%H:%M:%SZ)

# --- The key, checked first: it takes seconds, the build and the signing take minutes.
with_password() { printf '%s' "$password" | "$@"; }  # printf is a builtin: the password is in no process list
subject_of() { openssl x509 -in "$1" -noout -subject -nameopt RFC2253 | sed 's/^subject=//'; }
issuer_of() { openssl x509 -in "$1" -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//'; }
split_certificates() {  # FILE DIR: one PEM file per certificate, DIR/cert-N.pem
  awk -v dir="$2" '/-----BEGIN CERTIFICATE-----/ { n++; file = sprintf("%s/cert-%03d.pem", dir, n) }
                   file { print > file } /-----END CERTIFICATE-----/ { close(file); file = "" }' "$1"
}
pkcs12_read() {  # openssl pkcs12 options: the PFX read with the password (OpenSSL 3, then legacy ciphers)
  local passin=stdin; [ -n "$password" ] || passin=pass:
  with_password openssl pkcs12 -in "$pfx" -passin "$passin" "$@" 2>"$work/pkcs12.err" ||
    with_password openssl pkcs12 -legacy -in "$pfx" -passin "$passin" "$@" 2>>"$work/pkcs12.err"
}
check_key() {
  local pem=$work/signer.pem bundle=$work/bundle.pem
  : >"$bundle"
  if [ $signing = pkcs12 ]; then
    pkcs12_read -nokeys -clcerts -out "$pem" ||
      { grep -qi 'mac verify\|invalid password\|decrypt' "$work/pkcs12.err" &&
          die "the password in KESTU_SIGN_PASSWORD does not open $(basename "$pfx")"
        die "cannot read $(basename "$pfx") as a PKCS#12 file: $(head -n1 "$work/pkcs12.err")"; }
    grep -q 'BEGIN CERTIFICATE' "$pem" || die "$(basename "$pfx") holds no certificate for its key"
    pkcs12_read -nokeys -cacerts -out "$bundle" || die "cannot read the certificates of $(basename "$pfx")"
    # The key's public half, through a pipe: the key is written nowhere.
    pkcs12_read -nocerts -nodes | openssl pkey -pubout >"$work/key.pub" 2>/dev/null ||
      die "$(basename "$pfx") holds no private key that opens with the password"
  else
    openssl x509 -in "$cert" -out "$pem" 2>/dev/null || openssl x509 -inform DER -in "$cert" -out "$pem" 2>/dev/null ||
      die "cannot read the certificate $cert (PEM or DER)"
    # The token's key signs a challenge, which the certificate's key must verify: PIN and key at once.
    local engine_path
    engine_path=$(ls /usr/lib/*/engines-3/pkcs11.so 2>/dev/null | head -n1 || true)
    [ -n "$engine_path" ] || die "OpenSSL's PKCS#11 engine is missing (libengine-pkcs11-openssl)"
    printf 'openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\ndynamic_path = %s\nMODULE_PATH = %s\ninit = 0\n' \
      "$engine_path" "$module" >"$work/engine.cnf"
    head -c 64 /dev/urandom >"$work/challenge"
    with_password env OPENSSL_CONF="$work/engine.cnf" openssl dgst -sha256 -engine pkcs11 -keyform engine \
        -sign "$key" -passin stdin -out "$work/challenge.sig" "$work/challenge" >"$work/token.err" 2>&1 ||
      { grep -qi 'pin\|login' "$work/token.err" && die "the PIN in KESTU_SIGN_PASSWORD does not open the token's key $key"
        die "the token's key $key cannot sign: $(grep -v '^Engine' "$work/token.err" | head -n1)"; }
    openssl x509 -in "$pem" -noout -pubkey >"$work/cert.pub"
    openssl dgst -sha256 -verify "$work/cert.pub" -signature "$work/challenge.sig" "$work/challenge" >/dev/null 2>&1 ||
      die "the token's key $key does not belong to the certificate $(subject_of "$pem")"
  fi
  [ -z "$chain" ] || cat "$chain" >>"$bundle"
  mkdir -p "$work/leaf"
  split_certificates "$pem" "$work/leaf"
  cp "$work/leaf/cert-001.pem" "$pem"
  signer=$(subject_of "$pem")
  if [ $signing = pkcs12 ]; then
    openssl x509 -in "$pem" -noout -pubkey >"$work/cert.pub"
    cmp -s "$work/key.pub" "$work/cert.pub" || die "the key of $(basename "$pfx") does not belong to its certificate $signer"
  fi
  # Purpose: code signing, by the extended key usage (and the key usage, when it is there).
  local eku usage
  eku=$(openssl x509 -in "$pem" -noout -ext extendedKeyUsage 2>/dev/null | tail -n +2 | sed 's/^ *//')
  case ", $eku," in *", Code Signing,"*) ;;
    *) die "the certificate $signer is not for code signing (its extended key usage: ${eku:-none}): use a code-signing certificate" ;;
  esac
  usage=$(openssl x509 -in "$pem" -noout -ext keyUsage 2>/dev/null | tail -n +2 | sed 's/^ *//')
  [ -z "$usage" ] || case $usage in *"Digital Signature"*) ;;
    *) die "the certificate $signer may not sign (its key usage: $usage)" ;; esac
  # Valid now and at the signing time.
  not_before=$(openssl x509 -in "$pem" -noout -startdate | sed 's/^notBefore=//')
  not_after=$(openssl x509 -in "$pem" -noout -enddate | sed 's/^notAfter=//')
  local from until now
  from=$(date -d "$not_before" +%s) until=$(date -d "$not_after" +%s) now=$(date +%s)
  [ "$now" -le "$until" ] || die "the certificate $signer expired on $not_after"
  [ "$now" -ge "$from" ] || die "the certificate $signer is not valid before $not_before"
  [ "$signing_epoch" -ge "$from" ] && [ "$signing_epoch" -le "$until" ] ||
    die "the certificate $signer is not valid at the signing time $signing_time (SOURCE_DATE_EPOCH): it is valid from $not_before to $not_after"
  # The chain up to a root, from the certificates at hand: the key's own and --chain's.
  mkdir -p "$work/bundle"
  split_certificates "$bundle" "$work/bundle"
  : >"$work/chain.pem"
  chain_names=$signer
  local current=$pem issuer found candidate
  while [ "$(subject_of "$current")" != "$(issuer_of "$current")" ]; do
    issuer=$(issuer_of "$current") found=
    for candidate in "$work"/bundle/cert-*.pem; do
      [ -e "$candidate" ] && [ "$(subject_of "$candidate")" = "$issuer" ] && { found=$candidate; break; }
    done
    [ -n "$found" ] || die "the chain of $signer is not at hand: the certificate of its issuer $issuer is missing ($([ $signing = pkcs12 ] && echo "the PFX does not carry it" || echo "not in --chain")): give the chain up to the root with --chain FILE"
    cat "$found" >>"$work/chain.pem"
    chain_names="$chain_names → $issuer"
    [ "$(grep -c 'BEGIN CERTIFICATE' "$work/chain.pem")" -le 10 ] || die "the chain of $signer does not end at a root"
    current=$found
  done
  [ -s "$work/chain.pem" ] || die "the certificate $signer is its own root: a release is signed by a certificate a root vouches for"
  cp "$current" "$work/root.pem"
  root=$(subject_of "$work/root.pem")
  local verify_now verify_then
  verify_now=$(openssl verify -x509_strict -CAfile "$work/root.pem" -untrusted "$work/chain.pem" "$pem" 2>&1) ||
    die "the chain of $signer does not hold now: $(echo "$verify_now" | grep -m1 '^error' | sed 's/^error [0-9]* at [0-9]* depth lookup: //')"
  verify_then=$(openssl verify -x509_strict -attime "$signing_epoch" -CAfile "$work/root.pem" -untrusted "$work/chain.pem" "$pem" 2>&1) ||
    die "the chain of $signer does not hold at the signing time $signing_time: $(echo "$verify_then" | grep -m1 '^error' | sed 's/^error [0-9]* at [0-9]* depth lookup: //')"
  fingerprint=$(openssl x509 -in "$pem" -noout -fingerprint -sha256 | sed 's/^.*=//')
}
if [ $signing != none ]; then
  check_key
  echo "release: the key opens and signs for $signer (code signing, valid until $not_after; chain $chain_names)"
  [ $no_tsa = 0 ] || echo "release: no time-stamp: these signatures stop verifying on $not_after, when the certificate expires (a published release is time-stamped)"
fi
[ $check_only = 0 ] || exit 0

# --- One release at a time into a folder; the folder holds nothing the tool did not make.
parent=$(dirname "$out") name_of_out=$(basename "$out")
mkdir -p "$parent"
lock=$parent/.$name_of_out.lock
exec 9<>"$lock"
flock -n 9 || die "another release into $out is running (it holds $lock): wait for it to end"
own_list=.kestu-release
if [ -e "$out" ] || [ -L "$out" ]; then
  [ -d "$out" ] && [ ! -L "$out" ] || die "$out is not a folder"
  foreign=$(cd "$out" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort |
            LC_ALL=C comm -23 - <( (cat "$own_list" 2>/dev/null; echo "$own_list") | LC_ALL=C sort))
  [ -z "$foreign" ] || die "$out holds files that no release made; it is left as it is (choose another --out or move them away):
$(echo "$foreign" | sed 's/^/  /')"
  # Replaced in one step, so nothing in it may refuse to go: find that out before any change.
  while IFS= read -r -d '' entry; do
    flags=$(lsattr -d "$entry" 2>/dev/null | cut -d' ' -f1) || flags=
    case $flags in *[ia]*) die "the release in $out cannot be replaced: ${entry#"$parent/"} is immutable or append-only (lsattr: $flags); it is left as it was" ;; esac
    [ ! -d "$entry" ] || [ -w "$entry" ] || die "the release in $out cannot be replaced: cannot write to ${entry#"$parent/"}; it is left as it was"
  done < <(find "$out" -print0)
fi
[ -w "$parent" ] || die "cannot write to $parent, the folder of $out"

# --- The build, described from the program itself.
for needed in "$exe" "$build/host/kestu-inspect"; do
  [ -e "$needed" ] || die "$needed is missing: build first (./run)"
done
inspect=$build/host/kestu-inspect
"$inspect" "$exe" >"$work/inspect.txt" 2>&1 || die "$exe is not a sound setup program:
$(grep -i 'error\|missing\|kestu-inspect' "$work/inspect.txt" | head -n 5 | sed 's/^/  /')"
grep -q '^Signatures: none' "$work/inspect.txt" || die "$exe is signed already: a release signs the build as it came out"
version_string() { sed -n "s/^    $1 \{1,\}//p" "$work/inspect.txt" | head -n1; }
version=$(version_string FileVersion) built_commit=$(version_string SourceCommit) built_tree=$(version_string SourceTree)
[ -n "$version" ] || die "$exe has no file version in its version block"
[ -n "$built_commit" ] || die "$exe does not name the commit it was built from: build again (./run)"
special=$(version_string SpecialBuild)
case $(sed -n 's/^.*: \(PE32+*\), machine .*/\1/p' "$work/inspect.txt" | head -n1) in
  PE32) arch=i686 suffix= ;;
  PE32+) arch=x64 suffix=-x64 ;;
  *) die "$exe is neither PE32 nor PE32+" ;;
esac
commit=$(git rev-parse -q --verify HEAD 2>/dev/null) || die "$PWD is not a git checkout: the release's commit is unknown"
read -r _ tree < <(env -u KESTU_SOURCE_STATE tools/source-state.sh)  # the checkout's own, never a given one
[ "$built_commit" = "$commit" ] && [ "$built_tree" = "$tree" ] ||
  die "$exe is not a build of this checkout: it was built from commit $built_commit (sources $built_tree), the checkout is at $commit (sources $tree): build again (./run)"
tree_status=$(git status --porcelain)
[ $signing = none ] || [ -z "$tree_status" ] || die "the work tree has changes: a signed release is built from a commit
$tree_status"
"$inspect" "$exe" --sums >"$work/carried.sums" || die "cannot list the files $exe carries"
"$inspect" "$exe" --manifest >"$work/manifest.tsv" || die "cannot list the files $exe carries"

# The generated stand-ins, known by their bytes: the committed texts and pictures, and the
# programs the payload generator makes of each tree's stand-in program.
standin_sums=$work/standin.sums
(cd resources/payload && find . -type f ! -name '*.sh' -printf '%P\0' | xargs -0 sha256sum) >"$standin_sums"
for program in "$build"/cmake/*/standin/kestu-standin.exe; do
  [ -e "$program" ] && [ -x "$build/host/kestu-payload" ] || continue
  folder=$work/standins-$(basename "$(dirname "$(dirname "$program")")")
  "$build/host/kestu-payload" --standin "$program" --out "$folder" >/dev/null 2>&1 &&
    (cd "$folder" && find . -type f -printf '%P\0' | xargs -0 sha256sum) >>"$standin_sums"
done
standins=$(LC_ALL=C sort -u "$standin_sums" | LC_ALL=C comm -12 - <(LC_ALL=C sort "$work/carried.sums") | sed 's/^[0-9a-f]*  //')
standin_count=$(printf '%s' "$standins" | grep -c . || true)
if [ "$standin_count" -gt 0 ]; then
  examples=$(echo "$standins" | head -n 3 | paste -sd, - | sed 's/,/, /g')
  [ $signing = none ] || [ $test_release = 1 ] ||
    die "$(basename "$exe") carries the generated stand-ins ($standin_count of the 46 files: $examples …), not the product's files: build with --payload DIR (or sign a test release with --test-release)"
  [ -n "$special" ] || [ $signing = none ] ||
    die "$(basename "$exe") carries stand-ins as if they were the product's files (given as --payload): a test release is a build of the generated stand-ins, whose version block marks it; build without --payload"
else
  [ $test_release = 0 ] || die "--test-release is for a build of the stand-ins; this build carries the product's files (sign it without --test-release)"
fi
# What the build was made of must be what the program carries: the product's folder as it stands
# (a failed build may have left the earlier program) and the laid-out copy in the build folder.
product_dir=$(sed -n 's/^KESTU_PRODUCT_FILES_DIR:[A-Z]*=//p' "$build/cmake/$arch/CMakeCache.txt" 2>/dev/null || true)
compare_with() {  # FOLDER WHAT
  local failed
  failed=$(cd "$1" && sha256sum -c "$work/carried.sums" 2>/dev/null | grep -v ': OK$' || true)
  [ -z "$failed" ] || die "$(basename "$exe") does not carry $2 as it stands (changed after the build?): build again
$(echo "$failed" | head -n 10 | sed 's/^/  /')"
}
if [ -n "$product_dir" ]; then
  "$build/host/kestu-payload" --from "$product_dir" --out "$work/product" >/dev/null 2>"$work/product.err" ||
    die "the build's product folder $product_dir cannot be taken as it stands: build again
$(sed 's/^/  /' "$work/product.err" | head -n 10)"
  compare_with "$work/product" "the files of $product_dir"
fi
[ ! -d "$build/payload/$arch" ] || compare_with "$build/payload/$arch" "the files of $build/payload/$arch"

# --- The release, made apart and put in place when it is whole and verified.
base=Kestu-Setup-$version$suffix
[ "$standin_count" = 0 ] || base=$base-TEST
name=$base.exe
staging=$(mktemp -d "$parent/.$name_of_out.new.XXXXXX")
chmod 755 "$staging"
mkdir "$staging/internal"
cp "$exe" "$staging/internal/setup-unsigned.exe"
if [ $signing = none ]; then
  cp "$exe" "$staging/$name"
  rm "$staging/internal/setup-unsigned.exe"
else
  key_args=()
  if [ $signing = pkcs12 ]; then
    key_args=(-pkcs12 "$pfx" -ac "$work/chain.pem")
  else
    cat "$work/signer.pem" "$work/chain.pem" >"$work/certs.pem"
    key_args=(-pkcs11module "$module" -certs "$work/certs.pem" -key "$key")
  fi
  # An empty password is no password: osslsigncode reads none from an empty pipe.
  [ -z "$password" ] || key_args+=(-readpass -)
  time_args=(-time "$signing_epoch") tsa_args=()
  [ -n "${SOURCE_DATE_EPOCH:-}" ] || time_args=()
  [ -z "$tsa" ] || tsa_args=(-ts "$tsa")
  sign() {  # IN OUT osslsigncode-options...
    local in=$1 to=$2; shift 2
    with_password osslsigncode sign "${key_args[@]}" "$@" -n "青柚百宝安装程序" -i "https://muzhou.example/" \
        ${time_args[@]+"${time_args[@]}"} ${tsa_args[@]+"${tsa_args[@]}"} -in "$in" -out "$to" >"$work/sign.log" 2>&1 ||
      { sed 's/^/release: /' "$work/sign.log" >&2; die "signing failed; nothing laid out"; }
  }
  # SHA-1 first, which Vista and an un-updated Windows 7 verify; SHA-256 nested in it for the rest.
  sign "$exe" "$work/sha1.exe" -h sha1
  sign "$work/sha1.exe" "$staging/$name" -nest -h sha256
  # Verified as a downloader verifies it: both signatures, the chain and the time-stamps, against
  # the chain's root (the time-stamp authority's also against the system's roots).
  cat "$work/root.pem" /etc/ssl/certs/ca-certificates.crt >"$work/tsa-roots.pem" 2>/dev/null || cp "$work/root.pem" "$work/tsa-roots.pem"
  verify_args=(-CAfile "$work/root.pem" -TSA-CAfile "$work/tsa-roots.pem")
  [ -n "$tsa" ] || verify_args+=(-ignore-timestamp)
  osslsigncode verify "${verify_args[@]}" -in "$staging/$name" >"$staging/internal/verify.log" 2>&1 &&
    verified=$(grep -c '^Signature verification: ok' "$staging/internal/verify.log") &&
    [ "$verified" = 2 ] && grep -q '^Number of verified signatures: 2$' "$staging/internal/verify.log" &&
    { [ -z "$tsa" ] || [ "$(grep -c '^Timestamp Server Signature verification: ok' "$staging/internal/verify.log")" = 2 ]; } ||
    die "the signed file does not verify against $root; nothing laid out:
$(grep -i 'fail\|error\|unable\|expired\|unsupported' "$staging/internal/verify.log" | sort -u | head -n 8 | sed 's/^/  /')"
  osslsigncode remove-signature -in "$staging/$name" -out "$work/check.exe" >/dev/null 2>&1 &&
    cmp -s "$work/check.exe" "$exe" || die "the signed file without its signatures is not the build's $exe"
fi
if [ "$standin_count" -gt 0 ]; then
  cat >"$staging/TEST-RELEASE.txt" <<'EOF'
TEST RELEASE: this setup program carries the generated stand-ins, not the product's files.
It is signed for testing only and must not be published.
EOF
fi
cp "$work/manifest.tsv" "$staging/internal/manifest.tsv"
{ (cd "$staging" && sha256sum "$name"); cat "$work/carried.sums"; } >"$staging/SHA256SUMS"
size=$(stat -c %s "$staging/$name") digest=$(sha256sum <"$staging/$name" | cut -d' ' -f1)
{
  echo "$name"
  echo "  version:   $version$([ "$standin_count" = 0 ] || echo " (TEST: generated stand-ins, not to be published)")"
  echo "  size:      $size bytes"
  echo "  SHA-256:   $digest"
  if [ $signing = none ]; then
    echo "  signature: none"
  else
    echo "  signer:    $signer"
    echo "  issued by: $(issuer_of "$work/signer.pem")"
    echo "  certificate SHA-256 fingerprint: $fingerprint"
    echo "  signed:    SHA-1 and SHA-256 (nested), $signing_time$([ -n "$tsa" ] && echo ", time-stamped" || echo ", no time-stamp: stops verifying after $not_after")"
  fi
} >"$staging/$base.txt"

# The build record: what went in, every tool and library that shaped the bytes, by its Debian package.
package_of() {  # the file as named, as resolved, and without /usr (merged /usr: dpkg knows one of them)
  local real; real=$(realpath "$1")
  { dpkg -S "$1" || dpkg -S "$real" || dpkg -S "${real#/usr}"; } 2>/dev/null | head -n1 | cut -d: -f1 || true
}
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$build/cmake/$1/CMakeCache.txt" 2>/dev/null | head -n1 || true; }
compiler_of() {  # TREE LANGUAGE: the compiler CMake found for the tree (the host tree: where the host tools are from)
  local tree=$build/cmake/$1
  [ "$1" != host ] || tree=$(dirname "$(realpath "$build/host")")/cmake/host
  cat "$tree"/CMakeFiles/*/CMake"$2"Compiler.cmake 2>/dev/null | sed -n "s/^set(CMAKE_$2_COMPILER \"\(.*\)\")$/\1/p" | head -n1 || true
}
library_of() { ldd "$1" 2>/dev/null | sed -n "s/^[[:space:]]*$2[^ ]* => \([^ ]*\) .*/\1/p" | head -n1; }
tool() {  # ROLE FILE: role, file name, package and version
  local file=$2 package
  case $file in ""|/*) ;; *) file=$(command -v "$file" || true) ;; esac
  [ -n "$file" ] && [ -e "$file" ] || { printf 'tool\t%s\t-\tunknown\tunknown\n' "$1"; return; }
  package=$(package_of "$file")
  printf 'tool\t%s\t%s\t%s\t%s\n' "$1" "$(basename "$file")" "${package:-unknown}" "$(package_version "${package:-none}")"
}
cxx=$(compiler_of "$arch" CXX)
triplet=$([ $arch = i686 ] && echo i686 || echo x86-64)
{
  printf 'version\t%s\n' "$version"
  printf 'commit\t%s\n' "$commit"
  printf 'tree\t%s\n' "$tree"
  printf 'clean\t%s\n' "$([ -z "$tree_status" ] && echo true || echo false)"
  printf 'test_release\t%s\n' "$([ "$standin_count" = 0 ] && echo false || echo true)"
  printf 'setup\t%s\n' "$name"
  printf 'size\t%s\n' "$size"
  printf 'sha256\t%s\n' "$digest"
  printf 'unsigned_sha256\t%s\n' "$(sha256sum <"$exe" | cut -d' ' -f1)"
  for p in gcc-mingw-w64-$triplet-win32 g++-mingw-w64-$triplet-win32 binutils-mingw-w64-$triplet mingw-w64-$triplet-dev \
           libz-mingw-w64-dev; do
    printf 'package\t%s\t%s\n' "$p" "$(package_version "$p")"
  done
  tool "C++ compiler ($arch)" "$cxx"
  tool "C compiler ($arch)" "$(compiler_of "$arch" C)"
  tool "resource compiler ($arch)" "$(compiler_of "$arch" RC)"
  tool "linker ($arch)" "$(cache_value "$arch" CMAKE_LINKER)"
  tool "Windows zlib ($arch)" "$(cache_value "$arch" ZLIB_LIBRARY_RELEASE)"
  tool "host C++ compiler (kestu-payload, kestu-record)" "$(compiler_of host CXX)"
  tool "host zlib (makes every record)" "$(library_of "$build/host/kestu-record" libz.so)"
  tool "host libcrypto (kestu-payload, kestu-inspect)" "$(library_of "$build/host/kestu-payload" libcrypto.so)"
  tool "cmake" "$(command -v cmake)"
  tool "ninja" "$(cache_value "$arch" CMAKE_MAKE_PROGRAM)"
  if [ $signing != none ]; then
    tool "osslsigncode" "$(command -v osslsigncode)"
    tool "osslsigncode's libcrypto" "$(library_of "$(command -v osslsigncode)" libcrypto.so)"
    tool "openssl (key checks)" "$(command -v openssl)"
    if [ $signing = pkcs11 ]; then
      tool "PKCS#11 engine" "$(ls /usr/lib/*/engines-3/pkcs11.so 2>/dev/null | head -n1 || true)"
      tool "PKCS#11 module" "$module"
    fi
  fi
  printf 'compiler\t%s\n' "$("$cxx" --version 2>/dev/null | head -n1)"
  printf 'osslsigncode_version\t%s\n' "$(osslsigncode --version 2>/dev/null | head -n1 | sed 's/,.*//')"
  printf 'payload\t%s\n' "${product_dir:-stand-ins}"
  printf 'signing\t%s\n' "$signing"
  if [ $signing != none ]; then
    # The key by its kind and certificate: no local path of a key.
    [ $signing = pkcs12 ] || printf 'token\t%s\n' "$(echo "$key" | sed 's/[;?]\(pin-[a-z]*\)=[^;]*//g')"
    printf 'subject\t%s\n' "$signer"
    printf 'issuer\t%s\n' "$(issuer_of "$work/signer.pem")"
    printf 'serial\t%s\n' "$(openssl x509 -in "$work/signer.pem" -noout -serial | sed 's/^serial=//')"
    printf 'not_after\t%s\n' "$not_after"
    printf 'sha256_fingerprint\t%s\n' "$(echo "$fingerprint" | tr -d :)"
    printf 'sha1_fingerprint\t%s\n' "$(openssl x509 -in "$work/signer.pem" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g')"
    printf 'chain\t%s\n' "$chain_names"
    printf 'signing_time\t%s\n' "$signing_time"
    printf 'timestamp\t%s\n' "$tsa"
  fi
} >"$work/record.tsv"
python3 - "$work/record.tsv" "$work/carried.sums" "$staging/internal/build-record.json" <<'PY'
import json, sys
fields, packages, tools = {}, {}, []
for line in open(sys.argv[1], encoding='utf-8'):
    parts = line.rstrip('\n').split('\t')
    if parts[0] == 'package':
        packages[parts[1]] = parts[2]
    elif parts[0] == 'tool':
        tools.append({'role': parts[1], 'file': parts[2], 'package': parts[3], 'version': parts[4]})
        if parts[3] != 'unknown':
            packages[parts[3]] = parts[4]
    else:
        fields[parts[0]] = parts[1] if len(parts) > 1 else ''
files = [{'path': name, 'sha256': digest}
         for digest, name in (line.rstrip('\n').split('  ', 1) for line in open(sys.argv[2], encoding='utf-8'))]
payload = fields['payload']
record = {
    'version': fields['version'],
    'commit': fields['commit'],
    'source_tree': fields['tree'],
    'clean_tree': fields['clean'] == 'true',
    'test_release': fields['test_release'] == 'true',
    'setup': {'file': fields['setup'], 'size': int(fields['size']), 'sha256': fields['sha256']},
    'unsigned': {'file': 'internal/setup-unsigned.exe' if fields['signing'] != 'none' else fields['setup'],
                 'sha256': fields['unsigned_sha256']},
    'toolchain': {'packages': packages, 'tools': tools, 'compiler': fields['compiler'],
                  'osslsigncode': fields['osslsigncode_version'] or None},
    'payload': {'origin': 'stand-ins' if payload == 'stand-ins' else 'folder',
                'folder': None if payload == 'stand-ins' else payload, 'files': files},
    'signature': None,
}
if fields['signing'] != 'none':
    key = {'kind': 'PKCS#12 file' if fields['signing'] == 'pkcs12' else 'PKCS#11 token'}
    if 'token' in fields:
        key['uri'] = fields['token']
    record['signature'] = {
        'file_digests': {'primary': 'sha1', 'nested': 'sha256'},
        'key': key,
        'certificate': {'subject': fields['subject'], 'issuer': fields['issuer'], 'serial': fields['serial'],
                        'not_after': fields['not_after'], 'sha256_fingerprint': fields['sha256_fingerprint'],
                        'sha1_fingerprint': fields['sha1_fingerprint'], 'chain': fields['chain'].split(' → ')},
        'signing_time': fields['signing_time'],
        'timestamp_authority': fields['timestamp'] or None,
    }
with open(sys.argv[3], 'w', encoding='utf-8') as out:
    json.dump(record, out, ensure_ascii=False, indent=2)
    out.write('\n')
PY
# What the tool made, so that the next release knows the folder for its own.
(cd "$staging" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort) >"$staging/$own_list"

# In place in one step: the new folder takes the old one's name at once (exchanged), then the old goes.
if [ -e "$out" ]; then
  python3 - "$staging" "$out" <<'PY' || die "cannot put the release in place of $out; the old release is left as it was"
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if libc.renameat2(AT_FDCWD, sys.argv[1].encode(), AT_FDCWD, sys.argv[2].encode(), RENAME_EXCHANGE) != 0:
    sys.exit(f'release: {sys.argv[2]}: {os.strerror(ctypes.get_errno())}')
PY
  rm -rf "$staging" || die "the new release is in $out, but the old one could not be removed from $staging"
else
  mv -T "$staging" "$out" || die "cannot put the release in place as $out"
fi
staging=
if [ $signing = none ]; then
  described=unsigned
else
  described="signed by $signer, SHA-1 + nested SHA-256, $([ -n "$tsa" ] && echo time-stamped || echo "no time-stamp"), verified against $root"
fi
echo "release: $out: $name ($described), $(tail -n +2 "$out/internal/manifest.tsv" | wc -l) product files"
