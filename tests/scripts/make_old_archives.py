#!/usr/bin/env python3
"""Writes the older archive kinds no tool on this machine makes, in their documented
layouts with stored (uncompressed) entries, so that 7z and bsdtar can check them:
OUT/a.arj (ARJ, main header, one header per file with its CRC, "/" paths flagged as
translated), OUT/a.lzh (LHA level-0 headers, -lh0-, CRC-16 of the data, "\\" paths),
and each of them behind a small program stub: OUT/arj-sfx.exe, OUT/lzh-sfx.exe.
Every archive holds the same tree as make_xarc_archives.py; OUT/hostile.arj holds names
that try to leave the extraction folder (the ZIP engine's hostile table).
Usage: make_old_archives.py OUT ABSOLUTE_DIR"""
import binascii
import os
import struct
import sys

out, absdir = sys.argv[1], sys.argv[2]
files = {"top.txt": b"top level\n", "sub/inner.txt": b"inner file\n" * 50, "sub/deep/setup.exe": b"MZ fake"}
# 2020-01-02 03:04:06 as a DOS date and time.
DOS = ((2020 - 1980) << 25) | (1 << 21) | (2 << 16) | (3 << 11) | (4 << 5) | (6 // 2)
STUB = b"MZ" + b"\x90" * 62 + b"This program is only a stand-in for a self-extractor.\r\n" + b"\0" * 454


def arj_header(fixed, name, comment=b""):
    basic = fixed + name + b"\0" + comment + b"\0"
    return (b"\x60\xEA" + struct.pack("<H", len(basic)) + basic +
            struct.pack("<I", binascii.crc32(basic) & 0xFFFFFFFF) + struct.pack("<H", 0))


def arj(files):
    # Made on MS-DOS (host 0): the times are DOS date-times and the modes DOS attributes
    # (archive); an ARJ made on Unix keeps Unix times and modes instead.
    main = struct.pack("<BBBBBBBBIIIIHHBB", 30, 11, 1, 0, 0x10, 0, 2, 0, DOS, DOS, 0, 0, 0, 0, 0, 0)
    data = arj_header(main, b"a.arj")
    for name, content in files.items():
        raw = name.encode()
        pos = raw.rfind(b"/") + 1
        fixed = struct.pack("<BBBBBBBBIIIIHHBB", 30, 11, 1, 0, 0x10, 0, 0, 0, DOS, len(content), len(content),
                            binascii.crc32(content) & 0xFFFFFFFF, pos, 0x20, 0, 0)
        data += arj_header(fixed, raw) + content
    return data + b"\x60\xEA\x00\x00"


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lzh():
    data = b""
    for name, content in files.items():
        raw = name.replace("/", "\\").encode()
        body = (b"-lh0-" + struct.pack("<IIIBB", len(content), len(content), DOS, 0x20, 0) +
                bytes([len(raw)]) + raw + struct.pack("<H", crc16(content)))
        data += bytes([len(body), sum(body) & 0xFF]) + body + content
    return data + b"\0"


for name, payload in (("a.arj", arj(files)), ("a.lzh", lzh())):
    with open(os.path.join(out, name), "wb") as f:
        f.write(payload)
    with open(os.path.join(out, name[2:] + "-sfx.exe"), "wb") as f:
        f.write(STUB + payload)
with open(os.path.join(out, "hostile.arj"), "wb") as f:
    f.write(arj({"../evil1.txt": b"1", absdir + "/abs_evil.txt": b"2", "C:\\win\\evil2.txt": b"2w",
                 "a/../../evil3.txt": b"3", "..\\..\\evil4.txt": b"4", "./././../evil5.txt": b"5",
                 "link/evil6.txt": b"6", "good/ok.txt": b"ok"}))
