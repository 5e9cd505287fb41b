#!/usr/bin/env python3
"""Times veskaction's "Add to new zip file..." against the engine alone on selections of
many small files, side by side, and reports ratios.

    bench/compare_action.py BUILD_DIR [--counts 2000,20000] [--size BYTES] [--runs N]
                            [--work DIR] [--baseline OLD_BUILD_DIR] [--program]
                            [--typed-name] [--clipboard-manager]

For each count, a folder of that many text files (10 bytes each, or --size bytes) is the
selection: vesk-action-bench adds it as the context menu's "Add to new zip file..." does
(from the list file to the closed archive, offscreen) and vesk-bench create packs the
same files with the same method and level (Deflate, Normal). With --program, veskaction itself also runs as the context menu starts it, on
a private X server (Xvfb), its save dialog answered by Enter as a user would: reported are
the time from Enter until the archive is whole (its directory lists every file) and until
the process has ended. Reported: the wall time of each, the add's time against the engine's, the
add's processor time, the longest the add went without taking events (how long Cancel
or a repaint waits at worst), and how the add's time grows from the smallest count to
each larger one against how the count grows. With --baseline, the programs of another
build tree run in the same rounds. With --typed-name the archive's name is typed into the
save dialog (select all, then the name) as a keyboard user does, and with
--clipboard-manager a clipboard manager owns the display's CLIPBOARD_MANAGER selection and
never answers: a program that hands it anything at exit waits its toolkit's whole limit. Nothing is timed in the tests; this script is run by
hand and its figures go into the notes.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_engine import run  # noqa: E402
from compare_window import builds, label, load_note  # noqa: E402


def selection(work, count, size=10):
    """A folder of count text files of size bytes (at least 10)."""
    folder = os.path.join(work, f"sel{count}x{size}")
    if not os.path.isdir(folder):
        os.makedirs(folder)
        for i in range(count):
            line = b"%09d\n" % i
            words = b" ".join(b"w%d" % ((i * 7919 + k * 104729) % 5003) for k in range(size // 4 + 1))
            with open(os.path.join(folder, "file%06d.txt" % i), "wb") as f:
                f.write((line + words)[:max(size, len(line))])
    return folder


class XServer:
    """A private X server (Xvfb) and a keyboard on it, through the X libraries' XTEST."""

    def __init__(self):
        import ctypes
        self.display = None
        for n in range(91, 120):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                self.display = f":{n}"
                break
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                                 ctypes.c_ulong]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        deadline = time.monotonic() + 10
        self.conn = None
        while self.conn is None and time.monotonic() < deadline:
            time.sleep(0.05)
            self.conn = self.x11.XOpenDisplay(self.display.encode())
        if not self.conn:
            sys.exit("Xvfb did not start")
        # A window manager, as on a desktop, where there is one.
        self.wm = None
        if shutil.which("openbox"):
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)

    def window(self, title):
        """The id of the window of that title, or None."""
        out = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
        for line in out.splitlines():
            words = line.split(None, 1)
            if len(words) == 2 and words[1].startswith(f'"{title}"'):
                return int(words[0], 16)
        return None

    def focus(self, window):
        """Gives window the keyboard, as a window manager would on a click (there is none)."""
        self.x11.XSetInputFocus(self.conn, window, 2, 0)  # RevertToParent, CurrentTime
        self.x11.XFlush(self.conn)

    def press(self, key, modifier=None):
        held = None
        if modifier is not None:
            held = self.x11.XKeysymToKeycode(self.conn, self.x11.XStringToKeysym(modifier.encode()))
            self.xtst.XTestFakeKeyEvent(self.conn, held, 1, 0)
        code = self.x11.XKeysymToKeycode(self.conn, self.x11.XStringToKeysym(key.encode()))
        self.xtst.XTestFakeKeyEvent(self.conn, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.conn, code, 0, 0)
        if held is not None:
            self.xtst.XTestFakeKeyEvent(self.conn, held, 0, 0)
        self.x11.XFlush(self.conn)

    def type(self, text):
        """Types text of letters, digits and dots, a key at a time."""
        for ch in text:
            if not (ch.isascii() and (ch.isalnum() or ch == ".")) or ch.isupper():
                sys.exit(f"cannot type {ch!r}")
            self.press("period" if ch == "." else ch)
            time.sleep(0.02)

    def own_clipboard_manager(self):
        """Takes the CLIPBOARD_MANAGER selection and never answers a request for it."""
        window = self.x11.XCreateSimpleWindow(self.conn, self.x11.XDefaultRootWindow(self.conn), 0, 0, 1, 1, 0, 0, 0)
        atom = self.x11.XInternAtom(self.conn, b"CLIPBOARD_MANAGER", 0)
        self.x11.XSetSelectionOwner(self.conn, atom, window, 0)
        self.x11.XFlush(self.conn)

    def close(self):
        if self.wm is not None:
            self.wm.terminate()
            self.wm.wait()
        self.proc.terminate()
        self.proc.wait()


def list_file(work, paths):
    """A list file as the context menu writes it: a compressed flag, the count, then
    each path as its 16-bit byte length and UTF-16LE, the entries as one zlib stream."""
    body = b"".join(struct.pack("<H", len(p.encode("utf-16-le"))) + p.encode("utf-16-le") for p in paths)
    name = os.path.join(work, "selection.lst")
    with open(name, "wb") as f:
        f.write(struct.pack("<bi", 1, len(paths)) + zlib.compress(body, 8))
    return name


def whole(archive, count):
    """Whether the archive's directory lists count entries."""
    try:
        with zipfile.ZipFile(archive) as z:
            return len(z.infolist()) == count
    except (OSError, zipfile.BadZipFile, EOFError):
        return False


