// The feedback side of the Magento client: shipments with tracks, invoices,
// notes with status, cancellation, stock items and the shop's labels.
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "shop/magento.h"
#include "shop/shophttp.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

std::string mrText(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? stringOf(*v) : std::string();
}
// A missing quantity or amount reads as 0, so the sums and comparisons below need no checks for
// presence.
double mrZahl(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? floatOf(*v) : 0;
}
// Reads an id made of digits only. "12a" gives 0, where std::stoll alone would return 12; an empty
// or overflowing text gives 0 as well.
int64_t mrGanz(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  try {
    return std::stoll(s);
  } catch (const std::out_of_range&) {
    return 0;  // beyond a whole number: as for any other id that is none
  }
}
std::string mrHttp(const ShopAntwort& a) {
  return "HTTP " + std::to_string(a.Status) + ": " + magentoErrorText(a.Body);
}

// The title carries the readable name of the service, since the carrier code is only "custom" for
// many of them.
json::array mgTracks(const std::vector<Sendungsnummer>& nummern) {
  json::array out;
  for (const auto& n : nummern)
    out.push_back(json::object{
        {"track_number", n.Code}, {"title", versanddienstName(n.Carrier)}, {"carrier_code", mgVersanddienst(n.Carrier)}});
  return out;
}

// Tells whether anything is left to ship. Ordered 3, shipped 1, canceled 1 leaves 1, so true; the
// small tolerance absorbs rounding in fractional quantities. Lines with a parent are skipped,
// because the parent line stands for the same goods.
bool mgOffeneLiefermenge(const json::object& o) {
  auto* items = o.if_contains("items");
  if (!items || !items->is_array()) return false;
  for (const auto& e : items->as_array()) {
    if (!e.is_object() || !mrText(e.as_object(), "parent_item_id").empty()) continue;
    const auto& z = e.as_object();
    if (mrZahl(z, "qty_ordered") - mrZahl(z, "qty_shipped") - mrZahl(z, "qty_canceled") - mrZahl(z, "qty_refunded") >
        0.0001)
      return true;
  }
  return false;
}

}  // namespace

// Reduces a service name to a carrier code: " DHL " becomes "dhl", and a name outside the four,
// such as "DPD", becomes "custom".
std::string mgVersanddienst(const std::string& name) {
  const std::string n = toLower(trim(name));
  if (n == "dhl" || n == "ups" || n == "usps" || n == "fedex") return n;
  return "custom";
}

// Asks the shop anew on each call and keeps nothing, so a second call after a change shows its
// effect. A blank id is refused before it can shape the path.
json::object MagentoAdapter::mgBestellung(const std::string& id) {
  if (trim(id).empty()) throw Error("Bestellung ohne Kennung");
  auto a = request("GET", "/rest/V1/orders/" + pfadSegment(id));
  if (a.Status != 200)
    throw Error("Bestellung " + id + " nicht lesbar (HTTP " + std::to_string(a.Status) +
                "): " + magentoErrorText(a.Body));
  json::object o;
  decodeResponse(a.Body, o, "Magento-Bestellung");
  return o;
}

// Adds a note to the order's history, neither mailed to the customer nor shown in the shop front.
// Magento sets the status along with the note, so an empty status sends the order's present one
// from order and leaves it as it is.
void MagentoAdapter::mgVermerk(const std::string& id, const std::string& text, const std::string& status,
                               const json::object& order) {
  json::object h{{"comment", text},
                 {"is_customer_notified", 0},
                 {"is_visible_on_front", 0},
                 {"parent_id", mrGanz(id)},
                 {"status", status.empty() ? mrText(order, "status") : status}};
  auto a = request("POST", "/rest/V1/orders/" + pfadSegment(id) + "/comments", {},
                   json::serialize(json::object{{"statusHistory", std::move(h)}}));
  if (a.Status != 200)
    throw Error("Vermerk/Status nicht gespeichert (HTTP " + std::to_string(a.Status) +
                "): " + magentoErrorText(a.Body));
}

