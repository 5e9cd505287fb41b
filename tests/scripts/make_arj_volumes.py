#!/usr/bin/env python3
"""Makes a multi-volume ARJ set with the arj program: OUT/set.arj, set.a01, ... holding
small.txt (wholly in the first volume) and big.txt (300,000 bytes of text that packs to
about half its size, so that it continues into the next volumes). The files themselves
are left in OUT/src.
Usage: make_arj_volumes.py OUT"""
import os
import subprocess
import sys

out = sys.argv[1]
src = os.path.join(out, "src")
os.makedirs(src, exist_ok=True)
x = 2463534242
lines = []
size = 0
while size < 300000:
    x ^= (x << 13) & 0xFFFFFFFF
    x ^= x >> 17
    x ^= (x << 5) & 0xFFFFFFFF
    lines.append("%08x\n" % x)
    size += 9
big = "".join(lines)[:300000]
with open(os.path.join(src, "small.txt"), "w") as f:
    f.write("small\n")
with open(os.path.join(src, "big.txt"), "w") as f:
    f.write(big)
subprocess.run(["arj", "a", "-v50k", "-y", os.path.join(out, "set.arj"), "small.txt", "big.txt"], cwd=src,
               check=True, stdout=subprocess.DEVNULL)
if not os.path.exists(os.path.join(out, "set.a01")):
    sys.exit("big.txt did not continue into a second volume")
