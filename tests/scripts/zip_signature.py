#!/usr/bin/env python3
"""Signed ZIP entries read, written and damaged from the published byte layouts, with the
openssl tool doing all the cryptography.

A signature field (0x0015) holds: format (2), hash algorithm (2), identifier length (2),
two lengths (4 + 4), the issuer's length (4) and its DER name, the serial number's length
(4) and its content octets least significant first, the signature's length (2) and the
RSA signature least significant byte first. The first entry carries the signers'
certificates as a PKCS #7 message (0x0014: format (2), then the DER message).

  check ZIP [--ca PEM]
      For every signature of every entry finds the signer's certificate in the archive's
      store by issuer and serial number and has `openssl dgst -verify` check the
      signature (turned big-endian) against the entry's data as zipfile unpacks it; with
      --ca, `openssl verify` also checks the signer's chain to that root through the
      store. Prints "NAME: SUBJECT ok" per signature, or a line with "failed" and ends
      with status 1.
  make OUT --key KEY --cert PEM [--chain PEM]... [--hash md5|sha1|sha256|sha384|sha512]
       NAME=HEX...
      Writes a stored archive with zipfile whose entries each carry one signature that
      `openssl dgst -sign` made with KEY over a digest of the hash (SHA-1 unless given),
      naming PEM by issuer and serial number; the first entry carries the store that
      `openssl crl2pkcs7` makes of PEM and the chain.
  tamper ZIP OUT MODE NAME
      Copies ZIP to OUT with one byte of entry NAME changed. MODE: data (a byte of its
      data), data+crc (a byte of a stored entry's data, with both CRC fields made to fit
      again), central-name, local-name, signature, issuer.
  batch
      Runs one command per line of standard input (arguments split as a shell would),
      printing its output and then "== STATUS"; the start of Python is the slow part.
"""
import contextlib
import io
import shlex
import base64
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HASHES = {0x8003: "md5", 0x8004: "sha1", 0x800C: "sha256", 0x800D: "sha384", 0x800E: "sha512"}


def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True)
    return r.returncode, r.stdout, r.stderr


def fields(extra):
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        yield tag, pos + 4, extra[pos + 4:pos + 4 + size]
        pos += 4 + size


def parse_signature(d):
    fmt, alg, idlen, l1a, l1b, ilen = struct.unpack_from("<HHHIII", d, 0)
    pos = 18
    issuer = d[pos:pos + ilen]
    pos += ilen
    (slen,) = struct.unpack_from("<I", d, pos)
    pos += 4
    serial = d[pos:pos + slen]
    pos += slen
    (siglen,) = struct.unpack_from("<H", d, pos)
    pos += 2
    sig = d[pos:pos + siglen]
    assert len(sig) == siglen and pos + siglen == len(d), "signature field lengths disagree"
    assert idlen == 16 + ilen + slen and l1a == l1b == 12 + ilen + slen, "identifier lengths disagree"
    return {"format": fmt, "alg": alg, "issuer": issuer, "serial": serial, "sig": sig}


def der_item(buf, pos):
    tag = buf[pos]
    n = buf[pos + 1]
    pos += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(buf[pos:pos + k], "big")
        pos += k
    return tag, pos, pos + n


def issuer_and_serial(der):
    """The issuer's DER name and the serial number's content octets of a certificate."""
    _, cert, _ = der_item(der, 0)
    _, pos, _ = der_item(der, cert)  # to be signed
    tag, start, end = der_item(der, pos)
    if tag == 0xA0:  # version
        pos = end
        tag, start, end = der_item(der, pos)
    serial = der[start:end]
    _, _, pos = der_item(der, end)  # signature algorithm
    _, _, name_end = der_item(der, pos)
    return der[pos:name_end], serial


