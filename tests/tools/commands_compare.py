#!/usr/bin/env python3
"""Runs sarnitex-cli info, text and render over a corpus of real PDFs next to
poppler's pdfinfo, pdftotext and pdftoppm (and mutool draw), and prints how
often they agree.

    commands_compare.py --cli PATH [--limit N] [--jobs N] [--seed S] DIR_OR_PDF...

info: pages, encrypted, version, title (trimmed) and the first page's size
(pdfinfo's "Page size", swapped for "Page rot" 90/270; within 0.01 pt) agree.
text: the word-multiset similarity with pdftotext -layout (NFKC, case
folded, CJK characters as words of their own) over files both read, and the
form-feed lines + 1 against pdfinfo's page count.
render: page 1 and one random page at 72 and 150 dpi against pdftoppm
-cropbox and mutool draw: the size within 1 px of pdftoppm's, and under 5 %
of the common pixels off by more than 32 in a channel against the closer
peer. Every run of ours has a 30 s limit; crashes and hangs are counted.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import zlib

TIMEOUT = 30


def run(argv, timeout=TIMEOUT):
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def pdfinfo(path):
    code, out, _ = run(["pdfinfo", "-f", "1", "-l", "1", path])
    if code != 0:
        return None
    info = {}
    for line in out.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition(":")
        # Indented lines belong to a nested listing; the first entry counts.
        if line[:1].isspace() or key.strip() in info:
            continue
        info[key.strip()] = value.strip()
    return info


def catalog_version(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    m = re.search(rb"/Version\s*/(\d\.\d)", data)
    return m.group(1).decode() if m else None


def compare_info(cli, path):
    ref = pdfinfo(path)
    code, out, err = run([cli, "info", path])
    if code == "timeout":
        return {"hang": True}
    if code not in (0, 1):
        return {"crash": True}
    if ref is None:
        return {"peer_failed": True, "ours_ok": code == 0}
    if code != 0:
        return {"ours_failed": True, "detail": err.decode("utf-8", "replace").strip()}
    import json
    ours = json.loads(out)
    checks = {}
    checks["pages"] = str(ours["pages"]) == ref.get("Pages")
    checks["encrypted"] = ours["encrypted"] == ref.get("Encrypted", "no").startswith("yes")
    version = ref.get("PDF version")
    cat = catalog_version(path)
    if cat and version and cat < version:
        version = cat
    checks["version"] = ours["pdf_version"] == version
    title = ref.get("Title")
    checks["title"] = (ours["title"] or "").strip() == (title or "").strip()
    m = re.match(r"([\d.]+) x ([\d.]+) pts", ref.get("Page    1 size", ""))
    if m and ours["first_page_pt"]:
        w, h = float(m.group(1)), float(m.group(2))
        if ref.get("Page    1 rot", "0") in ("90", "270"):
            w, h = h, w
        ow, oh = ours["first_page_pt"]
        checks["size"] = abs(ow - w) <= 0.01 and abs(oh - h) <= 0.01
    else:
        checks["size"] = m is None and not ours["first_page_pt"]
    return {"checks": checks, "pages": ref.get("Pages")}


def is_cjk(ch):
    o = ord(ch)
    return (0x2E80 <= o <= 0x9FFF) or (0xAC00 <= o <= 0xD7AF) or (0xF900 <= o <= 0xFAFF) or (0x20000 <= o <= 0x2FFFF)


def words(text):
    text = unicodedata.normalize("NFKC", text).casefold()
    out = collections.Counter()
    for token in text.split():
        current = ""
        for ch in token:
            if is_cjk(ch):
                if current:
                    out[current] += 1
                    current = ""
                out[ch] += 1
            else:
                current += ch
        if current:
            out[current] += 1
    return out


def similarity(a, b):
    total = sum((a | b).values())
    return 1.0 if total == 0 else sum((a & b).values()) / total


def compare_text(cli, path, pages):
    code, out, err = run([cli, "text", path])
    if code == "timeout":
        return {"hang": True}
    if code not in (0, 1):
        return {"crash": True}
    rc, ref, _ = run(["pdftotext", "-layout", path, "-"])
    if rc != 0:
        return {"peer_failed": True, "ours_ok": code == 0}
    if code != 0 and not out:
        return {"ours_failed": True, "detail": err.decode("utf-8", "replace").strip()}
    ours_text = out.decode("utf-8", "replace")
    feeds = ours_text.count("\n\f\n") + (1 if ours_text.startswith("\f\n") else 0)
    return {
        "similarity": similarity(words(ours_text), words(ref.decode("utf-8", "replace").replace("\f", " "))),
        "pages_ok": pages is not None and str(feeds + 1) == str(pages),
    }


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"P7"):
        # Ours: straight RGBA; shown over white, as the peers' pages are.
        end = data.index(b"ENDHDR\n") + 7
        head = data[:end].decode()
        w = int(re.search(r"WIDTH (\d+)", head).group(1))
        h = int(re.search(r"HEIGHT (\d+)", head).group(1))
        depth = int(re.search(r"DEPTH (\d+)", head).group(1))
        px = data[end:]
        if depth != 4:
            return w, h, depth, px
        rgb = bytearray(w * h * 3)
        for i in range(w * h):
            a = px[4 * i + 3]
            for c in range(3):
                rgb[3 * i + c] = (px[4 * i + c] * a + 255 * (255 - a) + 127) // 255
        return w, h, 3, bytes(rgb)
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, 3, data[m.end():]


def off_fraction(a, b):
    wa, ha, ca, da = a
    wb, hb, cb, db = b
    w, h = min(wa, wb), min(ha, hb)
    if w == 0 or h == 0:
        return 1.0
    off = 0
    step = max(1, (w * h) // 200000)  # sample large pages
    count = 0
    for i in range(0, w * h, step):
        y, x = divmod(i, w)
        pa = (y * wa + x) * ca
        pb = (y * wb + x) * cb
        count += 1
        if max(abs(da[pa] - db[pb]), abs(da[pa + 1] - db[pb + 1]), abs(da[pa + 2] - db[pb + 2])) > 32:
            off += 1
    return off / count


def compare_render(cli, path, pages, rng, tmp):
    results = []
    try:
        n = int(pages)
    except (TypeError, ValueError):
        return results
    chosen = sorted({1, rng.randint(1, n)})
    for page in chosen:
        for dpi in (72, 150):
            ours_path = os.path.join(tmp, f"ours-{page}-{dpi}.pam")
            code, _, err = run([cli, "render", path, "--page", str(page), "--dpi", str(dpi), "--out", ours_path])
            entry = {"page": page, "dpi": dpi}
            if code == "timeout":
                entry["hang"] = True
            elif code not in (0, 1):
                entry["crash"] = True
            elif code != 0:
                entry["ours_failed"] = err.decode("utf-8", "replace").strip()
            base = os.path.join(tmp, f"ppm-{page}-{dpi}")
            rc, _, _ = run(["pdftoppm", "-cropbox", "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile",
                            path, base])
            # A .ppm page, over white: mutool's .pam pages keep a transparent background.
            mu = os.path.join(tmp, f"mu-{page}-{dpi}.ppm")
            mc, _, _ = run(["mutool", "draw", "-q", "-r", str(dpi), "-o", mu, path, str(page)])
            if code == 0:
                ours = read_pnm(ours_path)
                peers = []
                if rc == 0 and os.path.exists(base + ".ppm"):
                    ppm = read_pnm(base + ".ppm")
                    entry["size_ok"] = abs(ppm[0] - ours[0]) <= 1 and abs(ppm[1] - ours[1]) <= 1
                    peers.append(ppm)
                if mc == 0 and os.path.exists(mu):
                    peers.append(read_pnm(mu))
                if peers:
                    entry["off"] = min(off_fraction(ours, p) for p in peers)
            entry["peer_ok"] = rc == 0
            results.append(entry)
    return results


def one(cli, path, seed, do_render):
    # A stable choice of page per file (str hashes change from run to run).
    rng = random.Random(seed + zlib.crc32(path.encode()) % 1000)
    with tempfile.TemporaryDirectory() as tmp:
        info = compare_info(cli, path)
        text = compare_text(cli, path, info.get("pages"))
        render = compare_render(cli, path, info.get("pages"), rng, tmp) if do_render else []
    return path, info, text, render


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--limit", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-render", action="store_true")
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()
    files = []
    for item in args.inputs:
        if os.path.isdir(item):
            for root, _, names in os.walk(item):
                files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
        else:
            files.append(item)
    random.Random(args.seed).shuffle(files)
    files = files[: args.limit]

    info_total = collections.Counter()
    info_files = 0
    sims = []
    page_ok = 0
    text_files = 0
    render_pages = 0
    render_size = 0
    render_close = 0
    crashes = hangs = 0
    ours_failed = peer_failed_ours_ok = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, info, text, render in pool.map(lambda p: one(args.cli, p, args.seed, not args.no_render), files):
            crashes += bool(info.get("crash")) + bool(text.get("crash")) + sum(bool(r.get("crash")) for r in render)
            hangs += bool(info.get("hang")) + bool(text.get("hang")) + sum(bool(r.get("hang")) for r in render)
            if "checks" in info:
                info_files += 1
                for k, v in info["checks"].items():
                    info_total[k] += bool(v)
                    if not v:
                        print(f"info {k} differs: {path}", file=sys.stderr)
                if all(info["checks"].values()):
                    info_total["all"] += 1
            elif info.get("ours_failed"):
                ours_failed += 1
                print(f"info failed: {path}: {info.get('detail')}", file=sys.stderr)
            elif info.get("peer_failed") and info.get("ours_ok"):
                peer_failed_ours_ok += 1
            if "similarity" in text:
                text_files += 1
                sims.append(text["similarity"])
                page_ok += text["pages_ok"]
                if text["similarity"] < 0.9:
                    print(f"text similarity {text['similarity']:.3f}: {path}", file=sys.stderr)
            for r in render:
                if "off" in r:
                    render_pages += 1
                    render_size += r.get("size_ok", True)
                    render_close += r["off"] < 0.05
                    if r["off"] >= 0.05 or not r.get("size_ok", True):
                        print(f"render page {r['page']} at {r['dpi']}: off {r['off']:.3f} size_ok "
                              f"{r.get('size_ok')}: {path}", file=sys.stderr)
    print(f"files: {len(files)}; crashes {crashes}, hangs {hangs}")
    if info_files:
        print(f"info: {info_files} files both read; all fields agree on {info_total['all']} "
              f"({100 * info_total['all'] / info_files:.1f} %); " +
              ", ".join(f"{k} {100 * info_total[k] / info_files:.1f} %"
                        for k in ("pages", "encrypted", "version", "title", "size")))
    print(f"info: ours failed where pdfinfo read {ours_failed}; pdfinfo failed where ours read {peer_failed_ours_ok}")
    if sims:
        print(f"text: {text_files} files; mean similarity {sum(sims) / len(sims):.4f}; "
              f"form feeds + 1 = pages on {page_ok} ({100 * page_ok / text_files:.1f} %)")
    if render_pages:
        print(f"render: {render_pages} pages; size within 1 px {100 * render_size / render_pages:.1f} %; "
              f"under 5 % of pixels off {100 * render_close / render_pages:.1f} %")


if __name__ == "__main__":
    main()
