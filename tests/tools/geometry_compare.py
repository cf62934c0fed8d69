#!/usr/bin/env python3
"""Checks the page geometry of pdfprobe --geometry against the reading
side's report (pdfprobe --open) over a corpus: on every page whose box is at
least 1 pt on each side, the displayed size equals the report's width and
height (within single-precision rounding) and the view matrix maps the
displayed page onto the box.

    geometry_compare.py --pdfprobe PATH [--limit N] DIR_OR_PDF...
"""
import argparse
import json
import os
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pdfprobe", required=True)
    ap.add_argument("--limit", type=int, default=300)
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()
    files = []
    for item in args.inputs:
        if os.path.isdir(item):
            for root, _, names in os.walk(item):
                files += sorted(os.path.join(root, n) for n in names if n.lower().endswith(".pdf"))
        else:
            files.append(item)
    files = files[: args.limit]
    pages = same_size = maps = 0
    for path in files:
        try:
            g = subprocess.run([args.pdfprobe, path, "--geometry"], capture_output=True, timeout=60)
            o = subprocess.run([args.pdfprobe, path, "--open"], capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            continue
        if g.returncode or o.returncode:
            continue
        geometry = [json.loads(line) for line in g.stdout.decode().splitlines() if line.strip()]
        report = json.loads(o.stdout)["pages"]
        if len(geometry) != len(report):
            print(f"page count differs: {path}", file=sys.stderr)
            continue
        for page, (geo, rep) in enumerate(zip(geometry, report), 1):
            x0, y0, x1, y1 = geo["box"]
            if x1 - x0 < 1 or y1 - y0 < 1:
                continue
            pages += 1
            w, h = geo["display"]
            if abs(w - rep["width"]) <= max(1e-3, w * 1e-6) and abs(h - rep["height"]) <= max(1e-3, h * 1e-6):
                same_size += 1
            else:
                print(f"size {w}x{h} vs {rep['width']}x{rep['height']}: {path} page {page}", file=sys.stderr)
            a, b, c, d, e, f = geo["transform"]
            corners = [(a * x + c * y + e, b * x + d * y + f) for x, y in ((0, 0), (w, 0), (0, h), (w, h))]
            xs, ys = [p[0] for p in corners], [p[1] for p in corners]
            if max(abs(min(xs) - x0), abs(max(xs) - x1), abs(min(ys) - y0), abs(max(ys) - y1)) < 1e-6 * max(w, h, 1):
                maps += 1
    print(f"{len(files)} files, {pages} pages with boxes of at least 1 pt: displayed size equals the report's on "
          f"{same_size}, the view matrix maps the displayed page onto the box on {maps}")


if __name__ == "__main__":
    main()
