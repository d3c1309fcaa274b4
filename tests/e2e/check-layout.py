#!/usr/bin/env python3
"""Checks the wizard window the UI driver saw (its "layout" lines) against the expected table.

  check-layout.py --dpi N --controls window-96dpi.tsv --pages window-pages.tsv LOG PAGE...

LOG holds one "layout" snapshot per PAGE (welcome, license, folder, copy, finish), in that order.
Every control is compared: class, rectangle in the window's client area, own and on-screen
visibility, text. At N dots per inch every stored number scales on its own, n * N / 96 rounded
half up (as MulDiv does), and a control's place is its parent's place plus its own scaled offset;
the strip aligned to the bottom sits at the scaled client height less its scaled height, and the
page control fills what is above it. Labels size themselves to their text with the fonts of the
machine, so their widths may differ from the stored ones by LABEL_SLACK of the scaled width.
The support line must end before Back begins. The wizard makes each page when it first shows it:
in the snapshot of a PAGE, the controls of the pages not shown yet (those after it in the walk)
are missing, and every other control is there. Prints what differs; exit status 1 when anything does.
"""

import argparse
import pathlib
import re
import sys

# The class each kind of control is made of in the window.
CLASSES = {
    "Form": "TInstallForm", "Panel": "KestuPanel", "Label": "Static", "Button": "Button",
    "PageControl": "KestuPageControl", "TabSheet": "KestuTabSheet", "Image": "KestuImage",
    "Memo": "Edit", "GroupBox": "Button", "Edit": "Edit", "ProgressBar": "msctls_progress32",
    "CheckBox": "Button",
}
# Ideographs take their advance from the machine's fallback font: under Wine 14 pixels where
# the stored widths have 16 (the bold 10-point titles), 27 where 32 at 192 dpi.
LABEL_SLACK = 0.17
# The page each snapshot is taken on, as the tab sheet that shows it.
SHEETS = {"welcome": "WelcomeTabSheet", "license": "LisenseTabSheet", "folder": "DirTabSheet",
          "copy": "ProcessTabSheet", "finish": "OverTabSheet"}
# The controls that must not overlap: (left one, right one).
APART = [("SupportLabel", "LastStepBtn")]


def scale(n, dpi):
    return (n * dpi + 48) // 96


# "{version}" in the tables stands for the version written once in VERSION at the top of the tree.
VERSION = (pathlib.Path(__file__).resolve().parents[2] / "VERSION").read_text(encoding="utf-8").strip()


def read_tsv(path):
    rows = []
    header = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n").replace("{version}", VERSION)
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if header is None:
                header = fields
                continue
            rows.append(dict(zip(header, fields + [""] * (len(header) - len(fields)))))
    return rows


def glob_match(pattern, text):
    regex = ".*".join(re.escape(part) for part in pattern.split("*"))
    return re.fullmatch(regex, text, re.DOTALL) is not None


def parse_layout(line):
    """LAYOUT name class left top width height own shown "text" -> dict"""
    m = re.match(r'LAYOUT (\S+) (\S+) (-?\d+) (-?\d+) (-?\d+) (-?\d+) (yes|no) (yes|no) "(.*)"$', line)
    if not m:
        return None
    name, cls, l, t, w, h, own, shown, text = m.groups()
    return {"name": name, "class": cls, "rect": (int(l), int(t), int(w), int(h)),
            "own": own, "shown": shown, "text": text.replace("\\r\\n", "¶")}


