#!/usr/bin/env python3
"""Hand-run corpus check of engine loading against pdfinfo.

  engine_corpus.py [--jobs N] PDFPROBE [DIR...]   (default DIR: /usr/share/doc)

For every *.pdf under the folders that pdfinfo opens with at least one
page, runs `pdfprobe FILE --engine` and compares its "pages" and
"encrypted" with pdfinfo's "Pages:" and "Encrypted:". Prints one line per
disagreement, open failure, crash or run over 30 s, then the totals.
Exit status 1 when any file crashed, timed out or failed to open, or when
fewer than 99% of the files agree.
"""
import concurrent.futures, json, os, subprocess, sys, time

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


def check(probe, path):
    """One file: (kind, line, seconds) with kind agree/differs/failed/crash/timeout, or None when skipped."""
    want = pdfinfo(path)
    if want is None:
        return None
    start = time.monotonic()
    try:
        r = subprocess.run([probe, path, "--engine"], capture_output=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return "timeout", f"TIMEOUT {path}", LIMIT
    took = time.monotonic() - start
    if r.returncode < 0 or r.returncode > 1:
        return "crash", f"CRASH {r.returncode} {path}: {r.stderr.decode('utf-8', 'replace')[-300:]}", took
    if r.returncode == 1:
        return "failed", f"FAILED {path}: {r.stderr.decode('utf-8', 'replace').strip()}", took
    got = json.loads(r.stdout.decode("utf-8", "replace").splitlines()[0])
    if (got["pages"], got["encrypted"]) == want:
        return "agree", None, took
    return "differs", (f"DIFFERS {path}: pages {got['pages']} vs {want[0]}, "
                       f"encrypted {got['encrypted']} vs {want[1]}"), took


def main(argv):
    jobs = 1
    if len(argv) > 2 and argv[1] == "--jobs":
        jobs = int(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    probe, roots = argv[1], argv[2:] or ["/usr/share/doc"]
    files = []
    for root in roots:
        for d, _, names in os.walk(root):
            files += [os.path.join(d, n) for n in names if n.lower().endswith(".pdf")]
    files.sort()
    counts = {"agree": 0, "differs": 0, "failed": 0, "crash": 0, "timeout": 0}
    worst = 0.0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for result in pool.map(lambda p: check(probe, p), files):
            if result is None:
                continue
            kind, line, took = result
            counts[kind] += 1
            worst = max(worst, took)
            if line:
                print(line, flush=True)
    total = sum(counts.values())
    share = 100.0 * counts["agree"] / total if total else 100.0
    print(f"{total} files pdfinfo opens; {counts['agree']} agree ({share:.2f}%), {counts['failed']} failed to open, "
          f"{counts['crash']} crashed, {counts['timeout']} over {LIMIT} s; slowest {worst:.2f} s")
    bad = counts["failed"] or counts["crash"] or counts["timeout"]
    return 0 if not bad and share >= 99.0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
