#!/usr/bin/env python3
"""Writes an archive whose names look like masks or like each other: the same base
name at the top and in a folder, names holding wildcard characters, names that differ
only in letter case. Every entry's data is its own name, so a test can tell which
entry reached the disk."""
import sys
import zipfile

NAMES = ["a.txt", "sub/a.txt", "A.TXT", "ab.txt", "*.txt", "a?.txt", "[a].txt", "sub/", "sub/b.txt"]

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n in NAMES:
        z.writestr(zipfile.ZipInfo(n, (2022, 3, 4, 5, 6, 8)), b"" if n.endswith("/") else n.encode())