def snapshots(log):
    shots, current = [], {}
    with open(log, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("LAYOUT ") and line.endswith(" missing"):
                current[line.split()[1]] = None
                continue
            seen = parse_layout(line)
            if not seen:
                continue
            current[seen["name"]] = seen
            if seen["name"] == "InstallForm":  # the last line of a snapshot
                shots.append(current)
                current = {}
    return shots


def expected_places(controls, dpi):
    """Rectangle of every control in the window's client area at dpi."""
    places = {}
    client_w, client_h = 0, 0
    for row in controls:
        name = row["control"]
        l, t, w, h = (scale(int(row[k]), dpi) for k in ("left", "top", "width", "height"))
        if row["kind"] == "Form":
            client_w, client_h = w, h
            places[name] = (0, 0, w, h)
            continue
        px, py = places[row["parent"]][:2]
        if name == "BottomPanel":  # aligned to the bottom
            t = client_h - h
        if name == "InstallPage":  # fills the rest
            h = client_h - scale(int(next(r for r in controls if r["control"] == "BottomPanel")["height"]), dpi)
        places[name] = (px + l, py + t, w, h)
    return places


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dpi", type=int, default=96)
    ap.add_argument("--controls", required=True)
    ap.add_argument("--pages", required=True)
    ap.add_argument("log")
    ap.add_argument("page", nargs="+")
    args = ap.parse_args()

    controls = read_tsv(args.controls)
    by_name = {row["control"]: row for row in controls}
    overrides = {}
    for row in read_tsv(args.pages):
        overrides[(row["page"], row["control"])] = row
    places = expected_places(controls, args.dpi)
    shots = snapshots(args.log)
    problems = []
    if len(shots) != len(args.page):
        problems.append(f"{len(shots)} layout snapshots in {args.log}, {len(args.page)} expected")

    def sheet_of(name):
        while name not in ("-", "InstallForm"):
            if by_name[name]["kind"] == "TabSheet":
                return name
            name = by_name[name]["parent"]
        return None

    shown_sheets = set()
    for page, shot in zip(args.page, shots):
        def say(what):
            problems.append(f"{page}: {what}")

        shown_sheets.add(SHEETS[page])

        def own_visible(name):
            o = overrides.get((page, name))
            return o["shown"] if o else by_name[name]["shown"]

        for row in controls:
            name = row["control"]
            seen = shot.get(name)
            made = sheet_of(name) in shown_sheets or sheet_of(name) is None
            if seen is None:
                if made:
                    say(f"{name} missing")
                continue
            if not made:
                say(f"{name} is there before its page was shown")
                continue
            o = overrides.get((page, name), {})
            want_class = CLASSES[row["kind"]]
            if seen["class"].lower() != want_class.lower():
                say(f"{name} is a {seen['class']}, expected {want_class}")
            l, t, w, h = places[name]
            sl, st, sw, sh = seen["rect"]
            if (sl, st, sh) != (l, t, h):
                say(f"{name} at {sl},{st} height {sh}, expected {l},{t} height {h}")
            if row["kind"] == "Label":
                if o.get("width", ".") == "*":
                    if sw <= 0:
                        say(f"{name} has no width")
                elif abs(sw - w) > LABEL_SLACK * w:
                    say(f"{name} width {sw}, expected {w} (labels: within {LABEL_SLACK:.0%})")
            elif sw != w:
                say(f"{name} width {sw}, expected {w}")
            want_own = own_visible(name)
            chain, parent = [want_own], row["parent"]
            while parent not in ("-", "InstallForm"):
                chain.append(own_visible(parent))
                parent = by_name[parent]["parent"]
            want_shown = "yes" if all(v == "yes" for v in chain) else "no"
            if seen["own"] != want_own:
                say(f"{name} own visibility {seen['own']}, expected {want_own}")
            if seen["shown"] != want_shown:
                say(f"{name} on screen {seen['shown']}, expected {want_shown}")
            want_text = o.get("text", ".")
            if want_text == ".":
                want_text = row["text"]
            if not glob_match(want_text, seen["text"]):
                say(f"{name} text \"{seen['text'][:120]}\", expected \"{want_text[:120]}\"")
            if row["lines"] != "-" and seen["text"].count("¶") + 1 != int(row["lines"]):
                say(f"{name} has {seen['text'].count('¶') + 1} lines, expected {row['lines']}")
        for left, right in APART:
            a, b = shot.get(left), shot.get(right)
            if a and b and a["rect"][0] + a["rect"][2] > b["rect"][0]:
                say(f"{left} ends at x = {a['rect'][0] + a['rect'][2]}, over {right} from x = {b['rect'][0]}")

    for p in problems:
        print("    " + p)
    if problems:
        return 1
    print(f"    layout at {args.dpi} dpi: {len(shots)} pages x {len(controls)} controls as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
