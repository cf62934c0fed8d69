#!/usr/bin/env python3
"""Hand-run corpus check of sarnitex-cli's extract, split and combine.

  assemble_commands_corpus.py [--jobs N] [--passwords FILE] SARNITEX_CLI [DIR...]
                                                   (default DIR: /usr/share/doc)

Every *.pdf under the folders that qpdf opens with at most 60 pages is run
three ways: `extract --pages 3,1,1` (2,1,1 or 1,1 on shorter files),
`split --every 2` and `combine` with the next file of the list. A run is
right when every output passes `qpdf --check` without warnings, `qpdf
--show-npages` gives the expected count and the words of each output page
(`pdftotext -f N -l N`) are at least 0.9 similar to those of its source
page; a refusal with the permission sentence counts as right. The passwords
file holds lines "PATH<TAB>PASSWORD". Prints each wrong run, crash or run
over 120 s, then the totals. Exit status 1 on a crash or a timeout, or when
fewer than 95% of the runs are right.
"""
import concurrent.futures, difflib, os, subprocess, sys, tempfile, time

LIMIT = 120
MAX_PAGES = 60
REFUSAL = "security settings don't allow"


def run(args, timeout=LIMIT):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def npages(path, password=""):
    try:
        r = run(["qpdf", "--show-npages", f"--password={password}", path], 60)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode not in (0, 3):
        return None
    try:
        return int(r.stdout.split()[0])
    except (IndexError, ValueError):
        return None


def words(path, page, password=""):
    args = ["pdftotext", "-q", "-f", str(page), "-l", str(page)]
    if password:
        args += ["-upw", password]
    try:
        r = run(args + [path, "-"], 60)
    except subprocess.TimeoutExpired:
        return []
    return r.stdout.decode("utf-8", "replace").split()


def similar(a, b):
    if not a and not b:
        return True
    return difflib.SequenceMatcher(None, a, b, autojunk=False).ratio() >= 0.9


def output_wrong(out, expected):
    """None when the output is right, else why not. `expected` lists (file, page, password) per page."""
    r = run(["qpdf", "--check", out], 60)
    text = (r.stdout + r.stderr).decode("utf-8", "replace")
    if r.returncode != 0 or "WARNING" in text:
        return f"qpdf --check: {text.strip()[-200:]}"
    n = npages(out)
    if n != len(expected):
        return f"{n} pages, expected {len(expected)}"
    cache = {}
    for i, (src, page, password) in enumerate(expected, 1):
        key = (src, page)
        if key not in cache:
            cache[key] = words(src, page, password)
        if not similar(words(out, i), cache[key]):
            return f"page {i} differs from {os.path.basename(src)} page {page}"
    return None


def one_run(cli, label, args, outputs_of, password):
    """(kind, line) with kind right/wrong/crash/timeout."""
    start = time.monotonic()
    try:
        r = run([cli, *args])
    except subprocess.TimeoutExpired:
        return "timeout", f"TIMEOUT {label}"
    took = time.monotonic() - start
    err = r.stderr.decode("utf-8", "replace").strip()
    if r.returncode < 0 or r.returncode > 1:
        return "crash", f"CRASH {r.returncode} {label}: {err[-300:]}"
    if r.returncode == 1:
        if REFUSAL in err:
            return "right", None
        return "wrong", f"FAILED {label}: {err}"
    for out, expected in outputs_of(r.stdout.decode("utf-8", "replace")):
        why = output_wrong(out, expected)
        if why:
            return "wrong", f"WRONG {label}: {why}"
    return "right", None if took < LIMIT else f"SLOW {label}"


def check(cli, path, pages, next_path, next_pages, passwords):
    results = []
    password = passwords.get(path, "")
    with tempfile.TemporaryDirectory() as tmp:
        extra = ["--password", password] if password else []
        listed = [3, 1, 1] if pages >= 3 else [2, 1, 1] if pages == 2 else [1, 1]
        out = os.path.join(tmp, "x.pdf")
        results.append(one_run(cli, f"extract {path}",
                               ["extract", path, "--pages", ",".join(map(str, listed)), "--out", out, *extra],
                               lambda _: [(out, [(path, p, password) for p in listed])], password))
        parts = os.path.join(tmp, "parts")

        def split_outputs(printed):
            lines = printed.splitlines()
            expected = [list(range(a, min(a + 2, pages + 1))) for a in range(1, pages + 1, 2)]
            if len(lines) != len(expected):
                return [("/nonexistent", [])]
            return [(line, [(path, p, password) for p in want]) for line, want in zip(lines, expected)]

        results.append(one_run(cli, f"split {path}", ["split", path, "--every", "2", "--out-dir", parts, *extra],
                               split_outputs, password))
        if next_path and not password and not passwords.get(next_path):
            out = os.path.join(tmp, "c.pdf")
            want = [(path, p, "") for p in range(1, pages + 1)] + [(next_path, p, "") for p in range(1, next_pages + 1)]
            results.append(one_run(cli, f"combine {path} {next_path}", ["combine", path, next_path, "--out", out],
                                   lambda _: [(out, want)], ""))
    return results


def main(argv):
    jobs, password_file = 1, None
    while len(argv) > 2 and argv[1] in ("--jobs", "--passwords"):
        if argv[1] == "--jobs":
            jobs = int(argv[2])
        else:
            password_file = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cli, dirs = argv[1], argv[2:] or ["/usr/share/doc"]
    passwords = {}
    if password_file:
        for line in open(password_file, encoding="utf-8"):
            if "\t" in line:
                p, pw = line.rstrip("\n").split("\t", 1)
                passwords[p] = pw
    files = []
    for d in dirs:
        for root, _, names in os.walk(d):
            files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith(".pdf")]
    files.sort()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        counts = list(pool.map(lambda f: npages(f, passwords.get(f, "")), files))
    chosen = [(f, n) for f, n in zip(files, counts) if n and n <= MAX_PAGES]
    tasks = []
    for i, (f, n) in enumerate(chosen):
        nxt, nn = chosen[(i + 1) % len(chosen)] if len(chosen) > 1 else (None, 0)
        tasks.append((f, n, nxt, nn))
    totals = {"right": 0, "wrong": 0, "crash": 0, "timeout": 0}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for results in pool.map(lambda t: check(cli, *t, passwords), tasks):
            for kind, line in results:
                totals[kind] += 1
                if line:
                    print(line, flush=True)
    runs = sum(totals.values())
    share = totals["right"] / runs if runs else 1.0
    print(f"{len(chosen)} files, {runs} runs: {totals['right']} right ({share:.1%}), {totals['wrong']} wrong, "
          f"{totals['crash']} crashed, {totals['timeout']} timed out")
    return 1 if totals["crash"] or totals["timeout"] or share < 0.95 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
