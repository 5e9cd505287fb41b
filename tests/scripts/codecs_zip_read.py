#!/usr/bin/env python3
"""Usage: codecs_zip_read.py FOLDER ZIP...
Reads every entry of each ZIP archive with Python's zipfile (which checks each CRC)
and compares it with the file of the same name in FOLDER. Exit status 0 when all
match; otherwise the first difference is printed."""
import os
import sys
import zipfile

folder = sys.argv[1]
for archive in sys.argv[2:]:
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            data = z.read(info.filename)
            with open(os.path.join(folder, info.filename), "rb") as f:
                expected = f.read()
            if data != expected:
                print(f"{archive}: {info.filename}: {len(data)} bytes read, {len(expected)} expected")
                sys.exit(1)
print("ok")
