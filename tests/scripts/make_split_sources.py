#!/usr/bin/env python3
"""Writes the sources of the splitter and self-extractor tests into a folder:
descriptors.zip  entries whose sizes follow their data in data descriptors (written to
                 a stream that cannot seek), one of them with Zip64 sizes, and an
                 archive comment;
bzip2.zip        one entry compressed with BZip2;
offsets64.zip    Zip64 records that carry offsets, as an archive beyond 4 GiB has them:
                 the entries whose local header lies past the first KiB have its offset
                 only in their Zip64 field, and the directory's offset is only in the
                 Zip64 end record (the end record holds 0xFFFFFFFF)."""
import os
import random
import struct
import sys
import zipfile


class NoSeek:
    def __init__(self, f):
        self.f = f
        self.n = 0

    def write(self, b):
        self.n += len(b)
        return self.f.write(b)

    def tell(self):
        return self.n

    def flush(self):
        self.f.flush()


def data(seed, size):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(size))


def text(seed, size):
    r = random.Random(seed)
    words = [b"split ", b"volume ", b"entry ", b"vesk ", b"header ", b"data "]
    out = bytearray()
    while len(out) < size:
        out += r.choice(words)
    return bytes(out[:size])


out = sys.argv[1]
with open(os.path.join(out, "descriptors.zip"), "wb") as f:
    with zipfile.ZipFile(NoSeek(f), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("random.bin", data(1, 180000))
        z.writestr("words.txt", text(2, 400000))
        with z.open("wide.bin", "w", force_zip64=True) as w:
            w.write(data(3, 90000))
        z.writestr(zipfile.ZipInfo("stored/raw.bin"), data(4, 70000))
        z.comment = b"descriptor archive"
with zipfile.ZipFile(os.path.join(out, "bzip2.zip"), "w", zipfile.ZIP_BZIP2) as z:
    z.writestr("b.txt", text(5, 1000))

# A lowered limit makes small files need the Zip64 records.
limit = zipfile.ZIP64_LIMIT
zipfile.ZIP64_LIMIT = 1024
try:
    path = os.path.join(out, "offsets64.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("first.txt", text(6, 600))
        z.writestr("random.bin", data(7, 150000))
        z.writestr("dir/words.txt", text(8, 300000))
        z.writestr("last.bin", data(9, 60000))
finally:
    zipfile.ZIP64_LIMIT = limit
with open(path, "r+b") as f:
    end = f.read().rindex(b"PK\x05\x06")
    f.seek(end + 16)
    f.write(struct.pack("<I", 0xFFFFFFFF))