// Adds tracking numbers to a shipment that already exists. Without numbers nothing is requested;
// an order without a shipment throws.
void MagentoAdapter::mgSendungAnhaengen(const std::string& id, const std::vector<Sendungsnummer>& nummern) {
  if (nummern.empty()) return;
  // Sorted by descending id, so the first entry is the newest shipment, and that one receives the
  // numbers.
  auto a = request("GET", "/rest/V1/shipments", magentoCriteria(1, 50, {{"order_id", id, "eq"}}, "entity_id", "DESC"));
  if (a.Status != 200)
    throw Error("Lieferungen nicht lesbar (HTTP " + std::to_string(a.Status) + "): " + magentoErrorText(a.Body));
  json::object o;
  decodeResponse(a.Body, o, "Magento-Lieferungen");
  auto* items = o.if_contains("items");
  if (!items || !items->is_array() || items->as_array().empty() || !items->as_array().front().is_object())
    throw Error("die Bestellung hat im Shop keine Lieferung");
  const auto& lieferung = items->as_array().front().as_object();
  // Numbers the shipment already holds are skipped, so a report repeated after a failure halfway
  // posts only those still missing.
  std::vector<std::string> da;
  if (auto* t = lieferung.if_contains("tracks"); t && t->is_array())
    for (const auto& x : t->as_array())
      if (x.is_object()) da.push_back(mrText(x.as_object(), "track_number"));
  for (auto& t : mgTracks(nummern)) {
    auto& track = t.as_object();
    if (std::find(da.begin(), da.end(), mrText(track, "track_number")) != da.end()) continue;
    track["order_id"] = mrGanz(id);
    track["parent_id"] = mrGanz(mrText(lieferung, "entity_id"));
    auto r = request("POST", "/rest/V1/shipment/track", {}, json::serialize(json::object{{"entity", track}}));
    if (r.Status != 200) throw Error(mrHttp(r));
  }
}

