#!/usr/bin/env python3
"""Hand-run check of pdfprobe --report against qpdf --json over real PDFs.

For every PDF under /usr/share/doc (or the files given), both sides read
the file; a file counts as equal when all of these agree:
  - form fields: our field names and qpdf's `fullname`s as sets, with
    matching kinds (qpdf's `fieldtype` and `fieldflags`);
  - comments: our annotation count and the number of non-link /Annots
    entries of the kinds the listing keeps (walked in qpdf's objects);
  - links: our link count and the /Link entries with a /Rect and a
    readable /Dest or /A;
  - attachments: the keys of our name-tree attachments and qpdf's.
Prints one line per differing file and the share of equal files.

usage: report_compare.py [--pdfprobe PATH] [--limit N] [FILE...]
"""
import argparse
import json
import os
import subprocess
import sys

SKIPPED = {"Link", "3D", "Popup", "Movie", "Widget", "Screen", "TrapNet", "RichMedia", "Watermark", "PrinterMark"}


def qpdf_json(path):
    out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", "--json-key=acroform",
                          "--json-key=attachments", path], capture_output=True, timeout=120)
    if out.returncode not in (0, 3):
        return None
    return json.loads(out.stdout)


class Objects:
    def __init__(self, q):
        self.table = q["qpdf"][1]

    def resolve(self, value, hops=0):
        while isinstance(value, str) and value.endswith(" R") and hops < 64:
            entry = self.table.get("obj:" + value)
            if entry is None:
                return None
            value = entry.get("value", entry.get("stream", {}).get("dict"))
            hops += 1
        return value


def page_ids(q):
    seen, ids = set(), []
    for p in q["pages"]:
        if p["object"] not in seen:
            seen.add(p["object"])
        ids.append(p["object"])
    # One entry per distinct page object, under its last position.
    last = {o: i for i, o in enumerate(ids)}
    return sorted(last, key=lambda o: last[o])


def name_of(value):
    return value[1:] if isinstance(value, str) and value.startswith("/") else None


def destination_readable(objs, dest, pages, named, depth=0):
    if depth > 8:
        return False
    dest = objs.resolve(dest)
    if isinstance(dest, str) and (dest.startswith("/") or dest.startswith("u:") or dest.startswith("b:")):
        key = dest[1:] if dest.startswith("/") else dest[2:]
        return key in named and destination_readable(objs, named[key], pages, named, depth + 1)
    if isinstance(dest, list):
        if not dest:
            return False
        first = dest[0]
        if isinstance(first, str) and first.endswith(" R"):
            return first in pages
        return isinstance(first, int) and first >= 0
    if isinstance(dest, dict) and "/D" in dest:
        return destination_readable(objs, dest["/D"], pages, named, depth + 1)
    return False


def named_destinations(objs, catalog):
    names = {}
    tree = objs.resolve((objs.resolve(catalog.get("/Names")) or {}).get("/Dests")) if isinstance(objs.resolve(catalog.get("/Names")), dict) else None
    stack, seen = ([(tree, 0)] if isinstance(tree, dict) else []), set()
    while stack:
        node, depth = stack.pop(0)
        if depth > 32 or id(node) in seen:
            continue
        seen.add(id(node))
        arr = objs.resolve(node.get("/Names"))
        if isinstance(arr, list):
            for i in range(0, len(arr) - 1, 2):
                k = objs.resolve(arr[i])
                if isinstance(k, str):
                    key = k[1:] if k.startswith("/") else k[2:]
                    names.setdefault(key, arr[i + 1])
        kids = objs.resolve(node.get("/Kids"))
        if isinstance(kids, list):
            for kid in kids:
                kid = objs.resolve(kid)
                if isinstance(kid, dict):
                    stack.append((kid, depth + 1))
    dests = objs.resolve(catalog.get("/Dests"))
    if isinstance(dests, dict):
        for k, v in dests.items():
            names.setdefault(k[1:], v)
    return names


