"""Fake of the eBay identity token endpoint and the Sell Fulfillment API
routes the program uses: the order list (filter, limit, offset, orderIds),
one order, and its shipping fulfillments (read and report).

Scenario keys (besides those of fake_base):
  client_id, client_secret, refresh_token   the access data it accepts
  refuse_write      {"status": S, "body": B}: the write-scope sign-in answers so
  orders            list of eBay order objects
  generate          {"n": N}: N orders made up on the fly
  fulfillments      {order id: [fulfillment objects]}
  report_status     status of a shipment report (default 201)
  windows           true: the list keeps only the orders inside the filter's
                    creationdate or lastmodifieddate range (an order's
                    creationDate, lastModifiedDate)
  page_size         the most orders a page answers, whatever the request asks
  sort              "asc" or "desc": the list sorted by the range's date;
                    "none": in an order of eBay's own (the same for every request)
  limit_from        {"request": P, "retry_after": S}: every list request from
                    the P-th on answers 429 (with Retry-After: S when given)
  limit_per_load    N: a rate limit that refills whenever the scenario is
                    written again (between two pulls): the list requests
                    after the N-th since then answer 429
"""
import base64
import hashlib
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shops"))
import fake_base  # noqa: E402

S = fake_base.SCENARIO
READ = "https://api.ebay.com/oauth/api_scope/sell.fulfillment.readonly"
WRITE = "https://api.ebay.com/oauth/api_scope/sell.fulfillment"
state = {"read": set(), "write": set(), "n": 0, "list_requests": 0, "since_load": 0}


def _refill():
    state["since_load"] = 0


fake_base.RELOAD_HOOKS.append(_refill)


def orders():
    if "generate" in S:
        return [{"orderId": "27-%05d-%05d" % (i, i), "orderFulfillmentStatus": "NOT_STARTED",
                 "pricingSummary": {"total": {"value": "10.00", "currency": "EUR"}},
                 "buyer": {"username": "kaeufer%d" % i},
                 "lineItems": [{"lineItemId": "li-%d" % i, "quantity": 1, "title": "Artikel",
                                "total": {"value": "10.00", "currency": "EUR"}}]}
                for i in range(S["generate"]["n"])]
    return S.get("orders", [])


def window(orders, filt):
    if not S.get("windows") and not S.get("sort"):
        return orders
    m = re.search(r"(creationdate|lastmodifieddate):\[([^\]]*)\]", filt)
    field = "creationDate"
    lo, hi = "", ""
    if m:
        field = "creationDate" if m.group(1) == "creationdate" else "lastModifiedDate"
        lo, _, hi = m.group(2).partition("..")

    def key(o):
        return o.get(field) or o.get("creationDate", "")

    out = [o for o in orders
           if not S.get("windows") or ((not lo or key(o) >= lo) and (not hi or key(o) <= hi))]
    if S.get("sort") == "none":
        out.sort(key=lambda o: hashlib.sha1(o.get("orderId", "").encode()).hexdigest())
    elif S.get("sort"):
        out.sort(key=key, reverse=S["sort"] == "desc")
    return out


def bearer(req, kind):
    a = req.headers.get("Authorization", "")
    return a.startswith("Bearer ") and a[7:] in state[kind]


def handle(req):
    if req.method == "POST" and req.path == "/identity/v1/oauth2/token":
        want = "Basic " + base64.b64encode(("%s:%s" % (S.get("client_id"), S.get("client_secret"))).encode()).decode()
        f = dict(urllib.parse.parse_qsl(req.body.decode()))
        if req.headers.get("Authorization") != want or f.get("grant_type") != "refresh_token" \
                or f.get("refresh_token") != S.get("refresh_token"):
            return 401, {"error": "invalid_client", "error_description": "client authentication failed"}, {}
        if f.get("scope") == WRITE and "refuse_write" in S:
            return S["refuse_write"]["status"], S["refuse_write"]["body"], {}
        kind = {READ: "read", WRITE: "write"}.get(f.get("scope"))
        if kind is None:
            return 400, {"error": "invalid_scope", "error_description": "unknown scope"}, {}
        state["n"] += 1
        tok = "v^%s-%d" % (kind, state["n"])
        state[kind].add(tok)
        return 200, {"access_token": tok, "expires_in": 7200, "token_type": "User Access Token"}, {}
    base = "/sell/fulfillment/v1/order"
    if req.method == "GET" and not bearer(req, "read"):
        return 401, {"errors": [{"errorId": 1001, "message": "Invalid access token"}]}, {}
    if req.method == "GET" and req.path == base:
        state["list_requests"] += 1
        state["since_load"] += 1
        if "limit_per_load" in S and state["since_load"] > S["limit_per_load"] and "orderIds" not in req.query:
            return 429, {"errors": [{"errorId": 2001, "domain": "ACCESS", "category": "REQUEST",
                                     "message": "Too many requests. The request limit has been reached for the "
                                                "resource."}]}, {}
        lf = S.get("limit_from")
        if lf and state["list_requests"] >= lf["request"]:
            hdr = {"Retry-After": str(lf["retry_after"])} if "retry_after" in lf else {}
            return 429, {"errors": [{"errorId": 2001, "domain": "ACCESS", "category": "REQUEST",
                                     "message": "Too many requests. The request limit has been reached for the "
                                                "resource."}]}, hdr
        all_ = orders()
        if "orderIds" in req.query:
            ids = req.query["orderIds"].split(",")
            return 200, {"total": 1, "orders": [o for o in all_ if o.get("orderId") in ids]}, {}
        all_ = window(all_, req.query.get("filter", ""))
        limit = min(int(req.query.get("limit", "50")), int(S.get("page_size", 200)))
        offset = int(req.query.get("offset", "0"))
        return 200, {"total": len(all_), "orders": all_[offset:offset + limit]}, {}
    if req.path.startswith(base + "/") and req.path.endswith("/shipping_fulfillment"):
        oid = req.path[len(base) + 1:-len("/shipping_fulfillment")]
        if req.method == "POST":
            if not bearer(req, "write"):
                return 401, {"errors": [{"errorId": 1001, "message": "Invalid access token"}]}, {}
            return S.get("report_status", 201), "", {}
        return 200, {"fulfillments": S.get("fulfillments", {}).get(oid, []), "total": 0}, {}
    if req.method == "GET" and req.path.startswith(base + "/"):
        oid = req.path[len(base) + 1:]
        for o in orders():
            if o.get("orderId") == oid:
                return 200, o, {}
        return 404, {"errors": [{"errorId": 32100, "message": "Order not found"}]}, {}
    return 404, {"errors": [{"message": "no route " + req.method + " " + req.path}]}, {}


fake_base.serve(handle)
