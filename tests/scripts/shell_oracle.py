#!/usr/bin/env python3
"""Independent answers for the shell suite, computed with Python's own libraries.

  dosdate DATE:TIME ...     TDateTime of each DOS date and time word pair (decimal),
                            "invalid" where datetime refuses the fields
  filetime VALUE ...        TDateTime of each FILETIME (decimal), "invalid" when past
                            datetime's calendar, "syserr" at 2**63 and above
  thousands VALUE ...       each number with "," between groups of three digits
  inidump FILE              every section, key and value configparser reads, one
                            "section<TAB>key<TAB>value" line each
  uuencode FILE ...         the UU lines (backtick for zero) of each file's bytes, CR LF
                            ended, each file's lines followed by a line "#END"
  uudecode FILE OUT ...     decodes the UU body of each FILE into its OUT, prints the
                            begin lines
"""
import binascii
import configparser
import datetime
import sys

EPOCH = datetime.datetime(1899, 12, 30)


def to_tdatetime(moment):
    """Whole days since 1899-12-30, time of day counted forward also before it."""
    days = (moment.date() - EPOCH.date()).days
    ms = (moment.hour * 3600 + moment.minute * 60 + moment.second) * 1000 + moment.microsecond // 1000
    frac = ms / 86400000
    return days + frac if days >= 0 else days - frac


def dosdate(args):
    for pair in args:
        d, t = (int(x) for x in pair.split(":"))
        try:
            moment = datetime.datetime((d >> 9) + 1980, (d >> 5) & 15, d & 31,
                                       t >> 11, (t >> 5) & 63, (t & 31) * 2)
        except ValueError:
            print("invalid")
            continue
        print(repr(to_tdatetime(moment)))


def filetime(args):
    for text in args:
        v = int(text)
        if v >= 2 ** 63:
            print("syserr")
            continue
        ms = v // 10000
        try:
            moment = datetime.datetime(1601, 1, 1) + datetime.timedelta(milliseconds=ms)
        except OverflowError:
            print("invalid")
            continue
        print(repr(to_tdatetime(moment)))


def thousands(args):
    for text in args:
        print(f"{int(text):,}")


def inidump(args):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    with open(args[0], encoding="utf-8-sig") as f:
        parser.read_file(f)
    for section in parser.sections():
        for key, value in parser.items(section):
            print(f"{section}\t{key}\t{value}")


def uuencode(args):
    for name in args:
        data = open(name, "rb").read()
        out = b""
        for i in range(0, len(data), 45):
            out += binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b"\n") + b"\r\n"
        sys.stdout.buffer.write(out + b"#END\n")


def uudecode(args):
    for source, target in zip(args[0::2], args[1::2]):
        lines = open(source, "rb").read().split(b"\r\n")
        start = next(i for i, l in enumerate(lines) if b"begin " in l)
        print(lines[start][lines[start].index(b"begin "):].decode("latin-1"))
        data = b""
        for line in lines[start + 1:]:
            if line == b"end":
                break
            data += binascii.a2b_uu(line)
        open(target, "wb").write(data)


if __name__ == "__main__":
    {"dosdate": dosdate, "filetime": filetime, "thousands": thousands, "inidump": inidump,
     "uuencode": uuencode, "uudecode": uudecode}[sys.argv[1]](sys.argv[2:])
