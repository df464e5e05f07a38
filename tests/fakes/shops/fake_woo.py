#!/usr/bin/env python3
"""A stand-in for a WooCommerce shop's REST interface below /wp-json.

Scenario keys (besides those of fake_base): "key", "secret" (the consumer
key and secret every request must carry, else 401), "version",
"totals" (list for /reports/orders/totals; missing: 404), "orders" (order
objects; the list answers them sorted by "orderby": id, date or modified, and
filtered by "modified_after" and "modified_before", both exclusive; "ties":
"reverse" gives orders of one change time by falling id), "products" (product objects; a variable
product lists its variations under "_variations"), "prices_include_tax",
"weight_unit", "taxes" (list of rate objects), "plugin"
("wc-shipment-tracking", "wc-ast" or missing), "trackings" (order id ->
list of entries), "tracking_fail" (number -> status), "orders_page_fail"
(page number, "changed:" before it for a query with "modified_after" ->
{"status", "body"}: that page of the order list answers so),
"tracking_read_fail" (order id -> {"status", "body"}: reading that
order's trackings answers so).
Cancelling an order that had reduced stock (processing, on-hold,
completed) books its lines' managed stock back, as the shop does.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_base  # noqa: E402
from fake_base import SCENARIO, serve  # noqa: E402

S = SCENARIO


def bereiten():
    for k, leer in (("orders", []), ("products", []), ("trackings", {})):
        S.setdefault(k, type(leer)())


bereiten()
fake_base.RELOAD_HOOKS.append(bereiten)


def err(status, code, msg):
    return status, {"code": code, "message": msg, "data": {"status": status}}, {}


def find_order(i):
    for o in S["orders"]:
        if str(o.get("id")) == i:
            return o
    return None


def find_product(i):
    for p in S["products"]:
        if str(p.get("id")) == i:
            return p
    return None


def find_variation(p, v):
    for x in p.get("_variations", []):
        if str(x.get("id")) == v:
            return x
    return None


def public(p):
    return {k: v for k, v in p.items() if not k.startswith("_")}


def page(items, q):
    per = int(q.get("per_page", 10))
    if "offset" in q:
        start = int(q["offset"])
    else:
        start = (int(q.get("page", 1)) - 1) * per
    return items[start:start + per]


def restock(o):
    for li in o.get("line_items", []):
        p = find_product(str(li.get("product_id")))
        if p is None:
            continue
        target = p
        if li.get("variation_id"):
            v = find_variation(p, str(li["variation_id"]))
            if v is not None and v.get("manage_stock") is not True:
                target = p if v.get("manage_stock") == "parent" else None
            elif v is not None:
                target = v
        if target is not None and target.get("manage_stock") is True:
            target["stock_quantity"] = (target.get("stock_quantity") or 0) + li.get("quantity", 0)


def handle(r):
    q = r.query
    if q.get("consumer_key") != S.get("key") or q.get("consumer_secret") != S.get("secret"):
        return err(401, "woocommerce_rest_authentication_error", "Ungültige Signatur")
    if not r.path.startswith("/wp-json/"):
        return 404, "<html>not found</html>", {"Content-Type": "text/html"}
    p = r.path[len("/wp-json"):]
    parts = [x for x in p.split("/") if x]
    # tracking plug-ins
    if len(parts) == 5 and parts[0] in ("wc-shipment-tracking", "wc-ast") and parts[4] == "shipment-trackings":
        if S.get("plugin") != parts[0]:
            return err(404, "rest_no_route", "Kein Pfad gefunden")
        oid = parts[3]
        if find_order(oid) is None:
            return err(404, "woocommerce_rest_shop_order_invalid_id", "Ungültige ID.")
        if r.method == "GET":
            f = S.get("tracking_read_fail", {}).get(oid)
            if f:
                return f.get("status", 500), f.get("body", ""), {}
            return 200, S["trackings"].get(oid, []), {}
        body = r.json or {}
        st = S.get("tracking_fail", {}).get(body.get("tracking_number", ""))
        if st:
            return err(st, "fehler", "Sendungsnummer abgelehnt")
        S["trackings"].setdefault(oid, []).append(body)
        return 201, body, {}
    if parts[:2] != ["wc", "v3"]:
        return err(404, "rest_no_route", "Kein Pfad gefunden")
    t = parts[2:]
    if t == ["system_status"]:
        return 200, {"environment": {"version": S.get("version", "")}}, {}
    if t == ["reports", "orders", "totals"]:
        if "totals" not in S:
            return err(404, "rest_no_route", "Kein Pfad gefunden")
        return 200, S["totals"], {}
    if t == ["settings", "tax", "woocommerce_prices_include_tax"]:
        return 200, {"id": "woocommerce_prices_include_tax", "value": S.get("prices_include_tax", "no")}, {}
    if t == ["settings", "products", "woocommerce_weight_unit"]:
        return 200, {"id": "woocommerce_weight_unit", "value": S.get("weight_unit", "kg")}, {}
    if t == ["taxes"]:
        return 200, page(S.get("taxes", []), q), {}
    if t == ["orders"] and r.method == "GET":
        seite = ("changed:" if "modified_after" in q else "") + q.get("page", "1")
        f = S.get("orders_page_fail", {}).get(seite)
        if f:
            return f.get("status", 500), f.get("body", ""), {}
        orders = list(S["orders"])
        # "orderby" as the shop takes it: id, date (date_created, then id)
        # or modified; without it the shop sorts by date.
        by = q.get("orderby", "date")
        if by == "id":
            orders.sort(key=lambda o: int(o.get("id", 0)))
        elif by == "modified":
            # orders of one change time: by id, or ("ties": "reverse") the
            # other way round, as a shop may give them in no order of its own
            neg = -1 if S.get("ties") == "reverse" else 1
            orders.sort(key=lambda o: (o.get("date_modified", ""), neg * int(o.get("id", 0))))
        else:
            orders.sort(key=lambda o: (o.get("date_created", ""), int(o.get("id", 0))))
        if q.get("order") == "desc":
            orders.reverse()
        if "after" in q:
            orders = [o for o in orders if o.get("date_created", "") > q["after"].rstrip("Z")]
        if "before" in q:
            orders = [o for o in orders if o.get("date_created", "") < q["before"].rstrip("Z")]
        if "modified_after" in q:
            orders = [o for o in orders if o.get("date_modified", "") > q["modified_after"]]
        if "modified_before" in q:
            orders = [o for o in orders if o.get("date_modified", "") < q["modified_before"]]
        if "search" in q:
            orders = [o for o in orders if q["search"] in str(o.get("number", ""))]
        return 200, page(orders, q), {}
    if len(t) >= 2 and t[0] == "orders":
        o = find_order(t[1])
        if o is None:
            return err(404, "woocommerce_rest_shop_order_invalid_id", "Ungültige ID.")
        if len(t) == 2 and r.method == "GET":
            return 200, o, {}
        if len(t) == 2 and r.method == "PUT":
            neu = (r.json or {}).get("status")
            if neu == "cancelled" and o.get("status") in ("processing", "on-hold", "completed"):
                restock(o)
            o["status"] = neu
            return 200, o, {}
        if t[2:] == ["notes"] and r.method == "POST":
            o.setdefault("_notes", []).append(r.json)
            return 201, r.json, {}
    if t == ["products"]:
        if r.method == "GET":
            return 200, [public(x) for x in page(S["products"], q)], {}
        body = dict(r.json or {})
        body["id"] = 900 + len(S["products"])
        S["products"].append(body)
        return 201, body, {}
    if len(t) >= 2 and t[0] == "products":
        prod = find_product(t[1])
        if prod is None:
            return err(404, "woocommerce_rest_product_invalid_id", "Ungültige ID.")
        target = prod
        if len(t) == 3 and t[2] == "variations":
            return 200, page(prod.get("_variations", []), q), {}
        if len(t) == 4 and t[2] == "variations":
            target = find_variation(prod, t[3])
            if target is None:
                return err(404, "woocommerce_rest_product_variation_invalid_id", "Ungültige ID.")
        if r.method == "GET":
            return 200, public(target), {}
        if r.method == "PUT":
            body = r.json or {}
            if "_put_status" in target:
                return err(target["_put_status"], "fehler", "Schreiben abgelehnt")
            target.update(body)
            if "_echo_stock" in target:
                target["stock_quantity"] = target["_echo_stock"]
            out = public(target)
            if target.get("_no_stock_answer"):
                out.pop("stock_quantity", None)
            return 200, out, {}
    return err(404, "rest_no_route", "Kein Pfad gefunden")


serve(handle)
