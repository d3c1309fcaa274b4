#!/usr/bin/env bash
# The way from the product's files to a signed setup.exe, on a finished build, with throw-away keys:
#   1. kestu-payload --from takes the 46 files from a folder (names in any case), lists what it
#      does not carry, refuses a folder with files missing and writes nothing then; the records
#      made from its output are zlib's level-6 output of each file (checked with Python's zlib);
#   2. tools/release.sh lays out build/release-like folders whose SHA256SUMS check, with a build
#      record of what went in; the scripts' --help, unknown options and relative paths;
#   3. signing is refused for the stand-ins (unless --test-release, which marks the release) and
#      for a work tree with changes, by tools/release.sh and by ./run before its build;
#   4. a PKCS#12 key signs twice (SHA-1, SHA-256 nested) with RFC 3161 time-stamps from a local
#      authority (openssl ts behind python3's http.server): osslsigncode verifies both, the
#      password shows in no output and no process list, removing the signatures gives back the
#      build, the record names the certificate and the authority;
#   5. a key on a SoftHSM token signs the same way;
#   6. the signed x86_64 twin installs under wine64 (the e2e scenario "fresh").
# On failure the work folder with every log is kept and named.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD B=${KESTU_BUILD_DIR:-$ROOT/build}
work=$(mktemp -d /tmp/kestu-release-test.XXXXXX)
tsa_pid=
failures=0
finish() {
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null
  if [ $failures = 0 ]; then rm -rf "$work"; else echo "release: logs kept in $work"; fi
}
trap finish EXIT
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


# --- 2. the release folder, unsigned, and its build record
unset KESTU_SIGN_PASSWORD SOURCE_DATE_EPOCH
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

