// The writing side of the Shopware client: order, delivery and payment
// states through the shop's state machines, tracking codes, cancellation
// with the stock the shop books back, stock changes and labels.
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "shop/shophttp.h"
#include "shop/shopware.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

// A null object and a missing key both give an empty string, so callers can chain lookups without
// checks and treat "not there" like "empty".
std::string swrText(const json::object* o, std::string_view k) {
  if (!o) return "";
  auto* v = o->if_contains(k);
  return v ? stringOf(*v) : std::string();
}
// The state is nested under the stateMachineState association. If the search did not load it, the
// result is "", which matches none of the state lists checked further down.
std::string swrZustand(const json::object* o) {
  if (!o) return "";
  auto* s = o->if_contains("stateMachineState");
  return s && s->is_object() ? swrText(&s->as_object(), "technicalName") : "";
}
bool swrIn(const std::string& s, std::initializer_list<const char*> l) {
  for (const char* x : l)
    if (s == x) return true;
  return false;
}
// Fifteen significant digits print 2.5 as "2.5" and hide binary noise: 0.1 + 0.2 comes out as
// "0.3".
std::string swrZahl(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

}  // namespace

// Finds the entry with the greatest createdAt, compared as text; that is the latest one as long as
// the shop writes these times in one ISO format. The result points into o, so o must outlive it
// and stay unchanged. nullptr means there is no list or no object in it.
const json::object* swLetzte(const json::object& o, const std::string& key) {
  auto* l = o.if_contains(key);
  if (!l || !l->is_array()) return nullptr;
  const json::object* best = nullptr;
  std::string bestZeit;
  for (const auto& e : l->as_array()) {
    if (!e.is_object()) continue;
    const std::string z = swrText(&e.as_object(), "createdAt");
    // With >= the later entry wins when two times are equal, and the last one wins when createdAt
    // is missing throughout. !best lets the first object in whatever its time.
    if (!best || z >= bestZeit) {
      best = &e.as_object();
      bestZeit = z;
    }
  }
  return best;
}

