"""Fake of the Amazon login service and the Selling Partner API routes the
program uses: the token endpoint, the Orders API 2026-01-01 (list with
paging, single order), the shipment confirmation of the Orders API v0.

Scenario keys (besides those of fake_base):
  client_id, client_secret, refresh_token   the access data it accepts
  expires_in        lifetime of a token (missing: not sent)
  orders            list of order objects of the Orders API
  generate          {"n": N, "items": K}: N orders made up on the fly
  fail_page         {"page": P, "status": S}: the P-th list request (1 = first) answers S
  windows           true: the list keeps only the orders inside the request's
                    createdAfter/createdBefore/lastUpdatedAfter/lastUpdatedBefore (an order's
                    lastUpdatedTime, else its createdTime) and fulfillmentStatuses
  page_size         the most orders a page answers, whatever the request asks
  sort              "asc" or "desc": the list sorted by the window's key
                    (lastUpdatedTime when asked by it, else createdTime), orders
                    of one key in the list's order; "none": in an order of
                    the marketplace's own (the same for every request)
  now               the marketplace's clock (UTC "…Z"; missing: the real one):
                    a createdBefore or lastUpdatedBefore later than two minutes
                    before it is refused with 400, as Amazon does
  limit_from        {"request": P, "retry_after": S}: every list request from
                    the P-th on answers 429 (with Retry-After: S when given)
  limit_per_load    N: a rate limit that refills whenever the scenario is
                    written again (between two pulls): the list requests
                    after the N-th since then answer 429
  confirm_status    status of a shipment confirmation (default 204)
  confirm_body      its body
  upload_url        address handed out for the PDF upload (default: this fake's /upload/<doc>)
  processing        processingStatus of every feed (default DONE)
  no_result         true: feeds come without resultFeedDocumentId
  report            text of the processing report; report_status its HTTP status
  report_gzip       true: the report is sent gzip-compressed (checked with gzip -t first)
  report_url        address of the report (default: this fake's /report/<doc>)
Uploaded PDFs are written byte for byte beside the record file as upload-<doc>.pdf.
"""
import datetime
import gzip
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shops"))
import fake_base  # noqa: E402

S = fake_base.SCENARIO
state = {"tokens": set(), "n": 0, "list_requests": 0, "docs": 0, "feeds": 0, "since_load": 0}


def _refill():
    state["since_load"] = 0


fake_base.RELOAD_HOOKS.append(_refill)
DIR = os.path.dirname(os.path.abspath(fake_base.RECORD))
BASE = "https://127.0.0.1:%d" % fake_base.PORT if len(sys.argv) > 5 else "http://127.0.0.1:%d" % fake_base.PORT


def gen_order(i, items):
    oid = "302-%07d-%07d" % (i, i)
    its = []
    for k in range(items):
        its.append({
            "orderItemId": "%s-%d" % (oid, k),
            "quantityOrdered": 1,
            "product": {"sellerSku": "SKU-%d" % k, "title": "Artikel %d" % k, "asin": "B0%08d" % k},
            "proceeds": {"proceedsTotal": {"amount": "11.90"},
                         "breakdowns": [{"type": "ITEM", "subtotal": {"amount": "11.90"}},
                                        {"type": "TAX", "subtotal": {"amount": "1.90"},
                                         "detailedBreakdowns": [{"subtype": "ITEM", "value": {"amount": "1.90"}}]}]},
        })
    return {"orderId": oid, "createdTime": "2026-03-01T10:00:00Z",
            "fulfillment": {"fulfillmentStatus": "UNSHIPPED", "fulfilledBy": "MERCHANT"},
            "proceeds": {"grandTotal": {"amount": "%.2f" % (11.9 * items), "currencyCode": "EUR"}},
            "buyer": {"buyerName": "Käufer %d" % i, "buyerEmail": "k%d@marketplace.example" % i},
            "recipient": {"deliveryAddress": {"name": "Käufer %d" % i, "addressLine1": "Hauptstraße %d" % (i + 1),
                                              "postalCode": "10115", "city": "Berlin", "countryCode": "DE"}},
            "orderItems": its}


