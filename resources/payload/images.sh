#!/usr/bin/env bash
# Makes the pictures of the sample web pages (WebPage/images). Run once; the results are
# committed, so the payload does not depend on the ImageMagick version at build time.
# Ipg.gif is padded with a comment block of fixed pseudo-random bytes to 2,473 bytes, a picture
# that zlib cannot shrink: its record is the stored form, 2,488 bytes.
set -euo pipefail
cd "$(dirname "$0")/WebPage/images"
CJK=/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
LATIN=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
PLAIN=(+set date:create +set date:modify -strip)

convert -size 72x760 gradient:'#c8e67a'-'#3f8f2f' -rotate 90 \
  -font "$CJK" -pointsize 30 -fill white -annotate +24+46 '青柚百宝' \
  -font "$LATIN" -pointsize 12 -fill '#f4ffe0' -annotate +610+62 'www.muzhou.example' \
  -colors 64 "${PLAIN[@]}" top.gif
convert -size 760x8 gradient:'#f3f9e8'-'#e6f2d2' -colors 16 "${PLAIN[@]}" middle.gif
convert -size 760x28 gradient:'#c8e67a'-'#3f8f2f' -font "$LATIN" -pointsize 11 -fill white \
  -annotate +230+19 'Copyright (C) 2009-2010 www.muzhou.example' -colors 32 "${PLAIN[@]}" bottom.gif
for corner in lefttop:27:27 righttop:0:27 leftbottom:27:0 rightbottom:0:0; do
  IFS=: read -r name cx cy <<<"$corner"
  convert -size 28x28 xc:white -fill '#7cb342' -draw "circle $cx,$cy $((cx + 27)),$cy" \
    -fill '#f3f9e8' -draw "circle $cx,$cy $((cx + 25)),$cy" "${PLAIN[@]}" "$name.gif"
done
convert -size 2x600 gradient:'#7cb342'-'#ffffff' -rotate 90 "${PLAIN[@]}" line.gif
convert -size 48x48 radial-gradient:'#ffe680'-'#f08c00' -fill '#3f8f2f' \
  -draw "polygon 10,26 20,36 38,14 34,10 20,28 14,22" -colors 64 "${PLAIN[@]}" effort.gif
convert -size 96x96 xc:white -fill '#eef5ff' -stroke '#5a7fb0' -draw "rectangle 14,6 70,86" \
  -stroke '#9bb3d6' -draw "line 22,20 62,20 line 22,30 62,30 line 22,40 62,40 line 22,50 52,50" \
  -stroke none -fill '#2e9e3e' -draw "circle 66,68 66,48" \
  -stroke white -strokewidth 5 -fill none -draw "polyline 56,67 64,75 77,60" -colors 64 "${PLAIN[@]}" FileCheck.gif
convert -seed 1206 -size 56x40 plasma:'#3f8f2f'-'#ffe680' -colors 128 "${PLAIN[@]}" Ipg.gif

python3 - <<'PY'
import hashlib, zlib
data = open("Ipg.gif", "rb").read()
assert data.endswith(b"\x3b")
want = 2473
# Comment extension: 21 FE, sub-blocks of up to 255 bytes, 00; fill it to the wanted size.
free = want - len(data) - 3
assert free > 0, len(data)
payload, counter = b"", 0
while len(payload) < free:
    payload += hashlib.sha256(b"Ipg.gif %d" % counter).digest()
    counter += 1
# Split `free` bytes into length-prefixed sub-blocks.
parts, left, pos = [], free, 0
while left > 0:
    k = min(255, left - 1)
    parts.append(bytes([k]) + payload[pos:pos + k])
    pos += k
    left -= k + 1
comment = b"\x21\xfe" + b"".join(parts) + b"\x00"
out = data[:-1] + comment + b"\x3b"
assert len(out) == want, len(out)
c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
record = 4 + len(c.compress(out) + c.flush())
assert record == 2488, record
open("Ipg.gif", "wb").write(out)
PY
