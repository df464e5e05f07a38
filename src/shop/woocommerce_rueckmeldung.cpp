// The writing side of the WooCommerce client: status with notes and
// tracking numbers, cancellation with the stock the shop books back, and
// stock changes.
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/shophttp.h"
#include "shop/woocommerce.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

std::string rmText(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? stringOf(*v) : std::string();
}
// Status names occur with and without "wc-"; both sides of a comparison go through here, so
// "wc-completed" and "completed" count as the same status.
std::string rmOhneWc(std::string s) {
  s = trim(s);
  if (startsWith(s, "wc-")) s.erase(0, 3);
  return s;
}
bool rmErfolg(long s) { return s >= 200 && s <= 299; }
// Fifteen digits print 0.5 as "0.5" and hide the binary noise that a sum of doubles can carry into
// an error text.
std::string rmZahl(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

struct wooPosition {
  BestandsZiel ziel;
  double menge = 0;
};

// A variation is named by its own id with the product as parent, a simple product by its product
// id alone. Lines without a usable id are left out, as no stock could be read for them.
std::vector<wooPosition> wooPositionen(const json::object& order) {
  std::vector<wooPosition> out;
  auto* li = order.if_contains("line_items");
  if (!li || !li->is_array()) return out;
  for (const auto& e : li->as_array()) {
    if (!e.is_object()) continue;
    const auto& o = e.as_object();
    const std::string produkt = rmText(o, "product_id"), variante = rmText(o, "variation_id");
    wooPosition p;
    if (!variante.empty() && variante != "0") {
      p.ziel.ExternalID = variante;
      p.ziel.ParentID = produkt;
    } else {
      p.ziel.ExternalID = produkt;
    }
    p.ziel.SKU = rmText(o, "sku");
    if (p.ziel.ExternalID.empty() || p.ziel.ExternalID == "0") continue;
    auto* q = o.if_contains("quantity");
    p.menge = q ? floatOf(*q) : 0;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// A variation is reached only below its product. A parent that is empty, "0" or the article's own
// id means a simple product: ("12", "12") gives /products/12. The API prefix is missing here and
// is added by the callers.
std::string wooBestandsPfad(const std::string& externalID, const std::string& parentID) {
  const std::string p = trim(parentID);
  if (!p.empty() && p != "0" && p != externalID)
    return "/products/" + pfadSegment(p) + "/variations/" + pfadSegment(externalID);
  return "/products/" + pfadSegment(externalID);
}

// Returns the order or throws Error, so callers need no check of their own. A connection failure
// is told apart from an answer with an error status, which gets the shop's own text.
json::object WooCommerceAdapter::wooBestellung(const std::string& id) {
  if (trim(id).empty()) throw Error("Bestellung ohne Kennung");
  auto a = requestRoute("GET", "/wc/v3/orders/" + pfadSegment(id), {});
  if (a.Status == 200) {
    json::value v;
  decodeResponse(a.Body, v, "WooCommerce-Bestellung");
    if (!v.is_object()) throw Error("WooCommerce-Bestellung: die Antwort ist kein Objekt");
    return v.as_object();
  }
  if (!a.Fehler.empty()) throw Error("WooCommerce nicht erreichbar: " + a.Fehler);
  throw Error(wooAnfrageFehler("Bestellung " + id + " nicht lesbar", a));
}

void WooCommerceAdapter::wooStatusSetzen(const std::string& id, const std::string& status) {
  json::object b{{"status", status}};
  auto a = requestRoute("PUT", "/wc/v3/orders/" + pfadSegment(id), {}, json::serialize(b));
  if (!rmErfolg(a.Status))
    throw Error(wooAnfrageFehler("Status " + quote(status) + " nicht gesetzt", a));
}

// A blank text sends nothing. With kunde set, WooCommerce treats the note as one for the customer;
// otherwise it stays internal.
void WooCommerceAdapter::wooNotiz(const std::string& id, const std::string& text, bool kunde) {
  if (trim(text).empty()) return;
  json::object b{{"note", text}, {"customer_note", kunde}};
  auto a = requestRoute("POST", "/wc/v3/orders/" + pfadSegment(id) + "/notes", {}, json::serialize(b));
  if (!rmErfolg(a.Status))
    throw Error(wooAnfrageFehler("Notiz nicht gespeichert", a));
}

// Tries the routes of two tracking plugins in turn and returns false when the shop has neither, so
// that the caller can tell the customer in a note instead. An empty list returns true without a
// request.
bool WooCommerceAdapter::wooSendungsverfolgung(const std::string& id, const std::vector<Sendungsnummer>& nummern) {
  for (const char* praefix : {"/wc-shipment-tracking/v3/orders/", "/wc-ast/v3/orders/"}) {
    bool fehlt = false;
    for (size_t i = 0; i < nummern.size(); ++i) {
      const auto& n = nummern[i];
      json::object b{{"tracking_number", n.Code}, {"date_shipped", uhr::heuteISO()}};
      if (!n.URL.empty()) {
        b["custom_tracking_provider"] = versanddienstName(n.Carrier);
        b["custom_tracking_link"] = n.URL;
      } else {
        b["tracking_provider"] = versanddienstName(n.Carrier);
      }
      auto a = requestRoute("POST", praefix + pfadSegment(id) + "/shipment-trackings", {}, json::serialize(b));
      // Only a 404 on the first number means that the plugin is missing. Later on, numbers are
      // already stored under this prefix, and moving to the other one would send them again, so
      // any failure there is an error.
      if (i == 0 && a.Status == 404) {
        fehlt = true;
        break;
      }
      if (!rmErfolg(a.Status))
        throw Error(wooAnfrageFehler("Sendungsnummer " + n.Code + " nicht übernommen", a));
    }
    if (!fehlt) return true;
  }
  return false;
}

// Reads the order, then sets the status, then sends tracking numbers and notes. The first Error
// ends the run and becomes the message; steps already done stay done in the shop.
PushResult WooCommerceAdapter::MeldeStatus(const StatusMeldung& m) {
  PushResult r;
  r.ExternalID = m.ExternalID;
  try {
    const json::object o = wooBestellung(m.ExternalID);
    const std::string ist = rmOhneWc(rmText(o, "status"));
    const std::string soll = rmOhneWc(m.Status);
    // Nothing is written when the order already has the status or stands in one that KeepIfStatus
    // protects; the tracking numbers and the note still follow.
    if (!soll.empty() && soll != ist && !statusEnthalten(ist, m.KeepIfStatus)) wooStatusSetzen(m.ExternalID, soll);
    if (!m.Tracking.empty() && !wooSendungsverfolgung(m.ExternalID, m.Tracking)) {
      std::vector<std::string> zeilen;
      for (const auto& n : m.Tracking)
        zeilen.push_back("Ihre Sendung mit " + versanddienstName(n.Carrier) + ", Sendungsnummer " + n.Code +
                         (n.URL.empty() ? "" : ": " + n.URL));
      wooNotiz(m.ExternalID, join(zeilen, "\n"), true);
    }
    wooNotiz(m.ExternalID, "KontorBuchhaus: " + m.Comment, false);
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  r.OK = true;
  r.Message = "Status gemeldet.";
  return r;
}

// Finds out where the stock is really kept: the returned route may be the product's although a
// variation was asked for. Stock changes have to be written to this route, or they would miss the
// level that was read.
WooCommerceAdapter::Quelle WooCommerceAdapter::wooBestandsQuelle(const std::string& externalID,
                                                                 const std::string& parentID) {
  Quelle q;
  q.route = wooBestandsPfad(externalID, parentID);
  auto a = requestRoute("GET", "/wc/v3" + q.route, {});
  if (a.Status != 200) {
    if (!a.Fehler.empty()) throw Error("WooCommerce nicht erreichbar: " + a.Fehler);
    throw Error(wooAnfrageFehler("Artikel " + externalID + " nicht lesbar", a));
  }
  boost::system::error_code ec;
  json::value v = json::parse(a.Body, ec);
  if (ec || !v.is_object()) throw Error("Artikel " + externalID + ": unlesbare Antwort");
  const auto& o = v.as_object();
  const json::value* ms = o.if_contains("manage_stock");
  const std::string parent = trim(parentID);
  if (ms && ms->is_bool()) {
    q.verwaltet = ms->as_bool();
  } else if (ms && ms->is_string()) {
    const std::string s(ms->as_string());
    // Called again without a parent, so the search goes up one step at most and cannot loop.
    if (s == "parent" && !parent.empty()) return wooBestandsQuelle(parent, "");
    q.verwaltet = s == "true" || s == "1";
  }
  auto* sq = o.if_contains("stock_quantity");
  q.bestand = sq ? floatOf(*sq) : 0;
  return q;
}

// Notes the stock levels, cancels, then reads the levels again: the shop books the stock back
// itself, and the comparison only shows what it did. Nothing in the shop is changed before
// wooStatusSetzen.
StornoAntwort WooCommerceAdapter::MeldeStorno(const StornoMeldung& m) {
  StornoAntwort r;
  json::object o;
  try {
    o = wooBestellung(m.ExternalID);
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  std::string soll = rmOhneWc(m.Status);
  if (soll.empty()) soll = "cancelled";
  const std::string ist = rmOhneWc(rmText(o, "status"));
  // Makes a repeated report harmless: it succeeds without writing and without a second booking.
  // Being cancelled counts even if another target status was asked for.
  if (ist == "cancelled" || ist == soll) {
    r.OK = true;
    r.BereitsStorniert = true;
    r.Message = "Bestellung war bereits storniert.";
    return r;
  }
  if (ist == "refunded") {
    r.Message = "Die Bestellung ist im Shop bereits erstattet - bitte dort prüfen.";
    return r;
  }
  const auto positionen = wooPositionen(o);
  // Has to be filled before the status changes, since afterwards the old level can no longer be
  // told. Only articles with managed stock get an entry, which also decides what is read again
  // later.
  std::map<std::string, double> vorher;
  for (const auto& p : positionen) {
    try {
      auto q = wooBestandsQuelle(p.ziel.ExternalID, p.ziel.ParentID);
      if (q.verwaltet) vorher[p.ziel.ExternalID] = q.bestand;
    } catch (const Error&) {
      // A stock that cannot be read only loses its entry in the answer.
    }
  }
  try {
    wooStatusSetzen(m.ExternalID, soll);
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  // From here the order is cancelled, so a note that fails only adds its text to the message and
  // does not turn the result into a failure.
  r.OK = true;
  r.Message = "Bestellung storniert.";
  try {
    wooNotiz(m.ExternalID, "KontorBuchhaus: " + m.Comment, false);
  } catch (const Error& e) {
    r.Message += std::string(" ") + e.what();
  }
  if (m.Restock) {
    if (vorher.empty()) {
      r.RestockUebersprungen = "die Bestandsführung ist im Shop für diese Artikel nicht aktiv";
    } else {
      for (const auto& p : positionen) {
        auto it = vorher.find(p.ziel.ExternalID);
        if (it == vorher.end()) continue;
        try {
          auto q = wooBestandsQuelle(p.ziel.ExternalID, p.ziel.ParentID);
          if (!q.verwaltet) continue;
          // A level of 5 before and 7 after gives the quantity 7 with the change 2.
          r.Bestaende.push_back({p.ziel.ExternalID, q.bestand, money::RoundN(q.bestand - it->second, 4)});
          if (q.bestand > it->second) r.RestockErledigt = true;
        } catch (const Error&) {
          // As above: only the entry is lost.
        }
      }
      if (!r.RestockErledigt)
        r.RestockUebersprungen =
            soll == "cancelled"
                ? "WooCommerce hat keinen Bestand zurückgebucht (die Bestellung hatte ihn nicht verringert, z. B. "
                  "bei „Zahlung ausstehend“)"
                : "WooCommerce bucht den Bestand nur beim Status „Storniert“ zurück";
    }
  }
  return r;
}

// Reads, adds and writes back, using the route the level came from. Returns the level the shop
// confirms, or the calculated one when a successful answer cannot be read or names no stock.
double WooCommerceAdapter::AdjustStockZiel(const BestandsZiel& z, double delta) {
  const Quelle q = wooBestandsQuelle(z.ExternalID, z.ParentID);
  if (!q.verwaltet) throw Error("die Bestandsführung ist im Shop für diesen Artikel nicht aktiv");
  const double neu = q.bestand + delta;
  // The shop keeps whole pieces: a level it would round is not written, so
  // that the change stays pending and no rounded level comes back here.
  const double ganz = std::round(neu);
  if (std::fabs(neu - ganz) > 1e-9)
    throw Error("Bestand " + rmZahl(neu) + " nicht gespeichert: WooCommerce führt nur ganze Stück");
  json::object b{{"stock_quantity", static_cast<int64_t>(ganz)}};
  auto a = requestRoute("PUT", "/wc/v3" + q.route, {}, json::serialize(b));
  if (!rmErfolg(a.Status))
    throw Error(wooAnfrageFehler("Bestand nicht gespeichert", a));
  boost::system::error_code ec;
  json::value v = json::parse(a.Body, ec);
  if (!ec && v.is_object())
    if (auto* sq = v.as_object().if_contains("stock_quantity")) {
      const double shop = floatOf(*sq);
      // A shop that answers with another level than the one sent has not taken the change over as
      // asked, so the caller gets an error and not a wrong level.
      if (std::fabs(shop - ganz) > 1e-9)
        throw Error("Bestand gesendet " + rmZahl(ganz) + ", der Shop meldet " + rmZahl(shop));
      return shop;
    }
  return neu;
}

// Sets an absolute level without reading first and switches stock management on with it, where
// AdjustStockZiel refuses an article without it. Fractions are rounded, 4.5 becoming 5, and a
// failure is reported in the result, not thrown.
PushResult WooCommerceAdapter::PushStockZiel(const BestandsZiel& z, double quantity) {
  json::object b{{"stock_quantity", static_cast<int64_t>(std::round(quantity))}, {"manage_stock", true}};
  auto a = requestRoute("PUT", "/wc/v3" + wooBestandsPfad(z.ExternalID, z.ParentID), {}, json::serialize(b));
  PushResult r;
  r.ExternalID = z.ExternalID;
  if (rmErfolg(a.Status)) {
    r.OK = true;
    r.Message = "Bestand aktualisiert.";
  } else {
    r.Message = wooAnfrageFehler("", a);
  }
  return r;
}

}  // namespace kh::shop