def zeit(text):
    """An instant of Amazon's form "…T…Z", with or without fractions."""
    if not text:
        return datetime.datetime.min.replace(tzinfo=datetime.timezone.utc)
    t = datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    rest = text[19:].rstrip("Z")
    if rest.startswith("."):
        t += datetime.timedelta(seconds=float("0" + rest))
    return t


_generated = []


def all_orders():
    if "generate" in S:
        if not _generated:
            g = S["generate"]
            _generated.extend(gen_order(i, g.get("items", 1)) for i in range(g["n"]))
        return _generated
    return S.get("orders", [])


def window(orders, q):
    if not S.get("windows") and not S.get("sort"):
        return orders
    upd = "lastUpdatedAfter" in q

    def key(o):
        return (o.get("lastUpdatedTime") or o.get("createdTime", "")) if upd else o.get("createdTime", "")

    out = []
    stati = [x for x in q.get("fulfillmentStatuses", "").split(",") if x]
    # both ends count in, compared as instants (a bound may carry milliseconds)
    for o in orders:
        c = zeit(o.get("createdTime", ""))
        if S.get("windows"):
            if "createdAfter" in q and c < zeit(q["createdAfter"]):
                continue
            if "createdBefore" in q and c > zeit(q["createdBefore"]):
                continue
            if upd and zeit(key(o)) < zeit(q["lastUpdatedAfter"]):
                continue
            if upd and "lastUpdatedBefore" in q and zeit(key(o)) > zeit(q["lastUpdatedBefore"]):
                continue
            if stati and o.get("fulfillment", {}).get("fulfillmentStatus") not in stati:
                continue
        out.append(o)
    if S.get("sort") == "none":
        out.sort(key=lambda o: hashlib.sha1(o.get("orderId", "").encode()).hexdigest())
    elif S.get("sort"):
        out.sort(key=key, reverse=S["sort"] == "desc")
    return out




def refused(q):
    """The refusal of a list request by Amazon's rules, or None."""
    if "createdAfter" in q and "lastUpdatedAfter" in q:
        return "Only one of CreatedAfter and LastUpdatedAfter may be specified"
    now = zeit(S["now"]) if "now" in S else datetime.datetime.now(datetime.timezone.utc)
    for k in ("createdBefore", "lastUpdatedBefore"):
        if k in q and zeit(q[k]) > now - datetime.timedelta(minutes=2):
            return "Before must be no later than two minutes before now"
    return None


def authorised(req):
    return req.headers.get("x-amz-access-token") in state["tokens"]


def denied():
    return 403, {"errors": [{"code": "Unauthorized", "message": "Access to requested resource is denied."}]}, {}


def gzipped(text):
    data = gzip.compress(text.encode("utf-8"))
    with tempfile.NamedTemporaryFile(suffix=".gz", dir=DIR, delete=False) as f:
        f.write(data)
    try:
        subprocess.run(["gzip", "-t", f.name], check=True)
    finally:
        os.unlink(f.name)
    return data


def feeds(req):
    if req.method == "POST" and req.path == "/feeds/2021-06-30/documents":
        state["docs"] += 1
        doc = "amzn1.tortuga.doc-%d" % state["docs"]
        return 201, {"feedDocumentId": doc, "url": S.get("upload_url", BASE + "/upload/" + doc)}, {}
    if req.method == "POST" and req.path == "/feeds/2021-06-30/feeds":
        state["feeds"] += 1
        return 202, {"feedId": "5000%d" % state["feeds"]}, {}
    if req.method == "GET" and req.path.startswith("/feeds/2021-06-30/feeds/"):
        fid = req.path.rsplit("/", 1)[1]
        out = {"feedId": fid, "feedType": "UPLOAD_VAT_INVOICE", "processingStatus": S.get("processing", "DONE")}
        if not S.get("no_result"):
            out["resultFeedDocumentId"] = "res-" + fid
        return 200, out, {}
    if req.method == "GET" and req.path.startswith("/feeds/2021-06-30/documents/"):
        rid = req.path.rsplit("/", 1)[1]
        out = {"feedDocumentId": rid, "url": S.get("report_url", BASE + "/report/" + rid)}
        if S.get("report_gzip"):
            out["compressionAlgorithm"] = "GZIP"
        return 200, out, {}
    return None


