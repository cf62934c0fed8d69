#!/usr/bin/env python3
"""Renders a corpus of real PDFs with pdfprobe --render and with two peers
(mutool draw, pdftoppm) and reports how close the pixels are.

    render_compare.py make-corpus DIR
    render_compare.py run --pdfprobe PATH [--jobs N] [--out REPORT.json] DIR_OR_PDF...

make-corpus writes generated PDFs to DIR: the installed documents under
/usr/share/doc, manual pages typeset by groff (PostScript through
Ghostscript's PDF writer, half of them without embedded fonts), vector drawings, images in the common
filters, CJK text with unembedded fonts, encrypted copies (qpdf) and
damaged copies (cut short, cross-reference data shifted or wiped).

run renders page 1 and a middle page of every file at 72 and 150 dpi.
A page passes when, against at least one peer, the sizes differ by at most
one pixel and fewer than 5 % of the pixels of the common area differ by
more than 32 in their largest channel. Every render of ours runs under a
30 s limit and a 4 GiB address-space limit; a crash is a signal or a
"renderer crashed" message, a hang is the limit passed. On damaged files
every page a peer draws must be drawn by us too. The summary is printed;
--out also writes every page's numbers.
"""
import argparse
import concurrent.futures
import json
import os
import random
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import zlib

TIMEOUT = 30
ADDRESS_SPACE = 4 << 30
DPIS = (72, 150)


# ---------------------------------------------------------------------------
# Corpus.