# The record against what the build really used: the compilers of the i686 toolchain and its tree's zlib, by the
# Debian packages that own them; the libdeflate source the build fetched; this checkout's commit.
owner() { dpkg -S "$(realpath "$1")" 2>/dev/null | head -n1 | cut -d: -f1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$B/cmake/i686/CMakeCache.txt"; }
toolchain_value() { sed -n "s/^set($1 \\(.*\\))$/\\1/p" cmake/mingw-i686.cmake; }
tree_clean=$([ -z "$(git status --porcelain)" ] && echo True || echo False)
check "the build record: version, commit, tree, toolchain packages, libdeflate, payload" \
  python3 - "$work/release/build-record.json" "$(tr -d '\n' <VERSION)" "$(git rev-parse HEAD)" "$tree_clean" \
  "$(owner "$(command -v "$(toolchain_value CMAKE_CXX_COMPILER)")")" "$(owner "$(command -v "$(toolchain_value CMAKE_C_COMPILER)")")" \
  "$(owner "$(command -v "$(toolchain_value CMAKE_RC_COMPILER)")")" "$(owner "$(cache_value ZLIB_LIBRARY_RELEASE)")" \
  "$(sed -n 's/^VERSION=\([0-9.]*\).*/\1/p' tools/libdeflate-build.sh)" "$B/payload/i686" <<'PY'
import hashlib, json, os, subprocess, sys
path, version, commit, clean, cxx, cc, rc, zlib, libdeflate, payload = sys.argv[1:]
r = json.load(open(path))
def dpkg(p): return subprocess.run(['dpkg-query', '-W', '-f=${Version}', p], capture_output=True, text=True).stdout
assert r['version'] == version == '1.2.3.1206', r['version']
assert r['commit'] == commit and r['clean_tree'] == (clean == 'True'), (r['commit'], r['clean_tree'])
assert r['signature'] is None and not r['test_release']
packages = r['toolchain']['packages']
for owner in (cxx, cc, rc, zlib):
    assert owner and packages.get(owner) == dpkg(owner) != '', (owner, packages)
assert zlib == 'libz-mingw-w64-dev', zlib
assert r['toolchain']['libdeflate_source'].startswith(libdeflate + '-'), r['toolchain']
assert r['toolchain']['libdeflate_patch_sha256'] == hashlib.sha256(open('tools/libdeflate-zlib-rules.patch', 'rb').read()).hexdigest(), r['toolchain']
assert r['payload']['origin'] == 'stand-ins' and r['payload']['folder'] is None
files = {f['path']: f['sha256'] for f in r['payload']['files']}
assert len(files) == 46, len(files)
for name, digest in files.items():
    assert hashlib.sha256(open(os.path.join(payload, name), 'rb').read()).hexdigest() == digest, name
assert r['setup']['sha256'] == hashlib.sha256(open(os.path.join(os.path.dirname(path), 'setup.exe'), 'rb').read()).hexdigest()
PY

# The scripts: --help, unknown options before any work, relative paths the caller's. (A script
# that took them for work would start a build: timeout ends its whole process group.)
for script in ./run ./test tools/build.sh tools/release.sh; do
  timeout 60 "$script" --help >"$work/help.log" 2>&1
  check "$script --help prints its usage" sh -c "test $? = 0 && grep -q '^usage:' '$work/help.log'"
  timeout 60 "$script" --no-such-option >"$work/unknown.log" 2>&1
  check "$script refuses an unknown option with 2 before any work" \
    sh -c "test $? = 2 && grep -q 'unknown option --no-such-option' '$work/unknown.log' && ! grep -q '^==' '$work/unknown.log'"
done
timeout 60 tools/build.sh no-such-preset >"$work/preset.log" 2>&1
check "build.sh refuses an unknown preset with 2 before the package step" test $? = 2
(cd "$work" && timeout 60 "$ROOT/tools/build.sh" --payload download no-such-preset) >"$work/relative.log" 2>&1
check "build.sh takes a relative --payload from the caller's folder" \
  sh -c "test $? = 2 && grep -q 'unknown preset' '$work/relative.log'"
mkdir -p "$work/caller"
(cd "$work/caller" && rm -rf B && ln -s "$B" B && "$ROOT/tools/release.sh" --build B --out rel) >/dev/null 2>&1
check "release.sh takes relative --build and --out from the caller's folder" test -f "$work/caller/rel/setup.exe"

# --- 3. throw-away keys and a local time-stamp authority
password='throwaway-Pa55word'
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Kestu test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
KESTU_SIGN_PASSWORD=$password openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" \
  -passout env:KESTU_SIGN_PASSWORD -out "$work/signer.pfx"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass: -out "$work/nopass.pfx"
check "throw-away certificates are made" test -s "$work/signer.pfx" -a -s "$work/nopass.pfx"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Kestu test time-stamp authority" \
  -addext "extendedKeyUsage=critical,timeStamping" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$work/tsa.key" -out "$work/tsa.pem" >/dev/null 2>&1
cat >"$work/tsa.cnf" <<CNF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $work/tsa.serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
cat >"$work/tsa.py" <<'PY'
# An RFC 3161 time-stamp authority on 127.0.0.1: each POSTed query answered by openssl ts.
# While a signer waits for its answer it is certainly running: each query first appends the
# process list to a file, which the test reads for passwords. The port goes to standard output.
import http.server, os, subprocess, sys, tempfile
conf, key, cert, ps_file = sys.argv[1:5]
class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers['Content-Length']))
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, 'query'), 'wb').write(query)
            subprocess.run(['openssl', 'ts', '-reply', '-config', conf, '-queryfile', os.path.join(folder, 'query'),
                            '-inkey', key, '-signer', cert, '-out', os.path.join(folder, 'reply')], check=True)
            reply = open(os.path.join(folder, 'reply'), 'rb').read()
        with open(ps_file, 'ab') as listing:
            subprocess.run(['ps', '-eo', 'args='], stdout=listing, check=True)
        self.send_response(200)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Authority)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
# The read waits for the port, which the authority prints once it listens (or for the end of its
# output, when it fails first).
exec {tsa_out}< <(exec python3 "$work/tsa.py" "$work/tsa.cnf" "$work/tsa.key" "$work/tsa.pem" "$work/ps-tsa.log" 2>"$work/tsa.log")
tsa_pid=$!
tsa_port=
read -r tsa_port <&"$tsa_out"
tsa_url=http://127.0.0.1:$tsa_port/
check "the local time-stamp authority is up" test -n "$tsa_port"

