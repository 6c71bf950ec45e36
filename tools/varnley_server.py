#!/usr/bin/python3
"""The configuration application server of the update library.

Serves the rows of the table Updater of the PostgreSQL server database as the
JSON data packet that the library's getDownFile expects:

    GET /getDownFile -> {"rows": [{"FileName": ..., "FileVer": ...,
                                   "FilePos": n, "FileData1": base64, ...}]}

Usage: varnley_server.py DATA_SOURCE --user ROLE [--port N] [--host ADDRESS]

DATA_SOURCE is the server database as "host[:port]/database" (port 5432 when
left out); ROLE is a login that may read the table (the reader). Its
password is read from the first line of the input (prompted for on a
terminal), never from the command line. Port 0 (the default) takes a free
port. Once listening it prints "PORT <n>" on its own line. It listens on the
loopback address unless told otherwise.

Each answer is written row by row while the rows are read, so a request holds
one row at a time, and at most --sessions requests read the database at once
(the others wait their turn).
"""

import argparse
import base64
import getpass
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import psycopg2

DATA_FIELDS = ["FileData%d" % i for i in range(1, 6)]
# The library refuses a bigger answer; the server says so before sending it.
ANSWER_CAP = 256 * 1024 * 1024
# Base64 pieces written at a time: a multiple of 3 bytes, so the pieces join
# into the base64 of the whole.
PIECE = 3 * 64 * 1024
# A client that stops reading, or a database that stops answering, is given
# up on after these many seconds.
CLIENT_SECONDS = 120
DATABASE_SECONDS = 10
QUEUE_SECONDS = 60


class AnswerTooLarge(Exception):
    pass


def parse_data_source(text):
    host_port, slash, database = text.strip().partition("/")
    if not slash or not database.strip():
        raise ValueError("the data source is not host[:port]/database")
    port = 5432
    if host_port.startswith("["):
        host, _, rest = host_port[1:].partition("]")
        if rest:
            if not rest.startswith(":"):
                raise ValueError("unexpected text after the address")
            port = int(rest[1:])
    elif host_port.count(":") == 1:
        host, _, port_text = host_port.partition(":")
        port = int(port_text)
    else:
        host = host_port
    if not host.strip() or not 0 < port < 65536:
        raise ValueError("no usable host or port")
    return host.strip(), port, database.strip()


class Database:
    def __init__(self, host, port, database, user, password, sessions):
        self.parameters = dict(
            host=host,
            port=port,
            dbname=database,
            user=user,
            password=password,
            connect_timeout=DATABASE_SECONDS,
            application_name="varnley_server",
            options="-c statement_timeout=%d" % (CLIENT_SECONDS * 1000),
        )
        self.turns = threading.BoundedSemaphore(sessions)

    def connect(self):
        connection = psycopg2.connect(**self.parameters)
        # One snapshot for the whole answer: a publish committed meanwhile is
        # seen whole at the next request, never half.
        connection.set_session(isolation_level="REPEATABLE READ", readonly=True)
        return connection

    def stream_rows(self, write):
        """Writes the answer through write(bytes) while reading the rows."""
        if not self.turns.acquire(timeout=QUEUE_SECONDS):
            raise psycopg2.OperationalError("too many requests at once")
        try:
            connection = self.connect()
            try:
                self._stream(connection, write)
            finally:
                connection.close()
        finally:
            self.turns.release()

    def _stream(self, connection, write):
        with connection.cursor() as cursor:
            cursor.execute(
                "SELECT coalesce(sum(%s), 0) FROM Updater"
                % " + ".join("coalesce(octet_length(%s), 0)" % f for f in DATA_FIELDS)
            )
            if cursor.fetchone()[0] * 4 // 3 > ANSWER_CAP:
                raise AnswerTooLarge()
        # A named cursor leaves the rows on the server and fetches them one
        # at a time.
        with connection.cursor(name="updater_rows") as rows:
            rows.itersize = 1
            rows.execute(
                "SELECT FileName, FileVer, FilePos, %s FROM Updater ORDER BY FileOrder" % ", ".join(DATA_FIELDS)
            )
            first = True
            for name, version, chunks, *data in rows:
                head = {"FileName": name, "FileVer": version, "FilePos": chunks}
                text = json_object_head(head, first)
                first = False
                for field, value in zip(DATA_FIELDS, data):
                    text += b', "%s": ' % field.encode("ascii")
                    if value is None:
                        write(text + b"null")
                    else:
                        write(text + b'"')
                        for start in range(0, len(value), PIECE):
                            write(base64.b64encode(value[start : start + PIECE]))
                        write(b'"')
                    text = b""
                    del value
                del data
                write(b"}")
        write(b"]}")


def json_object_head(fields, first):
    head = json.dumps(fields, ensure_ascii=False).encode("utf-8")
    return (b"" if first else b", ") + head[:-1]


def make_handler(database):
    class Handler(BaseHTTPRequestHandler):
        timeout = CLIENT_SECONDS

        def do_GET(self):
            if self.path != "/getDownFile":
                self.send_error(404)
                return
            started = False

            def write(data):
                nonlocal started
                if not started:
                    # The length is not known before the last row: the answer
                    # ends where the connection closes.
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(b'{"rows": [')
                    started = True
                self.wfile.write(data)

            try:
                database.stream_rows(write)
            except AnswerTooLarge:
                self.send_error(500, "answer too large")
            except psycopg2.Error as error:
                # Cut short: what was sent is no data packet, so the client
                # takes none of it.
                sys.stderr.write("getDownFile: %s\n" % str(error).strip())
                if not started:
                    self.send_error(500, str(error).strip().splitlines()[0])
            self.close_connection = True

        def log_message(self, format, *args):
            sys.stderr.write("%s\n" % (format % args))

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data_source")
    parser.add_argument("--user", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--sessions", type=int, default=32)
    args = parser.parse_args()
    try:
        host, port, name = parse_data_source(args.data_source)
    except ValueError as error:
        sys.exit("%s: %s" % (args.data_source, error))
    if sys.stdin.isatty():
        password = getpass.getpass("password of %s: " % args.user)
    else:
        password = sys.stdin.readline().rstrip("\r\n")
    database = Database(host, port, name, args.user, password, max(1, args.sessions))
    try:
        database.connect().close()
    except psycopg2.Error as error:
        sys.exit("server database: %s" % str(error).strip())

    server = ThreadingHTTPServer((args.host, args.port), make_handler(database))
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
