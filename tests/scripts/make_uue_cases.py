#!/usr/bin/env python3
"""Writes UUE streams, whole and damaged, with Python's binascii, and says for each
what binascii makes of its data lines. OUT/data.bin is 1,024 bytes (22 lines of 45,
one of 34: data lines 2 to 24, the line of length 0 is line 25, "end" line 26);
OUT/data35.bin is 1,025 bytes (its last data line, line 24, holds 35).
Whole:   backtick.uue (zero as "`"), blanks.uue (zero as " "), crlf.uue (CR LF line
         ends), stale.uue (of data35.bin, its last group filled with the bytes of the
         line before, as encoders that reuse their line buffer write it)
Damaged: badchar.uue (line 6 holds "a", outside the alphabet), shorter.uue (line 6
         says 44 bytes and carries 45), lastshorter.uue (of data35.bin, line 24 says 34
         and carries 35), wrongstale.uue (of data35.bin, line 24's last group holds
         other bytes than the line before), cut.uue (line 6 lost its last characters),
         afterend.uue (a data line, line 26, after the line of length 0)
Several: several.uue (backtick.uue's block, then a block each for "two.txt" and
         "three tool.sh": several files in one stream)
Prints one line per stream: its name, then "ok LENGTH" or "refused".
Usage: make_uue_cases.py OUT"""
import binascii
import os
import sys

out = sys.argv[1]


def lines_of(data, backtick=True):
    return [binascii.b2a_uu(data[i:i + 45], backtick=backtick).decode().rstrip("\n")
            for i in range(0, len(data), 45)]


def group_chars(data):
    """The characters of whole 3-byte groups, zero padded, with "`" for zero."""
    text = ""
    for i in range(0, len(data), 3):
        g = data[i:i + 3].ljust(3, b"\0")
        n = (g[0] << 16) | (g[1] << 8) | g[2]
        for shift in (18, 12, 6, 0):
            v = (n >> shift) & 63
            text += chr(v + 32) if v else "`"
    return text


def write(name, body, zero_line="`", newline="\n"):
    with open(os.path.join(out, name), "w", newline="") as f:
        f.write(newline.join(["begin 644 " + name[:-4]] + body + [zero_line, "end", ""]))


def verdict(name):
    data = b""
    with open(os.path.join(out, name), "rb") as f:
        for line in f.read().split(b"\n")[1:]:
            if line.rstrip(b"\r") == b"end":
                break
            try:
                data += binascii.a2b_uu(line)
            except binascii.Error:
                return "refused"
    return "ok %d" % len(data)


data = bytes((i * 13 + 5) % 256 for i in range(1024))
data35 = bytes((i * 7 + 1) % 251 for i in range(1025))
for name, payload in (("data.bin", data), ("data35.bin", data35)):
    with open(os.path.join(out, name), "wb") as f:
        f.write(payload)
lines = lines_of(data)
lines35 = lines_of(data35)

write("backtick.uue", lines)
write("blanks.uue", lines_of(data, backtick=False), zero_line=" ")
write("crlf.uue", lines, newline="\r\n")
previous, last = data35[22 * 45 - 45:22 * 45], data35[22 * 45:]
write("stale.uue", lines35[:-1] + [chr(32 + len(last)) + group_chars(last + previous[len(last):36])])

bad = list(lines)
bad[4] = bad[4][:10] + "a" + bad[4][11:]
write("badchar.uue", bad)
shorter = list(lines)
shorter[4] = chr(ord(shorter[4][0]) - 1) + shorter[4][1:]
write("shorter.uue", shorter)
lastshorter = list(lines35)
lastshorter[-1] = chr(ord(lastshorter[-1][0]) - 1) + lastshorter[-1][1:]
write("lastshorter.uue", lastshorter)
other = bytes(b ^ 0x55 for b in previous[len(last):36])
write("wrongstale.uue", lines35[:-1] + [chr(32 + len(last)) + group_chars(last + other)])
cut = list(lines)
cut[4] = cut[4][:-3]
write("cut.uue", cut)
write("afterend.uue", lines + ["`"] + lines[:1])
with open(os.path.join(out, "several.uue"), "w", newline="") as f:
    f.write("\n".join(["begin 644 several"] + lines + ["`", "end", "", "begin 600 two.txt"] +
                      lines_of(b"second file\n") + ["`", "end", "begin 755 three tool.sh"] +
                      lines_of(b"#!/bin/sh\n") + ["`", "end", ""]))

for name in sorted(os.listdir(out)):
    if name.endswith(".uue"):
        print(name, verdict(name))
