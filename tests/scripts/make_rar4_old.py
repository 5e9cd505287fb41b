#!/usr/bin/env python3
"""Writes a RAR 1.5-4 archive as a RAR version before 2.9 writes it, from one a later
version wrote: its file headers without the precise times (which only 2.9 and later
write), and without the end block (which only 2.9 and later write) unless --keep-end.
The archive must hold no other mark of a later version (salt, a 2.9 unpack version,
service blocks, the new volume naming).
Usage: make_rar4_old.py IN.rar OUT.rar [--keep-end] [--cut-after N] (--cut-after
keeps only the first N entries and their data)."""
import struct
import sys
import zlib


def main():
    src, out = sys.argv[1], sys.argv[2]
    keep_end = '--keep-end' in sys.argv
    cut_after = None
    if '--cut-after' in sys.argv:
        cut_after = int(sys.argv[sys.argv.index('--cut-after') + 1])
    data = open(src, 'rb').read()
    result = bytearray(data[:7])
    pos = 7
    entries = 0
    while pos + 7 <= len(data):
        _, kind, flags, size = struct.unpack_from('<HBHH', data, pos)
        extra = struct.unpack_from('<I', data, pos + 7)[0] if flags & 0x8000 else 0
        header = bytearray(data[pos:pos + size])
        if kind == 0x74:
            if header[24] >= 29 or flags & 0x0500:
                sys.exit('an entry shows a later version')
            if flags & 0x1000:
                name_size = struct.unpack_from('<H', header, 26)[0]
                del header[32 + name_size:]
                struct.pack_into('<HH', header, 3, flags & ~0x1000, len(header))
            struct.pack_into('<H', header, 0, zlib.crc32(bytes(header[2:])) & 0xFFFF)
        if kind != 0x7B or keep_end:
            if cut_after is not None and entries == cut_after:
                break
            result += header + data[pos + size:pos + size + extra]
        entries += kind == 0x74
        pos += size + extra
    with open(out, 'wb') as f:
        f.write(result)


main()
