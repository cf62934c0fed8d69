#!/usr/bin/env python3
"""The text device (`interp_trace --device text`) against mutool and pdftotext.

Per page, our glyphs in drawing order are aligned with the <g> elements of
`mutool draw -F trace` (by their baselines on the device); over the aligned
pairs it counts how often the Unicode text agrees, how often the glyph name
or id agrees (embedded fonts only), and how many origins lie within 0.1 pt.
Unaligned mutool glyphs count as disagreements. Then the characters of
`pdftotext -raw` (white space dropped, NFKC) are matched in sequence with
ours (the Unicode of every glyph but the second copy of a fill-and-stroke
glyph) and the share of pdftotext's characters found is reported.

usage: text_device_compare.py INTERP_TRACE [--pages N] [--worst N] [PDF...]
Without PDFs, every *.pdf (and *.pdf.gz, unpacked to a temporary directory)
under /usr/share/doc.
"""
import argparse
import difflib
import gzip
import html
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

TIMEOUT = 120
GLYPH_RE = re.compile(r'<g unicode="([^"]*)" glyph="([^"]*)" x="([^"]*)" y="([^"]*)"')
# The further characters of one glyph (a ligature) follow without a glyph.
MORE_RE = re.compile(r'<g unicode="([^"]*)" x="')
TRANSFORM_RE = re.compile(r'transform="([^"]*)"')
SPAN_RE = re.compile(r'<span font="([^"]*)"')


def find_pdfs(tmp):
    out = []
    for dirpath, _, files in os.walk("/usr/share/doc"):
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            if name.endswith(".pdf"):
                out.append(path)
            elif name.endswith(".pdf.gz"):
                target = os.path.join(tmp, f"{len(out)}_{name[:-3]}")
                try:
                    with gzip.open(path) as src, open(target, "wb") as dst:
                        dst.write(src.read())
                    out.append(target)
                except OSError:
                    pass
    return sorted(set(out))


def page_count(pdf):
    proc = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, errors="replace")
    m = re.search(r"^Pages:\s+(\d+)", proc.stdout, re.M)
    return int(m.group(1)) if m else 0


def ours(tool, pdf, page):
    """Our glyphs: (painting, kind, code, gid, name, x, y, text)."""
    proc = subprocess.run([tool, pdf, "--page", str(page), "--device", "text"], capture_output=True,
                          timeout=TIMEOUT)
    if proc.returncode != 0:
        raise RuntimeError(f"interp_trace exit {proc.returncode}: {proc.stderr.decode(errors='replace')[-300:]}")
    glyphs = []
    for line in proc.stdout.decode(errors="replace").splitlines():
        if not line.startswith("draw_glyph "):
            continue
        f = line.split(" ")
        fields = dict(x.split("=", 1) for x in f[2:] if "=" in x)
        uni = fields.get("uni", "-")
        text = "" if uni == "-" else "".join(chr(int(u[2:], 16)) for u in uni.split(","))
        glyphs.append((f[1], fields["kind"], fields["code"], fields["gid"], fields["name"], float(fields["x"]),
                       float(fields["y"]), text))
    return glyphs


def theirs(pdf, page):
    """mutool's <g> on the device: (text, glyph, x, y, font name)."""
    proc = subprocess.run(["mutool", "draw", "-F", "trace", "-o", "-", pdf, str(page)], capture_output=True,
                          timeout=TIMEOUT)
    out = []
    m = (1, 0, 0, 1, 0, 0)
    font = ""
    for line in proc.stdout.decode(errors="replace").splitlines():
        t = TRANSFORM_RE.search(line)
        if t and "_text" in line:
            m = tuple(float(v) for v in t.group(1).split())
        s = SPAN_RE.search(line)
        if s:
            font = s.group(1)
        more = MORE_RE.search(line)
        if more and out:
            last = out[-1]
            out[-1] = (last[0] + html.unescape(more.group(1)),) + last[1:]
            continue
        g = GLYPH_RE.search(line)
        if g:
            x, y = float(g.group(3)), float(g.group(4))
            dx = m[0] * x + m[2] * y + m[4]
            dy = m[1] * x + m[3] * y + m[5]
            out.append((html.unescape(g.group(1)), html.unescape(g.group(2)), dx, dy, font))
    return out


def pdftotext_chars(pdf, page):
    proc = subprocess.run(["pdftotext", "-raw", "-f", str(page), "-l", str(page), pdf, "-"], capture_output=True,
                          timeout=TIMEOUT)
    return norm(proc.stdout.decode(errors="replace"))


WORD_RE = re.compile(r'<word xMin="([^"]*)" yMin="([^"]*)" xMax="([^"]*)" yMax="([^"]*)">([^<]*)</word>')


def poppler_word_starts(pdf, page):
    """pdftotext -bbox's words: (x where the word starts, y range, first character)."""
    proc = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), pdf, "-"], capture_output=True,
                          timeout=TIMEOUT)
    out = []
    for m in WORD_RE.finditer(proc.stdout.decode(errors="replace")):
        text = html.unescape(m.group(5))
        if text:
            out.append((float(m.group(1)), float(m.group(2)), float(m.group(4)), text[0]))
    return out


def norm(text):
    return "".join(c for c in unicodedata.normalize("NFKC", text) if not c.isspace())


