#!/usr/bin/env python3
"""Cuts a rectangle out of an X window dump (the frame buffer Xvfb writes with -fbdir)
and saves it as a PNG, with nothing but the standard library.

    xwd2png.py dump.xwd out.png left top width height
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size = fields[0]
    width, height = fields[4], fields[5]
    byte_order = fields[7]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        raise SystemExit("only 32-bit true-colour dumps are supported")
    pixels = data[header_size + 12 * ncolors:]
    fmt = "<I" if byte_order == 0 else ">I"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))
    masks = (red_mask, green_mask, blue_mask)

    def pixel(x, y):
        (v,) = struct.unpack_from(fmt, pixels, y * bytes_per_line + 4 * x)
        return bytes(((v & m) >> s) for m, s in zip(masks, shifts))

    return width, height, pixel


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9))
           + chunk(b"IEND", b""))
    open(path, "wb").write(png)


def main():
    source, target = sys.argv[1], sys.argv[2]
    left, top, width, height = (int(v) for v in sys.argv[3:7])
    full_width, full_height, pixel = read_xwd(source)
    width = min(width, full_width - left)
    height = min(height, full_height - top)
    rows = [b"".join(pixel(left + x, top + y) for x in range(width)) for y in range(height)]
    write_png(target, width, height, rows)


if __name__ == "__main__":
    main()