// Gives the product ids in order of first appearance, each once. Two lines of p1 yield one "p1",
// so MeldeStorno reads and reports that stock a single time. Product lines without any id are
// dropped.
std::vector<std::string> swPositionen(const json::object& order) {
  std::vector<std::string> out;
  auto* li = order.if_contains("lineItems");
  if (!li || !li->is_array()) return out;
  for (const auto& e : li->as_array()) {
    if (!e.is_object() || swrText(&e.as_object(), "type") != "product") continue;
    std::string id = swrText(&e.as_object(), "productId");
    if (id.empty()) id = swrText(&e.as_object(), "referencedId");
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// Fetches one order together with the states, lines, payments and deliveries that MeldeStatus and
// MeldeStorno look at. The order comes back by value, so callers keep it in a local and may hold
// pointers from swLetzte into it. An unknown id throws.
json::object ShopwareAdapter::swBestellung(const std::string& id) {
  if (trim(id).empty()) throw Error("Bestellung ohne Kennung");
  json::object c{
      {"ids", json::array{json::value(id)}},
      {"associations",
       json::object{{"stateMachineState", json::object{}},
                    {"lineItems", json::object{}},
                    {"transactions", json::object{{"associations", json::object{{"stateMachineState", json::object{}}}},
                                                  {"sort", json::array{json::object{{"field", "createdAt"},
                                                                                    {"order", "ASC"}}}}}},
                    {"deliveries", json::object{{"associations", json::object{{"stateMachineState", json::object{}}}}}}}}};
  auto d = search("order", c);
  if (d.empty() || !d.front().is_object()) throw Error("Bestellung " + id + " ist im Shop nicht (mehr) vorhanden");
  return d.front().as_object();
}

// Walks a state machine to the target one transition at a time, reading the state afresh before
// each step because a transition may land elsewhere than announced. Without a direct transition it
// goes through in_progress, then open: open to completed becomes process, then complete. Throws
// when no way is found.
void ShopwareAdapter::swUebergang(const std::string& entity, const std::string& id, const std::string& ziel,
                                  const std::string& kommentar) {
  // States met so far. The detours through in_progress and open are not taken again once visited,
  // so the walk cannot swing back and forth between the two.
  std::set<std::string> gesehen;
  // Four transitions at most; after the fourth the state is read once more,
  // so that a walk reaching its target with the last step counts as done.
  for (int schritte = 0;; ++schritte) {
    auto a = request("GET", "/_action/state-machine/" + entity + "/" + pfadSegment(id) + "/state");
    if (a.Status != 200)
      throw Error("Zustand nicht lesbar (HTTP " + std::to_string(a.Status) + "): " + shopwareErrorText(a.Body));
    boost::system::error_code ec;
    json::value v = json::parse(a.Body, ec);
    if (ec || !v.is_object()) throw Error("Zustand: unlesbare Antwort");
    const auto& o = v.as_object();
    std::string aktuell;
    if (auto* cs = o.if_contains("currentState"); cs && cs->is_object()) aktuell = swrText(&cs->as_object(), "technicalName");
    // Checked before anything is sent: an entity already in the target state causes no POST, and
    // this is also where a successful walk ends.
    if (aktuell == ziel) return;
    if (schritte >= 4) throw Error("Zielzustand „" + ziel + "“ nicht erreicht");
    gesehen.insert(aktuell);
    std::string aktion;
    auto suche = [&](const std::string& nach) {
      if (auto* t = o.if_contains("transitions"); t && t->is_array())
        for (const auto& e : t->as_array())
          if (e.is_object() && swrText(&e.as_object(), "toStateName") == nach) return swrText(&e.as_object(), "actionName");
      return std::string();
    };
    // The order matters: the direct transition first, so that a detour is tried only when the shop
    // offers none.
    aktion = suche(ziel);
    if (aktion.empty() && !gesehen.count("in_progress")) aktion = suche("in_progress");
    if (aktion.empty() && !gesehen.count("open")) aktion = suche("open");
    if (aktion.empty()) throw Error("kein Übergang von „" + aktuell + "“ nach „" + ziel + "“ möglich");
    json::object b;
    // Without a comment the body stays an empty object, "{}", rather than carrying an empty
    // internalComment.
    if (!kommentar.empty()) b["internalComment"] = kommentar;
    auto t = request("POST", "/_action/" + entity + "/" + pfadSegment(id) + "/state/" + pfadSegment(aktion),
                     json::serialize(b));
    if (t.Status < 200 || t.Status > 299)
      throw Error("Übergang „" + aktion + "“ fehlgeschlagen (HTTP " + std::to_string(t.Status) +
                  "): " + shopwareErrorText(t.Body));
  }
}

// Reports in a fixed order: the delivery or payment named by Anlass first, the order state last.
// The first step that fails ends the report with OK left unset and its text in Message; steps
// already done in the shop stay done.
PushResult ShopwareAdapter::MeldeStatus(const StatusMeldung& m) {
  PushResult r;
  r.ExternalID = m.ExternalID;
  json::object o;
  try {
    o = swBestellung(m.ExternalID);
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  // Runs one step and turns an Error into a message prefixed with the step's name. Other exception
  // types pass through.
  auto schritt = [&](const char* was, const std::function<void()>& f) {
    try {
      f();
      return true;
    } catch (const Error& e) {
      r.Message = std::string(was) + ": " + e.what();
      return false;
    }
  };
  if (m.Anlass == "versand") {
    const json::object* lieferung = swLetzte(o, "deliveries");
    if (!lieferung) {
      r.Message = "Die Bestellung hat im Shop keine Lieferung, an die die Sendungsnummer gehen könnte.";
      return r;
    }
    const std::string lid = swrText(lieferung, "id");
    // The PATCH sends the whole trackingCodes list, so the shop's own codes are merged in first.
    // With "T1" in the shop and T1 and T2 reported, ["T1","T2"] goes out, and a repeated report
    // adds no duplicates.
    if (!m.Tracking.empty()) {
      std::vector<std::string> codes;
      if (auto* tc = lieferung->if_contains("trackingCodes"); tc && tc->is_array())
        for (const auto& c : tc->as_array()) {
          std::string s = trim(stringOf(c));
          if (!s.empty() && std::find(codes.begin(), codes.end(), s) == codes.end()) codes.push_back(s);
        }
      for (const auto& t : m.Tracking)
        if (std::find(codes.begin(), codes.end(), t.Code) == codes.end()) codes.push_back(t.Code);
      json::array arr;
      for (const auto& c : codes) arr.push_back(json::value(c));
      // arr is moved into the request body, which is fine because schritt calls the lambda exactly
      // once.
      if (!schritt("Sendungsnummer", [&] {
            auto a = request("PATCH", "/order-delivery/" + pfadSegment(lid),
                             json::serialize(json::object{{"trackingCodes", std::move(arr)}}));
            if (a.Status != 200 && a.Status != 204)
              throw Error("HTTP " + std::to_string(a.Status) + ": " + shopwareErrorText(a.Body));
          }))
        return r;
    }
    // A delivery already shipped, returned or cancelled is left alone, so a late report does not
    // pull a return back to shipped.
    if (!swrIn(swrZustand(lieferung), {"shipped", "returned", "cancelled"}) &&
        !schritt("Lieferung", [&] { swUebergang("order_delivery", lid, "shipped", m.Comment); }))
      return r;
  } else if (m.Anlass == "zahlung") {
    const json::object* zahlung = swLetzte(o, "transactions");
    // An order without a transaction is no error here; the order state below is still reported.
    if (zahlung && !swrIn(swrZustand(zahlung), {"paid", "refunded", "cancelled", "refunded_partially"}) &&
        !schritt("Zahlung", [&] { swUebergang("order_transaction", swrText(zahlung, "id"), "paid", m.Comment); }))
      return r;
  }
  // ist is the state loaded at the start, before the delivery or payment step. swUebergang reads
  // the current one again for itself.
  const std::string ziel = trim(m.Status), ist = swrZustand(&o);
  // The order moves only if a target is given, differs from the present state, and the present
  // state is neither in KeepIfStatus nor cancelled.
  if (!ziel.empty() && ziel != ist && !statusEnthalten(ist, m.KeepIfStatus) && ist != "cancelled" &&
      !schritt("Bestellstatus", [&] { swUebergang("order", m.ExternalID, ziel, m.Comment); }))
    return r;
  r.OK = true;
  r.Message = "Status gemeldet.";
  return r;
}

// Reads the stock of several products in one search. The limit equals the number of ids, so the
// answer has room for all of them. A product the shop does not return is absent from the map,
// while one without a stock field counts as 0.
std::map<std::string, double> ShopwareAdapter::swBestaende(const std::vector<std::string>& ids) {
  std::map<std::string, double> out;
  if (ids.empty()) return out;
  json::array a;
  for (const auto& i : ids) a.push_back(json::value(i));
  for (const auto& e : search("product", {{"ids", std::move(a)}, {"limit", static_cast<int64_t>(ids.size())}}))
    if (e.is_object()) {
      auto* s = e.as_object().if_contains("stock");
      out[swrText(&e.as_object(), "id")] = s ? floatOf(*s) : 0;
    }
  return out;
}

StornoAntwort ShopwareAdapter::MeldeStorno(const StornoMeldung& m) {
  StornoAntwort r;
  json::object o;
  try {
    o = swBestellung(m.ExternalID);
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  std::string ziel = trim(m.Status);
  if (ziel.empty()) ziel = "cancelled";
  const std::string ist = swrZustand(&o);
  // A second cancellation succeeds without touching payment or stock, so repeating the message
  // does no harm.
  if (ist == "cancelled" || ist == ziel) {
    r.OK = true;
    r.BereitsStorniert = true;
    r.Message = "Bestellung war bereits storniert.";
    return r;
  }
  const auto ids = swPositionen(o);
  std::map<std::string, double> vorher;
  bool vorherGelesen = false;
  // The stock has to be read before the transition, since the shop books it back during the
  // cancellation. A failed read is logged and does not stop the cancellation itself.
  if (m.Restock) {
    try {
      vorher = swBestaende(ids);
      vorherGelesen = true;
    } catch (const Error& e) {
      // Without the stock before there is nothing to compare afterwards.
      log::line(log::kWarnung, std::string("Shopware-Bestand vor dem Storno nicht lesbar: ") + e.what());
    }
  }
  try {
    swUebergang("order", m.ExternalID, ziel, m.Comment);
  } catch (const Error& e) {
    r.Message = std::string("Storno: ") + e.what();
    return r;
  }
  r.OK = true;
  r.Message = "Bestellung storniert.";
  const json::object* zahlung = swLetzte(o, "transactions");
  // The payment is judged by the state loaded before the cancellation. Paid or refunded ones are
  // not in the list and stay as they are.
  if (zahlung && swrIn(swrZustand(zahlung), {"open", "failed", "reminded", "authorized", "in_progress", "unconfirmed"})) {
    try {
      swUebergang("order_transaction", swrText(zahlung, "id"), "cancelled", m.Comment);
    } catch (const Error& e) {
      // The order is already cancelled at this point, so a failing payment step only extends the
      // message and OK stays true.
      r.Message += std::string(" Zahlung nicht storniert: ") + e.what();
    }
  }
  if (m.Restock && vorherGelesen) {
    std::map<std::string, double> nachher;
    try {
      nachher = swBestaende(ids);
    } catch (const Error& e) {
      r.RestockUebersprungen = std::string("Bestand nach dem Storno nicht lesbar: ") + e.what();
      return r;
    }
    for (const auto& id : ids) {
      auto it = nachher.find(id);
      if (it == nachher.end()) continue;
      // What the shop booked back is the difference of the two readings: 4 before and 7 after give
      // a level of 7 and a delta of 3. An id missing from the first reading counts from 0.
      const double davor = vorher.count(id) ? vorher[id] : 0;
      r.Bestaende.push_back({id, it->second, money::RoundN(it->second - davor, 4)});
      if (it->second > davor) r.RestockErledigt = true;
    }
    if (!r.RestockErledigt) r.RestockUebersprungen = "Shopware hat keinen Bestand zurückgebucht";
  }
  return r;
}

// Turns a relative change into the absolute level PushStock writes, and returns the level written:
// 7 with a delta of -2 stores and returns 5.
double ShopwareAdapter::AdjustStockZiel(const BestandsZiel& z, double delta) {
  auto b = swBestaende({z.ExternalID});
  auto it = b.find(z.ExternalID);
  if (it == b.end()) throw Error("Artikel " + z.ExternalID + " ist im Shop nicht (mehr) vorhanden");
  const double neu = it->second + delta;
  // The shop keeps whole pieces: a level it would round stays pending here
  // instead of coming back as a rounded stock.
  if (std::fabs(neu - std::round(neu)) > 1e-9)
    throw Error("Bestand " + swrZahl(neu) + " nicht gespeichert: Shopware führt nur ganze Stück");
  // Removes the tolerated float noise before PushStock, which cuts fractions off: 4.9999999999
  // would otherwise be stored as 4.
  const double ganz = std::round(neu);
  PushResult p = PushStock(z.ExternalID, ganz);
  if (!p.OK) throw Error(p.Message);
  return ganz;
}

std::map<std::string, std::vector<ShopSendung>> ShopwareAdapter::SendungenLesen(const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<ShopSendung>> out;
  if (ids.empty()) return out;
  json::array a;
  for (const auto& i : ids) a.push_back(json::value(i));
  json::object c{{"ids", std::move(a)},
                 {"limit", static_cast<int64_t>(ids.size())},
                 {"associations",
                  json::object{{"deliveries", json::object{{"associations", json::object{{"shippingMethod", json::object{}}}}}}}}};
  for (const auto& e : search("order", c)) {
    if (!e.is_object()) continue;
    const auto& o = e.as_object();
    const std::string id = swrText(&o, "id");
    if (id.empty()) continue;
    // Creates the entry before looking at deliveries, so a known order without shipments has an
    // empty list while an unknown order has no entry.
    auto& liste = out[id];
    auto* d = o.if_contains("deliveries");
    if (!d || !d->is_array()) continue;
    for (const auto& x : d->as_array()) {
      if (!x.is_object()) continue;
      const auto& l = x.as_object();
      std::string dienst, muster;
      if (auto* sm = l.if_contains("shippingMethod"); sm && sm->is_object()) {
        dienst = shopwareName(*sm);
        muster = shopwareText(sm->as_object(), "trackingUrl");
      }
      std::string datum = swrText(&l, "updatedAt");
      if (datum.empty()) datum = swrText(&l, "createdAt");
      auto* tc = l.if_contains("trackingCodes");
      if (!tc || !tc->is_array()) continue;
      for (const auto& t : tc->as_array()) {
        const std::string code = trim(stringOf(t));
        if (code.empty()) continue;
        ShopSendung s;
        s.Code = code;
        s.Dienst = dienst;
        // formKodiert with an empty key yields "=A+B" for the code "A B"; substr(1) drops the
        // equals sign. A pattern without %s leaves the URL unset.
        if (muster.find("%s") != std::string::npos) s.URL = replaceAll(muster, "%s", formKodiert({{"", code}}).substr(1));
        s.Datum = shopDatum({datum});
        s.Ref = "shopware:" + swrText(&l, "id");
        liste.push_back(std::move(s));
      }
    }
  }
  return out;
}

}  // namespace kh::shop