def handle(req):
    if req.method == "PUT" and req.path.startswith("/upload/"):
        with open(os.path.join(DIR, "upload-%s.pdf" % req.path.rsplit("/", 1)[1]), "wb") as f:
            f.write(req.body)
        return 200, "", {"Content-Type": "text/plain"}
    if req.method == "GET" and req.path.startswith("/report/"):
        text = S.get("report", "")
        body = gzipped(text) if S.get("report_gzip") else text
        return S.get("report_status", 200), body, {"Content-Type": "application/octet-stream"}
    if req.method == "POST" and req.path == "/auth/o2/token":
        f = dict(urllib.parse.parse_qsl(req.body.decode()))
        if (f.get("grant_type") != "refresh_token" or f.get("client_id") != S.get("client_id")
                or f.get("client_secret") != S.get("client_secret") or f.get("refresh_token") != S.get("refresh_token")):
            return 401, {"error": "invalid_client", "error_description": "Client authentication failed"}, {}
        state["n"] += 1
        tok = "Atza|tok-%d" % state["n"]
        state["tokens"].add(tok)
        out = {"access_token": tok, "token_type": "bearer"}
        if "expires_in" in S:
            out["expires_in"] = S["expires_in"]
        return 200, out, {}
    if not authorised(req):
        return denied()
    f = feeds(req)
    if f is not None:
        return f
    if req.method == "GET" and req.path == "/orders/2026-01-01/orders":
        state["list_requests"] += 1
        state["since_load"] += 1
        if "limit_per_load" in S and state["since_load"] > S["limit_per_load"]:
            return 429, {"errors": [{"code": "QuotaExceeded",
                                     "message": "You exceeded your quota for the requested resource."}]}, {}
        fp = S.get("fail_page")
        if fp and fp["page"] == state["list_requests"]:
            return fp["status"], {"errors": [{"code": "QuotaExceeded", "message": "You exceeded your quota"}]}, {}
        lf = S.get("limit_from")
        if lf and state["list_requests"] >= lf["request"]:
            hdr = {"Retry-After": str(lf["retry_after"])} if "retry_after" in lf else {}
            return 429, {"errors": [{"code": "QuotaExceeded",
                                     "message": "You exceeded your quota for the requested resource."}]}, hdr
        nein = refused(req.query)
        if nein:
            return 400, {"errors": [{"code": "InvalidInput", "message": nein}]}, {}
        orders = window(all_orders(), req.query)
        size = min(int(req.query.get("maxResultsPerPage", "100")), int(S.get("page_size", 100)))
        start = int(req.query.get("paginationToken", "0"))
        page = orders[start:start + size]
        out = {"orders": page, "pagination": {}}
        if start + size < len(orders):
            out["pagination"]["nextToken"] = str(start + size)
        return 200, out, {}
    if req.method == "GET" and req.path.startswith("/orders/2026-01-01/orders/"):
        oid = req.path.rsplit("/", 1)[1]
        for o in all_orders():
            if o.get("orderId") == oid:
                return 200, {"order": o}, {}
        return 404, {"errors": [{"code": "NotFound", "message": "Order not found"}]}, {}
    if req.method == "POST" and req.path.startswith("/orders/v0/orders/") and req.path.endswith("/shipmentConfirmation"):
        return S.get("confirm_status", 204), S.get("confirm_body", ""), {}
    return 404, {"errors": [{"code": "NotFound", "message": "no route " + req.method + " " + req.path}]}, {}


fake_base.serve(handle)
