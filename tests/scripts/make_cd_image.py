#!/usr/bin/env python3
"""Writes a CD image as a cue sheet and one bin file, and prints its CDDB disc id.

usage: make_cd_image.py OUT_BASE [--data-first] SECTORS [SECTORS ...]

Each SECTORS is one audio track's length in 2352-byte sectors; --data-first puts a
MODE1 data track of 300 sectors before them. Track n's audio bytes are the bytes
(i * 7 + n * 31) & 0xFF for i from 0, so a test can compute them. Prints the disc id,
the track frame offsets (with the 150-frame lead-in) and the disc length in seconds, as
a CDDB query sends them.
"""
import sys

SECTOR = 2352


def audio_bytes(number, sectors):
    n = sectors * SECTOR
    # The pattern repeats every 256 bytes.
    block = bytes(((i * 7 + number * 31) & 0xFF) for i in range(256))
    return (block * (n // 256 + 1))[:n]


def main():
    args = sys.argv[1:]
    base = args.pop(0)
    data_first = False
    if args and args[0] == "--data-first":
        data_first = True
        args.pop(0)
    lengths = [int(a) for a in args]
    tracks = []  # (number, kind, sectors)
    number = 1
    if data_first:
        tracks.append((number, "MODE1/2352", 300))
        number += 1
    for s in lengths:
        tracks.append((number, "AUDIO", s))
        number += 1
    bin_name = base + ".bin"
    cue = ['FILE "%s" BINARY' % bin_name.split("/")[-1]]
    offsets = []
    lba = 0
    with open(bin_name, "wb") as f:
        for num, kind, sectors in tracks:
            cue.append("  TRACK %02d %s" % (num, kind))
            m, s, fr = lba // (75 * 60), (lba // 75) % 60, lba % 75
            cue.append("    INDEX 01 %02d:%02d:%02d" % (m, s, fr))
            offsets.append(lba + 150)
            if kind == "AUDIO":
                f.write(audio_bytes(num, sectors))
            else:
                f.write(bytes(SECTOR * sectors))
            lba += sectors
    with open(base + ".cue", "w") as f:
        f.write("\n".join(cue) + "\n")
    leadout = lba + 150
    total = leadout // 75 - offsets[0] // 75

    def digits(n):
        return sum(int(c) for c in str(n))

    checksum = sum(digits(o // 75) for o in offsets)
    discid = ((checksum % 0xFF) << 24) | (total << 8) | len(offsets)
    print("%08x" % discid, len(offsets), " ".join(str(o) for o in offsets), leadout // 75)


if __name__ == "__main__":
    main()