def write_pdf(path, objects, root=1, trailer_extra=""):
    """objects: {number: bytes body}; a classic table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += f"{num} 0 obj\n".encode() + objects[num] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
    for i in range(1, size):
        out += (f"{offsets[i]:010d} 00000 n \n" if i in offsets else "0000000000 65535 f \n").encode()
    out += f"trailer\n<< /Size {size} /Root {root} 0 R {trailer_extra}>>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def stream(entries, data, flate=True):
    if flate:
        data = zlib.compress(data)
        entries += " /Filter /FlateDecode"
    return f"<< {entries} /Length {len(data)} >>\nstream\n".encode() + data + b"\nendstream"


def pages_pdf(path, contents, resources="", media="0 0 612 792", extra_objects=None, page_extra=""):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    n = 3
    for c in contents:
        objects[n] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [{media}] /Contents {n + 1} 0 R "
                      f"/Resources << {resources} >> {page_extra}>>").encode()
        objects[n + 1] = stream("", c.encode() if isinstance(c, str) else c)
        kids.append(f"{n} 0 R")
        n += 2
    objects[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>".encode()
    for k, v in (extra_objects or {}).items():
        objects[k] = v
    write_pdf(path, objects)


def vector_page(rng):
    ops = []
    for _ in range(rng.randint(20, 80)):
        kind = rng.random()
        r, g, b = rng.random(), rng.random(), rng.random()
        x, y = rng.uniform(0, 560), rng.uniform(0, 740)
        w, h = rng.uniform(4, 200), rng.uniform(4, 200)
        if kind < 0.3:
            ops.append(f"{r:.3f} {g:.3f} {b:.3f} rg {x:.2f} {y:.2f} {w:.2f} {h:.2f} re f")
        elif kind < 0.55:
            lw = rng.choice([0, 0.25, 1, 3, 8])
            dash = rng.choice(["[] 0 d", "[6 3] 0 d", "[2] 1 d", "[10 4 2 4] 0 d"])
            cap, join = rng.randint(0, 2), rng.randint(0, 2)
            ops.append(f"{r:.3f} {g:.3f} {b:.3f} RG {lw} w {dash} {cap} J {join} j {x:.2f} {y:.2f} m "
                       f"{x + w:.2f} {y + h / 3:.2f} {x - w / 2:.2f} {y + h:.2f} {x + w / 3:.2f} {y + h / 2:.2f} c S")
        elif kind < 0.75:
            rule = rng.choice(["f", "f*", "B", "b*"])
            pts = " ".join(f"{rng.uniform(0, 612):.1f} {rng.uniform(0, 792):.1f} l" for _ in range(5))
            ops.append(f"{r:.3f} {g:.3f} {b:.3f} rg {1 - r:.3f} {1 - g:.3f} {1 - b:.3f} RG "
                       f"{x:.1f} {y:.1f} m {pts} h {rule}")
        elif kind < 0.9:
            ops.append(f"q /GS{rng.randint(0, 2)} gs {r:.3f} {g:.3f} {b:.3f} rg {x:.2f} {y:.2f} {w:.2f} {h:.2f} re f Q")
        else:
            ops.append(f"q {x:.1f} {y:.1f} {w:.1f} {h:.1f} re W n /Sh{rng.randint(0, 1)} sh Q")
    return "\n".join(ops)


VECTOR_RESOURCES = ("/ExtGState << /GS0 << /ca 0.5 >> /GS1 << /ca 0.7 /BM /Multiply >> /GS2 << /ca 0.6 /BM /Screen >> >> "
                    "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 792] "
                    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] >> "
                    "/Sh1 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [306 396 0 306 396 300] "
                    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> /Extend [true true] >> >>")


def text_page(rng, font="/F1"):
    words = ["render", "page", "glyph", "stroke", "fill", "clip", "shading", "image", "mask", "layer", "group",
             "knockout", "blend", "annotation", "widget", "outline", "hairline", "dash"]
    lines = []
    y = 760
    while y > 40:
        size = rng.choice([8, 10, 11, 12, 14, 18])
        mode = rng.choice([0, 0, 0, 1, 2])
        text = " ".join(rng.choice(words) for _ in range(rng.randint(3, 9)))
        lines.append(f"BT {font} {size} Tf {mode} Tr 0.5 w 36 {y} Td ({text}) Tj ET")
        y -= size + 6
    return "\n".join(lines)


def cjk_pdf(path, rng, ordering, cmap, codes):
    """Text in an unembedded CID font of a CJK collection (UCS-2 codes)."""
    show = []
    y = 740
    for _ in range(20):
        s = "".join(f"{rng.choice(codes):04X}" for _ in range(16))
        show.append(f"BT /F1 18 Tf 36 {y} Td <{s}> Tj ET")
        y -= 34
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        4: stream("", "\n".join(show).encode()),
        5: f"<< /Type /Font /Subtype /Type0 /BaseFont /CJKSans /Encoding /{cmap} /DescendantFonts [6 0 R] >>".encode(),
        6: (f"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /CJKSans /CIDSystemInfo << /Registry (Adobe) "
            f"/Ordering ({ordering}) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>").encode(),
        7: b"<< /Type /FontDescriptor /FontName /CJKSans /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 "
           b"/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
    }
    write_pdf(path, objects)


def image_pdfs(outdir, rng, count):
    """Scanned-like pages: one large image each in gray, RGB, CMYK or one
    bit, Flate-compressed, or JPEG through Ghostscript's PDF writer."""
    made = []
    for i in range(count):
        w, h = rng.choice([(320, 240), (850, 1100), (1275, 1650), (97, 61), (2000, 300)])
        kind = ["gray", "rgb", "cmyk", "mono", "jpeg"][i % 5]
        fx, fy = rng.uniform(0.01, 0.2), rng.uniform(0.01, 0.2)
        out = os.path.join(outdir, f"image{i:03d}-{kind}.pdf")
        if kind == "mono":
            rows = bytearray()
            for y in range(h):
                acc = 0
                row = bytearray()
                for x in range(w):
                    acc = (acc << 1) | (((x * fx * 10) // 7 + (y * fy * 10) // 5) % 3 == 0)
                    if x % 8 == 7:
                        row.append(acc & 255)
                        acc = 0
                if w % 8:
                    row.append((acc << (8 - w % 8)) & 255)
                rows += row
            entries, data = f"/Width {w} /Height {h} /ColorSpace /DeviceGray /BitsPerComponent 1", bytes(rows)
        else:
            channels = {"gray": 1, "rgb": 3, "cmyk": 4, "jpeg": 3}[kind]
            data = bytes(int(127 + 120 * __import__("math").sin(x * fx + c + y * fy * (c + 1)))
                         for y in range(h) for x in range(w) for c in range(channels))
            space = {1: "/DeviceGray", 3: "/DeviceRGB", 4: "/DeviceCMYK"}[channels]
            entries = f"/Width {w} /Height {h} /ColorSpace {space} /BitsPerComponent 8"
        sx, sy = 612, 792
        if kind == "jpeg":
            ps = out[:-4] + ".ps"
            with open(ps, "w") as f:
                f.write(f"%!PS\n<< /PageSize [{sx} {sy}] >> setpagedevice\n{sx} {sy} scale {w} {h} 8 "
                        f"[{w} 0 0 -{h} 0 {h}] <{data.hex()}> false 3 colorimage showpage\n")
            r = subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                "-dAutoFilterColorImages=false", "-dColorImageFilter=/DCTEncode",
                                "-dDownsampleColorImages=false", "-sOutputFile=" + out, ps], capture_output=True)
            os.remove(ps)
            if r.returncode != 0:
                continue
        else:
            content = f"q {sx} 0 0 {sy} 0 0 cm /Im0 Do Q".encode()
            objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       3: f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {sx} {sy}] /Contents 4 0 R "
                          f"/Resources << /XObject << /Im0 5 0 R >> >> >>".encode(),
                       4: stream("", content), 5: stream("/Type /XObject /Subtype /Image " + entries, data)}
            write_pdf(out, objects)
        made.append(out)
    return made


