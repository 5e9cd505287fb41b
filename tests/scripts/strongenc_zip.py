#!/usr/bin/env python3
"""PKWARE strong encryption written and read from the published byte layouts, with
hashlib, zlib, Python's cryptography package and (for RC2) the openssl tool.

  make OUT --alg ALGID --bits N [--password PW] [--cert PEM]... [--oaep] [--iv0]
       [--deflate] [--encdir] NAME=HEX...
      Writes an archive whose entries (and, with --encdir, whose central directory)
      are strongly encrypted. With certificates only, mode 3; with both, mode 4.
  read ZIP [--password PW] [--key KEYPEM] [--skip-method M] [--masked] [--require-encrypted]
      Decrypts every entry of an archive (and its directory when encrypted) and prints
      "NAME SIZE CRC32 SHA1" per entry; any check that fails ends with status 1. Entries
      of method M (one this reader cannot unpack) are listed as "NAME SIZE skipped".
      Stored, Deflate and LZMA data is unpacked here, WavPack data by wvunpack. With
      --masked, the local header of every entry, folders included, must hide what the
      encrypted directory holds: a lower-case hexadecimal name of its own, time, date,
      CRC-32 and uncompressed size 0, and no extra field with the name or the times.
      With --require-encrypted, an entry with data that is not encrypted fails. With
      --names-only, the directory is read (decrypted with PW when encrypted) and only
      "NAME SIZE" is printed per entry: the entries' data, which may take other
      passwords, is not read. ZIP may be the last volume of a split set (its other
      volumes NAME.z01 ... or NAME_001.EXT ... beside it): every offset is then taken on
      the volume its record names, and the two end records must agree on the volume the
      directory starts on.
  batch
      Runs one make or read command per line of standard input (arguments split as a
      shell would), printing "== N ok" or "== N failed: WHY" after each; status 0.
"""
import re
import shlex
import hashlib
import lzma
import os
import struct
import subprocess
import sys
import warnings
import zlib

warnings.simplefilter("ignore")
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

RC4 = 0x6801
DES3_168 = 0x6603
BLOCK = {0x6601: 8, 0x6603: 8, 0x6609: 8, 0x6602: 8, 0x6702: 8, 0x660E: 16, 0x660F: 16, 0x6610: 16, RC4: 0}


def parity(b):
    return (b & 0xFE) | (1 if bin(b >> 1).count("1") % 2 == 0 else 0)


def expand(h):
    inner = bytes(b ^ 0x36 for b in h) + bytes([0x36] * 44)
    outer = bytes(b ^ 0x5C for b in h) + bytes([0x5C] * 44)
    return hashlib.sha1(inner).digest() + hashlib.sha1(outer).digest()


def key_from_hash(alg, h, n):
    """The CryptoAPI rule for a key of n bytes derived from the SHA-1 value h."""
    if alg == 0x6601:
        return bytes(parity(b) for b in h[:8])
    if alg == 0x6609:
        return bytes(parity(b) for b in h[:16])
    if alg == 0x6603:
        return bytes(parity(b) for b in expand(h)[:24])
    if alg in (0x660E, 0x660F, 0x6610):
        return expand(h)[:n]
    return h[:n]  # RC2, RC4


def key_from_password(alg, pw, n):
    return key_from_hash(alg, hashlib.sha1(pw).digest(), n)


def rc2(key, iv, data, decrypt):
    kind = {5: "rc2-40-cbc", 8: "rc2-64-cbc", 16: "rc2-cbc"}[len(key)]
    argv = ["openssl", "enc", "-" + kind, "-K", key.hex(), "-iv", iv[:8].hex(), "-nopad",
            "-provider", "legacy", "-provider", "default"]
    if decrypt:
        argv.append("-d")
    return subprocess.run(argv, input=data, capture_output=True, check=True).stdout


def crypt(alg, key, iv, data, decrypt=False):
    if not data:
        return b""
    if alg in (0x6602, 0x6702):
        return rc2(key, iv, data, decrypt)
    if alg == RC4:
        c = Cipher(algorithms.ARC4(key), mode=None)
    elif alg in (0x660E, 0x660F, 0x6610):
        c = Cipher(algorithms.AES(key), modes.CBC(iv[:16]))
    else:
        k = key[:8] * 3 if alg == 0x6601 else (key[:16] + key[:8] if alg == 0x6609 else key[:24])
        c = Cipher(algorithms.TripleDES(k), modes.CBC(iv[:8]))
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(data) + op.finalize()


