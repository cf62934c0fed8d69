#!/usr/bin/env python3
"""Damaged-file check: every page a peer draws from a damaged file, we draw.

    damaged_compare.py make DIR [--sources N]
    damaged_compare.py run --pdfprobe PATH [--jobs N] [--max-pages K] [--out REPORT.json] DIR_OR_PDF...

make picks real PDFs under /usr/share/doc (spread over sizes and makers),
adds copies rewritten by qpdf (object streams, linearised, encrypted with an
empty user password) and writes damaged variants of each: cut at 50, 80, 95
and 99 % of the length, every object offset shifted, the cross-reference
section moved, the cross-reference table removed, a garbage startxref value,
the trailer removed, object streams cut short, and runs of zeroed bytes.

run draws each variant's pages 1..K at 36 dpi with `mutool draw` and
`pdftoppm` and with `pdfprobe --render` (30 s, 4 GiB address space per
page). A page counts as drawn when a file came out and not every pixel is
white. A miss is a page that a peer drew and we did not (an error, a crash,
a hang, or a blank page). The misses are printed, file by file, with the
message we gave.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 30
ADDRESS_SPACE = 4 << 30
DPI = 36

DAMAGES = ("cut50", "cut80", "cut95", "cut99", "shift-objects", "shift-xref", "no-xref-table",
           "startxref-garbage", "no-trailer", "objstm-cut", "zero-runs")


# ---------------------------------------------------------------------------
# Corpus.

def producer(path):
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
            f.seek(max(0, os.path.getsize(path) - 4096))
            tail = f.read()
    except OSError:
        return "?"
    m = re.search(rb"/Producer\s*\(([^)]{0,40})", head + tail)
    kind = m.group(1).split(b" ")[0].decode(errors="replace") if m else "?"
    xref_stream = b"/XRef" in tail or b"/ObjStm" in head
    return f"{kind}-{'xs' if xref_stream else 'xt'}"


def pick_sources(count, rng):
    found = []
    for root, _, files in os.walk("/usr/share/doc"):
        for name in files:
            if name.endswith(".pdf"):
                p = os.path.join(root, name)
                if not os.path.islink(p) and 2000 < os.path.getsize(p) < 3_000_000:
                    found.append(p)
    found.sort()
    rng.shuffle(found)
    # Spread over makers and cross-reference kinds first, then sizes.
    by_kind = {}
    for p in found:
        by_kind.setdefault(producer(p), []).append(p)
    picked = []
    while len(picked) < count and any(by_kind.values()):
        for kind in sorted(by_kind):
            if by_kind[kind] and len(picked) < count:
                picked.append(by_kind[kind].pop())
    return picked


def qpdf(args, dst):
    r = subprocess.run(["qpdf", *args, dst], capture_output=True)
    return r.returncode in (0, 3) and os.path.exists(dst) and os.path.getsize(dst) > 0


def damage(data, how, rng):
    data = bytearray(data)
    n = len(data)
    if how.startswith("cut"):
        return data[:n * int(how[3:]) // 100]
    if how == "shift-objects":
        # Junk after the header line: every offset in the file is off.
        at = data.find(b"\n") + 1
        data[at:at] = b"% forty bytes of junk inserted here....\n"
        return data
    if how == "shift-xref":
        pos = data.rfind(b"startxref")
        target = re.search(rb"startxref\s+(\d+)", bytes(data[pos:]))
        if target:
            at = int(target.group(1))
            if 0 < at < n:
                data[at:at] = b"\n% the cross-reference data moved\n"
        return data
    if how == "no-xref-table":
        pos = data.rfind(b"startxref")
        target = re.search(rb"startxref\s+(\d+)", bytes(data[pos:]))
        at = int(target.group(1)) if target else -1
        if 0 < at < n and data[at:at + 4] == b"xref":
            end = data.find(b"trailer", at)
            if end > 0:
                del data[at:end]
                return data
        if 0 < at < n:
            # A cross-reference stream: blank the object.
            end = data.find(b"endobj", at)
            if end > 0:
                data[at:end + 6] = b" " * (end + 6 - at)
        return data
    if how == "startxref-garbage":
        pos = data.rfind(b"startxref")
        if pos >= 0:
            data[pos:] = b"startxref\n8x!q\n%%EOF\n"
        return data
    if how == "no-trailer":
        pos = data.rfind(b"trailer")
        if pos >= 0:
            end = data.find(b"startxref", pos)
            if end > 0:
                data[pos:end] = b" " * (end - pos)
                return data
        # A cross-reference stream's dictionary is its trailer: lose its Root.
        pos = data.rfind(b"/Root")
        if pos >= 0:
            data[pos:pos + 5] = b"/Roo_"
        return data
    if how == "objstm-cut":
        # The second half of every object stream's data zeroed.
        for m in list(re.finditer(rb"/Type\s*/ObjStm", bytes(data))):
            s = data.find(b"stream", m.end())
            e = data.find(b"endstream", s)
            if s > 0 and e > s:
                mid = (s + e) // 2
                data[mid:e] = bytes(e - mid)
        return data
    if how == "zero-runs":
        for _ in range(6):
            at = rng.randrange(n // 10, n)
            data[at:at + 64] = bytes(min(64, n - at))
        return data
    raise ValueError(how)


def make(args):
    out = args.dir
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20)
    sources = pick_sources(args.sources, rng)
    plain, made = [], []
    for i, src in enumerate(sources):
        dst = os.path.join(out, f"s{i:02d}-{os.path.basename(src)}")
        shutil.copy(src, dst)
        plain.append(dst)
    # Rewritten by qpdf: object streams, linearised, encrypted with an empty user password.
    variants = []
    for i, src in enumerate(plain[:min(len(plain), 12)]):
        base = os.path.basename(src)[:-4]
        kind = ("objstm", "linear", "enc")[i % 3]
        dst = os.path.join(out, f"{base}-{kind}.pdf")
        if kind == "objstm":
            ok = qpdf(["--object-streams=generate", src], dst)
        elif kind == "linear":
            ok = qpdf(["--linearize", src], dst)
        else:
            ok = qpdf(["--encrypt", "", "owner", "256", "--", src], dst)
        if ok:
            variants.append(dst)
    for src in plain + variants:
        data = open(src, "rb").read()
        for how in DAMAGES:
            if how == "objstm-cut" and b"/ObjStm" not in data:
                continue
            dst = src[:-4] + f"--{how}.pdf"
            with open(dst, "wb") as f:
                f.write(damage(data, how, rng))
            made.append(dst)
    print(f"{len(plain) + len(variants)} sources, {len(made)} damaged variants in {out}")


# ---------------------------------------------------------------------------
# Drawing.

def limits():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def run(cmd, timeout=TIMEOUT, rlimit=False):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout, preexec_fn=limits if rlimit else None)
        return r.returncode, r.stderr.decode(errors="replace"), r.stdout
    except subprocess.TimeoutExpired:
        return "timeout", "", b""


def drawn(path):
    """Whether a P6 file exists and has a pixel that is not white."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return False
    if not data.startswith(b"P6"):
        return False
    fields, pos = [], 2
    while len(fields) < 3:
        m = re.compile(rb"\s*(#[^\n]*\n\s*)*(\d+)").match(data, pos)
        if not m:
            return False
        fields.append(int(m.group(2)))
        pos = m.end()
    pixels = data[pos + 1:]
    return bool(pixels) and pixels.count(255) != len(pixels)


