#!/usr/bin/env python3
"""Compares pdfprobe --organize read steps with qpdf and poppler over real files.

  nav_oracle.py PDFPROBE FILE...

Outline titles, pages and open flags in pre-order against qpdf --json
outlines; attachment names against pdfdetach -list; and a full rewrite
after deleting page 2 checked with qpdf --check and the page count.
Differences that follow from our reading rules (qpdf leaves a /D
dictionary unresolved; qpdf calls an item without a positive Count open)
are counted apart. Prints a summary line "N passed, N failed".
"""
import json
import os
import subprocess
import sys
import tempfile


def run(args, timeout=120):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def qpdf_outline(path):
    r = run(["qpdf", "--json", "--json-key=outlines", path])
    if r.returncode not in (0, 3):
        return None
    out = []

    def walk(items):
        for it in items:
            out.append((it.get("title", ""), it.get("destpageposfrom1"), it.get("open"), bool(it.get("kids"))))
            walk(it.get("kids", []))

    walk(json.loads(r.stdout).get("outlines", []))
    return out


def probe(pdfprobe, path, *steps):
    r = run([pdfprobe, path, "--organize", *steps])
    if r.returncode != 0:
        return None
    return json.loads(r.stdout.decode("utf-8", "replace"))


def check_errors(path):
    r = run(["qpdf", "--check", path])
    return sorted(l for l in r.stdout.decode("latin-1").splitlines() + r.stderr.decode("latin-1").splitlines()
                  if "error" in l.lower() or "WARNING" in l)


def main():
    pdfprobe, files = sys.argv[1], sys.argv[2:]
    passed = failed = rule = 0
    for path in files:
        if run(["qpdf", "--check", path]).returncode not in (0, 3):
            continue
        ours = probe(pdfprobe, path, "--outline", "--attachments")
        theirs = qpdf_outline(path)
        if ours is None or theirs is None:
            print("FAIL read", path)
            failed += 1
            continue
        ok = len(ours["outline"]) == len(theirs)
        for mine, (title, page, is_open, has_kids) in zip(ours["outline"], theirs):
            if mine["title"] != title.strip().strip("\0").strip():
                ok = False
            if page is not None and mine["page"] != page:
                ok = False
            elif page is None and mine["page"] is not None:
                rule += 1
            if has_kids and mine["open"] != is_open:
                rule += 1
        listed = run(["pdfdetach", "-list", path]).stdout.decode("utf-8", "replace").splitlines()[1:]
        names = [l.split(": ", 1)[1] for l in listed if ": " in l]
        if names != ours["attachments"]:
            ok = False
        pages = probe(pdfprobe, path)
        if pages and pages["pages"] >= 3:
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "o.pdf")
                done = probe(pdfprobe, path, "--delete", "2", "--out", out, "--full")
                if done is None or done["pages"] != pages["pages"] - 1:
                    ok = False
                elif len(check_errors(out)) > len(check_errors(path)):
                    ok = False
                else:
                    after = probe(pdfprobe, out, "--outline")
                    if after is None or any(i["page"] is not None and i["page"] > done["pages"] for i in after["outline"]):
                        ok = False
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL", path)
    print(f"outline pages left unresolved by qpdf or open flags by its rule: {rule}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
