#!/usr/bin/env python3
"""Region text of the top half of one-column pages next to pdftotext's text
of the same area: word similarity 2*|A&B|/(|A|+|B|) on word multisets.

usage: region_compare.py PDFPROBE PDF... [--pages K]

For each PDF the first K pages (default 3) that are one-column and unturned
are compared: `pdfprobe PDF --region 0,0,W,H/2 --page N` next to
`pdftotext -f N -l N -x 0 -y 0 -W W -H H/2 PDF -`. A page counts as one-column
when few lines of `pdftotext -layout` hold two runs of text split by a wide
gap. Prints one line per page, then the mean and the worst. Not a test: a
check run by hand.
"""
import collections
import re
import subprocess
import sys


def run(args):
    r = subprocess.run(args, capture_output=True, timeout=120)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def page_size(pdf, n):
    info = run(["pdfinfo", "-f", str(n), "-l", str(n), pdf])
    if info is None:
        return None
    size = re.search(r"Page +%d size: +([\d.]+) x ([\d.]+)" % n, info)
    rot = re.search(r"Page +%d rot: +(\d+)" % n, info)
    if not size or (rot and int(rot.group(1)) % 360 != 0):
        return None
    return float(size.group(1)), float(size.group(2))


def page_count(pdf):
    info = run(["pdfinfo", pdf])
    m = re.search(r"^Pages: +(\d+)", info or "", re.M)
    return int(m.group(1)) if m else 0


def one_column(pdf, n):
    text = run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), pdf, "-"])
    if not text:
        return False
    lines = [l for l in text.splitlines() if len(l.split()) >= 4]
    if len(lines) < 10:
        return False
    split = sum(1 for l in lines if re.search(r"\S {6,}\S", l.strip()))
    return split <= 0.1 * len(lines)


def words(text):
    return collections.Counter(text.split())


def similarity(a, b):
    total = sum(a.values()) + sum(b.values())
    return 1.0 if total == 0 else 2 * sum((a & b).values()) / total


def main():
    args = sys.argv[1:]
    per_file = 3
    if "--pages" in args:
        i = args.index("--pages")
        per_file = int(args[i + 1])
        del args[i : i + 2]
    probe, pdfs = args[0], args[1:]
    results = []
    for pdf in pdfs:
        taken = 0
        for n in range(1, page_count(pdf) + 1):
            if taken == per_file:
                break
            size = page_size(pdf, n)
            if size is None or not one_column(pdf, n):
                continue
            w, h = size
            ours = run([probe, pdf, "--region", "0,0,%g,%g" % (w, h / 2), "--page", str(n)])
            peer = run(["pdftotext", "-f", str(n), "-l", str(n), "-x", "0", "-y", "0", "-W", "%d" % round(w),
                        "-H", "%d" % round(h / 2), pdf, "-"])
            if ours is None or peer is None or not peer.split():
                continue
            s = similarity(words(ours), words(peer))
            results.append((s, pdf, n))
            taken += 1
            print("%.4f %s page %d" % (s, pdf, n))
    if not results:
        print("no pages compared")
        return 1
    worst = min(results)
    print("pages %d, files %d, mean %.4f, worst %.4f (%s page %d)" %
          (len(results), len({r[1] for r in results}), sum(r[0] for r in results) / len(results), worst[0],
           worst[1], worst[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
