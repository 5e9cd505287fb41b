"""What the compare scripts share: a program run under GNU time, and the report of the
rounds, each program's median time and its largest peak. Debian's python3 standard
library only."""
import os
import statistics
import subprocess
import sys
import tempfile


def run(argv, cwd=None):
    """Runs argv under GNU time; returns (seconds, peak resident KiB)."""
    with tempfile.NamedTemporaryFile("r") as out:
        proc = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", out.name, *argv], cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
        seconds, peak = out.read().split()[-2:]
    return float(seconds), int(peak)


def load_average():
    """The machine's load averages, as the reports name them."""
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def summary(rows):
    """For each name of rows (name -> [(seconds, peak KiB), ...] of the rounds): the
    median seconds and the largest peak in MiB, in the order of rows."""
    for name, results in rows.items():
        yield name, statistics.median(r[0] for r in results), max(r[1] for r in results) / 1024
