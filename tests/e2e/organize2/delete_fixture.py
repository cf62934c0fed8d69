#!/usr/bin/python3
"""Writes a three-page PDF where labels, bookmarks, named destinations (a
Dests dictionary and a name tree), links, a GoTo open action, a radio group
with both widgets on page 2 and a top-level widget on page 2 all point at
page 2.  delete_fixture.py OUT.pdf"""
import sys

OBJECTS = {
    1: "<< /Type /Catalog /Pages 2 0 R /PageLabels 30 0 R /Outlines 40 0 R /Dests 50 0 R"
       " /Names << /Dests 51 0 R >> /OpenAction << /S /GoTo /D [4 0 R /Fit] >> /AcroForm 60 0 R >>",
    2: "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
    3: "<< /Type /Page /Parent 2 0 R /Annots [70 0 R 71 0 R] /Contents 80 0 R /Resources << /Font << /F1 90 0 R >> >> >>",
    4: "<< /Type /Page /Parent 2 0 R /Annots [61 0 R 62 0 R 63 0 R] /Contents 81 0 R /Resources << /Font << /F1 90 0 R >> >> >>",
    5: "<< /Type /Page /Parent 2 0 R /Contents 82 0 R /Resources << /Font << /F1 90 0 R >> >> >>",
    30: "<< /Nums [0 << /S /r >> 2 << /S /D /P (x-) >>] >>",
    40: "<< /Type /Outlines /First 41 0 R /Last 42 0 R /Count 2 >>",
    41: "<< /Title (To two) /Dest /Intro /Parent 40 0 R /Next 42 0 R >>",
    42: "<< /Title (To three) /Dest [5 0 R /Fit] /Parent 40 0 R /Prev 41 0 R >>",
    50: "<< /Intro [4 0 R /XYZ null null null] /Other [3 0 R /Fit] >>",
    51: "<< /Names [(a) [3 0 R /Fit] (b) [4 0 R /Fit] (c) [5 0 R /Fit]] >>",
    60: "<< /Fields [64 0 R 63 0 R] >>",
    61: "<< /Type /Annot /Subtype /Widget /Parent 64 0 R /Rect [10 10 30 30] /P 4 0 R /AS /Off >>",
    62: "<< /Type /Annot /Subtype /Widget /Parent 64 0 R /Rect [40 10 60 30] /P 4 0 R /AS /Off >>",
    63: "<< /Type /Annot /Subtype /Widget /FT /Tx /T (solo) /Rect [10 50 90 70] /P 4 0 R >>",
    64: "<< /FT /Btn /Ff 49152 /T (group) /Kids [61 0 R 62 0 R] >>",
    70: "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /GoTo /D (Intro) >> >>",
    71: "<< /Type /Annot /Subtype /Link /Rect [60 0 90 50] /Dest [5 0 R /Fit] >>",
    90: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
}
for i, word in enumerate(["alpha", "beta", "gamma"]):
    text = f"BT /F1 12 Tf 20 100 Td ({word}) Tj ET"
    OBJECTS[80 + i] = f"<< /Length {len(text)} >>\nstream\n{text}\nendstream"

out = bytearray(b"%PDF-1.7\n")
offsets = {}
for n in sorted(OBJECTS):
    offsets[n] = len(out)
    out += f"{n} 0 obj\n{OBJECTS[n]}\nendobj\n".encode()
xref = len(out)
size = max(OBJECTS) + 1
out += f"xref\n0 {size}\n".encode()
for n in range(size):
    out += (f"{offsets[n]:010d} 00000 n \n" if n in offsets else "0000000000 65535 f \n").encode()
out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
open(sys.argv[1], "wb").write(out)
