#!/usr/bin/python3
"""Small PDFs for the combine, extract and split checks, written by hand.

  fixtures.py DIR   writes the fixtures into DIR.

Every page draws its words with Helvetica so pdftotext can read them back.
"""
import os
import sys
import zlib


class Pdf:
    def __init__(self):
        self.objects = {}
        self.trailer = {}

    def add(self, body, number=None):
        n = number or (max(self.objects) + 1 if self.objects else 1)
        self.objects[n] = body
        return n

    def stream(self, data, extra="", flate=False):
        if isinstance(data, str):
            data = data.encode("latin-1")
        if flate:
            data = zlib.compress(data)
            extra += " /Filter /FlateDecode"
        return b"<< /Length %d%s >>\nstream\n" % (len(data), extra.encode()) + data + b"\nendstream"

    def write(self, path, root, info=None):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for n in sorted(self.objects):
            offsets[n] = len(out)
            body = self.objects[n]
            if isinstance(body, str):
                body = body.encode("latin-1")
            out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
        size = max(self.objects) + 1
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for n in range(1, size):
            if n in offsets:
                out += b"%010d 00000 n \n" % offsets[n]
            else:
                out += b"0000000000 65535 f \n"
        trailer = "<< /Size %d /Root %d 0 R" % (size, root)
        if info:
            trailer += " /Info %d 0 R" % info
        trailer += " >>"
        out += b"trailer\n" + trailer.encode() + b"\nstartxref\n%d\n%%%%EOF\n" % xref
        with open(path, "wb") as f:
            f.write(out)


def text_page(pdf, parent, font, words, extra="", xobjects=None, media="0 0 300 200"):
    content = "BT /F1 12 Tf 20 150 Td (%s) Tj ET" % words
    for name in (xobjects or {}):
        if name.startswith("Im"):
            content += " q 10 0 0 10 200 20 cm /%s Do Q" % name
            break
    c = pdf.add(pdf.stream(content))
    xo = ""
    if xobjects:
        xo = " /XObject " + xobjects
    return pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [%s] /Contents %d 0 R "
                   "/Resources << /Font << /F1 %d 0 R >>%s >>%s >>" % (parent, media, c, font, xo, extra))


