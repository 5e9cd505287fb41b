#!/usr/bin/env python3
"""Writes one archive per kind the outside archive library reads, all holding the same
small tree, with Python's own modules: OUT/a.tar, a.tgz, a.txt.gz, a.zip, a.jar,
a.uue, and hostile.tar whose names try to leave the extraction folder.
Usage: make_xarc_archives.py OUT ABSOLUTE_DIR"""
import binascii
import gzip
import io
import os
import sys
import tarfile
import zipfile

out, absdir = sys.argv[1], sys.argv[2]
files = {"top.txt": b"top level\n", "sub/inner.txt": b"inner file\n" * 50, "sub/deep/setup.exe": b"MZ fake"}
MTIME = 1577934246


def tar(path, mode, names):
    with tarfile.open(path, mode, format=tarfile.USTAR_FORMAT) as t:
        for n, data in names.items():
            i = tarfile.TarInfo(n)
            i.size = len(data)
            i.mtime = MTIME
            t.addfile(i, io.BytesIO(data))


tar(os.path.join(out, "a.tar"), "w", files)
tar(os.path.join(out, "a.tgz"), "w:gz", files)
with gzip.GzipFile(os.path.join(out, "a.txt.gz"), "wb", mtime=MTIME) as g:
    g.write(b"gzip payload\n" * 100)
for name, manifest in (("a.zip", False), ("a.jar", True)):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        if manifest:
            z.writestr(zipfile.ZipInfo("META-INF/", (2020, 1, 2, 3, 4, 6)), b"")
            z.writestr(zipfile.ZipInfo("META-INF/MANIFEST.MF", (2020, 1, 2, 3, 4, 6)), b"Manifest-Version: 1.0\n")
        for n, data in files.items():
            z.writestr(zipfile.ZipInfo(n, (2020, 1, 2, 3, 4, 6)), data)
data = b"uue payload\n" * 20
with open(os.path.join(out, "a.uue"), "wb") as f:
    f.write(b"begin 644 payload.txt\n")
    for i in range(0, len(data), 45):
        f.write(binascii.b2a_uu(data[i:i + 45]))
    f.write(b"`\nend\n")
# The names of the ZIP engine's hostile table.
tar(os.path.join(out, "hostile.tar"), "w", {
    "../evil1.txt": b"1", absdir + "/abs_evil.txt": b"2", "C:\\win\\evil2.txt": b"2w", "a/../../evil3.txt": b"3",
    "..\\..\\evil4.txt": b"4", "./././../evil5.txt": b"5", "link/evil6.txt": b"6", "good/ok.txt": b"ok"})
