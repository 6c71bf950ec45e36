#!/usr/bin/python3
"""The configuration application server of the update library.

Serves the rows of the table Updater of the PostgreSQL server database to the
library's getDownFile, on Tornado (Debian's python3-tornado):

    GET /getDownFile -> for each row, in FileOrder:
                            one line {"FileName": ..., "FileVer": ...,
                                      "FilePos": n, "Sizes": [s1, ..., sn]}
                            then the bytes of FileData1..FileDatan
                        then one line {"End": number of rows}
    GET /health      -> 200 "ok" when the server database answers, else 503

Usage: varnley_server.py DATA_SOURCE --user ROLE [--port N] [--host ADDRESS]
                         [--password-file PATH] [options below]

DATA_SOURCE is the server database as "host[:port]/database" (port 5432 when
left out); ROLE is a login that may read the table (the reader). Its password
is read from --password-file, or from the first line of the input (prompted
for on a terminal), never from the command line. libpq's own settings
(PGSSLMODE, PGSSLROOTCERT, ...) apply to the database link. Port 0 (the
default) takes a free port. Once listening it prints "PORT <n>" on its own
line. It listens on the loopback address unless told otherwise.

Memory is bounded by the piece size, not by the size of the files: each file
is read from the database a piece at a time and the piece is written to the
client before the next is read. A database session is held only while one
piece is read, never while a client is waited on, so slow clients cannot
take the sessions from the others. Each line of the access log (standard
error) gives the time, the client's address, the request, the status and the
bytes sent.
"""

import argparse
import asyncio
import concurrent.futures
import getpass
import json
import logging
import ssl
import sys
import threading
import time

import psycopg2
import tornado.httpserver
import tornado.iostream
import tornado.netutil
import tornado.web

DATA_FIELDS = ["FileData%d" % i for i in range(1, 6)]
DATABASE_SECONDS = 10

log = logging.getLogger("varnley")


class FilesChanged(Exception):
    """A publish was committed while the answer was being sent."""


class DatabaseDown(Exception):
    """What the client is told; the details stay in the server's log."""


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
    """A few sessions, each kept by one worker thread; every call holds a
    session for one short statement."""

    def __init__(self, host, port, database, user, password, sessions, statement_seconds):
        self.parameters = dict(
            host=host,
            port=port,
            dbname=database,
            user=user,
            password=password,
            connect_timeout=DATABASE_SECONDS,
            application_name="varnley_server",
            options="-c statement_timeout=%d" % (statement_seconds * 1000),
            keepalives=1,
            keepalives_idle=30,
            keepalives_interval=10,
            keepalives_count=3,
        )
        self.workers = concurrent.futures.ThreadPoolExecutor(sessions, thread_name_prefix="db")
        self.local = threading.local()

    def _session(self):
        connection = getattr(self.local, "connection", None)
        if connection is None or connection.closed:
            connection = psycopg2.connect(**self.parameters)
            connection.set_session(readonly=True, autocommit=True)
            self.local.connection = connection
        return connection

    def _run(self, statement, arguments):
        try:
            with self._session().cursor() as cursor:
                cursor.execute(statement, arguments)
                return cursor.fetchall()
        except psycopg2.Error as error:
            log.error("server database: %s", str(error).strip())
            connection = getattr(self.local, "connection", None)
            if connection is not None:
                connection.close()
            self.local.connection = None
            raise DatabaseDown("server database unavailable") from None

    async def query(self, statement, arguments=()):
        return await asyncio.get_running_loop().run_in_executor(self.workers, self._run, statement, arguments)

    def check(self):
        self._run("SELECT 1", ())


async def row_heads(database):
    # One statement: the rows of one publish, with what marks that publish
    # (the transaction that stored them) so later pieces come from it alone.
    lengths = ", ".join("octet_length(%s)" % f for f in DATA_FIELDS)
    rows = await database.query(
        "SELECT FileOrder, FileName, FileVer, FilePos, xmin::text, %s FROM Updater ORDER BY FileOrder" % lengths
    )
    heads = []
    for order, name, version, chunks, stamp, *sizes in rows:
        count = chunks if chunks is not None and 1 <= chunks <= 5 else 0
        line = json.dumps(
            {"FileName": name, "FileVer": version, "FilePos": chunks, "Sizes": sizes[:count]},
            ensure_ascii=False,
        ).encode("utf-8")
        heads.append((order, stamp, line + b"\n", [s or 0 for s in sizes[:count]]))
    return heads


