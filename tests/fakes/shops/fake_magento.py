#!/usr/bin/env python3
"""A stand-in for a Magento 2 shop's REST interface below /rest.

Scenario keys (besides those of fake_base): "integration_token" (accepted
as bearer), "admin" ({"username", "password"}: the administrator sign-in
at /rest/V1/integration/admin/token; each sign-in issues a new token),
"revoke_first" (the first administrator token is refused on its first
use), "token_answer" (a raw answer of the sign-in instead), "store_code",
"statuses" (the answer of /order/statuses), "orders" (order objects by
entity_id), "products" (product objects; a configurable one lists its
children under "_children" and its options under "_options"),
"attributes" (attribute id -> attribute object), "tax_rates", "tax_rules",
"stock" (sku -> stock item), "shipments" (shipment objects),
"cancel_answer" (the JSON of the cancel action, default true).
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_base  # noqa: E402
from fake_base import SCENARIO, serve  # noqa: E402

S = SCENARIO


def bereiten():
    for k, leer in (("orders", []), ("products", []), ("shipments", []), ("stock", {})):
        S.setdefault(k, type(leer)())


bereiten()
fake_base.RELOAD_HOOKS.append(bereiten)
tokens = {"issued": [], "count": 0, "revoked": set()}


def err(status, msg):
    return status, {"message": msg}, {}


def criteria(q):
    """The filter groups of a search query: list of lists of (field, value, cond)."""
    groups = {}
    for k, v in q.items():
        if not k.startswith("searchCriteria[filter_groups]"):
            continue
        parts = k.replace("]", "").split("[")
        g, f, what = int(parts[2]), int(parts[4]), parts[5]
        groups.setdefault(g, {}).setdefault(f, {})[what] = v
    return [list(groups[g].values()) for g in sorted(groups)]


# Columns the shop keeps as numbers and so compares and sorts by value;
# every other column (increment_id among them: a varchar) compares as text,
# as MySQL does.
NUMERIC = {"entity_id", "id", "qty", "product_id", "parent_id", "order_id"}


def column(o, field):
    if field == "entity_id" and "entity_id" not in o:
        field = "id"  # products carry their entity id as "id"
    return field, o.get(field, "")


def key(field, val):
    if field in NUMERIC:
        try:
            return (0, float(val), "")
        except (TypeError, ValueError):
            return (1, 0.0, str(val))
    return (0, 0.0, str(val))


def passes(o, groups):
    for g in groups:
        ok = False
        for f in g:
            field, raw = column(o, f["field"])
            val = str(raw)
            c, w = f.get("condition_type", "eq"), f["value"]
            a, b = key(field, raw), key(field, w)
            if c == "eq" and val == w or c == "in" and val in w.split(",") or \
               c == "gt" and a > b or c == "gteq" and a >= b or c == "lteq" and a <= b:
                ok = True
        if not ok:
            return False
    return True


def search(items, q):
    size = int(q.get("searchCriteria[pageSize]", 20))
    page = int(q.get("searchCriteria[currentPage]", 1))
    hits = [o for o in items if passes(o, criteria(q))]
    sort = q.get("searchCriteria[sortOrders][0][field]")
    if sort:
        hits.sort(key=lambda o: key(*column(o, sort)),
                  reverse=q.get("searchCriteria[sortOrders][0][direction]", "ASC").upper() == "DESC")
    return {"items": hits[(page - 1) * size:page * size], "total_count": len(hits)}


def order(i):
    for o in S["orders"]:
        if str(o.get("entity_id")) == i:
            return o
    return None


def public(p):
    return {k: v for k, v in p.items() if not k.startswith("_")}


def handle(r):
    p = r.path
    if p == "/rest/V1/integration/admin/token" and r.method == "POST":
        if "token_answer" in S:
            return 200, json.dumps(S["token_answer"]), {}
        a = S.get("admin") or {}
        b = r.json or {}
        if not a or b.get("username") != a.get("username") or b.get("password") != a.get("password"):
            return err(401, "The account sign-in was incorrect or your account is disabled temporarily.")
        tokens["count"] += 1
        tok = "adm%d" % tokens["count"]
        tokens["issued"].append(tok)
        return 200, json.dumps(tok), {}
    auth = r.headers.get("Authorization", "")
    tok = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
    if not ((tok and tok == S.get("integration_token")) or (tok in tokens["issued"] and tok not in tokens["revoked"])):
        return err(401, "The consumer isn't authorized to access %resources.")
    if S.get("revoke_first") and tok == "adm1":
        tokens["revoked"].add(tok)
        return err(401, "The consumer isn't authorized to access %resources.")
    q = r.query
    if p == "/rest/V1/store/storeConfigs":
        return 200, [{"id": 1, "code": S.get("store_code", "default")}], {}
    if p == "/rest/V1/order/statuses":
        return 200, S.get("statuses", {}), {}
    if p == "/rest/all/V1/orders":
        return 200, search(S["orders"], q), {}
    if p == "/rest/V1/products" and r.method == "GET":
        everything = list(S["products"])
        for x in S["products"]:
            everything += x.get("_children", [])
        return 200, {**search([public(x) for x in everything], q)}, {}
    if p == "/rest/V1/taxRates/search":
        return 200, {"items": S.get("tax_rates", [])}, {}
    if p == "/rest/V1/taxRules/search":
        return 200, {"items": S.get("tax_rules", [])}, {}
    if p.startswith("/rest/V1/products/attributes/"):
        a = S.get("attributes", {}).get(p.rsplit("/", 1)[1])
        return (200, a, {}) if a else err(404, "Attribut fehlt")
    if p.startswith("/rest/V1/configurable-products/"):
        sku, tail = p[len("/rest/V1/configurable-products/"):].split("/", 1)
        for x in S["products"]:
            if x.get("sku") == sku:
                return 200, (x.get("_children", []) if tail == "children" else x.get("_options", [])), {}
        return err(404, "Artikel fehlt")
    if p.startswith("/rest/V1/stockItems/"):
        it = S["stock"].get(p[len("/rest/V1/stockItems/"):])
        return (200, it, {}) if it is not None else err(404, "Artikel fehlt")
    if p.startswith("/rest/V1/products/") and p.endswith("/stockItems/1") and r.method == "PUT":
        sku = p[len("/rest/V1/products/"):-len("/stockItems/1")]
        it = S["stock"].setdefault(sku, {"manage_stock": True})
        it["qty"] = (r.json or {}).get("stockItem", {}).get("qty")
        return 200, 1, {}
    if p.startswith("/rest/V1/products/") and r.method == "PUT":
        prod = dict((r.json or {}).get("product", {}))
        prod["id"] = 500 + len(S["products"])
        S["products"].append(prod)
        return 200, prod, {}
    if p.startswith("/rest/V1/orders/"):
        rest = p[len("/rest/V1/orders/"):].split("/")
        o = order(rest[0])
        if o is None:
            return err(404, "The entity that was requested doesn't exist. Verify the entity and try again.")
        if len(rest) == 1:
            return 200, o, {}
        if rest[1] == "comments":
            h = (r.json or {}).get("statusHistory", {})
            o.setdefault("_comments", []).append(h)
            if h.get("status"):
                o["status"] = h["status"]
            return 200, True, {}
        if rest[1] == "cancel":
            ans = S.get("cancel_answer", True)
            if ans is True:
                o["state"] = o["status"] = "canceled"
            return 200, ans, {}
    if p.startswith("/rest/V1/order/"):
        i, what = p[len("/rest/V1/order/"):].split("/")
        o = order(i)
        if o is None:
            return err(404, "Bestellung fehlt")
        if what == "ship":
            sid = 700 + len(S["shipments"])
            tracks = [dict(t, entity_id=sid * 10 + n, created_at="2026-07-01 10:00:00")
                      for n, t in enumerate((r.json or {}).get("tracks", []))]
            S["shipments"].append({"entity_id": sid, "order_id": int(i), "tracks": tracks})
            for it in o.get("items", []):
                it["qty_shipped"] = it.get("qty_ordered", 0)
            return 200, sid, {}
        if what == "invoice":
            o["total_invoiced"] = o.get("grand_total", 0)
            o["total_due"] = 0
            return 200, 900, {}
    if p == "/rest/V1/shipments":
        return 200, search(S["shipments"], q), {}
    if p == "/rest/V1/shipment/track" and r.method == "POST":
        e = (r.json or {}).get("entity", {})
        for s in S["shipments"]:
            if s["entity_id"] == e.get("parent_id"):
                s["tracks"].append(e)
                return 200, e, {}
        return err(400, "Lieferung fehlt")
    return err(404, "Request does not match any route.")


serve(handle)
