#!/usr/bin/env python3
"""Sends one HTTP/2 GET with a single long header field over TLS and prints
the body of the answer. HEADERS and CONTINUATION frames are written by hand
(HPACK literals without Huffman coding), because the usual clients refuse
to send a header block above 64 KiB themselves.

    h2_langes_feld.py HOST PORT PATH NAME LENGTH
"""
import socket
import ssl
import sys

from h2rahmen import feld, rahmen


def main():
    host, port, pfad, name, laenge = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["h2"])
    s = ctx.wrap_socket(socket.create_connection((host, port), timeout=10), server_hostname="localhost")
    block = (feld(b":method", b"GET") + feld(b":scheme", b"https") + feld(b":authority", b"localhost") +
             feld(b":path", pfad.encode()) + feld(name.lower().encode(), b"a" * laenge))
    teile = [block[i:i + 16384] for i in range(0, len(block), 16384)]
    out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + rahmen(4, 0, 0, b"")
    for i, t in enumerate(teile):
        flags = (4 if i == len(teile) - 1 else 0) | (1 if i == 0 else 0)  # END_HEADERS, END_STREAM
        out += rahmen(1 if i == 0 else 9, flags, 1, t)
    try:
        s.sendall(out)
    except (ssl.SSLError, ConnectionError):
        pass  # the server may refuse before it has read everything; its answer is read below
    puffer, koerper = b"", b""
    while True:
        try:
            neu = s.recv(65536)
        except (socket.timeout, ssl.SSLError, ConnectionError):
            break
        if not neu:
            break
        puffer += neu
        while len(puffer) >= 9:
            laenge_r = int.from_bytes(puffer[:3], "big")
            if len(puffer) < 9 + laenge_r:
                break
            art, flags, strom = puffer[3], puffer[4], int.from_bytes(puffer[5:9], "big") & 0x7FFFFFFF
            daten = puffer[9:9 + laenge_r]
            puffer = puffer[9 + laenge_r:]
            if art == 4 and not flags & 1:
                try:
                    s.sendall(rahmen(4, 1, 0, b""))  # SETTINGS ACK
                except (ssl.SSLError, ConnectionError):
                    pass
            if art == 0 and strom == 1:
                koerper += daten
                if flags & 1:
                    print(koerper.decode(errors="replace"), end="")
                    return
            if art == 3 and strom == 1:
                print("RST_STREAM", end="")
                return
            if art == 7:
                print("GOAWAY %d" % int.from_bytes(daten[4:8], "big"), end="")
                return
    print("keine Antwort", end="")


main()
