#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets.

    fuzz/make_seeds.py VESK_BENCH OUTDIR

OUTDIR/zipx_jpeg_decoder/ gets the method-96 streams of the JPEG test files: they are
packed with `vesk-bench create -m 96` and the raw entry data is cut out of the archive.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

here = os.path.dirname(os.path.abspath(__file__))


def raw_entry(archive, info):
    with open(archive, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_len, extra_len = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size)


def main():
    bench, out = sys.argv[1], sys.argv[2]
    target = os.path.join(out, "zipx_jpeg_decoder")
    os.makedirs(target, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        pictures = os.path.join(work, "jpeg")
        subprocess.run([sys.executable, os.path.join(here, "..", "tests", "scripts", "make_jpeg_fixtures.py"), pictures],
                       check=True)
        names = sorted(n for n in os.listdir(pictures) if n.startswith("ok-") and "big" not in n)
        archive = os.path.join(work, "seeds.zip")
        subprocess.run([bench, "create", "-m", "96", archive] + [os.path.join(pictures, n) for n in names], check=True)
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                if info.compress_type == 96:
                    with open(os.path.join(target, info.filename + ".zipx"), "wb") as f:
                        f.write(raw_entry(archive, info))


if __name__ == "__main__":
    main()
