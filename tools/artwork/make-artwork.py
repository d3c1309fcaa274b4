#!/usr/bin/env python3
"""Draws the setup program's artwork and writes it under resources/artwork/:

  setup.ico    MAINICON: 16x16 and 32x32, 256 colours (a yellow folder with a blue-handled
               wrench and a red screwdriver)
  welcome.bmp  the welcome page's picture: 160x273, 24 bits, uncompressed, bottom-up
  header.gif   the header of the other pages: GIF89a 485x63, a white-to-blue sweep on white,
               four identical frames, each with its own colour table and a graphic control
               extension whose transparent index (255) no pixel uses
  header.bmp   the same header's first frame: 485x63, 24 bits, uncompressed, bottom-up (what
               setup.exe carries, ready to draw; header.gif is the artwork as first delivered)

Python 3 standard library only; the file formats are written here. Chinese captions are
rendered to grey masks by ImageMagick with a CJK font (Droid Sans Fallback or WenQuanYi).
The output is committed, so builds never run this script; run it again only to change the
artwork:  python3 tools/artwork/make-artwork.py [OUT_DIR]
"""

import math
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, ROOT)

PUBLISHER_WEB = "muzhou.example"  # KESTU_PUBLISHER_WEB in support/Publisher.h

CJK_FONTS = [
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
]
LATIN_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


# ---------------------------------------------------------------- drawing ----

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = clamp(x, x0 + r, x1 - r)
    cy = clamp(y, y0 + r, y1 - r)
    return math.hypot(x - cx, y - cy) <= r


# The emblem in a 32-unit square, painted back to front: (test, colour) pairs.
FOLDER_EDGE = (176, 120, 8)
FOLDER_BACK = (232, 172, 24)
FOLDER_FRONT = (252, 210, 60)
WRENCH_STEEL = (196, 202, 212)
WRENCH_DARK = (96, 104, 120)
WRENCH_HANDLE = (30, 84, 210)
DRIVER_SHAFT = (150, 156, 170)
DRIVER_HANDLE = (214, 32, 32)
DRIVER_DARK = (140, 16, 16)


def emblem_colour(x, y):
    """Colour of the emblem at (x, y) in 0..32 units, or None where it is transparent."""
    colour = None
    # Folder: the back with its tab, then the front flap.
    if in_round_rect(x, y, 1.5, 5.5, 13.5, 11.5, 1.5) or in_round_rect(x, y, 1.5, 8.5, 29.5, 27.5, 1.5):
        colour = FOLDER_EDGE
    if in_round_rect(x, y, 2.5, 6.5, 12.5, 11.5, 1.0) or in_round_rect(x, y, 2.5, 9.5, 28.5, 26.5, 1.0):
        colour = FOLDER_BACK
    skew = (27.5 - y) * 0.12
    if 12.5 <= y <= 27.5 and 1.5 + skew <= x <= 30.5 - skew * 0.2:
        colour = FOLDER_EDGE
    if 13.5 <= y <= 26.5 and 2.5 + skew <= x <= 29.5 - skew * 0.2:
        colour = FOLDER_FRONT
    # Screwdriver: steel shaft from the tip, red handle at the bottom right.
    d = dist_to_segment(x, y, 7.0, 8.0, 19.0, 20.0)
    if d <= 1.3:
        colour = DRIVER_SHAFT
    d = dist_to_segment(x, y, 19.5, 20.5, 25.5, 26.5)
    if d <= 3.2:
        colour = DRIVER_DARK
    if d <= 2.4:
        colour = DRIVER_HANDLE
    # Wrench: open-ended steel head at the top right, blue handle towards the bottom left.
    head = math.hypot(x - 24.0, y - 9.0)
    jaw = math.hypot(x - 26.6, y - 6.4)
    if head <= 5.6 and jaw > 2.6:
        colour = WRENCH_DARK
    if head <= 4.7 and jaw > 3.3:
        colour = WRENCH_STEEL
    d = dist_to_segment(x, y, 21.0, 12.0, 8.0, 25.0)
    if d <= 2.9:
        colour = WRENCH_DARK
    if d <= 2.1:
        colour = WRENCH_HANDLE if dist_to_segment(x, y, 17.5, 15.5, 8.0, 25.0) <= 2.1 else WRENCH_STEEL
    return colour


