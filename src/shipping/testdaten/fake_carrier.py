#!/usr/bin/env python3
"""A stand-in for the carriers' HTTP interfaces on 127.0.0.1, for the tests.

Usage: fake_carrier.py PORT RECORD_FILE [CERT_FILE KEY_FILE]

With a certificate and key it answers over HTTPS.

Every request is appended to RECORD_FILE as one JSON line (method, path,
headers, body). Paths:
  /echo                 200, the request's headers as JSON
  /status500            500 with a body
  /gross/<bytes>        200 with that many bytes
  /warte                answers after 30 s
  /wartung              503 with an HTML maintenance page
  /html401              401 with an HTML page
  .../parcel/de/shipping/v2/orders
                        DHL Parcel DE Shipping v2: POST creates one label
                        per call (a PDF of 100 x 150 mm, or ZPL text for
                        docFormat=ZPL2) unless the consignee's city is
                        "Nirgendwo" (refused, consignee property) or the
                        API key is "falsch" (403 "no apiproduct match");
                        a reference with "langsam" answers after 0.5 s,
                        one with "haengen" after 30 s (a call the
                        caller gives up or is killed in; "haengen-einmal"
                        only the first time it is asked), one with
                        "wartung" with an HTML maintenance page (503),
                        one with "gif" with a GIF image as "PDF" label,
                        one with "ohneetikett" with a shipment number
                        but no label ("ohneetikett-fest": one that the
                        cancel call does not know);
                        city "Ohneleit" is refused with mustEncode=true
                        and issued with a warning otherwise;
                        validate=true only checks: a warning for a street
                        under four letters, city "Ohneleit" refused as not
                        routable, product "V99" refused (not the address);
  .../api/v1/setOrder   DPD Cloud: a PDF label; a reference with "huelle"
                        answers wrapped in setOrderResponse, one with
                        "fehler" acknowledges with an error list, one with
                        "ohnenummer" gives a label without parcel number
                        (each label its own content), one with
                        "ohnepdf" a parcel number without label
  .../api/v1/ZipCodeRules  DPD Cloud test: 401 without JSON for the user
                        token "falsch"
  /oauth2/v2/token      GLS: client-credentials token (expires_in 3600)
  .../shipments         GLS ShipIT: a label for a valid bearer token, else 401;
                        a reference with "nolabel": parcel data, no label
  .../cancel/<trackId>  GLS: "cancelled", "REJECTED" for ids with "X"
  /vergessen            forgets every issued token
  /stoerung?status=S[&benannt=1]
                        from now on every carrier path answers status S in
                        that carrier's form: in plain words ("Invalid
                        credentials", "Internal Server Error") or, with
                        benannt, an error the carrier names by its code
                        (DHL on 401/403: no matching API product); without
                        status the carriers answer normally again
  .../LoginService/V2_0/     DPD Web Connect getAuth: token and depot
  .../ShipmentService/V4_5/  DPD Web Connect storeOrders: a PDF label for a
                        known token, else a SOAP fault naming the token
  /oauth2/token         Hermes: password-grant token
  /parcel/de/account/auth/ropc/v1/token
                        DHL account token (password grant); the sandbox
                        user "zpxd-koxum" only with the password "sandboxpw"
  .../post/de/shipping/im/v1/...
                        Deutsche Post INTERNETMARKE: /user signs in (client
                        "falsch" refused), /app/shoppingcart opens a cart,
                        /app/shoppingcart/pdf buys one stamp (recipient
                        "Pleite": no balance; a total off the price list
                        refused; registered letters carry a trackId), the
                        link /marke/... serves its PDF ("Schutz" only with
                        the token, "Kaputt" 404, "Fremd" points elsewhere),
                        /app/retoure refunds
  /shipping/v1/shipmentorders[/<id>[/label]]
                        Hermes HSI: POST an order with its label inline (a
                        reference with "holen": fetched by GET .../label),
                        DELETE removes the order
                        DELETE cancels a known shipment, 404 otherwise.
"""
import base64
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
RECORD = sys.argv[2]


