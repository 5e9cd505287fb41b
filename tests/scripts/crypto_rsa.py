#!/usr/bin/env python3
"""RSA oracle for the certificate tests, on Python's cryptography package.

Reads one command per line from standard input and answers each with one line (the
"forge" command with several, ending with "end"). Byte strings are hex; signatures
and wrapped keys are in the platform's order, least significant byte first.

  pub CERT                      -> "<PUBLICKEYBLOB> <SHA-1 of SubjectPublicKeyInfo>"
  sign KEY ALG DIGEST           -> signature (PKCS #1 v1.5 over a ready digest)
  verify CERT ALG DIGEST SIG    -> "ok" or "bad"
  wrap CERT ALGID KEYBYTES PAD  -> SIMPLEBLOB of KEYBYTES (PAD: pkcs1 or oaep)
  unwrap KEY BLOB PAD           -> the key bytes, or "bad"
  forge KEY DIGEST              -> "<name> <signature> <lax>" lines, then "end": blocks
                                   that a strict check must refuse, and with a public
                                   exponent of 3 the classic forgeries made without the
                                   private key; <lax> is 1 when a check that looks only
                                   at the last digest bytes would take the signature
  bigcert OUT BITS              -> writes a PEM certificate whose RSA modulus has BITS
                                   bits (an odd number, not a real key); answers "ok"

ALG is md5, sha1, sha256, sha384 or sha512; ALGID a decimal algorithm identifier.
"""
import datetime
import hashlib
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa, utils
from cryptography.x509.oid import NameOID

HASHES = {
    "md5": (hashes.MD5, bytes.fromhex("3020300c06082a864886f70d020505000410")),
    "sha1": (hashes.SHA1, bytes.fromhex("3021300906052b0e03021a05000414")),
    "sha256": (hashes.SHA256, bytes.fromhex("3031300d060960864801650304020105000420")),
    "sha384": (hashes.SHA384, bytes.fromhex("3041300d060960864801650304020205000430")),
    "sha512": (hashes.SHA512, bytes.fromhex("3051300d060960864801650304020305000440")),
}
CALG_RSA_KEYX = 0xA400


def load_cert(path):
    with open(path, "rb") as f:
        return x509.load_pem_x509_certificate(f.read())


def load_key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def le(data):
    return data[::-1].hex()


def cmd_pub(cert_path):
    pub = load_cert(cert_path).public_key()
    nums = pub.public_numbers()
    k = (nums.n.bit_length() + 7) // 8
    blob = bytes([6, 2, 0, 0]) + CALG_RSA_KEYX.to_bytes(4, "little") + b"RSA1"
    blob += (k * 8).to_bytes(4, "little") + nums.e.to_bytes(4, "little") + nums.n.to_bytes(k, "little")
    spki = pub.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return blob.hex() + " " + hashlib.sha1(spki).hexdigest()


def cmd_sign(key_path, alg, digest):
    key = load_key(key_path)
    sig = key.sign(bytes.fromhex(digest), padding.PKCS1v15(), utils.Prehashed(HASHES[alg][0]()))
    return le(sig)


def cmd_verify(cert_path, alg, digest, sig):
    pub = load_cert(cert_path).public_key()
    try:
        pub.verify(bytes.fromhex(sig)[::-1], bytes.fromhex(digest), padding.PKCS1v15(),
                   utils.Prehashed(HASHES[alg][0]()))
        return "ok"
    except Exception:
        return "bad"


def oaep():
    return padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)


def cmd_wrap(cert_path, algid, key_bytes, pad):
    pub = load_cert(cert_path).public_key()
    enc = pub.encrypt(bytes.fromhex(key_bytes), oaep() if pad == "oaep" else padding.PKCS1v15())
    header = bytes([1, 2, 0, 0]) + int(algid).to_bytes(4, "little") + CALG_RSA_KEYX.to_bytes(4, "little")
    return (header + enc[::-1]).hex()


def cmd_unwrap(key_path, blob, pad):
    key = load_key(key_path)
    data = bytes.fromhex(blob)[12:][::-1]
    try:
        return key.decrypt(data, oaep() if pad == "oaep" else padding.PKCS1v15()).hex()
    except Exception:
        return "bad"


