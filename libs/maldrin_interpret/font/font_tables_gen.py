#!/usr/bin/python3
"""Build-time tool: writes the font code's constant tables as C++ from the
installed fontTools data (the Adobe Glyph List, AGLFN, StandardEncoding,
Mac OS Roman, the CFF strings and charsets and the 258 Macintosh names).

    font_tables_gen.py OUTPUT.cpp
"""
import sys

import fontTools.agl as agl
import fontTools.cffLib as cff
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder

from name_pool import NamePool


def die(msg):
    sys.stderr.write("font_tables_gen: %s\n" % msg)
    sys.exit(1)


# Names the glyph list adds to the Adobe Glyph List (TeX math extension and
# math font names).
EXTRA_GROUPS = [
    ("angbracketleft", 0x3008),
    ("angbracketleftBig angbracketleftBigg angbracketleftbig angbracketleftbigg", 0x2329),
    ("angbracketright", 0x3009),
    ("angbracketrightBig angbracketrightBigg angbracketrightbig angbracketrightbigg", 0x232A),
    ("arrowhookleft", 0x21AA), ("arrowhookright", 0x21A9),
    ("arrowleftbothalf", 0x21BD), ("arrowlefttophalf", 0x21BC),
    ("arrownortheast", 0x2197), ("arrownorthwest", 0x2196),
    ("arrowrightbothalf", 0x21C1), ("arrowrighttophalf", 0x21C0),
    ("arrowsoutheast", 0x2198), ("arrowsouthwest", 0x2199),
    ("backslashBig backslashBigg backslashbig backslashbigg", 0x2216),
    ("bardbl", 0x2016),
    ("bracehtipdownleft bracehtipdownright", 0xFE37),
    ("bracehtipupleft bracehtipupright", 0xFE38),
    ("braceleftBig braceleftBigg braceleftbig braceleftbigg", 0x007B),
    ("bracerightBig bracerightBigg bracerightbig bracerightbigg", 0x007D),
    ("bracketleftBig bracketleftBigg bracketleftbig bracketleftbigg bracketleftmath", 0x005B),
    ("bracketrightBig bracketrightBigg bracketrightbig bracketrightbigg bracketrightmath", 0x005D),
    ("ceilingleftBig ceilingleftBigg ceilingleftbig ceilingleftbigg", 0x2308),
    ("ceilingrightBig ceilingrightBigg ceilingrightbig ceilingrightbigg", 0x2309),
    ("circlecopyrt", 0x00A9),
    ("circledotdisplay circledottext", 0x2299),
    ("circlemultiplydisplay circlemultiplytext", 0x2297),
    ("circleplusdisplay circleplustext", 0x2295),
    ("contintegraldisplay contintegraltext", 0x222E),
    ("controlNULL", 0x0000),
    ("coproductdisplay coproducttext", 0x2210),
    ("epsilon1", 0x03B5),
    ("equalmath", 0x003D),
    ("floorleftBig floorleftBigg floorleftbig floorleftbigg", 0x230A),
    ("floorrightBig floorrightBigg floorrightbig floorrightbigg", 0x230B),
    ("hatwide hatwider hatwidest", 0x0302),
    ("integraldisplay integraltext", 0x222B),
    ("intercal", 0x1D40),
    ("intersectiondisplay intersectiontext", 0x22C2),
    ("logicalanddisplay logicalandtext", 0x2227),
    ("logicalordisplay logicalortext", 0x2228),
    ("parenleftBig parenleftBigg parenleftbig parenleftbigg parenleftmath", 0x0028),
    ("parenrightBig parenrightBigg parenrightbig parenrightbigg parenrightmath", 0x0029),
    ("plusmath", 0x002B),
    ("prime", 0x2032),
    ("productdisplay producttext", 0x220F),
    ("radicalBig radicalBigg radicalbig radicalbigg radicalbt radicaltp radicalvertex", 0x221A),
    ("slashBig slashBigg slashbig slashbigg", 0x002F),
    ("summationdisplay summationtext", 0x2211),
    ("tildewide tildewider tildewidest", 0x02DC),
    ("uniondisplay uniontext", 0x22C3),
    ("unionmultidisplay unionmultitext", 0x228E),
    ("unionsqdisplay unionsqtext", 0x2294),
    ("vextenddouble", 0x2225),
    ("vextendsingle", 0x2223),
]


def fnv(data, seed):
    h = (2166136261 ^ seed) & 0xFFFFFFFF
    for b in data:
        h ^= b
        h = (h * 16777619) & 0xFFFFFFFF
    return h


