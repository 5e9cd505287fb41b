#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one folder per target, from archives
that Python's zipfile, Info-ZIP zip, 7z and wavpack make on the spot (nothing large is
committed). Each seed is a few KiB at most.

    make_seeds.py OUT_DIR [JPEG_PACKER]

OUT_DIR/archive     whole archives (vesk_fuzz_archive)
OUT_DIR/codec       method, expected size, chunk and limit bytes, entry data (vesk_fuzz_codec)
OUT_DIR/zipcrypto   header fields and stored bytes of one traditionally encrypted entry
OUT_DIR/winzipaes   the same for WinZip AES entries
OUT_DIR/vkc         an options byte and a ".vkc" file of either form under the password
OUT_DIR/jpeg        raw Zipx JPEG (method 96) streams (vesk_fuzz_jpeg), made by
                    JPEG_PACKER (vesk_jpeg_seed_packer of the fuzz build) from the JPEG
                    test files that cjpeg and jpegtran make; left out without it
The layouts are those the targets' sources describe."""
import bz2
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "scripts"))
import vkc_oracle  # noqa: E402  (the tests' writer of both ".vkc" forms)

PASSWORD = "vesk"

# The DCL example stream of the format's description: "AIAIAIAIAIAIA".
DCL_EXAMPLE = bytes.fromhex("00 04 82 24 25 8f 80 7f")
DCL_EXAMPLE_TEXT = b"AIAIAIAIAIAIA"


def text(size, seed):
    words = [b"archive ", b"entry ", b"volume ", b"header ", b"deflate ", b"name ", b"data ", b"vesk "]
    out = bytearray()
    x = seed * 2654435761 + 1
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(x >> 16) & 7]
    return bytes(out[:size])


def noise(size, seed):
    out = bytearray()
    x = seed * 0x9E3779B97F4A7C15 + 7
    for _ in range(size):
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)


def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def entries_of(archive):
    """(ZipInfo, stored bytes, fields of the local header) of every entry."""
    with open(archive, "rb") as f:
        blob = f.read()
    out = []
    with zipfile.ZipFile(archive) as z:
        for i in z.infolist():
            p = i.header_offset
            (flags, method, time, date) = struct.unpack_from("<HHHH", blob, p + 6)
            n, m = struct.unpack_from("<HH", blob, p + 26)
            start = p + 30 + n + m
            out.append((i, blob[start:start + i.compress_size], {"flags": flags, "method": method, "time": time}))
    return out


def aes_field(extra):
    """(vendor version, strength, method) of a 0x9901 field, or None."""
    p = 0
    while p + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, p)
        if tag == 0x9901 and size >= 7:
            vendor, _, strength, method = struct.unpack_from("<H2sBH", extra, p + 4)
            return vendor, strength, method
        p += 4 + size
    return None


def write_zip(entries):
    """A minimal archive of (name, method, stored bytes, crc, size) entries, for methods
    zipfile cannot write."""
    out = bytearray()
    central = bytearray()
    for name, method, data, crc, size in entries:
        offset = len(out)
        nb = name.encode()
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x5A21, crc, len(data), size, len(nb), 0)
        out += nb + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x5A21, crc, len(data),
                               size, len(nb), 0, 0, 0, 0, 0x20, offset)
        central += nb
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    return bytes(out)


