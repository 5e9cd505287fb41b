#!/usr/bin/env python3
"""Writes archives that other readers refuse or read only with care, one file per trick,
into OUT_DIR. Usage: make_malformed_zips.py OUT_DIR

Hostile names and overlapping data:
  names.zip      entry names holding a NUL byte or other control bytes, and a plain one
  shared.zip     twenty directory entries that all point at one deflated local entry
  overlap.zip    an entry whose stored data holds the whole next entry (header and data)
                 (both padded by a comment, so that their compressed sizes fit the file)
  mismatch.zip   a directory entry whose local header carries another name
Files that are no archive, or entries that cannot be read:
  stray.bin      random bytes with stray local-header and end-record signatures
  junklocal.bin  local-header signatures with nameless, impossible headers behind them
  cutstream.zip  a streamed archive cut before the last entry's data descriptor
  badmethod.zip  an entry with a method number the format does not define
  shortdata.zip  an entry whose data ends before its declared compressed size
Legitimate shapes that some readers get wrong:
  streamed.zip   written to a non-seekable stream: every entry has a data descriptor,
                 one entry is empty, one carries a Zip64 field
  module.jmod    a JDK module file: four bytes in front of streamed.zip, offsets not
                 counting them
"""
import io
import os
import random
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def local_header(name, method, crc, comp, size, flags=0):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0x6000, 0x5021, crc, comp, size,
                       len(name), 0) + name


def central_header(name, method, crc, comp, size, offset, flags=0):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0x6000, 0x5021, crc, comp, size,
                       len(name), 0, 0, 0, 0, 0x20, offset) + name


def end_record(count, cd_size, cd_offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_offset, len(comment)) + comment


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def archive(entries):
    """entries: (name, data, method, central name or None). Plain stored or deflated entries."""
    body, cd = b"", b""
    for name, data, method, central in entries:
        packed = deflate(data) if method == 8 else data
        crc = zlib.crc32(data)
        offset = len(body)
        body += local_header(name, method, crc, len(packed), len(data)) + packed
        cd += central_header(central if central is not None else name, method, crc, len(packed), len(data), offset)
    return body + cd + end_record(len(entries), len(cd), len(body))


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


write("names.zip", archive([
    (b"..\0x/escaped.txt", b"escaped", 0, None),
    (b"esc\x1b[31mred.txt", b"red", 0, None),
    (b"ctl\x01dir\x7f/bell\x07.txt", b"bell", 0, None),
    (b"good.txt", b"good", 0, None),
]))

# One deflated entry of 1 MiB zeros, named by twenty directory entries.
zeros = bytes(1 << 20)
packed = deflate(zeros)
crc = zlib.crc32(zeros)
body = local_header(b"kernel", 8, crc, len(packed), len(zeros)) + packed
cd = b"".join(central_header(b"copy%02d" % i, 8, crc, len(packed), len(zeros), 0) for i in range(20))
# The comment pads the file so that the compressed sizes, added up, still fit in it.
write("shared.zip", body + cd + end_record(20, len(cd), len(body), b"-" * 21000))

# "outer" stores the bytes of the whole "inner" entry as its own data, so that its CRC
# and sizes are right and only the layout is wrong.
inner_data = b"inner data " * 100
inner = local_header(b"inner.txt", 0, zlib.crc32(inner_data), len(inner_data), len(inner_data)) + inner_data
outer_local = local_header(b"outer.txt", 0, zlib.crc32(inner), len(inner), len(inner))
inner_offset = len(outer_local)
body = outer_local + inner
cd = (central_header(b"outer.txt", 0, zlib.crc32(inner), len(inner), len(inner), 0) +
      central_header(b"inner.txt", 0, zlib.crc32(inner_data), len(inner_data), len(inner_data), inner_offset))
write("overlap.zip", body + cd + end_record(2, len(cd), len(body), b"-" * 1200))

write("mismatch.zip", archive([
    (b"first.txt", b"first", 0, None),
    (b"other.txt", b"second", 0, b"named.txt"),
]))

rnd = random.Random(15)
stray = bytearray(rnd.randbytes(6000))
for at in (100, 2000, 4000):
    stray[at:at + 4] = b"PK\x03\x04"
stray[5900:5904] = b"PK\x05\x06"
write("stray.bin", bytes(stray))

junk = b""
for method, name_length in ((41314, 0), (8206, 0), (8, 0), (41314, 3)):
    junk += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, 0, 16, 16, name_length, 0)
    junk += b"abc"[:name_length] + rnd.randbytes(16)
write("junklocal.bin", junk)


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


stream = Unseekable()
with zipfile.ZipFile(stream, "w", compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr("classes/module-info.class", b"module info " * 200)
    z.writestr("lib/empty", b"")
    with z.open("bin/large.txt", "w", force_zip64=True) as f:
        f.write(b"streamed with a Zip64 field " * 500)
    z.writestr("conf/last.txt", b"last entry")
streamed = bytes(stream.data)
write("streamed.zip", streamed)
write("module.jmod", b"JM\x01\x00" + streamed)

# Cut just before the data descriptor of the last entry: no directory, and that entry's
# data has no known end.
last = streamed.rfind(b"PK\x03\x04")
descriptor = streamed.find(b"PK\x07\x08", last)
write("cutstream.zip", streamed[:descriptor])

text = b"unknown method data " * 50
body = local_header(b"ok.txt", 0, zlib.crc32(b"fine"), 4, 4) + b"fine"
strange_offset = len(body)
body += local_header(b"strange.bin", 41314, zlib.crc32(text), len(text), len(text)) + text
cd = (central_header(b"ok.txt", 0, zlib.crc32(b"fine"), 4, 4, 0) +
      central_header(b"strange.bin", 41314, zlib.crc32(text), len(text), len(text), strange_offset))
write("badmethod.zip", body + cd + end_record(2, len(cd), len(body)))

# The entry says 4000 bytes stored; only 1000 follow before the directory.
short_data = bytes(range(256)) * 4
body = local_header(b"short.bin", 0, zlib.crc32(short_data), 4000, 4000) + short_data
cd = central_header(b"short.bin", 0, zlib.crc32(short_data), 4000, 4000, 0)
write("shortdata.zip", body + cd + end_record(1, len(cd), len(body)))
