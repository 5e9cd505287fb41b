"""Archives whose end record counts another number of entries than the directory
holds, and one whose entry name holds a NUL byte. Usage: make_count_zips.py OUTDIR
[wrap]: with "wrap", only the archive of 65,540 entries whose count wrapped to 4."""
import os
import struct
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def with_plain_end(data, count, junk=b""):
    """The archive with its Zip64 end records (if any) replaced by a plain end record
    counting `count` entries (kept to 16 bits, as writers that wrap it do), and `junk`
    put between the directory and the end records, counted in the directory's size."""
    i = data.rfind(b"PK\x05\x06")
    _, _, _, _, _, size, offset, clen = struct.unpack_from("<IHHHHIIH", data, i)
    comment = data[i + 22:i + 22 + clen]
    j = data.rfind(b"PK\x06\x06", 0, i)
    if j >= 0:
        size, offset = struct.unpack_from("<QQ", data, j + 40)
        body = data[:j]
    else:
        body = data[:i]
    count &= 0xFFFF
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size + len(junk), offset, len(comment))
    return body + junk + end + comment


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def made(entries):
    path = os.path.join(out, "tmp.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(name, data)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def empty_entries(count):
    """count empty stored entries, written here in one piece: zipfile takes long over
    so many, and reads the result as any other archive."""
    local, central = [], []
    offset = 0
    for i in range(count):
        name = b"e%05d.txt" % i
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0, 0x21, 0, 0, 0,
                                   len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name)
        local.append(header)
        offset += len(header)
    directory = b"".join(central)
    return b"".join(local) + directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF,
                                                      len(directory), offset, 0)


if sys.argv[2:] == ["wrap"]:
    # 65,540 empty entries: the count wraps to 4.
    write("wrap.zip", with_plain_end(empty_entries(65540), 65540))
    sys.exit(0)

five = made(("e%d.txt" % i, b"entry %d\n" % i) for i in range(5))
write("five-counts-3.zip", with_plain_end(five, 3))
write("five-counts-7.zip", with_plain_end(five, 7))
write("five-junk-counts-5.zip", with_plain_end(five, 5, b"\xEE" * 16))
write("five-junk-counts-3.zip", with_plain_end(five, 3, b"\xEE" * 16))

# Python cuts names at a NUL byte when writing: the byte goes in afterwards, in both
# headers.
nul = made([("aXb.txt", b"nul name\n"), ("c.txt", b"c\n"), ("d.txt", b"d\n")])
write("nul.zip", nul.replace(b"aXb.txt", b"a\x00b.txt"))
