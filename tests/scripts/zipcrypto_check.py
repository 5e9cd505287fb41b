#!/usr/bin/env python3
"""Exits 0 when each password given is, for every entry of ARCHIVE under traditional
encryption, either refused by the encryption header's check byte or the entry's right
password.

    zipcrypto_check.py ARCHIVE PASSWORD...

The check byte lets about one wrong password in 256 through, after which the data
fails its CRC instead: tests that expect a wrong (or empty) password to be asked for
again make their archive anew until it is not such a case. Entries under AES are not
looked at: their two-byte verifier lets one wrong password in 65,536 through."""
import struct
import sys
import zipfile
import zlib


def crc_update(crc, byte):
    # The raw CRC-32 step, without zlib's inversions before and after.
    return ~zlib.crc32(bytes([byte]), ~crc & 0xFFFFFFFF) & 0xFFFFFFFF


def check_byte_passes(header, password, info):
    k0, k1, k2 = 0x12345678, 0x23456789, 0x34567890

    def update(c):
        nonlocal k0, k1, k2
        k0 = crc_update(k0, c)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = crc_update(k2, k1 >> 24)

    for c in password.encode("utf-8"):
        update(c)
    plain = 0
    for c in header:
        t = (k2 | 2) & 0xFFFF
        plain = c ^ ((t * (t ^ 1)) >> 8) & 0xFF
        update(plain)
    expected = (info._raw_time >> 8) & 0xFF if info.flag_bits & 0x8 else info.CRC >> 24
    return plain == expected


def main():
    archive, passwords = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(archive) as z, open(archive, "rb") as f:
        for info in z.infolist():
            if not info.flag_bits & 1 or info.compress_type == 99:
                continue
            f.seek(info.header_offset)
            local = f.read(30)
            name_len, extra_len = struct.unpack_from("<HH", local, 26)
            f.seek(info.header_offset + 30 + name_len + extra_len)
            header = f.read(12)
            for password in passwords:
                if not check_byte_passes(header, password, info):
                    continue
                try:
                    z.read(info, pwd=password.encode("utf-8"))
                except Exception as e:  # the check byte let a wrong password through
                    print(f"{info.filename}: {password!r} passes the check byte ({e})")
                    return 1
    return 0


sys.exit(main())
