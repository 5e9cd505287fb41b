#!/usr/bin/env python3
"""Writes LHA archives whose names are in the character sets the format usually carries
and that are no UTF-8, one per header level, with stored (-lh0-) entries in the
format's documented layouts: OUT/names0.lzh (level 0), OUT/names1.lzh (level 1, the
name in the base header) and OUT/names2.lzh (level 2, the name and the folder in
extended headers, the folder's parts split by 0xFF). Each holds, in this order:
  first.txt           plain ASCII
  caf\\xe9.txt        Latin-1
  \\x93\\xfa\\x96\\x7b\\x8c\\xea.txt   Shift-JIS (three Japanese characters)
  d\\xfcr/in.txt      a Latin-1 folder name
  last.txt            plain ASCII, after them all
Usage: make_lha_names.py OUT"""
import os
import struct
import sys

out = sys.argv[1]
# 2020-01-02 03:04:06 as a DOS date and time, and as a Unix time (level 2).
DOS = ((2020 - 1980) << 25) | (1 << 21) | (2 << 16) | (3 << 11) | (4 << 5) | (6 // 2)
UNIX = 1577934246

ENTRIES = [
    (b"first.txt", b"first\n"),
    ("caf\u00e9.txt".encode("latin-1"), b"latin-1 name\n"),
    ("\u65e5\u672c\u8a9e.txt".encode("shift_jis"), b"shift-jis name\n" * 3),
    ("d\u00fcr/in.txt".encode("latin-1"), b"in a latin-1 folder\n"),
    (b"last.txt", b"last\n"),
]


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def level0(name, content):
    name = name.replace(b"/", b"\\")
    body = (b"-lh0-" + struct.pack("<IIIBB", len(content), len(content), DOS, 0x20, 0) + bytes([len(name)]) +
            name + struct.pack("<H", crc16(content)))
    return bytes([len(body), sum(body) & 0xFF]) + body + content


def level1(name, content):
    name = name.replace(b"/", b"\\")
    # No extended header: the packed size is the data's alone.
    body = (b"-lh0-" + struct.pack("<IIIBB", len(content), len(content), DOS, 0x20, 1) + bytes([len(name)]) +
            name + struct.pack("<H", crc16(content)) + b"M" + struct.pack("<H", 0))
    return bytes([len(body), sum(body) & 0xFF]) + body + content


def level2(name, content):
    folder, _, leaf = name.rpartition(b"/")
    ext = struct.pack("<HBH", 5, 0x00, 0)  # the header's CRC-16, filled in below
    ext += struct.pack("<HB", 3 + len(leaf), 0x01) + leaf
    if folder:
        part = folder.replace(b"/", b"\xff") + b"\xff"
        ext += struct.pack("<HB", 3 + len(part), 0x02) + part
    rest = (b"-lh0-" + struct.pack("<IIIBB", len(content), len(content), UNIX, 0x20, 2) +
            struct.pack("<H", crc16(content)) + b"U" + ext + struct.pack("<H", 0))
    header = bytearray(struct.pack("<H", 2 + len(rest)) + rest)
    crc_at = 2 + 5 + 4 + 4 + 4 + 1 + 1 + 2 + 1 + 3
    header[crc_at:crc_at + 2] = struct.pack("<H", crc16(bytes(header)))
    return bytes(header) + content


for level, make in ((0, level0), (1, level1), (2, level2)):
    with open(os.path.join(out, "names%d.lzh" % level), "wb") as f:
        f.write(b"".join(make(n, c) for n, c in ENTRIES) + b"\0")