def save(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def make_wave(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(8000)
        frames = bytearray()
        for k in range(600):
            v = ((k * 37) % 200 - 100) * 40
            frames += struct.pack("<hh", v, -v)
        w.writeframes(bytes(frames))


def jpeg_seeds(packer, out, tmp):
    """Method-96 streams of the small JPEG test files that the method takes."""
    pictures = os.path.join(tmp, "jpeg")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "scripts",
                          "make_jpeg_fixtures.py")
    subprocess.run([sys.executable, script, pictures], check=True, stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(pictures) if n.startswith("ok-") and "big" not in n)
    subprocess.run([packer, os.path.join(out, "jpeg"), *[os.path.join(pictures, n) for n in names]], check=True)


def main():
    out = sys.argv[1]
    packer = sys.argv[2] if len(sys.argv) > 2 else None
    for sub in ("archive", "codec", "zipcrypto", "winzipaes", "vkc", "jpeg"):
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
    tmp = tempfile.mkdtemp(prefix="vesk-seeds-")
    try:
        if packer:
            jpeg_seeds(packer, out, tmp)
        src = os.path.join(tmp, "src")
        os.makedirs(os.path.join(src, "docs"))
        files = {"a.txt": text(1500, 1), "docs/b.bin": noise(300, 2), "docs/c.txt": text(400, 3)}
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        make_wave(os.path.join(src, "s.wav"))
        run(["wavpack", "-q", "-y", "s.wav", "-o", "s.wv"], src)
        wav = open(os.path.join(src, "s.wav"), "rb").read()
        wv = open(os.path.join(src, "s.wv"), "rb").read()

        archives = {}
        # Python's zipfile: every method it writes, a folder, comments, Zip64 records and
        # data descriptors (written to a stream that cannot seek).
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.comment = b"archive comment"
            z.writestr(zipfile.ZipInfo("docs/"), b"")
            for name, method in (("a.txt", zipfile.ZIP_DEFLATED), ("docs/b.bin", zipfile.ZIP_STORED),
                                 ("docs/c.txt", zipfile.ZIP_BZIP2), ("lz.txt", zipfile.ZIP_LZMA)):
                info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
                info.compress_type = method
                info.comment = b"entry comment"
                z.writestr(info, files.get(name, text(700, 4)))
        archives["python-methods.zip"] = buf.getvalue()
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("big.txt", "w", force_zip64=True) as f:
                f.write(text(900, 5))
        archives["python-zip64.zip"] = buf.getvalue()

        class Unseekable(io.RawIOBase):
            def __init__(self):
                self.data = bytearray()

            def writable(self):
                return True

            def write(self, b):
                self.data += b
                return len(b)

        stream = Unseekable()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("streamed.txt", text(800, 6))
            z.writestr("second.txt", text(100, 7))
        archives["python-streamed.zip"] = bytes(stream.data)

        # Info-ZIP with traditional encryption, and 7z with the methods and ciphers
        # zipfile lacks.
        run(["zip", "-q", "-P", PASSWORD, "-r", os.path.join(tmp, "zipcrypto.zip"), "a.txt", "docs"], src)
        run(["zip", "-q", "-0", "-P", PASSWORD, os.path.join(tmp, "zipcrypto-stored.zip"), "docs/c.txt"], src)
        sevenzip = {
            "7z-deflate64.zip": ["-mm=Deflate64"],
            "7z-ppmd.zip": ["-mm=PPMd"],
            "7z-lzma.zip": ["-mm=LZMA"],
            "7z-aes256.zip": ["-mem=AES256", "-p" + PASSWORD],
            "7z-aes128-bzip2.zip": ["-mem=AES128", "-mm=BZip2", "-p" + PASSWORD],
            "7z-aes192-stored.zip": ["-mem=AES192", "-mm=Copy", "-p" + PASSWORD],
            "7z-aes256-lzma.zip": ["-mem=AES256", "-mm=LZMA", "-p" + PASSWORD],
            "7z-aes256-ppmd.zip": ["-mem=AES256", "-mm=PPMd", "-p" + PASSWORD],
            "7z-zipcrypto-bzip2.zip": ["-mem=ZipCrypto", "-mm=BZip2", "-p" + PASSWORD],
        }
        for name, options in sevenzip.items():
            run(["7z", "a", "-tzip", "-bd", "-bso0", *options, os.path.join(tmp, name), "a.txt", "docs/c.txt"], src)
        for name in ["zipcrypto.zip", "zipcrypto-stored.zip", *sevenzip]:
            archives[name] = open(os.path.join(tmp, name), "rb").read()

        # Methods only our engine and a few others write: DCL implode and WavPack.
        archives["dcl.zip"] = write_zip(
            [("dcl.txt", 10, DCL_EXAMPLE, zlib.crc32(DCL_EXAMPLE_TEXT), len(DCL_EXAMPLE_TEXT))])
        archives["wavpack.zip"] = write_zip([("s.wav", 97, wv, zlib.crc32(wav), len(wav))])
        # A self-extractor's shape: bytes in front that the offsets do not count, and an
        # archive with nothing in it.
        archives["prefixed.zip"] = b"#!/bin/sh\nexit 0\n" + archives["python-streamed.zip"]
        archives["empty.zip"] = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0)
        for name, data in archives.items():
            save(os.path.join(out, "archive"), name, data)

        # The decoders on their own: header bytes, then one entry's stored data.
        def codec_seed(name, method, data, size, chunk_log, limit_kib):
            save(os.path.join(out, "codec"), name, struct.pack("<HIBB", method, size, chunk_log, limit_kib) + data)

        plain = files["a.txt"]
        codec_seed("stored", 0, plain, len(plain), 12, 0)
        deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflated = deflater.compress(plain) + deflater.flush()
        codec_seed("deflate", 8, deflated, len(plain), 16, 0)
        codec_seed("deflate-bytewise", 8, deflated, len(plain), 0, 1)
        codec_seed("deflate-unknown-size", 8, deflated, 0xFFFFFFFF, 10, 0)
        codec_seed("bzip2", 12, bz2.compress(plain), len(plain), 13, 1)
        for archive, method in (("7z-deflate64.zip", 9), ("7z-ppmd.zip", 98), ("7z-lzma.zip", 14)):
            for info, data, _ in entries_of(os.path.join(tmp, archive)):
                if info.filename == "a.txt":
                    codec_seed("method-%d" % method, method, data, info.file_size, 11, 0)
                    codec_seed("method-%d-small-calls" % method, method, data, info.file_size, 3, 1)
        codec_seed("dcl", 10, DCL_EXAMPLE, len(DCL_EXAMPLE_TEXT), 2, 0)
        codec_seed("wavpack", 97, wv, len(wav), 12, 0)

        # Encrypted entries: the header fields the targets take, then the stored bytes.
        for archive in archives:
            path = os.path.join(tmp, archive)
            if not os.path.exists(path):
                continue
            for info, data, local in entries_of(path):
                if not info.flag_bits & 1 or info.is_dir():
                    continue
                aes = aes_field(info.extra)
                desc = 1 if local["flags"] & 8 else 0
                base = archive[:-4] + "-" + info.filename.replace("/", "-")
                if aes is None:
                    head = struct.pack("<HBIIH", info.compress_type, desc, info.CRC, info.file_size, local["time"])
                    save(os.path.join(out, "zipcrypto"), base, head + data)
                else:
                    vendor, strength, method = aes
                    head = struct.pack("<HBIIHBH", method, desc, info.CRC, info.file_size, local["time"], strength,
                                       vendor)
                    save(os.path.join(out, "winzipaes"), base, head + data)

        # ".vkc" files of both forms: every method, stored and deflated. The options
        # byte (see the target) picks the reader; their check blocks are right as they
        # are.
        pw = PASSWORD.encode()
        plain = os.path.join(tmp, "plain")
        with open(plain, "wb") as f:
            f.write(text(1200, 8) + noise(200, 9))
        vkc = os.path.join(tmp, "seed.vkc")
        for method in (1, 2, 3, 4, 6):
            for compress in (False, True):
                vkc_oracle.write_current(plain, pw, method, compress, vkc)
                save(os.path.join(out, "vkc"), "v2-m%d%s" % (method, "z" if compress else "s"),
                     b"\x02" + open(vkc, "rb").read())
        for method in (1, 2, 3, 5, 6):
            for compress in (False, True):
                vkc_oracle.write_legacy(plain, pw, method, compress, "out.txt", vkc, {})
                save(os.path.join(out, "vkc"), "v1-m%d%s" % (method, "z" if compress else "s"),
                     b"\x03" + open(vkc, "rb").read())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