def program_run(x, veskaction, work, folder, count, typed=False):
    """veskaction's add of every file in folder, its save dialog answered by Enter (after
    typing the proposed name anew when typed): (seconds from Enter until the archive is
    whole, until the process ended)."""
    names = sorted(n for n in os.listdir(folder) if not n.endswith(".zip"))
    # The dialog proposes the first file's name with ".zip", in its folder.
    archive = os.path.join(folder, os.path.splitext(names[0])[0] + ".zip")
    if os.path.exists(archive):
        os.remove(archive)
    # One home per program, kept from run to run: a user's settings are there already.
    home = os.path.join(work, "home-%08x" % (zlib.crc32(os.path.abspath(veskaction).encode())))
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, DISPLAY=x.display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    listed = list_file(work, [os.path.join(folder, n) for n in names])
    proc = subprocess.Popen([veskaction, "-vksAddToNew", listed], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    dialog = None
    while dialog is None:
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            sys.exit("veskaction showed no save dialog")
        time.sleep(0.05)
        dialog = x.window("Vesk - Save archive")
    time.sleep(0.5)  # the dialog settles: its list is read and the name field has the keys
    x.focus(dialog)
    time.sleep(0.1)
    if typed:
        x.press("a", "Control_L")
        x.type(os.path.basename(archive))
        time.sleep(0.3)  # the name field's completion has seen the last key
    x.press("Return")
    enter = time.monotonic()
    written = None
    while proc.poll() is None or written is None:
        if written is None and whole(archive, count):
            written = time.monotonic() - enter
        if proc.poll() is not None and written is None:
            if not whole(archive, count):
                sys.exit(f"veskaction ended ({proc.returncode}) without a whole archive")
            written = time.monotonic() - enter
        if time.monotonic() - enter > 120:
            proc.kill()
            sys.exit("veskaction did not end")
        time.sleep(0.002)
    ended = time.monotonic() - enter
    if proc.returncode != 0:
        sys.exit(f"veskaction ended with {proc.returncode}")
    os.remove(archive)
    return written, ended


def action_run(argv):
    """Runs vesk-action-bench once; returns the figures it prints."""
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:500]}")
    return {key: float(value) for key, value in (line.split() for line in proc.stdout.decode().splitlines())}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--counts", default="2000,20000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work")
    parser.add_argument("--baseline")
    parser.add_argument("--size", type=int, default=10)
    parser.add_argument("--program", action="store_true")
    parser.add_argument("--typed-name", action="store_true")
    parser.add_argument("--clipboard-manager", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.baseline = os.path.abspath(args.baseline) if args.baseline else None
    counts = [int(c) for c in args.counts.split(",")]
    work = args.work or tempfile.mkdtemp(prefix="vesk-action-compare-")
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "out.zip")
    print(f"veskaction add against vesk-bench create; {load_note()}")
    x = XServer() if args.program else None
    if x is not None and args.clipboard_manager:
        x.own_clipboard_manager()
    first = {}
    for count in counts:
        folder = selection(work, count, args.size)
        names = sorted(n for n in os.listdir(folder) if not n.endswith(".zip"))
        seen = {}
        for _ in range(args.runs):
            for tag, tree in builds(args.build, args.baseline):
                engine = os.path.join(tree, "bench", "vesk-bench")
                action = os.path.join(tree, "bench", "vesk-action-bench")
                if os.path.exists(archive):
                    os.remove(archive)
                # The add's method and level: Deflate, Normal (veskaction's default).
                t, _, cpu = run([engine, "create", archive, "-l", "6", *names], cwd=folder)
                seen.setdefault(label(tag, "engine"), []).append({"time": t, "cpu": cpu})
                figures = action_run([action, "add", archive, folder])
                if int(figures["entries"]) != count:
                    sys.exit(f"the add stored {int(figures['entries'])} of {count} files")
                seen.setdefault(label(tag, "add"), []).append(
                    {"time": figures["add"], "cpu": figures["cpu"], "wait": figures["wait"]})
                if x is not None:
                    written, ended = program_run(x, os.path.join(tree, "bin", "veskaction"), work,
                                                 folder, count, args.typed_name)
                    seen.setdefault(label(tag, "program"), []).append({"written": written, "ended": ended})
        print(f"\n{count} files of {args.size} bytes:")
        for tag, _ in builds(args.build, args.baseline):
            engine = statistics.median(f["time"] for f in seen[label(tag, "engine")])
            add = statistics.median(f["time"] for f in seen[label(tag, "add")])
            cpu = statistics.median(f["cpu"] for f in seen[label(tag, "add")])
            wait = max(f["wait"] for f in seen[label(tag, "add")])
            line = (f"  {label(tag, 'add'):14s} {add:8.3f} s  cpu {cpu:7.3f} s  engine {engine:7.3f} s  "
                    f"add/engine {add / engine:5.2f}  longest without events {wait:6.3f} s")
            key = tag or "only"
            if key in first:
                c0, a0 = first[key]
                line += f"  growth {add / a0:6.1f} x for {count / c0:4.1f} x the files"
            else:
                first[key] = (count, add)
            print(line)
            if x is not None:
                runs = seen[label(tag, "program")]
                written = statistics.median(f["written"] for f in runs)
                ended = statistics.median(f["ended"] for f in runs)
                print(f"  {label(tag, 'veskaction'):14s} whole {written:8.3f} s after Enter "
                      f"(engine x {written / engine:5.2f}, runs {' '.join('%.3f' % f['written'] for f in runs)})  "
                      f"ended {ended:8.3f} s after Enter (runs {' '.join('%.3f' % f['ended'] for f in runs)})")
    if x is not None:
        x.close()


if __name__ == "__main__":
    main()
