#!/usr/bin/env python3
"""Times the 7-Zip library bridge's extraction (vesk-7z-bench) side by side with 7-Zip's
own "7z x" on one large entry, and reports the ratio of the times and the peak resident
memory of each. "7z x -mmt1" (one decoding thread) is timed too, for reference; the ratio
is always against plain "7z x". The bridge tells the library's decoders they may use an
eighth of the machine's physical memory (64 MiB at least), so that a large LZMA2 entry
decodes on several threads where there is room. With --before, another build's
vesk-7z-bench runs in the same rounds, so that before and after meet the same load.

    bench/compare_7zip.py VESK_7Z_BENCH [--size-mib 1024] [--runs 3] [--work DIR]
                          [--before OLD_VESK_7Z_BENCH]

The data (a mix of text and random bytes, so that LZMA2 has both to decode) is made in
the work folder, packed with "7z a -mx5" (LZMA2), and deleted at the end with the
extracted copies; every extracted copy must have the data's SHA-256. Nothing is timed
in the tests; this script is run by hand.
"""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchrun import load_average, run, summary


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            h.update(block)
    return h.hexdigest()


def make_data(path, size):
    """1 MiB pieces of three quarters text (from a pool of 64 texts of random words) and
    a quarter of random bytes."""
    rnd = random.Random(7)
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
             for _ in range(5000)]
    piece = 1 << 20
    texts = [b" ".join(rnd.choices(words, k=150000))[: piece * 3 // 4] for _ in range(64)]
    with open(path, "wb") as f:
        written = 0
        while written < size:
            text = rnd.choice(texts)
            block = text + rnd.randbytes(piece - len(text))
            f.write(block[: size - written])
            written += len(block)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bench")
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--work", default=None)
    p.add_argument("--before", default=None)
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="vesk-7z-bench-", dir=a.work)
    try:
        data = os.path.join(work, "big.bin")
        archive = os.path.join(work, "big.7z")
        print(f"making {a.size_mib} MiB of data and packing it with 7z a -mx5 ...", flush=True)
        make_data(data, a.size_mib << 20)
        subprocess.run(["7z", "a", "-bd", "-mx5", "-m0=LZMA2", archive, data], check=True,
                       stdout=subprocess.DEVNULL)
        digest = sha256(data)
        os.remove(data)
        print(f"archive {os.path.getsize(archive) >> 20} MiB", flush=True)
        rows = {"7z x": [], "7z x -mmt1": []}
        benches = {"vesk-7z-bench extract": a.bench}
        if a.before:
            benches = {"vesk-7z-bench extract (before)": a.before,
                       "vesk-7z-bench extract (after)": a.bench}
        rows.update({name: [] for name in benches})
        for _ in range(a.runs):
            for name in rows:
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                if name.startswith("7z x"):
                    argv = ["7z", "x", "-y", "-bd", *name.split()[2:], "-o" + out, archive]
                else:
                    argv = [benches[name], "extract", archive, out]
                rows[name].append(run(argv))
                if sha256(os.path.join(out, "big.bin")) != digest:
                    sys.exit(f"{name} extracted other bytes")
                shutil.rmtree(out)
        base = statistics.median(t for t, _ in rows["7z x"])
        print(f"\nextract one {a.size_mib} MiB LZMA2 entry, median of {a.runs} "
              f"(load average {load_average()} on {os.cpu_count()} processors)")
        for name, t, m in summary(rows):
            print(f"  {name:32s} {t:8.2f} s  ratio {t / base:5.2f}  peak {m:8.1f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
