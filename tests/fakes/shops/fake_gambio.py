#!/usr/bin/env python3
"""A stand-in for the bridge script api.php of a Gambio shop.

Scenario keys (besides those of fake_base): "folder" (the path the script
lies in, default "/bridge"), "token" (expected in X-VM-Token and as
bearer; missing: no check), "version" (bridge version; actions and paging
members appear with the versions that bring them: 1.1.0 paging and
order_status_update, 1.1.2 stock_adjust, 1.1.3 order_cancel, 1.1.7
parcel_tracking, 1.1.8 status_held), "orders" (order records, each with
"external_id", "external_number", "status"), "statuses", "products",
"changed_since_supported", "sticky_last_id" (every page names the same
last_id), "stock" (external id -> quantity), "tracking" (entries with
"order_id"), "answers" (action -> {"status", "body"} answered instead).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_base import SCENARIO, serve  # noqa: E402

S = SCENARIO
FOLDER = S.get("folder", "/bridge")
V = tuple(int(x) for x in S.get("version", "1.1.8").split("."))


def since(v):
    return V >= tuple(int(x) for x in v.split("."))


def handle(r):
    if r.path != FOLDER + "/api.php":
        return 404, "<html><body>Not Found</body></html>", {"Content-Type": "text/html"}
    tok = S.get("token")
    if tok is not None and (r.headers.get("X-VM-Token") != tok or r.headers.get("Authorization") != "Bearer " + tok):
        return 401, {"ok": False, "error": "Ungültiges Token", "message": "Zugriff verweigert"}, {}
    a = r.query.get("action", "")
    if a in S.get("answers", {}):
        x = S["answers"][a]
        return x.get("status", 200), x.get("body", {}), {}
    need = {"order_status_update": "1.1.0", "stock_adjust": "1.1.2", "order_cancel": "1.1.3",
            "parcel_tracking": "1.1.7"}
    if a in need and not since(need[a]):
        return 404, {"ok": False, "error": "Unbekannte Aktion: " + a}, {}
    q = r.query
    b = r.json or {}
    if a == "health":
        return 200, {"ok": True, "bridge_version": S.get("version", "1.1.8")}, {}
    if a == "statuses":
        return 200, {"statuses": S.get("statuses", [])}, {}
    if a == "products":
        off, lim = int(q.get("offset", 0)), int(q.get("limit", 50))
        return 200, {"products": S.get("products", [])[off:off + lim]}, {}
    if a == "orders":
        orders = S.get("orders", [])
        wanted = [x for x in q.get("status", "").split(",") if x]
        held = [o for o in orders if wanted and o.get("status") not in wanted]
        hits = [o for o in orders if not wanted or o.get("status") in wanted]
        # The shop's order ids are numbers (orders_id): the bridge compares
        # and sorts them by value.
        def num(v):
            v = str(v)
            return (0, int(v), "") if v.isdigit() else (1, 0, v)
        if q.get("after_number"):
            seit = q.get("changed_since", "")
            hits = [o for o in hits if num(o.get("external_number", "")) > num(q["after_number"])
                    or seit and o.get("last_modified", "") >= seit]
        hits.sort(key=lambda o: num(o["external_id"]))
        if "after_id" in q:
            ids = [str(o["external_id"]) for o in hits]
            start = ids.index(q["after_id"]) + 1 if q["after_id"] in ids else len(hits)
            hits = hits[start:]
        lim = int(q.get("limit", 200))
        page = hits[:lim]
        out = {"orders": page}
        if since("1.1.0"):
            paging = {"has_more": len(hits) > lim,
                      "last_id": S.get("sticky_last_id") or (str(page[-1]["external_id"]) if page else ""),
                      "changed_since_supported": S.get("changed_since_supported", True)}
            if since("1.1.8") and "after_id" not in q:
                paging["status_held"] = [{"external_id": o["external_id"], "status": o.get("status")} for o in held]
            out["paging"] = paging
        return 200, out, {}
    if a in ("stock_update", "product_upsert", "order_status_update"):
        return 200, {"ok": True}, {}
    if a == "order_cancel":
        return 200, {"ok": True, "message": "storniert"}, {}
    if a == "stock_adjust":
        st = S.setdefault("stock", {})
        st[b["external_id"]] = st.get(b["external_id"], 0) + b["delta"]
        return 200, {"ok": True, "quantity": st[b["external_id"]]}, {}
    if a == "parcel_tracking":
        ids = q.get("order_ids", "").split(",")
        known = {str(o["external_id"]) for o in S.get("orders", [])}
        checked = [int(i) if i.isdigit() else i for i in ids if i in known]
        return 200, {"ok": True, "orders_checked": checked, "tracking": S.get("tracking", [])}, {}
    return 404, {"ok": False, "error": "Unbekannte Aktion: " + a}, {}


serve(handle)
