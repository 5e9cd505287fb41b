#!/usr/bin/env python3
"""Prints what Python's zipfile reads from an archive, one tab-separated line per
entry, for comparison with the engine's own reading. Texts are hex of their UTF-8
(names, comments) or raw (extra) bytes; the archive comment comes last."""
import sys
import zipfile


def dos_date(t):
    y, mo, d, h, mi, s = t
    return ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2)


with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        date, time = dos_date(i.date_time)
        fields = [
            i.filename.encode("utf-8").hex(),
            i.flag_bits,
            i.compress_type,
            date,
            time,
            i.CRC,
            i.compress_size,
            i.file_size,
            i.header_offset,
            i.external_attr,
            i.internal_attr,
            (i.create_system << 8) | i.create_version,
            i.extract_version,
            i.comment.decode("utf-8" if i.flag_bits & 0x800 else "cp437").encode("utf-8").hex(),
            i.extra.hex(),
        ]
        print("\t".join(str(f) for f in fields))
    print("comment\t" + z.comment.hex())
