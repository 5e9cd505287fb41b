#!/usr/bin/env python3
"""Makes the archives the 7-Zip bridge and view tests read, with the tools that write
each format: 7z (7z archives, volume sets, hostile names by renaming), tar with gzip,
bzip2 and xz, xorriso and genisoimage (ISO 9660 and UDF images), gcab (CAB), rpmbuild
(RPM), dpkg-deb (DEB) and cpio, and Python's tarfile for the hostile tar archives.

Usage: make_7zip_archives.py OUTDIR

OUTDIR/src holds the files the archives were made of; every archive lies in OUTDIR.
A format whose tool is missing is left out (the tests that need it say so)."""

import os
import random
import shutil
import subprocess
import sys
import tarfile
import io

STAMP = 1623752430  # 2021-06-15 10:20:30 UTC


def run(argv, cwd=None, quiet=True):
    r = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(argv), r.stdout.decode(errors="replace")))


def have(tool):
    return shutil.which(tool) is not None


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (STAMP, STAMP))


def make_source(src):
    rnd = random.Random(21)
    write(os.path.join(src, "a.txt"), b"hello\n")
    write(os.path.join(src, "empty.txt"), b"")
    write(os.path.join(src, "sub", "b.txt"), "".join("%d\n" % i for i in range(1, 20001)).encode())
    write(os.path.join(src, "sub", "deeper", "c.bin"), bytes(rnd.getrandbits(8) for _ in range(65536)))
    write(os.path.join(src, "names", "\u00fc \u00f1.txt"), "unicode name\n".encode())
    write(os.path.join(src, "readonly.txt"), b"read only\n", 0o444)
    for d in ("sub/deeper", "sub", "names"):
        os.utime(os.path.join(src, d), (STAMP, STAMP))


def seven(out, args, src):
    run(["7z", "a", "-bd", "-y"] + args + [out, "."], cwd=src)


def make_7z(out, src):
    seven(os.path.join(out, "lzma.7z"), ["-m0=LZMA"], src)
    seven(os.path.join(out, "lzma2.7z"), ["-m0=LZMA2"], src)
    seven(os.path.join(out, "ppmd.7z"), ["-m0=PPMd"], src)
    seven(os.path.join(out, "bzip2.7z"), ["-m0=BZip2"], src)
    seven(os.path.join(out, "nonsolid.7z"), ["-ms=off"], src)
    seven(os.path.join(out, "enc.7z"), ["-psecret"], src)
    seven(os.path.join(out, "encns.7z"), ["-psecret", "-ms=off"], src)
    seven(os.path.join(out, "enchdr.7z"), ["-psecret", "-mhe=on"], src)
    # A volume set of 20 KiB volumes.
    seven(os.path.join(out, "vol.7z"), ["-v20k", "-m0=Copy"], src)
    # Two files of a non-solid archive damaged in their data: a CRC error for each.
    tmp = os.path.join(out, "corrupt-src")
    shutil.rmtree(tmp, ignore_errors=True)
    names = ["1good.txt", "2bad.txt", "3good.txt", "4bad.txt", "5good.txt"]
    for name in names:
        write(os.path.join(tmp, name), ("contents of %s\n" % name).encode() * 100)
    corrupt = os.path.join(out, "corrupt.7z")
    run(["7z", "a", "-bd", "-y", "-ms=off", "-m0=Copy", corrupt] + names, cwd=tmp)
    data = bytearray(open(corrupt, "rb").read())
    for name in ("2bad.txt", "4bad.txt"):
        at = data.find(("contents of %s" % name).encode())
        data[at + 5] ^= 0xFF
    open(corrupt, "wb").write(bytes(data))
    shutil.rmtree(tmp)
    # Names that try to leave the target folder.
    tmp = os.path.join(out, "hostile-src")
    shutil.rmtree(tmp, ignore_errors=True)
    write(os.path.join(tmp, "a.txt"), b"up one\n")
    write(os.path.join(tmp, "b.txt"), b"absolute\n")
    write(os.path.join(tmp, "c.txt"), b"deep up\n")
    hostile = os.path.join(out, "hostile.7z")
    run(["7z", "a", "-bd", "-y", hostile, "a.txt", "b.txt", "c.txt"], cwd=tmp)
    run(["7z", "rn", "-bd", "-y", hostile, "a.txt", "../evil7.txt", "b.txt", "/tmp/vesk-abs7-evil.txt",
         "c.txt", "x/../../../evil7deep.txt"])
    shutil.rmtree(tmp)


