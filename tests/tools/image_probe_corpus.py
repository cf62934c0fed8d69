#!/usr/bin/env python3
"""Writes PDFs of image kinds the installed documents lack, for
image_probe_compare.py:

    image_probe_corpus.py OUTDIR

- flate.pdf: Flate gray at 1, 2, 4 and 8 bits (one with Decode [1 0]),
  RGB at 4 bits, Indexed over RGB at 1, 2, 4 and 8 bits, a stencil mask,
  an image with an 8-bit soft mask, ASCIIHex and RunLength data;
- jpx.pdf: JPEG 2000 gray and RGB made with opj_compress;
- ccitt.pdf, dct.pdf: made by Ghostscript's pdfwrite from PostScript
  images, with CCITT G4 for the bilevel one and DCT for the others.
"""
import os
import subprocess
import sys
import zlib


def pdf(path, images):
    """A page drawing every image; `images` are (dictionary entries, data)
    with optional soft masks as ("smask", entries, data) pairs."""
    objects = {}
    n = 10
    names = []
    for entries, data, smask in images:
        extra = ""
        if smask:
            objects[n + 1] = (smask[0], smask[1])
            extra = f" /SMask {n + 1} 0 R"
        objects[n] = (entries + extra, data)
        names.append(n)
        n += 2
    content = "".join(f"q 100 0 0 100 0 {i * 100} cm /I{o} Do Q\n" for i, o in enumerate(names)).encode()
    xobj = " ".join(f"/I{o} {o} 0 R" for o in names)
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}

    def add(num, body):
        offsets[num] = len(out)
        out.extend(f"{num} 0 obj\n".encode() + body + b"\nendobj\n")

    def stream(entries, data):
        return (f"<< {entries} /Length {len(data)} >>\nstream\n").encode() + data + b"\nendstream"

    add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    add(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    add(3, f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 {100 * len(names) + 100}] /Contents 4 0 R "
           f"/Resources << /XObject << {xobj} >> >> >>".encode())
    add(4, stream("", content))
    for num, (entries, data) in sorted(objects.items()):
        add(num, stream("/Type /XObject /Subtype /Image " + entries, data))
    size = max(offsets) + 1
    xref = len(out)
    out.extend(f"xref\n0 {size}\n0000000000 65535 f \n".encode())
    for i in range(1, size):
        out.extend((f"{offsets[i]:010d} 00000 n \n" if i in offsets else "0000000000 65535 f \n").encode())
    out.extend(f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode())
    with open(path, "wb") as f:
        f.write(out)