def icbrt(n):
    """Largest integer whose cube is at most n."""
    lo, hi = 0, 1 << ((n.bit_length() + 2) // 3 + 1)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if mid ** 3 <= n:
            lo = mid
        else:
            hi = mid - 1
    return lo


def lax_accepts(block, digest):
    """The check that examines neither padding nor DigestInfo: block type 1 or 2, skip
    non-zero bytes, and compare the last digest bytes of what follows the zero."""
    if len(block) < 3 or block[0] != 0 or block[1] not in (1, 2):
        return False
    i = 2
    while i < len(block) and block[i] != 0:
        i += 1
    if i >= len(block):
        return False
    out = block[i + 1:]
    return len(out) >= len(digest) and out[-len(digest):] == digest


def cmd_forge(key_path, digest_hex):
    key = load_key(key_path)
    priv = key.private_numbers()
    n, e, d = priv.public_numbers.n, priv.public_numbers.e, priv.d
    k = (n.bit_length() + 7) // 8
    digest = bytes.fromhex(digest_hex)
    info = HASHES["sha1"][1] + digest
    lines = []

    def emit(name, s):
        block = pow(s, e, n).to_bytes(k, "big") if s < n else b""
        sig = s.to_bytes((s.bit_length() + 7) // 8 if s >= n else k, "big")
        lines.append("%s %s %d" % (name, le(sig), 1 if lax_accepts(block, digest) else 0))

    def signed(name, block):
        assert len(block) == k, name
        emit(name, pow(int.from_bytes(block, "big"), d, n))

    fill = k - 3 - len(info)
    signed("good", b"\x00\x01" + b"\xff" * fill + b"\x00" + info)
    signed("type2", b"\x00\x02" + bytes((i % 255) + 1 for i in range(fill)) + b"\x00" + info)
    signed("garbage_before_digestinfo", b"\x00\x01" + b"\xff" * 7 + b"\x00" +
           bytes((i * 7) % 256 for i in range(fill - 8)) + b"\x01" + info)
    signed("short_padding", b"\x00\x01" + b"\xff" * 7 + b"\x00" + b"\x00" * (fill - 7) + info)
    signed("padding_not_ff", b"\x00\x01" + b"\xff" * (fill // 2) + b"\xfe" + b"\xff" * (fill - fill // 2 - 1) +
           b"\x00" + info)
    signed("digest_only", b"\x00\x01" + b"\xff" * (k - 3 - len(digest)) + b"\x00" + digest)
    wrong_oid = bytearray(info)
    wrong_oid[10] ^= 0x01
    signed("wrong_oid", b"\x00\x01" + b"\xff" * fill + b"\x00" + bytes(wrong_oid))
    no_null = bytes.fromhex("301f300706052b0e03021a0414") + digest
    signed("no_null_parameters", b"\x00\x01" + b"\xff" * (k - 3 - len(no_null)) + b"\x00" + no_null)
    signed("trailing_garbage", b"\x00\x01" + b"\xff" * (fill - 2) + b"\x00" + info + b"\x12\x34")
    signed("no_separator", b"\x00\x01" + b"\xff" * (k - 2))
    signed("block_type_0", b"\x00\x00" + b"\xff" * fill + b"\x00" + info)
    good = pow(int.from_bytes(b"\x00\x01" + b"\xff" * fill + b"\x00" + info, "big"), d, n)
    emit("signature_plus_modulus", good + n)

    if e == 3:
        # Bleichenbacher 2006: too little padding and garbage after the digest, so
        # that the block is close enough to a cube.
        prefix = b"\x00\x01\xff\x00" + info
        target = int.from_bytes(prefix + b"\xff" * (k - len(prefix)), "big")
        s = icbrt(target)
        assert pow(s, 3).to_bytes(k, "big").startswith(prefix)
        emit("cube_root_garbage_after_digest", s)
        # For a check that looks only at the last digest bytes: a cube whose low bits
        # are the digest and whose top bytes are 00 01, made without the private key.
        bits = len(digest) * 8
        h = int.from_bytes(digest, "big")
        assert h & 1, "the digest must be odd for a cube root modulo a power of two"
        low = 1
        for i in range(1, bits):  # lift the cube root bit by bit
            if (pow(low, 3) - h) % (1 << (i + 1)) != 0:
                low |= 1 << i
        assert pow(low, 3, 1 << bits) == h
        top = icbrt(int.from_bytes(b"\x00\x01\x80" + b"\x00" * (k - 3), "big"))
        high = top >> bits
        while True:
            s = (high << bits) | low
            block = pow(s, 3).to_bytes(k, "big") if pow(s, 3) < n else b""
            if lax_accepts(block, digest):
                break
            high += 1
        emit("cube_root_digest_at_end", s)
    lines.append("end")
    return "\n".join(lines)


def cmd_bigcert(out, bits):
    bits = int(bits)
    n = (1 << (bits - 1)) | int.from_bytes(os.urandom(bits // 8), "big") >> 1 | 1
    n |= 1 << (bits - 1)
    subject_key = rsa.RSAPublicNumbers(65537, n).public_key()
    issuer_key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Very Large Key")])
    now = datetime.datetime(2020, 1, 1)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(subject_key)
            .serial_number(7).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=36500))
            .sign(issuer_key, hashes.SHA256()))
    with open(out, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return "ok"


COMMANDS = {
    "pub": cmd_pub,
    "sign": cmd_sign,
    "verify": cmd_verify,
    "wrap": cmd_wrap,
    "unwrap": cmd_unwrap,
    "forge": cmd_forge,
    "bigcert": cmd_bigcert,
}

for line in sys.stdin:
    parts = line.split()
    if parts:
        print(COMMANDS[parts[0]](*parts[1:]), flush=True)
