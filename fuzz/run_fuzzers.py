#!/usr/bin/env python3
"""Runs every fuzz target of a fuzz build for a fixed time, as many at once as there
are processors, each from its seed corpus (made by make_seeds.py) and its own working
corpus kept in the build folder. Exit status 0 only when no target found anything; a
finding prints the target's report and the path of the input that caused it.

    run_fuzzers.py BUILD_DIR [SECONDS] [TARGET...]

Limits: 2 GiB of resident memory and of any single allocation, 20 s per input. A
decoder asking for more memory than that is a finding (archives must not be able to
make the engine allocate what they like)."""
import concurrent.futures
import glob
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# Target name -> seed folder.
SEEDS = {
    "vesk_fuzz_archive": "archive",
    "vesk_fuzz_codec": "codec",
    "vesk_fuzz_zipcrypto": "zipcrypto",
    "vesk_fuzz_winzipaes": "winzipaes",
    "vesk_fuzz_vkc": "vkc",
    "vesk_fuzz_jpeg": "jpeg",
}
OPTIONS = ["-rss_limit_mb=2048", "-malloc_limit_mb=2048", "-timeout=20", "-max_len=65536",
           "-print_final_stats=1"]


def run_one(build, seconds, path):
    name = os.path.basename(path)
    corpus = os.path.join(build, "fuzz-corpus", name)
    findings = os.path.join(build, "fuzz-findings")
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(findings, exist_ok=True)
    dirs = [corpus]
    seeds = os.path.join(build, "fuzz-seeds", SEEDS.get(name, "codec"))
    if os.path.isdir(seeds):
        dirs.append(seeds)
    argv = [path, "-max_total_time=%d" % seconds, "-artifact_prefix=%s/%s-" % (findings, name), *OPTIONS, *dirs]
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0",
               UBSAN_OPTIONS="print_stacktrace=1")
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    return name, r.returncode, r.stdout.decode("utf-8", "replace")


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    wanted = set(sys.argv[3:])
    targets = sorted(p for p in glob.glob(os.path.join(build, "fuzz", "vesk_fuzz_*"))
                     if os.access(p, os.X_OK) and (not wanted or os.path.basename(p) in wanted))
    if not targets:
        print("run_fuzzers: no fuzz targets in %s/fuzz" % build, file=sys.stderr)
        return 1
    # The Zipx JPEG seeds are packed by a tool of the fuzz build: no other program writes them.
    packer = os.path.join(build, "fuzz", "vesk_jpeg_seed_packer")
    subprocess.run([sys.executable, os.path.join(HERE, "make_seeds.py"), os.path.join(build, "fuzz-seeds"),
                    *([packer] if os.access(packer, os.X_OK) else [])], check=True)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for name, rc, log in pool.map(lambda p: run_one(build, seconds, p), targets):
            stats = [l for l in log.splitlines() if l.startswith("stat::number_of_executed_units")]
            runs = stats[-1].split(":")[-1].strip() if stats else "?"
            if rc == 0:
                print("%s: %s inputs in %d s, nothing found" % (name, runs, seconds))
            else:
                failed.append(name)
                print("%s: FOUND A FAULT (exit status %d)\n%s" % (name, rc, log[-6000:]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