def document(path, name, count, outline=True, labels=None, attachment=None, field=None, intents=None,
             xmp_title=None, info_title=None, pdfa=False, shared_xobjects=False):
    pdf = Pdf()
    catalog = pdf.add("")
    pages = pdf.add("")
    font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    xobjects = None
    if shared_xobjects:
        im = [pdf.add(pdf.stream("\xff\x00\xff\x00", " /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8")) for _ in range(count)]
        xobjects = pdf.add("<< " + " ".join("/Im%d %d 0 R" % (i + 1, n) for i, n in enumerate(im)) + " >>")
    kids = []
    annots = []
    for i in range(count):
        words = "%s page%d word%d" % (name, i + 1, i + 1)
        xo = None
        if xobjects:
            # Page i draws Im(i+1) only; the dictionary is shared.
            xo = "%d 0 R" % xobjects
            content = "BT /F1 12 Tf 20 150 Td (%s) Tj ET q 10 0 0 10 200 20 cm /Im%d Do Q" % (words, i + 1)
            c = pdf.add(pdf.stream(content))
            kids.append(pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 300 200] /Contents %d 0 R "
                                "/Resources << /Font << /F1 %d 0 R >> /XObject %s >> >>" % (pages, c, font, xo)))
            continue
        extra = ""
        if field and i == 0:
            w = pdf.add("")
            annots.append(w)
            extra = " /Annots [%d 0 R]" % w
        kids.append(text_page(pdf, pages, font, words, extra))
        if field and i == 0:
            ap = pdf.add(pdf.stream("", " /Type /XObject /Subtype /Form /BBox [0 0 100 20]"))
            pdf.objects[w] = ("<< /Type /Annot /Subtype /Widget /FT /Tx /T (%s) /V (%s value) /Rect [20 20 120 40] "
                              "/P %d 0 R /AP << /N %d 0 R >> >>" % (field, name, kids[0], ap))
    pdf.objects[pages] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), count)
    cat = "<< /Type /Catalog /Pages %d 0 R" % pages
    if outline:
        root = pdf.add("")
        items = []
        for i in range(count):
            items.append(pdf.add(""))
        for i, it in enumerate(items):
            s = "<< /Title (%s bookmark %d) /Parent %d 0 R /Dest [%d 0 R /Fit]" % (name, i + 1, root, kids[i])
            if i > 0:
                s += " /Prev %d 0 R" % items[i - 1]
            if i + 1 < len(items):
                s += " /Next %d 0 R" % items[i + 1]
            pdf.objects[it] = s + " >>"
        pdf.objects[root] = "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (items[0], items[-1], count)
        cat += " /Outlines %d 0 R" % root
    if labels:
        cat += " /PageLabels << /Nums [%s] >>" % labels
    if attachment:
        ef = pdf.add(pdf.stream("%s attached to %s\n" % (attachment, name), " /Type /EmbeddedFile"))
        spec = pdf.add("<< /Type /Filespec /F (%s) /UF (%s) /EF << /F %d 0 R >> >>" % (attachment, attachment, ef))
        cat += " /Names << /EmbeddedFiles << /Names [(%s) %d 0 R] >> >>" % (attachment, spec)
    if field:
        cat += " /AcroForm << /Fields [%s] >>" % " ".join("%d 0 R" % a for a in annots)
    info = None
    if intents:
        profile = pdf.add(pdf.stream(intents, " /N 3"))
        cat += (" /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (FOGRA39) "
                "/DestOutputProfile %d 0 R >>]" % profile)
        info = pdf.add("<< /GTS_PDFXVersion (PDF/X-4) /Trapped /False >>")
    if xmp_title or pdfa:
        body = ""
        if xmp_title:
            body += ('<dc:title><rdf:Alt><rdf:li xml:lang="x-default">%s</rdf:li></rdf:Alt></dc:title>' % xmp_title)
        attrs = ""
        if pdfa:
            attrs = ' xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/" pdfaid:part="2" pdfaid:conformance="B"'
        packet = ('<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
                  '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
                  '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
                  '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"%s>\n'
                  '%s\n</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end="w"?>' % (attrs, body))
        m = pdf.add(pdf.stream(packet, " /Type /Metadata /Subtype /XML", flate=True))
        cat += " /Metadata %d 0 R" % m
        if pdfa and not intents:
            profile = pdf.add(pdf.stream("profile", " /N 3"))
            cat += (" /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
                    "/DestOutputProfile %d 0 R >>]" % profile)
    if info_title:
        info = pdf.add("<< /Title (%s) /Author (Ann) >>" % info_title)
    pdf.objects[catalog] = cat + " >>"
    pdf.write(path, catalog, info)


def rotated(path, rotate, crop=None):
    pdf = Pdf()
    catalog = pdf.add("")
    pages = pdf.add("")
    font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    content = pdf.add(pdf.stream("0 0 1 rg 10 10 100 50 re f 1 0 0 rg 250 300 40 80 re f "
                                 "BT /F1 24 Tf 30 200 Td (Rotated) Tj ET", flate=True))
    extra = " /Rotate %d" % rotate
    if crop:
        extra += " /CropBox [%s]" % crop
    page = pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 300 400] /Contents %d 0 R "
                   "/Resources << /Font << /F1 %d 0 R >> >>%s >>" % (pages, content, font, extra))
    pdf.objects[pages] = "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page
    pdf.objects[catalog] = "<< /Type /Catalog /Pages %d 0 R >>" % pages
    pdf.write(path, catalog)


def main_into(d):
    os.makedirs(d, exist_ok=True)
    document(os.path.join(d, "a.pdf"), "alpha", 3, attachment="a.txt", field="Text1", intents="P1")
    document(os.path.join(d, "b.pdf"), "beta", 2, labels="0 << /S /r >>", attachment="a.txt", field="Text1",
             intents="P1")
    document(os.path.join(d, "c.pdf"), "gamma", 2, outline=False, intents="P2")
    document(os.path.join(d, "five.pdf"), "five", 5, labels="0 << /S /r >> 2 << /S /D /P (A-) >>",
             xmp_title="Only In XMP", shared_xobjects=True)
    document(os.path.join(d, "meta.pdf"), "meta", 1, outline=False, xmp_title="Old", info_title="Old", pdfa=True)
    for r in (0, 90, 180, 270):
        rotated(os.path.join(d, "rot%d.pdf" % r), r)
    rotated(os.path.join(d, "crop.pdf"), 0, "20 30 250 330")


if __name__ == "__main__":
    main_into(sys.argv[1])