def damage(src, dst, how, rng):
    data = bytearray(open(src, "rb").read())
    if how == "truncate":
        data = data[:max(200, int(len(data) * rng.uniform(0.5, 0.95)))]
    elif how == "xref-shift":
        pos = data.rfind(b"\nxref")
        if pos > 0:
            data[pos:pos] = b"\n% shifted by some junk bytes\n"
    elif how == "xref-wipe":
        pos = data.rfind(b"startxref")
        if pos > 0:
            data[pos:] = b"startxref\n999999999\n%%EOF\n"
    elif how == "garble":
        for _ in range(8):
            at = rng.randrange(len(data) // 4, len(data))
            data[at:at + 4] = bytes(rng.randrange(256) for _ in range(4))
    with open(dst, "wb") as f:
        f.write(data)


def make_corpus(outdir):
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(20)
    made = []
    for root, _, files in os.walk("/usr/share/doc"):
        for name in files:
            if name.endswith(".pdf"):
                dst = os.path.join(outdir, "doc-" + name)
                shutil.copy(os.path.join(root, name), dst)
                made.append(dst)
    # Manual pages typeset by groff, through Ghostscript's PDF writer.
    pages = []
    for sec in ("1", "3", "5", "8"):
        d = f"/usr/share/man/man{sec}"
        if os.path.isdir(d):
            pages += [os.path.join(d, n) for n in sorted(os.listdir(d)) if not os.path.islink(os.path.join(d, n))]
    rng.shuffle(pages)
    man_made = 0
    for src in pages:
        if man_made >= 150:
            break
        base = os.path.basename(src).replace(".gz", "")
        dst = os.path.join(outdir, f"man-{man_made:03d}-{base}.pdf")
        cat = ["zcat", src] if src.endswith(".gz") else ["cat", src]
        try:
            text = subprocess.run(cat, capture_output=True, timeout=20).stdout
            if not text or b".so " in text[:200]:
                continue
            ps = subprocess.run(["groff", "-t", "-man", "-Tps"], input=text, capture_output=True, timeout=60).stdout
            if not ps.startswith(b"%!PS"):
                continue
            # Every other page without embedded fonts (the standard 14).
            opts = [] if man_made % 2 == 0 else ["-dCompatibilityLevel=1.4", "-dEmbedAllFonts=false",
                                                  "-dSubsetFonts=false"]
            r = subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", *opts,
                                "-sOutputFile=" + dst, "-"], input=ps, capture_output=True, timeout=120)
            if r.returncode != 0 or not os.path.exists(dst):
                continue
        except subprocess.TimeoutExpired:
            continue
        made.append(dst)
        man_made += 1
    # Vector drawings and text in the standard fonts.
    for i in range(30):
        dst = os.path.join(outdir, f"vector{i:03d}.pdf")
        pages_pdf(dst, [vector_page(rng) for _ in range(rng.randint(1, 4))], VECTOR_RESOURCES)
        made.append(dst)
    for i in range(15):
        dst = os.path.join(outdir, f"text{i:03d}.pdf")
        font = rng.choice(["Helvetica", "Times-Roman", "Courier-Bold", "Helvetica-Oblique"])
        pages_pdf(dst, [text_page(rng) for _ in range(rng.randint(1, 3))],
                  f"/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /{font} >> >>",
                  page_extra=rng.choice(["", "/Rotate 90 ", "/Rotate 180 ", "/UserUnit 2 "]))
        made.append(dst)
    # CJK with unembedded fonts.
    kana = list(range(0x3041, 0x3094)) + list(range(0x4E00, 0x4F00))
    hangul = list(range(0xAC00, 0xAD00))
    for i in range(6):
        dst = os.path.join(outdir, f"cjk{i:03d}.pdf")
        if i % 3 == 0:
            cjk_pdf(dst, rng, "Japan1", "UniJIS-UCS2-H", kana)
        elif i % 3 == 1:
            cjk_pdf(dst, rng, "GB1", "UniGB-UCS2-H", list(range(0x4E00, 0x5000)))
        else:
            cjk_pdf(dst, rng, "Korea1", "UniKS-UCS2-H", hangul)
        made.append(dst)
    made += image_pdfs(outdir, rng, 30)
    # Encrypted copies (empty user password, and some with "secret").
    sources = [m for m in made if os.path.basename(m).startswith(("man-", "vector", "text"))]
    for i, src in enumerate(rng.sample(sources, min(25, len(sources)))):
        user = "secret" if i % 5 == 0 else ""
        bits = rng.choice(["40", "128", "256"])
        dst = os.path.join(outdir, f"enc{i:03d}{'-pw-secret' if user else ''}.pdf")
        cmd = ["qpdf", "--encrypt", user, "owner", bits]
        if bits == "128":
            cmd.append("--use-aes=" + rng.choice(["y", "n"]))
        cmd += ["--", src, dst]
        if bits == "40" or "--use-aes=n" in cmd:
            cmd.insert(1, "--allow-weak-crypto")
        if subprocess.run(cmd, capture_output=True).returncode in (0, 3) and os.path.getsize(dst) > 0:
            made.append(dst)
        elif os.path.exists(dst):
            os.remove(dst)
    # Object streams (qpdf), then damaged copies.
    for i, src in enumerate(rng.sample(sources, min(10, len(sources)))):
        dst = os.path.join(outdir, f"objstm{i:03d}.pdf")
        if subprocess.run(["qpdf", "--object-streams=generate", src, dst], capture_output=True).returncode in (0, 3):
            made.append(dst)
    for i, src in enumerate(rng.sample(sources, min(30, len(sources)))):
        how = ["truncate", "xref-shift", "xref-wipe", "garble"][i % 4]
        dst = os.path.join(outdir, f"damaged{i:03d}-{how}.pdf")
        damage(src, dst, how, rng)
        made.append(dst)
    print(f"{len(made)} files in {outdir}")


