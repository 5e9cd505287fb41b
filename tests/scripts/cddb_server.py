#!/usr/bin/env python3
"""A small CDDB server over HTTP on 127.0.0.1 for the CD ripping tests.

usage: cddb_server.py MODE LOG

MODE: one (a "200" exact match), several (a "210" list of three matches), none ("202"),
badread (one match whose read fails with HTTP 500). Each request's cmd parameter is
appended to LOG. Prints the port it listens on, then serves until killed.
"""
import http.server
import sys
import urllib.parse

MODE, LOG = sys.argv[1], sys.argv[2]

RECORDS = {
    "rock": "# xmcd\nDTITLE=The Band / First Album\nDYEAR=c.1999.\n"
                     "TTITLE0=Data\nTTITLE1=Opening\nTTITLE2=Guest Singer / Duet\nEXTD=\nPLAYORDER=\n.\n",
    "jazz": "# xmcd\nDTITLE=Second Pressing\nDYEAR=2001\nTTITLE1=Jazz One\nTTITLE2=Jazz Two\n.\n",
    "misc": "# xmcd\nDTITLE=Other / Third\nTTITLE1=Misc One\nTTITLE2=Misc Two\n.\n",
}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        cmd = query.get("cmd", [""])[0]
        with open(LOG, "a") as log:
            log.write(cmd + "\n")
        words = cmd.split()
        status, body = 200, "500 Unrecognized command\r\n"
        if words[:2] == ["cddb", "query"]:
            if MODE in ("one", "badread"):
                body = "200 rock %s The Band / First Album\r\n" % words[2]
            elif MODE == "several":
                body = ("210 Found exact matches, list follows (until terminating `.')\r\n"
                        "rock %s The Band / First Album\r\njazz %s Second Pressing\r\n"
                        "misc %s Other / Third\r\n.\r\n") % (words[2], words[2], words[2])
            else:
                body = "202 No match for disc ID %s.\r\n" % words[2]
        elif words[:2] == ["cddb", "read"]:
            if MODE == "badread":
                status, body = 500, "server error"
            else:
                body = "210 %s %s CD database entry follows (until terminating `.')\r\n" % (words[2], words[3])
                body += RECORDS.get(words[2], ".\n").replace("\n", "\r\n")
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