def store_certs(store, work):
    """The certificates of a PKCS #7 message as (pem path, der) pairs."""
    path = os.path.join(work, "store.p7b")
    with open(path, "wb") as f:
        f.write(store)
    rc, out, err = openssl("pkcs7", "-inform", "DER", "-in", path, "-print_certs")
    if rc != 0:
        raise SystemExit("the store is no PKCS #7 message: " + err.decode())
    certs = []
    for i, block in enumerate(out.decode().split("-----END CERTIFICATE-----")[:-1]):
        pem = block[block.index("-----BEGIN CERTIFICATE-----"):] + "-----END CERTIFICATE-----\n"
        pem_path = os.path.join(work, "cert%d.pem" % i)
        with open(pem_path, "w") as f:
            f.write(pem)
        body = pem.split("-----")[2]
        certs.append((pem_path, base64.b64decode("".join(body.split()))))
    bundle = os.path.join(work, "store.pem")
    with open(bundle, "w") as f:
        f.write(out.decode())
    return certs, bundle


def check(argv):
    path = argv[0]
    ca = argv[argv.index("--ca") + 1] if "--ca" in argv else None
    with tempfile.TemporaryDirectory() as work:
        return check_in(path, ca, work)


def check_in(path, ca, work):
    failed = False
    with zipfile.ZipFile(path) as zf:
        infos = zf.infolist()
        store = [d for tag, _, d in fields(infos[0].extra) if tag == 0x0014] if infos else []
        if not store:
            print("no certificate store on the first entry")
            return 1
        fmt = struct.unpack_from("<H", store[0])[0]
        certs, bundle = store_certs(store[0][2:], work)
        known = {}  # per certificate: its subject, public key file and chain result
        print("store format %d, %d certificates" % (fmt, len(certs)))
        for info in infos:
            for tag, _, d in fields(info.extra):
                if tag != 0x0015:
                    continue
                s = parse_signature(d)
                match = [c for c in certs if issuer_and_serial(c[1]) == (s["issuer"], s["serial"][::-1])]
                if not match:
                    print("%s: failed: no certificate with that issuer and serial number" % info.filename)
                    failed = True
                    continue
                pem = match[0][0]
                if pem not in known:
                    _, subject, _ = openssl("x509", "-in", pem, "-noout", "-subject")
                    pub = pem + ".pub"
                    _, key, _ = openssl("x509", "-in", pem, "-pubkey", "-noout")
                    with open(pub, "wb") as f:
                        f.write(key)
                    chain = None
                    if ca:
                        rc, out, err = openssl("verify", "-CAfile", ca, "-untrusted", bundle, pem)
                        chain = None if rc == 0 else "chain: " + (out + err).decode().strip()
                    known[pem] = (subject.decode().strip(), pub, chain)
                subject, pub, chain = known[pem]
                data_path = os.path.join(work, "data.bin")
                with open(data_path, "wb") as f:
                    f.write(zf.read(info))
                sig_path = os.path.join(work, "sig.bin")
                with open(sig_path, "wb") as f:
                    f.write(s["sig"][::-1])
                rc, out, err = openssl("dgst", "-" + HASHES.get(s["alg"], "none"), "-verify", pub, "-signature",
                                       sig_path, data_path)
                ok = rc == 0 and s["format"] == 1
                why = (out + err).decode().strip()
                if ok and chain:
                    ok, why = False, chain
                if ok:
                    print("%s: %s ok" % (info.filename, subject))
                else:
                    print("%s: %s failed: %s" % (info.filename, subject, why))
                    failed = True
    return 1 if failed else 0


def make(argv):
    out = argv[0]
    key = argv[argv.index("--key") + 1]
    cert = argv[argv.index("--cert") + 1]
    chain = [argv[i + 1] for i, a in enumerate(argv) if a == "--chain"]
    digest = argv[argv.index("--hash") + 1] if "--hash" in argv else "sha1"
    entries = [a.split("=", 1) for a in argv[1:] if "=" in a and not a.startswith("-")]
    with tempfile.TemporaryDirectory() as work:
        return make_in(out, key, cert, chain, digest, entries, work)


