#!/usr/bin/env python3
"""Writes an archive of a small stored file "small.txt" and one large BZip2 entry
"text200.txt" (about 12 MiB of text, 9 MiB packed) whose packed data has one byte
changed 5000 bytes before its end: a test that reads it to the end finds the damage,
one cancelled part way never gets there.

    make_cut_bzip2_zip.py OUT
"""
import base64
import random
import struct
import sys
import zipfile


def main():
    out = sys.argv[1]
    text = base64.encodebytes(random.Random(5).randbytes(9 * 1024 * 1024))
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("small.txt", "small file\n")
        big = zipfile.ZipInfo("text200.txt")
        z.writestr(big, text, compress_type=zipfile.ZIP_BZIP2, compresslevel=1)
    with zipfile.ZipFile(out) as z:
        info = z.getinfo("text200.txt")
    data = bytearray(open(out, "rb").read())
    at = info.header_offset
    name_len, extra_len = struct.unpack("<HH", data[at + 26 : at + 30])
    end = at + 30 + name_len + extra_len + info.compress_size
    data[end - 5000] ^= 0x55
    with open(out, "wb") as f:
        f.write(data)


main()
