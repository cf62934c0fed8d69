#!/usr/bin/env python3
"""Hand-run corpus check of engine loading against pdfinfo.

  engine_corpus.py PDFPROBE [DIR...]   (default DIR: /usr/share/doc)

For every *.pdf under the folders that pdfinfo opens with at least one
page, runs `pdfprobe FILE --engine` and compares its "pages" and
"encrypted" with pdfinfo's "Pages:" and "Encrypted:". Prints one line per
disagreement, open failure, crash or run over 30 s, then the totals.
Exit status 1 when any file crashed, timed out or failed to open, or when
fewer than 99% of the files agree.
"""
import json, os, subprocess, sys, time

LIMIT = 30


def pdfinfo(path):
    try:
        r = subprocess.run(["pdfinfo", path], capture_output=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    pages, encrypted = None, None
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("Pages:"):
            pages = int(line.split()[1])
        elif line.startswith("Encrypted:"):
            encrypted = line.split()[1] == "yes"
    if not pages:
        return None
    return pages, encrypted


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    probe, roots = argv[1], argv[2:] or ["/usr/share/doc"]
    files = []
    for root in roots:
        for d, _, names in os.walk(root):
            files += [os.path.join(d, n) for n in names if n.lower().endswith(".pdf")]
    files.sort()
    total = agree = failed = crashed = slow = 0
    worst = 0.0
    for path in files:
        want = pdfinfo(path)
        if want is None:
            continue
        total += 1
        start = time.monotonic()
        try:
            r = subprocess.run([probe, path, "--engine"], capture_output=True, timeout=LIMIT)
        except subprocess.TimeoutExpired:
            slow += 1
            print(f"TIMEOUT {path}")
            continue
        worst = max(worst, time.monotonic() - start)
        if r.returncode < 0 or r.returncode > 1:
            crashed += 1
            print(f"CRASH {r.returncode} {path}: {r.stderr.decode('utf-8', 'replace')[-300:]}")
            continue
        if r.returncode == 1:
            failed += 1
            print(f"FAILED {path}: {r.stderr.decode('utf-8', 'replace').strip()}")
            continue
        got = json.loads(r.stdout.decode("utf-8", "replace").splitlines()[0])
        if (got["pages"], got["encrypted"]) == want:
            agree += 1
        else:
            print(f"DIFFERS {path}: pages {got['pages']} vs {want[0]}, encrypted {got['encrypted']} vs {want[1]}")
    share = 100.0 * agree / total if total else 100.0
    print(f"{total} files pdfinfo opens; {agree} agree ({share:.2f}%), {failed} failed to open, "
          f"{crashed} crashed, {slow} over {LIMIT} s; slowest {worst:.2f} s")
    return 0 if not (failed or crashed or slow) and share >= 99.0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
