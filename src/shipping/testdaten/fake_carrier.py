#!/usr/bin/env python3
"""A stand-in for the carriers' HTTP interfaces on 127.0.0.1, for the tests.

Usage: fake_carrier.py PORT RECORD_FILE LABEL_FILE

Every request is appended to RECORD_FILE as one JSON line (method, path,
headers, body). Paths:
  /echo                 200, the request's headers as JSON
  /status500            500 with a body
  /gross/<bytes>        200 with that many bytes
"""
import base64
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
RECORD = sys.argv[2]
LABEL = open(sys.argv[3], "rb").read() if len(sys.argv) > 3 else b"%PDF-1.4\n%%EOF\n"
lock = threading.Lock()
counter = [0]
cancelled = set()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                 "body": body.decode("utf-8", "replace")}
        with lock:
            with open(RECORD, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def send(self, status, body, ctype="application/json"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        self.record(body)
        p = self.path.split("?")[0]
        if p == "/echo":
            return self.send(200, json.dumps(dict(self.headers.items())))
        if p == "/status500":
            return self.send(500, '{"detail":"kaputt"}')
        if p.startswith("/gross/"):
            size = int(p.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            left = size
            try:
                while left > 0:
                    k = min(left, len(chunk))
                    self.wfile.write(chunk[:k])
                    left -= k
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        return self.send(404, '{"detail":"unbekannt"}')

    do_GET = do_POST = do_DELETE = do_PUT = handle_any


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
