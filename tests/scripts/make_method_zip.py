#!/usr/bin/env python3
"""Writes an archive with Python's zipfile holding the bytes of one file once per
method named: stored, deflate, bzip2, lzma. Each entry is named after its method.

    make_method_zip.py OUT SOURCE METHOD...
"""
import sys
import zipfile

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflate": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}

out, source, methods = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(source, "rb") as f:
    data = f.read()
with zipfile.ZipFile(out, "w") as z:
    for name in methods:
        info = zipfile.ZipInfo(name + ".bin", (2024, 1, 1, 12, 0, 0))
        info.compress_type = METHODS[name]
        z.writestr(info, data)
