#!/usr/bin/env python3
"""Zipx JPEG (method 96) side by side with cjxl's lossless JPEG transcoding, xz -9 and
7z's ZIP Deflate on the same photographs: total size against the original JPEG files,
compress and decompress MiB/s of the original bytes, and peak resident memory.

    bench/compare_jpeg.py VESK_BENCH [--corpus DIR] [--runs N] [--threads N [--before OLD_VESK_BENCH]]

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

With --threads N the compress side is also timed by the wall clock, the tools taking
turns round by round: vesk-bench on one thread and on N (and an older vesk-bench on N
with --before), cjxl on N threads of its own file after file, and N cjxl processes at
once (one file each, one thread each). The line above the table says how many of N
processors the machine gave at the time (N gzip processes at once against one).
"""
import argparse
import glob
import time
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


def wall(argv):
    """Runs argv under GNU time; returns (wall seconds, peak resident KiB)."""
    with tempfile.NamedTemporaryFile("r") as out:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
        peak = out.read().split()[-1]
    return seconds, int(peak)


def capacity(files, n):
    """How many of n processors the machine gives now: n gzip processes at once against one."""
    def gzips(k):
        script = f'for i in $(seq {k}); do gzip -6 -c "$@" > /dev/null & done; wait'
        return wall(["sh", "-c", script, "sh", *files])[0]
    return n * gzips(1) / gzips(n)


def bench_threads(bench, before, files, work, runs, n):
    """Wall-clock compress rates on n threads, the tools taking turns round by round."""
    archive = os.path.join(work, "threads.zip")
    out = os.path.join(work, "jxl-threads")
    os.makedirs(out, exist_ok=True)
    jxl_args = lambda f, t: [f"--num_threads={t}", "--lossless_jpeg=1", f, os.path.join(out, os.path.basename(f) + ".jxl")]
    cjxl = shutil.which("cjxl")
    commands = {
        "vesk-bench -t 1": [bench, "create", "-m", "96", "-t", "1", archive, *files],
        f"vesk-bench -t {n}": [bench, "create", "-m", "96", "-t", str(n), archive, *files],
    }
    if before:
        commands[f"before -t {n}"] = [before, "create", "-m", "96", "-t", str(n), archive, *files]
    if cjxl:
        script = "\n".join(" ".join([cjxl, *jxl_args(f, n)]) for f in files)
        commands[f"cjxl --num_threads={n}"] = ["sh", "-c", script]
        commands[f"{n} cjxl at once"] = ["sh", "-c", f'printf "%s\\n" "$@" | xargs -P {n} -I F {cjxl} '
                                                      f'--num_threads=1 --lossless_jpeg=1 F F.jxl', "sh",
                                         *[os.path.join(out, os.path.basename(f)) for f in files]]
        for f in files:
            shutil.copyfile(f, os.path.join(out, os.path.basename(f)))
    times = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    one, five, _ = os.getloadavg()
    note = f"load average {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} processors"
    cap = capacity(sorted(files, key=os.path.getsize)[-n:], n)
    for _ in range(runs):
        for name, argv in commands.items():
            if os.path.exists(archive):
                os.remove(archive)
            t, m = wall(argv)
            times[name].append(t)
            peaks[name] = max(peaks[name], m)
    mib = sum(os.path.getsize(f) for f in files) / 1048576
    print(f"\ncompress by the wall clock, {n} threads: {note}; {cap:.1f} of {n} processors available")
    ref = statistics.median(times["vesk-bench -t 1"])
    for name in commands:
        t = statistics.median(times[name])
        print(f"  {name:24s} {t:8.2f} s  {mib / t:7.1f} MiB/s  {ref / t:5.2f}x vesk-bench -t 1  "
              f"peak {peaks[name] / 1024:7.1f} MiB")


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
    ap.add_argument("--threads", type=int, help="also time packing by the wall clock on this many threads")
    ap.add_argument("--before", help="an older vesk-bench, timed beside on the same threads")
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

        if args.threads:
            bench_threads(bench, os.path.abspath(args.before) if args.before else None, files, work,
                          max(args.runs, 3), args.threads)
            return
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
