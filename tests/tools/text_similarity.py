#!/usr/bin/env python3
"""Hand-run check of whole-document text against the peers.

For a held-out set of real PDFs (every k-th of the sorted list under
/usr/share/doc, ~300 files), runs `pdfprobe FILE --text`, `pdftotext -layout`
and `mutool draw -F txt`, and reports:

- the word-multiset similarity 2|A n B| / (|A| + |B|) (NFKC, case-folded,
  CJK characters as words of their own) with the better of the two peers,
  and its mean;
- whether the number of pages printed (form feeds + 1) equals pdfinfo's
  page count;
- crashes (a signal or a status other than 0/1) and hangs (30 s).

Not run by ctest. Usage (ours is pdfprobe's --text, or the release page
text benchmark's --doc-text, which prints the same):
  tests/tools/text_similarity.py --probe build/h-x/tests/tools/pdfprobe [--count 300] [--jobs 3] [--worst 15]
  tests/tools/text_similarity.py --bench build/h-x-rel/bench/page_text_bench
"""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import unicodedata

TIMEOUT = 30


def cjk(ch):
    o = ord(ch)
    return (0x3040 <= o <= 0x30FF or 0x3400 <= o <= 0x4DBF or 0x4E00 <= o <= 0x9FFF or 0xAC00 <= o <= 0xD7AF
            or 0xF900 <= o <= 0xFAFF or 0x20000 <= o <= 0x3FFFF)


def words(text):
    text = unicodedata.normalize("NFKC", text).casefold()
    out = collections.Counter()
    for w in text.split():
        cur = []
        for ch in w:
            if cjk(ch):
                if cur:
                    out["".join(cur)] += 1
                    cur = []
                out[ch] += 1
            else:
                cur.append(ch)
        if cur:
            out["".join(cur)] += 1
    return out


def similarity(a, b):
    na, nb = sum(a.values()), sum(b.values())
    if na + nb == 0:
        return 1.0
    return 2 * sum((a & b).values()) / (na + nb)


def run(argv):
    try:
        p = subprocess.run(argv, capture_output=True, timeout=TIMEOUT)
        return p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", ""


def pdfinfo_pages(path):
    code, out = run(["pdfinfo", path])
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return int(m.group(1)) if m else None


def check(ours_argv, path):
    code, ours = run(ours_argv(path))
    _, layout = run(["pdftotext", "-layout", path, "-"])
    _, mu = run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path])
    pages = pdfinfo_pages(path)
    w = words(ours)
    s_layout, s_mu = similarity(w, words(layout)), similarity(w, words(mu))
    printed = ours.count("\f") + 1 if ours else 0
    return {
        "path": path,
        "code": code,
        "sim": max(s_layout, s_mu),
        "peers": similarity(words(layout), words(mu)),
        "pages_ok": pages is None or printed == pages or (pages == 0),
        "pages": pages,
        "printed": printed,
        "words": sum(w.values()),
    }


def corpus(count):
    files = []
    for root, _, names in os.walk("/usr/share/doc"):
        for n in names:
            if n.lower().endswith(".pdf"):
                p = os.path.join(root, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    files.append(p)
    files.sort()
    if not files:
        return []
    step = max(1, len(files) // count)
    # The held-out set: every step-th file, starting from the middle of a step.
    return files[step // 2::step][:count]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe")
    ap.add_argument("--bench")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--worst", type=int, default=15)
    args = ap.parse_args()
    if args.bench:
        ours_argv = lambda p: [args.bench, "--doc-text", p]
    elif args.probe:
        ours_argv = lambda p: [args.probe, p, "--text"]
    else:
        ap.error("give --probe or --bench")
    files = corpus(args.count)
    if not files:
        print("no PDFs under /usr/share/doc")
        return 0
    results = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for r in pool.map(lambda p: check(ours_argv, p), files):
            results.append(r)
    crashes = [r for r in results if r["code"] not in (0, 1)]
    pages_bad = [r for r in results if not r["pages_ok"]]
    mean = sum(r["sim"] for r in results) / len(results)
    peers = sum(r["peers"] for r in results) / len(results)
    print(f"files {len(results)}  mean similarity {mean:.4f}  (peers with each other {peers:.4f})")
    print(f"page counts differing from pdfinfo: {len(pages_bad)}  crashes/hangs: {len(crashes)}")
    for r in crashes:
        print(f"  CRASH/HANG {r['code']} {r['path']}")
    for r in pages_bad:
        print(f"  PAGES printed {r['printed']} pdfinfo {r['pages']} {r['path']}")
    print("lowest similarity (ours vs better peer, peers with each other, our words):")
    for r in sorted(results, key=lambda r: r["sim"])[: args.worst]:
        print(f"  {r['sim']:.3f} {r['peers']:.3f} {r['words']:7d} {r['path']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
