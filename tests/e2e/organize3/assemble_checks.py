#!/usr/bin/python3
"""Combining, extracting, splitting, document information and page forms
through pdfprobe, checked with qpdf, poppler-utils and xmllint.

  assemble_checks.py PDFPROBE CHECK [FILE...]

CHECK is one of combine, insert, extract, split, info, page-form, encrypted, corpus.
Prints what failed and exits 1; exits 77 when an oracle is missing.
"""
import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fixtures  # noqa: E402

FAILURES = []


def fail(text):
    FAILURES.append(text)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, errors="replace", **kw)


def probe(*args):
    return run([PDFPROBE, *args])


def qpdf_ok(path):
    # 0 clean, 3 warnings only, 2 errors.
    return run(["qpdf", "--check", path]).returncode != 2


def npages(path):
    return int(run(["qpdf", "--show-npages", path]).stdout.strip() or -1)


_TEXT = {}


def words(path, page):
    """The words of one page; each file version is read by pdftotext once."""
    st = os.stat(path)
    key = (path, st.st_mtime_ns, st.st_size)
    if key not in _TEXT:
        _TEXT[key] = run(["pdftotext", "-q", path, "-"]).stdout.split("\f")
    pages = _TEXT[key]
    return pages[page - 1].split() if page - 1 < len(pages) else []


def similar(a, b):
    if not a and not b:
        return True
    return difflib.SequenceMatcher(None, a, b, autojunk=False).ratio() >= 0.9


def qjson(path, key):
    return json.loads(run(["qpdf", "--json", "--json-key=" + key, path]).stdout)[key]


def labels_of(path):
    """The label of every page as qpdf's JSON lists the ranges."""
    ranges = qjson(path, "pagelabels")
    n = npages(path)
    out = []
    for p in range(n):
        r = None
        for entry in ranges:
            if entry["index"] <= p:
                r = entry
        if r is None:
            out.append(str(p + 1))
            continue
        label = r["label"]
        num = label.get("/St", 1) + p - r["index"]
        style = label.get("/S")
        prefix = label.get("/P", "")
        if prefix.startswith("u:"):
            prefix = prefix[2:]
        text = {"/D": str(num), "/r": roman(num), "/R": roman(num).upper()}.get(style, "")
        out.append(prefix + text)
    return out


