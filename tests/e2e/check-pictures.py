#!/usr/bin/env python3
"""Checks the wizard's pictures on screen at a resolution against the artwork drawn at 96 dpi.

  check-pictures.py --dpi N --log LOG --welcome SHOT --folder SHOT [--ground "R G B"]

LOG holds the UI driver's "WHERE CTRL x y w h" lines (screen places of client areas) for
BeginImage, TopLogo2, TitleCapLabel and ContentMemo; SHOT are screenshots of the welcome and folder pages.
Both pictures fill their places scaled by N / 96 from their top-left corners (a place cuts off
what does not fit, as the welcome picture's last rows at 96 dpi). So a pixel near a far edge of
a place shows the artwork's colour at the matching point: within the range of the artwork's
pixels around it (any smooth filter mixes those), a few levels either way. The subtitle over the
header shows the header behind it: along the label's bottom row (no text there) each pixel is
the colour just below the label, where the header is drawn uncovered. Below the header's place,
right of the folder text, the page shows its ground (the window colour: white unless --ground says otherwise). Prints what differs; exit status 1 when anything does.
"""

import argparse
import pathlib
import subprocess
import sys

ARTWORK = pathlib.Path(__file__).resolve().parents[2] / "resources" / "artwork"
SLACK = 6        # levels a filter may round beyond the artwork's local range
CONTINUITY = 12  # levels between a pixel of the label's ground and the header just below it


def read_ppm(source):
    """Any picture ImageMagick reads ("file.gif[0]") as (width, height, rows of (r, g, b))."""
    data = subprocess.run(["convert", source, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6 width height maxval, separated by blanks
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    pixels = [[tuple(data[at + 3 * (y * width + x):at + 3 * (y * width + x) + 3]) for x in range(width)]
              for y in range(height)]
    return width, height, pixels


def places(log):
    found = {}
    for line in open(log, encoding="utf-8"):
        parts = line.split()
        if len(parts) == 6 and parts[0] == "WHERE":
            found[parts[1]] = tuple(int(v) for v in parts[2:])
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dpi", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--welcome", required=True)
    ap.add_argument("--folder", required=True)
    ap.add_argument("--ground", default="255 255 255")
    args = ap.parse_args()
    where = places(args.log)
    ground = tuple(int(v) for v in args.ground.split())
    problems = []
    shots = {}

    def shot(name):
        if name not in shots:
            shots[name] = read_ppm(name)[2]
        return shots[name]

    ratio = args.dpi / 96
    for control, picture, screenshot in (("BeginImage", "welcome.bmp", args.welcome),
                                         ("TopLogo2", "header.gif[0]", args.folder)):
        if control not in where:
            problems.append(f"no place of {control} in the log")
            continue
        px, py, pw, ph = where[control]
        aw, ah, art = read_ppm(str(ARTWORK / picture))
        # The artwork's part that the place shows at 96 dpi, and points 3 pixels in from its edges.
        vw, vh = min(aw, round(pw / ratio)), min(ah, round(ph / ratio))
        points = [(x, y) for x in (3, vw // 2, vw - 4) for y in (3, vh // 2, vh - 4)]
        for ax, ay in points:
            sx, sy = px + int((ax + 0.5) * ratio), py + int((ay + 0.5) * ratio)
            seen = shot(screenshot)[sy][sx]
            around = [art[y][x] for y in range(max(0, ay - 1), min(ah, ay + 2)) for x in range(max(0, ax - 1), min(aw, ax + 2))]
            for channel in range(3):
                low = min(c[channel] for c in around) - SLACK
                high = max(c[channel] for c in around) + SLACK
                if not low <= seen[channel] <= high:
                    problems.append(f"{control} at {sx - px},{sy - py}: {seen}, the artwork's {picture} at {ax},{ay} "
                                    f"shows {art[ay][ax]} (range {[min(c[i] for c in around) for i in range(3)]}-"
                                    f"{[max(c[i] for c in around) for i in range(3)]})")
                    break
        if control == "TopLogo2":
            page = shot(screenshot)
            # Right of the folder text, whose memo begins just below the header.
            below = py + ph + 2
            memo = where.get("ContentMemo", (px, 0, pw - 8, 0))
            for x in range(memo[0] + memo[2] + 1, px + pw - 1, 2):
                if page[below][x] != ground:
                    problems.append(f"below the header at {x - px},{below - py}: {page[below][x]}, not the page's {ground}")
                    break
            if "TitleCapLabel" in where:
                lx, ly, lw, lh = where["TitleCapLabel"]
                y = ly + lh - 1
                for x in range(lx + 1, lx + lw - 1, 4):
                    a, b = page[y][x], page[y + 2][x]
                    if max(abs(a[i] - b[i]) for i in range(3)) > CONTINUITY:
                        problems.append(f"the subtitle's ground at {x - px},{y - py} is {a}, the header just below "
                                        f"it {b}")
                        break
            else:
                problems.append("no place of TitleCapLabel in the log")
    for p in problems:
        print("    " + p)
    if problems:
        return 1
    print(f"    pictures at {args.dpi} dpi: the artwork's colours at the far edges, the subtitle over the header")
    return 0


if __name__ == "__main__":
    sys.exit(main())
