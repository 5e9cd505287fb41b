#!/usr/bin/env python3
"""Writes an LHA archive of level 2 headers as LHa for UNIX makes it, stored (-lh0-)
files and folders (-lhd-) with their Unix permission bits in the extended header 0x50.
Usage: make_lha_modes.py OUT.lzh ENTRY ... where ENTRY is "modeOOO:NAME=CONTENT" for a
file or "modeOOO:dir:NAME" for a folder (OOO octal; without it 0644 and 0755).
"--level=0" or "--level=1" before OUT.lzh writes files only, with level 0 headers (the
mode in LHa for UNIX's "U" area behind the name) or level 1 ones (extended header 0x50)."""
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


def old_level(level, name, content, mode):
    """A level 0 or 1 header (stored, the path whole in the name) and the data."""
    if level == 0:
        ext = b""
        tail = b"U\0" + struct.pack("<IHHH", UNIX, mode, 0, 0)
    else:
        ext = struct.pack("<BHH", 0x50, mode, 0)  # type, mode, size of the next: none
        tail = b"U" + struct.pack("<H", len(ext))
    body = (b"-lh0-" + struct.pack("<IIIBBB", len(content) + len(ext), len(content), 0x50210000, 0x20, level,
                                   len(name)) + name + struct.pack("<H", crc16(content)) + tail)
    return bytes([len(body), sum(body) & 0xFF]) + body + ext + content


def main():
    out = bytearray()
    args = sys.argv[1:]
    level = 2
    if args[0].startswith("--level="):
        level = int(args.pop(0)[len("--level="):])
    sys.argv[1:] = args
    for arg in sys.argv[2:]:
        arg = os.fsencode(arg)
        mode = None
        if arg.startswith(b"mode"):
            number, _, arg = arg[len(b"mode"):].partition(b":")
            mode = int(number, 8)
        if level < 2:
            name, _, content = arg.partition(b"=")
            out += old_level(level, name, content, 0o100000 | (0o644 if mode is None else mode))
        elif arg.startswith(b"dir:"):
            out += entry(arg[len(b"dir:"):], None, 0o40000 | (0o755 if mode is None else mode))
        else:
            name, _, content = arg.partition(b"=")
            out += entry(name, content, 0o100000 | (0o644 if mode is None else mode))
    with open(sys.argv[1], "wb") as f:
        f.write(bytes(out) + b"\0")


main()
