#!/usr/bin/python3
"""A small SMTP server for the mail tests, on loopback only.

    smtpd.py MODE PORTFILE MAILDIR [CERT KEY]

MODE: "plain" (no TLS, sign-in allowed in the clear), "starttls" (STARTTLS
required before sign-in and mail) or "ssl" (TLS from the first byte).
Accepts the one user "tester" with password "geheim-123"; each received
message is written to MAILDIR as N.eml, with N.env holding the envelope
("MAIL FROM" line, then one "RCPT TO" line per receiver). A receiver listed
in MAILDIR/abweisen.txt (one address a line) is refused with 550. The bound port is
written to PORTFILE once the server listens. Ends on SIGTERM or when its
standard input closes.
"""
import asyncio
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER, PASSWORD = b"tester", b"geheim-123"


class Ablage:
    def __init__(self, ordner):
        self.ordner = ordner
        self.n = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        try:
            with open(os.path.join(self.ordner, "abweisen.txt")) as f:
                gesperrt = {z.strip() for z in f if z.strip()}
        except OSError:
            gesperrt = set()
        if address in gesperrt:
            return "550 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        basis = os.path.join(self.ordner, str(self.n))
        with open(basis + ".env", "w") as f:
            f.write("MAIL FROM " + envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write("RCPT TO " + r + "\n")
        tmp = basis + ".tmp"
        with open(tmp, "wb") as f:
            f.write(envelope.original_content)
        os.rename(tmp, basis + ".eml")
        return "250 Message accepted for delivery"


def pruefer(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD:
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


def main():
    modus, portdatei, ordner = sys.argv[1], sys.argv[2], sys.argv[3]
    kontext = None
    if modus in ("starttls", "ssl"):
        kontext = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        kontext.load_cert_chain(sys.argv[4], sys.argv[5])
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    gemeinsam = dict(hostname="127.0.0.1", port=port, authenticator=pruefer, ready_timeout=10)
    if modus == "plain":
        c = Controller(Ablage(ordner), auth_require_tls=False, **gemeinsam)
    elif modus == "starttls":
        c = Controller(Ablage(ordner), tls_context=kontext, require_starttls=True, **gemeinsam)
    else:
        c = Controller(Ablage(ordner), ssl_context=kontext, **gemeinsam)
    c.start()
    with open(portdatei + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portdatei + ".tmp", portdatei)

    ende = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: ende.set())
    threading.Thread(target=lambda: (sys.stdin.read(), ende.set()), daemon=True).start()
    ende.wait()
    c.stop()


if __name__ == "__main__":
    main()
