#!/usr/bin/env python3
"""Writes a RAR 1.5-4 archive of stored entries whose names have no Unicode form, as the
bytes given on the command line (a name that is not UTF-8 stays those bytes), with an end
block. Usage: make_rar4_stored.py OUT.rar HOST NAME=CONTENT ... (HOST: 2 Windows, 3 Unix).
"modeOOO:" before an entry gives it the Unix permission bits OOO (octal; 0644 else, and
0755 for a folder), and "dir:NAME" writes a folder entry."""
import os
import struct
import sys
import zlib


def block(kind, flags, body):
    head = struct.pack('<BHH', kind, flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head


def main():
    out, host = sys.argv[1], int(sys.argv[2])
    data = bytearray(b'Rar!\x1a\x07\x00')
    data += block(0x73, 0, bytes(6))  # main header
    for arg in sys.argv[3:]:
        arg = os.fsencode(arg)
        mode = None
        if arg.startswith(b'mode'):
            number, _, arg = arg[len(b'mode'):].partition(b':')
            mode = int(number, 8)
        if arg.startswith(b'dir:'):
            name = arg[len(b'dir:'):]
            attr = 0o40000 | (0o755 if mode is None else mode) if host == 3 else 0x10
            # flags 0x00E0: a folder; 0x8000: a data size (none) follows.
            body = struct.pack('<IIBIIBBHI', 0, 0, host, 0, 0x50210000, 29, 0x30, len(name), attr) + name
            data += block(0x74, 0x80E0, body)
            continue
        name, _, content = arg.partition(b'=')
        attr = 0o100000 | (0o644 if mode is None else mode) if host == 3 else 0x20
        # packed and unpacked size, host, CRC, DOS time (2020-01-01), unpack version
        # 2.9, stored, name size, attributes; flag 0x8000: data follows the header.
        body = struct.pack('<IIBIIBBHI', len(content), len(content), host, zlib.crc32(content), 0x50210000,
                           29, 0x30, len(name), attr) + name
        data += block(0x74, 0x8000, body) + content
    data += block(0x7B, 0x4000, b'')  # end of archive
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
