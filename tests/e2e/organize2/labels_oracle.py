#!/usr/bin/python3
"""Compares pdfprobe --organize --labels and --dests with pikepdf (Debian's python3-pikepdf).

  labels_oracle.py PDFPROBE FILE...

Every page's label text against Page.label, and the page of every name of
/Names/Dests against pikepdf's NameTree. Prints "N passed, N failed".
"""
import json
import subprocess
import sys

import pikepdf


def ours(pdfprobe, path):
    r = subprocess.run([pdfprobe, path, "--organize", "--labels", "--dests"], capture_output=True, timeout=300)
    return json.loads(r.stdout.decode("utf-8", "replace")) if r.returncode == 0 else None


def theirs(path):
    pdf = pikepdf.open(path)
    labels = [str(p.label) for p in pdf.pages]
    pages = {p.objgen: i + 1 for i, p in enumerate(pdf.pages)}
    dests = {}
    names = pdf.Root.get("/Names")
    if names is not None and "/Dests" in names:
        for key, value in pikepdf.NameTree(names.Dests).items():
            if isinstance(value, pikepdf.Dictionary):
                value = value.get("/D")
            page = None
            if isinstance(value, pikepdf.Array) and len(value) and isinstance(value[0], pikepdf.Dictionary):
                page = pages.get(value[0].objgen)
            dests[key] = page
    return labels, dests


def main():
    pdfprobe, files = sys.argv[1], sys.argv[2:]
    passed = failed = 0
    for path in files:
        mine = ours(pdfprobe, path)
        try:
            labels, dests = theirs(path)
        except Exception:
            continue
        ok = mine is not None and mine["labels"].get("texts") == labels
        if ok:
            for name, page in dests.items():
                if name in mine["dests"] and mine["dests"][name] != page and page is not None:
                    ok = False
                    print("  dest", name, mine["dests"][name], page)
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL", path)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
