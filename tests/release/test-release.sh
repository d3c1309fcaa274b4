#!/usr/bin/env bash
# The way from the product's files to a signed setup.exe, on a finished build:
#   1. kestu-payload --from takes the 46 files from a folder (names in any case), lists what it
#      does not carry, refuses a folder with files missing and writes nothing then; the records
#      made from its output are zlib's level-6 output of each file (checked with Python's zlib);
#   2. tools/release.sh lays out build/release-like folders whose SHA256SUMS check;
#   3. --sign signs with a throwaway certificate: osslsigncode verifies it, the password never
#      shows, a wrong password fails without a release, and removing the signature gives back
#      the unsigned build byte for byte;
#   4. the signed x86_64 twin installs under wine64 (the e2e scenario "fresh").
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD B=${KESTU_BUILD_DIR:-$ROOT/build}
work=$(mktemp -d /tmp/kestu-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
check() {  # DESCRIPTION command...
  local what=$1; shift
  if "$@" >"$work/last.log" 2>&1; then pass "$what"; else fail "$what"; sed 's/^/     | /' "$work/last.log" | tail -n 15; fi
}
for needed in "$B/host/kestu-payload" "$B/host/kestu-record" "$B/setup.exe" "$B/x64/setup.exe" "$B/payload/i686"; do
  [ -e "$needed" ] || { echo "test-release: $needed is missing (build first)"; exit 2; }
done

# --- 1. the product's files from a folder
src=$work/product
cp -r "$B/payload/i686" "$src"
mv "$src/Kestu.exe" "$src/KESTU.EXE"
mv "$src/WebPage" "$src/webpage"
mv "$src/webpage/css/style.css" "$src/webpage/css/STYLE.css"
echo "notes" >"$src/readme.txt"
"$B/host/kestu-payload" --from "$src" --out "$work/payload" >"$work/from.out" 2>"$work/from.err"
check "a folder with every file (names in other case) is taken" test $? = 0
check "the extra file is listed as not carried" grep -qx '  readme.txt' "$work/from.err"
check "the extra file is not laid out" test ! -e "$work/payload/readme.txt"
check "files land under their installed names" test -f "$work/payload/Kestu.exe" -a -f "$work/payload/WebPage/css/style.css"
"$B/host/kestu-record" make-all "$work/payload" "$work/records" >/dev/null
python3 - "$src" "$work/records" <<'PY' >"$work/zlib.log" 2>&1
import os, struct, sys, zlib
src, records = sys.argv[1], sys.argv[2]
# Entry -> file as found in the folder (its case changed above), independent of the tools.
found = {}
for folder, _, names in os.walk(src):
    for name in names:
        found[name.lower().replace('.', '')] = os.path.join(folder, name)
checked = 0
for entry in sorted(os.listdir(records)):
    if entry.endswith(('.rc', '.tsv')):
        continue
    data = open(found[entry.lower()], 'rb').read()
    expected = struct.pack('<I', len(data)) + zlib.compress(data, 6)
    if open(os.path.join(records, entry), 'rb').read() != expected:
        sys.exit(f'{entry}: the record is not the size and zlib level-6 stream of its file')
    checked += 1
if checked != 46:
    sys.exit(f'{checked} records, not 46')
PY
check "each record is the file's size and zlib level-6 stream" test $? = 0
rm "$src/Zip.dll" "$src/webpage/images/Ipg.gif"
"$B/host/kestu-payload" --from "$src" --out "$work/payload-missing" >/dev/null 2>"$work/missing.err"
check "a folder with files missing is refused" test $? = 1
check "the refusal names every missing file" grep -qzP 'missing 2 of the 46 files:\n  Zip.dll\n  WebPage/images/Ipg.gif' "$work/missing.err"
check "nothing is laid out after a refusal" test ! -e "$work/payload-missing"

# --- 2. the release folder, unsigned
unset KESTU_SIGN_PASSWORD
tools/release.sh --build "$B" --out "$work/release" >/dev/null
check "release.sh makes the folder" test $? = 0
check "the released setup.exe is the build's" cmp "$B/setup.exe" "$work/release/setup.exe"
check "SHA256SUMS names setup.exe and 46 files" test "$(wc -l <"$work/release/SHA256SUMS")" = 47
check "the manifest has a header and 46 rows" test "$(wc -l <"$work/release/manifest.tsv")" = 47
check "the manifest row of the main program" grep -qxP 'Kestuexe\tKestu.exe\t\\\t\d+\t\d+' "$work/release/manifest.tsv"
check "the manifest row of the style sheet" grep -qxP 'stylecss\tstyle.css\t\\WebPage\\css\\\t\d+\t\d+' "$work/release/manifest.tsv"
mkdir -p "$work/download" && cp -r "$B/payload/i686/." "$work/download/" && cp "$work/release/setup.exe" "$work/download/"
check "SHA256SUMS checks against the files" sh -c "cd '$work/download' && sha256sum --quiet -c '$work/release/SHA256SUMS'"
printf 'x' >>"$work/download/WebPage/Home.htm"
check "SHA256SUMS catches a changed file" sh -c "! (cd '$work/download' && sha256sum --quiet -c '$work/release/SHA256SUMS')"

# --- 3. signing with a throwaway certificate
password='throwaway-Pa55word'
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Kestu test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
KESTU_SIGN_PASSWORD=$password openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" \
  -passout env:KESTU_SIGN_PASSWORD -out "$work/signer.pfx"
check "a throwaway certificate is made" test -s "$work/signer.pfx"
KESTU_SIGN_PASSWORD=$password tools/release.sh --sign "$work/signer.pfx" --build "$B" --out "$work/signed" \
  >"$work/sign.log" 2>&1
check "release.sh --sign signs" test $? = 0
check "the password shows in no output" sh -c "! grep -q '$password' '$work/sign.log'"
check "osslsigncode verifies the signature" osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed/setup.exe"
check "the signature uses SHA-256" sh -c "osslsigncode verify -CAfile '$work/cert.pem' -in '$work/signed/setup.exe' | grep -q 'Message digest algorithm  : SHA256'"
check "SHA256SUMS holds the signed file" sh -c "cd '$work/signed' && sha256sum --quiet -c --ignore-missing SHA256SUMS"
osslsigncode remove-signature -in "$work/signed/setup.exe" -out "$work/unsigned.exe" >/dev/null
check "removing the signature gives the unsigned build byte for byte" cmp "$B/setup.exe" "$work/unsigned.exe"
KESTU_SIGN_PASSWORD=$password tools/release.sh --sign "$work/signer.pfx" --build "$B" --out "$work/signed-again" >/dev/null 2>&1
check "signing again gives the same signed file" cmp "$work/signed/setup.exe" "$work/signed-again/setup.exe"
KESTU_SIGN_PASSWORD=wrong tools/release.sh --sign "$work/signer.pfx" --build "$B" --out "$work/signed" >/dev/null 2>&1
check "a wrong password fails" test $? != 0
check "a failed signing leaves the earlier release as it was" cmp "$work/signed/setup.exe" "$work/signed-again/setup.exe"
(unset KESTU_SIGN_PASSWORD; tools/release.sh --sign "$work/signer.pfx" --build "$B" --out "$work/nopass") >"$work/nopass.log" 2>&1
check "signing without KESTU_SIGN_PASSWORD is refused" grep -q 'set KESTU_SIGN_PASSWORD' "$work/nopass.log"

# --- 4. the signed x86_64 twin installs under wine64
KESTU_SIGN_PASSWORD=$password tools/release.sh --sign "$work/signer.pfx" --build "$B" --exe "$B/x64/setup.exe" \
  --out "$work/signed-x64" >/dev/null 2>&1
check "the x86_64 twin is signed" osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed-x64/setup.exe"
KESTU_SETUP_EXE=$work/signed-x64/setup.exe KESTU_BUILD_DIR=$B tests/e2e/test-e2e-wine.sh fresh >"$work/e2e.log" 2>&1
e2e_status=$?
check "the signed x86_64 setup.exe installs (e2e fresh)" test $e2e_status = 0
check "the e2e run passed its scenario" grep -q '^PASS fresh' "$work/e2e.log"

echo
[ $failures = 0 ] && echo "release: all checks passed" || echo "release: $failures checks failed"
[ $failures = 0 ]
