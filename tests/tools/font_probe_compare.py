#!/usr/bin/python3
"""Checks font_probe against other readers on real PDF files (a developer's
check; the files are not part of the repository).

    font_probe_compare.py list FONT_PROBE PDF...
        `FONT_PROBE PDF --list` against pdffonts (name, type, emb, uni, object)
    font_probe_compare.py glyphs FONT_PROBE PDF...
        `FONT_PROBE PDF --object DESCRIPTOR --glyphs` for every embedded
        FontFile2/FontFile3 program against fontTools (ControlBoundsPen boxes,
        hmtx or charstring widths), within 1 unit at 1000 units per em;
        the programs are taken out of the file with qpdf.
"""
import io
import json
import subprocess
import sys


def pdffonts_rows(pdf):
    out = subprocess.run(["pdffonts", pdf], capture_output=True, text=True).stdout.splitlines()
    if len(out) < 2:
        return None
    rows = set()
    for line in out[2:]:
        w = line.split()
        if len(w) < 7:
            continue
        n = len(w)
        rows.add("obj=%s name=%s type=%s emb=%s uni=%s" % (w[n - 2], w[0], "".join(w[1:n - 6]), w[n - 5], w[n - 3]))
    return rows


def check_list(probe, pdfs):
    differ = 0
    for pdf in pdfs:
        theirs = pdffonts_rows(pdf)
        if theirs is None:
            continue
        ours = set(subprocess.run([probe, pdf, "--list"], capture_output=True, text=True).stdout.splitlines())
        if ours != theirs:
            differ += 1
            print(pdf, "\n  pdffonts only:", sorted(theirs - ours)[:4], "\n  font_probe only:", sorted(ours - theirs)[:4])
    print(len(pdfs), "files,", differ, "differ")


def check_glyphs(probe, pdfs):
    from fontTools.cffLib import CFFFontSet
    from fontTools.pens.boundsPen import ControlBoundsPen
    from fontTools.ttLib import TTFont
    total = ok = 0
    for pdf in pdfs:
        qp = subprocess.run(["qpdf", "--json=1", "--json-key=objects", pdf], capture_output=True, text=True)
        try:
            objects = json.loads(qp.stdout)["objects"]
        except (ValueError, KeyError):
            continue
        for key, value in objects.items():
            if not isinstance(value, dict) or value.get("/Type") != "/FontDescriptor":
                continue
            ref = value.get("/FontFile2") or value.get("/FontFile3")
            if not ref:
                continue
            descriptor = key.split()[0]
            data = subprocess.run(["qpdf", "--show-object=" + ref.split()[0], "--filtered-stream-data", pdf],
                                  capture_output=True).stdout
            lines = subprocess.run([probe, pdf, "--object", descriptor, "--glyphs"], capture_output=True,
                                   text=True).stdout.splitlines()
            rows = {}
            for line in lines[1:]:
                fields = dict(kv.split("=", 1) for kv in line.split())
                rows[int(fields["gid"])] = fields
            try:
                if data[:4] in (b"\0\1\0\0", b"true", b"OTTO"):
                    font = TTFont(io.BytesIO(data))
                    glyphs, order, scale = font.getGlyphSet(), font.getGlyphOrder(), 1000 / font["head"].unitsPerEm

                    def info(i):
                        pen = ControlBoundsPen(glyphs)
                        glyphs[order[i]].draw(pen)
                        return pen.bounds, glyphs[order[i]].width
                else:
                    cff = CFFFontSet()
                    cff.decompile(io.BytesIO(data), None)
                    top = cff[cff.fontNames[0]]
                    order, charstrings = top.getGlyphOrder(), top.CharStrings
                    scale = getattr(top, "FontMatrix", [0.001])[0] * 1000

                    def info(i):
                        pen = ControlBoundsPen(None)
                        charstrings[order[i]].draw(pen)
                        return pen.bounds, charstrings[order[i]].width
            except Exception as e:  # fontTools cannot read it: not counted
                print("fontTools cannot read", pdf, descriptor, e)
                continue
            for i in range(len(order)):
                total += 1
                try:
                    bounds, width = info(i)
                except Exception:
                    continue
                row = rows.get(i)
                good = row is not None
                if good and row["adv"] != "-" and width is not None and abs(float(row["adv"]) - width * scale) > 1:
                    good = False
                if good:
                    if bounds is None:
                        good = row["box"] == "empty"
                    elif row["box"] == "empty":
                        good = False
                    else:
                        box = [float(x) for x in row["box"].split(",")]
                        good = all(abs(box[k] - bounds[k] * scale) <= 1 for k in range(4))
                ok += good
                if not good:
                    print("  differs:", pdf, descriptor, i, row, bounds, width)
    print(total, "glyphs,", ok, "within 1 unit (%.3f%%)" % (100.0 * ok / max(total, 1)))


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("list", "glyphs"):
        sys.exit(__doc__)
    (check_list if sys.argv[1] == "list" else check_glyphs)(sys.argv[2], sys.argv[3:])
