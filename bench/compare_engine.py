#!/usr/bin/env python3
"""Times vesk-bench side by side with unzip, zip and 7z on the same files and reports
ratios and peak memory.

    bench/compare_engine.py VESK_BENCH [list|extract|large|small|stored|create|photos|all] [--runs N]
                            [--corpus DIR] [--photos DIR] [--before OLD_VESK_BENCH]

The corpus is built from files found on this machine (headers, programs, libraries,
documents) unless --corpus names a folder. "extract" and "small" extract on one thread,
on four (vesk-bench extract -t) and on the threads vesk-bench takes by default; "extract" also extracts the corpus with the two
largest shared libraries of the machine added as files of their own; "large" tests and extracts one large Deflate entry
(the two largest shared libraries of the machine joined, packed by zip -6) beside 7z t,
7z x and unzip; "small" extracts 5,000 small files; "stored" tests
an 8 GiB sparse archive of two stored 4 GiB entries; "photos" extracts photographs packed
with the Zipx JPEG method (96) on one thread and on four, by the wall clock: those of
--photos, else those compare_jpeg.py fetches (not part of "all"). With --before, an older
vesk-bench is timed in the same rounds, so that before and after are compared on the
same load. The tools of one comparison take turns round by round, and the median of the
rounds is reported, so that a busy moment of the machine does not fall on one tool alone.
Nothing is timed in the tests; this script is run by hand and its figures go into the
notes.
"""
import argparse
import hashlib
import os
import random
import struct
import time
import zlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile


def run(argv, cwd=None):
    """Runs argv under GNU time; returns (wall seconds, peak resident KiB, processor
    seconds in user and system mode). Output is discarded.

    A child forked straight from this script would report this script's own peak (it
    holds a million-entry listing) as its own, since the high-water mark survives exec;
    time(1) is small and forks the program itself."""
    with tempfile.NamedTemporaryFile("r") as out:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%e %M %U %S", "-o", out.name, *argv], cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
        _, peak, user, system = out.read().split()[-4:]
    # The wall time is measured here: time(1)'s hundredths are too coarse for runs of a
    # tenth of a second, and its own start is part of every figure alike.
    return seconds, int(peak), float(user) + float(system)


def median_run(argv, runs, cwd=None, before=None):
    times, peaks = [], []
    for _ in range(runs):
        if before:
            before()
        t, m, _ = run(argv, cwd)
        times.append(t)
        peaks.append(m)
    return statistics.median(times), max(peaks)


def side_by_side(commands, runs, cwd=None, before=None):
    """Times each of commands (name -> argv) once per round, in turns, for runs rounds;
    returns name -> (median seconds, peak KiB)."""
    times = {name: [] for name in commands}
    cpu = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    for _ in range(runs):
        for name, argv in commands.items():
            if before:
                before()
            t, m, c = run(argv, cwd)
            times[name].append(t)
            cpu[name].append(c)
            peaks[name] = max(peaks[name], m)
    return {name: (statistics.median(times[name]), peaks[name], statistics.median(cpu[name]))
            for name in commands}


def with_before(name, argv, old):
    """The command for vesk-bench, and the same for the older one when there is one."""
    rows = {}
    if old:
        rows[name + " (before)"] = [old, *argv[1:]]
    rows[name] = argv
    return rows


def extract_rows(vesk, archive, out, old):
    """vesk-bench extract on one thread, on four and on as many as it takes by default;
    the older one as it runs by default (it may not know -t, and extracted on one
    thread)."""
    rows = {}
    if old:
        rows["vesk-bench extract (before)"] = [old, "extract", archive, out]
    for threads in ("1", "4"):
        rows["vesk-bench extract -t " + threads] = [vesk, "extract", archive, out, "-t", threads]
    rows["vesk-bench extract (default)"] = [vesk, "extract", archive, out]
    return rows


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
    """One line per tool: wall time and its ratio to base's; with side_by_side's rows also
    the processor time (user and system) and its ratio, which a busy machine disturbs
    less than the wall time."""
    print(f"\n{title}")
    ref = rows[base]
    for name, row in rows.items():
        t, m = row[0], row[1]
        line = f"  {name:28s} {t:8.3f} s  ratio {t / ref[0]:5.2f}"
        if len(row) > 2:
            line += f"  cpu {row[2]:7.3f} s  ratio {row[2] / max(ref[2], 1e-3):5.2f}"
        print(line + f"  peak {m / 1024:8.1f} MiB")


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


