#!/usr/bin/env python3
"""Archives for the ZIP view's tests, written with Python's zipfile.

  make_view_zips.py methods OUT   stored, deflated, bzip2 and LZMA entries, a folder
                                  entry, a read-only entry and an archive comment
  make_view_zips.py damaged OUT   good.txt, then bad1.txt and bad2.txt whose stored
                                  data was changed after writing (their CRCs fail)
  make_view_zips.py nodate OUT    one entry whose time stamp is all zero bits
  make_view_zips.py empty OUT     an archive without entries (the end record alone)
  make_view_zips.py comment OUT   two entries and the archive comment "hello comment"
"""
import sys
import zipfile

mode, out = sys.argv[1], sys.argv[2]

if mode == "methods":
    with zipfile.ZipFile(out, "w") as z:
        for name, method in [("stored.txt", zipfile.ZIP_STORED), ("deflated.txt", zipfile.ZIP_DEFLATED),
                             ("bzip2.txt", zipfile.ZIP_BZIP2), ("lzma.txt", zipfile.ZIP_LZMA)]:
            i = zipfile.ZipInfo("docs/" + name, (2021, 7, 4, 12, 30, 58))
            i.compress_type = method
            i.external_attr = 0x20
            z.writestr(i, ("%s line\n" % name) * 2000)
        z.writestr(zipfile.ZipInfo("docs/", (2021, 7, 4, 12, 30, 58)), b"")
        i = zipfile.ZipInfo("locked.txt", (1999, 12, 31, 23, 59, 58))
        i.external_attr = 0x21
        z.writestr(i, b"read only")
        z.comment = b"methods"
elif mode == "damaged":
    payload = {"good.txt": b"good data " * 50, "bad1.txt": b"first bad " * 50, "bad2.txt": b"second bad " * 50}
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data in payload.items():
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), data)
    raw = bytearray(open(out, "rb").read())
    for name in ("bad1.txt", "bad2.txt"):
        at = raw.find(payload[name])
        raw[at + 5] ^= 0xFF
    open(out, "wb").write(raw)
elif mode == "nodate":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("when.txt", (1980, 1, 1, 0, 0, 0)), b"no date")
    raw = bytearray(open(out, "rb").read())
    # Local header: time at 10, date at 12; central header: time at 12, date at 14.
    raw[10:14] = b"\0\0\0\0"
    cd = raw.find(b"PK\x01\x02")
    raw[cd + 12:cd + 16] = b"\0\0\0\0"
    open(out, "wb").write(raw)
elif mode == "empty":
    with zipfile.ZipFile(out, "w") as z:
        pass
elif mode == "comment":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("one.txt", b"1")
        z.writestr("two.txt", b"2")
        z.comment = b"hello comment"
else:
    sys.exit("unknown mode " + mode)
