#!/usr/bin/env python3
"""Shading-only pages painted by shading_probe next to pdftoppm and mutool.

Writes one small PDF per case (every shading type, Extend, BBox, stitching,
mesh functions, a transformed `sh`), paints each at 72 and 150 dpi with the
probe and both peers, and prints per case the mean difference from the
nearer peer and the share of pixels within 8 levels of it.

    shading_oracle.py PROBE WORKDIR [--gradients] [--only=NAME ...]

With --gradients, shadings that build_gradient answers for are painted
through their stops, and each page is also compared with plain sampling.

Exit status 1 when a case misses mean <= 2 or 98 % within 8.
"""
import os
import struct
import subprocess
import sys
import zlib

PAGE = 216  # points: 3 inches, whole pixels at 72 and 150 dpi


def pdf(objects, content):
    """A one-page PDF; `objects` maps numbers >= 5 to bodies (bytes or str)."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Shading << %s >> >> "
            "/Contents 4 0 R >>" % (PAGE, PAGE, " ".join("/Sh%d %d 0 R" % (n, n) for n in objects
                                                         if n in content["shadings"]))).encode(),
        4: stream(b"", content["ops"].encode()),
    }
    for n, body in objects.items():
        objs[n] = body.encode() if isinstance(body, str) else body
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    xref = len(out)
    size = max(objs) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def stream(entries, data, compress=False):
    if compress:
        data = zlib.compress(data)
        entries += b" /Filter /FlateDecode"
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)
        return self

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return self

    def bytes(self):
        self.align()
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


RED_BLUE = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0.4 1] /N 1 >>"
GREEN_YELLOW = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0.6 0.2] /C1 [1 0.9 0] /N 1.5 >>"
GRAY_RAMP = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"
STITCHED = ("<< /FunctionType 3 /Domain [0 1] /Functions [20 0 R 21 0 R 20 0 R] /Bounds [0.3 0.6] "
            "/Encode [0 1 1 0 0 1] >>")


def coord(v):
    return int(round(v / PAGE * 65535))


def mesh_case(kind):
    """Types 4 to 7 in DeviceRGB, 16-bit coordinates over the page, 8-bit colours."""
    b = Bits()
    decode = "[0 %d 0 %d 0 1 0 1 0 1]" % (PAGE, PAGE)
    if kind == 4:
        tris = [((20, 20), (190, 40), (60, 200), (255, 0, 0), (0, 255, 0), (0, 0, 255)),
                ((120, 110), (200, 200), (100, 190), (255, 255, 0), (0, 255, 255), (255, 0, 255))]
        for t in tris:
            for i in range(3):
                b.put(0, 8).put(coord(t[i][0]), 16).put(coord(t[i][1]), 16)
                for c in t[3 + i]:
                    b.put(c, 8)
                b.align()
        # a strip continued with flag 1 and 2 vertices
        for flag, (x, y), c in ((1, (30, 120), (20, 200, 90)), (2, (10, 60), (200, 30, 30))):
            b.put(flag, 8).put(coord(x), 16).put(coord(y), 16)
            for v in c:
                b.put(v, 8)
            b.align()
        return "/ShadingType 4 /BitsPerFlag 8 /BitsPerCoordinate 16 /BitsPerComponent 8 /Decode " + decode, b.bytes()
    if kind == 5:
        rows, cols = 5, 4
        for r in range(rows):
            for c in range(cols):
                x = 15 + c * 60 + (r % 2) * 10
                y = 12 + r * 48
                b.put(coord(x), 16).put(coord(y), 16)
                b.put((c * 80) % 256, 8).put((r * 60) % 256, 8).put(((r + c) * 40) % 256, 8)
                b.align()
        return ("/ShadingType 5 /VerticesPerRow %d /BitsPerCoordinate 16 /BitsPerComponent 8 /Decode %s"
                % (cols, decode)), b.bytes()
    # Coons (6) or tensor (7): one curved patch and one sharing its edge.
    pts = [(20, 20), (10, 70), (40, 130), (20, 190), (70, 200), (110, 170), (120, 190),
           (140, 130), (100, 80), (120, 20), (80, 40), (50, 10)]
    if kind == 7:
        pts += [(50, 70), (60, 140), (90, 140), (80, 70)]
    b.put(0, 8)
    for x, y in pts:
        b.put(coord(x), 16).put(coord(y), 16)
    for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)):
        for v in c:
            b.put(v, 8)
    # The second patch: along the bottom, up the right side, back along the top.
    more = [(150, 15), (180, 10), (200, 20), (210, 80), (190, 140), (200, 190), (170, 200), (140, 180)]
    if kind == 7:
        more += [(150, 60), (175, 70), (170, 140), (150, 130)]
    b.put(2, 8)  # shares P6 … P9 of the first patch
    for x, y in more:
        b.put(coord(x), 16).put(coord(y), 16)
    for c in ((255, 0, 255), (0, 255, 255)):
        for v in c:
            b.put(v, 8)
    return ("/ShadingType %d /BitsPerFlag 8 /BitsPerCoordinate 16 /BitsPerComponent 8 /Decode %s"
            % (kind, decode)), b.bytes()


def cases():
    out = {}
    common = {20: RED_BLUE, 21: GREEN_YELLOW, 22: GRAY_RAMP, 23: STITCHED}

    def one(name, shading, ops="/Sh10 sh", extra=None):
        objs = dict(common)
        objs[10] = shading
        if extra:
            objs.update(extra)
        out[name] = pdf(objs, {"shadings": {10}, "ops": ops})

    one("function", "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [180 0 0 180 18 18] "
        "/Function 11 0 R >>",
        extra={11: stream(b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", b"{ 2 copy mul }")})
    one("axial", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 20 180 150] /Function 20 0 R >>")
    one("axial-extend", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 20 180 150] /Function 20 0 R "
        "/Extend [true true] >>")
    one("axial-stitched", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 100 200 110] /Function 23 0 R "
        "/Extend [true false] >>")
    one("axial-bbox", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 216 216] /Function 21 0 R "
        "/Extend [true true] /BBox [50 40 160 170] >>")
    one("axial-per-component", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 216 0] "
        "/Function [22 0 R 22 0 R 24 0 R] /Extend [true true] >>",
        extra={24: "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 2 >>"})
    one("axial-rotated", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function 20 0 R "
        "/Extend [true true] >>", ops="q 0.7 0.7 -0.7 0.7 108 30 cm /Sh10 sh Q")
    one("radial", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [90 100 10 120 110 90] /Function 20 0 R >>")
    one("radial-extend", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [90 100 10 120 110 90] "
        "/Function 21 0 R /Extend [true true] >>")
    one("radial-concentric", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [108 108 0 108 108 100] "
        "/Function 23 0 R /Extend [false true] >>")
    one("radial-cone", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 60 20 150 150 60] "
        "/Function 20 0 R >>")
    for kind in (4, 5, 6, 7):
        entries, data = mesh_case(kind)
        one("mesh-type%d" % kind, stream(("/ColorSpace /DeviceRGB " + entries).encode(), data, compress=True))
    entries, data = mesh_case(4)
    gray_t = Bits()
    for (x, y, t) in ((10, 10, 0), (206, 30, 255), (100, 206, 128)):
        gray_t.put(0, 8).put(coord(x), 16).put(coord(y), 16).put(t, 8).align()
    one("mesh-function", stream(b"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerFlag 8 /BitsPerCoordinate 16 "
                                b"/BitsPerComponent 8 /Decode [0 216 0 216 0 1] /Function 21 0 R",
                                gray_t.bytes()))
    return out


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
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
    assert fields[0] == b"P6", path
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    gradients = "--gradients" in sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    failed = 0
    worst = (0.0, 100.0)
    only = [a[len("--only="):] for a in sys.argv[3:] if a.startswith("--only=")]
    for name, data in cases().items():
        if only and name not in only:
            continue
        path = os.path.join(work, name + ".pdf")
        with open(path, "wb") as f:
            f.write(data)
        for dpi in (72, 150):
            ours = os.path.join(work, "%s-%d-ours.ppm" % (name, dpi))
            args = [probe, path, "--out", ours, "--dpi", str(dpi)] + (["--gradients"] if gradients else [])
            subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
            poppler = os.path.join(work, "%s-%d-poppler" % (name, dpi))
            subprocess.run(["pdftoppm", "-r", str(dpi), "-singlefile", path, poppler], check=True)
            mupdf = os.path.join(work, "%s-%d-mupdf.ppm" % (name, dpi))
            subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-o", mupdf, path], check=True,
                           stderr=subprocess.DEVNULL)
            w, h, a = read_ppm(ours)
            if gradients:
                sampled = ours.replace("-ours.ppm", "-sampled.ppm")
                subprocess.run([probe, path, "--out", sampled, "--dpi", str(dpi)], check=True,
                               stdout=subprocess.DEVNULL)
                _, _, sa = read_ppm(sampled)
                ds = [max(abs(a[3 * i + k] - sa[3 * i + k]) for k in range(3)) for i in range(w * h)]
                close = 100.0 * sum(d <= 3 for d in ds) / (w * h)
                print("%-22s %3d dpi gradient vs sampling: max %d, within-3 %.2f%%" % (name, dpi, max(ds), close))
            pw, ph, p = read_ppm(poppler + ".ppm")
            mw, mh, m = read_ppm(mupdf)
            if (w, h) != (pw, ph) or (w, h) != (mw, mh):
                print("%-22s %3d dpi size mismatch %dx%d %dx%d %dx%d" % (name, dpi, w, h, pw, ph, mw, mh))
                failed += 1
                continue
            total = 0
            within = 0
            pixels = w * h
            for i in range(pixels):
                dp = max(abs(a[3 * i + k] - p[3 * i + k]) for k in range(3))
                dm = max(abs(a[3 * i + k] - m[3 * i + k]) for k in range(3))
                d = min(dp, dm)
                total += d
                within += d <= 8
            mean = total / pixels
            share = 100.0 * within / pixels
            ok = mean <= 2 and share >= 98
            worst = (max(worst[0], mean), min(worst[1], share))
            print("%-22s %3d dpi mean %.3f within-8 %.2f%% %s" % (name, dpi, mean, share, "ok" if ok else "FAIL"))
            failed += not ok
    print("worst mean %.3f, worst within-8 %.2f%%, %d failing" % (worst[0], worst[1], failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
