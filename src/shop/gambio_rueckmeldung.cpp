// The feedback actions of the Gambio bridge: status report, cancellation,
// the shop's labels and stock changes, each naming the bridge version it
// needs when the bridge does not know the action.
#include <boost/json.hpp>

#include "common/error.h"
#include "common/strings.h"
#include "shop/gambio.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

bool gmErfolg(const BridgeAntwort& a) { return a.Status >= 200 && a.Status <= 299 && bridgeFlag(a.Objekt.get(), "ok"); }

// The bridge does not know the action: it is older than the version named.
bool gmZuAlt(const BridgeAntwort& a) {
  // Status and text count together: the same text under status 400 gets no version hint, and
  // neither does a 404 with another text.
  return a.Status == 404 && errorMessage(a, "").find("Unbekannte Aktion") != std::string::npos;
}

// What each action needs of the bridge.
constexpr const char* kAb110 = " - die Shop-Bridge ist zu alt, bitte auf Version 1.1.0 oder neuer aktualisieren";
constexpr const char* kAb112 = " - die Shop-Bridge ist zu alt, bitte auf Version 1.1.2 oder neuer aktualisieren";
constexpr const char* kAb113 = " - die Shop-Bridge ist zu alt, bitte auf Version 1.1.3 oder neuer aktualisieren";

// Strict about the type: a number such as 55 yields an empty text here, whereas stringOf in
// SendungenLesen turns it into "55".
std::string gmText(const json::object* o, const char* k) {
  if (!o) return "";
  auto* v = o->if_contains(k);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

// A refusal by the bridge comes back as a result with a Message and without OK being set, not as
// an exception; SendungenLesen and AdjustStock throw instead.
PushResult GambioAdapter::MeldeStatus(const StatusMeldung& m) {
  json::object b{{"external_id", m.ExternalID}, {"status", m.Status}, {"comment", m.Comment}, {"notify_customer", 0}};
  // The key is left out for an empty list, so the bridge sees either no keep_if_status at all or
  // at least one status; tracking below works the same way.
  if (!m.KeepIfStatus.empty()) {
    json::array k;
    for (const auto& s : m.KeepIfStatus) k.push_back(json::value(s));
    b["keep_if_status"] = std::move(k);
  }
  if (!m.Tracking.empty()) {
    json::array t;
    for (const auto& n : m.Tracking) t.push_back(json::object{{"code", n.Code}, {"carrier", n.Carrier}, {"url", n.URL}});
    b["tracking"] = std::move(t);
  }
  auto a = request("POST", "order_status_update", {}, json::serialize(b));
  PushResult r;
  r.ExternalID = m.ExternalID;
  if (gmErfolg(a)) {
    r.OK = true;
    r.Message = gmText(a.Objekt.get(), "message");
    return r;
  }
  r.Message = errorMessage(a, "Statusrückmeldung fehlgeschlagen") + (gmZuAlt(a) ? kAb110 : "");
  return r;
}

StornoAntwort GambioAdapter::MeldeStorno(const StornoMeldung& m) {
  auto a = request("POST", "order_cancel", {},
                   json::serialize(json::object{{"external_id", m.ExternalID},
                                                {"status", m.Status},
                                                {"comment", m.Comment},
                                                {"restock", m.Restock}}));
  StornoAntwort r;
  if (!gmErfolg(a)) {
    r.Message = errorMessage(a, "Storno im Shop fehlgeschlagen") + (gmZuAlt(a) ? kAb113 : "");
    return r;
  }
  const json::object* o = a.Objekt.get();
  r.OK = true;
  r.Message = gmText(o, "message");
  r.BereitsStorniert = bridgeFlag(o, "already_cancelled");
  r.RestockErledigt = bridgeFlag(o, "restock_done");
  r.RestockUebersprungen = gmText(o, "restock_skipped");
  if (auto* l = o->if_contains("restocked"); l && l->is_array())
    for (const auto& e : l->as_array()) {
      if (!e.is_object()) continue;
      const auto& x = e.as_object();
      const std::string id = gmText(&x, "external_id");
      auto* q = x.if_contains("quantity");
      // A quantity sent as text is skipped as well: of {7, 5}, {"", 5}, {8, "5"} and a bare 3,
      // just article 7 reaches Bestaende.
      if (id.empty() || !q || !q->is_number()) continue;
      auto* d = x.if_contains("delta");
      // Without a numeric delta the entry carries 0, so a 0 here can also mean that the bridge
      // named no change.
      r.Bestaende.push_back({id, floatOf(*q), d && d->is_number() ? floatOf(*d) : 0});
    }
  return r;
}

// An order that is a key with an empty list was checked and has no labels reported; an order
// missing from the map was not reported as checked.
std::map<std::string, std::vector<ShopSendung>> GambioAdapter::SendungenLesen(const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<ShopSendung>> out;
  if (ids.empty()) return out;
  auto a = request("GET", "parcel_tracking", {{"order_ids", join(ids, ",")}});
  if (!gmErfolg(a)) {
    if (gmZuAlt(a))
      throw Error(
          "die Shop-Bridge ist zu alt - für die Übernahme der im Shop erstellten Paketscheine bitte auf Version 1.1.7 "
          "oder neuer aktualisieren");
    throw Error(errorMessage(a, "Sendungsnummern nicht lesbar"));
  }
  const json::object& o = *a.Objekt;
  // Has to run before the tracking loop: out[id] creates the empty lists, and a label finds its
  // place there or is dropped. With 101 and 102 checked, a label for 999 is ignored.
  if (auto* c = o.if_contains("orders_checked"); c && c->is_array())
    for (const auto& e : c->as_array())
      if (std::string id = stringOf(e); !id.empty()) out[id];
  if (auto* t = o.if_contains("tracking"); t && t->is_array())
    for (const auto& e : t->as_array()) {
      if (!e.is_object()) continue;
      const auto& x = e.as_object();
      auto s = [&](const char* k) {
        auto* v = x.if_contains(k);
        return v ? stringOf(*v) : std::string();
      };
      auto it = out.find(s("order_id"));
      if (it == out.end()) continue;
      it->second.push_back({s("code"), s("carrier"), s("url"), s("created"), "gambio:" + s("id")});
    }
  return out;
}

double GambioAdapter::AdjustStock(const std::string& externalID, double delta) {
  auto a = request("POST", "stock_adjust", {},
                   json::serialize(json::object{{"external_id", externalID}, {"delta", delta}}));
  if (!gmErfolg(a)) throw Error(errorMessage(a, "Bestandsmeldung fehlgeschlagen") + (gmZuAlt(a) ? kAb112 : ""));
  auto* q = a.Objekt->if_contains("quantity");
  // The result is the shop's new stock, so an answer without a numeric quantity is a failure even
  // though the bridge said ok; the text "12" is refused too.
  if (!q || !q->is_number()) throw Error("die Shop-Bridge meldete keinen neuen Bestand");
  return floatOf(*q);
}

}  // namespace kh::shop