def peer_pages(path, tmp, max_pages):
    """{peer: set of page numbers drawn}."""
    out = {}
    d = os.path.join(tmp, "mu")
    os.makedirs(d)
    run(["mutool", "draw", "-q", "-r", str(DPI), "-o", os.path.join(d, "p%d.ppm"), path, f"1-{max_pages}"], 120)
    out["mutool"] = {int(n[1:-4]) for n in os.listdir(d) if drawn(os.path.join(d, n))}
    d = os.path.join(tmp, "pp")
    os.makedirs(d)
    run(["pdftoppm", "-r", str(DPI), "-f", "1", "-l", str(max_pages), path, os.path.join(d, "p")], 120)
    out["pdftoppm"] = {int(re.sub(r"\D", "", n[:-4])) for n in os.listdir(d) if drawn(os.path.join(d, n))}
    return out


def our_pages(probe, path, tmp, max_pages, wanted):
    """(page count from --open or None, {page: "ok" | "blank" | message})."""
    code, _, out = run([*shlex.split(probe), path, "--open"], rlimit=True)
    count = None
    if code == 0:
        try:
            count = len(json.loads(out)["pages"])
        except (ValueError, KeyError, TypeError):
            count = None
    result = {}
    for page in sorted(wanted):
        out = os.path.join(tmp, f"ours-{page}.ppm")
        code, err, _ = run([*shlex.split(probe), path, "--render", str(page), "--dpi", str(DPI), "--out", out],
                        rlimit=True)
        if code == "timeout":
            result[page] = "hang"
        elif isinstance(code, int) and code < 0:
            result[page] = f"signal {-code}"
        elif code != 0:
            result[page] = (err.strip().splitlines() or ["exit %s" % code])[-1][:160]
        else:
            result[page] = "ok" if drawn(out) else "blank"
        if os.path.exists(out):
            os.remove(out)
        if result[page] != "ok" and count is None:
            # Not opened at all: every later page fails the same way.
            for p in sorted(wanted):
                result.setdefault(p, result[page])
            break
    return count, result