# ---------------------------------------------------------------------------
# Rendering and comparison.

def limits():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def read_pnm(path):
    """(width, height, rgb bytes) of a P6 file, or of a P7 RGB_ALPHA file over white."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"P7"):
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2] if b" " in line)
        w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        px = data[end:]
        rgb = bytearray(w * h * 3)
        for i in range(w * h):
            a = px[4 * i + 3]
            for c in range(3):
                rgb[3 * i + c] = (px[4 * i + c] * a + 255 * (255 - a) + 127) // 255
        return w, h, bytes(rgb)
    tokens = []
    pos = 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(data[start:pos])
    pos += 1
    w, h = int(tokens[1]), int(tokens[2])
    return w, h, data[pos:pos + w * h * 3]


def difference(a, b):
    """Fraction of the common area's pixels off by more than 32."""
    wa, ha, pa = a
    wb, hb, pb = b
    w, h = min(wa, wb), min(ha, hb)
    if w == 0 or h == 0:
        return 1.0
    off = 0
    for y in range(h):
        ra = pa[y * wa * 3:(y * wa + w) * 3]
        rb = pb[y * wb * 3:(y * wb + w) * 3]
        if ra == rb:
            continue
        for x in range(0, w * 3, 3):
            if (abs(ra[x] - rb[x]) > 32 or abs(ra[x + 1] - rb[x + 1]) > 32 or abs(ra[x + 2] - rb[x + 2]) > 32):
                off += 1
    return off / (w * h)


def run(cmd, timeout=TIMEOUT, rlimit=False):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout, preexec_fn=limits if rlimit else None)
        return r.returncode, r.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return "timeout", ""


def page_count(path, password):
    cmd = ["pdfinfo"] + (["-upw", password] if password else []) + [path]
    try:
        out = subprocess.run(cmd, capture_output=True, timeout=30).stdout.decode(errors="replace")
        for line in out.splitlines():
            if line.startswith("Pages:"):
                return int(line.split()[1])
    except (subprocess.TimeoutExpired, ValueError):
        pass
    try:
        out = subprocess.run(["mutool", "info"] + (["-p", password] if password else []) + [path],
                             capture_output=True, timeout=30).stdout.decode(errors="replace")
        for line in out.splitlines():
            if line.startswith("Pages:"):
                return int(line.split()[1])
    except (subprocess.TimeoutExpired, ValueError):
        pass
    return 1