# release.sh runs in a clean checkout of this work tree (its changes committed there), as a
# release is made; the build it signs is this one's.
checkout=$work/checkout
git clone -q --shared "$ROOT" "$checkout"
git diff --quiet HEAD || git diff HEAD --binary | git -C "$checkout" apply --binary
git ls-files --others --exclude-standard -z | tar --null -T - -cf - | tar -x -C "$checkout"
git -C "$checkout" add -A && git -C "$checkout" -c user.name=test -c user.email=test@localhost commit -qm "work tree" >/dev/null 2>&1
check "the clean checkout for signing is clean" test -z "$(git -C "$checkout" status --porcelain)"
# A build of the product's files: this build's payload, with the tree's record of its folder.
product_build=$work/build-product
mkdir -p "$product_build/cmake/i686"
for part in setup.exe payload records deps x64; do ln -s "$B/$part" "$product_build/$part"; done
echo "KESTU_PRODUCT_FILES_DIR:PATH=$B/payload/i686" >"$product_build/cmake/i686/CMakeCache.txt"

# --- refusals
KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --sign "$work/signer.pfx" --build "$B" --out "$work/refused" \
  >"$work/standins.log" 2>&1
check "signing the stand-ins is refused" sh -c "test $? = 1 && grep -q 'carries the stand-ins' '$work/standins.log'"
check "the refused release leaves no folder" test ! -e "$work/refused" -a ! -e "$work/refused.tmp"
(cd "$work" && KESTU_SIGN_PASSWORD=$password timeout 60 "$ROOT/run" --sign signer.pfx) >"$work/run-standins.log" 2>&1
check "./run refuses signing the stand-ins before the build (a relative key path)" \
  sh -c "test $? = 1 && grep -q 'give --payload DIR' '$work/run-standins.log' && ! grep -q '^==' '$work/run-standins.log'"
echo "# a change" >>"$checkout/README.md"
KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --sign "$work/signer.pfx" --build "$product_build" --out "$work/refused" \
  >"$work/dirty.log" 2>&1
check "a signed release from a changed work tree is refused" sh -c "test $? = 1 && grep -q 'work tree has changes' '$work/dirty.log'"
(cd "$checkout" && KESTU_SIGN_PASSWORD=$password timeout 60 ./run --payload "$B/payload/i686" --sign "$work/signer.pfx") >"$work/run-dirty.log" 2>&1
check "./run refuses a changed work tree before the build" \
  sh -c "test $? = 1 && grep -q 'work tree has changes' '$work/run-dirty.log' && ! grep -q '^==' '$work/run-dirty.log'"
git -C "$checkout" checkout -q README.md
KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --pkcs11-module /usr/lib/softhsm/libsofthsm2.so \
  --key "pkcs11:token=x;object=y;pin-value=1234" --cert "$work/cert.pem" --build "$product_build" --out "$work/refused" >"$work/pin.log" 2>&1
check "a PIN in the key's URI is refused" sh -c "test $? = 1 && grep -q 'KESTU_SIGN_PASSWORD, not in the key' '$work/pin.log'"

# --- 4. a PKCS#12 key, both signatures time-stamped
# Besides the lists the authority takes, the whole signing is looked at now and then: a wider
# look that may miss a short process, and can only find a leak, never make one up.
ps_watch() { while :; do ps -eo args= 2>/dev/null; sleep 0.05; done >"$work/ps.log"; }
ps_watch & watcher=$!
KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --sign "$work/signer.pfx" --timestamp "$tsa_url" \
  --build "$product_build" --out "$work/signed" >"$work/sign.log" 2>&1
sign_status=$?
kill $watcher; wait $watcher 2>/dev/null
check "release.sh --sign --timestamp signs the product build" test $sign_status = 0
check "the process list was taken while the signer waited for its time-stamps" \
  sh -c "test \$(grep -c 'osslsigncode sign' '$work/ps-tsa.log') -ge 2"