// Works in a fixed order: read the order, create the shipment or invoice, read it again, write the
// note with the status. A failing step ends the report before the note, so the order does not get
// a status whose shipment or invoice is missing. Errors end up in Message and do not leave the
// method.
PushResult MagentoAdapter::MeldeStatus(const StatusMeldung& m) {
  PushResult r;
  r.ExternalID = m.ExternalID;
  json::object o;
  try {
    o = mgBestellung(m.ExternalID);
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  const std::string state = mrText(o, "state");
  if (state == "canceled" || state == "closed") {
    r.Message = std::string("Die Bestellung ist im Shop ") + (state == "canceled" ? "storniert" : "abgeschlossen") +
                " - keine Rückmeldung möglich.";
    return r;
  }
  try {
    if (m.Anlass == "versand") {
      const bool offen = mgOffeneLiefermenge(o);
      if (offen) {
        // The body lists no items, which Magento takes as shipping all that is still open.
        json::object b{{"notify", false}, {"comment", json::object{{"comment", m.Comment}, {"is_visible_on_front", 0}}}};
        if (!m.Tracking.empty()) b["tracks"] = mgTracks(m.Tracking);
        ShopAntwort a;
        try {
          a = request("POST", "/rest/V1/order/" + pfadSegment(m.ExternalID) + "/ship", {}, json::serialize(b));
        } catch (const Error& e) {
          throw Error(std::string("Lieferung im Shop: ") + e.what());
        }
        // The prefix tells the user which of the steps failed; the outer handler turns the text
        // into the message.
        if (a.Status != 200) throw Error("Lieferung im Shop: " + mrHttp(a));
      } else if (!m.Tracking.empty()) {
        // Everything is shipped already, so a second shipment is not possible and the numbers go
        // to the existing one.
        try {
          mgSendungAnhaengen(m.ExternalID, m.Tracking);
        } catch (const Error& e) {
          throw Error(std::string("Sendungsnummer: ") + e.what());
        }
      }
    } else if (m.Anlass == "zahlung") {
      // Invoices only if more than a rounding remainder is open: at 0.00 due nothing is created,
      // so a repeated payment report makes no second invoice. With "capture" false Magento does
      // not collect the money through the payment method.
      if (mgOffenerBetrag(o) > 0.004) {
        ShopAntwort a;
        try {
          a = request("POST", "/rest/V1/order/" + pfadSegment(m.ExternalID) + "/invoice", {},
                      json::serialize(json::object{{"capture", false}, {"notify", false}}));
        } catch (const Error& e) {
          throw Error(std::string("Rechnung im Shop: ") + e.what());
        }
        if (a.Status != 200) throw Error("Rechnung im Shop: " + mrHttp(a));
      }
    }
    // Shipping and invoicing can change the order's status in Magento. A note carrying the status
    // read before them would set it back, hence the second read.
    json::object jetzt = o;
    try {
      jetzt = mgBestellung(m.ExternalID);
    } catch (const Error& e) {
      // The order as read first carries the status for the note.
      log::line(log::kWarnung, "Magento-Bestellung " + m.ExternalID + " nicht erneut lesbar: " + e.what());
    }
    const std::string ist = mrText(jetzt, "status"), soll = trim(m.Status);
    // The wanted status is sent only if it is not empty, differs from the present one and the
    // present one is not among those to keep. With "processing" now and "complete" wanted,
    // "complete" is sent unless KeepIfStatus covers "processing"; otherwise "" makes mgVermerk
    // repeat the present status.
    const std::string status = !soll.empty() && soll != ist && !statusEnthalten(ist, m.KeepIfStatus) ? soll : "";
    try {
      mgVermerk(m.ExternalID, "KontorBuchhaus: " + m.Comment, status, jetzt);
    } catch (const Error& e) {
      throw Error(std::string("Bestellstatus: ") + e.what());
    }
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  r.OK = true;
  r.Message = "Status gemeldet.";
  return r;
}

// Cancels the order if its state allows it, then leaves a note and, if asked, reports the
// resulting stock. Up to the cancel request every failure ends the call; after it, failures no
// longer change the outcome.
StornoAntwort MagentoAdapter::MeldeStorno(const StornoMeldung& m) {
  StornoAntwort r;
  json::object o;
  try {
    o = mgBestellung(m.ExternalID);
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  const std::string state = mrText(o, "state");
  if (state == "closed" || state == "complete") {
    r.Message =
        "Die Bestellung ist im Shop bereits abgeschlossen - Magento storniert sie nicht. Bitte im Shop eine Gutschrift "
        "erstellen.";
    return r;
  }
  // Counts as success, so a repeated cancellation does no harm; neither note nor stock figures
  // follow in this case.
  if (state == "canceled") {
    r.OK = true;
    r.BereitsStorniert = true;
    r.Message = "Bestellung war bereits storniert.";
    return r;
  }
  if (mrZahl(o, "total_invoiced") > 0.004) {
    r.Message =
        "Zur Bestellung gibt es im Shop bereits eine Rechnung - Magento storniert sie nicht. Bitte im Shop eine "
        "Gutschrift erstellen.";
    return r;
  }
  try {
    auto a = request("POST", "/rest/V1/orders/" + pfadSegment(m.ExternalID) + "/cancel");
    boost::system::error_code ec;
    json::value v = json::parse(a.Body, ec);
    // The status alone does not prove the cancellation: Magento answers with a bare true or false,
    // and false can come with a 200.
    if (a.Status != 200 || ec || !v.is_bool() || !v.as_bool()) {
      r.Message = "Magento hat die Bestellung nicht storniert (HTTP " + std::to_string(a.Status) +
                  "): " + magentoErrorText(a.Body);
      return r;
    }
  } catch (const Error& e) {
    r.Message = e.what();
    return r;
  }
  // The order is canceled in the shop from here on. OK is set before the note, and a note that
  // fails only adds its text to Message.
  r.OK = true;
  r.Message = "Bestellung storniert.";
  json::object jetzt = o;
  try {
    jetzt = mgBestellung(m.ExternalID);
  } catch (const Error& e) {
    log::line(log::kWarnung, "Magento-Bestellung " + m.ExternalID + " nicht erneut lesbar: " + e.what());
  }
  const std::string soll = trim(m.Status);
  try {
    mgVermerk(m.ExternalID, "KontorBuchhaus: " + m.Comment, soll == mrText(jetzt, "status") ? "" : soll, jetzt);
  } catch (const Error& e) {
    r.Message += std::string(" ") + e.what();
  }
  if (m.Restock) {
    // No stock is written here. The quantities are read back after the cancellation and handed
    // over in Bestaende, so the caller sees what the shop now holds.
    r.RestockErledigt = true;
    if (auto* items = jetzt.if_contains("items"); items && items->is_array())
      for (const auto& e : items->as_array()) {
        if (!e.is_object()) continue;
        const auto& z = e.as_object();
        const std::string typ = mrText(z, "product_type"), sku = mrText(z, "sku"), pid = mrText(z, "product_id");
        // For configurable and bundle products the stock lies with the simple products inside
        // them, so the parent line is passed over.
        if (typ == "configurable" || typ == "bundle" || sku.empty() || pid.empty()) continue;
        try {
          auto [verwaltet, menge] = mgBestand(sku);
          // Items without stock keeping have no meaningful quantity and are not reported; an
          // unreadable one is logged and left out while the others go on.
          if (verwaltet) r.Bestaende.push_back({pid, menge, 0});
        } catch (const Error& e) {
          log::line(log::kWarnung, "Magento-Bestand von " + sku + " nach dem Storno nicht lesbar: " + e.what());
        }
      }
  }
  return r;
}

// Returns whether the shop keeps stock for the SKU, and the quantity. If the answer does not say,
// stock keeping is assumed to be on.
std::pair<bool, double> MagentoAdapter::mgBestand(const std::string& sku) {
  auto a = request("GET", "/rest/V1/stockItems/" + pfadSegment(sku));
  if (a.Status != 200)
    throw Error("Bestand von " + sku + " nicht lesbar (HTTP " + std::to_string(a.Status) +
                "): " + magentoErrorText(a.Body));
  boost::system::error_code ec;
  json::value v = json::parse(a.Body, ec);
  if (ec || !v.is_object()) throw Error("Bestand von " + sku + ": unlesbare Antwort");
  const auto& o = v.as_object();
  auto* ms = o.if_contains("manage_stock");
  return {ms && ms->is_bool() ? ms->as_bool() : true, mrZahl(o, "qty")};
}

// Sets an absolute quantity, and the availability with it: 0 or less marks the product as out of
// stock. A failure to find the SKU is also returned as a message, because magentoSKU runs inside
// the try.
PushResult MagentoAdapter::PushStockZiel(const BestandsZiel& z, double quantity) {
  PushResult r;
  try {
    const std::string sku = magentoSKU(z.ExternalID, z.ParentID, z.SKU);
    auto a = request("PUT", "/rest/V1/products/" + pfadSegment(sku) + "/stockItems/1", {},
                     json::serialize(json::object{
                         {"stockItem", json::object{{"qty", quantity}, {"is_in_stock", quantity > 0}}}}));
    if (a.Status != 200) {
      r.Message = mrHttp(a);
      return r;
    }
    r.OK = true;
    r.Message = "Bestand aktualisiert.";
    r.ExternalID = z.ExternalID;
  } catch (const Error& e) {
    r.Message = e.what();
  }
  return r;
}

// Only the id is known here, so magentoSKU has to find the SKU, by a search if the id is numeric
// and not yet remembered.
PushResult MagentoAdapter::PushStock(const std::string& externalID, double quantity) {
  BestandsZiel z;
  z.ExternalID = externalID;
  return PushStockZiel(z, quantity);
}

// Reads the quantity, adds delta and writes the sum as an absolute value. Unlike PushStockZiel it
// throws on failure, since its return value is the new quantity and has no room for an error.
double MagentoAdapter::AdjustStockZiel(const BestandsZiel& z, double delta) {
  const std::string sku = magentoSKU(z.ExternalID, z.ParentID, z.SKU);
  auto [verwaltet, menge] = mgBestand(sku);
  if (!verwaltet) throw Error("die Bestandsführung ist im Shop für " + sku + " nicht aktiv");
  // Four decimals remove binary remainders: 0.1 plus 0.2 is written as 0.3, not
  // 0.30000000000000004.
  const double neu = std::round((menge + delta) * 10000) / 10000;
  BestandsZiel ziel;
  ziel.ExternalID = z.ExternalID;
  // Passing on the SKU found above spares PushStockZiel a second search.
  ziel.SKU = sku;
  PushResult p = PushStockZiel(ziel, neu);
  if (!p.OK) throw Error(p.Message);
  return neu;
}

std::map<std::string, std::vector<ShopSendung>> MagentoAdapter::SendungenLesen(const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<ShopSendung>> out;
  // Each id asked for gets an entry, so an order without shipments appears with an empty list. It
  // also lets the loop below drop shipments whose order was not asked for.
  for (const auto& id : ids) out[id];
  if (ids.empty()) return out;
  // At most 20 pages of 200, that is 4000 shipments, are read in one call.
  for (int seite = 1; seite <= 20; ++seite) {
    // Ascending ids keep the pages steady and list the tracks of an older shipment before those of
    // a newer one.
    auto a = request("GET", "/rest/V1/shipments",
                     magentoCriteria(seite, 200, {{"order_id", join(ids, ","), "in"}}, "entity_id", "ASC"));
    if (a.Status != 200)
      throw Error("Lieferungen nicht lesbar (HTTP " + std::to_string(a.Status) + "): " + magentoErrorText(a.Body));
    json::object o;
    decodeResponse(a.Body, o, "Magento-Lieferungen");
    auto* items = o.if_contains("items");
    if (!items || !items->is_array() || items->as_array().empty()) break;
    for (const auto& e : items->as_array()) {
      if (!e.is_object()) continue;
      const auto& l = e.as_object();
      auto it = out.find(mrText(l, "order_id"));
      if (it == out.end()) continue;
      if (auto* t = l.if_contains("tracks"); t && t->is_array())
        for (const auto& x : t->as_array()) {
          if (!x.is_object()) continue;
          const auto& tr = x.as_object();
          ShopSendung s;
          s.Code = mrText(tr, "track_number");
          s.Dienst = mrText(tr, "title");
          // Tracks without a title show the carrier code instead.
          if (s.Dienst.empty()) s.Dienst = mrText(tr, "carrier_code");
          s.Datum = shopDatum({mrText(tr, "created_at")});
          s.Ref = "magento:" + mrText(tr, "entity_id");
          it->second.push_back(std::move(s));
        }
    }
    // With 450 shipments, 200 and 400 are too few and 600 is enough, so reading ends after page 3.
    // A missing total reads as 0 and ends it after the first page.
    if (seite * 200 >= static_cast<int64_t>(mrZahl(o, "total_count"))) break;
  }
  return out;
}

}  // namespace kh::shop
