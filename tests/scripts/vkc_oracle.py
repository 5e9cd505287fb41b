#!/usr/bin/env python3
"""An independent reader and writer of ".vkc" files, written from the file layout with
Python's cryptography, zlib and hashlib, to check the system's single-file encryption
against.

  read   FILE PASSWORD_HEX OUT         decrypt a current-form file; prints its header as JSON
  write  PLAIN PASSWORD_HEX METHOD COMPRESS OUT
                                       encrypt into the current form (METHOD 1-4, 6)
  batch                                one of the commands above per line of standard input
  fixtures OUTDIR                      (re)writes the committed known-answer files of both
                                       forms: fixed password, plain text, IVs and check
                                       bytes, so the same files come out every time
  legacy PLAIN PASSWORD_HEX METHOD COMPRESSED NAME OUT [options]
                                       write a file of the first form; options to damage it:
                                       --size N (header size), --crc N (header CRC),
                                       --last-count N (count byte of a stored last block),
                                       --name-hex H (raw UTF-16LE name bytes), --iv-only

Passwords are given as the bytes keys are derived from (hex), methods as the system's
encryption-method numbers."""
import hashlib
import json
import os
import shlex
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    # Later releases of cryptography moved Triple DES out of the main algorithms.
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # Debian 12's cryptography 38
    TripleDES = algorithms.TripleDES

from crypto_derive import expand, parity

MAGIC = b"Vesk\r\n"
LEGACY_MAGIC = b"Vesk\n\n"
# method -> (flags cipher value, block size, nominal key bits)
CURRENT = {1: (0, 16, 256), 2: (1, 16, 192), 3: (2, 16, 128), 4: (3, 8, 168), 6: (4, 8, 56)}
FLAG_TO_METHOD = {0: 1, 1: 2, 2: 3, 3: 4, 4: 6}


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def session_key(method, pw):
    """The per-algorithm derivation rows the formats use."""
    h = hashlib.sha1(pw).digest()
    e = expand(h)
    if method in (1, 2, 3):
        return e[: {1: 32, 2: 24, 3: 16}[method]]
    if method == 4:
        return bytes(parity(b) for b in e[:24])
    if method == 5:
        return bytes(parity(b) for b in h[:16])
    if method == 6:
        return bytes(parity(b) for b in h[:8])
    raise ValueError("method %d" % method)


def check_key(pw):
    return expand(hashlib.sha1(pw).digest())[:32]


def data_cipher_current(method, key, iv):
    """The current form keys with the nominal bits: DES 7 bytes and a zero byte,
    3DES-168 21 bytes and three zero bytes."""
    if method in (1, 2, 3):
        return Cipher(algorithms.AES(key), modes.CBC(iv))
    if method == 6:
        k = key[:7] + b"\0"
        return Cipher(TripleDES(k * 3), modes.CBC(iv))
    if method == 4:
        return Cipher(TripleDES(key[:21] + b"\0\0\0"), modes.CBC(iv))
    raise ValueError("method %d" % method)


def header_crc(head):
    return crc(head[:12] + b"\0\0\0\0" + head[12:48])


def check_iv(ckey):
    e = Cipher(algorithms.AES(ckey), modes.ECB()).encryptor()
    return e.update(bytes(16)) + e.finalize()


def pkcs7(data, block):
    pad = block - len(data) % block
    return data + bytes([pad]) * pad