def pad(data, block):
    if block == 0:
        return data
    n = block - len(data) % block
    return data + bytes([n]) * n


def spki_hash(cert):
    pub = cert.public_key()
    der = pub.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return hashlib.sha1(der).digest()


def oaep():
    return padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)


def wrap(cert, key, use_oaep):
    enc = cert.public_key().encrypt(key, oaep() if use_oaep else padding.PKCS1v15())
    header = bytes([1, 2, 0, 0]) + DES3_168.to_bytes(4, "little") + (0xA400).to_bytes(4, "little")
    return header + enc[::-1]


class Settings:
    def __init__(self, alg, bits, password, certs, use_oaep, iv0):
        self.alg, self.bits, self.password, self.certs = alg, bits, password, certs
        self.use_oaep, self.iv0 = use_oaep, iv0


def encrypt_block(s, data, crc, usize):
    """Decryption header followed by the encrypted data; also the 0x0017 field data."""
    alg, bits = s.alg, s.bits
    block = BLOCK[alg]
    if s.iv0:
        iv = struct.pack("<IQ", crc, usize) + bytes(4)
        stored_iv = b""
    else:
        iv = os.urandom(16)
        stored_iv = iv[:16] if block else iv[:8]
    flags = 0x0001
    master_alg, master_bits = alg, bits
    recipients = b""
    hashes_ = []
    if s.certs:
        flags = 0x0103 if s.password else 0x0102
        if s.use_oaep:
            flags &= ~0x0100
        if alg != DES3_168:
            flags |= 0x4000
            master_alg, master_bits = DES3_168, 168
        # With a password too, the session key is the one the password gives.
        if s.password:
            session = key_from_password(DES3_168, s.password, 21)
        else:
            session = bytes(parity(b) for b in os.urandom(24))
        recipients = struct.pack("<HH", 0x8004, 20)
        for cert in s.certs:
            h = spki_hash(cert)
            hashes_.append(h)
            blob = wrap(cert, session, s.use_oaep)
            recipients += struct.pack("<H", 20 + len(blob)) + h + blob
        master = session
    else:
        master = key_from_password(alg, s.password, bits // 8)
    rnd = os.urandom(128)
    erd = crypt(master_alg, master, iv, pad(rnd, BLOCK[master_alg]))
    ivlen = len(stored_iv) if stored_iv else 12
    digest = hashlib.sha1(iv[:ivlen] + rnd).digest()
    file_key = key_from_hash(alg, digest, bits // 8)
    vplain = os.urandom(124)
    vdata = vplain + struct.pack("<I", zlib.crc32(vplain))
    body = crypt(alg, file_key, iv, vdata + pad(data, block))
    venc, denc = body[:128], body[128:]
    rcount = len(s.certs)
    size = 16 + len(erd) + (len(recipients) if rcount else 0) + 128
    head = struct.pack("<H", len(stored_iv)) + stored_iv + struct.pack("<IHHHHH", size, 3, alg, bits, flags, len(erd))
    head += erd + struct.pack("<I", rcount) + (recipients if rcount else b"") + struct.pack("<H", 128) + venc
    field = struct.pack("<HHHHI", 2, alg, bits, flags, rcount)
    if rcount:
        field += struct.pack("<HH", 0x8004, 20) + b"".join(hashes_)
    return head + denc, field


def make(args):
    out = args[0]
    alg, bits, password, certs, use_oaep, iv0, deflate, encdir = None, None, b"", [], False, False, False, False
    files = []
    i = 1
    while i < len(args):
        a = args[i]
        if a == "--alg":
            alg = int(args[i + 1], 0)
            i += 1
        elif a == "--bits":
            bits = int(args[i + 1])
            i += 1
        elif a == "--password":
            password = args[i + 1].encode("utf-8")
            i += 1
        elif a == "--cert":
            with open(args[i + 1], "rb") as f:
                certs.append(x509.load_pem_x509_certificate(f.read()))
            i += 1
        elif a == "--oaep":
            use_oaep = True
        elif a == "--iv0":
            iv0 = True
        elif a == "--deflate":
            deflate = True
        elif a == "--encdir":
            encdir = True
        else:
            name, hexdata = a.split("=", 1)
            files.append((name.encode("utf-8"), bytes.fromhex(hexdata)))
        i += 1
    s = Settings(alg, bits, password, certs, use_oaep, iv0)
    version = 62 if encdir else (61 if certs else 51)
    blob = b""
    central = b""
    for n, (name, data) in enumerate(files):
        crc = zlib.crc32(data)
        method = 8 if deflate else 0
        packed = data
        if deflate:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = c.compress(data) + c.flush()
        enc, field = encrypt_block(s, packed, crc, len(data))
        extra = struct.pack("<HH", 0x0017, len(field)) + field
        offset = len(blob)
        local_name = ("%x" % (n + 1)).encode() if encdir else name
        if encdir:
            blob += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0x41, method, 0, 0, 0, len(enc), 0,
                                len(local_name), len(extra))
        else:
            blob += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0x41, method, 0, 0x21, crc, len(enc),
                                len(data), len(local_name), len(extra))
        blob += local_name + extra + enc
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, version, 0x41, method, 0, 0x21, crc,
                               len(enc), len(data), len(name), len(extra), 0, 0, 0, 0x20, offset)
        central += name + extra
    dir_offset = len(blob)
    if not encdir:
        blob += central
        blob += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(files), len(files), len(central), dir_offset, 0)
    else:
        crc = zlib.crc32(central)
        enc, field = encrypt_block(s, central, crc, len(central))
        _, _, _, flags, _ = struct.unpack("<HHHHI", field[:12])
        blob += enc
        zip64 = len(blob)
        blob += struct.pack("<IQHHIIQQQQ", 0x06064B50, 76, 62, 62, 0, 0, len(files), len(files), len(enc), dir_offset)
        blob += struct.pack("<HQQHHHHHI", 0, len(enc), len(central), alg, bits, flags, 1, 4, crc)
        blob += struct.pack("<IIQI", 0x07064B50, 0, zip64, 1)
        blob += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    with open(out, "wb") as f:
        f.write(blob)


