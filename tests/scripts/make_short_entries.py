#!/usr/bin/env python3
"""Writes archives whose first entry, short.txt, holds 10 stored bytes (with their right
CRC) while its header declares 20; good.txt after it is whole. The peers disagree on
such an entry (7z writes the 10 bytes and reports success, bsdtar pads the file with
zeros to 20): the data is not the file the archive describes.
OUT/short.lzh (LHA level 0, method lh0) and OUT/short.rar (RAR 4, stored).
Usage: make_short_entries.py OUT"""
import os
import struct
import sys
import zlib

out = sys.argv[1]
SHORT = b"0123456789"
GOOD = b"good"
DOS_TIME = 0x5A8C6000


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lha_entry(name, data, declared):
    n = name.encode()
    body = (b"-lh0-" + struct.pack("<III", len(data), declared, DOS_TIME) + bytes([0x20, 0, len(n)]) + n +
            struct.pack("<H", crc16(data)))
    return bytes([len(body), sum(body) & 0xFF]) + body + data


def rar_block(htype, flags, body, data=b""):
    head = struct.pack("<BHH", htype, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + data


def rar_entry(name, data, declared):
    n = name.encode()
    body = struct.pack("<IIBIIBBHI", len(data), declared, 3, zlib.crc32(data), DOS_TIME, 29, 0x30, len(n),
                       0o100644) + n
    return rar_block(0x74, 0x8000, body, data)


with open(os.path.join(out, "short.lzh"), "wb") as f:
    f.write(lha_entry("short.txt", SHORT, 20) + lha_entry("good.txt", GOOD, len(GOOD)) + b"\0")
with open(os.path.join(out, "short.rar"), "wb") as f:
    f.write(b"Rar!\x1a\x07\x00" + rar_block(0x73, 0, b"\0" * 6) + rar_entry("short.txt", SHORT, 20) +
            rar_entry("good.txt", GOOD, len(GOOD)) + rar_block(0x7B, 0x4000, b""))
