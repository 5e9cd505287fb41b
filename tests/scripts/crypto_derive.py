#!/usr/bin/env python3
"""Key derivation rows computed with hashlib, for comparison with the crypto library.
Arguments: passwords as bytes in hex ("-" for none). Prints "<n>:<row> <hex>" lines, n
counting the passwords from 0."""
import hashlib
import hmac
import sys


def parity(b):
    ones = bin(b >> 1).count("1")
    return (b & 0xFE) | (1 if ones % 2 == 0 else 0)


def expand(h):
    inner = bytearray([0x36] * 64)
    outer = bytearray([0x5C] * 64)
    for i in range(20):
        inner[i] ^= h[i]
        outer[i] ^= h[i]
    return hashlib.sha1(inner).digest() + hashlib.sha1(outer).digest()


def rows_for(pw):
    h = hashlib.sha1(pw).digest()
    e = expand(h)
    rows = {
        "sha1": h,
        "expand40": e,
        "password32": e[:32],
        "des": bytes(parity(b) for b in h[:8]),
        "3des112": bytes(parity(b) for b in h[:16]),
        "3des168": bytes(parity(b) for b in e[:24]),
        "aes128": e[:16],
        "aes192": e[:24],
        "aes256": e[:32],
        "rc2_40": h[:5],
        "rc2_64": h[:8],
        "rc2_128": h[:16],
        "rc4_40": h[:5],
        "rc4_128": h[:16],
    }
    out = [(name, value.hex()) for name, value in rows.items()]
    # WinZip AES: PBKDF2-HMAC-SHA1, 1000 iterations; salt of 4*mode+4 bytes 0, 1, 2, ...
    for mode in (1, 2, 3):
        key_len = 8 * mode + 8
        salt = bytes(range(4 * mode + 4))
        derived = hashlib.pbkdf2_hmac("sha1", pw, salt, 1000, 2 * key_len + 2)
        out.append(("wzaes%d_aeskey" % mode, derived[:key_len].hex()))
        out.append(("wzaes%d_verifier" % mode, derived[2 * key_len:].hex()))
        out.append(("wzaes%d_mackey" % mode, derived[key_len:2 * key_len].hex()))
        mac = hmac.new(derived[key_len:2 * key_len], b"", "sha1").digest()
        out.append(("wzaes%d_emptycode" % mode, mac[:10].hex()))
    return out


def main():
    for n, arg in enumerate(sys.argv[1:]):
        pw = b"" if arg == "-" else bytes.fromhex(arg)
        for name, value in rows_for(pw):
            print("%d:%s" % (n, name), value)


if __name__ == "__main__":
    main()