# --- Reading ----------------------------------------------------------------------------


class Fail(Exception):
    pass


def decrypt_block(buf, crc, usize, password, key):
    p = 0
    (ivsize,) = struct.unpack_from("<H", buf, p)
    p += 2
    iv = buf[p:p + ivsize]
    p += ivsize
    size, fmt, alg, bits, flags, erdsize = struct.unpack_from("<IHHHHH", buf, p)
    p += 14
    end = 2 + ivsize + 4 + size
    if fmt != 3 or end > len(buf):
        raise Fail("bad header")
    erd = buf[p:p + erdsize]
    p += erdsize
    (rcount,) = struct.unpack_from("<I", buf, p)
    p += 4
    recips = []
    if rcount:
        _, hsize = struct.unpack_from("<HH", buf, p)
        p += 4
        for _ in range(rcount):
            (rsize,) = struct.unpack_from("<H", buf, p)
            recips.append((buf[p + 2:p + 2 + hsize], buf[p + 2 + hsize:p + 2 + rsize]))
            p += 2 + rsize
    (vsize,) = struct.unpack_from("<H", buf, p)
    p += 2
    vdata = buf[p:p + vsize]
    if ivsize == 0:
        iv = struct.pack("<IQ", crc, usize) + bytes(4)
        ivlen = 12
    else:
        ivlen = ivsize
        iv = iv + bytes(16 - ivsize)
    master_alg, master_bits = (DES3_168, 168) if flags & 0x4000 else (alg, bits)
    master = None
    if key is not None and rcount:
        for h, wrapped in recips:
            if h == spki_hash(key[0]):
                data = wrapped[12:][::-1]
                pad_kind = padding.PKCS1v15() if flags & 0x0100 else oaep()
                master = key[1].decrypt(data, pad_kind)
    if master is None:
        if not password or not flags & 1:
            raise Fail("no key")
        n = 21 if master_alg == DES3_168 else master_bits // 8
        master = key_from_password(master_alg, password, n)
    rnd = crypt(master_alg, master, iv, erd, decrypt=True)
    if BLOCK[master_alg]:
        rnd = rnd[:len(rnd) - rnd[-1]]
    digest = hashlib.sha1(iv[:ivlen] + rnd).digest()
    file_key = key_from_hash(alg, digest, bits // 8)
    plain = crypt(alg, file_key, iv, vdata + buf[end:], decrypt=True)
    v = plain[:vsize]
    if struct.unpack("<I", v[-4:])[0] != zlib.crc32(v[:-4]):
        raise Fail("validation data")
    data = plain[vsize:]
    if BLOCK[alg]:
        n = data[-1]
        if n == 0 or n > BLOCK[alg] or data[-n:] != bytes([n]) * n:
            raise Fail("padding")
        data = data[:-n]
    return data


def unpack(method, data, usize):
    if method == 0:
        return data
    if method == 8:
        return zlib.decompress(data, -15)
    if method == 14:
        # Version (2 bytes), properties size (2), then the five properties: lc/lp/pb
        # packed in one byte and the dictionary size. The stream may end without an
        # end mark: the stated size ends it.
        (psize,) = struct.unpack_from("<H", data, 2)
        props = data[4:4 + psize]
        d = props[0]
        lc, lp, pb = d % 9, (d // 9) % 5, d // 45
        (dict_size,) = struct.unpack_from("<I", props, 1)
        f = {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}
        out = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[f]).decompress(data[4 + psize:], usize)
        return out
    if method == 97:
        # A WavPack file as the entry's data: Debian's wvunpack gives back the WAVE file.
        r = subprocess.run(["/usr/bin/wvunpack", "-q", "-y", "-", "-o", "-"], input=data,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            raise Fail("wvunpack")
        return r.stdout
    raise Fail("method %d" % method)


def read_volumes(path):
    """The bytes of the archive at path, or of the whole split set whose last volume it is,
    volume after volume, and where each volume starts in them."""
    with open(path, "rb") as f:
        last = f.read()
    eocd = last.rfind(b"PK\x05\x06")
    (disk,) = struct.unpack_from("<H", last, eocd + 4)
    if disk == 0xFFFF and last[eocd - 20:eocd - 16] == b"PK\x06\x07":
        (disk,) = struct.unpack_from("<I", last, eocd - 20 + 16)
        disk -= 1
    if disk <= 0:
        return last, [0]
    stem, ext = os.path.splitext(path)
    parts = []
    for n in range(1, disk + 1):
        names = [stem + ".z%02d" % n, stem + "_%03d%s" % (n, ext)]
        found = [name for name in names if os.path.exists(name)]
        if not found:
            raise Fail("volume %d of the set is missing" % n)
        with open(found[0], "rb") as f:
            parts.append(f.read())
    parts.append(last)
    base = [0]
    for part in parts[:-1]:
        base.append(base[-1] + len(part))
    return b"".join(parts), base


def read(args):
    path = args[0]
    password, key, skip, masked, require, names_only = b"", None, None, False, False, False
    i = 1
    while i < len(args):
        if args[i] in ("--masked", "--require-encrypted", "--names-only"):
            masked = masked or args[i] == "--masked"
            require = require or args[i] == "--require-encrypted"
            names_only = names_only or args[i] == "--names-only"
            i += 1
            continue
        if args[i] == "--password":
            password = args[i + 1].encode("utf-8")
        elif args[i] == "--skip-method":
            skip = int(args[i + 1])
        elif args[i] == "--key":
            with open(args[i + 1], "rb") as f:
                k = serialization.load_pem_private_key(f.read(), password=None)
            cert_path = args[i + 1][:-4] + ".pem"
            with open(cert_path, "rb") as f:
                key = (x509.load_pem_x509_certificate(f.read()), k)
        i += 2
    z, base = read_volumes(path)
    eocd = z.rfind(b"PK\x05\x06")
    _, _, dir_disk, on_disk, total, dsize, doff, _ = struct.unpack_from("<IHHHHIIH", z, eocd)
    if on_disk == 0 and total == 0xFFFF:
        loc = eocd - 20
        z64_disk, z64 = struct.unpack_from("<IQ", z, loc + 4)
        z64 += base[z64_disk]
        rec = struct.unpack_from("<IQHHIIQQQQ", z, z64)
        if dir_disk != 0xFFFF and rec[5] != dir_disk:
            raise Fail("the end records name volumes %d and %d for the directory" % (dir_disk, rec[5]))
        count, dir_size, dir_off = rec[7], rec[8], base[rec[5]] + rec[9]
        method, csize, usize, alg, bits, flags, hid, hlen, hdata = struct.unpack_from("<HQQHHHHHI", z, z64 + 56)
        plain = decrypt_block(z[dir_off:dir_off + csize], hdata, usize, password, key)
        central = unpack(method, plain, usize)
        if len(central) != usize or zlib.crc32(central) != hdata:
            raise Fail("directory")
    else:
        count = total
        central = z[base[dir_disk] + doff:base[dir_disk] + doff + dsize]
    p = 0
    masked_names = set()
    for _ in range(count):
        h = struct.unpack_from("<IHHHHHHIIIHHHHHII", central, p)
        flags, method, crc, csize, usize, nlen, xlen, clen = h[3], h[4], h[7], h[8], h[9], h[10], h[11], h[12]
        off = base[h[13]] + h[16]
        name = central[p + 46:p + 46 + nlen].decode("utf-8", "replace")
        p += 46 + nlen + xlen + clen
        if masked:
            lh = struct.unpack_from("<IHHHHHIIIHH", z, off)
            local_name = z[off + 30:off + 30 + lh[9]]
            shown = [what for v, what in ((lh[4], "time"), (lh[5], "date"), (lh[6], "CRC"), (lh[8], "size")) if v]
            # Nor may a field of its extra show the name or the times.
            extra = z[off + 30 + lh[9]:off + 30 + lh[9] + lh[10]]
            q = 0
            while q + 4 <= len(extra):
                tag, size = struct.unpack_from("<HH", extra, q)
                shown += [what for t, what in ((0x7075, "Unicode path"), (0x5455, "extended timestamp"),
                                               (0x5855, "Unix times"), (0x000A, "NTFS times")) if t == tag]
                q += 4 + size
            if lh[0] != 0x04034B50 or not re.fullmatch(rb"[0-9a-f]{1,8}", local_name) or shown:
                raise Fail("local header of %s shows %r %s" % (name, local_name, shown))
            if local_name in masked_names:
                raise Fail("local header of %s has the masked name of another: %r" % (name, local_name))
            masked_names.add(local_name)
        if name.endswith("/"):
            continue
        if names_only:
            print(name, usize)
            continue
        if method == skip:
            print(name, usize, "skipped")
            continue
        lh = struct.unpack_from("<IHHHHHIIIHH", z, off)
        start = off + 30 + lh[9] + lh[10]
        raw = z[start:start + csize]
        if require and not flags & 1 and csize > 0:
            raise Fail("not encrypted: " + name)
        if flags & 1:
            if not flags & 0x40:
                raise Fail("not strongly encrypted: " + name)
            raw = decrypt_block(raw, crc, usize, password, key)
        data = unpack(method, raw, usize)
        if len(data) != usize or zlib.crc32(data) != crc:
            raise Fail("data of " + name)
        print(name, usize, "%08x" % crc, hashlib.sha1(data).hexdigest())


def batch():
    for n, line in enumerate(sys.stdin):
        args = shlex.split(line)
        if not args:
            continue
        try:
            {"make": make, "read": read}[args[0]](args[1:])
            print("== %d ok" % n)
        except Exception as e:  # reported per command: the next one still runs
            print("== %d failed: %s" % (n, e))
        sys.stdout.flush()


def main():
    try:
        if sys.argv[1] == "batch":
            batch()
        elif sys.argv[1] == "make":
            make(sys.argv[2:])
        elif sys.argv[1] == "read":
            read(sys.argv[2:])
        else:
            sys.exit(2)
    except Fail as e:
        print("failed:", e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
