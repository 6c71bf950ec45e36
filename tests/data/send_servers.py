"""Real FTP and SMTP servers for the tests of the FTP and e-mail windows.

    send_servers.py ftp ROOT      users: packer/secret, dropper/secret (upload only:
                                  no rename, no delete), Anonymous (no password,
                                  read only)
    send_servers.py smtp FOLDER   login: any address with the password "secret";
                                  recipients starting with "refuse" get 550;
                                  each accepted message is saved as N.eml
    send_servers.py smtps FOLDER  the same, with STARTTLS required under the
                                  certificate send_tls.crt beside this file
Binds a free port on 127.0.0.1, prints "PORT n" and serves until killed.
"""
import asyncio
import logging
import os
import ssl
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CERT = os.path.join(HERE, "send_tls.crt")
KEY = os.path.join(HERE, "send_tls.key")


def serve_ftp(root):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user("packer", "secret", root, perm="elradfmwMT")
    # A collection server's drop folder: new files go in, nothing is renamed
    # or deleted.
    authorizer.add_user("dropper", "secret", root, perm="elw")
    # The window logs in as "Anonymous" with an empty password; read only,
    # as anonymous accounts usually are.
    authorizer.add_user("Anonymous", "", root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0.05
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


def serve_smtp(folder, tls=False):
    from aiosmtpd.smtp import SMTP, AuthResult

    class Handler:
        count = 0

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.startswith("refuse"):
                return "550 5.1.1 mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            Handler.count += 1
            path = os.path.join(folder, "%03d.eml" % Handler.count)
            with open(path + ".tmp", "wb") as out:
                out.write(("X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (
                    envelope.mail_from, ",".join(envelope.rcpt_tos))).encode())
                out.write(envelope.original_content)
            os.rename(path + ".tmp", path)
            return "250 Message accepted"

    def authenticator(server, session, envelope, mechanism, auth_data):
        return AuthResult(success=auth_data.password == b"secret", handled=False)

    context = None
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(CERT, KEY)

    async def main():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(Handler(), authenticator=authenticator, auth_required=True,
                         auth_require_tls=tls, tls_context=context, require_starttls=tls,
                         hostname="localhost"),
            "127.0.0.1", 0)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(main())


if __name__ == "__main__":
    logging.basicConfig(level=logging.WARNING)
    kind = sys.argv[1]
    if kind == "ftp":
        serve_ftp(sys.argv[2])
    else:
        serve_smtp(sys.argv[2], tls=kind == "smtps")
