#!/usr/bin/env python3
"""Times the main window against the engine alone on archives of many entries, side by
side, and reports ratios.

    bench/compare_window.py BUILD_DIR [list|extract|all] [--runs N] [--work DIR]
                            [--baseline OLD_BUILD_DIR]

list: 1,000,000 stored entries listed by vesk-bench, unzip -Z1 and 7z l (time against
unzip's, peak memory against the central directory's size), and the time the window
takes to open the archive and paint its list (a first time, and again after closing it)
with its peak memory against the directory's size. The window runs as veskmain does,
with the allocator's own settings. extract: archives of 5,000 and 50,000 small Deflate
entries extracted by vesk-bench, by the window's Extract command ("All files") and by
unzip; the window's time against the engine's, and how both grow from 5,000 to 50,000
entries. With --baseline, the programs of another build tree run in the same rounds, so
that before and after meet the same load. Nothing is timed in the tests; this script is
run by hand and its figures go into the notes.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_engine import run  # noqa: E402


def window_run(argv):
    """Runs vesk-window-bench once; returns the figures it prints."""
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
    return {key: float(value) for key, value in (line.split() for line in proc.stdout.decode().splitlines())}


def rounds(candidates, runs, before=None):
    """Runs every candidate once per round, so that a change of the machine's load falls
    on all alike. A candidate is (name, kind, argv) with kind "time" (GNU time: seconds,
    peak KiB) or "window" (vesk-window-bench's own figures). Returns the medians, and the
    largest peak."""
    seen = {name: [] for name, _, _ in candidates}
    for _ in range(runs):
        for name, kind, argv in candidates:
            if before:
                before()
            if kind == "time":
                t, m, _ = run(argv)
                seen[name].append({"time": t, "peak": m, "kind": kind})
            else:
                seen[name].append(dict(window_run(argv), kind=kind))
    result = {}
    for name, figures in seen.items():
        result[name] = {key: (max if key == "peak" else statistics.median)(f[key] for f in figures)
                        for key in figures[0] if key != "kind"}
        result[name]["kind"] = figures[0]["kind"]
    return result


def load_note():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} processors"


def million(work):
    z = os.path.join(work, "million.zip")
    if not os.path.exists(z):
        with zipfile.ZipFile(z, "w", zipfile.ZIP_STORED) as out:
            for i in range(1000000):
                out.writestr(zipfile.ZipInfo("dir%03d/file%07d.txt" % (i // 1000, i)), b"x")
    return z


def small_entries(work, count):
    """count small Deflate entries, 100 to a folder, 50 to 4000 bytes of text each."""
    z = os.path.join(work, f"small{count}.zip")
    if not os.path.exists(z):
        rnd = random.Random(count)
        words = [b"alpha", b"beta", b"gamma", b"delta", b"archive", b"entry", b"vesk", b"\n"]
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as out:
            for i in range(count):
                size = rnd.randint(50, 4000)
                data = b" ".join(rnd.choice(words) for _ in range(size // 5))[:size]
                out.writestr("folder%03d/file%05d.txt" % (i // 100, i), data)
    return z


def programs(build):
    return os.path.join(build, "bench", "vesk-bench"), os.path.join(build, "bench", "vesk-window-bench")


def builds(build, baseline):
    return ([("before", baseline)] if baseline else []) + [("after" if baseline else "", build)]


def label(tag, name):
    return f"{name} ({tag})" if tag else name


def bench_list(build, baseline, runs, work):
    z = million(work)
    with zipfile.ZipFile(z) as zf:
        dir_size = os.path.getsize(z) - zf.start_dir
    candidates = []
    for tag, tree in builds(build, baseline):
        vesk, window = programs(tree)
        candidates.append((label(tag, "vesk-bench list"), "time", [vesk, "list", z]))
        candidates.append((label(tag, "window: open"), "window", [window, "open", z]))
    candidates += [("unzip -Z1", "time", ["unzip", "-Z1", z]), ("7z l", "time", ["7z", "l", z])]
    print(f"\nlist: 1,000,000 stored entries, central directory {dir_size / (1 << 20):.1f} MiB; {load_note()}")
    r = rounds(candidates, runs)
    ref = r["unzip -Z1"]["time"]
    for name, f in r.items():
        peak = f"peak {f['peak'] / 1024:7.1f} MiB = {f['peak'] * 1024 / dir_size:5.2f} x directory"
        if f["kind"] == "time":
            print(f"  {name:32s} {f['time']:8.2f} s  ratio to unzip {f['time'] / ref:5.2f}  {peak}")
        else:
            print(f"  {name:32s} {f['open']:8.2f} s  ratio to unzip {f['open'] / ref:5.2f}  {peak}"
                  f"  (opened again: {f['reopen']:.2f} s)")


def bench_extract(build, baseline, runs, work):
    out = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    per_entry = {}
    for count in (5000, 50000):
        z = small_entries(work, count)
        candidates = []
        for tag, tree in builds(build, baseline):
            vesk, window = programs(tree)
            candidates.append((label(tag, "vesk-bench extract"), "time", [vesk, "extract", z, out]))
            candidates.append((label(tag, "window: Extract, all files"), "window", [window, "extract", z, out]))
        candidates.append(("unzip", "time", ["unzip", "-qq", "-o", z, "-d", out]))
        print(f"\nextract {count} small entries ({os.path.getsize(z) / (1 << 20):.1f} MiB); {load_note()}")
        r = rounds(candidates, runs, before=clean)
        for tag, _ in builds(build, baseline):
            engine = r[label(tag, "vesk-bench extract")]["time"]
            w = r[label(tag, "window: Extract, all files")]
            if int(w["files"]) != count:
                sys.exit(f"the window wrote {int(w['files'])} files of {count}")
            per_entry.setdefault(tag, {})[count] = (engine / count, w["extract"] / count)
            print(f"  {label(tag, 'vesk-bench extract'):40s} {engine:8.3f} s")
            print(f"  {label(tag, 'window: Extract, all files'):40s} {w['extract']:8.3f} s"
                  f"  window / engine {w['extract'] / engine:6.2f}")
        print(f"  {'unzip':40s} {r['unzip']['time']:8.3f} s")
    print("\ngrowth from 5,000 to 50,000 entries: time per entry at 50,000 / at 5,000 (1.00 is linear)")
    for tag, figures in per_entry.items():
        print(f"  {label(tag, 'vesk-bench extract'):40s} {figures[50000][0] / figures[5000][0]:5.2f}")
        print(f"  {label(tag, 'window: Extract, all files'):40s} {figures[50000][1] / figures[5000][1]:5.2f}")
    shutil.rmtree(out, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("what", nargs="?", default="all")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--work")
    p.add_argument("--baseline", "--before")
    a = p.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="vesk-bench-")
    os.makedirs(work, exist_ok=True)
    build = os.path.abspath(a.build)
    baseline = os.path.abspath(a.baseline) if a.baseline else None
    if a.what in ("list", "all"):
        bench_list(build, baseline, a.runs, work)
    if a.what in ("extract", "all"):
        bench_extract(build, baseline, a.runs, work)


if __name__ == "__main__":
    main()
