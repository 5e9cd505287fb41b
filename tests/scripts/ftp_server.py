#!/usr/bin/env python3
"""An FTP server on 127.0.0.1 for the upload tests, with an optional FTP proxy in front.

Usage: ftp_server.py HOME USER PASSWORD [PROXYKIND PROXYUSER PROXYPASS LOGFILE]

Serves HOME to USER/PASSWORD with pyftpdlib on a free port. With PROXYKIND (account,
userpass, usersite, site, open, transparent) a small proxy listens on another free port:
it expects the logon commands of that kind, checks the proxy's own name and password and
the target host, logs on to the real server with the user's name and password, and then
relays the control connection byte for byte (data connections go straight to the server,
as both sit on the loopback address). Every command line the proxy read before the relay
goes to LOGFILE, one per line.

Prints "PORTS <server> <proxy or 0>" once both listen, and runs until standard input
closes.
"""
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


def start_server(home, user, password):
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "test server ready"
    # A refused logon is answered at once, not after the usual pause.
    handler.auth_failed_timeout = 0
    # Paths are bytes, as on a Linux server: a name that is not UTF-8 keeps its bytes.
    handler.unicode_errors = "surrogateescape"
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 32
    port = server.socket.getsockname()[1]
    threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True).start()
    return server, port


class Lines:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def read(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "replace")


def reply(sock, text):
    sock.sendall((text + "\r\n").encode())


def upstream_logon(server_port, user, password):
    up = socket.create_connection(("127.0.0.1", server_port))
    lines = Lines(up)

    def read_reply():
        first = lines.read()
        last = first
        while not (len(last) >= 4 and last[:3] == first[:3] and last[3] == " "):
            last = lines.read()
        return last

    read_reply()
    up.sendall(("USER %s\r\n" % user).encode())
    r = read_reply()
    if r.startswith("331"):
        up.sendall(("PASS %s\r\n" % password).encode())
        r = read_reply()
    return up, lines, r


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def handle_proxy(client, kind, proxy_user, proxy_pass, server_port, log, lock):
    target = "127.0.0.1:%d" % server_port
    lines = Lines(client)
    seen = []

    def read():
        line = lines.read()
        seen.append(line)
        with lock:
            with open(log, "a") as f:
                f.write(line + "\n")
        return line

    def expect(verb):
        line = read()
        word, _, arg = line.partition(" ")
        if word.upper() != verb:
            reply(client, "503 expected %s" % verb)
            raise EOFError
        return arg

    def proxy_logon():
        if expect("USER") != proxy_user:
            reply(client, "530 unknown proxy user")
            raise EOFError
        reply(client, "331 proxy password")
        if expect("PASS") != proxy_pass:
            reply(client, "530 wrong proxy password")
            raise EOFError
        reply(client, "230 proxy logon done")

    try:
        reply(client, "220 proxy ready")
        if kind == "account":
            user, _, host = expect("USER").rpartition("@")
            reply(client, "331 password")
            password = expect("PASS")
            reply(client, "332 account")
            if expect("ACCT") != proxy_pass:
                reply(client, "530 wrong account")
                raise EOFError
        elif kind == "userpass":
            parts = expect("USER").split("@")
            user, puser, host = parts[0], parts[1], "@".join(parts[2:])
            reply(client, "331 password")
            password, _, ppass = expect("PASS").rpartition("@")
            if puser != proxy_user or ppass != proxy_pass:
                reply(client, "530 proxy refused")
                raise EOFError
        elif kind == "usersite":
            proxy_logon()
            user, _, host = expect("USER").rpartition("@")
            reply(client, "331 password")
            password = expect("PASS")
        elif kind in ("site", "open"):
            proxy_logon()
            host = expect(kind.upper())
            reply(client, "220 connected to %s" % host)
            user = expect("USER")
            reply(client, "331 password")
            password = expect("PASS")
        elif kind == "transparent":
            proxy_logon()
            host = target
            user = expect("USER")
            reply(client, "331 password")
            password = expect("PASS")
        else:
            raise EOFError
        if host != target:
            reply(client, "530 unknown host %s" % host)
            raise EOFError
        up, up_lines, r = upstream_logon(server_port, user, password)
        reply(client, r)
        if not r.startswith("230"):
            up.close()
            raise EOFError
        # Whatever the proxy read past the logon goes to the server first.
        if lines.buf:
            up.sendall(lines.buf)
        if up_lines.buf:
            client.sendall(up_lines.buf)
        threading.Thread(target=relay, args=(up, client), daemon=True).start()
        relay(client, up)
    except (EOFError, OSError):
        client.close()


def start_proxy(kind, proxy_user, proxy_pass, server_port, log):
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(8)
    lock = threading.Lock()

    def accept():
        while True:
            client, _ = lsock.accept()
            threading.Thread(target=handle_proxy,
                             args=(client, kind, proxy_user, proxy_pass, server_port, log, lock),
                             daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return lsock.getsockname()[1]


def main():
    home, user, password = sys.argv[1:4]
    server, port = start_server(home, user, password)
    proxy_port = 0
    if len(sys.argv) > 4:
        kind, puser, ppass, log = sys.argv[4:8]
        proxy_port = start_proxy(kind, puser, ppass, port, log)
    print("PORTS %d %d" % (port, proxy_port), flush=True)
    sys.stdin.read()
    server.close_all()


if __name__ == "__main__":
    main()