check "the password shows in no process list" sh -c "! grep -qF -- '$password' '$work/ps.log' '$work/ps-tsa.log'"
check "the password shows in no output" sh -c "! grep -qrF -- '$password' '$work/sign.log' '$work/signed'"
osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa.pem" -in "$work/signed/setup.exe" >"$work/verify.log" 2>&1
check "osslsigncode verifies both signatures" sh -c "test $? = 0 && grep -q '^Number of verified signatures: 2$' '$work/verify.log'"
check "the primary signature has a SHA-1 file digest, the nested one SHA-256" \
  sh -c "grep '^Message digest algorithm  :' '$work/verify.log' | tr -s ' ' | tr '\n' '|' | grep -qx 'Message digest algorithm : SHA1|Message digest algorithm : SHA256|'"
check "both signatures carry a verified time-stamp of the local authority" \
  sh -c "test \$(grep -c '^Timestamp Server Signature verification: ok' '$work/verify.log') = 2 && test \$(grep -c 'Issuer: /CN=Kestu test time-stamp authority' '$work/verify.log') = 2"
check "both signatures are over the one certificate" \
  sh -c "test \$(grep -A3 \"^Signer's certificate:\" '$work/verify.log' | grep -c 'Subject: /CN=Kestu test signer') = 2"
signed_at=$(sed -n 's/^[[:space:]]*Signing time: //p' "$work/verify.log" | head -n1)
check "the signing time is the time of signing" \
  sh -c "test \$(( \$(date +%s) - \$(date -d '$signed_at' +%s) )) -lt 600 -a \$(date -d '$signed_at' +%s) -gt $(git log -1 --format=%ct)"
check "SHA256SUMS holds the signed and the unsigned file" \
  sh -c "cd '$work/signed' && grep -q ' setup.exe$' SHA256SUMS && grep -q ' setup-unsigned.exe$' SHA256SUMS && sha256sum --quiet -c --ignore-missing SHA256SUMS"
check "the unsigned file is the build" cmp "$B/setup.exe" "$work/signed/setup-unsigned.exe"
osslsigncode remove-signature -in "$work/signed/setup.exe" -out "$work/unsigned.exe" >/dev/null
check "removing the signatures gives the build byte for byte" cmp "$B/setup.exe" "$work/unsigned.exe"
# The download check as README.md gives it, on the signed release and the product's files.
dl=$work/signed-download
mkdir -p "$dl" && cp -r "$B/payload/i686/." "$dl/" && cp "$work/signed/setup.exe" "$work/signed/setup-unsigned.exe" "$dl/"
check "download check 1: the checksums of the signed release" sh -c "cd '$dl' && sha256sum --quiet -c --ignore-missing '$work/signed/SHA256SUMS'"
check "download check 2: osslsigncode verifies both signatures" \
  sh -c "osslsigncode verify -CAfile '$work/cert.pem' -TSA-CAfile '$work/tsa.pem' -in '$dl/setup.exe' | grep -q '^Number of verified signatures: 2$'"
check "download check 3: kestu-inspect holds what the download carries to the sums" \
  sh -c "cd '$dl' && '$B/host/kestu-inspect' setup.exe --check '$work/signed/SHA256SUMS' >/dev/null"
check "download check 4: without its signatures the download is the build, as is the unsigned file" \
  sh -c "cd '$dl' && osslsigncode remove-signature -in setup.exe -out setup-without-signatures.exe >/dev/null && cmp setup-without-signatures.exe '$B/setup.exe' && cmp setup-unsigned.exe '$B/setup.exe'"
check "the build record: product folder and its files, signature, certificate, time-stamp authority" \
  python3 - "$work/signed/build-record.json" "$B/payload/i686" "$(git -C "$checkout" rev-parse HEAD)" "$tsa_url" \
  "$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')" "$work/signer.pfx" <<'PY'
