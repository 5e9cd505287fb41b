#!/usr/bin/env python3
"""Makes the committed JPEG files whose method-96 streams the Zipx JPEG tests pin byte for
byte (tests/fixtures/zipxjpeg). Unlike the files of make_jpeg_fixtures.py, which are made
anew by every build, these stay as committed, so that the pinned streams do not depend on
the cjpeg of the machine.

    make_pinned_jpegs.py OUTDIR
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_jpeg_fixtures import cjpeg, picture  # noqa: E402


def smooth(width, height, seed):
    """Soft waves with a little grain, closer to a photograph's statistics than the noisy
    pictures: most coefficients small, long runs of zeros."""
    rnd = random.Random(seed)
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            v = 128 + 60 * math.sin(x / 9.0) * math.cos(y / 13.0) + 30 * math.sin((x + 2 * y) / 29.0)
            for shift in (0, 40, 80):
                row.append(max(0, min(255, int(v + shift * math.sin(y / 17.0)) + rnd.randint(-2, 2))))
        rows.append(bytes(row))
    return b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        # Colour at 4:2:0 with restart markers every two MCUs.
        "pinned-420-restart.jpg": cjpeg(picture(112, 80, 11), "-quality", "92", "-sample", "2x2",
                                        "-restart", "2B"),
        # Mostly small coefficients, as in photographs.
        "pinned-smooth-420.jpg": cjpeg(smooth(200, 152, 16), "-quality", "88", "-sample", "2x2"),
        # Large coefficients: 4:4:4 at quality 100.
        "pinned-444-q100.jpg": cjpeg(picture(56, 40, 12), "-quality", "100", "-sample", "1x1"),
        # Odd size at 4:2:2, optimised Huffman tables.
        "pinned-odd-422.jpg": cjpeg(picture(61, 35, 13), "-quality", "80", "-sample", "2x1", "-optimize"),
        # Gray, and 16-bit quantisers in an extended-sequential frame.
        "pinned-gray.jpg": cjpeg(picture(77, 51, 14, gray=True), "-quality", "85"),
        "pinned-q2-sof1.jpg": cjpeg(picture(64, 48, 15), "-quality", "2"),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
