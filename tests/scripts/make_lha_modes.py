#!/usr/bin/env python3
"""Writes an LHA archive of level 2 headers as LHa for UNIX makes it, stored (-lh0-)
files and folders (-lhd-) with their Unix permission bits in the extended header 0x50.
Usage: make_lha_modes.py OUT.lzh ENTRY ... where ENTRY is "modeOOO:NAME=CONTENT" for a
file or "modeOOO:dir:NAME" for a folder (OOO octal; without it 0644 and 0755)."""
import os
import struct
import sys

UNIX = 1577934246  # 2020-01-02 03:04:06 UTC


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def entry(name, content, mode):
    folder, _, leaf = name.rpartition(b"/")
    if content is None:
        folder, leaf = name, b""
    ext = struct.pack("<HBH", 5, 0x00, 0)  # the header's CRC-16, filled in below
    ext += struct.pack("<HB", 3 + len(leaf), 0x01) + leaf
    if folder:
        part = folder.replace(b"/", b"\xff") + b"\xff"
        ext += struct.pack("<HB", 3 + len(part), 0x02) + part
    ext += struct.pack("<HBH", 5, 0x50, mode)
    data = content or b""
    method = b"-lhd-" if content is None else b"-lh0-"
    rest = (method + struct.pack("<IIIBB", len(data), len(data), UNIX, 0x20, 2) + struct.pack("<H", crc16(data)) +
            b"U" + ext + struct.pack("<H", 0))
    if (2 + len(rest)) & 0xFF == 0:
        rest += b"\0"  # a header size whose low byte is 0 would read as the end mark
    header = bytearray(struct.pack("<H", 2 + len(rest)) + rest)
    crc_at = 2 + 5 + 4 + 4 + 4 + 1 + 1 + 2 + 1 + 3
    header[crc_at:crc_at + 2] = struct.pack("<H", crc16(bytes(header)))
    return bytes(header) + data


def main():
    out = bytearray()
    for arg in sys.argv[2:]:
        arg = os.fsencode(arg)
        mode = None
        if arg.startswith(b"mode"):
            number, _, arg = arg[len(b"mode"):].partition(b":")
            mode = int(number, 8)
        if arg.startswith(b"dir:"):
            out += entry(arg[len(b"dir:"):], None, 0o40000 | (0o755 if mode is None else mode))
        else:
            name, _, content = arg.partition(b"=")
            out += entry(name, content, 0o100000 | (0o644 if mode is None else mode))
    with open(sys.argv[1], "wb") as f:
        f.write(bytes(out) + b"\0")


main()
