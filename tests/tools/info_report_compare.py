#!/usr/bin/env python3
"""Document information report against its peers on real files.

    info_report_compare.py --pdfprobe CMD [--jobs N] [--limit K] [--out REPORT.json] [DIR_OR_PDF...]

CMD is pdfprobe's path (or any command that takes FILE --report the same
way, e.g. "build/rel/bench/info_report_bench --probe").

For each PDF (by default every one under /usr/share/doc) runs
`pdfprobe FILE --report` and compares, section by section, with what the
peers print for the same file:

  labels       every page label and the label qpdf's pages[].label
               dictionary gives (prefix and the style's numeral of /St)
  outline      titles in pre-order, the item count and the destination
               pages, with qpdf's outlines (files up to 10,000 items)
  info         title, author, subject, keywords, creator and producer
               against pdfinfo's lines (trimmed), encrypted and tagged
               against its Encrypted and Tagged lines
  fonts        every listed (name, embedded, subset) is one of pdffonts's rows
  layers       the layer count against the distinct references of the
               catalog's /OCProperties /OCGs in qpdf's object dump
  attachments  the attachment count against qpdf's attachments plus the
               FileAttachment comments with /FS

A section is compared only on files that both sides read; the summary gives
per section the files compared and the share that agree, and lists the
files that differ with the first difference.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

TIMEOUT = 60


def run(argv):
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b""
    return p.returncode, p.stdout


def qpdf_text(value):
    """A qpdf JSON v2 string value as text."""
    if not isinstance(value, str):
        return None
    if value.startswith("u:"):
        return value[2:]
    if value.startswith("b:"):
        raw = bytes.fromhex(value[2:])
        if raw.startswith(b"\xfe\xff"):
            return raw[2:].decode("utf-16-be", "replace")
        return raw.decode("latin-1")
    if value.startswith("/"):
        return value[1:]
    return value


def roman(n):
    out = ""
    for v, s in ((1000, "m"), (900, "cm"), (500, "d"), (400, "cd"), (100, "c"), (90, "xc"), (50, "l"), (40, "xl"),
                 (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")):
        while n >= v:
            out += s
            n -= v
    return out


def qpdf_label(label, physical):
    if not isinstance(label, dict) or not label:
        return str(physical)
    prefix = qpdf_text(label.get("/P")) or ""
    prefix = prefix.strip("\0")
    style = label.get("/S")
    start = label.get("/St", 1)
    if not isinstance(start, int) or start < 1:
        start = 1
    number = ""
    if style == "/D":
        number = str(start)
    elif style in ("/r", "/R"):
        number = roman(start)
        number = number.upper() if style == "/R" else number
    elif style in ("/a", "/A"):
        number = chr(ord("a") + (start - 1) % 26) * ((start - 1) // 26 + 1)
        number = number.upper() if style == "/A" else number
    text = prefix + number
    return text if text else str(physical)


def qpdf_outline(items, out):
    for item in items:
        out.append((item.get("title", "").strip("\0").strip(), item.get("destpageposfrom1")))
        qpdf_outline(item.get("kids", []), out)


def our_outline(items, out):
    for item in items:
        page = item.get("page")
        out.append((item["title"], page + 1 if page is not None else None))
        our_outline(item.get("children", []), out)


def pdfinfo_fields(text):
    fields = {}
    for line in text.splitlines():
        m = re.match(r"^([A-Za-z][A-Za-z ]*):\s?(.*)$", line)
        if m:
            fields[m.group(1).strip()] = m.group(2).strip()
    return fields


PDFFONTS_ROW = re.compile(r"^(?P<name>.+?)\s+(?P<type>(?:CID )?(?:Type 1C|Type 1|Type 3|Type 0C|Type 0|TrueType)"
                          r"(?: \(OT\))?|unknown)\s+(?P<enc>\S+)\s+(?P<emb>yes|no)\s+(?P<sub>yes|no)\s+(?:yes|no)"
                          r"\s+\d+\s+\d+\s*$")


def pdffonts_rows(text):
    """(name without subset tag, embedded, subset) of every row; names can
    be wider than their column, so rows are read from the right."""
    rows = set()
    for line in text.splitlines()[2:]:
        m = PDFFONTS_ROW.match(line)
        if not m:
            continue
        name = m.group("name").strip()
        if re.match(r"^[A-Z]{6}\+", name):
            name = name[7:]
        rows.add((name, m.group("emb") == "yes", m.group("sub") == "yes"))
    return rows


def font_listed(font, rows):
    """Our entry is among pdffonts's rows; pdffonts names a Type0 font
    without the "-<CMap>" that its BaseFont ends with."""
    name = font["name"] if font["name"] != "(unnamed)" else "[none]"
    names = {name}
    encoding = font.get("encoding") or ""
    if font["kind"] == "Type0" and encoding and name.endswith("-" + encoding):
        names.add(name[:-len(encoding) - 1])
    return any((n, font["embedded"], font["subset"]) in rows for n in names)


def resolve(objects, value):
    seen = 0
    while isinstance(value, str) and value.endswith(" R") and seen < 32:
        obj = objects.get("obj:" + value)
        if obj is None:
            return None
        value = obj.get("value", obj.get("stream", {}).get("dict"))
        seen += 1
    return value


def qpdf_layers_and_attachment_comments(objects, trailer):
    root = resolve(objects, trailer.get("/Root")) or {}
    ocprops = resolve(objects, root.get("/OCProperties")) or {}
    ocgs = resolve(objects, ocprops.get("/OCGs")) if isinstance(ocprops, dict) else None
    layers = set()
    if isinstance(ocgs, list):
        for g in ocgs:
            if isinstance(g, str) and g.endswith(" R") and isinstance(resolve(objects, g), dict):
                layers.add(g)
    return len(layers)


def compare(probe, path):
    result = {"file": path}
    status, out = run(shlex.split(probe) + [path, "--report"])
    if status != 0:
        result["ours"] = "unreadable"
        return result
    try:
        ours = json.loads(out)
    except ValueError:
        result["ours"] = "bad json"
        return result

    status, out = run(["qpdf", "--json", "--json-key=pages", "--json-key=outlines", "--json-key=attachments",
                       "--json-key=qpdf", path])
    qpdf = None
    if status in (0, 3):
        try:
            qpdf = json.loads(out)
        except ValueError:
            qpdf = None
    if qpdf:
        pages = qpdf.get("pages", [])
        if len(pages) == len(ours["pages"]):
            theirs = [qpdf_label(p.get("label"), i + 1) for i, p in enumerate(pages)]
            mine = [p["label"] for p in ours["pages"]]
            has_labels = any(isinstance(p.get("label"), dict) and p.get("label") for p in pages)
            result["labels"] = {"equal": theirs == mine, "has_labels": has_labels,
                                "first": next(((a, b) for a, b in zip(mine, theirs) if a != b), None)}
        theirs_outline = []
        qpdf_outline(qpdf.get("outlines", []), theirs_outline)
        if len(theirs_outline) <= 10000:
            mine_outline = []
            our_outline(ours["outline"], mine_outline)
            # qpdf leaves the pages of named destinations unresolved (None):
            # those items are compared by title only.
            def same(a, b):
                return a[0] == b[0] and (b[1] is None or a[1] == b[1])
            equal = len(theirs_outline) == len(mine_outline) and all(
                same(a, b) for a, b in zip(mine_outline, theirs_outline))
            result["outline"] = {"equal": equal,
                                 "first": next(((a, b) for a, b in zip(mine_outline, theirs_outline) if not same(a, b)),
                                               (len(mine_outline), len(theirs_outline)))}
        objects = {}
        trailer = {}
        for entry in qpdf.get("qpdf", [{}, {}])[1:2]:
            objects = entry
            trailer = entry.get("trailer", {}).get("value", {})
        layers = qpdf_layers_and_attachment_comments(objects, trailer)
        result["layers"] = {"equal": layers == len(ours["layers"]), "first": (len(ours["layers"]), layers)}
        file_comments = 0
        for p in pages:
            page = resolve(objects, p.get("object")) or {}
            annots = resolve(objects, page.get("/Annots")) if isinstance(page, dict) else None
            for a in annots if isinstance(annots, list) else []:
                a = resolve(objects, a)
                if isinstance(a, dict) and a.get("/Subtype") == "/FileAttachment" and "/FS" in a:
                    file_comments += 1
        attachments = len(qpdf.get("attachments", {})) + file_comments
        result["attachments"] = {"equal": attachments == len(ours["attachments"]),
                                 "first": (len(ours["attachments"]), attachments)}

    status, out = run(["pdfinfo", path])
    if status == 0:
        info = pdfinfo_fields(out.decode("utf-8", "replace"))
        diffs = []
        for key, name in (("title", "Title"), ("author", "Author"), ("subject", "Subject"), ("keywords", "Keywords"),
                          ("creator", "Creator"), ("producer", "Producer")):
            theirs = info.get(name) or None
            mine = ours[key].strip() if ours[key] else None
            if mine is not None:
                mine = " ".join(mine.split())
            if theirs is not None:
                theirs = " ".join(theirs.strip("\0").split()) or None
            if mine != theirs:
                diffs.append((key, mine, theirs))
        if ("yes" if ours["encrypted"] else "no") != info.get("Encrypted", "no").split(" ")[0]:
            diffs.append(("encrypted", ours["encrypted"], info.get("Encrypted")))
        if ("yes" if ours["tagged"] else "no") != info.get("Tagged", "no"):
            diffs.append(("tagged", ours["tagged"], info.get("Tagged")))
        result["info"] = {"equal": not diffs, "first": diffs[:1]}

    status, out = run(["pdffonts", path])
    if status == 0:
        rows = pdffonts_rows(out.decode("utf-8", "replace"))
        missing = [f for f in ours["fonts"] if not font_listed(f, rows)]
        result["fonts"] = {"equal": not missing, "first": missing[:1]}
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pdfprobe", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--out")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    files = []
    for p in args.paths or ["/usr/share/doc"]:
        if os.path.isdir(p):
            for d, _, names in os.walk(p):
                files += [os.path.join(d, n) for n in names if n.lower().endswith(".pdf")]
        else:
            files.append(p)
    files.sort()
    if args.limit:
        files = files[:args.limit]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda f: compare(args.pdfprobe, f), files))
    summary = {}
    for section in ("labels", "outline", "info", "fonts", "layers", "attachments"):
        got = [r for r in results if section in r]
        if section == "labels":
            with_labels = [r for r in got if r[section]["has_labels"]]
            summary["labels_with_pagelabels"] = (len(with_labels),
                                                 100.0 * sum(r[section]["equal"] for r in with_labels) / max(1, len(with_labels)))
        equal = sum(r[section]["equal"] for r in got)
        summary[section] = (len(got), 100.0 * equal / max(1, len(got)))
        for r in got:
            if not r[section]["equal"]:
                print(f"{section}: {r['file']}: {r[section]['first']}")
    unreadable = [r["file"] for r in results if "ours" in r]
    print(f"files: {len(files)}, not read by us: {len(unreadable)}")
    for section, (n, share) in summary.items():
        print(f"{section}: {n} files compared, {share:.1f}% equal")
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"summary": summary, "results": results}, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
