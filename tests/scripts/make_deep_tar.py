#!/usr/bin/env python3
"""Writes a tar archive (GNU format, about 20 KB) holding one file, f.txt with "deep\\n",
DEPTH folders named "a" deep, and no entries for the folders themselves.
Usage: make_deep_tar.py OUT DEPTH"""
import io
import sys
import tarfile

out, depth = sys.argv[1], int(sys.argv[2])
with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as t:
    info = tarfile.TarInfo("a/" * depth + "f.txt")
    data = b"deep\n"
    info.size = len(data)
    info.mtime = 1577934246
    t.addfile(info, io.BytesIO(data))
