#!/usr/bin/env bash
# The way from the product's files to a signed setup program, with a throw-away PKI made here
# (root, intermediate, leaves with openssl; a SoftHSM token; an RFC 3161 authority on 127.0.0.1
# built on openssl ts): nothing leaves the machine.
#   1. kestu-payload --from takes the 46 files from a folder (names in any case), lists what it
#      does not carry, refuses a folder with files missing and writes nothing then; the records
#      made from its output are zlib's level-6 output of each file (checked with Python's zlib);
#   2. tools/release/release.sh lays out an unsigned release of the stand-in build, described from the
#      program itself, with a build record of what went in; the scripts' --help and options;
#   3. the release cases, one table: each case's exit status, message and what the output
#      folder holds afterwards, on one product build (and one of stand-ins under another name)
#      made in a clean checkout of this work tree;
#   4. the signed x86_64 twin installs under wine64 (the e2e scenario "fresh").
# On failure the work folder with every log is kept and named.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD B=${KESTU_BUILD_DIR:-$ROOT/build}
work=$(mktemp -d /tmp/kestu-release-test.XXXXXX)
tsa_pid=
failures=0
finish() {
  chattr -R -i "$work" 2>/dev/null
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
version=$(tr -d '\n' <VERSION)
test_exe=Kestu-Setup-$version-TEST.exe
tools/release/release.sh --build "$B" --out "$work/release" >/dev/null
check "release.sh makes the folder" test $? = 0
check "the released program is the build's, named as a test release" cmp "$B/setup.exe" "$work/release/$test_exe"
check "the unsigned release holds its files and nothing else" \
  test "$(cd "$work/release" && find . -mindepth 1 | sort | tr '\n' ' ')" = \
  "./.kestu-release ./$test_exe ./${test_exe%.exe}.txt ./SHA256SUMS ./TEST-RELEASE.txt ./internal ./internal/build-record.json ./internal/manifest.tsv "
check "SHA256SUMS names the program and 46 files" test "$(wc -l <"$work/release/SHA256SUMS")" = 47
check "the manifest is the records' (made by the build), read from the program" \
  cmp "$B/records/i686/manifest.tsv" "$work/release/internal/manifest.tsv"
check "the manifest row of the main program" grep -qxP 'Kestuexe\tKestu.exe\t\\\t\d+\t\d+' "$work/release/internal/manifest.tsv"
check "the manifest row of the style sheet" grep -qxP 'stylecss\tstyle.css\t\\WebPage\\css\\\t\d+\t\d+' "$work/release/internal/manifest.tsv"
check "the published info names the file, its size and SHA-256" \
  sh -c "grep -qx '$test_exe' '$work/release/${test_exe%.exe}.txt' && grep -qx '  size:      $(stat -c %s "$B/setup.exe") bytes' '$work/release/${test_exe%.exe}.txt' && grep -qx \"  SHA-256:   \$(sha256sum <'$B/setup.exe' | cut -d' ' -f1)\" '$work/release/${test_exe%.exe}.txt'"
mkdir -p "$work/download" && cp -r "$B/payload/i686/." "$work/download/" && cp "$work/release/$test_exe" "$work/download/"
check "SHA256SUMS checks against the files" sh -c "cd '$work/download' && sha256sum --quiet -c '$work/release/SHA256SUMS'"
printf 'x' >>"$work/download/WebPage/Home.htm"
check "SHA256SUMS catches a changed file" sh -c "! (cd '$work/download' && sha256sum --quiet -c '$work/release/SHA256SUMS')"

# The record against what the build really used: the compilers of the i686 toolchain and its tree's zlib, by the
# Debian packages that own them; this checkout's commit.
owner() { { dpkg -S "$1" || dpkg -S "$(realpath "$1")" || dpkg -S "$(realpath "$1" | sed 's,^/usr,,')"; } 2>/dev/null | head -n1 | cut -d: -f1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$B/cmake/i686/CMakeCache.txt"; }
toolchain_value() { sed -n "s/^set($1 \\(.*\\))$/\\1/p" cmake/mingw-i686.cmake; }
tree_clean=$([ -z "$(git status --porcelain)" ] && echo True || echo False)
check "the build record: version, commit, tree, toolchain packages, payload" \
  python3 - "$work/release/internal/build-record.json" "$(tr -d '\n' <VERSION)" "$(git rev-parse HEAD)" "$tree_clean" \
  "$(owner "$(command -v "$(toolchain_value CMAKE_CXX_COMPILER)")")" "$(owner "$(command -v "$(toolchain_value CMAKE_C_COMPILER)")")" \
  "$(owner "$(command -v "$(toolchain_value CMAKE_RC_COMPILER)")")" "$(owner "$(cache_value ZLIB_LIBRARY_RELEASE)")" \
  "$B/payload/i686" \
  "$(owner "$(ldd "$B/host/kestu-record" | sed -n 's/^[[:space:]]*libz.so[^ ]* => \([^ ]*\) .*/\1/p')")" <<'PY'
import hashlib, json, os, subprocess, sys
path, version, commit, clean, cxx, cc, rc, zlib, payload, host_zlib = sys.argv[1:]
r = json.load(open(path))
def dpkg(p): return subprocess.run(['dpkg-query', '-W', '-f=${Version}', p], capture_output=True, text=True).stdout
assert r['version'] == version == '1.2.3.1206', r['version']
assert r['commit'] == commit and r['clean_tree'] == (clean == 'True'), (r['commit'], r['clean_tree'])
assert r['signature'] is None and r['test_release']
packages = r['toolchain']['packages']
for owner in (cxx, cc, rc, zlib, host_zlib, 'cmake', 'ninja-build'):
    assert owner and packages.get(owner) == dpkg(owner) != '', (owner, packages)
assert zlib == 'libz-mingw-w64-dev', zlib
assert r['payload']['origin'] == 'stand-ins' and r['payload']['folder'] is None
files = {f['path']: f['sha256'] for f in r['payload']['files']}
assert len(files) == 46, len(files)
for name, digest in files.items():
    assert hashlib.sha256(open(os.path.join(payload, name), 'rb').read()).hexdigest() == digest, name
exe = os.path.join(os.path.dirname(path), '..', 'Kestu-Setup-%s-TEST.exe' % version)
assert r['setup']['sha256'] == hashlib.sha256(open(exe, 'rb').read()).hexdigest()
assert r['setup']['size'] == os.path.getsize(exe)
roles = {t['role']: t for t in r['toolchain']['tools']}
assert roles['host zlib (makes every record)']['package'] == host_zlib, roles
assert all(t['package'] != 'unknown' for t in r['toolchain']['tools']), r['toolchain']['tools']
PY

# The scripts: --help, unknown options before any work, relative paths the caller's. (A script
# that took them for work would start a build: timeout ends its whole process group.)
for script in ./run ./test tools/build.sh tools/release/release.sh; do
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
(cd "$work/caller" && rm -rf B && ln -s "$B" B && "$ROOT/tools/release/release.sh" --build B --out rel) >/dev/null 2>&1
check "release.sh takes relative --build and --out from the caller's folder" test -f "$work/caller/rel/$test_exe"

# --- 3. a throw-away PKI: root → intermediate → leaves, and a time-stamp authority under the root.
# All valid from 2023 (SOURCE_DATE_EPOCH below signs at a time of then) to two days from now.
pki=$work/pki
mkdir -p "$pki/db"
: >"$pki/db/index" && echo 1000 >"$pki/db/serial"
cat >"$pki/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $pki/db/index
serial = $pki/db/serial
new_certs_dir = $pki/db
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
[ root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ intermediate ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
[ tlsserver ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
authorityKeyIdentifier = keyid
[ tsa ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
authorityKeyIdentifier = keyid
CNF
until_date=$(date -u -d '+2 days' +%Y%m%d%H%M%SZ)
issue() {  # NAME "CN" ISSUER(name|self) EXTENSIONS [START END]
  local name=$1 cn=$2 issuer=$3 ext=$4 start=${5:-20230101000000Z} end=${6:-$until_date}
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$cn" -keyout "$pki/$name.key" -out "$pki/$name.csr" 2>/dev/null
  local by=(-cert "$pki/$issuer.pem" -keyfile "$pki/$issuer.key")
  [ "$issuer" != self ] || by=(-selfsign -keyfile "$pki/$name.key")
  openssl ca -batch -config "$pki/ca.cnf" "${by[@]}" -extensions "$ext" \
    -startdate "$start" -enddate "$end" -in "$pki/$name.csr" -out "$pki/$name.pem" -notext 2>/dev/null
}
issue root "Kestu Test Root" self root
issue intermediate "Kestu Test Code Signing CA" root intermediate
issue signer "Kestu test signer" intermediate codesign
issue expired "Kestu expired signer" intermediate codesign 20230101000000Z 20240101000000Z
issue server "www.muzhou.example" intermediate tlsserver
issue token "Kestu token signer" intermediate codesign
issue tsa "Kestu test time-stamp authority" root tsa
cat "$pki/intermediate.pem" "$pki/root.pem" >"$pki/chain.pem"
password='throwaway-Pa55word'
pfx() {  # NAME LEAF [CA CERTIFICATES...]: a PKCS#12 file with the password
  local name=$1 leaf=$2; shift 2
  local cas=()
  [ $# = 0 ] || { cat "$@" >"$pki/$name.cas"; cas=(-certfile "$pki/$name.cas"); }
  PFX_PASS=$password openssl pkcs12 -export -inkey "$pki/$leaf.key" -in "$pki/$leaf.pem" ${cas[@]+"${cas[@]}"} \
    -passout env:PFX_PASS -out "$pki/$name.pfx"
}
pfx signer signer "$pki/intermediate.pem" "$pki/root.pem"
pfx expired expired "$pki/intermediate.pem" "$pki/root.pem"
pfx server server "$pki/intermediate.pem" "$pki/root.pem"
pfx leaf-only signer
check "the throw-away PKI is made" sh -c "openssl verify -CAfile '$pki/root.pem' -untrusted '$pki/intermediate.pem' '$pki/signer.pem' '$pki/tsa.pem' && test -s '$pki/leaf-only.pfx'"

# The time-stamp authority: each POSTed query answered by openssl ts. While the file "hold"
# exists it answers nothing: it makes "held" and waits for "hold" to go (for two releases at once).
cat >"$pki/tsa.cnf" <<CNF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $pki/tsa.serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
cat >"$pki/tsa.py" <<'PY'
import http.server, os, subprocess, sys, tempfile, time
conf, key, cert, folder = sys.argv[1:5]
class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers['Content-Length']))
        hold = os.path.join(folder, 'hold')
        if os.path.exists(hold):
            open(os.path.join(folder, 'held'), 'w').close()
            while os.path.exists(hold):
                time.sleep(0.05)
        with tempfile.TemporaryDirectory() as scratch:
            open(os.path.join(scratch, 'query'), 'wb').write(query)
            subprocess.run(['openssl', 'ts', '-reply', '-config', conf, '-queryfile', os.path.join(scratch, 'query'),
                            '-inkey', key, '-signer', cert, '-out', os.path.join(scratch, 'reply')], check=True,
                           stderr=subprocess.DEVNULL)
            reply = open(os.path.join(scratch, 'reply'), 'rb').read()
        # While a signer waits for this answer it is certainly running: the process list then.
        with open(os.path.join(folder, 'ps.log'), 'ab') as listing:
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
mkdir -p "$pki/tsa"
# The read waits for the port, which the authority prints once it listens (or for the end of its
# output, when it fails first).
exec {tsa_out}< <(exec python3 "$pki/tsa.py" "$pki/tsa.cnf" "$pki/tsa.key" "$pki/tsa.pem" "$pki/tsa" 2>"$work/tsa.log")
tsa_pid=$!
tsa_port=
read -r tsa_port <&"$tsa_out"
tsa_url=http://127.0.0.1:$tsa_port/
check "the local time-stamp authority is up" test -n "$tsa_port"

# The token: SoftHSM with the token signer's key.
pin=7402-throwaway-pin
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
openssl pkcs8 -topk8 -nocrypt -in "$pki/token.key" -out "$pki/token.p8"
softhsm2-util --init-token --free --label kestu-test --so-pin 12345678 --pin "$pin" >"$work/token.log" 2>&1 &&
  softhsm2-util --import "$pki/token.p8" --token kestu-test --label signer --id 01 --pin "$pin" >>"$work/token.log" 2>&1
check "a throw-away token holds the key" test $? = 0
rm -f "$pki/token.p8"
module=$(ls /usr/lib/softhsm/libsofthsm2.so /usr/lib/*/softhsm/libsofthsm2.so 2>/dev/null | head -n1)
token_uri="pkcs11:token=kestu-test;object=signer;type=private"

# A clean checkout of this work tree (its changes committed there), where releases are made, and
# one i686 build in it of product files (the stand-ins, each changed, so that none is one); the
# host tools and the fetched sources are this build's.
checkout=$work/checkout
git clone -q --shared "$ROOT" "$checkout"
git diff --quiet HEAD || git diff HEAD --binary | git -C "$checkout" apply --binary
git ls-files --others --exclude-standard -z | tar --null -T - -cf - | tar -x -C "$checkout"
git -C "$checkout" add -A && git -C "$checkout" -c user.name=test -c user.email=test@localhost commit -qm "work tree" >/dev/null 2>&1
check "the clean checkout for signing is clean" test -z "$(git -C "$checkout" status --porcelain)"
mkdir -p "$checkout/build" && ln -s "$B/host" "$checkout/build/host"
product=$work/Kestu
cp -r "$B/payload/i686" "$product"
find "$product" -type f -exec sh -c 'printf "\nproduct build\n" >>"$1"' _ {} \;
standins_elsewhere=$work/Kestu-files
cp -r "$B/payload/i686" "$standins_elsewhere"
product_build() {  # FOLDER: the checkout's i686 tree built from FOLDER
  (cd "$checkout" && export KESTU_PRODUCT_FILES_DIR=$1 SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) &&
     cmake --preset i686 -DBUILD_TESTING=OFF && cmake --build --preset i686) >>"$work/product-build.log" 2>&1
}
C=$checkout/build

# --- the cases. Each: how it is made, the exit status, the message, what the folder holds afterwards.
#   release   a release that verifies against the root and holds its files and nothing else
#   kept      the folder as it was before the case, byte for byte
#   none      no folder
folder_state() { (cd "$1" 2>/dev/null && find . -printf '%P %s %m\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) || echo absent; }
release_files() {  # FOLDER EXE: the files a release of EXE holds, one line
  local base=${2%.exe}
  echo ".kestu-release $2 $base.txt SHA256SUMS internal internal/build-record.json internal/manifest.tsv internal/setup-unsigned.exe internal/verify.log$( [ "${base%-TEST}" = "$base" ] || echo " TEST-RELEASE.txt")" | tr ' ' '\n' | sort | tr '\n' ' '
}
holds_release() {  # FOLDER EXE [osslsigncode verify options]
  local folder=$1 name=$2; shift 2
  [ "$(cd "$folder" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')" = "$(release_files "$folder" "$name")" ] ||
    { echo "the folder holds: $(cd "$folder" && find . -mindepth 1 -printf '%P ')"; return 1; }
  osslsigncode verify -CAfile "$pki/root.pem" -TSA-CAfile "$pki/root.pem" "$@" -in "$folder/$name" >"$folder.verify" 2>&1 &&
    grep -q '^Number of verified signatures: 2$' "$folder.verify" &&
    test "$(grep -c '^Signature verification: ok' "$folder.verify")" = 2 &&
    (cd "$folder" && sha256sum --quiet -c --ignore-missing SHA256SUMS) &&
    "$B/host/kestu-inspect" "$folder/$name" --check "$folder/SHA256SUMS" >/dev/null
}
staging_of() { ls -a "$(dirname "$1")" | grep -F ".$(basename "$1").new." || true; }
case_run() {  # NAME STATUS MESSAGE-PATTERN AFTERWARDS OUT command...: runs the case, checks all three
  local name=$1 status=$2 message=$3 after=$4 folder=$5; shift 5
  local before staging_before; before=$(folder_state "$folder") staging_before=$(staging_of "$folder")
  "$@" >"$work/case-$name.log" 2>&1
  local got=$? exe=${after#release:}
  check "$name: exit status $status" test $got = "$status"
  check "$name: says \"$message\"" grep -qE -- "$message" "$work/case-$name.log"
  case $after in
    release:*) check "$name: $folder holds a release that verifies" holds_release "$folder" "$exe" ;;
    kept) check "$name: $folder is as it was" test "$(folder_state "$folder")" = "$before" ;;
    none) check "$name: no folder $folder" test ! -e "$folder" ;;
  esac
  check "$name: no staging folder is left" test "$(staging_of "$folder")" = "$staging_before"
  check "$name: the password and the PIN show in no output" sh -c "! grep -qrF -e '$password' -e '$pin' '$work/case-$name.log' $( [ -d "$folder" ] && echo "'$folder'")"
}
rel() { (cd "$checkout" && tools/release/release.sh --build "$C" "$@"); }
with_pass() { KESTU_SIGN_PASSWORD=$1; export KESTU_SIGN_PASSWORD; shift; "$@"; local s=$?; unset KESTU_SIGN_PASSWORD; return $s; }
exe=Kestu-Setup-$version.exe
R=$work/releases
mkdir -p "$R"

# Stand-ins handed in as the product's files, under another name: refused, with --test-release too.
product_build "$standins_elsewhere"
check "the checkout builds from the stand-ins' copy" test $? = 0
case_run standins-elsewhere 1 "carries the generated stand-ins \(46 of the 46 files" none "$R/standins" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/standins"
case_run standins-elsewhere-test 1 "carries stand-ins as if they were the product's files" none "$R/standins" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --test-release --out "$R/standins"

product_build "$product"
check "the checkout builds from the product's files" test $? = 0
check "the product build carries no test mark" sh -c "'$B/host/kestu-inspect' '$C/setup.exe' | grep -q '^  FILEFLAGS        0x00$' && ! '$B/host/kestu-inspect' '$C/setup.exe' | grep -q SpecialBuild"
# The process list is taken by the time-stamp authority while each signer waits for it (and,
# as an extra look, sampled all along).
ps_watch() { while :; do ps -eo args= 2>/dev/null; sleep 0.05; done >"$work/ps.log"; }
ps_watch & watcher=$!
: >"$pki/tsa/ps.log"
case_run good-pfx 0 "release: .*: $exe \(signed by CN=Kestu test signer, SHA-1 \+ nested SHA-256, time-stamped, verified against CN=Kestu Test Root\), 46 product files" \
  "release:$exe" "$R/pfx" with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
kill $watcher; wait $watcher 2>/dev/null
check "good-pfx: the published info names signer and fingerprint" \
  sh -c "grep -qx '  signer:    CN=Kestu test signer' '$R/pfx/${exe%.exe}.txt' && grep -qx \"  certificate SHA-256 fingerprint: \$(openssl x509 -in '$pki/signer.pem' -noout -fingerprint -sha256 | sed 's/.*=//')\" '$R/pfx/${exe%.exe}.txt'"
check "good-pfx: both signatures carry the chain up to the root" \
  test "$(grep -c 'Subject: /CN=Kestu Test Code Signing CA' "$R/pfx.verify")" -ge 2
check "good-pfx: the unsigned copy is the build, the signed one without signatures too" \
  sh -c "cmp '$C/setup.exe' '$R/pfx/internal/setup-unsigned.exe' && osslsigncode remove-signature -in '$R/pfx/$exe' -out '$work/unsigned.exe' >/dev/null && cmp '$C/setup.exe' '$work/unsigned.exe'"
check "good-pfx: the record: commit, payload folder, certificate, authority, tools; no path of the key" \
  python3 - "$R/pfx/internal/build-record.json" "$(git -C "$checkout" rev-parse HEAD)" "$product" "$tsa_url" \
  "$(openssl x509 -in "$pki/signer.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')" "$pki" <<'PY'
import json, sys
path, commit, folder, tsa, fingerprint, pki = sys.argv[1:]
text = open(path).read()
assert pki not in text, 'the key path is in the record'
r = json.loads(text)
assert r['commit'] == commit and r['clean_tree'] and not r['test_release'], r
assert r['payload']['origin'] == 'folder' and r['payload']['folder'] == folder and len(r['payload']['files']) == 46
s = r['signature']
assert s['key'] == {'kind': 'PKCS#12 file'}, s['key']
assert s['certificate']['sha256_fingerprint'] == fingerprint and s['timestamp_authority'] == tsa, s
assert s['certificate']['chain'] == ['CN=Kestu test signer', 'CN=Kestu Test Code Signing CA', 'CN=Kestu Test Root'], s
roles = {t['role'] for t in r['toolchain']['tools']}
for role in ('osslsigncode', 'host zlib (makes every record)', 'cmake', 'ninja', 'C++ compiler (i686)'):
    assert role in roles, (role, roles)
assert all(t['package'] != 'unknown' for t in r['toolchain']['tools']), r['toolchain']['tools']
PY
check "good-pfx: the process list was taken while signing" grep -q 'osslsigncode sign' "$pki/tsa/ps.log"
check "good-pfx: the password shows in no process list" sh -c "! grep -qF -- '$password' '$work/ps.log' '$pki/tsa/ps.log'"
case_run good-token 0 "release: .*: $exe \(signed by CN=Kestu token signer, .*time-stamped, verified against CN=Kestu Test Root\)" \
  "release:$exe" "$R/token" with_pass "$pin" rel --pkcs11-module "$module" --key "$token_uri" --cert "$pki/token.pem" \
  --chain "$pki/chain.pem" --timestamp "$tsa_url" --out "$R/token"
case_run expired 1 "the certificate CN=Kestu expired signer expired on Jan  1 00:00:00 2024 GMT" none "$R/expired" \
  with_pass "$password" rel --sign "$pki/expired.pfx" --timestamp "$tsa_url" --out "$R/expired"
case_run wrong-purpose 1 "the certificate CN=www.muzhou.example is not for code signing \(its extended key usage: TLS Web Server Authentication\)" \
  none "$R/server" with_pass "$password" rel --sign "$pki/server.pfx" --timestamp "$tsa_url" --out "$R/server"
case_run missing-intermediate 1 "the certificate of its issuer CN=Kestu Test Code Signing CA is missing \(the PFX does not carry it\): give the chain up to the root with --chain FILE" \
  none "$R/leaf-only" with_pass "$password" rel --sign "$pki/leaf-only.pfx" --timestamp "$tsa_url" --out "$R/leaf-only"
case_run missing-intermediate-given 0 "verified against CN=Kestu Test Root" "release:$exe" "$R/leaf-only" \
  with_pass "$password" rel --sign "$pki/leaf-only.pfx" --chain "$pki/chain.pem" --timestamp "$tsa_url" --out "$R/leaf-only"
case_run wrong-password 1 "the password in KESTU_SIGN_PASSWORD does not open signer.pfx" kept "$R/pfx" \
  with_pass wrong rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
case_run wrong-pin 1 "the PIN in KESTU_SIGN_PASSWORD does not open the token's key" kept "$R/token" \
  with_pass 0000 rel --pkcs11-module "$module" --key "$token_uri" --cert "$pki/token.pem" --chain "$pki/chain.pem" \
  --timestamp "$tsa_url" --out "$R/token"
# ./run refuses a wrong password before its build: how long that takes is told, not asserted.
started=$(date +%s%N)
case_run wrong-password-run 1 "the password in KESTU_SIGN_PASSWORD does not open signer.pfx" none "$checkout/build/release" \
  with_pass wrong sh -c "cd '$checkout' && timeout 120 ./run --payload '$product' --sign '$pki/signer.pfx' --timestamp '$tsa_url'"
echo "     ./run refused the wrong password after $(( ($(date +%s%N) - started) / 1000000 )) ms"
check "wrong-password-run: before the build" sh -c "! grep -q '^==' '$work/case-wrong-password-run.log'"
mkdir -p "$R/foreign" && echo "notes" >"$R/foreign/notes.txt" && cp "$B/setup.exe" "$R/foreign/setup.exe"
case_run out-with-other-files 1 "holds files that no release made; it is left as it is" kept "$R/foreign" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/foreign"
check "out-with-other-files: the refusal names them" grep -qx '  notes.txt' "$work/case-out-with-other-files.log"
# An immutable file needs root and a file system that keeps the flag (ext4, xfs, btrfs): without
# them the case cannot be made, and says so.
if chattr +i "$R/pfx/$exe" 2>"$work/chattr.log"; then
  case_run old-release-immutable 1 "the release in .*/pfx cannot be replaced: pfx/$exe is immutable" kept "$R/pfx" \
    with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
  chattr -i "$R/pfx/$exe"
else
  echo "     NOT RUN old-release-immutable: no immutable file can be made here ($(head -n1 "$work/chattr.log"))"
fi
case_run old-release-replaced 0 "verified against CN=Kestu Test Root" "release:$exe" "$R/pfx" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
case_run no-timestamp 1 "a signed release is time-stamped: give --timestamp URL \(or --no-timestamp" none "$R/no-tsa" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --out "$R/no-tsa"
case_run no-timestamp-asked 0 "^release: no time-stamp: these signatures stop verifying on .*, when the certificate expires" \
  "release:$exe" "$R/no-tsa" with_pass "$password" rel --sign "$pki/signer.pfx" --no-timestamp --out "$R/no-tsa"
check "no-timestamp-asked: the signatures carry no time-stamp" sh -c "! grep -q '^Timestamp Server Signature' '$R/no-tsa.verify'"
check "no-timestamp-asked: one line says what it means" test "$(grep -c 'no time-stamp: ' "$work/case-no-timestamp-asked.log")" = 1
# Product files changed after the build: the program no longer carries the folder's files.
cp "$product/WebPage/Home.htm" "$work/Home.htm.saved" && printf 'changed\n' >>"$product/WebPage/Home.htm"
case_run product-files-changed 1 "does not carry the files of .*/Kestu as it stands \(changed after the build\?\): build again" kept "$R/pfx" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
check "product-files-changed: the changed file is named" grep -q 'WebPage/Home.htm: FAILED' "$work/case-product-files-changed.log"
cp "$work/Home.htm.saved" "$product/WebPage/Home.htm"
printf 'changed\n' >>"$C/payload/i686/Zip.dll"
case_run build-payload-changed 1 "does not carry the files of .*/payload/i686 as it stands" kept "$R/pfx" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
truncate -s -8 "$C/payload/i686/Zip.dll"
# A stale build: VERSION changed and committed, not built.
echo 1.2.3.1207 >"$checkout/VERSION" && git -C "$checkout" -c user.name=test -c user.email=test@localhost commit -qam "1.2.3.1207"
case_run stale-build 1 "setup.exe is not a build of this checkout: it was built from commit [0-9a-f]{40}" kept "$R/pfx" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
git -C "$checkout" reset -q --hard HEAD~1
# A failed build from another folder leaves the earlier program: not released under the new name.
broken=$work/Kestu-broken
cp -r "$product" "$broken" && rm "$broken/Zip.dll"
product_build "$broken"
check "the build from a folder with a file missing fails" test $? != 0
case_run failed-payload-build 1 "the build's product folder .*/Kestu-broken cannot be taken as it stands: build again" kept "$R/pfx" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/pfx"
product_build "$product"
check "the checkout builds from the product's files again" test $? = 0
# Two releases at once into one folder: the second, while the first waits for its time-stamp.
touch "$pki/tsa/hold"
with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/twice" >"$work/first.log" 2>&1 &
first=$!
while [ ! -e "$pki/tsa/held" ] && kill -0 $first 2>/dev/null; do sleep 0.05; done
check "two-at-once: the first release is waiting for its time-stamp" test -e "$pki/tsa/held"
case_run two-at-once 1 "another release into .*/twice is running" none "$R/twice" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/twice"
rm -f "$pki/tsa/hold"
wait $first
check "two-at-once: the first release ends well" test $? = 0
check "two-at-once: the folder holds the first release" holds_release "$R/twice" "$exe"
# A test release: the checkout's build of the generated stand-ins, marked in its version block,
# its file name and its folder.
product_build ""
check "the checkout builds from the generated stand-ins" test $? = 0
check "the stand-in build is marked in its version block" sh -c "'$B/host/kestu-inspect' '$C/setup.exe' | grep -q '^    SpecialBuild       TEST BUILD: generated stand-ins'"
case_run standins-without-test-release 1 "carries the generated stand-ins" none "$R/test" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --out "$R/test"
case_run test-release 0 "Kestu-Setup-$version-TEST.exe \(signed by CN=Kestu test signer" "release:Kestu-Setup-$version-TEST.exe" "$R/test" \
  with_pass "$password" rel --sign "$pki/signer.pfx" --timestamp "$tsa_url" --test-release --out "$R/test"
check "test-release: the record says so" \
  python3 -c "import json,sys; r=json.load(open(sys.argv[1])); assert r['test_release'] and r['payload']['origin'] == 'stand-ins'" "$R/test/internal/build-record.json"

# --- 4. the signed x86_64 twin installs under wine64: a test release of the checkout's x64 build.
(cd "$checkout" && export KESTU_PRODUCT_FILES_DIR= SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) &&
   cmake --preset x64 -DBUILD_TESTING=OFF && cmake --build --preset x64 --target setup) >>"$work/product-build.log" 2>&1
check "the checkout builds its x86_64 twin of the stand-ins" test $? = 0
x64_exe=Kestu-Setup-$version-x64-TEST.exe
case_run x64-test-release 0 "$x64_exe \(signed by CN=Kestu test signer" "release:$x64_exe" "$R/x64" \
  with_pass "$password" rel --exe "$C/x64/setup.exe" --sign "$pki/signer.pfx" --timestamp "$tsa_url" --test-release --out "$R/x64"
mkdir -p "$work/x64" && cp "$R/x64/$x64_exe" "$work/x64/setup.exe"
KESTU_SETUP_EXE=$work/x64/setup.exe KESTU_BUILD_DIR=$B tests/e2e/test-e2e-wine.sh fresh >"$work/e2e.log" 2>&1
e2e_status=$?
check "the signed x86_64 setup.exe installs (e2e fresh)" test $e2e_status = 0
check "the e2e run passed its scenario" grep -q '^PASS fresh' "$work/e2e.log"
[ $e2e_status = 0 ] || sed 's/^/     | e2e: /' "$work/e2e.log" | tail -n 30

echo
[ $failures = 0 ] && echo "release: all checks passed" || echo "release: $failures checks failed"
[ $failures = 0 ]