def perfect_hash(keys):
    """Hash and displace: a key's bucket is fnv(key, 0) % B; the bucket's
    seed d places it at fnv(key, d) % M. Returns (seeds, slots)."""
    n = len(keys)
    b = max(1, n // 4)
    m = n + n // 4 + 1
    buckets = [[] for _ in range(b)]
    for i, k in enumerate(keys):
        buckets[fnv(k, 0) % b].append(i)
    order = sorted(range(b), key=lambda x: -len(buckets[x]))
    seeds = [0] * b
    slots = [0xFFFF] * m
    for bi in order:
        items = buckets[bi]
        if not items:
            continue
        d = 1
        while True:
            pos = [fnv(keys[i], d) % m for i in items]
            if len(set(pos)) == len(pos) and all(slots[p] == 0xFFFF for p in pos):
                break
            d += 1
            if d > 1000000:
                die("no perfect hash")
        seeds[bi] = d
        for i, p in zip(items, pos):
            slots[p] = i
    return seeds, slots


def main():
    out = []
    pool = NamePool()
    # ---- Glyph list ----
    glyphs = {}
    for name, cps in agl.LEGACY_AGL2UV.items():
        glyphs[name] = list(cps)
    if len(glyphs) != 4281:
        die("the Adobe Glyph List has %d names, not 4281" % len(glyphs))
    for names, cp in EXTRA_GROUPS:
        for name in names.split():
            if name in glyphs:
                die("extra name %s is already listed" % name)
            glyphs[name] = [cp]
    if len(glyphs) != 4408:
        die("the glyph list has %d names, not 4408" % len(glyphs))
    counts = [sum(1 for v in glyphs.values() if len(v) == k) for k in (1, 2, 3, 4)]
    if counts != [4327, 76, 4, 1]:
        die("unexpected text lengths %s" % counts)
    names = sorted(glyphs)
    keys = [n.encode("ascii") for n in names]
    seeds, slots = perfect_hash(keys)
    out.append("const GlyphListEntry kGlyphList[] = {")
    for n in names:
        cps = glyphs[n] + [0] * (4 - len(glyphs[n]))
        out.append("  {%d, %d, {%s}}," % (pool.add(n), len(glyphs[n]), ", ".join("0x%X" % c for c in cps)))
    out.append("};")
    out.append("const std::size_t kGlyphListSize = %d;" % len(names))
    out.append("const std::uint32_t kGlyphListSeeds[] = {%s};" % ", ".join(map(str, seeds)))
    out.append("const std::size_t kGlyphListSeedCount = %d;" % len(seeds))
    out.append("const std::uint16_t kGlyphListSlots[] = {%s};" % ", ".join(map(str, slots)))
    out.append("const std::size_t kGlyphListSlotCount = %d;" % len(slots))

    # ---- Reverse glyph list: the byte-wise smallest one-character name ----
    reverse = {}
    for n in names:
        if len(glyphs[n]) == 1:
            cp = glyphs[n][0]
            if cp not in reverse or n.encode() < reverse[cp].encode():
                reverse[cp] = n
    if len(reverse) != 3696:
        die("the reverse list has %d code points, not 3696" % len(reverse))
    cps = sorted(reverse)
    rkeys = [c.to_bytes(4, "little") for c in cps]
    rseeds, rslots = perfect_hash(rkeys)
    index = {n: i for i, n in enumerate(names)}
    out.append("const ReverseEntry kReverseList[] = {")
    for c in cps:
        out.append("  {0x%X, %d}," % (c, index[reverse[c]]))
    out.append("};")
    out.append("const std::uint32_t kReverseSeeds[] = {%s};" % ", ".join(map(str, rseeds)))
    out.append("const std::size_t kReverseSeedCount = %d;" % len(rseeds))
    out.append("const std::uint16_t kReverseSlots[] = {%s};" % ", ".join(map(str, rslots)))
    out.append("const std::size_t kReverseSlotCount = %d;" % len(rslots))

    # ---- Encodings ----
    def table(name, entries, expected):
        count = sum(1 for e in entries if e)
        if count != expected:
            die("%s has %d codes, not %d" % (name, count, expected))
        out.append("const NameTable<256> %s = {{" % name)
        out.append("  " + ", ".join(str(pool.add(e)) for e in entries))
        out.append("}};")

    standard = [n if n != ".notdef" else None for n in StandardEncoding]
    table("kStandardEncoding", standard, 149)
    additions_codes = {173: "notequal", 176: "infinity", 178: "lessequal", 179: "greaterequal",
                       182: "partialdiff", 183: "summation", 184: "product", 185: "pi", 186: "integral",
                       189: "Omega", 195: "radical", 197: "approxequal", 198: "Delta", 215: "lozenge",
                       219: "Euro", 240: "apple"}
    macroman = [None] * 256
    for code in range(32, 256):
        if code == 127 or (code in additions_codes and code != 219):
            continue
        macroman[code] = MacRoman[code]
    if macroman[202] != "nbspace" or macroman[219] != "currency":
        die("unexpected Mac OS Roman names")
    table("kMacRomanEncoding", macroman, 208)
    additions = [additions_codes.get(c) for c in range(256)]
    for c, n in additions_codes.items():
        if c != 219 and MacRoman[c] != n:
            die("Mac OS Roman code %d is %s, not %s" % (c, MacRoman[c], n))
    table("kMacRomanAdditions", additions, 16)
    winansi = [None] * 256
    overrides = {0xB2: "twosuperior", 0xB3: "threesuperior", 0xB9: "onesuperior", 160: "nbspace", 173: "sfthyphen"}
    for code in range(32, 256):
        try:
            cp = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            continue
        if code == 127:
            continue
        name = overrides.get(code) or agl.UV2AGL.get(ord(cp))
        if name is None:
            die("no AGLFN name for WinAnsi code %d" % code)
        winansi[code] = name
    table("kWinAnsiEncoding", winansi, 218)

    # ---- CFF ----
    std = cff.cffStandardStrings
    if len(std) != 391:
        die("expected 391 CFF standard strings")
    out.append("const NameTable<391> kCffStandardStrings = {{")
    out.append("  " + ", ".join(str(pool.add(s)) for s in std))
    out.append("}};")
    sid = {s: i for i, s in enumerate(std)}

    def sid_array(name, glyph_names, ctype="std::uint16_t"):
        out.append("const %s %s[%d] = {%s};" % (ctype, name, len(glyph_names), ", ".join(str(sid[g]) for g in glyph_names)))

    sid_array("kCffIsoAdobeCharset", cff.cffISOAdobeStrings)
    sid_array("kCffExpertCharset", cff.cffIExpertStrings)
    sid_array("kCffExpertSubsetCharset", cff.cffExpertSubsetStrings)
    out.append("const std::size_t kCffIsoAdobeCharsetSize = %d;" % len(cff.cffISOAdobeStrings))
    out.append("const std::size_t kCffExpertCharsetSize = %d;" % len(cff.cffIExpertStrings))
    out.append("const std::size_t kCffExpertSubsetCharsetSize = %d;" % len(cff.cffExpertSubsetStrings))
    std_enc = [sid[n] for n in StandardEncoding]
    out.append("const std::uint16_t kCffStandardEncoding[256] = {%s};" % ", ".join(map(str, std_enc)))
    # The expert encoding gives the expert charset's glyphs these codes, in
    # charset order.
    codes = ([32, 33, 34] + list(range(36, 64)) + list(range(65, 70)) + [73] + list(range(76, 80)) +
             list(range(82, 85)) + list(range(86, 92)) + list(range(93, 127)) + list(range(161, 164)) +
             list(range(166, 171)) + [172, 175, 178, 179, 182, 183, 184] + list(range(188, 198)) +
             list(range(200, 256)))
    if len(codes) != 165 or len(cff.cffIExpertStrings) != 166:
        die("the expert encoding does not line up with the expert charset")
    expert = [0] * 256
    for code, g in zip(codes, cff.cffIExpertStrings[1:]):
        expert[code] = sid[g]
    out.append("const std::uint16_t kCffExpertEncoding[256] = {%s};" % ", ".join(map(str, expert)))

    # ---- Macintosh glyph order ----
    if len(standardGlyphOrder) != 258:
        die("expected 258 Macintosh names")
    out.append("const NameTable<258> kMacGlyphNames = {{")
    out.append("  " + ", ".join(str(pool.add(s)) for s in standardGlyphOrder))
    out.append("}};")
    out[0:0] = pool.emit("kNamePool")

    text = ("// Made at build time by font_tables_gen.py from the installed fontTools data.\n"
            "#include \"maldrin_interpret/font/tables.hpp\"\n\n"
            "namespace sarnitex::maldrin_interpret::font_tables {\n\n" + "\n".join(out) + "\n\n}\n")
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(text)
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


main()
