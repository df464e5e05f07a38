# A stand-in for the map service that turns coordinates into addresses:
# HTTPS on a free loopback port (printed first), answers by latitude,
# logs each request.
#   karten_fake.py CERT KEY LOG
import http.server, json, ssl, sys, urllib.parse

cert, key, log = sys.argv[1:4]

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query)
        with open(log, "a") as f:
            f.write("%s|%s|%s\n" % (self.path, self.headers.get("User-Agent"), self.headers.get("Accept-Language")))
        lat = q.get("lat", ["0"])[0]
        antworten = {
            "50.1": {"display_name": "lang", "address": {"road": " Hafenstraße ", "house_number": "1a",
                                                         "postcode": "20457", "city": "Hamburg"}},
            "51": {"display_name": "lang", "address": {"town": "Kleinstadt"}},
            "52": {"display_name": "Irgendwo im Meer", "address": {}},
            # the position the browser walk of the appointment form sets
            "52.52": {"display_name": "lang", "address": {"road": "Unter den Linden", "house_number": "1",
                                                          "postcode": "10117", "city": "Berlin"}},
        }
        if lat == "53":
            self.send_response(500)
            self.end_headers()
            return
        body = b"{kaputt" if lat == "54" else json.dumps(antworten.get(lat, {})).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