def make_in(out, key, cert, chain, digest, entries, work):
    _, der, _ = openssl("x509", "-in", cert, "-outform", "DER")
    issuer, serial = issuer_and_serial(der)
    p7 = os.path.join(work, "store.p7b")
    args = ["crl2pkcs7", "-nocrl", "-outform", "DER", "-out", p7, "-certfile", cert]
    for c in chain:
        args += ["-certfile", c]
    rc, _, err = openssl(*args)
    assert rc == 0, err
    with open(p7, "rb") as f:
        store = f.read()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as zf:
        for i, (name, hexdata) in enumerate(entries):
            data = bytes.fromhex(hexdata)
            data_path = os.path.join(work, "data.bin")
            with open(data_path, "wb") as f:
                f.write(data)
            rc, sig, err = openssl("dgst", "-" + digest, "-sign", key, data_path)
            assert rc == 0, err
            sig = sig[::-1]
            alg = [k for k, v in HASHES.items() if v == digest][0]
            body = struct.pack("<HHHIII", 1, alg, 16 + len(issuer) + len(serial),
                               12 + len(issuer) + len(serial), 12 + len(issuer) + len(serial), len(issuer))
            body += issuer + struct.pack("<I", len(serial)) + serial[::-1] + struct.pack("<H", len(sig)) + sig
            extra = struct.pack("<HH", 0x0015, len(body)) + body
            if i == 0:
                extra += struct.pack("<HH", 0x0014, 2 + len(store)) + struct.pack("<H", 1) + store
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.extra = extra
            zf.writestr(info, data)
    return 0


def central_headers(buf):
    end = buf.rindex(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", buf, end + 10)
    pos = offset
    for _ in range(count):
        assert buf[pos:pos + 4] == b"PK\x01\x02"
        nlen, xlen, clen = struct.unpack_from("<HHH", buf, pos + 28)
        (local,) = struct.unpack_from("<I", buf, pos + 42)
        yield pos, buf[pos + 46:pos + 46 + nlen], pos + 46 + nlen, xlen, local
        pos += 46 + nlen + xlen + clen


def tamper(argv):
    src, out, mode, name = argv[:4]
    with open(src, "rb") as f:
        buf = bytearray(f.read())
    for pos, cname, extra_at, xlen, local in central_headers(buf):
        if cname.decode("utf-8") != name:
            continue
        lnlen, lxlen = struct.unpack_from("<HH", buf, local + 26)
        (csize,) = struct.unpack_from("<I", buf, pos + 20)
        data_at = local + 30 + lnlen + lxlen
        if mode == "data":
            buf[data_at + csize // 2] ^= 0x01
        elif mode == "data+crc":
            assert struct.unpack_from("<H", buf, local + 8)[0] == 0, "data+crc needs a stored entry"
            buf[data_at + csize // 2] ^= 0x01
            crc = zlib.crc32(bytes(buf[data_at:data_at + csize]))
            struct.pack_into("<I", buf, local + 14, crc)
            struct.pack_into("<I", buf, pos + 16, crc)
        elif mode == "central-name":
            buf[pos + 46 + len(cname) - 1] ^= 0x01
        elif mode == "local-name":
            buf[local + 30 + lnlen - 1] ^= 0x01
        elif mode in ("signature", "issuer"):
            extra = bytes(buf[extra_at:extra_at + xlen])
            at = [start for tag, start, _ in fields(extra) if tag == 0x0015][0]
            if mode == "signature":
                (ilen,) = struct.unpack_from("<I", extra, at + 14)
                (slen,) = struct.unpack_from("<I", extra, at + 18 + ilen)
                sig_at = at + 18 + ilen + 4 + slen + 2
                buf[extra_at + sig_at + 10] ^= 0x01
            else:
                buf[extra_at + at + 18 + 5] ^= 0x01
        else:
            raise SystemExit("unknown mode " + mode)
        with open(out, "wb") as f:
            f.write(buf)
        return 0
    raise SystemExit("no entry " + name)


COMMANDS = {"check": check, "make": make, "tamper": tamper}


def batch(_):
    for line in sys.stdin:
        args = shlex.split(line)
        if not args:
            continue
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out):
                status = COMMANDS[args[0]](args[1:])
        except SystemExit as e:
            out.write("%s\n" % e.code)
            status = 1
        except Exception as e:  # a damaged archive may break zipfile anywhere
            out.write("%s: %s\n" % (type(e).__name__, e))
            status = 1
        sys.stdout.write(out.getvalue())
        print("== %d" % (status or 0))
    return 0


def main():
    cmd, argv = sys.argv[1], sys.argv[2:]
    return dict(COMMANDS, batch=batch)[cmd](argv)


if __name__ == "__main__":
    sys.exit(main())
