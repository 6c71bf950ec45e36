#!/usr/bin/python3
"""Prepares the server database of the update library.

Creates the database when it is missing, the table Updater in it, and two
login roles: a publisher that may replace the table's rows and a reader that
may only read them (for the application server and the clients' connection
test). Run it again to set new passwords; what exists is kept.

Usage: brindle_serverdb.py DATABASE [--publisher ROLE] [--reader ROLE]
                           [--idle-seconds N] [--lock-seconds N]

Only the two roles may connect to the database (PUBLIC loses CONNECT and
TEMP on it). A publisher that stops mid-publish loses its session, and with
it the table's lock, after --idle-seconds idle in its transaction (and the
server notices a vanished publisher's connection by TCP keepalives); a
second publisher waits at most --lock-seconds for the lock.

It connects as an administrator through libpq's usual settings (PGHOST,
PGPORT, PGUSER, PGPASSWORD or ~/.pgpass; by default the local socket as the
current user, e.g. run through "sudo -u postgres"). The publisher's password
and then the reader's are read from the input, one line each (prompted for
on a terminal), never from the command line.
"""

import argparse
import getpass
import sys

import psycopg2
from psycopg2 import sql
from psycopg2.extensions import ISOLATION_LEVEL_AUTOCOMMIT, encrypt_password

TABLE = """CREATE TABLE IF NOT EXISTS Updater (
    FileOrder integer NOT NULL PRIMARY KEY,
    FileName text NOT NULL,
    FileVer text NOT NULL,
    FilePos integer NOT NULL CHECK (FilePos IN (1, 5)),
    FileData1 bytea, FileData2 bytea, FileData3 bytea, FileData4 bytea, FileData5 bytea)"""


def read_password(prompt):
    if sys.stdin.isatty():
        password = getpass.getpass(prompt)
    else:
        line = sys.stdin.readline()
        if not line:
            sys.exit("no password given for " + prompt.rstrip(": "))
        password = line.rstrip("\r\n")
    if not password:
        sys.exit("an empty password is not accepted")
    return password


def connect(database):
    return psycopg2.connect(dbname=database, connect_timeout=10, application_name="brindle_serverdb")


def ensure_database(name):
    admin = connect("postgres")
    admin.set_isolation_level(ISOLATION_LEVEL_AUTOCOMMIT)
    with admin.cursor() as cursor:
        cursor.execute("SELECT 1 FROM pg_database WHERE datname = %s", (name,))
        if cursor.fetchone() is None:
            cursor.execute(sql.SQL("CREATE DATABASE {}").format(sql.Identifier(name)))
    admin.close()


def ensure_role(cursor, connection, role, password):
    # The password travels as a SCRAM verifier made here, so the clear text
    # never reaches the server or its statement log.
    verifier = encrypt_password(password, role, connection, "scram-sha-256")
    cursor.execute("SELECT 1 FROM pg_roles WHERE rolname = %s", (role,))
    verb = "ALTER" if cursor.fetchone() else "CREATE"
    cursor.execute(
        sql.SQL(verb + " ROLE {} LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE PASSWORD {}").format(
            sql.Identifier(role), sql.Literal(verifier)
        )
    )


def role_settings(cursor, database, publisher, reader, idle_seconds, lock_seconds):
    db = sql.Identifier(database)
    for role in (publisher, reader):
        who = sql.Identifier(role)
        # Dead peers are found within minutes instead of the kernel's two
        # hours, for either role's sessions.
        for name, value in (("tcp_keepalives_idle", 60), ("tcp_keepalives_interval", 10), ("tcp_keepalives_count", 6)):
            cursor.execute(sql.SQL("ALTER ROLE {} IN DATABASE {} SET {} = {}").format(
                who, db, sql.Identifier(name), sql.Literal(value)))
    who = sql.Identifier(publisher)
    cursor.execute(sql.SQL("ALTER ROLE {} IN DATABASE {} SET idle_in_transaction_session_timeout = {}").format(
        who, db, sql.Literal("%ds" % idle_seconds)))
    cursor.execute(sql.SQL("ALTER ROLE {} IN DATABASE {} SET lock_timeout = {}").format(
        who, db, sql.Literal("%ds" % lock_seconds)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("--publisher", default="brindle_publisher")
    parser.add_argument("--reader", default="brindle_reader")
    parser.add_argument("--idle-seconds", type=int, default=300)
    parser.add_argument("--lock-seconds", type=int, default=60)
    args = parser.parse_args()
    if args.idle_seconds < 1 or args.lock_seconds < 1:
        sys.exit("the timeouts must be whole seconds, 1 or more")
    if args.publisher == args.reader:
        sys.exit("the publisher and the reader must be two roles")
    publisher_password = read_password("password of %s: " % args.publisher)
    reader_password = read_password("password of %s: " % args.reader)

    try:
        ensure_database(args.database)
        connection = connect(args.database)
        with connection, connection.cursor() as cursor:
            cursor.execute(TABLE)
            ensure_role(cursor, connection, args.publisher, publisher_password)
            ensure_role(cursor, connection, args.reader, reader_password)
            database = sql.Identifier(args.database)
            publisher = sql.Identifier(args.publisher)
            reader = sql.Identifier(args.reader)
            # Files are read back a piece at a time: kept uncompressed, a
            # piece is read without the rest of the value.
            for field in ("FileData%d" % i for i in range(1, 6)):
                cursor.execute(sql.SQL("ALTER TABLE Updater ALTER COLUMN {} SET STORAGE EXTERNAL").format(
                    sql.Identifier(field.lower())))
            cursor.execute(sql.SQL("REVOKE CONNECT, TEMPORARY ON DATABASE {} FROM PUBLIC").format(database))
            cursor.execute(sql.SQL("GRANT CONNECT ON DATABASE {} TO {}, {}").format(database, publisher, reader))
            cursor.execute(sql.SQL("GRANT USAGE ON SCHEMA public TO {}, {}").format(publisher, reader))
            cursor.execute("REVOKE ALL ON Updater FROM PUBLIC")
            cursor.execute(sql.SQL("REVOKE ALL ON Updater FROM {}, {}").format(publisher, reader))
            # DELETE also lets the publisher lock the table against a second
            # publisher.
            cursor.execute(sql.SQL("GRANT SELECT, INSERT, DELETE ON Updater TO {}").format(publisher))
            cursor.execute(sql.SQL("GRANT SELECT ON Updater TO {}").format(reader))
            role_settings(cursor, args.database, args.publisher, args.reader, args.idle_seconds, args.lock_seconds)
        connection.close()
    except psycopg2.Error as error:
        sys.exit(str(error).strip())
    print("server database %s ready: publisher %s, reader %s" % (args.database, args.publisher, args.reader))


if __name__ == "__main__":
    main()