def largest_libraries(count=2):
    """The largest shared libraries of the machine, largest last."""
    libs = []
    for root in ["/usr/lib", "/usr/local/lib"]:
        for base, _, files in os.walk(root):
            for f in files:
                p = os.path.join(base, f)
                if ".so" in f and os.path.isfile(p) and not os.path.islink(p):
                    libs.append((os.path.getsize(p), p))
    libs.sort()
    return [p for _, p in libs[-count:]]


def bench_extract(vesk, runs, work, corpus, old=None):
    izip = os.path.join(work, "corpus-zip6.zip")
    szip = os.path.join(work, "corpus-7z.zip")
    # The corpus with the two largest libraries beside it, each a file of its own: large
    # entries among many small ones.
    mzip = os.path.join(work, "corpus-libs-zip6.zip")
    if not os.path.exists(izip):
        subprocess.run(["zip", "-q", "-r", "-6", izip, "."], cwd=corpus, check=True)
    if not os.path.exists(szip):
        subprocess.run(["7z", "a", "-tzip", "-mm=Deflate", "-bd", szip, "."], cwd=corpus, check=True,
                       stdout=subprocess.DEVNULL)
    if not os.path.exists(mzip):
        shutil.copyfile(izip, mzip + ".part")
        subprocess.run(["zip", "-q", "-6", "-j", mzip + ".part", *largest_libraries()], check=True)
        os.rename(mzip + ".part", mzip)
    out = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    print(f"\nextract: {load_note()} before; {parallel_capacity(corpus):.1f} of 4 processors available "
          "(4 gzip processes at once against one)")
    for archive in [izip, szip, mzip]:
        commands = extract_rows(vesk, archive, out, old)
        commands["unzip"] = ["unzip", "-qq", "-o", archive, "-d", out]
        commands["7z x"] = ["7z", "x", "-y", "-bd", "-o" + out, archive]
        rows = side_by_side(commands, runs, before=clean)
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
    rows = side_by_side(with_before("vesk-bench extract", [vesk, "extract", gz, out], old), 1, before=clean)
    for name, (t, m, _) in rows.items():
        print(f"  1 GiB entry, {name:28s} {t:6.2f} s, peak {m / 1024:.1f} MiB")
    shutil.rmtree(out, ignore_errors=True)


def bench_small(vesk, runs, work, old=None):
    """5,000 small files (100 bytes to 6 KiB of text) in 20 folders, packed by zip -6."""
    z = os.path.join(work, "small.zip")
    if not os.path.exists(z):
        src = os.path.join(work, "small")
        rnd = random.Random(34)
        words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
                 for _ in range(3000)]
        for i in range(5000):
            folder = os.path.join(src, "folder%02d" % (i % 20))
            os.makedirs(folder, exist_ok=True)
            text = b" ".join(rnd.choices(words, k=rnd.randint(15, 1000)))[: rnd.randint(100, 6144)]
            with open(os.path.join(folder, "file%04d.txt" % i), "wb") as f:
                f.write(text)
        subprocess.run(["zip", "-q", "-r", "-6", z, "."], cwd=src, check=True)
        shutil.rmtree(src)
    out = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    commands = extract_rows(vesk, z, out, old)
    commands["unzip"] = ["unzip", "-qq", "-o", z, "-d", out]
    commands["7z x"] = ["7z", "x", "-y", "-bd", "-o" + out, z]
    print(f"\nsmall: {load_note()} before")
    rows = side_by_side(commands, runs, before=clean)
    report("extract 5,000 small files (zip -6)", rows, "unzip")
    shutil.rmtree(out, ignore_errors=True)