def draw_emblem(size, samples=4):
    """The emblem at size x size pixels: rows of (r, g, b, alpha 0..1)."""
    rows = []
    n = samples * samples
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = emblem_colour((px + (sx + 0.5) / samples) * 32.0 / size,
                                      (py + (sy + 0.5) / samples) * 32.0 / size)
                    if c:
                        r += c[0]; g += c[1]; b += c[2]; covered += 1
            if covered:
                row.append((r / covered, g / covered, b / covered, covered / n))
            else:
                row.append((0, 0, 0, 0.0))
        rows.append(row)
    return rows


def blend(dst, src, alpha):
    return tuple(d + (s - d) * alpha for d, s in zip(dst, src))


def find_font(candidates):
    for path in candidates:
        if os.path.exists(path):
            return path
    sys.exit("make-artwork: no CJK font found (install fonts-wqy-microhei or fonts-droid-fallback)")


def text_mask(text, font, pointsize):
    """Renders text with ImageMagick; returns (width, height, rows of coverage 0..1)."""
    pgm = subprocess.run(
        ["convert", "-background", "black", "-fill", "white", "-font", font, "-pointsize", str(pointsize),
         "-density", "72", "label:" + text, "-depth", "8", "pgm:-"],
        check=True, capture_output=True).stdout
    parts = pgm.split(maxsplit=4)  # P5 width height maxval data
    width, height, maxval = int(parts[1]), int(parts[2]), int(parts[3])
    data = parts[4]
    return width, height, [[data[y * width + x] / maxval for x in range(width)] for y in range(height)]


def draw_text(canvas, text, font, pointsize, colour, centre_x, top, outline=None):
    width, height, mask = text_mask(text, font, pointsize)
    left = centre_x - width // 2
    if outline:
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                if dx or dy:
                    paint_mask(canvas, mask, left + dx, top + dy, outline)
    paint_mask(canvas, mask, left, top, colour)


def paint_mask(canvas, mask, left, top, colour):
    for y, row in enumerate(mask):
        for x, cover in enumerate(row):
            cy, cx = top + y, left + x
            if cover and 0 <= cy < len(canvas) and 0 <= cx < len(canvas[0]):
                canvas[cy][cx] = blend(canvas[cy][cx], colour, cover)


# ---------------------------------------------------------------- formats ----

