#!/usr/bin/env python3
"""Extracts a tar of many empty files on both roads of the other formats, the 7-Zip
view's (vesk-7z-bench, over the 7-Zip library) and veskarc's (vesk-xarc-bench, over
libarchive), side by side with "7zz x" and "bsdtar -x", and reports the wall time and
the peak resident memory of each: an archive of a few megabytes must not take memory
in proportion to its number of entries. With --before, another build's drivers run in
the same rounds, so that before and after meet the same load.

    bench/compare_many_entries.py BUILD_DIR [--entries 600000] [--per-folder 1000]
                                  [--runs 1] [--work DIR] [--before OLD_BUILD_DIR]

The archive is written on the spot with Python's tarfile (ustar, no file on disk is
needed): N empty files, in folders of --per-folder files (0: all in the top folder),
each folder an entry before its files, as tar makes it of a tree; and a gzip copy of
it (.tgz). The 7-Zip view and 7zz read the .tar, veskarc and bsdtar both. Every run
must create every file. Nothing is timed in the tests; this script is run by hand.
"""
import argparse
import gzip
import os
import shutil
import sys
import tarfile
import tempfile

from benchrun import load_average, run, summary


def make_tar(path, entries, per_folder):
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
        folder = ""
        for i in range(entries):
            if per_folder and i % per_folder == 0:
                folder = f"d{i // per_folder:05d}/"
                info = tarfile.TarInfo(folder)
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                info.mtime = 1700000000
                tar.addfile(info)
            info = tarfile.TarInfo(f"{folder}f{i:07d}")
            info.mode = 0o644
            info.mtime = 1700000000
            tar.addfile(info)


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--entries", type=int, default=600000)
    p.add_argument("--per-folder", type=int, default=1000)
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--work", default=None)
    p.add_argument("--before", default=None)
    a = p.parse_args()
    work = tempfile.mkdtemp(prefix="vesk-many-bench-", dir=a.work)
    try:
        tar = os.path.join(work, "many.tar")
        tgz = os.path.join(work, "many.tgz")
        print(f"writing a tar of {a.entries} empty files ...", flush=True)
        make_tar(tar, a.entries, a.per_folder)
        with open(tar, "rb") as src, gzip.open(tgz, "wb", compresslevel=6) as dst:
            shutil.copyfileobj(src, dst, 1 << 20)
        print(f"tar {os.path.getsize(tar) >> 20} MiB, tgz {os.path.getsize(tgz) / 1048576:.1f} MiB", flush=True)
        builds = {"": a.build} if not a.before else {" (before)": a.before, " (after)": a.build}
        cases = []
        for tag, build in builds.items():
            cases.append((f"7-Zip view .tar{tag}", [os.path.join(build, "bench", "vesk-7z-bench"), "extract", tar]))
        cases.append(("7zz x .tar", ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", tar, "-o{out}"]))
        for tag, build in builds.items():
            for name, archive in (("tgz", tgz), ("tar", tar)):
                cases.append((f"veskarc .{name}{tag}",
                              [os.path.join(build, "bench", "vesk-xarc-bench"), "extract", archive]))
        cases.append(("bsdtar -x .tgz", ["bsdtar", "-xf", tgz, "-C", "{out}"]))
        cases.append(("bsdtar -x .tar", ["bsdtar", "-xf", tar, "-C", "{out}"]))
        rows = {name: [] for name, _ in cases}
        for _ in range(a.runs):
            for name, argv in cases:
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                if "{out}" in " ".join(argv):
                    argv = [x.replace("{out}", out) for x in argv]
                else:
                    argv = [*argv, out]
                rows[name].append(run(argv))
                got = count_files(out)
                if got != a.entries:
                    sys.exit(f"{name} created {got} files of {a.entries}")
                print(f"  {name:28s} {rows[name][-1][0]:8.2f} s  peak {rows[name][-1][1] / 1024:8.1f} MiB",
                      flush=True)
                shutil.rmtree(out)
        print(f"\nextract {a.entries} empty files ({a.per_folder or 'all'} a folder), median of {a.runs} "
              f"(load average {load_average()} on {os.cpu_count()} processors)")
        for name, t, m in summary(rows):
            print(f"  {name:28s} {t:8.2f} s  peak {m:8.1f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