import hashlib, json, os, sys
path, folder, commit, tsa, fingerprint, pfx = sys.argv[1:]
r = json.load(open(path))
assert r['commit'] == commit and r['clean_tree'] and not r['test_release'], (r['commit'], r['clean_tree'])
assert r['payload'] == {'origin': 'folder', 'folder': folder, 'files': r['payload']['files']}, r['payload']['folder']
files = {f['path']: f['sha256'] for f in r['payload']['files']}
assert len(files) == 46
for name, digest in files.items():
    assert hashlib.sha256(open(os.path.join(folder, name), 'rb').read()).hexdigest() == digest, name
s = r['signature']
assert s['file_digests'] == {'primary': 'sha1', 'nested': 'sha256'}, s['file_digests']
assert s['certificate']['subject'] == 'CN=Kestu test signer', s['certificate']
assert s['certificate']['sha256_fingerprint'] == fingerprint, (s['certificate'], fingerprint)
assert s['timestamp_authority'] == tsa and s['key'] == {'kind': 'PKCS#12 file', 'location': pfx}, s
signed = hashlib.sha256(open(os.path.join(os.path.dirname(path), 'setup.exe'), 'rb').read()).hexdigest()
assert r['setup'] == {'file': 'setup.exe', 'sha256': signed} and r['unsigned']['file'] == 'setup-unsigned.exe'
PY

SOURCE_DATE_EPOCH=1700000000 KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --sign "$work/signer.pfx" \
  --build "$product_build" --out "$work/dated" >/dev/null 2>&1
SOURCE_DATE_EPOCH=1700000000 KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --sign "$work/signer.pfx" \
  --build "$product_build" --out "$work/dated-again" >/dev/null 2>&1
check "SOURCE_DATE_EPOCH sets the signing time" \
  sh -c "osslsigncode verify -CAfile '$work/cert.pem' -in '$work/dated/setup.exe' | grep -q 'Signing time: Nov 14 22:13:20 2023 GMT'"
check "signing again at that time gives the same signed file" cmp "$work/dated/setup.exe" "$work/dated-again/setup.exe"
KESTU_SIGN_PASSWORD=wrong "$checkout/tools/release.sh" --sign "$work/signer.pfx" --build "$product_build" --out "$work/dated" >/dev/null 2>&1
check "a wrong password fails" test $? != 0
check "a failed signing leaves the earlier release as it was" cmp "$work/dated/setup.exe" "$work/dated-again/setup.exe"
(unset KESTU_SIGN_PASSWORD; "$checkout/tools/release.sh" --sign "$work/signer.pfx" --build "$product_build" --out "$work/nopass") >"$work/nopass.log" 2>&1
check "signing without KESTU_SIGN_PASSWORD is refused" grep -q 'set KESTU_SIGN_PASSWORD' "$work/nopass.log"
KESTU_SIGN_PASSWORD= "$checkout/tools/release.sh" --sign "$work/nopass.pfx" --build "$product_build" --out "$work/empty" >"$work/empty.log" 2>&1
check "an empty KESTU_SIGN_PASSWORD signs with a key without password" \
  sh -c "osslsigncode verify -CAfile '$work/cert.pem' -in '$work/empty/setup.exe' | grep -q '^Number of verified signatures: 2$'"

# A test release of the stand-ins, marked so.
KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --sign "$work/signer.pfx" --test-release --build "$B" \
  --out "$work/test-release" >/dev/null 2>&1
check "--test-release signs the stand-ins" \
  sh -c "osslsigncode verify -CAfile '$work/cert.pem' -in '$work/test-release/setup-TEST-stand-ins.exe' | grep -q '^Number of verified signatures: 2$'"
check "the test release is marked in its folder and its file name" \
  sh -c "test ! -e '$work/test-release/setup.exe' && grep -q '^TEST RELEASE' '$work/test-release/TEST-RELEASE.txt' && grep -q ' setup-TEST-stand-ins.exe$' '$work/test-release/SHA256SUMS'"
check "the test release's record says so" \
  python3 -c "import json,sys; r=json.load(open(sys.argv[1])); assert r['test_release'] and r['payload']['origin'] == 'stand-ins'" "$work/test-release/build-record.json"

