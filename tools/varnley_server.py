#!/usr/bin/python3
"""The configuration application server of the update library.

Serves the rows of the table Updater of an SQLite database as the JSON data
packet that the library's getDownFile expects:

    GET /getDownFile -> {"rows": [{"FileName": ..., "FileVer": ...,
                                   "FilePos": n, "FileData1": base64, ...}]}

Usage: varnley_server.py DATABASE [--port N] [--host ADDRESS]
Port 0 (the default) takes a free port. Once listening it prints
"PORT <n>" on its own line. It listens on the loopback address unless told
otherwise. Standard library only.
"""

import argparse
import base64
import json
import sqlite3
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DATA_FIELDS = ["FileData%d" % i for i in range(1, 6)]


def read_rows(database):
    # Read-only and never creating: a missing database is an error, not a new file.
    connection = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    try:
        rows = []
        query = "SELECT FileName, FileVer, FilePos, %s FROM Updater ORDER BY rowid" % ", ".join(DATA_FIELDS)
        for name, version, chunks, *data in connection.execute(query):
            row = {"FileName": name, "FileVer": version, "FilePos": chunks}
            for field, value in zip(DATA_FIELDS, data):
                row[field] = None if value is None else base64.b64encode(value).decode("ascii")
            rows.append(row)
        return rows
    finally:
        connection.close()


def make_handler(database):
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path != "/getDownFile":
                self.send_error(404)
                return
            try:
                body = json.dumps({"rows": read_rows(database)}).encode("utf-8")
            except sqlite3.Error as error:
                self.send_error(500, str(error))
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            sys.stderr.write("%s\n" % (format % args))

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    server = ThreadingHTTPServer((args.host, args.port), make_handler(args.database))
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
