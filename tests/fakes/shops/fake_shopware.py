#!/usr/bin/env python3
"""A stand-in for a Shopware 6 shop's Admin API below /api.

Scenario keys (besides those of fake_base): "client_id", "client_secret",
"expires_in" (sent as it is; missing: the key is left out), "version",
"revoke_first" (the first token issued is refused as soon as it is used,
as a shop does that revoked it early), "entities" (entity name -> list of
objects for /search/<entity>), "transitions" (entity -> state -> list of
{"actionName", "toStateName", optionally "lands"}; defaults below), "slow_token" (seconds
the sign-in answer waits, to let requests meet at it).
Orders carry their running number ("autoIncrement", by their place in the
list unless the scenario says) and their creation time ("createdAt", that of
the order unless the scenario says); range filters on "updatedAt" and
"createdAt" compare the times as the shop writes them.
An order's state is its "stateMachineState"; a delivery's and a payment's
states sit in the order's "deliveries" and "transactions". Cancelling an
order books the quantities of its product lines back into the products'
"stock".
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_base  # noqa: E402
from fake_base import SCENARIO, serve  # noqa: E402

S = SCENARIO
E = {}
DEFAULT_TRANSITIONS = {
    "order": {"open": [{"actionName": "process", "toStateName": "in_progress"},
                       {"actionName": "cancel", "toStateName": "cancelled"}],
              "in_progress": [{"actionName": "complete", "toStateName": "completed"},
                              {"actionName": "cancel", "toStateName": "cancelled"}]},
    "order_delivery": {"open": [{"actionName": "ship", "toStateName": "shipped"}]},
    "order_transaction": {"open": [{"actionName": "pay", "toStateName": "paid"},
                                   {"actionName": "cancel", "toStateName": "cancelled"}]},
}
T = DEFAULT_TRANSITIONS


def bereiten():
    global E, T
    E = S.setdefault("entities", {})
    T = S.get("transitions", DEFAULT_TRANSITIONS)
    # Every order has its running number, in the order the shop wrote them,
    # and its creation time (that of the order, unless the scenario says).
    for n, o in enumerate(E.get("order", []), 1):
        o.setdefault("autoIncrement", n)
        if o.get("orderDateTime"):
            o.setdefault("createdAt", o["orderDateTime"])


bereiten()
fake_base.RELOAD_HOOKS.append(bereiten)
tokens = {"issued": [], "revoked": set(), "count": 0}


def err(status, title, detail=""):
    return status, {"errors": [{"status": str(status), "title": title, "detail": detail}]}, {}


def state_of(o):
    return (o.get("stateMachineState") or {}).get("technicalName", "")


def find(entity, i):
    if entity == "order":
        for o in E.get("order", []):
            if o.get("id") == i:
                return o
    key = {"order_delivery": "deliveries", "order_transaction": "transactions"}.get(entity)
    for o in E.get("order", []):
        for x in o.get(key, []) if key else []:
            if x.get("id") == i:
                return x
    return None


def matches(o, f):
    t = f.get("type")
    if t == "equals":
        cur = o
        for part in f["field"].split("."):
            cur = cur.get(part) if isinstance(cur, dict) else None
        return cur == f["value"]
    if t == "multi":
        if f.get("operator", "or").lower() == "and":
            return all(matches(o, q) for q in f["queries"])
        return any(matches(o, q) for q in f["queries"])
    if t == "range" and f.get("field") == "orderNumber" and "gt" in f.get("parameters", {}):
        # the order number is a text column: compared as text, 100000 < 99999
        return str(o.get("orderNumber", "")) > str(f["parameters"]["gt"])
    if t == "range" and f.get("field") == "autoIncrement":
        p = f.get("parameters", {})
        v = o.get("autoIncrement", 0)
        return ("gt" not in p or v > p["gt"]) and ("gte" not in p or v >= p["gte"]) and \
            ("lte" not in p or v <= p["lte"])
    if t == "range" and f.get("field") in ("updatedAt", "createdAt"):
        # an order never changed has no updatedAt, as in the shop; the
        # times compare as the shop writes them (UTC, milliseconds)
        p = f.get("parameters", {})
        v = o.get(f["field"])
        return bool(v) and ("gte" not in p or v >= p["gte"]) and ("gt" not in p or v > p["gt"]) and \
            ("lte" not in p or v <= p["lte"])
    return True  # other ranges are judged by the tests from the recorded body


def handle(r):
    p = r.path
    if p == "/api/oauth/token" and r.method == "POST":
        b = r.json or {}
        if b.get("client_id") != S.get("client_id") or b.get("client_secret") != S.get("client_secret"):
            return 401, {"error": "invalid_client", "error_description": "Client authentication failed"}, {}
        if S.get("slow_token"):
            time.sleep(S["slow_token"])
        tokens["count"] += 1
        tok = "tok%d" % tokens["count"]
        tokens["issued"].append(tok)
        out = {"token_type": "Bearer", "access_token": tok}
        if "expires_in" in S:
            out["expires_in"] = S["expires_in"]
        return 200, out, {}
    auth = r.headers.get("Authorization", "")
    tok = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
    if tok not in tokens["issued"] or tok in tokens["revoked"]:
        return err(401, "Unauthorized", "Access token is invalid")
    if S.get("revoke_first") and tok == "tok1":
        tokens["revoked"].add(tok)
        return err(401, "Unauthorized", "Access token has been revoked")
    if p == "/api/_info/version":
        return 200, {"version": S.get("version", "")}, {}
    if p.startswith("/api/search/") and r.method == "POST":
        entity = p[len("/api/search/"):]
        c = r.json or {}
        data = list(E.get(entity, []))
        if "ids" in c:
            data = [o for o in data if o.get("id") in c["ids"]]
        for f in c.get("filter", []):
            data = [o for o in data if matches(o, f)]
        # orders are sorted as the shop sorts them (other entities keep
        # the scenario's order, on which the catalogue tests build)
        for srt in reversed(c.get("sort", []) if entity == "order" else []):
            fld = srt.get("field", "")

            def k(o, fld=fld, natural=srt.get("naturalSorting")):
                v = o.get(fld)
                if isinstance(v, (int, float)):
                    return (0, v, "")
                # natural sorting: the shorter text first, then by text
                return (len(str(v or "")) if natural else 0, 0, str(v or ""))
            data.sort(key=k, reverse=srt.get("order", "ASC").upper() == "DESC")
        limit = c.get("limit", 25)
        page = c.get("page", 1)
        data = data[(page - 1) * limit:page * limit]
        return 200, {"total": len(data), "data": data}, {}
    parts = [x for x in p.split("/") if x]
    if parts[:3] == ["api", "_action", "state-machine"] and len(parts) == 6 and r.method == "GET":
        o = find(parts[3], parts[4])
        if o is None:
            return err(404, "Not found")
        cur = state_of(o)
        return 200, {"currentState": {"technicalName": cur},
                     "transitions": T.get(parts[3], {}).get(cur, [])}, {}
    if parts[:2] == ["api", "_action"] and len(parts) == 6 and parts[4] == "state" and r.method == "POST":
        entity, i, action = parts[2], parts[3], parts[5]
        o = find(entity, i)
        if o is None:
            return err(404, "Not found")
        cur = state_of(o)
        for t in T.get(entity, {}).get(cur, []):
            if t["actionName"] == action:
                # "lands": where the shop really puts it, when that differs
                o["stateMachineState"] = {"technicalName": t.get("lands", t["toStateName"])}
                if entity == "order" and t["toStateName"] == "cancelled" and cur != "open_unpaid":
                    for li in o.get("lineItems", []):
                        for prod in E.get("product", []):
                            if li.get("type") == "product" and prod.get("id") == li.get("productId") \
                                    and S.get("restock", True):
                                prod["stock"] = prod.get("stock", 0) + li.get("quantity", 0)
                return 200, {"technicalName": t["toStateName"]}, {}
        return err(400, "Illegal transition", action)
    if parts[:2] == ["api", "order-delivery"] and r.method == "PATCH":
        d = find("order_delivery", parts[2])
        if d is None:
            return err(404, "Not found")
        d["trackingCodes"] = (r.json or {}).get("trackingCodes", [])
        return 204, b"", {}
    if parts[:2] == ["api", "product"] and len(parts) == 3 and r.method == "PATCH":
        for prod in E.get("product", []):
            if prod.get("id") == parts[2]:
                prod.update(r.json or {})
                return 204, b"", {}
        return err(404, "Not found")
    if p == "/api/product" and r.method == "POST":
        b = dict(r.json or {})
        b["id"] = "neu%d" % (len(E.setdefault("product", [])) + 1)
        E["product"].append(b)
        if S.get("create_without_id"):
            return 200, {}, {}
        return 200, {"data": {"id": b["id"]}}, {}
    return err(404, "Route not found")


serve(handle)