def read_current(path, pw, out):
    raw = open(path, "rb").read()
    head = raw[:120]
    if head[:6] != MAGIC:
        raise SystemExit("bad magic")
    version, flags, size, attrs, created, written, accessed, hcrc = struct.unpack_from("<HIqIdddI", head, 6)
    info = {"version": version, "flags": flags, "size": size, "attributes": attrs, "created": created,
            "written": written, "accessed": accessed, "header_crc_ok": hcrc == header_crc(head)}
    ckey = check_key(pw)
    d = Cipher(algorithms.AES(ckey), modes.CBC(check_iv(ckey))).decryptor()
    block = d.update(head[52:116]) + d.finalize()
    info["check_ok"] = crc(block) == struct.unpack_from("<I", head, 116)[0]
    method = FLAG_TO_METHOD.get((flags >> 4) & 7, 1)
    _, bs, _ = CURRENT[method]
    key = session_key(method, pw)
    iv = raw[120:120 + bs]
    data = raw[120 + bs:-4]
    d = data_cipher_current(method, key, iv).decryptor()
    plain = d.update(data) + d.finalize()
    pad = plain[-1]
    if not 1 <= pad <= bs or plain[-pad:] != bytes([pad]) * pad:
        raise SystemExit("bad padding")
    plain = plain[:-pad]
    if flags & 2:
        plain = zlib.decompress(plain, -15)
    info["iv"] = iv.hex()
    info["data_key"] = key.hex()
    info["trailer_ok"] = struct.unpack("<I", raw[-4:])[0] == crc(plain)
    info["size_ok"] = len(plain) == size
    open(out, "wb").write(plain)
    print(json.dumps(info))