def large_file(path):
    """The two largest shared libraries of the machine joined: one file of a few hundred
    MiB of real code and data."""
    with open(path, "wb") as out:
        for p in largest_libraries():
            with open(p, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)


def bench_large(vesk, runs, work, old=None):
    """One large Deflate entry: test beside 7z t, extract on one thread and on four beside
    7z x and unzip, with the peak resident memory of each."""
    src = os.path.join(work, "large")
    z = os.path.join(work, "large.zip")
    if not os.path.exists(z):
        os.makedirs(src, exist_ok=True)
        large_file(os.path.join(src, "joined.bin"))
        subprocess.run(["zip", "-q", "-6", z, "joined.bin"], cwd=src, check=True)
        shutil.rmtree(src)
    with zipfile.ZipFile(z) as zf:
        size = zf.infolist()[0].file_size
    out = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    print(f"\nlarge: one entry of {size / (1 << 20):.0f} MiB, {load_note()} before")
    commands = with_before("vesk-bench test", [vesk, "test", z], old)
    commands["7z t"] = ["7z", "t", "-bd", z]
    rows = side_by_side(commands, runs)
    report("test one large entry (zip -6)", rows, "7z t")
    commands = extract_rows(vesk, z, out, old)
    commands["unzip"] = ["unzip", "-qq", "-o", z, "-d", out]
    commands["7z x"] = ["7z", "x", "-y", "-bd", "-o" + out, z]
    rows = side_by_side(commands, runs, before=clean)
    report("extract one large entry (zip -6)", rows, "7z x")
    print(f"  after: {load_note()}")
    shutil.rmtree(out, ignore_errors=True)


def stored_archive(path, entries=2, size=4 << 30):
    """A Zip64 archive of stored entries of zeros whose data are holes of a sparse file:
    written header by header, so that making it takes no time and no disk."""
    crc = 0
    zeros = bytes(1 << 20)
    for _ in range(size >> 20):
        crc = zlib.crc32(zeros, crc)
    dos_time, dos_date = 0, (2024 - 1980) << 9 | 1 << 5 | 1
    central = b""
    with open(path, "wb") as f:
        for i in range(entries):
            name = b"zeros%d.bin" % i
            offset = f.tell()
            extra = struct.pack("<HHQQ", 1, 16, size, size)
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, dos_time, dos_date, crc, 0xFFFFFFFF,
                                0xFFFFFFFF, len(name), len(extra)) + name + extra)
            f.seek(size, os.SEEK_CUR)
            cextra = struct.pack("<HHQQQ", 1, 24, size, size, offset)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 45, 45, 0, 0, dos_time, dos_date,
                                   crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(cextra), 0, 0, 0,
                                   0o100644 << 16, 0xFFFFFFFF) + name + cextra
        start = f.tell()
        f.write(central)
        eocd64 = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, len(central), start))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, eocd64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, len(central), 0xFFFFFFFF, 0))


def bench_stored(vesk, runs, work, old=None):
    z = os.path.join(work, "stored-8g.zip")
    if not os.path.exists(z):
        stored_archive(z)
    # The first reader of a hole has the kernel fill page-cache pages with zeros, which
    # costs several times what the tools themselves do: every tool reads the archive
    # from the cache (the machine needs 8 GiB of memory to spare for that).
    subprocess.run(["dd", "if=" + z, "of=/dev/null", "bs=1M"], check=True, stderr=subprocess.DEVNULL)
    commands = with_before("vesk-bench test", [vesk, "test", z], old)
    commands["7z t"] = ["7z", "t", "-bd", z]
    commands["unzip -tq"] = ["unzip", "-tq", z]
    rows = side_by_side(commands, runs)
    report("test 8 GiB sparse archive, two stored 4 GiB entries", rows, "7z t")
    print(f"  7z t / vesk-bench test: {rows['7z t'][0] / rows['vesk-bench test'][0]:.2f}x as fast")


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
        # The older vesk-bench on the same four threads, so that before and after differ
        # only in the program.
        candidates.insert(0, ("before create -t 4", [baseline, "create", target, "-m", "8", "-l", "6", "-t", "4",
                                                     corpus]))
    print(f"\ncreate: {load_note()} before; {parallel_capacity(corpus):.1f} of 4 processors available "
          "(4 gzip processes at once against one)")
    rows, sizes, digests = {}, {}, {}
    # Interleaved, so that a change of the machine's load falls on every tool alike.
    times = {name: [] for name, _ in candidates}
    peaks = {name: 0 for name, _ in candidates}
    for _ in range(runs):
        for name, argv in candidates:
            clean()
            t, m, _ = run(argv, cwd=os.path.dirname(corpus))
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