def check(job):
    probe, path, max_pages = job
    with tempfile.TemporaryDirectory(prefix="damaged-") as tmp:
        peers = peer_pages(path, tmp, max_pages)
        wanted = set().union(*peers.values())
        count, ours = our_pages(probe, path, tmp, max_pages, wanted)
    misses = {p: why for p, why in ours.items() if why != "ok"}
    return {"file": path, "peers": {k: sorted(v) for k, v in peers.items()}, "pages": count,
            "drawn": sorted(p for p, why in ours.items() if why == "ok"), "misses": misses}


def run_all(args):
    files = []
    for p in args.inputs:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, n) for n in os.listdir(p) if "--" in n and n.endswith(".pdf"))
        else:
            files.append(p)
    jobs = [(args.pdfprobe, f, args.max_pages) for f in files]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(check, jobs))
    peer_total = sum(len(set().union(*r["peers"].values())) for r in results)
    miss_total = sum(len(r["misses"]) for r in results)
    missed_files = [r for r in results if r["misses"]]
    for r in missed_files:
        reasons = sorted(set(r["misses"].values()))
        print(f"MISS {os.path.basename(r['file'])}: {len(r['misses'])} of "
              f"{len(set().union(*r['peers'].values()))} peer pages "
              f"(mutool {len(r['peers']['mutool'])}, pdftoppm {len(r['peers']['pdftoppm'])}, "
              f"ours {len(r['drawn'])}): {'; '.join(reasons)[:300]}")
    print(f"{len(results)} damaged files, {peer_total} pages a peer drew (pages 1-{args.max_pages}), "
          f"{miss_total} of them missed by us in {len(missed_files)} files")
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
    return 1 if miss_total else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("make")
    m.add_argument("dir")
    m.add_argument("--sources", type=int, default=20)
    r = sub.add_parser("run")
    r.add_argument("--pdfprobe", required=True)
    r.add_argument("--jobs", type=int, default=4)
    r.add_argument("--max-pages", type=int, default=12)
    r.add_argument("--out")
    r.add_argument("inputs", nargs="+")
    args = ap.parse_args()
    if args.cmd == "make":
        make(args)
        return 0
    return run_all(args)


if __name__ == "__main__":
    sys.exit(main())
