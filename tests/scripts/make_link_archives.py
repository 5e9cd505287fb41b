#!/usr/bin/env python3
"""Writes archives holding hard and symbolic links, each with the tools of its format,
from one small tree with hard-linked files and links (kept in OUT/src):
  gnu.tar, bsd.tar, bsd.tgz   GNU tar and bsdtar: later names of a file are hard links
  newc.cpio, odc.cpio         GNU cpio (newc: the data with the last name) and bsdcpio
  rr.iso                      xorriso with Rock Ridge: symbolic links
  udf.iso                     genisoimage -udf -R: the UDF side keeps each link as an
                              empty file, the Rock Ridge side the link
  links.xar                   bsdtar's XAR: symbolic links, hard links by inode
  links.rar                   RAR 5 hard links and a file copy (make_rar5.py)
  names.tar                   names that are no UTF-8 (Latin-1 bytes), a hard link and a
                              symbolic link to such a name
Usage: make_link_archives.py OUT"""
import os
import subprocess
import sys

out = os.path.abspath(sys.argv[1])
src = os.path.join(out, "src")


def run(args, cwd=None, stdin=None):
    subprocess.run(args, cwd=cwd, input=stdin, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


write(os.path.join(src, "a.txt"), b"hello\n")
write(os.path.join(src, "s.txt"), b"solo\n")
write(os.path.join(src, "e", "empty.txt"), b"")
os.link(os.path.join(src, "a.txt"), os.path.join(src, "c.txt"))
os.makedirs(os.path.join(src, "d"), exist_ok=True)
os.link(os.path.join(src, "a.txt"), os.path.join(src, "d", "b.txt"))
os.link(os.path.join(src, "e", "empty.txt"), os.path.join(src, "e", "empty-link.txt"))
os.symlink("a.txt", os.path.join(src, "sym"))
os.symlink("../s.txt", os.path.join(src, "d", "up"))

# The order fixes which name holds the data: a.txt, then its links c.txt and d/b.txt.
order = ["a.txt", "c.txt", "d", "d/b.txt", "d/up", "e", "e/empty.txt", "e/empty-link.txt", "s.txt", "sym"]
run(["tar", "--no-recursion", "-cf", os.path.join(out, "gnu.tar")] + order, cwd=src)
run(["bsdtar", "-n", "-cf", os.path.join(out, "bsd.tar")] + order, cwd=src)
run(["bsdtar", "-n", "-czf", os.path.join(out, "bsd.tgz")] + order, cwd=src)
listing = "".join(name + "\n" for name in order).encode()
run(["sh", "-c", "cpio -o -H newc >" + os.path.join(out, "newc.cpio")], cwd=src, stdin=listing)
run(["sh", "-c", "bsdcpio -o --format odc >" + os.path.join(out, "odc.cpio")], cwd=src, stdin=listing)
run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", os.path.join(out, "rr.iso"), src])
run(["genisoimage", "-quiet", "-udf", "-R", "-o", os.path.join(out, "udf.iso"), src])
run(["bsdtar", "-n", "--format", "xar", "-cf", os.path.join(out, "links.xar")] + order, cwd=src)
run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_rar5.py"),
     os.path.join(out, "links.rar"), "a.txt=hello\n", "d/b.txt=beta\n", "hardlink:c.txt=a.txt",
     "filecopy:d/copy.txt=d/b.txt", "hardlink:d/again.txt=c.txt", "z.txt=last\n"])

# Names as Latin-1 bytes, which are no UTF-8: tar keeps the bytes it is given.
names = os.path.join(out, "names-src")
os.makedirs(names, exist_ok=True)
bnames = os.fsencode(names)
write(os.path.join(bnames, b"caf\xe9.txt"), b"latin-1 name\n")
os.makedirs(os.path.join(bnames, b"d\xfcr"), exist_ok=True)
os.link(os.path.join(bnames, b"caf\xe9.txt"), os.path.join(bnames, b"d\xfcr", b"gr\xfc\xdf.txt"))
os.symlink(b"caf\xe9.txt", os.path.join(bnames, b"\xe0-link"))
write(os.path.join(bnames, "plain-é.txt".encode()), b"utf-8 name\n")
run(["tar", "--no-recursion", "-cf", os.path.join(out, "names.tar"), b"caf\xe9.txt", b"d\xfcr",
     b"d\xfcr/gr\xfc\xdf.txt", b"\xe0-link", "plain-é.txt".encode()], cwd=names)