def bench_photos(vesk, runs, work, photos, old=None):
    """Photographs packed with the Zipx JPEG method, extracted on one thread and on four:
    the wall time, its ratio to one thread's, and the peak resident set. The trees must
    be the same."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import compare_jpeg
    import glob
    folder = os.path.join(work, "photos")
    if not os.path.isdir(folder):
        if photos:
            sources = sorted(glob.glob(os.path.join(photos, "**", "*.jp*g"), recursive=True))
        else:
            fetched = os.path.join(work, "fetched")
            shutil.rmtree(fetched, ignore_errors=True)
            sources = compare_jpeg.fetch_photos(fetched)
        compare_jpeg.make_baseline(sources, folder)
    total = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
    z = os.path.join(work, "photos96.zip")
    if not os.path.exists(z):
        subprocess.run([vesk, "create", "-m", "96", z, folder], check=True, stdout=subprocess.DEVNULL)
    out = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    commands = extract_rows(vesk, z, out, old)
    digests = {}
    print(f"\nphotos: {load_note()} before; {parallel_capacity(folder):.1f} of 4 processors available")
    rows = side_by_side(commands, runs, before=clean)
    for name, argv in commands.items():
        clean()
        run(argv)
        h = hashlib.sha256()
        for base, _, files in sorted(os.walk(out)):
            for f in sorted(files):
                with open(os.path.join(base, f), "rb") as data:
                    h.update(f.encode() + b"\0" + data.read())
        digests[name] = h.hexdigest()
    report(f"extract {len(os.listdir(folder))} photographs, method 96 ({total / (1 << 20):.1f} MiB of JPEG)", rows,
           "vesk-bench extract -t 1")
    one = rows["vesk-bench extract -t 1"][0]
    print(f"  4 threads: {one / rows['vesk-bench extract -t 4'][0]:.2f}x the rate of one; "
          f"{total / (1 << 20) / rows['vesk-bench extract -t 4'][0]:.1f} MiB/s")
    print(f"  the same trees whatever the threads: {len(set(digests.values())) == 1}")
    print(f"  {load_note()} after")
    shutil.rmtree(out, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("vesk")
    p.add_argument("what", nargs="?", default="all")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--corpus")
    p.add_argument("--photos", help="a folder of JPEG photographs for \"photos\"")
    p.add_argument("--work")
    p.add_argument("--before", help="an older vesk-bench to time in the same rounds")
    p.add_argument("--baseline", help="the same as --before")
    a = p.parse_args()
    old = os.path.abspath(a.before or a.baseline) if (a.before or a.baseline) else None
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
        bench_extract(os.path.abspath(a.vesk), a.runs, work, corpus, old)
    if a.what in ("large", "all"):
        bench_large(os.path.abspath(a.vesk), a.runs, work, old)
    if a.what in ("small", "all"):
        bench_small(os.path.abspath(a.vesk), a.runs, work, old)
    if a.what in ("stored", "all"):
        bench_stored(os.path.abspath(a.vesk), a.runs, work, old)
    if a.what in ("create", "all"):
        bench_create(os.path.abspath(a.vesk), a.runs, work, corpus, old)
    if a.what == "photos":
        bench_photos(os.path.abspath(a.vesk), a.runs, work, a.photos, old)


if __name__ == "__main__":
    main()
