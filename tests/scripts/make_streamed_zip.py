#!/usr/bin/env python3
"""Writes an archive as a streaming writer does: every entry deflated, its CRC and sizes
in a data descriptor behind the data (flag bit 3, zeros in the local header).

    make_streamed_zip.py OUT [--password PW] NAME=FILE...

With a password the entries are traditionally encrypted, and, as the descriptor flag
demands, the last byte of each encryption header is the high byte of the file time, not
of the CRC. Without one, Python's zipfile writes the archive to a stream it cannot seek."""
import os
import struct
import sys
import zipfile
import zlib

TIME, DATE = 0x6A3C, 0x5A8F  # 13:17:56, 2025-04-15


def crc_update(crc, byte):
    return ~zlib.crc32(bytes([byte]), ~crc & 0xFFFFFFFF) & 0xFFFFFFFF


class ZipCrypto:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    def update(self, c):
        k0, k1, k2 = self.k
        k0 = crc_update(k0, c)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = crc_update(k2, k1 >> 24)
        self.k = [k0, k1, k2]

    def encrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.k[2] | 2) & 0xFFFF
            out.append(c ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(c)
        return bytes(out)


class Unseekable:
    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()

    def tell(self):
        raise OSError("not seekable")


def encrypted(out, password, files):
    central = b""
    with open(out, "wb") as f:
        for name, data in files:
            offset = f.tell()
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed = packer.compress(data) + packer.flush()
            cipher = ZipCrypto(password)
            header = os.urandom(11) + bytes([TIME >> 8])
            body = cipher.encrypt(header + packed)
            crc = zlib.crc32(data)
            flags = 0x0009
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 8, TIME, DATE, 0, 0, 0, len(name), 0))
            f.write(name)
            f.write(body)
            f.write(struct.pack("<IIII", 0x08074B50, crc, len(body), len(data)))
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 8, TIME, DATE, crc,
                                   len(body), len(data), len(name), 0, 0, 0, 0, 0x20, offset) + name
        start = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(files), len(files), len(central), start, 0))


def plain(out, files):
    with open(out, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(zipfile.ZipInfo(name.decode(), (2025, 4, 15, 13, 17, 56)), data,
                       compress_type=zipfile.ZIP_DEFLATED)


def main():
    args = sys.argv[1:]
    out = args.pop(0)
    password = None
    if args and args[0] == "--password":
        password = args[1].encode("utf-8")
        args = args[2:]
    files = []
    for a in args:
        name, path = a.split("=", 1)
        with open(path, "rb") as f:
            files.append((name.encode("utf-8"), f.read()))
    if password:
        encrypted(out, password, files)
    else:
        plain(out, files)


main()
