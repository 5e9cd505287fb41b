#!/usr/bin/env python3
"""Writes an archive of Deflate entries made from one text and damaged in many ways:
bits flipped, bytes changed, data cut short, stray bytes after the stream, stated sizes
that lie, and codes the format leaves undefined. Every entry states the original's
CRC-32. For each entry it prints its name and the verdict of zlib reading its data as
an extractor does, one per line:

    ok   zlib gives the stated size and the CRC matches
    74   zlib refuses the data, cannot finish the stream, or gives more than the stated size
    8    zlib finishes the stream with fewer bytes, or with bytes whose CRC differs

    make_damaged_deflate_zip.py OUT COUNT SEED

The streams with undefined codes come twice: stated with the original's size, and with
the size that libdeflate (which reads such codes) gives them, so that only their CRC
tells that they are not the original.
"""
import ctypes
import random
import struct
import sys
import zlib


def verdict(data, size, crc):
    d = zlib.decompressobj(-15)
    try:
        out = d.decompress(data)
    except zlib.error:
        return "74"
    if not d.eof or len(out) > size:
        return "74"
    if len(out) < size or zlib.crc32(out) != crc:
        return "8"
    return "ok"


class Bits:
    """Deflate's bit order: values least significant bit first, Huffman codes most
    significant bit first."""

    def __init__(self):
        self.bits = []

    def value(self, v, n):
        self.bits += [(v >> i) & 1 for i in range(n)]

    def code(self, c, n):
        self.bits += [(c >> i) & 1 for i in range(n - 1, -1, -1)]

    def data(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            out.append(sum(b << j for j, b in enumerate(self.bits[i:i + 8])))
        return bytes(out)


def fixed_literal(w, sym):
    if sym < 144:
        w.code(0x30 + sym, 8)
    elif sym < 256:
        w.code(0x190 + sym - 144, 9)
    elif sym < 280:
        w.code(sym - 256, 7)
    else:
        w.code(0xC0 + sym - 280, 8)


def fixed_block(text, undefined):
    """One fixed-code block: the text's first byte, runs of it long enough for any
    distance, then an undefined code (a length symbol of 286 or 287, or a distance
    symbol of 30 or 31) and the end."""
    w = Bits()
    w.value(1, 1)
    w.value(1, 2)
    fixed_literal(w, text[0])
    for _ in range(200):
        fixed_literal(w, 285)  # length 258
        w.code(0, 5)  # distance 1
    kind, sym = undefined
    if kind == "length":
        fixed_literal(w, sym)
        w.code(0, 5)
    else:
        fixed_literal(w, 257)  # length 3
        w.code(sym, 5)
        w.value(0, 13)
    fixed_literal(w, 256)
    return w.data()


def lenient_size(data):
    """What libdeflate inflates data to, or None."""
    try:
        lib = ctypes.CDLL("libdeflate.so.0")
    except OSError:
        return None
    lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
    lib.libdeflate_free_decompressor.argtypes = [ctypes.c_void_p]
    d = lib.libdeflate_alloc_decompressor()
    out = ctypes.create_string_buffer(1 << 20)
    n = ctypes.c_size_t(0)
    rc = lib.libdeflate_deflate_decompress(ctypes.c_void_p(d), data, ctypes.c_size_t(len(data)), out,
                                           ctypes.c_size_t(len(out)), ctypes.byref(n))
    lib.libdeflate_free_decompressor(ctypes.c_void_p(d))
    return n.value if rc == 0 else None


def main():
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 8))) for _ in range(300)]
    text = b" ".join(rnd.choices(words, k=3000))[:12000] + bytes(rnd.randrange(256) for _ in range(500))
    crc = zlib.crc32(text)
    streams = []
    for level in (1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            streams.append(c.compress(text) + c.flush())
    entries = []
    for i in range(count):
        data = bytearray(rnd.choice(streams))
        size = len(text)
        kind = rnd.choice(["bits", "byte", "cut", "tail", "size", "bits"])
        if kind == "bits":
            for _ in range(rnd.randint(1, 3)):
                p = rnd.randrange(len(data) * 8)
                data[p // 8] ^= 1 << (p % 8)
        elif kind == "byte":
            data[rnd.randrange(len(data))] = rnd.randrange(256)
        elif kind == "cut":
            del data[rnd.randrange(len(data)):]
        elif kind == "tail":
            data += bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 40)))
        else:
            size += rnd.choice([-100, -1, 1, 100])
        entries.append(("%s%04d.bin" % (kind, i), bytes(data), size))
    for sym in (("length", 286), ("length", 287), ("distance", 30), ("distance", 31)):
        data = fixed_block(text, sym)
        entries.append(("undefined-%s-%d.bin" % sym, data, len(text)))
        size = lenient_size(data)
        if size is not None:
            entries.append(("undefined-%s-%d-sized.bin" % sym, data, size))

    central = b""
    with open(out, "wb") as f:
        for name, data, size in entries:
            offset = f.tell()
            n = name.encode()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x5821, crc, len(data), size, len(n), 0))
            f.write(n + data)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x5821, crc, len(data), size,
                                   len(n), 0, 0, 0, 0, 0, offset) + n
            print("%s\t%s" % (name, verdict(data, size, crc)))
        start = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0))


main()
