#!/usr/bin/env python3
"""interp_trace against `mutool trace` on real PDF files.

For every page of every file: interp_trace must not crash or hang (60 s a
file), must print an `end` line per page, and must balance its clip and
group pushes and pops. On pages without annotations, the fill and stroke
calls (shading, pattern and invisible paints left out) are compared with
mutool's fill_path and stroke_path outside tile and mask elements.

usage: interp_trace_compare.py INTERP_TRACE [--jobs N] [--timeout S] [--list FILE] [--worst N] [PDF...]
Without PDFs, every *.pdf (and *.pdf.gz, unpacked to a temporary
directory) under /usr/share/doc, /usr/share/texlive and /usr/share/texmf.
"""
import argparse
import concurrent.futures
import gzip
import os
import re
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60
LIMITS = {"timeout": TIMEOUT}  # seconds a file, set from the command line
SKIPPED_ELEMENTS = ("tile", "clip_mask", "mask")


def find_pdfs(tmp):
    out = []
    for root in ("/usr/share/doc", "/usr/share/texlive", "/usr/share/texmf"):
        for dirpath, _, files in os.walk(root):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                if name.endswith(".pdf"):
                    out.append(path)
                elif name.endswith(".pdf.gz"):
                    target = os.path.join(tmp, f"{len(out)}_{name[:-3]}")
                    try:
                        with gzip.open(path) as src, open(target, "wb") as dst:
                            dst.write(src.read())
                        out.append(target)
                    except OSError:
                        pass
    return sorted(set(out))


def ours(tool, pdf):
    """Per page: header fields, fill and stroke counts, end line, balance."""
    start = time.monotonic()
    try:
        proc = subprocess.run([tool, pdf, "--all-pages"], capture_output=True, timeout=LIMITS["timeout"])
    except subprocess.TimeoutExpired:
        return {"status": "timeout", "seconds": LIMITS["timeout"]}
    seconds = time.monotonic() - start
    if proc.returncode < 0 or proc.returncode >= 2:
        return {"status": f"crash {proc.returncode}", "stderr": proc.stderr.decode(errors="replace")[-500:]}
    if proc.returncode == 1:
        return {"status": "unopened", "stderr": proc.stderr.decode(errors="replace").strip()}
    pages = []
    page = None
    for line in proc.stdout.decode(errors="replace").splitlines():
        if line.startswith("page "):
            f = line.split()
            page = {"n": int(f[1]), "annots": int(f[-1]), "fill": 0, "stroke": 0, "clips": 0, "groups": 0,
                    "balanced": True, "end": None}
            pages.append(page)
        elif page is None:
            continue
        elif line.startswith(("draw_path ", "draw_rect ")):
            if " paint shading" in line or " paint pattern" in line or " paint #00000000 DeviceGray 0 " in line:
                continue
            page["stroke" if line.split(" ", 2)[1] == "stroke" else "fill"] += 1
        elif line.startswith("push_clip_path"):
            page["clips"] += 1
        elif line == "pop_clip_path":
            page["clips"] -= 1
            page["balanced"] &= page["clips"] >= 0
        elif line.startswith("push_transparency_group"):
            page["groups"] += 1
        elif line == "pop_transparency_group":
            page["groups"] -= 1
            page["balanced"] &= page["groups"] >= 0
        elif line.startswith("end "):
            page["end"] = line
            page["balanced"] &= page["clips"] == 0 and page["groups"] == 0
    return {"status": "ok", "pages": pages, "seconds": seconds}


TAG = re.compile(rb"^\s*<(/?)([a-z_]+)([^>]*?)(/?)>")


def theirs(pdf):
    """Per page number: mutool's fill_path and stroke_path counts outside
    tiles and masks; None when mutool fails on the file."""
    start = time.monotonic()
    try:
        proc = subprocess.run(["mutool", "trace", pdf], capture_output=True, timeout=LIMITS["timeout"] * 2)
    except subprocess.TimeoutExpired:
        return None, LIMITS["timeout"] * 2
    seconds = time.monotonic() - start
    counts = {}
    page = None
    skip = 0
    for line in proc.stdout.splitlines():
        m = TAG.match(line)
        if not m:
            continue
        closing, name, attrs, selfclose = m.group(1), m.group(2).decode(), m.group(3), m.group(4)
        if name == "page" and not closing:
            num = re.search(rb'number="(\d+)"', attrs)
            page = int(num.group(1)) if num else None
            counts[page] = {"fill": 0, "stroke": 0}
            skip = 0
        elif name in SKIPPED_ELEMENTS and not selfclose:
            skip += -1 if closing else 1
        elif page is not None and not closing and skip == 0 and name in ("fill_path", "stroke_path"):
            counts[page]["fill" if name == "fill_path" else "stroke"] += 1
    return (counts if counts else None), seconds


