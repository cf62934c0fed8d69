#!/usr/bin/env python3
"""Compares image_probe's decoded images with pdfimages' output.

    image_probe_compare.py IMAGE_PROBE PDF...        (a .pdf.gz is unpacked first)
    image_probe_compare.py IMAGE_PROBE --list FILE   (one PDF path a line)

For every image object that `pdfimages -list` shows, the first drawing of
it is compared with what image_probe decodes for the object:
- exact for gray, RGB and indexed images and for soft masks of lossless
  filters; within 2 levels for JPEG and JPEG 2000;
- stencil masks up to inversion (pdfimages writes them without their Decode);
- 16-bit images are skipped (pdfimages scales them differently), ICC-based,
  Lab, CMYK, Separation and DeviceN images are only counted.
Prints one line per differing image and a summary; exit status 0.
"""
import gzip
import os
import subprocess
import sys
import tempfile


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    want = 3 if data[:2] == b"P4" else 4
    while len(fields) < want:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    body = data[pos:]
    if magic == b"P4":  # 1 is black
        row = (w + 7) // 8
        out = bytearray(w * h)
        for y in range(h):
            for x in range(w):
                bit = (body[y * row + x // 8] >> (7 - x % 8)) & 1
                out[y * w + x] = 0 if bit else 255
        return w, h, 1, bytes(out)
    channels = 3 if magic == b"P6" else 1
    if int(fields[3]) > 255:
        return None
    return w, h, channels, body[: w * h * channels]


def to_gray(img):
    w, h, c, b = img
    if c == 1:
        return img
    if all(b[i] == b[i + 1] == b[i + 2] for i in range(0, len(b), 3)):
        return w, h, 1, bytes(b[0::3])
    return img


def max_diff(a, b):
    if a[:3] != b[:3]:
        return None
    return max((abs(x - y) for x, y in zip(a[3], b[3])), default=0)


def main():
    probe, pdfs = sys.argv[1], sys.argv[2:]
    if len(pdfs) == 2 and pdfs[0] == "--list":
        with open(pdfs[1]) as f:
            pdfs = [line.rstrip("\n") for line in f if line.strip()]
    counts = {"compared": 0, "within": 0, "skipped16": 0, "reported": 0, "nodecode": 0, "failed": 0, "inline": 0}
    reported = {}
    by_kind = {}
    for pdf in pdfs:
        with tempfile.TemporaryDirectory() as tmp:
            path = pdf
            if pdf.endswith(".gz"):
                path = os.path.join(tmp, "in.pdf")
                with gzip.open(pdf, "rb") as src, open(path, "wb") as dst:
                    dst.write(src.read())
            try:
                listing = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True,
                                         timeout=120).stdout.splitlines()[2:]
                subprocess.run(["pdfimages", path, os.path.join(tmp, "img")], capture_output=True, timeout=300)
            except subprocess.TimeoutExpired:
                continue
            rows, seen = [], set()
            for line in listing:
                f = line.split()
                if len(f) >= 11 and f[10] == "[inline]":
                    counts["inline"] += 1
                    continue
                if len(f) < 12 or not f[10].isdigit() or not f[11].isdigit():
                    continue
                num, kind, color, bpc, enc, obj = int(f[1]), f[2], f[5], f[7], f[8], int(f[10])
                if obj == 0 or (obj, kind) in seen:
                    continue
                seen.add((obj, kind))
                rows.append((num, kind, color, bpc, enc, obj))
            jobs = []
            for num, kind, color, bpc, enc, obj in rows:
                if bpc == "16":
                    counts["skipped16"] += 1
                    continue
                if kind == "image" and color not in ("gray", "rgb", "index"):
                    counts["reported"] += 1
                    reported[color] = reported.get(color, 0) + 1
                    continue
                jobs.append((num, kind, enc, obj, color))
            if not jobs:
                continue
            out = os.path.join(tmp, "probe")
            os.mkdir(out)
            # pdfimages names a soft mask or mask stream by the object of
            # its image: it is compared with the mask decoded for that image.
            objs = sorted({job[3] for job in jobs})
            args = [probe, path, out] + [str(obj) for obj in objs]
            try:
                res = subprocess.run(args, capture_output=True, text=True, timeout=600)
            except subprocess.TimeoutExpired:
                counts["failed"] += len(jobs)
                print(f"{pdf}: image_probe timed out")
                continue
            if res.returncode != 0:
                counts["failed"] += len(jobs)
                print(f"{pdf}: image_probe exit {res.returncode}: {res.stderr.strip()[:200]}")
                continue
            decoded = {}
            for line in res.stdout.splitlines():
                f = line.split()
                if len(f) >= 3 and f[0] == "obj":
                    decoded[int(f[1])] = f
            for num, kind, enc, obj, color in jobs:
                # Calibrated spaces are converted (pdfimages writes the
                # samples), and a Matte un-premultiplies the colours.
                info = decoded.get(obj, [])
                cs = next((x[3:].split("(")[0] for x in info if x.startswith("cs=")), "")
                if kind == "image" and (cs not in ("", "DeviceGray", "DeviceRGB", "Indexed") or "matte" in info):
                    key = "matte" if "matte" in info else cs
                    counts["reported"] += 1
                    reported[key] = reported.get(key, 0) + 1
                    continue
                theirs = None
                for ext in ("ppm", "pgm", "pbm"):
                    p = os.path.join(tmp, f"img-{num:03d}.{ext}")
                    if os.path.exists(p):
                        theirs = read_pnm(p)
                        # pdfimages writes a 1-bit Indexed image as its raw
                        # bits, without the palette.
                        if ext == "pbm" and color == "index":
                            theirs = "raw"
                if theirs == "raw":
                    counts["reported"] += 1
                    reported["index-1bit"] = reported.get("index-1bit", 0) + 1
                    continue
                mine = None
                names = [f"{obj}-mask.pgm"] if kind in ("smask", "mask") else [f"{obj}.ppm", f"{obj}.pgm"]
                for name in names:
                    p = os.path.join(out, name)
                    if os.path.exists(p):
                        mine = read_pnm(p)
                if theirs is None:
                    continue
                if mine is None:
                    counts["nodecode"] += 1
                    print(f"{pdf}: obj {obj} ({kind} {enc}): not decoded")
                    continue
                counts["compared"] += 1
                label = f"{kind}/{enc}"
                by_kind[label] = by_kind.get(label, 0) + 1
                theirs = to_gray(theirs)
                if theirs[2] == 1:
                    mine = to_gray(mine)
                tolerance = 2 if enc in ("jpeg", "jpx", "jp2") else 0
                d = max_diff(mine, theirs)
                if d is not None and kind in ("stencil", "mask") and d > tolerance:
                    inverted = (mine[0], mine[1], mine[2], bytes(255 - x for x in mine[3]))
                    d = max_diff(inverted, theirs)
                if d is not None and d <= tolerance:
                    counts["within"] += 1
                else:
                    print(f"{pdf}: obj {obj} ({kind} {enc}): "
                          + ("size differs" if d is None else f"max difference {d}"))
    c = counts
    share = 100.0 * c["within"] / c["compared"] if c["compared"] else 100.0
    print(f"compared {c['compared']} within {c['within']} ({share:.2f} %) not-decoded {c['nodecode']} "
          f"probe-failed {c['failed']} inline-not-compared {c['inline']} 16-bit-skipped {c['skipped16']} reported {c['reported']} {reported}")
    print("compared by kind/encoding: " + " ".join(f"{k}={v}" for k, v in sorted(by_kind.items())))


if __name__ == "__main__":
    main()