def bmp_24(canvas):
    """An uncompressed bottom-up 24-bit bitmap file."""
    height, width = len(canvas), len(canvas[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(canvas):
        line = bytearray()
        for r, g, b in row:
            line += bytes((round(b), round(g), round(r)))
        pixels += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + bytes(pixels)


def icon_palette():
    """256 colours: the 6x6x6 cube, then greys and the emblem's own colours."""
    palette = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    palette += [FOLDER_EDGE, FOLDER_BACK, FOLDER_FRONT, WRENCH_STEEL, WRENCH_DARK, WRENCH_HANDLE,
                DRIVER_SHAFT, DRIVER_HANDLE, DRIVER_DARK]
    grey = 8
    while len(palette) < 256:
        palette.append((grey, grey, grey))
        grey += 8
    return palette


def nearest(palette, colour):
    return min(range(len(palette)), key=lambda i: sum((p - c) ** 2 for p, c in zip(palette[i], colour)))


def icon_image(size, palette):
    """One 8-bit icon image (BITMAPINFOHEADER, palette, XOR bits, AND mask)."""
    emblem = draw_emblem(size, samples=8)
    xor_stride = (size + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(emblem):
        line = bytearray()
        bits = bytearray(and_stride)
        for x, (r, g, b, a) in enumerate(row):
            if a >= 0.5:
                line.append(nearest(palette, (r, g, b)))
            else:
                line.append(0)
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line + bytes(xor_stride - len(line))
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return info + colours + bytes(xor) + bytes(mask)


def ico(sizes):
    palette = icon_palette()
    images = [icon_image(size, palette) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def lzw_gif(indices, min_code_size=8):
    """GIF's variable-length LZW (codes packed least significant bit first), in sub-blocks."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    acc = nbits = 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def fresh():
        return {bytes((i,)): i for i in range(clear)}

    table, next_code, width = fresh(), end + 1, min_code_size + 1
    emit(clear, width)
    prefix = b""
    for value in indices:
        candidate = prefix + bytes((value,))
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], width)
        if next_code < 4096:
            table[candidate] = next_code
            # The decoder widens its codes once the table reaches the current width's limit.
            if next_code == (1 << width) and width < 12:
                width += 1
            next_code += 1
        else:
            emit(clear, width)
            table, next_code, width = fresh(), end + 1, min_code_size + 1
        prefix = bytes((value,))
    if prefix:
        emit(table[prefix], width)
    emit(end, width)
    if nbits:
        out.append(acc & 0xFF)
    blocks = bytearray((min_code_size,))
    for i in range(0, len(out), 255):
        piece = out[i:i + 255]
        blocks += bytes((len(piece),)) + piece
    return bytes(blocks + b"\x00")


def gif_frames(width, height, indices, palette, frames):
    table = b"".join(bytes(c) for c in palette)
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)  # global table of 256 colours
    out += table
    data = lzw_gif(indices)
    for _ in range(frames):
        # Graphic control extension: transparency flag, delay 0, transparent index 255.
        out += b"\x21\xF9\x04" + struct.pack("<BHB", 0x01, 0, 255) + b"\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0x87)  # local table of 256
        out += table + data
    out += b"\x3B"
    return bytes(out)


# ---------------------------------------------------------------- artwork ----

def welcome_picture():
    width, height = 160, 273
    top, bottom = (10, 52, 140), (88, 160, 232)
    canvas = []
    for y in range(height):
        t = y / (height - 1)
        canvas.append([tuple(a + (b - a) * t for a, b in zip(top, bottom))] * width)
    canvas = [list(row) for row in canvas]
    cjk = find_font(CJK_FONTS)
    draw_text(canvas, "青柚百宝", cjk, 30, (230, 32, 36), width // 2, 16, outline=(255, 255, 255))
    draw_text(canvas, "安装向导", cjk, 20, (255, 214, 0), width // 2, 60, outline=(20, 40, 90))
    emblem_size = 80
    emblem = draw_emblem(emblem_size, samples=4)
    left, top_y = (width - emblem_size) // 2, 112
    for y, row in enumerate(emblem):
        for x, (r, g, b, a) in enumerate(row):
            if a:
                canvas[top_y + y][left + x] = blend(canvas[top_y + y][left + x], (r, g, b), a)
    latin = LATIN_FONT if os.path.exists(LATIN_FONT) else cjk
    draw_text(canvas, PUBLISHER_WEB, latin, 10, (255, 255, 255), width // 2, 244)
    return bmp_24(canvas)


def header_sweep():
    """The header's pixels as palette indices, and the palette."""
    width, height = 485, 63
    blue = (40, 104, 208)
    palette = [tuple(round(255 + (c - 255) * i / 254) for c in blue) for i in range(255)]
    palette.append((0, 0, 0))  # index 255: the transparent colour, used by no pixel
    indices = bytearray()
    for y in range(height):
        for x in range(width):
            # The sweep's edge curves through the strip; left of it the ground stays white.
            edge = 215 + 30 * math.sin(math.pi * y / (height - 1))
            t = clamp((x - edge) / (width - edge)) ** 1.4
            indices.append(round(t * 254))
    return width, height, bytes(indices), palette


def header_picture():
    width, height, indices, palette = header_sweep()
    return gif_frames(width, height, indices, palette, frames=4)


def header_bitmap():
    """The header's first frame as the bitmap the program carries, ready to draw."""
    width, height, indices, palette = header_sweep()
    return bmp_24([[palette[indices[y * width + x]] for x in range(width)] for y in range(height)])


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "resources", "artwork")
    os.makedirs(out_dir, exist_ok=True)
    outputs = {
        "setup.ico": ico([16, 32]),
        "welcome.bmp": welcome_picture(),
        "header.gif": header_picture(),
        "header.bmp": header_bitmap(),
    }
    for name, data in outputs.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