def compare(tool, pdf):
    mine = ours(tool, pdf)
    if mine["status"] != "ok":
        return pdf, mine, None, 0
    other, their_seconds = theirs(pdf)
    return pdf, mine, other, their_seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("pdfs", nargs="*")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=TIMEOUT, help="seconds a file (60)")
    ap.add_argument("--worst", type=int, default=15)
    ap.add_argument("--list", help="write one line per compared page here")
    args = ap.parse_intermixed_args()
    LIMITS["timeout"] = args.timeout

    tmp = tempfile.mkdtemp(prefix="interp_trace_compare_")
    pdfs = args.pdfs or find_pdfs(tmp)
    results = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for r in pool.map(lambda p: compare(args.tool, p), pdfs):
            results.append(r)

    files = len(results)
    problems = []
    unopened = []
    pages_total = pages_ended = pages_balanced = 0
    compared = same_both = same_fill = same_stroke = same_sum = 0
    mismatches = []
    lines = []
    ours_seconds = theirs_seconds = 0.0
    for pdf, mine, other, their_seconds in results:
        if mine["status"] == "unopened" and theirs(pdf)[0] is None:
            unopened.append(pdf)  # not a readable PDF for mutool either
            continue
        if mine["status"] != "ok":
            problems.append(f"{mine['status']}: {pdf} {mine.get('stderr', '')}")
            continue
        ours_seconds += mine["seconds"]
        theirs_seconds += their_seconds
        for p in mine["pages"]:
            pages_total += 1
            pages_ended += p["end"] is not None
            pages_balanced += p["balanced"]
            if p["end"] is None:
                problems.append(f"no end line: {pdf} page {p['n']}")
            if not p["balanced"]:
                problems.append(f"unbalanced: {pdf} page {p['n']}")
            if other is None or p["annots"] != 0 or p["n"] not in other:
                continue
            t = other[p["n"]]
            compared += 1
            f_ok = p["fill"] == t["fill"]
            s_ok = p["stroke"] == t["stroke"]
            same_fill += f_ok
            same_stroke += s_ok
            same_both += f_ok and s_ok
            same_sum += p["fill"] + p["stroke"] == t["fill"] + t["stroke"]
            lines.append(f"{pdf}\t{p['n']}\t{p['fill']}\t{t['fill']}\t{p['stroke']}\t{t['stroke']}")
            if not (f_ok and s_ok):
                off = abs(p["fill"] - t["fill"]) + abs(p["stroke"] - t["stroke"])
                mismatches.append((off, pdf, p["n"], p["fill"], t["fill"], p["stroke"], t["stroke"]))

    if args.list:
        with open(args.list, "w") as f:
            f.write("file\tpage\tfill\tmutool_fill\tstroke\tmutool_stroke\n")
            f.write("\n".join(lines) + "\n")

    def pct(a, b):
        return f"{100.0 * a / b:.2f}%" if b else "n/a"

    print(f"files: {files} ({len(unopened)} unreadable by both tools), pages: {pages_total}")
    print(f"files with problems (crash, timeout, unopened): {sum(1 for p in problems if not p.startswith(('no end', 'unbalanced')))}")
    print(f"pages with an end line: {pages_ended} ({pct(pages_ended, pages_total)})")
    print(f"pages balanced: {pages_balanced} ({pct(pages_balanced, pages_total)})")
    print(f"pages compared (no annotations, mutool read them): {compared}")
    print(f"  fill and stroke counts equal: {same_both} ({pct(same_both, compared)})")
    print(f"  fill counts equal: {same_fill} ({pct(same_fill, compared)})")
    print(f"  stroke counts equal: {same_stroke} ({pct(same_stroke, compared)})")
    print(f"  fill+stroke totals equal: {same_sum} ({pct(same_sum, compared)})")
    print(f"time: interp_trace {ours_seconds:.1f} s, mutool trace {theirs_seconds:.1f} s")
    for p in problems[:50]:
        print("problem:", p)
    mismatches.sort(reverse=True)
    for off, pdf, n, f, tf, s, ts in mismatches[: args.worst]:
        print(f"mismatch {off}: {pdf} page {n}: fill {f} vs {tf}, stroke {s} vs {ts}")
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
