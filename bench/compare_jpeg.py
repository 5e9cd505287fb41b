#!/usr/bin/env python3
"""Zipx JPEG (method 96) side by side with cjxl's lossless JPEG transcoding, xz -9 and
7z's ZIP Deflate on the same photographs: total size against the original JPEG files,
compress and decompress MiB/s of the original bytes, and peak resident memory.

    bench/compare_jpeg.py VESK_BENCH [--corpus DIR] [--runs N]

Without --corpus the photographs come from Debian's mate-backgrounds and ukui-wallpapers
packages (about 47 MiB of JPEG photographs), fetched with `apt-get download` into a
temporary folder; nothing is installed. Progressive files are turned into baseline ones
losslessly with jpegtran, so that every tool works on the same sequential JPEGs.

Speed is the CPU time (user + system) of each program, so that one core's throughput is
measured even on a busy machine; cjxl and djxl are told to use one thread. Peak memory
is the largest resident set of one run, from time(1).

cjxl and djxl come from libjxl-tools (apt-get install libjxl-tools), which is needed for
this script only; without them their row is left out. vesk-bench is the engine driver
built with the project (build/bench/vesk-bench). Nothing here is run by the tests.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

PACKAGES = ["mate-backgrounds", "ukui-wallpapers"]


def timed(argv, cwd=None, stdout=None):
    """Runs argv under GNU time; returns (cpu seconds, peak resident KiB)."""
    with tempfile.NamedTemporaryFile("r") as out:
        proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", out.name, *argv], cwd=cwd,
                              stdout=stdout or subprocess.DEVNULL, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
        user, system, peak = out.read().split()[-3:]
    return float(user) + float(system), int(peak)


def fetch_photos(work):
    """Unpacks the JPEG photographs of the wallpaper packages into work/photos."""
    debs = os.path.join(work, "debs")
    os.makedirs(debs)
    subprocess.run(["apt-get", "download", *PACKAGES], cwd=debs, check=True, stdout=subprocess.DEVNULL)
    root = os.path.join(work, "root")
    for deb in glob.glob(os.path.join(debs, "*.deb")):
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return sorted(glob.glob(os.path.join(root, "**", "*.jpg"), recursive=True))


def frame_type(path):
    """The SOF marker code of a JPEG file (0xC0 baseline, 0xC2 progressive, ...)."""
    with open(path, "rb") as f:
        data = f.read()
    p = 2
    while p + 4 <= len(data) and data[p] == 0xFF:
        code = data[p + 1]
        if 0xC0 <= code <= 0xCF and code not in (0xC4, 0xC8, 0xCC):
            return code
        p += 2 + int.from_bytes(data[p + 2:p + 4], "big")
    return None


def make_baseline(sources, dest):
    """Copies the photographs, progressive ones turned into baseline ones by jpegtran."""
    os.makedirs(dest)
    files = []
    for i, src in enumerate(sources):
        out = os.path.join(dest, "%02d-%s" % (i, os.path.basename(src)))
        if frame_type(src) == 0xC2:
            with open(out, "wb") as f:
                subprocess.run(["jpegtran", "-copy", "all", src], stdout=f, check=True)
        else:
            shutil.copyfile(src, out)
        files.append(out)
    return files


def median_of(runs, fn):
    results = [fn() for _ in range(runs)]
    return statistics.median(r[0] for r in results), max(r[1] for r in results)


def bench_vesk(bench, files, work, runs):
    archive = os.path.join(work, "vesk.zip")

    def create():
        if os.path.exists(archive):
            os.remove(archive)
        return timed([bench, "create", "-m", "96", archive, *files])

    def extract():
        out = os.path.join(work, "vesk-out")
        shutil.rmtree(out, ignore_errors=True)
        return timed([bench, "extract", archive, out])

    c = median_of(runs, create)
    d = median_of(runs, extract)
    listing = subprocess.run([bench, "list", archive], stdout=subprocess.PIPE, text=True, check=True).stdout
    fallbacks = [l.split("\t")[-1] for l in listing.splitlines() if l and not l.startswith("96\t")]
    out = os.path.join(work, "vesk-out")
    for f in files:
        with open(f, "rb") as a, open(os.path.join(out, os.path.basename(f)), "rb") as b:
            if a.read() != b.read():
                sys.exit("vesk-bench gave back different bytes for " + f)
    return os.path.getsize(archive), c, d, fallbacks


def bench_cjxl(files, work, runs):
    cjxl, djxl = shutil.which("cjxl"), shutil.which("djxl")
    if not cjxl or not djxl:
        return None
    out = os.path.join(work, "jxl")
    os.makedirs(out, exist_ok=True)

    def each(tool_args):
        cpu, peak = 0.0, 0
        for argv in tool_args:
            t, m = timed(argv)
            cpu += t
            peak = max(peak, m)
        return cpu, peak

    enc = [[cjxl, "--lossless_jpeg=1", "--num_threads=0", f, os.path.join(out, os.path.basename(f) + ".jxl")]
           for f in files]
    dec = [[djxl, "--num_threads=0", os.path.join(out, os.path.basename(f) + ".jxl"),
            os.path.join(out, os.path.basename(f))] for f in files]
    c = median_of(runs, lambda: each(enc))
    d = median_of(runs, lambda: each(dec))
    for f in files:
        with open(f, "rb") as a, open(os.path.join(out, os.path.basename(f)), "rb") as b:
            if a.read() != b.read():
                sys.exit("djxl gave back different bytes for " + f)
    size = sum(os.path.getsize(os.path.join(out, os.path.basename(f) + ".jxl")) for f in files)
    return size, c, d


def bench_xz(files, work, runs):
    tar = os.path.join(work, "photos.tar")
    subprocess.run(["tar", "-cf", tar, "-C", os.path.dirname(files[0]), *[os.path.basename(f) for f in files]],
                   check=True)
    packed = tar + ".xz"

    def comp():
        with open(packed, "wb") as f:
            return timed(["xz", "-9", "-T1", "-c", tar], stdout=f)

    def decomp():
        return timed(["xz", "-d", "-T1", "-c", packed])

    c = median_of(runs, comp)
    d = median_of(runs, decomp)
    return os.path.getsize(packed), c, d


def bench_7z(files, work, runs):
    archive = os.path.join(work, "deflate.zip")

    def comp():
        if os.path.exists(archive):
            os.remove(archive)
        return timed(["7z", "a", "-tzip", "-mm=Deflate", "-mmt=1", "-bd", archive, *files])

    def decomp():
        out = os.path.join(work, "7z-out")
        shutil.rmtree(out, ignore_errors=True)
        return timed(["7z", "x", "-mmt=1", "-bd", "-y", "-o" + out, archive])

    c = median_of(runs, comp)
    d = median_of(runs, decomp)
    return os.path.getsize(archive), c, d


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bench")
    ap.add_argument("--corpus", help="folder of JPEG photographs (searched recursively)")
    ap.add_argument("--runs", type=int, default=1)
    args = ap.parse_args()
    bench = os.path.abspath(args.bench)
    with tempfile.TemporaryDirectory() as work:
        if args.corpus:
            sources = sorted(glob.glob(os.path.join(args.corpus, "**", "*.jp*g"), recursive=True))
        else:
            sources = fetch_photos(work)
        files = make_baseline(sources, os.path.join(work, "photos"))
        total = sum(os.path.getsize(f) for f in files)
        mib = total / 1048576
        print(f"{len(files)} photographs, {mib:.1f} MiB of baseline JPEG")

        rows = []
        size, (ct, cm), (dt, dm), fallbacks = bench_vesk(bench, files, work, args.runs)
        rows.append(("vesk-bench -m 96", size, ct, dt, max(cm, dm)))
        jxl = bench_cjxl(files, work, args.runs)
        if jxl:
            size, (ct, cm), (dt, dm) = jxl
            rows.append(("cjxl lossless JPEG", size, ct, dt, max(cm, dm)))
        else:
            print("cjxl/djxl not found: apt-get install libjxl-tools")
        size, (ct, cm), (dt, dm) = bench_xz(files, work, args.runs)
        rows.append(("xz -9", size, ct, dt, max(cm, dm)))
        size, (ct, cm), (dt, dm) = bench_7z(files, work, args.runs)
        rows.append(("7z -tzip -mm=Deflate", size, ct, dt, max(cm, dm)))

        print()
        print(f"| {'tool':<22} | {'size ratio':>10} | {'compress MiB/s':>14} | {'decompress MiB/s':>16} | {'peak MiB':>8} |")
        print(f"|{'-' * 24}|{'-' * 12}|{'-' * 16}|{'-' * 18}|{'-' * 10}|")
        for name, size, ct, dt, peak in rows:
            print(f"| {name:<22} | {size / total:>10.4f} | {mib / max(ct, 1e-9):>14.1f} | {mib / max(dt, 1e-9):>16.1f} | "
                  f"{peak / 1024:>8.1f} |")
        if fallbacks:
            print("\nstored with another method by vesk-bench:", ", ".join(fallbacks))


if __name__ == "__main__":
    main()
