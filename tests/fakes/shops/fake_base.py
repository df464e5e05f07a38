"""The frame of the shop fakes: a threaded HTTP server on 127.0.0.1 that
records every request as one JSON line and answers through a handler
function of the platform module.

A platform module calls serve(handle) with handle(req) -> (status, body,
headers) (a body of text or bytes goes as it is, any other value as JSON), where req has method, path (without query), query (dict of the
last value per key), body (bytes), json (decoded body or None) and headers.
Usage of every fake: fake_X.py PORT RECORD_FILE SCENARIO_FILE [CERT KEY]
(with CERT and KEY the fake speaks HTTPS with that certificate)

The scenario (JSON) may hold, for every platform:
  "fail":  {"METHOD /path": {"status": 500, "body": "...", "times": n}}
           answers that request so (n times, all when missing)
  "stall": ["METHOD /path"]  answers after 40 seconds
  "huge":  ["METHOD /path"]  answers 200 with 33 MiB of JSON
  "redirect": {"status": 301, "to": "https://www.example.org"}
           answers every request so, Location the target followed by the
           request's path and query (as a site moved to another address)
  "fail_after": {"METHOD /path": {"after": n, "status": 500, "body": "...", "times": k,
                                  "contains": ["..."]}}
           answers that request so once n of them were answered (k times,
           1 when missing), counted from the scenario's last writing; with
           "contains" only the requests whose body or query holds every text
  "now":   the server's clock (UTC "YYYY-MM-DDTHH:MM:SSZ"), which its answers
           name in their Date header as every HTTP server does (missing:
           the real clock)
A test may rewrite the scenario file between requests (the shop changed
meanwhile): the next request reads it anew, in place of the dict.
"""
import datetime
import email.utils
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
RECORD = sys.argv[2]
with open(sys.argv[3], encoding="utf-8") as f:
    SCENARIO = json.load(f)

lock = threading.RLock()
_stand = [None]
RELOAD_HOOKS = []
# Requests per "METHOD /path" since the scenario was last written (fail_after).
_gezaehlt = {}
RELOAD_HOOKS.append(_gezaehlt.clear)


def _scenario_stamp():
    st = os.stat(sys.argv[3])
    return (st.st_mtime_ns, st.st_size)


_stand[0] = _scenario_stamp()


def reload_if_changed():
    stamp = _scenario_stamp()
    if stamp == _stand[0]:
        return
    _stand[0] = stamp
    with open(sys.argv[3], encoding="utf-8") as f:
        neu = json.load(f)
    SCENARIO.clear()
    SCENARIO.update(neu)
    for h in RELOAD_HOOKS:
        h()


class Req:
    pass


def serve(handle):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # One write per answer and no Nagle: a reused connection would
        # otherwise wait for the delayed acknowledgement on every request.
        wbufsize = 1 << 16
        disable_nagle_algorithm = True

        def log_message(self, *a):
            pass

        def date_time_string(self, timestamp=None):
            # The Date header by the server's own clock, as the scenario sets it.
            jetzt = SCENARIO.get("now")
            if timestamp is None and jetzt:
                t = datetime.datetime.strptime(jetzt[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
                return email.utils.format_datetime(t, usegmt=True)
            return super().date_time_string(timestamp)

        def _any(self):
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n) if n else b""
            u = urllib.parse.urlsplit(self.path)
            r = Req()
            r.method = self.command
            r.path = urllib.parse.unquote(u.path)
            r.rawpath = u.path
            r.query = dict(urllib.parse.parse_qsl(u.query, keep_blank_values=True))
            r.rawquery = u.query
            r.body = body
            r.headers = {k: v for k, v in self.headers.items()}
            try:
                r.json = json.loads(body) if body else None
            except ValueError:
                r.json = None
            with lock:
                reload_if_changed()
                with open(RECORD, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"method": r.method, "path": r.path, "rawpath": r.rawpath,
                                        "query": r.query, "rawquery": r.rawquery,
                                        "body": body.decode("utf-8", "replace"),
                                        "headers": r.headers}) + "\n")
            key = r.method + " " + r.path
            if key in SCENARIO.get("stall", []):
                time.sleep(40)
            status, out, hdrs = None, None, {}
            umleitung = SCENARIO.get("redirect")
            if umleitung:
                status, out = umleitung.get("status", 301), ""
                hdrs = {"Location": umleitung["to"] + self.path, "Content-Type": "text/html"}
            if key in SCENARIO.get("huge", []):
                status, out = 200, b"[" + b" " * (33 * 1024 * 1024) + b"]"
            with lock:
                f = SCENARIO.get("fail", {}).get(key)
                if f is not None and f.get("times", 1) != 0:
                    if "times" in f:
                        f["times"] -= 1
                    status, out = f.get("status", 500), f.get("body", "")
                fa = SCENARIO.get("fail_after", {}).get(key)
                text = body.decode("utf-8", "replace") + "?" + r.rawquery
                if fa is not None and all(c in text for c in fa.get("contains", [])):
                    n = _gezaehlt.get(key, 0)
                    _gezaehlt[key] = n + 1
                    if status is None and fa.get("after", 0) <= n < fa.get("after", 0) + fa.get("times", 1):
                        status, out = fa.get("status", 500), fa.get("body", "")
            if status is None:
                with lock:
                    status, out, hdrs = handle(r)
            if not isinstance(out, (str, bytes)):
                out = json.dumps(out)
            if isinstance(out, str):
                out = out.encode("utf-8")
            self.send_response(status)
            for k, v in (hdrs or {}).items():
                self.send_header(k, v)
            if "Content-Type" not in (hdrs or {}):
                self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            self.wfile.write(out)

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _any

    ThreadingHTTPServer.daemon_threads = True
    srv = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    if len(sys.argv) > 5:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[4], sys.argv[5])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    srv.serve_forever()