def pack(values, bits, width):
    """Rows of samples packed most significant bit first, rows on bytes."""
    out = bytearray()
    for row in range(len(values) // width):
        acc, nbits = 0, 0
        for v in values[row * width:(row + 1) * width]:
            acc = (acc << bits) | v
            nbits += bits
            while nbits >= 8:
                out.append((acc >> (nbits - 8)) & 255)
                nbits -= 8
        if nbits:
            out.append((acc << (8 - nbits)) & 255)
    return bytes(out)


def run_length(data):
    out = bytearray()
    for i in range(0, len(data), 128):
        chunk = data[i:i + 128]
        out.append(len(chunk) - 1)
        out.extend(chunk)
    out.append(128)
    return bytes(out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    w, h = 97, 61
    field = [((x * 7) ^ (y * 13)) + x * y for y in range(h) for x in range(w)]
    images = []
    for bits in (1, 2, 4, 8):
        values = [v % (1 << bits) for v in field]
        images.append((f"/Width {w} /Height {h} /ColorSpace /DeviceGray /BitsPerComponent {bits} /Filter /FlateDecode",
                       zlib.compress(pack(values, bits, w)), None))
        palette = bytes((i * 37 + c * 91) % 256 for i in range(1 << bits) for c in range(3))
        images.append((f"/Width {w} /Height {h} /ColorSpace [/Indexed /DeviceRGB {(1 << bits) - 1} <{palette.hex()}>] "
                       f"/BitsPerComponent {bits} /Filter /FlateDecode", zlib.compress(pack(values, bits, w)), None))
    images.append((f"/Width {w} /Height {h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0] /Filter /FlateDecode",
                   zlib.compress(bytes(v % 256 for v in field)), None))
    rgb4 = [(v + c * 5) % 16 for v in field for c in range(3)]
    images.append((f"/Width {w} /Height {h} /ColorSpace /DeviceRGB /BitsPerComponent 4 /Filter /FlateDecode",
                   zlib.compress(pack(rgb4, 4, w * 3)), None))
    images.append((f"/Width {w} /Height {h} /ImageMask true /Filter /FlateDecode",
                   zlib.compress(pack([v % 2 for v in field], 1, w)), None))
    rgb8 = bytes((v * (c + 1)) % 256 for v in field for c in range(3))
    images.append((f"/Width {w} /Height {h} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCIIHexDecode",
                   rgb8.hex().encode() + b">",
                   (f"/Width {w} /Height {h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode",
                    run_length(bytes((v * 3) % 256 for v in field)))))
    pdf(os.path.join(outdir, "flate.pdf"), images)

    # JPEG 2000 from opj_compress.
    jpx = []
    for name, magic, channels, space in (("g", b"P5", 1, "/DeviceGray"), ("c", b"P6", 3, "/DeviceRGB")):
        pnm = os.path.join(outdir, f"{name}.{'pgm' if channels == 1 else 'ppm'}")
        with open(pnm, "wb") as f:
            f.write(magic + f"\n{w} {h}\n255\n".encode() + bytes((v * (c + 1)) % 256 for v in field for c in range(channels)))
        j2k = os.path.join(outdir, f"{name}.jp2")
        subprocess.run(["opj_compress", "-i", pnm, "-o", j2k], capture_output=True, check=True)
        with open(j2k, "rb") as f:
            jpx.append((f"/Width {w} /Height {h} /ColorSpace {space} /BitsPerComponent 8 /Filter /JPXDecode", f.read(), None))
    pdf(os.path.join(outdir, "jpx.pdf"), jpx)

    # Ghostscript: CCITT for the bilevel image, DCT for gray and colour.
    ps = os.path.join(outdir, "images.ps")
    gray = bytes(v % 256 for v in field).hex()
    colour = rgb8.hex()
    mw, mh = 600, 400  # large enough to be written as an XObject
    mono = pack([1 if ((x // 7) ^ (y // 5)) % 3 == 0 else 0 for y in range(mh) for x in range(mw)], 1, mw).hex()
    with open(ps, "w") as f:
        f.write(f"%!PS\n/DeviceGray setcolorspace\n"
                f"gsave 10 10 translate 200 130 scale {mw} {mh} 1 [{mw} 0 0 -{mh} 0 {mh}] <{mono}> image grestore\n"
                f"gsave 10 200 translate 200 130 scale {w} {h} 8 [{w} 0 0 -{h} 0 {h}] <{gray}> image grestore\n"
                f"gsave 10 400 translate 200 130 scale {w} {h} 8 [{w} 0 0 -{h} 0 {h}] <{colour}> false 3 colorimage grestore\n"
                "showpage\n")
    for name, opts in (("ccitt.pdf", ["-dAutoFilterMonoImages=false", "-dMonoImageFilter=/CCITTFaxEncode",
                                      "-dDownsampleMonoImages=false"]),
                       ("dct.pdf", ["-dAutoFilterGrayImages=false", "-dGrayImageFilter=/DCTEncode",
                                    "-dAutoFilterColorImages=false", "-dColorImageFilter=/DCTEncode",
                                    "-dDownsampleGrayImages=false", "-dDownsampleColorImages=false",
                                    "-dColorConversionStrategy=/LeaveColorUnchanged"])):
        subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", *opts,
                        "-sOutputFile=" + os.path.join(outdir, name), ps], capture_output=True, check=True)


if __name__ == "__main__":
    main()
