#!/usr/bin/env python3
"""Writes an archive whose entries carry Unix permission bits in the upper half of
their external attributes, made on a Unix host or not. Usage: make_mode_zips.py OUT.zip"""
import stat
import sys
import zipfile

UNIX, FAT = 3, 0
entries = [
    # name, host, external attributes
    ("setuid.sh", UNIX, (stat.S_IFREG | 0o4755) << 16),
    ("setgid-sticky.txt", UNIX, (stat.S_IFREG | 0o3640) << 16),
    ("readonly.txt", UNIX, (stat.S_IFREG | 0o444) << 16 | 0x01),
    ("nomode.txt", UNIX, 0x20),
    ("link", UNIX, (stat.S_IFLNK | 0o777) << 16),
    ("bare-mode.sh", UNIX, 0o750 << 16),
    ("fat.txt", FAT, (stat.S_IFREG | 0o777) << 16 | 0x20),
]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, host, attr in entries:
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.create_system = host
        info.external_attr = attr
        z.writestr(info, b"contents of " + name.encode())