def make_tar(out, src):
    run(["tar", "--sort=name", "-cf", os.path.join(out, "plain.tar"), "."], cwd=src)
    run(["tar", "--sort=name", "-czf", os.path.join(out, "data.tar.gz"), "."], cwd=src)
    run(["tar", "--sort=name", "-cjf", os.path.join(out, "data.tbz2"), "."], cwd=src)
    run(["tar", "--sort=name", "-cJf", os.path.join(out, "data.txz"), "."], cwd=src)
    # Single files: gzip keeps the name, "-n" leaves it (and the time) out.
    for tool, ext in (("gzip", "gz"), ("bzip2", "bz2"), ("xz", "xz")):
        data = subprocess.run([tool, "-c", os.path.join(src, "sub", "b.txt")], stdout=subprocess.PIPE,
                              check=True).stdout
        open(os.path.join(out, "b.txt." + ext), "wb").write(data)
    data = subprocess.run(["gzip", "-n", "-c", os.path.join(src, "a.txt")], stdout=subprocess.PIPE,
                          check=True).stdout
    open(os.path.join(out, "noname.txt.gz"), "wb").write(data)
    # A gzip stream cut short.
    whole = open(os.path.join(out, "data.tar.gz"), "rb").read()
    open(os.path.join(out, "trunc.tar.gz"), "wb").write(whole[: len(whole) // 2])


def make_hostile_tar(out):
    outside = os.path.join(out, "outside")
    os.makedirs(outside, exist_ok=True)

    def add(t, name, data=None, kind=tarfile.REGTYPE, link=""):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.mtime = STAMP
        info.linkname = link
        if data is not None:
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        else:
            t.addfile(info)

    with tarfile.open(os.path.join(out, "hostile.tar"), "w", format=tarfile.GNU_FORMAT) as t:
        add(t, "../evil-up.txt", b"up\n")
        add(t, "/tmp/vesk-abs-evil.txt", b"absolute\n")
        add(t, "ok/../../evil-mid.txt", b"middle\n")
        add(t, "good.txt", b"good\n")
        # A link out of the target folder, then a file through it.
        add(t, "escape", kind=tarfile.SYMTYPE, link=outside)
        add(t, "escape/pwned.txt", b"through the link\n")
        # A link to a file outside, then a file of the same name.
        add(t, "passwd-link", kind=tarfile.SYMTYPE, link="/etc/passwd")
        add(t, "passwd-link", b"replaced, not written through\n")
        # A link that stays inside, and a hard link out.
        add(t, "inside-link", kind=tarfile.SYMTYPE, link="good.txt")
        add(t, "hard-out", kind=tarfile.LNKTYPE, link="/etc/passwd")


def make_images(out, src):
    if have("xorriso"):
        run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", os.path.join(out, "image.iso"), src])
    if have("genisoimage"):
        run(["genisoimage", "-quiet", "-udf", "-R", "-J", "-o", os.path.join(out, "udf.iso"), src])


def make_cab(out, src):
    if have("gcab"):
        run(["gcab", "-c", "-n", os.path.join(out, "files.cab"), "a.txt", "empty.txt", "sub/b.txt",
             "sub/deeper/c.bin"], cwd=src)


def make_packages(out, src):
    if have("dpkg-deb"):
        root = os.path.join(out, "deb-root")
        shutil.rmtree(root, ignore_errors=True)
        write(os.path.join(root, "DEBIAN", "control"),
              b"Package: veskprobe\nVersion: 1.0\nArchitecture: all\nMaintainer: Vesk <vesk@example.org>\n"
              b"Description: probe\n")
        write(os.path.join(root, "opt", "vesk", "a.txt"), b"hello deb\n")
        run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, os.path.join(out, "probe.deb")])
        shutil.rmtree(root)
    if have("cpio"):
        names = "a.txt\nsub\nsub/b.txt\nsub/deeper\nsub/deeper/c.bin\n"
        r = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=src, input=names.encode(),
                           stdout=subprocess.PIPE, check=True)
        open(os.path.join(out, "files.cpio"), "wb").write(r.stdout)
    if have("rpmbuild"):
        top = os.path.join(out, "rpmtop")
        shutil.rmtree(top, ignore_errors=True)
        spec = os.path.join(top, "SPECS", "probe.spec")
        write(spec, b"Name: veskprobe\nVersion: 1.0\nRelease: 1\nSummary: probe\nLicense: MIT\n"
                    b"BuildArch: noarch\n%description\nprobe\n%install\nmkdir -p %{buildroot}/opt/vesk\n"
                    b"printf 'hello rpm\\n' > %{buildroot}/opt/vesk/a.txt\n%files\n/opt/vesk/a.txt\n")
        run(["rpmbuild", "--quiet", "--define", "_topdir " + top, "--define", "_binary_payload w9.gzdio",
             "-bb", spec])
        for folder, _, files in os.walk(os.path.join(top, "RPMS")):
            for f in files:
                shutil.move(os.path.join(folder, f), os.path.join(out, "probe.rpm"))
        shutil.rmtree(top)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    src = os.path.join(out, "src")
    shutil.rmtree(src, ignore_errors=True)
    make_source(src)
    make_7z(out, src)
    make_tar(out, src)
    make_hostile_tar(out)
    make_images(out, src)
    make_cab(out, src)
    make_packages(out, src)


if __name__ == "__main__":
    main()
