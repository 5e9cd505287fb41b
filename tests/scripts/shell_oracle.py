#!/usr/bin/env python3
"""Independent answers for several suites, computed with Python's own libraries.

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
  desktop FILE ...          for each file a line "file<TAB>hex of its name", then the
                            keys of its "Desktop Entry" group read by the Desktop Entry
                            rules, "key<TAB>hex of the value" each; for Exec the
                            arguments instead, "Exec<TAB>hex of the argument" each, and
                            "error<TAB>..." for a line or value the rules refuse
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


def unescape_string(value):
    """A string value with the escapes of the key-file format taken off."""
    out, i = "", 0
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    while i < len(value):
        c = value[i]
        if c == "\\":
            if i + 1 >= len(value) or value[i + 1] not in escapes:
                raise ValueError("bad escape in " + repr(value))
            out += escapes[value[i + 1]]
            i += 2
            continue
        if ord(c) < 0x20 or ord(c) == 0x7F:
            raise ValueError("control character in " + repr(value))
        out += c
        i += 1
    return out


def exec_arguments(command):
    """The arguments of an unescaped Exec value by its quoting rules; "%%" is a "%", and a
    field code such as "%f", an argument of its own, stays as written."""
    args, current, quoted, started, i = [], "", False, False, 0
    reserved = " \t\n\"'\\><~|&;$*?#()`"
    while i < len(command):
        c = command[i]
        if quoted:
            if c == "\\":
                if i + 1 >= len(command) or command[i + 1] not in "\"`$\\":
                    raise ValueError("bad quoted escape in " + repr(command))
                current += command[i + 1]
                i += 2
                continue
            if c == '"':
                quoted = False
            elif c in "`$":
                raise ValueError("unescaped " + c + " in quotes in " + repr(command))
            elif c == "%":
                if command[i + 1:i + 2] != "%":
                    raise ValueError("field code in " + repr(command))
                current += "%"
                i += 1
            else:
                current += c
        elif c == " ":
            if started:
                args.append(current)
            current, started = "", False
        elif c == '"':
            quoted, started = True, True
        elif c == "%":
            code = command[i + 1:i + 2]
            alone = not started and command[i + 2:i + 3] in ("", " ")
            if code != "%" and (code == "" or code not in "fFuUick" or not alone):
                raise ValueError("field code inside an argument in " + repr(command))
            # A field code stands alone and is kept as written ("%f").
            current += "%" if code == "%" else "%" + code
            started = True
            i += 1
        elif c in reserved:
            raise ValueError("reserved character outside quotes in " + repr(command))
        else:
            current += c
            started = True
        i += 1
    if quoted:
        raise ValueError("open quote in " + repr(command))
    if started:
        args.append(current)
    return args


def desktop(args):
    for name in args:
        print("file\t" + name.encode().hex())
        desktop_entry(name)


def desktop_entry(name):
    group = None
    try:
        for line in open(name, encoding="utf-8").read().split("\n"):
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line.strip()[1:-1]
                continue
            if group != "Desktop Entry":
                continue
            if "=" not in line:
                raise ValueError("no key in " + repr(line))
            key, value = line.split("=", 1)
            # Blanks around "=" are not part of the key or the value.
            key, value = key.strip(" "), unescape_string(value.strip(" "))
            if key == "Exec":
                for arg in exec_arguments(value):
                    print("Exec\t" + arg.encode().hex())
            else:
                print(key + "\t" + value.encode().hex())
    except ValueError as e:
        print("error\t" + str(e))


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
     "uuencode": uuencode, "uudecode": uudecode, "desktop": desktop}[sys.argv[1]](sys.argv[2:])
