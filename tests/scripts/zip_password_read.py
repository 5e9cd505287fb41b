#!/usr/bin/env python3
"""Reads one entry of a ZIP archive with Python's zipfile under each password given (as
the hex of its bytes), and prints one line per password: "ok HEX" with the entry's data,
or "fail" with the error zipfile raised (a wrong password, or data that fails its CRC).

    zip_password_read.py ARCHIVE NAME PASSWORD_HEX..."""
import sys
import zipfile


def main():
    archive, name = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(archive) as z:
        for pw in sys.argv[3:]:
            try:
                print("ok", z.read(name, pwd=bytes.fromhex(pw)).hex())
            except Exception as e:  # noqa: BLE001 - every failure is a refusal here
                print("fail", type(e).__name__, str(e).replace("\n", " "))


if __name__ == "__main__":
    main()