# --- 5. a key on a SoftHSM token
pin=7402-throwaway-pin
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Kestu token signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/token-key.pem" -out "$work/token-cert.pem" >/dev/null 2>&1
openssl pkcs8 -topk8 -nocrypt -in "$work/token-key.pem" -out "$work/token-key.p8"
softhsm2-util --init-token --free --label kestu-test --so-pin 12345678 --pin "$pin" >"$work/token.log" 2>&1 &&
  softhsm2-util --import "$work/token-key.p8" --token kestu-test --label signer --id 01 --pin "$pin" >>"$work/token.log" 2>&1
check "a throw-away token holds the key" test $? = 0
rm -f "$work/token-key.pem" "$work/token-key.p8"
module=$(ls /usr/lib/softhsm/libsofthsm2.so /usr/lib/*/softhsm/libsofthsm2.so 2>/dev/null | head -n1)
ps_watch & watcher=$!
(cd "$work" && KESTU_SIGN_PASSWORD=$pin "$checkout/tools/release.sh" --pkcs11-module "$module" \
   --key "pkcs11:token=kestu-test;object=signer;type=private" --cert token-cert.pem --timestamp "$tsa_url" \
   --build "$product_build" --out token-signed) >"$work/token-sign.log" 2>&1
token_status=$?
kill $watcher; wait $watcher 2>/dev/null
check "release.sh signs with the token's key" test $token_status = 0
check "the PIN shows in no process list and no output" \
  sh -c "! grep -qrF -- '$pin' '$work/ps.log' '$work/ps-tsa.log' '$work/token-sign.log' '$work/token-signed'"
osslsigncode verify -CAfile "$work/token-cert.pem" -TSA-CAfile "$work/tsa.pem" -in "$work/token-signed/setup.exe" >"$work/token-verify.log" 2>&1
check "osslsigncode verifies both token signatures and their time-stamps" \
  sh -c "test $? = 0 && grep -q '^Number of verified signatures: 2$' '$work/token-verify.log' && test \$(grep -c '^Timestamp Server Signature verification: ok' '$work/token-verify.log') = 2"
check "the token signatures: SHA-1, then SHA-256 nested" \
  sh -c "grep '^Message digest algorithm  :' '$work/token-verify.log' | tr -s ' ' | tr '\n' '|' | grep -qx 'Message digest algorithm : SHA1|Message digest algorithm : SHA256|'"
check "the token's record names the token key and its certificate" \
  python3 -c "import json,sys; s=json.load(open(sys.argv[1]))['signature']; assert s['key']['kind'] == 'PKCS#11 token' and s['key']['location'].startswith('pkcs11:token=kestu-test') and s['certificate']['subject'] == 'CN=Kestu token signer', s" \
  "$work/token-signed/build-record.json"
KESTU_SIGN_PASSWORD=0000 "$checkout/tools/release.sh" --pkcs11-module "$module" --key "pkcs11:token=kestu-test;object=signer;type=private" \
  --cert "$work/token-cert.pem" --build "$product_build" --out "$work/token-wrong" >/dev/null 2>&1
check "a wrong PIN fails without a release" sh -c "test $? != 0 && test ! -e '$work/token-wrong'"

# --- 6. the signed x86_64 twin installs under wine64
KESTU_SIGN_PASSWORD=$password "$checkout/tools/release.sh" --sign "$work/signer.pfx" --build "$product_build" \
  --exe "$B/x64/setup.exe" --out "$work/signed-x64" >/dev/null 2>&1
check "the x86_64 twin is signed" osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed-x64/setup.exe"
KESTU_SETUP_EXE=$work/signed-x64/setup.exe KESTU_BUILD_DIR=$B tests/e2e/test-e2e-wine.sh fresh >"$work/e2e.log" 2>&1
e2e_status=$?
check "the signed x86_64 setup.exe installs (e2e fresh)" test $e2e_status = 0
check "the e2e run passed its scenario" grep -q '^PASS fresh' "$work/e2e.log"
[ $e2e_status = 0 ] || sed 's/^/     | e2e: /' "$work/e2e.log" | tail -n 30

echo
[ $failures = 0 ] && echo "release: all checks passed" || echo "release: $failures checks failed"
[ $failures = 0 ]
