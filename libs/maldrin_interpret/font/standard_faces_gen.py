#!/usr/bin/python3
"""Build-time tool: the fourteen standard faces and their metrics.

The faces are the bare 'CFF ' tables of the URW base-35 OpenType fonts
(fonts-urw-base35); the widths and the Symbol and ZapfDingbats built-in
encodings come from the Adobe core-14 AFM files that libpdfbox2-java ships
(only those files are read from its jar).

    standard_faces_gen.py OUTPUT.cpp FACE_DIR

writes FACE_DIR/standard_face_N.cff (N = 0..13) and OUTPUT.cpp, which
includes the faces with .incbin and holds the width and encoding tables.
"""
import os
import sys
import zipfile

from fontTools.ttLib import TTFont

from name_pool import NamePool

URW = "/usr/share/fonts/opentype/urw-base35"
JARS = ["/usr/share/java/pdfbox2.jar", "/usr/share/java/pdfbox.jar"]
AFM_DIR = "org/apache/pdfbox/resources/afm/"

# In the order of StandardFont.
FACES = [
    ("Helvetica", "NimbusSans-Regular"),
    ("Helvetica-Bold", "NimbusSans-Bold"),
    ("Helvetica-Oblique", "NimbusSans-Italic"),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    ("Courier", "NimbusMonoPS-Regular"),
    ("Courier-Bold", "NimbusMonoPS-Bold"),
    ("Courier-Oblique", "NimbusMonoPS-Italic"),
    ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    ("Times-Roman", "NimbusRoman-Regular"),
    ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    ("ZapfDingbats", "D050000L"),
    ("Symbol", "StandardSymbolsPS"),
]
EXPECTED_WIDTHS = [315] * 12 + [202, 190]
EXPECTED_CODES = {"ZapfDingbats": 202, "Symbol": 189}


def die(msg):
    sys.stderr.write("standard_faces_gen: %s\n" % msg)
    sys.exit(1)


def read_afm(jar, face):
    try:
        text = jar.read(AFM_DIR + face + ".afm").decode("latin-1")
    except KeyError:
        die("no metrics for %s in the jar" % face)
    widths = {}
    codes = {}
    in_metrics = False
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("StartCharMetrics"):
            in_metrics = True
            continue
        if line.startswith("EndCharMetrics"):
            break
        if not in_metrics or not line:
            continue
        fields = {}
        for part in line.split(";"):
            part = part.strip().split()
            if part:
                fields[part[0]] = part[1:]
        name = fields["N"][0]
        widths[name] = float(fields["WX"][0])
        code = int(fields["C"][0])
        if 0 <= code <= 255:
            codes[code] = name
    return widths, codes


def main():
    if len(sys.argv) != 3:
        die("usage: standard_faces_gen.py OUTPUT.cpp FACE_DIR")
    out_path, face_dir = sys.argv[1], sys.argv[2]
    jar_path = next((j for j in JARS if os.path.exists(j)), None)
    if jar_path is None:
        die("libpdfbox2-java is needed for the core-14 metrics: run scripts/setup")
    os.makedirs(face_dir, exist_ok=True)
    out = []
    out.append("// Made by standard_faces_gen.py: do not edit.")
    out.append('#include "maldrin_interpret/font/standard_faces.hpp"')
    out.append("")
    asm = []
    with zipfile.ZipFile(jar_path) as jar:
        metrics = [read_afm(jar, face) for face, _ in FACES]
    for i, (face, urw) in enumerate(FACES):
        path = os.path.join(URW, urw + ".otf")
        if not os.path.exists(path):
            die("%s is missing: run scripts/setup (fonts-urw-base35)" % path)
        font = TTFont(path)
        if "CFF " not in font:
            die("%s has no CFF table" % path)
        data = font.getTableData("CFF ")
        cff_path = os.path.abspath(os.path.join(face_dir, "standard_face_%d.cff" % i))
        with open(cff_path, "wb") as f:
            f.write(data)
        asm.append('  ".balign 16\\n"')
        asm.append('  "sarnitex_standard_face_%d:\\n"' % i)
        asm.append('  ".incbin \\"%s\\"\\n"' % cff_path)
        asm.append('  "sarnitex_standard_face_%d_end:\\n"' % i)
    for i, (widths, _) in enumerate(metrics):
        if len(widths) != EXPECTED_WIDTHS[i]:
            die("%s has %d widths, expected %d" % (FACES[i][0], len(widths), EXPECTED_WIDTHS[i]))
    for face, count in EXPECTED_CODES.items():
        idx = [f for f, _ in FACES].index(face)
        if len(metrics[idx][1]) != count:
            die("%s encodes %d codes, expected %d" % (face, len(metrics[idx][1]), count))

    out.append("// The face programs, kept in read-only data.")
    out.append("__asm__(")
    out.append('  ".pushsection .rodata\\n"')
    out.extend(asm)
    out.append('  ".popsection\\n"')
    out.append(");")
    out.append('extern "C" {')
    for i in range(len(FACES)):
        out.append("extern const unsigned char sarnitex_standard_face_%d[];" % i)
        out.append("extern const unsigned char sarnitex_standard_face_%d_end[];" % i)
    out.append("}")
    out.append("")
    out.append("namespace sarnitex::maldrin_interpret::font_tables {")
    out.append("")
    pool = NamePool()
    tables = []
    for i, (widths, _) in enumerate(metrics):
        tables.append("static const StandardWidth kWidths%d[] = {" % i)
        for name in sorted(widths, key=lambda n: n.encode()):
            w = widths[name]
            tables.append("  {%d, %sf}," % (pool.add(name), repr(w)))
        tables.append("};")
    tables.append("const StandardWidthTable kStandardWidths[14] = {")
    for i, (widths, _) in enumerate(metrics):
        tables.append("  {kWidths%d, %d}," % (i, len(widths)))
    tables.append("};")
    tables.append("")
    for face, var in (("Symbol", "kSymbolEncoding"), ("ZapfDingbats", "kZapfDingbatsEncoding")):
        codes = metrics[[f for f, _ in FACES].index(face)][1]
        tables.append("const NameTable<256, kStandardNamePool> %s = {{" % var)
        for c in range(256):
            tables.append("  %d," % pool.add(codes.get(c)))
        tables.append("}};")
    tables.append("")
    out.extend(pool.emit("kStandardNamePool"))
    out.extend(tables)
    out.append("support::ByteView standard_face_bytes(unsigned index) {")
    out.append("  switch (index) {")
    for i in range(len(FACES)):
        out.append("    case %d: return {sarnitex_standard_face_%d, static_cast<std::size_t>(sarnitex_standard_face_%d_end - sarnitex_standard_face_%d)};" % (i, i, i, i))
    out.append("    default: return {};")
    out.append("  }")
    out.append("}")
    out.append("")
    out.append("}  // namespace sarnitex::maldrin_interpret::font_tables")
    text = "\n".join(out) + "\n"
    with open(out_path, "w") as f:
        f.write(text)


main()
