#!/usr/bin/env python3
"""Writes a test archive with Python's zipfile: stored and deflated entries, a
folder, UTF-8 and ASCII names, entry comments and an archive comment."""
import sys
import zipfile

out = sys.argv[1]
with zipfile.ZipFile(out, "w") as z:
    i = zipfile.ZipInfo("plain.txt", (2021, 7, 4, 12, 30, 58))
    i.compress_type = zipfile.ZIP_STORED
    i.comment = b"first entry"
    z.writestr(i, b"stored data\n" * 3)
    i = zipfile.ZipInfo("docs/r\u00e9sum\u00e9.txt", (1999, 12, 31, 23, 59, 0))
    i.compress_type = zipfile.ZIP_DEFLATED
    i.comment = "caf\u00e9".encode("utf-8")
    z.writestr(i, b"deflated " * 100)
    z.writestr(zipfile.ZipInfo("docs/", (2000, 1, 1, 0, 0, 0)), b"")
    i = zipfile.ZipInfo("empty.bin", (1980, 1, 1, 0, 0, 0))
    i.external_attr = 0x20
    z.writestr(i, b"")
    z.comment = b"archive comment"
