#!/usr/bin/env python3
"""Writes an archive whose entry names try to leave the extraction folder, one entry
per trick, plus one harmless entry. Usage: make_hostile_zips.py OUT.zip ABSOLUTE_DIR"""
import sys
import zipfile

out, absdir = sys.argv[1], sys.argv[2]
names = [
    "../evil1.txt",
    absdir + "/abs_evil.txt",
    "C:\\win\\evil2.txt",
    "a/../../evil3.txt",
    "..\\..\\evil4.txt",
    "./././../evil5.txt",
    "link/evil6.txt",
    "good/ok.txt",
]
with zipfile.ZipFile(out, "w") as z:
    for n in names:
        info = zipfile.ZipInfo(n, (2020, 1, 2, 3, 4, 6))
        if "\\" in n:
            info.create_system = 0  # as a Windows program writes them: a backslash separates
        z.writestr(info, b"payload of " + n.encode())