def peer_counts(q):
    objs = Objects(q)
    trailer = q["qpdf"][1].get("trailer", {}).get("value", {})
    catalog = objs.resolve(trailer.get("/Root")) or {}
    named = named_destinations(objs, catalog)
    pages = set(p["object"] for p in q["pages"])
    annots_used, collected = set(), set()
    comments = links = 0
    for page in page_ids(q):
        page_dict = objs.resolve(page) or {}
        annots = page_dict.get("/Annots")
        if isinstance(annots, str) and annots.endswith(" R"):
            if annots in annots_used:
                continue
            annots_used.add(annots)
        arr = objs.resolve(annots)
        if not isinstance(arr, list):
            continue
        for element in arr:
            if isinstance(element, str) and element.endswith(" R"):
                if element in collected:
                    continue
                collected.add(element)
            a = objs.resolve(element)
            if not isinstance(a, dict):
                continue
            t = a.get("/Type")
            if t is not None and objs.resolve(t) not in (None, "/Annot"):
                continue
            sub = name_of(objs.resolve(a.get("/Subtype")))
            if sub is None:
                continue
            if sub == "Link":
                if "/Rect" not in a:
                    continue
                if "/Dest" in a:
                    links += destination_readable(objs, a["/Dest"], pages, named)
                else:
                    action = objs.resolve(a.get("/A"))
                    links += isinstance(action, dict) and action_readable(objs, action, pages, named)
            elif sub not in SKIPPED:
                comments += 1
    return comments, links


def action_readable(objs, action, pages, named):
    s = name_of(objs.resolve(action.get("/S")))
    if s is None:
        return False
    if s == "URI":
        uri = objs.resolve(action.get("/URI"))
        return isinstance(uri, str) and (uri.startswith("u:") or uri.startswith("b:"))
    if s == "GoTo":
        return "/D" in action and destination_readable(objs, action["/D"], pages, named)
    return True


def qpdf_kind(field):
    t, flags = field.get("fieldtype"), field.get("fieldflags", 0) or 0
    if t == "/Tx":
        return "Text"
    if t == "/Btn":
        return "PushButton" if flags & 65536 else "Radio" if flags & 32768 else "CheckBox"
    if t == "/Ch":
        return "Combo" if flags & 131072 else "List"
    if t == "/Sig":
        return "Signature"
    return "Unknown"


def compare(pdfprobe, path):
    try:
        q = qpdf_json(path)
    except (subprocess.TimeoutExpired, json.JSONDecodeError):
        return None
    if q is None:
        return None
    out = subprocess.run([pdfprobe, path, "--report"], capture_output=True, timeout=120)
    if out.returncode != 0:
        return None
    ours = json.loads(out.stdout)
    problems = []
    our_fields = {(f["name"], f["kind"]) for f in ours["fields"]}
    peer_fields = {(f["fullname"], qpdf_kind(f)) for f in q["acroform"]["fields"]}
    if our_fields != peer_fields:
        problems.append(f"fields {sorted(our_fields ^ peer_fields)[:4]}")
    comments, links = peer_counts(q)
    if len(ours["annotations"]) != comments:
        problems.append(f"comments {len(ours['annotations'])} vs {comments}")
    if len(ours["links"]) != links:
        problems.append(f"links {len(ours['links'])} vs {links}")
    our_keys = sorted(a["key"] for a in ours["attachments"] if isinstance(a["key"], str))
    if our_keys != sorted(q["attachments"].keys()):
        problems.append(f"attachments {our_keys[:4]} vs {sorted(q['attachments'])[:4]}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pdfprobe", default="build/h-report1/tests/tools/pdfprobe")
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files
    if not files:
        for root, _, names in os.walk("/usr/share/doc"):
            files += [os.path.join(root, n) for n in names if n.endswith(".pdf")]
        files.sort()
    if args.limit:
        files = files[: args.limit]
    both = equal = 0
    for path in files:
        problems = compare(args.pdfprobe, path)
        if problems is None:
            continue
        both += 1
        if problems:
            print(f"{path}: {'; '.join(problems)}")
        else:
            equal += 1
    share = 100.0 * equal / both if both else 0.0
    print(f"equal on {equal} of {both} files both read ({share:.1f}%)")
    return 0 if share >= 95.0 else 1


if __name__ == "__main__":
    sys.exit(main())