def roman(n):
    out = ""
    for v, s in ((1000, "m"), (900, "cm"), (500, "d"), (400, "cd"), (100, "c"), (90, "xc"), (50, "l"),
                 (40, "xl"), (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")):
        while n >= v:
            out += s
            n -= v
    return out


def outline_of(path):
    def walk(items):
        return [(i["title"], i["destpageposfrom1"], walk(i["kids"])) for i in items]
    return walk(qjson(path, "outlines"))


def same_pages(got, sources, what):
    """`sources`: list of (file, page) the pages of `got` come from, in order."""
    if npages(got) != len(sources):
        fail("%s: %d pages, want %d" % (what, npages(got), len(sources)))
        return
    for k, (f, p) in enumerate(sources):
        if not similar(words(got, k + 1), words(f, p)):
            fail("%s: page %d words %r, want those of %s page %d %r" % (what, k + 1, words(got, k + 1), f, p,
                                                                          words(f, p)))


def check_combine(d):
    a, b, c = (os.path.join(d, n) for n in ("a.pdf", "b.pdf", "c.pdf"))
    out = os.path.join(d, "ab.pdf")
    r = probe("--combine", a, b, "--out", out)
    if r.returncode:
        return fail("combine: " + r.stderr)
    if json.loads(r.stdout)["pages"] != 5:
        fail("combine: " + r.stdout)
    if not qpdf_ok(out):
        fail("combine: qpdf --check")
    peer = os.path.join(d, "peer.pdf")
    run(["qpdf", "--empty", "--pages", a, b, "--", peer])
    same_pages(out, [(peer, p) for p in range(1, 6)], "combine vs qpdf")
    want = [("a", 1, [("alpha bookmark %d" % i, i, []) for i in (1, 2, 3)]),
            ("b", 4, [("beta bookmark %d" % i, i + 3, []) for i in (1, 2)])]
    if outline_of(out) != want:
        fail("combine outline %r" % (outline_of(out),))
    if any(i["open"] for i in qjson(out, "outlines")):
        fail("combine: the top bookmarks must be closed")
    if labels_of(out) != ["1", "2", "3", "i", "ii"]:
        fail("combine labels %r" % labels_of(out))
    listing = run(["pdfdetach", "-list", out]).stdout
    if "a.txt (2)" not in listing or listing.count("a.txt") != 2:
        fail("combine attachments %r" % listing)
    fields = sorted(f["fullname"] for f in qjson(out, "acroform")["fields"])
    if fields != ["Text1", "Text1-1"]:
        fail("combine fields %r" % fields)
    info = run(["pdfinfo", out]).stdout
    if "PDF/X-4" not in info:
        fail("combine: equal PDF/X intents are kept with their version")
    merged = os.path.join(d, "merged.pdf")
    r = probe("--combine", a, b, "--merge-fields", "--out", merged)
    if r.returncode or json.loads(r.stdout)["renamed_fields"]:
        fail("combine --merge-fields: " + r.stdout + r.stderr)
    if {f["fullname"] for f in qjson(merged, "acroform")["fields"]} != {"Text1"}:
        fail("combine --merge-fields: one field name")
    r = probe("--combine", a, b, "--out", os.path.join(d, "renamed.pdf"), "--groups", "1,2")
    if r.returncode or json.loads(r.stdout)["renamed_fields"] != [["Text1", "Text1-1"]]:
        fail("combine --groups renames: " + r.stdout + r.stderr)
    ac = os.path.join(d, "ac.pdf")
    probe("--combine", a, c, "--out", ac)
    trailer = run(["qpdf", "--show-object=trailer", ac]).stdout
    if "PDF/X" in run(["pdfinfo", ac]).stdout or "OutputIntents" in run(["qpdf", "--show-object=1", ac]).stdout:
        fail("combine: unequal intents must be dropped " + trailer)
    # A group split around another source: copied once, one bookmark.
    grouped = os.path.join(d, "grouped.pdf")
    r = probe("--combine", a + "#1-2", b, a + "#3", "--groups", "7,8,7", "--out", grouped)
    if r.returncode:
        return fail("grouped: " + r.stderr)
    same_pages(grouped, [(a, 1), (a, 2), (b, 1), (b, 2), (a, 3)], "grouped")
    if [t for t, _, _ in outline_of(grouped)] != ["a", "b"]:
        fail("grouped outline %r" % (outline_of(grouped),))
    r = probe("--combine", a, b + "#3", "--out", os.path.join(d, "bad.pdf"))
    if r.returncode != 1 or r.stderr.strip() != "page 3 does not exist" or os.path.exists(os.path.join(d, "bad.pdf")):
        fail("combine with a missing page: %r" % r.stderr)


def check_insert(d):
    a, b = os.path.join(d, "a.pdf"), os.path.join(d, "b.pdf")
    out = os.path.join(d, "ins.pdf")
    r = probe(a, "--organize", "--insert-file", b + "@1", "--out", out)
    if r.returncode:
        return fail("insert-file: " + r.stderr)
    same_pages(out, [(b, 1), (b, 2), (a, 1), (a, 2), (a, 3)], "insert-file")
    want = [("b", 1, [("beta bookmark 1", 1, []), ("beta bookmark 2", 2, [])])] + \
        [("alpha bookmark %d" % i, i + 2, []) for i in (1, 2, 3)]
    if outline_of(out) != want:
        fail("insert-file outline %r" % (outline_of(out),))
    if qjson(out, "outlines")[0]["open"]:
        fail("insert-file: the new bookmark starts closed")
    if json.loads(r.stdout)["renamed_fields"] != [["Text1", "Text1-1"]]:
        fail("insert-file fields " + r.stdout)
    # At the end it goes after every existing bookmark.
    r = probe(a, "--organize", "--insert-file", b + "#2@4", "--out", out)
    if r.returncode or [t for t, _, _ in outline_of(out)][-1] != "b" or outline_of(out)[-1][1] != 4:
        fail("insert-file at the end %r %r" % (r.stderr, outline_of(out)))


def check_extract(d):
    five = os.path.join(d, "five.pdf")
    out = os.path.join(d, "e.pdf")
    r = probe(five, "--extract", "3,1", "--out", out)
    if r.returncode:
        return fail("extract: " + r.stderr)
    if not qpdf_ok(out):
        fail("extract: qpdf --check")
    same_pages(out, [(five, 3), (five, 1)], "extract 3,1")
    if "Only In XMP" not in run(["pdfinfo", out]).stdout:
        fail("extract: the Title only in XMP is carried")
    src = labels_of(five)
    if labels_of(out) != [src[2], src[0]]:
        fail("extract labels %r, want %r" % (labels_of(out), [src[2], src[0]]))
    if outline_of(out) != [("five bookmark 1", 2, []), ("five bookmark 3", 1, [])]:
        fail("extract outline %r" % (outline_of(out),))
    # The shared XObject dictionary keeps only what the two pages draw.
    names = set()
    for page in qjson(out, "pages"):
        for image in page["images"]:
            names.add(image["name"])
    if names != {"/Im1", "/Im3"}:
        fail("extract XObject names %r" % names)
    r = probe(five, "--extract", "3,1,1,6", "--out", os.path.join(d, "x.pdf"))
    if r.returncode != 1 or r.stderr.strip() != "page 6 does not exist" or os.path.exists(os.path.join(d, "x.pdf")):
        fail("extract of a missing page: %r" % r.stderr)


def check_split(d):
    five = os.path.join(d, "five.pdf")
    parts = os.path.join(d, "parts")
    r = probe(five, "--split-every", "2", "--out-dir", parts)
    want = [os.path.join(parts, n) for n in ("five-p1-2.pdf", "five-p3-4.pdf", "five-p5.pdf")]
    if r.returncode or r.stdout.split() != want:
        return fail("split: %r %r" % (r.stdout, r.stderr))
    peer = os.path.join(d, "peer")
    os.makedirs(peer)
    run(["qpdf", "--split-pages=2", five, os.path.join(peer, "p-%d.pdf")])
    peers = sorted(os.listdir(peer))
    if len(peers) != 3:
        fail("qpdf split gave %r" % peers)
    for mine, theirs in zip(want, peers):
        theirs = os.path.join(peer, theirs)
        if not qpdf_ok(mine):
            fail("split: qpdf --check " + mine)
        same_pages(mine, [(theirs, p) for p in range(1, npages(theirs) + 1)], "split " + mine)
    r = probe(five, "--split-before", "3,3,9", "--out-dir", parts)
    if r.returncode or [os.path.basename(p) for p in r.stdout.split()] != ["five-p1-2.pdf", "five-p3-5.pdf"]:
        fail("split before: %r %r" % (r.stdout, r.stderr))


def check_info(d):
    five = os.path.join(d, "five.pdf")
    out = os.path.join(d, "i.pdf")
    r = probe(five, "--organize", "--set-info", "Title= X ", "--set-info", "Company=ACME", "--out", out)
    if r.returncode:
        return fail("set-info: " + r.stderr)
    info = run(["pdfinfo", out]).stdout
    if "Title:           X\n" not in info:
        fail("set-info: Title %r" % info)
    meta = run(["pdfinfo", "-meta", out]).stdout
    if run(["xmllint", "--noout", "-"], input=meta).returncode:
        fail("set-info: the packet is not well-formed")
    if '<rdf:li xml:lang="x-default">X</rdf:li>' not in meta or "<pdfx:Company>ACME</pdfx:Company>" not in meta:
        fail("set-info: packet %r" % meta)
    old = run(["pdfinfo", "-meta", five]).stdout
    old_title = old[old.index("<dc:title>"):old.index("</dc:title>")]
    new_title = meta[meta.index("<dc:title>"):meta.index("</dc:title>")]
    before, after = old.split(old_title), meta.split(new_title)
    if before[0] != after[0] or not after[1].startswith(before[1].split("</rdf:RDF>")[0]):
        fail("set-info: bytes outside dc:title changed")
    if "ACME" not in run(["pdfinfo", "-custom", out]).stdout:
        fail("set-info: Company in the information dictionary")
    r = probe(five, "--organize", "--set-info", "a b=1", "--out", os.path.join(d, "no.pdf"))
    if r.returncode != 1 or r.stderr.strip() != "a custom property name can't contain ' '":
        fail("set-info refusal %r" % r.stderr)
    if os.path.exists(os.path.join(d, "no.pdf")):
        fail("set-info refusal wrote a file")
    meta_pdf = os.path.join(d, "meta.pdf")
    pa = os.path.join(d, "pa.pdf")
    r = probe(meta_pdf, "--organize", "--set-info", "Company=ACME", "--remove-id", "pdfa", "--out", pa)
    if r.returncode:
        return fail("remove-id: " + r.stderr)
    packet = run(["pdfinfo", "-meta", pa]).stdout
    if "pdfaid:part" in packet or "pdfx:Company" in packet:
        fail("remove-id: packet %r" % packet)
    if "OutputIntents" not in run(["qpdf", "--show-object=1", pa]).stdout:
        fail("remove-id: output intents kept")
    r = probe(pa, "--organize", "--remove-id", "pdfa")
    if r.returncode != 1 or r.stderr.strip() != "the document doesn't declare PDF/A":
        fail("remove-id again %r" % r.stderr)
    r = probe(out, "--organize", "--info")
    info = json.loads(r.stdout)["info"]
    if info["Title"] != "X" or info["custom"] != {"Company": "ACME"} or info["pdfx"] is not None:
        fail("--info %r" % info)


def ppm(path):
    data = open(path, "rb").read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][-w * h * 3:]


def check_page_form(d):
    base = os.path.join(d, "rot0.pdf")
    for name in ("rot0", "rot90", "rot180", "rot270", "crop"):
        src = os.path.join(d, name + ".pdf")
        out = os.path.join(d, "form-%s.pdf" % name)
        r = probe(base, "--organize", "--page-as-form", src + "#1", "--out", out)
        if r.returncode:
            fail("page-as-form %s: %s" % (name, r.stderr))
            continue
        run(["pdftoppm", "-r", "72", "-cropbox", "-f", "2", "-l", "2", "-singlefile", out, out[:-4]])
        run(["pdftoppm", "-r", "72", "-cropbox", "-singlefile", src, out[:-4] + "-src"])
        a, b = ppm(out[:-4] + ".ppm"), ppm(out[:-4] + "-src.ppm")
        if abs(a[0] - b[0]) > 1 or abs(a[1] - b[1]) > 1:
            fail("page-as-form %s: size %dx%d, want %dx%d" % (name, a[0], a[1], b[0], b[1]))
            continue
        w, h = min(a[0], b[0]), min(a[1], b[1])
        off = 0
        for y in range(h):
            for x in range(w):
                i, j = (y * a[0] + x) * 3, (y * b[0] + x) * 3
                if max(abs(a[2][i + k] - b[2][j + k]) for k in range(3)) > 32:
                    off += 1
        if off > 0.01 * w * h:
            fail("page-as-form %s: %d pixels differ" % (name, off))


def check_encrypted(d):
    five = os.path.join(d, "five.pdf")
    enc = os.path.join(d, "enc.pdf")
    run(["qpdf", "--encrypt", "", "own", "256", "--extract=n", "--", five, enc])
    out = os.path.join(d, "x.pdf")
    r = probe(enc, "--extract", "1", "--out", out)
    want = ("the document's security settings don't allow extracting pages; open it with the owner password to make "
            "this change")
    if r.returncode != 1 or r.stderr.strip() != want or os.path.exists(out):
        fail("encrypted extract %r" % r.stderr)
    parts = os.path.join(d, "encparts")
    r = probe(enc, "--split-every", "2", "--out-dir", parts)
    if r.returncode != 1 or r.stderr.strip() != want.replace("extracting pages", "splitting the document") \
            or os.path.exists(parts):
        fail("encrypted split %r" % r.stderr)
    r = probe(enc, "--password", "own", "--extract", "1", "--out", out)
    if r.returncode or npages(out) != 1 or "not encrypted" not in run(["qpdf", "--show-encryption", out]).stdout:
        fail("extract with the owner password %r" % r.stderr)
    r = probe(enc, "--password", "own", "--split-every", "2", "--out-dir", parts)
    if r.returncode or len(r.stdout.split()) != 3:
        fail("split with the owner password %r" % r.stderr)
    r = probe("--combine", os.path.join(d, "a.pdf"), enc, "--out", os.path.join(d, "y.pdf"))
    if r.returncode != 1 or r.stderr.strip() != "couldn't use enc: its security settings don't allow copying pages":
        fail("encrypted combine %r" % r.stderr)


def check_corpus(d, files):
    """Extract 3,1,1, split every 2 and combine with the next file, each
    against what qpdf does with the same pages."""
    report = []
    for k, f in enumerate(files):
        n = npages(f)
        nxt = files[(k + 1) % len(files)]
        ok = {"file": f, "pages": n}
        sel = [p for p in (3, 1, 1) if p <= n]
        out = os.path.join(d, "c-extract.pdf")
        r = probe(f, "--extract", ",".join(map(str, sel)), "--out", out)
        peer_ok = run(["qpdf", "--empty", "--pages", f, ",".join(map(str, sel)), "--", os.path.join(d, "q.pdf")])
        if r.returncode == 0:
            ok["extract"] = qpdf_ok(out) and npages(out) == len(sel)
            same_pages(out, [(f, p) for p in sel], "corpus extract " + f)
        else:
            ok["extract"] = "refused: " + r.stderr.strip()
            if peer_ok.returncode in (0, 3):
                fail("corpus extract refused where qpdf succeeds: %s: %s" % (f, r.stderr))
        parts = os.path.join(d, "c-parts")
        shutil.rmtree(parts, ignore_errors=True)
        r = probe(f, "--split-every", "2", "--out-dir", parts)
        if r.returncode == 0:
            written = r.stdout.split()
            ok["split"] = len(written) == (n + 1) // 2 and all(qpdf_ok(p) for p in written)
            for i, p in enumerate(written):
                same_pages(p, [(f, q) for q in range(2 * i + 1, min(2 * i + 2, n) + 1)], "corpus split " + p)
        else:
            ok["split"] = "refused: " + r.stderr.strip()
            fail("corpus split refused: %s: %s" % (f, r.stderr))
        out = os.path.join(d, "c-combine.pdf")
        r = probe("--combine", f, nxt, "--out", out)
        if r.returncode == 0:
            m = npages(nxt)
            ok["combine"] = qpdf_ok(out) and npages(out) == n + m
            same_pages(out, [(f, p) for p in range(1, n + 1)] + [(nxt, p) for p in range(1, m + 1)],
                       "corpus combine " + f)
        else:
            ok["combine"] = "refused: " + r.stderr.strip()
            fail("corpus combine refused: %s: %s" % (f, r.stderr))
        report.append(ok)
    print(json.dumps(report, indent=1))


def main():
    global PDFPROBE
    PDFPROBE = sys.argv[1]
    check = sys.argv[2]
    for tool in ("qpdf", "pdfinfo", "pdftotext", "pdfdetach", "pdftoppm", "xmllint"):
        if not shutil.which(tool):
            print("%s is needed" % tool)
            sys.exit(77)
    with tempfile.TemporaryDirectory() as d:
        fixtures.main_into(d)
        if check == "corpus":
            check_corpus(d, sys.argv[3:])
        else:
            globals()["check_" + check.replace("-", "_")](d)
    for f in FAILURES:
        print(f)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