def check_page(job):
    probe, path, page, dpi, password, tmp = job
    stem = os.path.join(tmp, f"{abs(hash((path, page, dpi)))}")
    ours = stem + "-ours.ppm"
    pw = ["--password", password] if password else []
    code, err = run([*shlex.split(probe), path, "--render", str(page), "--dpi", str(dpi), *pw, "--out", ours], rlimit=True)
    result = {"file": path, "page": page, "dpi": dpi}
    if code == "timeout":
        result["status"] = "hang"
    elif isinstance(code, int) and code < 0:
        result["status"] = "crash"
        result["signal"] = -code
    elif "renderer crashed" in err:
        result["status"] = "crash"
        result["message"] = err.strip()
    elif code != 0:
        result["status"] = "error"
        result["message"] = err.strip()[-300:]
    else:
        result["status"] = "ok"
        if "warning:" in err:
            result["warnings"] = err.strip().splitlines()
    peers = {}
    mu = stem + "-mutool.ppm"
    mpw = ["-p", password] if password else []
    if run(["mutool", "draw", *mpw, "-q", "-r", str(dpi), "-o", mu, path, str(page)], 60)[0] == 0 and os.path.exists(mu):
        peers["mutool"] = mu
    pp = stem + "-poppler"
    ppw = ["-upw", password] if password else []
    if run(["pdftoppm", *ppw, "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile", path, pp], 60)[0] == 0 \
            and os.path.exists(pp + ".ppm"):
        peers["pdftoppm"] = pp + ".ppm"
    result["peers"] = sorted(peers)
    if result["status"] == "ok" and os.path.exists(ours):
        mine = read_pnm(ours)
        result["size"] = [mine[0], mine[1]]
        best = None
        for name, f in peers.items():
            try:
                theirs = read_pnm(f)
            except (ValueError, IndexError, OSError):
                continue
            d = difference(mine, theirs)
            sized = abs(mine[0] - theirs[0]) <= 1 and abs(mine[1] - theirs[1]) <= 1
            result[name] = {"d32": round(d, 5), "size": [theirs[0], theirs[1]], "size_ok": sized}
            if sized and (best is None or d < best):
                best = d
        result["best_d32"] = best
        result["pass"] = best is not None and best < 0.05
    for f in [ours, mu, pp + ".ppm"]:
        if os.path.exists(f):
            os.remove(f)
    return result


def password_for(path):
    return "secret" if "-pw-secret" in os.path.basename(path) else None


def run_corpus(args):
    files = []
    for p in args.inputs:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, n) for n in os.listdir(p) if n.endswith(".pdf"))
        else:
            files.append(p)
    tmp = tempfile.mkdtemp(prefix="render_compare-")
    jobs = []
    for path in files:
        pw = password_for(path)
        n = page_count(path, pw)
        for page in sorted({1, (n + 1) // 2 if n > 1 else 1}):
            for dpi in DPIS:
                jobs.append((args.pdfprobe, path, page, dpi, pw, tmp))
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for r in pool.map(check_page, jobs):
            results.append(r)
    shutil.rmtree(tmp, ignore_errors=True)

    compared = [r for r in results if r["peers"]]
    passed = [r for r in compared if r.get("pass")]
    crashes = [r for r in results if r["status"] == "crash"]
    hangs = [r for r in results if r["status"] == "hang"]
    damaged_misses = [r for r in results if "damaged" in os.path.basename(r["file"]) and r["peers"]
                      and r["status"] != "ok"]
    errors_with_peer = [r for r in results if r["status"] == "error" and r["peers"]]
    print(f"files {len(files)}, page renders {len(results)}, with a peer {len(compared)}")
    if compared:
        print(f"pass (d32 < 5 % against a peer, size within 1 px): {len(passed)}/{len(compared)} "
              f"= {100.0 * len(passed) / len(compared):.1f} %")
    print(f"crashes {len(crashes)}, hangs {len(hangs)}, errors where a peer drew {len(errors_with_peer)}, "
          f"damaged pages a peer drew and we did not {len(damaged_misses)}")
    misses = sorted((r for r in compared if not r.get("pass")), key=lambda r: -(r.get("best_d32") or 1))
    for r in misses[:args.show]:
        peers = {k: r[k] for k in ("mutool", "pdftoppm") if k in r}
        print(f"  miss {os.path.basename(r['file'])} p{r['page']} {r['dpi']}dpi {r['status']} "
              f"best {r.get('best_d32')} size {r.get('size')} {peers} {r.get('message', '')[:160]}")
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
    ok = (not compared or len(passed) >= 0.9 * len(compared)) and not crashes and not hangs and not damaged_misses
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    mk = sub.add_parser("make-corpus")
    mk.add_argument("dir")
    rn = sub.add_parser("run")
    rn.add_argument("--pdfprobe", required=True,
                    help="the pdfprobe program (or a command that takes its arguments, e.g. 'render_bench --probe')")
    rn.add_argument("--jobs", type=int, default=2)
    rn.add_argument("--out")
    rn.add_argument("--show", type=int, default=25)
    rn.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    if args.command == "make-corpus":
        make_corpus(args.dir)
        return 0
    return run_corpus(args)


if __name__ == "__main__":
    sys.exit(main())
