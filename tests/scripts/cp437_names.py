#!/usr/bin/env python3
"""Entry names as Python's zipfile sees them.

  cp437_names.py make OUT.zip NAME...   write one stored entry per NAME; a name that is
                                        not pure ASCII is stored in code page 437
                                        without the UTF-8 flag (bit 11), except a name
                                        starting with "utf8:", which is stored as UTF-8
                                        with the flag
  cp437_names.py list ZIP               only read

Both print the names zipfile reads back, in central-directory order, as a JSON array.
"""
import json
import sys
import zipfile


def make(path, names):
    # zipfile writes every non-ASCII name as flagged UTF-8. Write each code-page-437
    # name as an ASCII placeholder of the same byte length, then put the real bytes in
    # its place in the local and the central header (no checksum covers names).
    patches = []
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as zf:
        for i, name in enumerate(names):
            if name.startswith("utf8:"):
                zf.writestr(name[5:], b"data")
                continue
            raw = name.encode("cp437")
            if raw.isascii():
                zf.writestr(name, b"data")
                continue
            holder = ("~%03d" % i).ljust(len(raw), "~")
            if len(holder) != len(raw):
                raise SystemExit("name too short for a placeholder: %r" % name)
            zf.writestr(holder, b"data")
            patches.append((holder.encode("ascii"), raw))
    with open(path, "rb") as f:
        data = f.read()
    for holder, raw in patches:
        if data.count(holder) != 2:
            raise SystemExit("placeholder not found twice: %r" % holder)
        data = data.replace(holder, raw)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 3 and sys.argv[1] == "list":
        pass
    else:
        raise SystemExit(__doc__)
    with zipfile.ZipFile(sys.argv[2]) as zf:
        names = [info.filename for info in zf.infolist()]
    sys.stdout.write(json.dumps(names, ensure_ascii=True) + "\n")


if __name__ == "__main__":
    main()
