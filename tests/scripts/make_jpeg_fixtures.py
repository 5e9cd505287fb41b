#!/usr/bin/env python3
"""Makes the JPEG files of the Zipx JPEG tests in OUTDIR with cjpeg and jpegtran.

    make_jpeg_fixtures.py OUTDIR

Files named ok-*.jpg are baseline or extended-sequential Huffman JPEGs that the method
takes and gives back byte for byte; files named refused-*.jpg are ones it must refuse
(the entry then falls back to the ordinary method). The pictures are drawn here: smooth
gradients, edges and noise, so that the coefficients look like a photograph's.
"""
import os
import random
import struct
import subprocess
import sys


def picture(width, height, seed, gray=False):
    rnd = random.Random(seed)
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            base = (x * 255 // max(width - 1, 1) + y * 128 // max(height - 1, 1)) % 256
            edge = 90 if (x // 7 + y // 5) % 3 == 0 else 0
            noise = rnd.randint(-12, 12)
            r = max(0, min(255, base + noise + edge))
            if gray:
                row.append(r)
            else:
                g = max(0, min(255, 255 - base + rnd.randint(-12, 12)))
                b = max(0, min(255, (x * y) % 256 + rnd.randint(-6, 6)))
                row += bytes((r, g, b))
        rows.append(bytes(row))
    magic = b"P5" if gray else b"P6"
    return magic + b"\n%d %d\n255\n" % (width, height) + b"".join(rows)


def run(argv, data=None):
    return subprocess.run(argv, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def cjpeg(ppm, *args):
    return run(["cjpeg", *args], ppm)


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def insert_after_soi(jpeg, *segments):
    return jpeg[:2] + b"".join(segments) + jpeg[2:]


def find_marker(jpeg, marker):
    """Offset of the first segment with this marker code, walking the segments."""
    p = 2
    while p + 4 <= len(jpeg):
        if jpeg[p] != 0xFF:
            raise ValueError("not at a marker")
        code = jpeg[p + 1]
        if code == marker:
            return p
        if code == 0xDA:
            break
        p += 2 + struct.unpack(">H", jpeg[p + 2:p + 4])[0]
    raise ValueError("marker %02x not found" % marker)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    color = picture(96, 64, 1)
    odd = picture(37, 23, 2)
    gray = picture(45, 29, 3, gray=True)
    tiny = picture(1, 1, 4)
    files = {}

    files["ok-444.jpg"] = cjpeg(color, "-quality", "90", "-sample", "1x1")
    files["ok-422.jpg"] = cjpeg(color, "-quality", "85", "-sample", "2x1")
    files["ok-420.jpg"] = cjpeg(color, "-quality", "75", "-sample", "2x2")
    files["ok-gray.jpg"] = cjpeg(gray, "-quality", "80")
    files["ok-gray-sampled.jpg"] = cjpeg(gray, "-grayscale", "-sample", "2x2")
    files["ok-odd-420.jpg"] = cjpeg(odd, "-sample", "2x2")
    files["ok-odd-422.jpg"] = cjpeg(odd, "-sample", "2x1")
    files["ok-1x1.jpg"] = cjpeg(tiny)
    files["ok-optimized.jpg"] = cjpeg(color, "-optimize")
    files["ok-q100.jpg"] = cjpeg(color, "-quality", "100", "-sample", "1x1")
    # Quantisers above 255: 16-bit tables in an extended-sequential (SOF1) frame.
    files["ok-q2-sof1.jpg"] = cjpeg(color, "-quality", "2")
    files["ok-restart-3mcu.jpg"] = cjpeg(color, "-restart", "3B")
    files["ok-restart-1row.jpg"] = cjpeg(odd, "-restart", "1", "-sample", "2x2")
    files["ok-restart-gray.jpg"] = cjpeg(gray, "-restart", "5B")
    # Restart interval that divides the MCU count: no marker after the last MCU.
    files["ok-restart-even.jpg"] = cjpeg(color, "-restart", "4B", "-sample", "2x2")
    # Tall and square pictures for streams of several slices, with restart markers.
    files["ok-tall-gray-restart.jpg"] = cjpeg(picture(64, 400, 6, gray=True), "-restart", "5B")
    files["ok-square-420-restart.jpg"] = cjpeg(picture(256, 256, 7), "-sample", "2x2", "-restart", "7B")
    files["ok-comment.jpg"] = run(["wrjpgcom", "-comment", "A comment that stays where it was"], files["ok-444.jpg"])
    exif = b"Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x00" + bytes(range(64))
    icc = b"ICC_PROFILE\x00\x01\x01" + bytes(200)
    base = files["ok-420.jpg"]
    files["ok-exif-icc.jpg"] = insert_after_soi(base, segment(0xE1, exif), segment(0xE2, icc), segment(0xFE, b"note"))
    files["ok-trailing.jpg"] = base + b"trailing bytes after the end of the image\x00\xff\xd9 and more"
    rnd = random.Random(5)
    files["ok-trailing-big.jpg"] = base + bytes(rnd.getrandbits(8) for _ in range(70000))

    files["refused-progressive.jpg"] = cjpeg(color, "-progressive")
    files["refused-arithmetic.jpg"] = cjpeg(color, "-arithmetic")
    sof = find_marker(base, 0xC0)
    twelve = bytearray(base)
    twelve[sof + 4] = 12
    files["refused-12bit.jpg"] = bytes(twelve)
    lossless = bytearray(base)
    lossless[sof + 1] = 0xC3
    files["refused-lossless.jpg"] = bytes(lossless)
    # Sequential, one scan per component.
    script = os.path.join(out, "scans.txt")
    with open(script, "w") as f:
        f.write("0;\n1;\n2;\n")
    files["refused-multiscan.jpg"] = run(["jpegtran", "-scans", script], base)
    os.remove(script)
    sos = find_marker(base, 0xDA)
    files["refused-truncated.jpg"] = base[: sos + (len(base) - sos) // 2]
    corrupt = bytearray(base)
    for i in range(sos + 40, len(base) - 40, 97):
        corrupt[i] ^= 0x5A
    files["refused-corrupt.jpg"] = bytes(corrupt)
    files["refused-junk-before-eoi.jpg"] = base[:-2] + b"\x12\x34\x56" + base[-2:]
    files["refused-empty.jpg"] = b""
    files["refused-not-jpeg.jpg"] = b"GIF89a" + bytes(100)

    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
