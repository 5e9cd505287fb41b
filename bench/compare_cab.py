#!/usr/bin/env python3
"""Times the CAB maker (vesk-cab-bench) side by side with gcab on one folder of mixed
files, MSZIP both ("gcab -c -z"), and reports the ratios of time and size.

    bench/compare_cab.py VESK_CAB_BENCH [--size-mib 100] [--runs 3] [--work DIR]

The folder (text of random words, random bytes, runs of zeros and copies of this
machine's programs, in files of 0 bytes to 8 MiB) is made in the work folder and
deleted at the end with the cabinets; every cabinet must pass "cabextract -t" and give
back the folder's files. Nothing is timed in the tests; this script is run by hand.
"""
import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchrun import load_average, run, summary


def make_folder(root, size):
    rnd = random.Random(11)
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
             for _ in range(5000)]
    programs = sorted(os.path.join("/usr/bin", n) for n in os.listdir("/usr/bin"))
    programs = [p for p in programs if os.path.isfile(p) and not os.path.islink(p)]
    written, n = 0, 0
    while written < size:
        kind = n % 4
        length = min(size - written, rnd.choice([0, 100, 4096, 32768, 65536, 300000, 1 << 20, 8 << 20]))
        if kind == 0:
            data = b" ".join(rnd.choices(words, k=length // 5 + 1))[:length]
        elif kind == 1:
            data = rnd.randbytes(length)
        elif kind == 2:
            data = bytes(length)
        else:
            with open(rnd.choice(programs), "rb") as f:
                data = f.read(length)
        sub = os.path.join(root, f"d{n % 7}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"f{n:05d}.bin"), "wb") as f:
            f.write(data)
        written += len(data)
        n += 1
    return n


def check(cab, root, work):
    out = os.path.join(work, "check")
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run(["cabextract", "-q", "-d", out, cab], check=True)
    for dirpath, _, files in os.walk(root):
        for name in files:
            src = os.path.join(dirpath, name)
            if not filecmp.cmp(src, os.path.join(out, os.path.relpath(src, root)), shallow=False):
                sys.exit(f"{cab} gave back other bytes for {src}")
    shutil.rmtree(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bench")
    p.add_argument("--size-mib", type=int, default=100)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--work", default=None)
    a = p.parse_args()
    bench = os.path.abspath(a.bench)
    work = tempfile.mkdtemp(prefix="vesk-cab-bench-", dir=a.work)
    try:
        root = os.path.join(work, "src")
        count = make_folder(root, a.size_mib << 20)
        names = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
        rows = {"gcab -c -z": [], "vesk-cab-bench create": []}
        sizes = {}
        for _ in range(a.runs):
            for name in rows:
                cab = os.path.join(work, "out.cab")
                if os.path.exists(cab):
                    os.remove(cab)
                if name.startswith("gcab"):
                    rows[name].append(run(["gcab", "-c", "-z", cab, *names], cwd=root))
                else:
                    rows[name].append(run([bench, "create", cab, root]))
                sizes[name] = os.path.getsize(cab)
                check(cab, root, work)
        base_t = statistics.median(t for t, _ in rows["gcab -c -z"])
        base_s = sizes["gcab -c -z"]
        print(f"{count} files, {a.size_mib} MiB, MSZIP, median of {a.runs} (load average {load_average()})")
        for name, t, m in summary(rows):
            print(f"  {name:24s} {t:7.2f} s  time ratio {t / base_t:5.2f}  "
                  f"size {sizes[name]:>11,d}  size ratio {sizes[name] / base_s:6.4f}  peak {m:6.1f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