def make_pdf(text):
    """A one-page PDF of 100 x 150 mm with a correct cross-reference table."""
    stream = ("BT /F1 14 Tf 20 380 Td (%s) Tj ET" % text).encode()
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 283.46 425.2] /Contents 4 0 R "
            b"/Resources << /Font << /F1 5 0 R >> >> >>",
            b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out

lock = threading.Lock()
counter = [0]
cancelled = set()
issued = set()
tokens = set()
hermes_labels = {}
einmal_gehangen = set()  # references with "haengen-einmal" asked before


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
        if p == "/stoerung":
            from urllib.parse import parse_qs, urlparse
            q = {k: v[0] for k, v in parse_qs(urlparse(self.path).query).items()}
            with lock:
                stoerung.clear()
                if q.get("status"):
                    stoerung.update(status=int(q["status"]), benannt=q.get("benannt") == "1")
            return self.send(200, "{}")
        with lock:
            st = dict(stoerung)
        if st:
            return self.gestoert(p, st["status"], st["benannt"])
        if p == "/echo":
            return self.send(200, json.dumps(dict(self.headers.items())))
        if p == "/warte":
            time.sleep(30)
            return self.send(200, "{}")
        if p == "/wartung":
            return self.send(503, "<!DOCTYPE html><html><body><h1>Wartungsarbeiten</h1></body></html>",
                             "text/html; charset=utf-8")
        if p == "/html401":
            return self.send(401, "<html><body>Bitte anmelden</body></html>", "text/html")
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
        if "/post/de/shipping/im/v1/" in p:
            return self.internetmarke(p.split("/post/de/shipping/im/v1", 1)[1], body)
        if p.endswith("/parcel/de/shipping/v2/orders"):
            return self.dhl(body)
        if p.endswith("/api/v1/ZipCodeRules"):
            if self.headers.get("UserCredentials-Token") == "falsch":
                return self.send(401, "Unauthorized", "text/plain")
            return self.send(200, json.dumps({"ZipCodeRules": {"Country": "DE"}}))
        if p.endswith("/api/v1/setOrder"):
            return self.dpd_cloud(body)
        if p == "/vergessen":
            with lock:
                tokens.clear()
            return self.send(200, "{}")
        if p.endswith("/oauth2/v2/token"):
            if body != b"grant_type=client_credentials" or not self.headers.get("Authorization", "").startswith("Basic "):
                return self.send(400, '{"error_description":"falsche Anfrage"}')
            with lock:
                counter[0] += 1
                t = "tok%d" % counter[0]
                tokens.add(t)
            return self.send(200, json.dumps({"access_token": t, "expires_in": 3600}))
        if p.endswith("/LoginService/V2_0/"):
            with lock:
                counter[0] += 1
                t = "wctok%d" % counter[0]
                tokens.add(t)
            return self.send(200, '<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
                             'envelope/"><soap:Body><ns2:getAuthResponse xmlns:ns2="x"><return><delisId>d</delisId>'
                             '<authToken>%s</authToken><depot>0163</depot></return></ns2:getAuthResponse>'
                             '</soap:Body></soap:Envelope>' % t, "text/xml")
        if p.endswith("/ShipmentService/V4_5/"):
            import re
            m = re.search(r"<authToken>([^<]*)</authToken>", body.decode())
            with lock:
                ok = m is not None and m.group(1) in tokens
                counter[0] += 1
                nr = "0163%010d" % counter[0]
            if not ok:
                return self.send(500, '<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/'
                                 'soap/envelope/"><soap:Body><soap:Fault><faultcode>soap:Server</faultcode>'
                                 '<faultstring>Fault occured</faultstring><detail><authenticationFault><errorCode>'
                                 'LOGIN_5</errorCode><errorMessage>The token is invalid</errorMessage>'
                                 '</authenticationFault></detail></soap:Fault></soap:Body></soap:Envelope>',
                                 "text/xml")
            pdf = make_pdf(nr)
            with open(RECORD + ".labels", "a") as f:
                f.write(json.dumps({"shipmentNo": nr, "b64": base64.b64encode(pdf).decode()}) + "\n")
            b64 = base64.encodebytes(pdf).decode()
            return self.send(200, '<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
                             'envelope/"><soap:Body><ns2:storeOrdersResponse xmlns:ns2="x"><orderResult>'
                             '<parcellabelsPDF>%s</parcellabelsPDF><shipmentResponses><mpsId>MPS%s</mpsId>'
                             '<parcelInformation><parcelLabelNumber>%s</parcelLabelNumber></parcelInformation>'
                             '</shipmentResponses></orderResult></ns2:storeOrdersResponse></soap:Body>'
                             '</soap:Envelope>' % (b64, nr, nr), "text/xml")
        if p.endswith("/parcel/de/account/auth/ropc/v1/token"):
            from urllib.parse import parse_qs
            form = {k: v[0] for k, v in parse_qs(body.decode()).items()}
            if form.get("grant_type") != "password" or not form.get("client_id"):
                return self.send(400, '{"detail":"missing client identifier"}')
            if form.get("username") == "zpxd-koxum" and form.get("password") != "sandboxpw":
                return self.send(401, '{"detail":"invalid_grant: Invalid user credentials"}')
            return self.send(200, json.dumps({"access_token": "dhltok", "expires_in": 1799}))
        if p.endswith("/oauth2/token"):
            from urllib.parse import parse_qs
            form = {k: v[0] for k, v in parse_qs(body.decode()).items()}
            if form.get("grant_type") != "password" or not form.get("username"):
                return self.send(400, '{"error":"invalid_grant","error_description":"falsches Passwort"}')
            with lock:
                counter[0] += 1
                t = "htok%d" % counter[0]
                tokens.add(t)
            return self.send(200, json.dumps({"access_token": t, "expires_in": 1800}))
        if "/shipping/v1/shipmentorders" in p:
            with lock:
                ok = self.headers.get("Authorization", "")[7:] in tokens
            if not ok:
                return self.send(401, '{"message":"Token abgelaufen"}')
            return self.hermes(p, body)
        if p.endswith("shipments") or "/cancel/" in p:
            with lock:
                ok = self.headers.get("Authorization", "")[7:] in tokens
            if not ok:
                return self.send(401, '{"message":"Token abgelaufen"}')
            if "/cancel/" in p:
                tid = p.rsplit("/", 1)[1]
                return self.send(200, json.dumps({"result": "REJECTED" if "X" in tid else "cancelled"}))
            return self.gls(body)
        return self.send(404, '{"detail":"unbekannt"}')

    def gestoert(self, p, status, benannt):
        worte = {401: "Invalid credentials", 403: "Access denied"}.get(status, "Internal Server Error")
        if "/parcel/de/shipping/v2/orders" in p:
            if benannt and status in (401, 403):
                detail = "No ApiProduct match found"
            else:
                detail = "PK_5107 Billing number not bookable for product" if benannt else worte
            return self.send(status, json.dumps({"status": {"title": worte, "statusCode": status, "detail": detail}}))
        if "/api/v1/" in p:
            if not benannt:
                return self.send(status, worte, "text/plain")
            return self.send(status, json.dumps({"ErrorDataList": [
                {"ErrorID": 3, "ErrorCode": "CLOUD_ZIP_1", "ErrorMsgShort": "ZIP", "ErrorMsgLong": "Zip code invalid"}]}))
        if "/LoginService/" in p or "/ShipmentService/" in p:
            code = ("<errorCode>COMMON_9</errorCode><errorMessage>Zip code invalid</errorMessage>" if benannt else "")
            return self.send(status, '<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/'
                             'soap/envelope/"><soap:Body><soap:Fault><faultcode>soap:Server</faultcode>'
                             '<faultstring>%s</faultstring><detail><fault>%s</fault></detail></soap:Fault>'
                             '</soap:Body></soap:Envelope>' % ("Fault occured" if benannt else worte, code), "text/xml")
        if "/post/de/shipping/im/v1/" in p:
            body = {"title": "IM_4021", "detail": "Wallet locked"} if benannt else {"title": worte}
            return self.send(status, json.dumps(body))
        if benannt:
            worte = "E_1042 Consignee zip code invalid"
        return self.send(status, json.dumps({"message": worte, "error_description": worte, "detail": worte}))

    def dhl(self, body):
        from urllib.parse import parse_qs, urlparse
        q = {k: v[0] for k, v in parse_qs(urlparse(self.path).query).items()}
        if self.headers.get("dhl-api-key") == "falsch":
            return self.send(403, '{"status":{"title":"Forbidden","detail":"No ApiProduct match found"}}')
        if self.command == "DELETE":
            nr = q.get("shipment", "")
            with lock:
                known = nr in issued and nr not in cancelled
                if known:
                    cancelled.add(nr)
            if known:
                return self.send(200, json.dumps({"status": {"title": "OK", "statusCode": 200}}))
            return self.send(404, "{}")
        req = json.loads(body)
        sh = req["shipments"][0]
        if sh["consignee"].get("city") == "Nirgendwo":
            return self.send(400, json.dumps({"status": {"title": "Bad Request", "statusCode": 400}, "items": [
                {"sstatus": {"title": "Bad Request", "statusCode": 400, "detail": "Die Sendung ist fehlerhaft."},
                 "validationMessages": [{"property": "shipments[0].consignee.city", "validationState": "Error",
                                         "validationMessage": "Ort unbekannt."}]}]}))
        if q.get("validate") == "true" and sh["consignee"].get("city") == "Ohneleit":
            return self.send(200, json.dumps({"status": {"title": "OK", "statusCode": 200}, "items": [
                {"sstatus": {"title": "Bad Request", "statusCode": 400,
                             "detail": "Die Adresse ist nicht leitcodierbar."}}]}))
        if q.get("validate") == "true" and sh.get("product") == "V99":
            return self.send(400, json.dumps({"status": {"title": "Bad Request", "statusCode": 400}, "items": [
                {"sstatus": {"title": "Bad Request", "statusCode": 400, "detail": "Produkt unbekannt."},
                 "validationMessages": [{"property": "shipments[0].product", "validationState": "Error",
                                         "validationMessage": "Das Produkt ist nicht gebucht."}]}]}))
        if q.get("validate") == "true":
            # An order checked only: no label, a warning for a short street.
            msgs = []
            if len(sh["consignee"].get("addressStreet", "")) < 4:
                msgs = [{"property": "shipments[0].consignee.addressStreet", "validationState": "Warning",
                         "validationMessage": "Straße sehr kurz."}]
            return self.send(200, json.dumps({"status": {"title": "OK", "statusCode": 200}, "items": [
                {"sstatus": {"title": "OK", "statusCode": 200}, "validationMessages": msgs}]}))
        leit = []
        if sh["consignee"].get("city") == "Ohneleit":
            # Not routable: refused when routing codes are required, else
            # issued with the carrier's warning.
            msg = {"property": "shipments[0].consignee", "validationState": "Warning",
                   "validationMessage": "Die Adresse ist nicht leitcodierbar."}
            if q.get("mustEncode") == "true":
                msg["validationState"] = "Error"
                return self.send(400, json.dumps({"status": {"title": "Bad Request", "statusCode": 400}, "items": [
                    {"sstatus": {"title": "Bad Request", "statusCode": 400, "detail": "Die Sendung ist fehlerhaft."},
                     "validationMessages": [msg]}]}))
            leit = [msg]
        ref = sh.get("refNo", "")
        if "langsam" in ref:
            time.sleep(0.5)
        if "haengen-einmal" in ref:
            with lock:
                erstes = ref not in einmal_gehangen
                einmal_gehangen.add(ref)
            if erstes:
                time.sleep(30)
        elif "haengen" in ref:
            time.sleep(30)
        if "wartung" in ref:
            return self.send(503, "<!DOCTYPE html>\n<html><head><title>Wartung</title></head><body><h1>Wir sind "
                             "gleich wieder da</h1><p>Wegen Wartungsarbeiten ist der Dienst nicht erreichbar.</p>"
                             "</body></html>", "text/html; charset=utf-8")
        with lock:
            counter[0] += 1
            nr = "0034%010d" % counter[0]
            if "ohneetikett-fest" not in ref:
                issued.add(nr)
        if q.get("docFormat") == "ZPL2":
            label, fmt = ("^XA^FO50,50^ADN,36,20^FD%s^FS^XZ\n" % nr).encode(), "ZPL2"
        else:
            label, fmt = make_pdf(nr), "PDF"
        if "gif" in ref:
            label = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00" \
                    b"\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
        if "ohneetikett" in ref:
            label = b""
        with open(RECORD + ".labels", "a") as f:
            f.write(json.dumps({"shipmentNo": nr, "b64": base64.b64encode(label).decode()}) + "\n")
        return self.send(200, json.dumps({"status": {"title": "OK", "statusCode": 200}, "items": [
            {"shipmentNo": nr, "sstatus": {"title": "OK", "statusCode": 200}, "validationMessages": leit,
             "label": {"b64": base64.b64encode(label).decode(), "fileFormat": fmt}}]}))

    def internetmarke(self, p, body):
        if p == "/user":
            from urllib.parse import parse_qs
            f = {k: v[0] for k, v in parse_qs(body.decode()).items()}
            if f.get("client_id") == "falsch":
                return self.send(401, json.dumps({"title": "Unauthorized", "detail": "invalid client"}))
            return self.send(200, json.dumps({"access_token": "imtok", "walletBalance": 1234,
                                              "infoMessage": " Testbetrieb "}))
        if p.startswith("/marke/"):
            # A stamp behind a link: "geschuetzt" only with the token, "kaputt" is gone.
            if "kaputt" in p:
                return self.send(404, "{}")
            if "geschuetzt" in p and self.headers.get("Authorization") != "Bearer imtok":
                return self.send(403, "{}")
            return self.send(200, make_pdf(p.rsplit("/", 1)[1]), "application/pdf")
        if self.headers.get("Authorization") != "Bearer imtok":
            return self.send(401, json.dumps({"title": "Unauthorized"}))
        if p == "/app/shoppingcart":
            with lock:
                counter[0] += 1
                return self.send(200, json.dumps({"shopOrderId": "SO%d" % counter[0]}))
        if p == "/app/shoppingcart/pdf":
            req = json.loads(body)
            pos = req["positions"][0]
            name = pos["address"]["receiver"]["name"]
            if "Pleite" in name:
                return self.send(400, json.dumps({"title": "Bad Request", "detail": "Insufficient wallet balance"}))
            if req["total"] != {1: 95, 290: 270, 1007: 360, 10001: 125}.get(pos["productCode"], req["total"]):
                return self.send(400, json.dumps({"title": "Bad Request", "detail": "Checkout total mismatch"}))
            voucher = {"voucherId": "M%d" % counter[0]}
            if pos["productCode"] >= 1000 and pos["productCode"] < 10000:
                voucher["trackId"] = " RR%09dDE " % counter[0]
            art = "kaputt" if "Kaputt" in name else ("geschuetzt" if "Schutz" in name else "frei")
            link = "/marke/%s-%s.pdf" % (art, voucher["voucherId"])
            if "Fremd" in name:
                link = "http://example.org/marke.pdf"
            return self.send(200, json.dumps({"link": link, "walletBalance": 1000, "shoppingCart": {
                "shopOrderId": req["shopOrderId"], "voucherList": [voucher]}}))
        if p == "/app/retoure":
            return self.send(200, json.dumps({"retoureTransactionId": 7}))
        return self.send(404, "{}")

    def hermes(self, p, body):
        rest = p.split("/shipping/v1/shipmentorders", 1)[1]
        if self.command == "DELETE":
            return self.send(204, "")
        if rest.endswith("/label"):
            oid = rest.split("/")[1]
            return self.send(200, hermes_labels.get(oid, b""), "application/pdf")
        req = json.loads(body)
        with lock:
            counter[0] += 1
            nr = "H%012d" % counter[0]
        oid = "A/%d" % counter[0]
        zpl = req.get("labelFormat") == "ZPL"
        label = ("^XA^FD%s^FS^XZ\n" % nr).encode() if zpl else make_pdf(nr)
        with open(RECORD + ".labels", "a") as f:
            f.write(json.dumps({"shipmentNo": nr, "b64": base64.b64encode(label).decode()}) + "\n")
        answer = {"shipmentOrderID": oid, "shipmentID": nr, "label": {"data": base64.b64encode(label).decode()}}
        if "holen" in req["parcel"]["reference"]:
            hermes_labels[oid.replace("/", "%2F")] = label
            hermes_labels[oid] = label
            answer["label"] = {"data": ""}
        return self.send(200, json.dumps(answer))

    def gls(self, body):
        req = json.loads(body)
        with lock:
            counter[0] += 1
            nr = "ZT%08d" % counter[0]
        if "nolabel" in json.dumps(req.get("Shipment", {}).get("ShipmentReference", [])):
            # the parcel registered, but no print data
            return self.send(200, json.dumps({"CreatedShipment": {"TrackID": nr, "ParcelData": [
                {"TrackID": nr, "ParcelNumber": ""}]}}))
        pdf = make_pdf(nr)
        with open(RECORD + ".labels", "a") as f:
            f.write(json.dumps({"shipmentNo": nr, "b64": base64.b64encode(pdf).decode()}) + "\n")
        return self.send(200, json.dumps({"CreatedShipment": {"TrackID": nr, "ParcelData": [
            {"TrackID": nr, "ParcelNumber": ""}], "PrintData": [
            {"Data": base64.b64encode(pdf).decode(), "LabelFormat": "PDF"}]}}))

    def dpd_cloud(self, body):
        req = json.loads(body)
        ref = req["OrderDataList"][0]["ParcelData"]["Reference1"]
        with lock:
            counter[0] += 1
            nr = "0150%010d" % counter[0]
        pdf = make_pdf(nr)
        with open(RECORD + ".labels", "a") as f:
            f.write(json.dumps({"shipmentNo": nr, "b64": base64.b64encode(pdf).decode()}) + "\n")
        if "ohnenummer" in ref:
            nr = ""
        answer = {"Ack": True, "LabelDataList": [{"ParcelNo": nr, "YourInternalID": ref}],
                  "LabelPDF": "" if "ohnepdf" in ref else base64.b64encode(pdf).decode()}
        if "fehler" in ref:
            answer["ErrorDataList"] = [{"ErrorID": 7, "ErrorCode": "E_PLZ", "ErrorMsgShort": "PLZ",
                                        "ErrorMsgLong": ""}]
        if "huelle" in ref:
            answer = {"setOrderResponse": {"LabelResponse": answer}}
        else:
            answer = {"LabelResponse": answer}
        return self.send(200, json.dumps(answer))

    do_GET = do_POST = do_DELETE = do_PUT = handle_any


stoerung = {}
ThreadingHTTPServer.daemon_threads = True
server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
if len(sys.argv) >= 5:
    # HTTPS with the certificate and key given (signed by the test's own CA).
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
