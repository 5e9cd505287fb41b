#!/usr/bin/env python3
"""Times veskaction's "Add to new zip file..." against the engine alone on selections of
many small files, side by side, and reports ratios.

    bench/compare_action.py BUILD_DIR [--counts 2000,20000] [--runs N] [--work DIR]
                            [--baseline OLD_BUILD_DIR]

For each count, a folder of that many small text files (10 bytes each) is the
selection: vesk-action-bench adds it as the context menu's "Add to new zip file..." does
(from the list file to the closed archive, offscreen) and vesk-bench create packs the
same files. Reported: the wall time of each, the add's time against the engine's, the
add's processor time, the longest the add went without taking events (how long Cancel
or a repaint waits at worst), and how the add's time grows from the smallest count to
each larger one against how the count grows. With --baseline, the programs of another
build tree run in the same rounds. Nothing is timed in the tests; this script is run by
hand and its figures go into the notes.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_engine import run  # noqa: E402
from compare_window import builds, label, load_note  # noqa: E402


def selection(work, count):
    """A folder of count files of 10 bytes."""
    folder = os.path.join(work, f"sel{count}")
    if not os.path.isdir(folder):
        os.makedirs(folder)
        for i in range(count):
            with open(os.path.join(folder, "file%06d.txt" % i), "wb") as f:
                f.write(b"%09d\n" % i)
    return folder


def action_run(argv):
    """Runs vesk-action-bench once; returns the figures it prints."""
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
    return {key: float(value) for key, value in (line.split() for line in proc.stdout.decode().splitlines())}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--counts", default="2000,20000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work")
    parser.add_argument("--baseline")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.baseline = os.path.abspath(args.baseline) if args.baseline else None
    counts = [int(c) for c in args.counts.split(",")]
    work = args.work or tempfile.mkdtemp(prefix="vesk-action-compare-")
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "out.zip")
    print(f"veskaction add against vesk-bench create; {load_note()}")
    first = {}
    for count in counts:
        folder = selection(work, count)
        names = sorted(os.listdir(folder))
        seen = {}
        for _ in range(args.runs):
            for tag, tree in builds(args.build, args.baseline):
                engine = os.path.join(tree, "bench", "vesk-bench")
                action = os.path.join(tree, "bench", "vesk-action-bench")
                if os.path.exists(archive):
                    os.remove(archive)
                t, _, cpu = run([engine, "create", archive, *names], cwd=folder)
                seen.setdefault(label(tag, "engine"), []).append({"time": t, "cpu": cpu})
                figures = action_run([action, "add", archive, folder])
                if int(figures["entries"]) != count:
                    sys.exit(f"the add stored {int(figures['entries'])} of {count} files")
                seen.setdefault(label(tag, "add"), []).append(
                    {"time": figures["add"], "cpu": figures["cpu"], "wait": figures["wait"]})
        print(f"\n{count} files of 10 bytes:")
        for tag, _ in builds(args.build, args.baseline):
            engine = statistics.median(f["time"] for f in seen[label(tag, "engine")])
            add = statistics.median(f["time"] for f in seen[label(tag, "add")])
            cpu = statistics.median(f["cpu"] for f in seen[label(tag, "add")])
            wait = max(f["wait"] for f in seen[label(tag, "add")])
            line = (f"  {label(tag, 'add'):14s} {add:8.3f} s  cpu {cpu:7.3f} s  engine {engine:7.3f} s  "
                    f"add/engine {add / engine:5.2f}  longest without events {wait:6.3f} s")
            key = tag or "only"
            if key in first:
                c0, a0 = first[key]
                line += f"  growth {add / a0:6.1f} x for {count / c0:4.1f} x the files"
            else:
                first[key] = (count, add)
            print(line)


if __name__ == "__main__":
    main()
