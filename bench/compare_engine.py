#!/usr/bin/env python3
"""Times vesk-bench side by side with unzip, zip and 7z on the same files and reports
ratios and peak memory.

    bench/compare_engine.py VESK_BENCH [list|extract|create|all] [--runs N] [--corpus DIR]
                            [--baseline OLD_VESK_BENCH]

The corpus is built from files found on this machine (headers, programs, libraries,
documents) unless --corpus names a folder. Nothing is timed in the tests; this script
is run by hand and its figures go into the notes.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile


def run(argv, cwd=None):
    """Runs argv under GNU time; returns (seconds, peak resident KiB). Output is discarded.

    A child forked straight from this script would report this script's own peak (it
    holds a million-entry listing) as its own, since the high-water mark survives exec;
    time(1) is small and forks the program itself."""
    with tempfile.NamedTemporaryFile("r") as out:
        proc = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", out.name, *argv], cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
        seconds, peak = out.read().split()[-2:]
    return float(seconds), int(peak)


def median_run(argv, runs, cwd=None, before=None):
    times, peaks = [], []
    for _ in range(runs):
        if before:
            before()
        t, m = run(argv, cwd)
        times.append(t)
        peaks.append(m)
    return statistics.median(times), max(peaks)


def build_corpus(root, limit=300 << 20):
    """Copies files from system folders until about `limit` bytes."""
    total = 0
    for src in ["/usr/include", "/usr/share/doc", "/usr/lib/x86_64-linux-gnu", "/usr/bin"]:
        for base, _, files in os.walk(src):
            for f in files:
                p = os.path.join(base, f)
                if not os.path.isfile(p) or os.path.islink(p):
                    continue
                size = os.path.getsize(p)
                if size > 20 << 20:
                    continue
                dest = os.path.join(root, os.path.relpath(p, "/"))
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                try:
                    shutil.copyfile(p, dest)
                except OSError:
                    continue
                total += size
                if total >= limit:
                    return total
    return total


def report(title, rows, base):
    print(f"\n{title}")
    ref = rows[base][0]
    for name, (t, m) in rows.items():
        print(f"  {name:28s} {t:8.2f} s  ratio {t / ref:5.2f}  peak {m / 1024:8.1f} MiB")


def bench_list(vesk, runs, work):
    z = os.path.join(work, "million.zip")
    if not os.path.exists(z):
        with zipfile.ZipFile(z, "w", zipfile.ZIP_STORED) as out:
            for i in range(1000000):
                out.writestr(zipfile.ZipInfo("dir%03d/file%07d.txt" % (i // 1000, i)), b"x")
    with zipfile.ZipFile(z) as zf:
        dir_size = os.path.getsize(z) - zf.start_dir
    rows = {
        "vesk-bench list": median_run([vesk, "list", z], runs),
        "unzip -Z1": median_run(["unzip", "-Z1", z], runs),
        "7z l": median_run(["7z", "l", z], runs),
    }
    report(f"list: 1,000,000 stored entries, central directory {dir_size / (1 << 20):.1f} MiB", rows, "unzip -Z1")
    print(f"  vesk-bench peak / directory size: {rows['vesk-bench list'][1] * 1024 / dir_size:.2f}")


def bench_extract(vesk, runs, work, corpus):
    izip = os.path.join(work, "corpus-zip6.zip")
    szip = os.path.join(work, "corpus-7z.zip")
    if not os.path.exists(izip):
        subprocess.run(["zip", "-q", "-r", "-6", izip, "."], cwd=corpus, check=True)
    if not os.path.exists(szip):
        subprocess.run(["7z", "a", "-tzip", "-mm=Deflate", "-bd", szip, "."], cwd=corpus, check=True,
                       stdout=subprocess.DEVNULL)
    out = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    for archive in [izip, szip]:
        rows = {
            "vesk-bench extract": median_run([vesk, "extract", archive, out], runs, before=clean),
            "unzip": median_run(["unzip", "-qq", "-o", archive, "-d", out], runs, before=clean),
            "7z x": median_run(["7z", "x", "-y", "-bd", "-o" + out, archive], runs, before=clean),
        }
        report(f"extract {os.path.basename(archive)} ({os.path.getsize(archive) / (1 << 20):.0f} MiB)", rows,
               "unzip")
    # One entry of 1 GiB: memory stays bounded.
    big = os.path.join(work, "gig")
    os.makedirs(big, exist_ok=True)
    with open(os.path.join(big, "zeros"), "wb") as f:
        f.truncate(1 << 30)
    gz = os.path.join(work, "gig.zip")
    if not os.path.exists(gz):
        subprocess.run(["zip", "-q", "-1", gz, "zeros"], cwd=big, check=True)
    t, m = median_run([vesk, "extract", gz, out], 1, before=clean)
    print(f"  1 GiB entry: {t:.2f} s, peak {m / 1024:.1f} MiB")
    shutil.rmtree(out, ignore_errors=True)


def load_note():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} processors"


def parallel_capacity(corpus, processes=4):
    """How many of N processors the machine gives now: N single-threaded gzip runs at once
    against one, over the largest files of the corpus. On a shared or oversubscribed machine
    this says how far the threads of any program can go."""
    files = sorted((os.path.join(b, f) for b, _, fs in os.walk(corpus) for f in fs), key=os.path.getsize)[-4:]

    def gzips(n):
        script = f'for i in $(seq {n}); do gzip -6 -c "$@" > /dev/null & done; wait'
        return run(["sh", "-c", script, "sh", *files])[0]

    return processes * gzips(1) / gzips(processes)


def bench_create(vesk, runs, work, corpus, baseline=None):
    """Packing the corpus with Deflate level 6: vesk-bench on one thread, on 4 and on every
    processor it may use, beside zip -6 and 7z (which uses its own threads). The archives of
    vesk-bench must be the same byte for byte whatever the number of threads."""
    target = os.path.join(work, "c.zip")

    def clean():
        if os.path.exists(target):
            os.remove(target)

    vesk_argv = [vesk, "create", target, "-m", "8", "-l", "6"]
    candidates = [
        ("vesk-bench create -t 1", vesk_argv + ["-t", "1", corpus]),
        ("vesk-bench create -t 4", vesk_argv + ["-t", "4", corpus]),
        ("vesk-bench create (all)", vesk_argv + [corpus]),
        ("zip -6 -r", ["zip", "-q", "-6", "-r", target, os.path.basename(corpus)]),
        ("7z a -tzip -mx5", ["7z", "a", "-tzip", "-mx5", "-bd", target, os.path.basename(corpus)]),
    ]
    if baseline:
        candidates.insert(0, ("baseline create", [baseline, "create", target, "-m", "8", "-l", "6", corpus]))
    print(f"\ncreate: {load_note()} before; {parallel_capacity(corpus):.1f} of 4 processors available "
          "(4 gzip processes at once against one)")
    rows, sizes, digests = {}, {}, {}
    # Interleaved, so that a change of the machine's load falls on every tool alike.
    times = {name: [] for name, _ in candidates}
    peaks = {name: 0 for name, _ in candidates}
    for _ in range(runs):
        for name, argv in candidates:
            clean()
            t, m = run(argv, cwd=os.path.dirname(corpus))
            times[name].append(t)
            peaks[name] = max(peaks[name], m)
            sizes[name] = os.path.getsize(target)
            if name.startswith("vesk-bench"):
                with open(target, "rb") as f:
                    digests[name] = hashlib.sha256(f.read()).hexdigest()
    for name, _ in candidates:
        rows[name] = (statistics.median(times[name]), peaks[name])
    report("create (Deflate, level 6)", rows, "zip -6 -r")
    for name, size in sizes.items():
        print(f"  {name:28s} size {size / (1 << 20):8.1f} MiB  ratio {size / sizes['zip -6 -r']:.4f}")
    print(f"  vesk-bench archives the same whatever the threads: {len(set(digests.values())) == 1}")
    print(f"  {load_note()} after")
    clean()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("vesk")
    p.add_argument("what", nargs="?", default="all")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--corpus")
    p.add_argument("--work")
    p.add_argument("--baseline", help="an older vesk-bench timed beside it (create only)")
    a = p.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="vesk-bench-")
    corpus = a.corpus
    if a.what in ("extract", "create", "all") and not corpus:
        corpus = os.path.join(work, "corpus")
        if not os.path.isdir(corpus):
            os.makedirs(corpus)
            total = build_corpus(corpus)
            print(f"corpus: {total / (1 << 20):.0f} MiB in {corpus}")
    if a.what in ("list", "all"):
        bench_list(os.path.abspath(a.vesk), a.runs, work)
    if a.what in ("extract", "all"):
        bench_extract(os.path.abspath(a.vesk), a.runs, work, corpus)
    if a.what in ("create", "all"):
        bench_create(os.path.abspath(a.vesk), a.runs, work, corpus,
                     os.path.abspath(a.baseline) if a.baseline else None)


if __name__ == "__main__":
    main()