def datetime_of(ns):
    return 25569.0 + (ns // 1000000) / 86400000.0


def write_current(plain_path, pw, method, compress, out, fixed=None):
    """fixed: {"times": (created, written, accessed), "check": 64 bytes, "iv": bytes} in
    place of the file's times and random bytes."""
    plain = open(plain_path, "rb").read()
    st = os.stat(plain_path)
    cipher_bits, bs, _ = CURRENT[method]
    flags = 1 | (2 if compress else 0) | (cipher_bits << 4)
    times = (datetime_of(st.st_mtime_ns), datetime_of(st.st_mtime_ns), datetime_of(st.st_atime_ns))
    if fixed:
        times = fixed["times"]
    head = bytearray(120)
    head[:6] = MAGIC
    struct.pack_into("<HIqIddd", head, 6, 257, flags, len(plain), 0x20, *times)
    struct.pack_into("<I", head, 48, header_crc(bytes(head)))
    check = fixed["check"] if fixed else os.urandom(64)
    ckey = check_key(pw)
    e = Cipher(algorithms.AES(ckey), modes.CBC(check_iv(ckey))).encryptor()
    head[52:116] = e.update(check) + e.finalize()
    struct.pack_into("<I", head, 116, crc(check))
    iv = fixed["iv"] if fixed else os.urandom(bs)
    body = plain
    if compress:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(plain) + c.flush()
    e = data_cipher_current(method, session_key(method, pw), iv).encryptor()
    data = e.update(pkcs7(body, bs)) + e.finalize()
    with open(out, "wb") as f:
        f.write(bytes(head) + iv + data + struct.pack("<I", crc(plain)))


def write_legacy(plain_path, pw, method, compressed, name, out, opts):
    """opts: the damage options of the command line, and "check" and "iv" in place of
    random bytes."""
    plain = open(plain_path, "rb").read()
    name_bytes = bytes.fromhex(opts["name_hex"]) if "name_hex" in opts else name.encode("utf-16-le")
    size = opts.get("size", len(plain))
    file_crc = opts.get("crc", crc(plain))
    head = LEGACY_MAGIC + struct.pack("<HIBBqIddd", 1, 0, method, 1 if compressed else 0, size, 0x20,
                                      45000.25, 45000.5, 45000.75)
    head += struct.pack("<H", len(name_bytes)) + name_bytes + struct.pack("<I", file_crc)
    check = opts.get("check") or os.urandom(128)
    assert len(check) == 128
    e = Cipher(algorithms.AES(check_key(pw)), modes.ECB()).encryptor()
    head += e.update(check) + e.finalize() + struct.pack("<I", crc(check))
    if method in (1, 2, 3):
        bs = 16
        cipher = lambda iv: Cipher(algorithms.AES(session_key(method, pw)), modes.CBC(iv))
    elif method == 5:
        bs = 8
        k = session_key(5, pw)
        cipher = lambda iv: Cipher(TripleDES(k[:8] + k[8:16] + k[:8]), modes.CBC(iv))
    elif method == 6:
        bs = 8
        cipher = lambda iv: Cipher(TripleDES(session_key(6, pw) * 3), modes.CBC(iv))
    else:
        # Nothing was encrypted with other methods; a few bytes stand for the data.
        open(out, "wb").write(head + os.urandom(3 * 16))
        return
    iv = opts.get("iv") or os.urandom(bs)
    if compressed:
        # Whole blocks; the reader feeds the last one whole, what follows the stream
        # included.
        body = zlib.compress(plain, 6)
        body += bytes(-len(body) % bs)
    else:
        rest = len(plain) % bs
        count = opts.get("last_count", rest)
        last = plain[len(plain) - rest:] + bytes(bs - 1 - rest) + bytes([count])
        body = plain[:len(plain) - rest] + last
    if opts.get("iv_only"):
        body = b""
    e = cipher(iv).encryptor()
    data = e.update(body) + e.finalize() if body else b""
    with open(out, "wb") as f:
        # Bytes after the last whole block are ignored; committed files go without.
        f.write(head + iv + data + (b"" if opts.get("no_stray") else b"xyz"))


# The known-answer files: what they decrypt to, under which password.
FIXTURE_PASSWORD = b"Known answer"
FIXTURE_PLAIN = b"Vesk single-file encryption, known answer. " * 2
FIXTURE_TIMES = (45000.25, 45000.5, 45000.75)


def fixed_bytes(label, count):
    """SHA-512 of the label, then of the label with "/1", "/2" ... appended."""
    out = hashlib.sha512(label.encode()).digest()
    i = 1
    while len(out) < count:
        out += hashlib.sha512(("%s/%d" % (label, i)).encode()).digest()
        i += 1
    return out[:count]


def write_fixtures(outdir):
    os.makedirs(outdir, exist_ok=True)
    plain_path = os.path.join(outdir, "plain.tmp")
    open(plain_path, "wb").write(FIXTURE_PLAIN)
    try:
        for method in (1, 2, 3, 4, 6):
            for compress in (False, True):
                tag = "m%d%s" % (method, "z" if compress else "s")
                fixed = {"times": FIXTURE_TIMES, "check": fixed_bytes("check v2 " + tag, 64),
                         "iv": fixed_bytes("iv v2 " + tag, CURRENT[method][1])}
                write_current(plain_path, FIXTURE_PASSWORD, method, compress,
                              os.path.join(outdir, "v2-%s.vkc" % tag), fixed)
        for method in (1, 2, 3, 5, 6):
            for compress in (False, True):
                tag = "m%d%s" % (method, "z" if compress else "s")
                opts = {"check": fixed_bytes("check v1 " + tag, 128),
                        "iv": fixed_bytes("iv v1 " + tag, 16 if method in (1, 2, 3) else 8), "no_stray": True}
                write_legacy(plain_path, FIXTURE_PASSWORD, method, compress, "plain-%s.txt" % tag,
                             os.path.join(outdir, "v1-%s.vkc" % tag), opts)
    finally:
        os.remove(plain_path)


def run(argv):
    cmd = argv[0]
    if cmd == "read":
        read_current(argv[1], bytes.fromhex(argv[2]), argv[3])
    elif cmd == "write":
        write_current(argv[1], bytes.fromhex(argv[2]), int(argv[3]), argv[4] == "1", argv[5])
    elif cmd == "legacy":
        args = argv[1:7]
        opts = {}
        rest = argv[7:]
        i = 0
        while i < len(rest):
            key = rest[i][2:].replace("-", "_")
            if key == "iv_only":
                opts[key] = True
                i += 1
            elif key == "name_hex":
                opts[key] = rest[i + 1]
                i += 2
            else:
                opts[key] = int(rest[i + 1])
                i += 2
        write_legacy(args[0], bytes.fromhex(args[1]), int(args[2]), args[3] == "1", args[4], args[5], opts)
    elif cmd == "fixtures":
        write_fixtures(argv[1])
    elif cmd == "batch":
        # One command per line of standard input, in one process.
        for line in sys.stdin:
            if line.strip():
                run(shlex.split(line))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    run(sys.argv[1:])
