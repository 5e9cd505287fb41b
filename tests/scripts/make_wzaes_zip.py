#!/usr/bin/env python3
"""Writes an archive of WinZip AES entries keyed with the given password bytes and salt,
so that a test can pick a salt for which two byte forms of one password give the same
2-byte verifier. Every entry takes the same salt. AE-1 keeps the CRC, AE-2 stores 0.

    make_wzaes_zip.py OUT KEY_HEX STRENGTH SALT_HEX AE NAME=SOURCE:METHOD...

STRENGTH is 1, 2 or 3 (AES-128, -192, -256); METHOD is stored or deflate.
"""
import hashlib
import hmac
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def encrypt(key, strength, salt, plain):
    key_len = 8 * strength + 8
    derived = hashlib.pbkdf2_hmac("sha1", key, salt, 1000, 2 * key_len + 2)
    aes_key, mac_key, verifier = derived[:key_len], derived[key_len:2 * key_len], derived[2 * key_len:]
    blocks = (len(plain) + 15) // 16
    # The counter is little-endian over the first 8 bytes of the block and starts at 1.
    counters = b"".join(struct.pack("<QQ", n, 0) for n in range(1, blocks + 1))
    enc = Cipher(algorithms.AES(aes_key), modes.ECB()).encryptor()
    stream = enc.update(counters) + enc.finalize()
    data = bytes(a ^ b for a, b in zip(plain, stream)) if len(plain) < 65536 else \
        (int.from_bytes(plain, "little") ^ int.from_bytes(stream[:len(plain)], "little")).to_bytes(len(plain), "little")
    code = hmac.new(mac_key, data, hashlib.sha1).digest()[:10]
    return salt + verifier + data + code


def main():
    out, key, strength, salt, ae = sys.argv[1], bytes.fromhex(sys.argv[2]), int(sys.argv[3]), \
        bytes.fromhex(sys.argv[4]), int(sys.argv[5])
    assert len(salt) == 4 * strength + 4
    local, central = bytearray(), bytearray()
    count = 0
    for spec in sys.argv[6:]:
        name, rest = spec.split("=", 1)
        source, method = rest.rsplit(":", 1)
        with open(source, "rb") as f:
            plain = f.read()
        if method == "deflate":
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed, real_method = c.compress(plain) + c.flush(), 8
        else:
            packed, real_method = plain, 0
        body = encrypt(key, strength, salt, packed)
        crc = zlib.crc32(plain) if ae == 1 else 0
        extra = struct.pack("<HHH2sBH", 0x9901, 7, ae, b"AE", strength, real_method)
        fields = struct.pack("<HHHHHIIIHH", 51, 1, 99, 0x6000, 0x5A21, crc, len(body), len(plain),
                             len(name.encode()), len(extra))
        offset = len(local)
        local += b"PK\x03\x04" + fields + name.encode() + extra + body
        central += b"PK\x01\x02" + struct.pack("<H", 51) + fields + struct.pack("<HHHII", 0, 0, 0, 0, offset) \
            + name.encode() + extra
        count += 1
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + end)


main()
