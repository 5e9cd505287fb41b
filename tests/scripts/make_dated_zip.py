#!/usr/bin/env python3
"""Writes an archive with Python's zipfile whose entries carry the given local times,
so that the engine's reading of DOS times is checked against a conversion not its own.

    make_dated_zip.py OUT NAME=YEAR,MONTH,DAY,HOUR,MINUTE,SECOND...
"""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for arg in sys.argv[2:]:
        name, when = arg.split("=")
        info = zipfile.ZipInfo(name, tuple(int(v) for v in when.split(",")))
        z.writestr(info, b"dated by Python: " + when.encode())
