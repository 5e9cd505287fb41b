#!/usr/bin/env python3
"""Writes level-2 LHA archives as LHa for UNIX stores files, folders and symbolic links
(stored -lh0- data, Unix modes in extended header 0x50, the header's CRC-16 in extended
header 0x00):
  OUT/links2.lzh   a.txt ("alpha\\n", mode 0640), sub/ (folder, mode 0750),
                   sub/run.sh ("#!/bin/sh\\n", mode 0755), lnk (a symbolic link to a.txt,
                   stored as a -lhd- entry named "lnk|a.txt", mode 0777), last.txt
  OUT/flipped2.lzh  names2.lzh-like: first.txt, name.txt, last.txt, with one bit of
                   name.txt's name flipped after its header CRC was computed
                   ("nAme.txt"), so that only that header's CRC tells the damage
Usage: make_lha_links.py OUT"""
import os
import struct
import sys

out = sys.argv[1]
UNIX = 1577934246  # 2020-01-02 03:04:06 UTC


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def level2(name, content, mode, method=b"-lh0-", flip=None):
    folder, _, leaf = name.rpartition(b"/")
    ext = struct.pack("<HBH", 5, 0x00, 0)  # the header's CRC-16, filled in below
    ext += struct.pack("<HB", 3 + len(leaf), 0x01) + leaf
    if folder:
        part = folder.replace(b"/", b"\xff") + b"\xff"
        ext += struct.pack("<HB", 3 + len(part), 0x02) + part
    ext += struct.pack("<HBH", 5, 0x50, mode)
    rest = (method + struct.pack("<IIIBB", len(content), len(content), UNIX, 0x20, 2) +
            struct.pack("<H", crc16(content)) + b"U" + ext + struct.pack("<H", 0))
    header = bytearray(struct.pack("<H", 2 + len(rest)) + rest)
    crc_at = 2 + 5 + 4 + 4 + 4 + 1 + 1 + 2 + 1 + 3
    header[crc_at:crc_at + 2] = struct.pack("<H", crc16(bytes(header)))
    if flip is not None:
        at = bytes(header).index(leaf) + flip
        header[at] ^= 0x20
    return bytes(header) + content


links = [
    level2(b"a.txt", b"alpha\n", 0o100640),
    level2(b"sub/", b"", 0o040750, b"-lhd-"),
    level2(b"sub/run.sh", b"#!/bin/sh\n", 0o100755),
    level2(b"lnk|a.txt", b"", 0o120777, b"-lhd-"),
    level2(b"last.txt", b"last\n", 0o100644),
]
with open(os.path.join(out, "links2.lzh"), "wb") as f:
    f.write(b"".join(links) + b"\0")

flipped = [
    level2(b"first.txt", b"first\n", 0o100644),
    level2(b"name.txt", b"named\n", 0o100644, flip=1),
    level2(b"last.txt", b"last\n", 0o100644),
]
with open(os.path.join(out, "flipped2.lzh"), "wb") as f:
    f.write(b"".join(flipped) + b"\0")
