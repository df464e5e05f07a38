#!/usr/bin/env python3
"""Sends the bytes of standard input at once on one connection (pipelined
requests) and prints everything the server answers until it closes or
thirty seconds pass.

    pipeline.py HOST PORT [tls]
"""
import socket
import ssl
import sys
import time


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    s = socket.create_connection((host, port), timeout=30)
    if len(sys.argv) > 3 and sys.argv[3] == "tls":
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_alpn_protocols(["http/1.1"])
        s = ctx.wrap_socket(s, server_hostname="localhost")
    s.sendall(sys.stdin.buffer.read())
    antwort = b""
    ende = time.time() + 30
    while time.time() < ende:
        try:
            neu = s.recv(65536)
        except (socket.timeout, ssl.SSLError, OSError):
            break
        if not neu:
            break
        antwort += neu
    sys.stdout.buffer.write(antwort)


if __name__ == "__main__":
    main()
