#!/usr/bin/env python3
"""Opens slow request bodies from the source address 127.0.0.2: each one
announces 10,000,000 bytes and sends a single byte. Prints "bereit" once
everything is sent, then, after the answers have come or WAIT seconds have
passed, one line: how many were closed without an answer, how many were
answered with 408, how many got another answer and how many are still open.

    langsamer_koerper.py h1 HOST PORT COUNT WAIT [tls]   COUNT connections
    langsamer_koerper.py h2 HOST PORT COUNT WAIT         COUNT streams on one connection
"""
import select
import socket
import ssl
import sys
import time

from h2rahmen import feld, rahmen


def tls_kontext(alpn):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols([alpn])
    return ctx


def verbinden(host, port, ctx):
    s = socket.create_connection((host, port), timeout=5, source_address=("127.0.0.2", 0))
    if ctx:
        s = ctx.wrap_socket(s, server_hostname="localhost")
    return s


def h1(host, port, anzahl, warten, mit_tls):
    ctx = tls_kontext("http/1.1") if mit_tls else None
    offen, geschlossen = [], 0
    for _ in range(anzahl):
        try:
            s = verbinden(host, port, ctx)
            s.sendall(b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\nx")
            offen.append(s)
        except (OSError, ssl.SSLError):
            geschlossen += 1
    print("bereit", flush=True)
    antworten = {}
    ende = time.time() + warten
    while offen and time.time() < ende:
        lesbar, _, _ = select.select(offen, [], [], max(0.0, ende - time.time()))
        for s in lesbar:
            try:
                daten = s.recv(65536)
            except (OSError, ssl.SSLError):
                daten = b""
            if daten:
                antworten[s] = antworten.get(s, b"") + daten
                continue
            offen.remove(s)
            if s not in antworten:
                geschlossen += 1
    s408 = sum(1 for a in antworten.values() if a.startswith(b"HTTP/1.1 408"))
    print(f"geschlossen={geschlossen} 408={s408} andere={len(antworten) - s408} offen={len(offen)}")


def h2(host, port, anzahl, warten):
    s = verbinden(host, port, tls_kontext("h2"))
    out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + rahmen(4, 0, 0, b"")
    for i in range(anzahl):
        strom = 2 * i + 1
        block = (feld(b":method", b"POST") + feld(b":scheme", b"https") + feld(b":authority", b"localhost") +
                 feld(b":path", b"/echo") + feld(b"content-length", b"10000000"))
        out += rahmen(1, 4, strom, block) + rahmen(0, 0, strom, b"x")  # END_HEADERS; one byte of the body
    s.sendall(out)
    print("bereit", flush=True)
    status, puffer = {}, b""
    ende = time.time() + warten
    s.settimeout(0.2)
    while len(status) < anzahl and time.time() < ende:
        try:
            neu = s.recv(65536)
        except socket.timeout:
            continue
        except (OSError, ssl.SSLError):
            break
        if not neu:
            break
        puffer += neu
        while len(puffer) >= 9:
            laenge = int.from_bytes(puffer[:3], "big")
            if len(puffer) < 9 + laenge:
                break
            art, flags, strom = puffer[3], puffer[4], int.from_bytes(puffer[5:9], "big") & 0x7FFFFFFF
            daten = puffer[9:9 + laenge]
            puffer = puffer[9 + laenge:]
            if art == 4 and not flags & 1:
                s.sendall(rahmen(4, 1, 0, b""))  # SETTINGS ACK
            if art == 0 and strom not in status:
                # the server's error answers begin their text with the status
                status[strom] = "408" if daten.startswith(b"408 ") else "andere"
    s408 = sum(1 for v in status.values() if v == "408")
    print(f"geschlossen=0 408={s408} andere={len(status) - s408} offen={anzahl - len(status)}")


def main():
    art, host, port, anzahl, warten = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    if art == "h1":
        h1(host, port, anzahl, warten, len(sys.argv) > 6 and sys.argv[6] == "tls")
    else:
        h2(host, port, anzahl, warten)


if __name__ == "__main__":
    main()
