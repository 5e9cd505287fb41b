#!/usr/bin/env python3
"""Writes a RAR 5 archive of stored entries, for names and contents no RAR fixture
has (entries that try to leave the extraction folder, files to replace).
Usage: make_rar5.py OUT.rar NAME=CONTENT ... (CONTENT is text; NAME may hold any bytes
as written on the command line). "hardlink:NAME=TARGET" and "filecopy:NAME=TARGET" write
an entry without data that redirects to the earlier entry TARGET, as RAR writes hard
links and the copies of identical files. "versionN:NAME=CONTENT" stores an older
version N of the file NAME (RAR's -ver), which unrar and bsdtar extract as "NAME;N".
"modeOOO:" before an entry gives it the Unix permission bits OOO (octal; 0644 else), and
"dir:NAME" writes a folder entry (with "modeOOO:" before it, 0755 else). Names and
targets are the bytes given on the command line, UTF-8 or not.
Every entry gets the modification time 2020-01-02 03:04:06 UTC."""
import os
import struct
import sys
import zlib

MTIME = 1577934246


def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def block(body):
    size = vint(len(body))
    return struct.pack('<I', zlib.crc32(size + body)) + size + body


def main():
    out = sys.argv[1]
    data = bytearray(b'Rar!\x1a\x07\x01\x00')
    data += block(vint(1) + vint(0) + vint(0))  # main header, no flags
    sizes = {}
    for arg in sys.argv[2:]:
        mode = None
        if arg.startswith('mode'):
            number, _, arg = arg[len('mode'):].partition(':')
            mode = int(number, 8)
        if arg.startswith('dir:'):
            name_b = os.fsencode(arg[len('dir:'):])
            # Header flags 0x02 (an empty data area); file flags 0x01 (a folder) | 0x02
            # (time); no CRC.
            body = (vint(2) + vint(0x02) + vint(0) + vint(0x03) + vint(0) + vint(0o40000 | (0o755 if mode is None else mode)) +
                    struct.pack('<I', MTIME) + vint(0) + vint(1) + vint(len(name_b)) + name_b)
            data += block(body)
            continue
        attr = 0o100000 | (0o644 if mode is None else mode)
        kind = None
        for prefix, code in (('hardlink:', 4), ('filecopy:', 5)):
            if arg.startswith(prefix):
                kind, arg = code, arg[len(prefix):]
        version = None
        if arg.startswith('version'):
            number, _, arg = arg[len('version'):].partition(':')
            version = int(number)
        name, _, content = arg.partition('=')
        name_b = os.fsencode(name)
        if kind is not None:
            # A redirection record (type 5): link kind, flags, target name. The entry
            # keeps the target's size, an empty data area and no CRC.
            target = os.fsencode(content)
            record = vint(5) + vint(kind) + vint(0) + vint(len(target)) + target
            extra = vint(len(record)) + record
            body = (vint(2) + vint(0x03) + vint(len(extra)) + vint(0) + vint(0x02) + vint(sizes.get(content, 0)) +
                    vint(attr) + struct.pack('<I', MTIME) + vint(0) + vint(1) + vint(len(name_b)) +
                    name_b + extra)
            data += block(body)
            continue
        payload = os.fsencode(content)
        sizes[name] = len(payload)
        # header type 2 (file), flags 0x02 (data area), data size; file flags
        # 0x02|0x04 (time and CRC); unpacked size; attributes; mtime; CRC;
        # compression info 0 (stored, version 0); host 1 (Unix); name.
        extra = b''
        if version is not None:
            # A version record (type 4): flags 0, the version number.
            record = vint(4) + vint(0) + vint(version)
            extra = vint(len(record)) + record
        flags = 0x02 | (0x01 if extra else 0)
        body = (vint(2) + vint(flags) + (vint(len(extra)) if extra else b'') + vint(len(payload)) + vint(0x06) +
                vint(len(payload)) + vint(attr) + struct.pack('<II', MTIME, zlib.crc32(payload)) + vint(0) +
                vint(1) + vint(len(name_b)) + name_b + extra)
        data += block(body) + payload
    data += block(vint(5) + vint(0) + vint(0))  # end of archive
    with open(out, 'wb') as f:
        f.write(data)


main()
