#!/usr/bin/env python3
"""Prints one line per entry of the ZIP archives given, for tests that need the raw entry
data: archive name data_offset compressed_size crc32 flags dos_time method aes_strength
aes_version aes_method (archive as given; the AES fields are 0 without a 0x9901 field)."""
import struct
import sys
import zipfile


def aes_fields(extra):
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        body = extra[pos + 4:pos + 4 + size]
        if tag == 0x9901 and size >= 7:
            version, vendor, strength, method = struct.unpack_from("<H2sBH", body)
            return strength, version, method
        pos += 4 + size
    return 0, 0, 0


def main():
    for path in sys.argv[1:]:
        list_archive(path)


def list_archive(path):
    with open(path, "rb") as raw, zipfile.ZipFile(path) as zf:
        for info in zf.infolist():
            raw.seek(info.header_offset)
            local = raw.read(30)
            sig, _, flags, method, dos_time, _, _, _, _, nlen, xlen = struct.unpack("<IHHHHHIIIHH", local)
            assert sig == 0x04034B50
            strength, version, aes_method = aes_fields(info.extra)
            print(path, info.filename, info.header_offset + 30 + nlen + xlen, info.compress_size, info.CRC,
                  info.flag_bits, dos_time, info.compress_type, strength, version, aes_method)


if __name__ == "__main__":
    main()