def compare_page(tool, pdf, page, totals):
    mine = ours(tool, pdf, page)
    other = theirs(pdf, page)
    # Both list glyphs in drawing order: aligned by their origins rounded to
    # whole points, and where a stretch differs on both sides by as many
    # glyphs (mutool rounds font widths to whole units, so its origins
    # drift along a line and round the other way), paired in order.
    uni_ok = ident_ok = origin_ok = 0
    a = [(round(g[5]), round(g[6])) for g in mine]
    b = [(round(h[2]), round(h[3])) for h in other]
    pairs = []
    for op, a0, a1, b0, b1 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op == "equal" or (op == "replace" and a1 - a0 == b1 - b0):
            pairs.extend(zip(range(a0, a1), range(b0, b1)))
    for pi, pj in pairs:
        g, h = mine[pi], other[pj]
        if g[7] == h[0] or (not g[7] and h[0] in ("", "\ufffd")):
            uni_ok += 1
        elif h[0] == "\ufffd":
            totals["uni_unknown"] += 1
        if "+" in h[4] and (h[1] in (g[4], g[3], f"gid{g[3]}") or (g[4] == "-" and h[1] == "")):
            ident_ok += 1
        if abs(g[5] - h[2]) <= 0.1 and abs(g[6] - h[3]) <= 0.1:
            origin_ok += 1
    # Where mutool's whole-unit widths drift, poppler's word starts say
    # where a glyph stands: each word's start against our glyphs.
    starts = {}
    for g in mine:
        if g[7]:
            starts.setdefault(g[7][0], []).append((g[5], g[6]))
    words = poppler_word_starts(pdf, page)
    totals["words"] += len(words)
    for x, y0, y1, first in words:
        if any(abs(gx - x) <= 0.1 and y0 - 1 <= gy <= y1 + 1 for gx, gy in starts.get(first, ())):
            totals["word_starts"] += 1
    embedded_total = sum(1 for h in other if "+" in h[4])
    totals["theirs"] += len(other)
    totals["ours"] += len(mine)
    totals["uni"] += uni_ok
    totals["ident"] += ident_ok
    totals["ident_n"] += embedded_total
    totals["origin"] += origin_ok
    # pdftotext in sequence: each fill-and-stroke glyph counts once.
    text = []
    previous = None
    for g in mine:
        key = (g[2], g[5], g[6])
        if g[0] == "fillstroke" and previous == key:
            continue
        previous = key if g[0] == "fillstroke" else None
        text.append(g[7])
    ours_text = norm("".join(text))
    ref = pdftotext_chars(pdf, page)
    sm = difflib.SequenceMatcher(None, ref, ours_text, autojunk=False)
    matched = sum(bl.size for bl in sm.get_matching_blocks())
    totals["ref_chars"] += len(ref)
    totals["ref_matched"] += matched
    return {"theirs": len(other), "uni": uni_ok, "origin": origin_ok, "ref": len(ref), "matched": matched}


def pct(n, d):
    return 100.0 * n / d if d else 100.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("pdfs", nargs="*")
    ap.add_argument("--pages", type=int, default=0, help="at most this many pages a file (0: all)")
    ap.add_argument("--worst", type=int, default=5)
    args = ap.parse_intermixed_args()
    with tempfile.TemporaryDirectory() as tmp:
        pdfs = args.pdfs or find_pdfs(tmp)
        totals = dict.fromkeys(("theirs", "ours", "uni", "uni_unknown", "ident", "ident_n", "origin", "words",
                                 "word_starts", "ref_chars", "ref_matched"), 0)
        worst = []
        failures = 0
        for pdf in pdfs:
            n = page_count(pdf)
            if args.pages:
                n = min(n, args.pages)
            file_totals = dict.fromkeys(totals, 0)
            for page in range(1, n + 1):
                try:
                    r = compare_page(args.tool, pdf, page, file_totals)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    failures += 1
                    print(f"{pdf} page {page}: {e}", file=sys.stderr)
                    continue
                worst.append((pct(r["matched"], r["ref"]), pct(r["uni"], r["theirs"]), pdf, page))
            for k in totals:
                totals[k] += file_totals[k]
            print(f"{os.path.basename(pdf)}: pages {n} glyphs {file_totals['theirs']} unicode "
                  f"{pct(file_totals['uni'], file_totals['theirs']):.2f}% id/name "
                  f"{pct(file_totals['ident'], file_totals['ident_n']):.2f}% origins "
                  f"{pct(file_totals['origin'], file_totals['theirs']):.2f}% pdftotext "
                  f"{pct(file_totals['ref_matched'], file_totals['ref_chars']):.2f}%")
        print(f"total: files {len(pdfs)} mutool glyphs {totals['theirs']} ours {totals['ours']} failures {failures}")
        print(f"unicode agrees {pct(totals['uni'], totals['theirs']):.2f}% (>= 98); "
              f"{pct(totals['uni'], totals['theirs'] - totals['uni_unknown']):.2f}% leaving out the "
              f"{totals['uni_unknown']} glyphs mutool gives U+FFFD and we a text")
        print(f"glyph id or name of embedded-font glyphs {pct(totals['ident'], totals['ident_n']):.2f}% (>= 99.5)")
        print(f"origins within 0.1 pt {pct(totals['origin'], totals['theirs']):.2f}% (>= 99)")
        print(f"pdftotext -bbox word starts on one of our glyph origins (0.1 pt) "
              f"{pct(totals['word_starts'], totals['words']):.2f}%")
        print(f"pdftotext -raw characters matched {pct(totals['ref_matched'], totals['ref_chars']):.2f}% (>= 97)")
        for m, u, pdf, page in sorted(worst)[: args.worst]:
            print(f"worst: {pdf} page {page}: pdftotext {m:.1f}% unicode {u:.1f}%")
        ok = (pct(totals["uni"], totals["theirs"]) >= 98 and pct(totals["ident"], totals["ident_n"]) >= 99.5
              and pct(totals["origin"], totals["theirs"]) >= 99
              and pct(totals["ref_matched"], totals["ref_chars"]) >= 97 and failures == 0)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
