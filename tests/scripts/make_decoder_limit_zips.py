#!/usr/bin/env python3
"""Archives whose headers ask a decoder for more than they should, for the tests of the
decoder memory limit and of entries that give more than their stated size.
Usage: make_decoder_limit_zips.py COMMAND ARGS [COMMAND ARGS ...], run in turn:

  lzma-window OUT.zip
      A 117-byte archive: one LZMA entry whose header asks for a 4 GiB dictionary
      (0xFFFFFFFF) and whose stated size (0xFFFFFFF0) claims as much.
  declared-size IN.zip OUT.zip SIZE
      IN.zip with every entry's uncompressed size set to SIZE in the local and the
      central header (data, CRC and compressed size unchanged).
  ppmd-memory IN.zip OUT.zip MIB
      IN.zip with the model memory of every PPMd (method 98) entry's header word set to
      MIB (1 to 256); order and restoration method unchanged.
"""
import struct
import sys

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
END = struct.Struct("<IHHHHIIH")


def lzma_window(out):
    name = b"a"
    # ZIP LZMA header (version 9.7, 5 property bytes: lc 3, lp 0, pb 2, dictionary 4 GiB),
    # then the range coder's first bytes.
    data = bytes([9, 7, 5, 0, 0x5D]) + struct.pack("<I", 0xFFFFFFFF) + bytes(8)
    size = 0xFFFFFFF0
    local = LOCAL.pack(0x04034B50, 63, 2, 14, 0, 0x5021, 0, len(data), size, len(name), 0)
    central = CENTRAL.pack(0x02014B50, 63, 63, 2, 14, 0, 0x5021, 0, len(data), size, len(name), 0, 0, 0, 0,
                           0x20, 0)
    body = local + name + data
    end = END.pack(0x06054B50, 0, 0, 1, 1, len(central) + len(name), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + name + end)


def entries(raw):
    """(central header offset, local header offset, method) of each entry."""
    pos = raw.rindex(b"PK\x05\x06")
    _, _, _, _, count, _, start, _ = END.unpack_from(raw, pos)
    for _ in range(count):
        fields = CENTRAL.unpack_from(raw, start)
        assert fields[0] == 0x02014B50
        method, nlen, xlen, clen, local = fields[4], fields[10], fields[11], fields[12], fields[16]
        yield start, local, method
        start += CENTRAL.size + nlen + xlen + clen


def declared_size(src, out, size):
    raw = bytearray(open(src, "rb").read())
    for central, local, _ in entries(bytes(raw)):
        struct.pack_into("<I", raw, central + 24, size)
        struct.pack_into("<I", raw, local + 22, size)
    open(out, "wb").write(raw)


def ppmd_memory(src, out, mib):
    raw = bytearray(open(src, "rb").read())
    for _, local, method in entries(bytes(raw)):
        if method != 98:
            continue
        fields = LOCAL.unpack_from(raw, local)
        data = local + LOCAL.size + fields[9] + fields[10]
        word = struct.unpack_from("<H", raw, data)[0]
        word = (word & 0xF00F) | ((mib - 1) << 4)
        struct.pack_into("<H", raw, data, word)
    open(out, "wb").write(raw)


def main():
    args = sys.argv[1:]
    while args:
        cmd = args.pop(0)
        if cmd == "lzma-window":
            lzma_window(args.pop(0))
        elif cmd == "declared-size":
            declared_size(args.pop(0), args.pop(0), int(args.pop(0)))
        elif cmd == "ppmd-memory":
            ppmd_memory(args.pop(0), args.pop(0), int(args.pop(0)))
        else:
            sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