def make_application(database, piece, stall_seconds):
    class Answer(tornado.web.RequestHandler):
        sent = 0

        async def send(self, data):
            self.write(data)
            self.sent += len(data)
            try:
                await asyncio.wait_for(self.flush(), stall_seconds)
            except asyncio.TimeoutError:
                # A client that takes nothing for this long is let go.
                log.warning("%s stopped reading", self.request.remote_ip)
                self.request.connection.stream.close()
                raise tornado.iostream.StreamClosedError() from None

        def refuse(self, status, reason):
            self.set_status(status)
            self.set_header("Content-Type", "text/plain; charset=utf-8")
            self.finish(reason.encode("utf-8"))

    class GetDownFile(Answer):
        async def get(self):
            try:
                heads = await row_heads(database)
            except DatabaseDown as error:
                self.refuse(503, str(error))
                return
            end = json.dumps({"End": len(heads)}).encode("ascii") + b"\n"
            self.set_header("Content-Type", "application/octet-stream")
            self.set_header("Content-Length", str(sum(len(h[2]) + sum(h[3]) for h in heads) + len(end)))
            try:
                for order, stamp, line, sizes in heads:
                    await self.send(line)
                    for field, size in zip(DATA_FIELDS, sizes):
                        for start in range(0, size, piece):
                            await self.send(await self.piece(field, order, stamp, start, min(piece, size - start)))
                await self.send(end)
            except (DatabaseDown, FilesChanged) as error:
                # Cut short: the client sees an answer shorter than its length
                # and takes none of it.
                log.error("getDownFile cut short: %s", error)
                self.request.connection.stream.close()
            except tornado.iostream.StreamClosedError:
                pass

        async def piece(self, field, order, stamp, start, length):
            rows = await database.query(
                "SELECT substring(%s FROM %%s FOR %%s) FROM Updater WHERE FileOrder = %%s AND xmin = %%s::xid"
                % field,
                (start + 1, length, order, stamp),
            )
            if not rows or rows[0][0] is None or len(rows[0][0]) != length:
                raise FilesChanged("the update files changed while they were sent")
            return bytes(rows[0][0])

    class Health(Answer):
        async def get(self):
            try:
                await database.query("SELECT count(*) FROM Updater")
            except DatabaseDown as error:
                self.refuse(503, str(error))
                return
            self.refuse(200, "ok")

    def access_log(handler):
        request = handler.request
        sys.stderr.write(
            '%s %s "%s %s" %d %d\n'
            % (
                time.strftime("%Y-%m-%dT%H:%M:%S%z"),
                request.remote_ip,
                request.method,
                request.uri,
                handler.get_status(),
                getattr(handler, "sent", 0),
            )
        )
        sys.stderr.flush()

    return tornado.web.Application(
        [(r"/getDownFile", GetDownFile), (r"/health", Health)], log_function=access_log, compress_response=False
    )


class BoundedServer(tornado.httpserver.HTTPServer):
    """Turns away connections beyond a number, saying why."""

    def initialize(self, *args, max_connections=256, **kwargs):
        super().initialize(*args, **kwargs)
        self.max_connections = max_connections

    def handle_stream(self, stream, address):
        if len(self._connections) >= self.max_connections:
            log.warning("%s turned away: %d connections open", address[0] if address else "?", len(self._connections))
            reason = b"application server busy"
            stream.write(
                b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                b"Content-Length: %d\r\n\r\n%s" % (len(reason), reason)
            ).add_done_callback(lambda _: stream.close())
            return
        super().handle_stream(stream, address)


def read_password(args):
    if args.password_file:
        with open(args.password_file, encoding="utf-8") as file:
            return file.readline().rstrip("\r\n")
    if sys.stdin.isatty():
        return getpass.getpass("password of %s: " % args.user)
    return sys.stdin.readline().rstrip("\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data_source")
    parser.add_argument("--user", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--password-file", help="first line: the reader's password")
    parser.add_argument("--sessions", type=int, default=8, help="database sessions at most")
    parser.add_argument("--connections", type=int, default=256, help="client connections at most")
    parser.add_argument("--piece", type=int, default=192 * 1024, help="bytes read from the database at a time")
    parser.add_argument("--header-seconds", type=float, default=20, help="time for a request's headers")
    parser.add_argument("--stall-seconds", type=float, default=60, help="time a client may take no data")
    parser.add_argument("--certificate", help="PEM certificate chain: serve https")
    parser.add_argument("--key", help="PEM private key of the certificate")
    args = parser.parse_args()
    logging.basicConfig(stream=sys.stderr, format="%(asctime)s %(levelname)s %(message)s")
    try:
        host, port, name = parse_data_source(args.data_source)
    except ValueError as error:
        sys.exit("%s: %s" % (args.data_source, error))
    if args.piece < 1024 or args.sessions < 1 or args.connections < 1:
        sys.exit("piece, sessions and connections must be positive (piece 1024 bytes at least)")
    try:
        password = read_password(args)
    except OSError as error:
        sys.exit("password file: %s" % error)
    statement_seconds = max(10, int(args.stall_seconds))
    database = Database(host, port, name, args.user, password, args.sessions, statement_seconds)
    try:
        database.check()
    except DatabaseDown:
        sys.exit("server database %s: cannot connect as %s" % (args.data_source, args.user))

    tls = None
    if args.certificate:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.certificate, args.key)

    async def serve():
        # The queue the kernel keeps for connections not yet taken: clients
        # arriving together wait there instead of being refused.
        sockets = tornado.netutil.bind_sockets(args.port, args.host, backlog=1024)
        server = BoundedServer(
            make_application(database, args.piece, args.stall_seconds),
            idle_connection_timeout=args.header_seconds,
            body_timeout=args.header_seconds,
            max_header_size=16 * 1024,
            max_body_size=16 * 1024,
            no_keep_alive=True,
            max_connections=args.connections,
            ssl_options=tls,
        )
        server.add_sockets(sockets)
        print("PORT %d" % sockets[0].getsockname()[1], flush=True)
        await asyncio.Event().wait()

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
