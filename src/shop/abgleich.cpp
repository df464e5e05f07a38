/*
 * Brings the shipping labels known to a shop into the local shipments and keeps the two in step.
 * SendungenAbgleichen picks recent orders that have an invoice or delivery note, asks the shop for
 * their labels in batches, and hands each answered order to bestellungAbgleichen, which inserts,
 * revives or cancels rows. Codes are compared in the form SendungsCode gives them, and existing
 * rows are changed only if their source is 'shop'. Counts and the first warning gather in one
 * SendungsAbgleich, which Text turns into a message.
 */
#include "shop/abgleich.h"

#include <map>
#include <optional>
#include <set>

#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "shipping/empfaenger.h"
#include "shipping/shipments.h"
#include "shop/adapter.h"
#include "shop/connection.h"

namespace kh::shop {

namespace {

// The query below repeats this number in its LIMIT; the lower of the two decides.
constexpr size_t kHoechstens = 300;
// The shop states of an order that is done with (every platform's words,
// lower case): its labels taken over once, its shipment no longer changes,
// and the shop is not asked again. Until one of its labels is in, it is.
constexpr const char* kAbgeschlosseneStatus =
    "'completed', 'complete', 'closed', 'cancelled', 'canceled', 'refunded', 'failed', 'trash', 'fulfilled', "
    "'shipped'";
constexpr size_t kProAnfrage = 100;

struct abgleichBestellung {
  int64_t id = 0;
  std::string externalID;
  int64_t documentID = 0;
  int64_t betriebID = 0;
  std::optional<int64_t> customerID;
  std::string nummer;
};

struct vorhandeneSendung {
  int64_t id = 0;
  std::string code;
  std::string source;
  std::string status;
  std::optional<int64_t> shopConn;
};

db::Value kurzOderNull(const std::string& s, size_t n) {
  std::string t = ersteZeichen(s, n);
  return t.empty() ? db::Value() : db::Value(t);
}

// Inserts one label as a shipment with source 'shop', which later runs look for before they stamp,
// revive or cancel a row. carrier_id stays NULL; the carrier is kept as code and label instead.
void shopSendungAnlegen(const db::DB& db, const std::string& jetzt, const Connection& c, const abgleichBestellung& b,
                        const ShopSendung& s, const shipping::Address& an, SendungsAbgleich& r) {
  const std::string carrier = shipping::CarrierAusName(s.Dienst);
  std::string link = trim(s.URL);
  // A refused link costs only the link: it is counted and logged, then one built from carrier and
  // code takes its place.
  if (!link.empty() && sichereTrackingURL(link).empty()) {
    ++r.Verworfen;
    log::line(log::kWarnung, "Paketscheine aus dem Shop (" + c.Name + ", Bestellung " + b.externalID +
                                 "): Sendungsverfolgungs-Link verworfen, weil er weder http noch https ist");
    link.clear();
  }
  if (link.empty()) link = shipping::TrackingURL(carrier, s.Code);
  std::string label = trim(s.Dienst);
  if (label.empty()) label = "Sonstige";
  std::string land = toUpper(trim(an.Country));
  if (land.empty()) land = "DE";
  const std::string datum = trim(s.Datum);
  const std::string erstellt = datum.size() >= 10 ? datum : jetzt;
  db.exec(
      "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `customer_id`, `shop_order_id`, "
      "`status`, `tracking_number`, `tracking_url`, `reference`, `recipient_name1`, `recipient_name2`, "
      "`recipient_street`, `recipient_house_no`, `recipient_zip`, `recipient_city`, `recipient_country`, "
      "`recipient_email`, `recipient_phone`, `label_format`, `created_at`, `shop_pushed_at`, `source`, "
      "`shop_connection_id`, `carrier_code`, `carrier_label`, `external_ref`, `synced_at`) VALUES (?, NULL, ?, ?, ?, "
      "'created', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'PDF', ?, ?, 'shop', ?, ?, ?, ?, ?)",
      {b.betriebID, b.documentID, b.customerID, b.id, ersteZeichen(trim(s.Code), 64), kurzOderNull(link, 255),
       kurzOderNull(b.nummer, 100), ersteZeichen(an.Name1, 100), kurzOderNull(an.Name2, 100),
       ersteZeichen(an.Street, 100), kurzOderNull(an.HouseNo, 20), ersteZeichen(an.Zip, 20), ersteZeichen(an.City, 100),
       ersteZeichen(land, 2), kurzOderNull(an.Email, 255), kurzOderNull(an.Phone, 50), erstellt, jetzt, c.ID, carrier,
       kurzOderNull(label, 100), kurzOderNull(s.Ref, 100), jetzt});
}

// liste is taken as the complete set of the order's labels. The first pass walks it and inserts,
// revives or stamps; the second cancels what the shop no longer names. An empty list thus cancels
// the order's valid shop labels of this connection.
void bestellungAbgleichen(const db::DB& db, const betriebe::CustomerRepository& kunden,
                          const std::vector<ShopSendung>& liste, SendungsAbgleich& r, const Connection& c,
                          const abgleichBestellung& b) {
  std::vector<vorhandeneSendung> vorhanden;
  // Searching by document too finds labels made without the shop order, so the same code is not
  // inserted a second time.
  for (const auto& row : db.query("SELECT `id`, COALESCE(`tracking_number`, ''), COALESCE(`source`, 'kh'), `status`, "
                                  "`shop_connection_id` FROM `shipping_shipments` WHERE `shop_order_id` = ? OR "
                                  "`document_id` = ? ORDER BY `id`",
                                  {b.id, b.documentID}))
    vorhanden.push_back({row.get<int64_t>(0), SendungsCode(row.get<std::string>(1)), row.get<std::string>(2),
                         row.get<std::string>(3), row.opt<int64_t>(4)});
  const std::string jetzt = uhr::jetztText();
  std::set<std::string> gesehen;
  std::optional<shipping::Address> empfaenger;
  for (const auto& s : liste) {
    const std::string key = SendungsCode(s.Code);
    // Skips blank codes and repeats; 'ab 12' and 'AB12' are the same key. The second pass reads
    // the same set.
    if (key.empty() || !gesehen.insert(key).second) continue;
    const vorhandeneSendung* treffer = nullptr;
    // A row with status 'created' goes before others with the same code; without one the last row,
    // the highest id, is taken.
    for (const auto& v : vorhanden)
      if (v.code == key) {
        if (v.status == "created") {
          treffer = &v;
          break;
        }
        treffer = &v;
      }
    if (!treffer) {
      // Looked up at the first new label and reused for the rest. If it fails, an empty address
      // stands in, so the labels are still taken over.
      if (!empfaenger) {
        try {
          empfaenger = shipping::RecipientForDocument(db, &kunden, b.documentID).Anschrift;
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "Paketscheine aus dem Shop (" + c.Name + ", Bestellung " + b.externalID +
                                       "): Empfänger nicht bestimmbar: " + e.what());
          empfaenger = shipping::Address{};
        }
      }
      shopSendungAnlegen(db, jetzt, c, b, s, *empfaenger, r);
      ++r.Uebernommen;
      continue;
    }
    // A label that didn't come from the shop only blocks the insert; its status and sync time stay
    // as they are.
    if (treffer->source != "shop") continue;
    if (treffer->status == "cancelled") {
      db.exec("UPDATE `shipping_shipments` SET `status` = 'created', `cancelled_at` = NULL, `cancelled_by` = NULL, "
              "`synced_at` = ? WHERE `id` = ?",
              {jetzt, treffer->id});
      ++r.WiederGueltig;
    } else {
      try {
        db.exec("UPDATE `shipping_shipments` SET `synced_at` = ? WHERE `id` = ?", {jetzt, treffer->id});
      } catch (const std::exception& e) {
        // Only the moment of the last look is lost; the label stands.
        log::line(log::kWarnung, "Paketscheine aus dem Shop (" + c.Name + ", Bestellung " + b.externalID +
                                     "): Abgleichzeitpunkt nicht gespeichert: " + e.what());
      }
    }
  }
  for (const auto& v : vorhanden) {
    if (v.source != "shop" || v.status != "created" || gesehen.count(v.code)) continue;
    // Labels of another connection are not this shop's to cancel; rows without a connection are
    // included.
    if (v.shopConn && *v.shopConn != c.ID) continue;
    // The status is asked again in the statement, so a row cancelled since it was read is neither
    // overwritten nor counted.
    auto x = db.exec("UPDATE `shipping_shipments` SET `status` = 'cancelled', `cancelled_at` = ?, `synced_at` = ? "
                     "WHERE `id` = ? AND `status` = 'created'",
                     {jetzt, jetzt, v.id});
    if (x.rowsAffected > 0) ++r.Storniert;
  }
}

}  // namespace

// 'jd 01 ab' becomes 'JD01AB'. unsigned char matters, since isspace and toupper are undefined for
// most negative values.
std::string SendungsCode(const std::string& code) {
  std::string out;
  for (unsigned char ch : code)
    if (!std::isspace(ch)) out += char(std::toupper(ch));
  return out;
}

// Returns the trimmed link or an empty string. The first 8 characters suffice, the length of the
// longer prefix; lower-casing serves the comparison only and the link keeps its case.
std::string sichereTrackingURL(const std::string& url) {
  const std::string t = trim(url);
  const std::string klein = toLower(t.substr(0, 8));
  if (klein.rfind("https://", 0) == 0 || klein.rfind("http://", 0) == 0) {
    // Control characters or blanks would let the link break out of where it is shown.
    for (unsigned char ch : t)
      if (ch < 0x21 || ch == 0x7f) return "";
    return t;
  }
  return "";
}

// Empty when nothing was counted and no warning is set; the number of orders looked at is not
// mentioned.
std::string SendungsAbgleich::Text() const {
  std::vector<std::string> teile;
  if (Uebernommen > 0) teile.push_back(std::to_string(Uebernommen) + " Paketschein(e) aus dem Shop übernommen");
  if (Storniert > 0)
    teile.push_back(std::to_string(Storniert) + " im Shop entfernte(r) Paketschein(e) als storniert vermerkt");
  if (WiederGueltig > 0) teile.push_back(std::to_string(WiederGueltig) + " wieder gültig");
  if (Verworfen > 0)
    teile.push_back(std::to_string(Verworfen) +
                    " Sendungsverfolgungs-Link(s) des Shops verworfen (nur http- und https-Adressen werden übernommen)");
  if (!Warnung.empty()) teile.push_back(Warnung);
  return join(teile, "; ");
}

// Does nothing without an active connection, with the reconciliation switched off, or with an
// adapter that can't read shipments. A failure to read the orders is thrown; errors from the shop
// or a single order end up in Warnung.
SendungsAbgleich SendungenAbgleichen(const db::DB& db, Adapter* a, const Connection* c) {
  SendungsAbgleich r;
  if (!c || c->SendungsabgleichAus || !c->IsActive || !a) return r;
  auto* leser = Faehigkeit<SendungsLeser>(*a);
  if (!leser) return r;
  const std::string ab = uhr::heuteISO(-60);
  db::Rows rows;
  try {
    // Covers the last 60 days, newest ids first. A finished order stays in until it has a label
    // from the shop, so labels created at the very end are still fetched.
    rows = db.query(
        "SELECT o.`id`, o.`external_id`, o.`document_id`, d.`betrieb_id`, d.`customer_id`, "
        "COALESCE(d.`document_number`, '') FROM `shop_orders` o JOIN `documents` d ON d.`id` = o.`document_id` "
        "WHERE o.`shop_connection_id` = ? AND o.`order_date` >= ? AND d.`status` <> 'cancelled' AND "
        "d.`document_type` IN ('invoice', 'delivery_note') AND TRIM(o.`external_id`) <> '' AND (LOWER(COALESCE("
        "o.`status`, '')) NOT IN (" + std::string(kAbgeschlosseneStatus) + ") OR NOT EXISTS (SELECT 1 FROM "
        "`shipping_shipments` s WHERE s.`shop_order_id` = o.`id` AND s.`source` = 'shop')) ORDER BY o.`id` DESC "
        "LIMIT 300",
        {c->ID, ab});
  } catch (const std::exception&) {
    rethrowWrapped("Paketscheine aus dem Shop: Bestellungen nicht lesbar");
  }
  std::vector<abgleichBestellung> orders;
  for (const auto& row : rows) {
    if (orders.size() >= kHoechstens) break;
    orders.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<int64_t>(2), row.get<int64_t>(3),
                      row.opt<int64_t>(4), row.get<std::string>(5)});
  }
  if (orders.empty()) return r;
  std::map<std::string, std::vector<ShopSendung>> antwort;
  for (size_t i = 0; i < orders.size(); i += kProAnfrage) {
    std::vector<std::string> ids;
    for (size_t j = i; j < std::min(orders.size(), i + kProAnfrage); ++j) ids.push_back(orders[j].externalID);
    try {
      for (auto& [k, v] : leser->SendungenLesen(ids)) antwort[k] = std::move(v);
    } catch (const std::exception& e) {
      // Answers already received are kept. Orders not yet answered get no entry and are passed
      // over below: if the second of three calls fails, the first 100 orders are still reconciled
      // and the others keep their labels.
      r.Warnung = std::string("Paketscheine aus dem Shop: ") + e.what();
      break;
    }
  }
  betriebe::CustomerRepository kunden(db, nullptr);
  for (const auto& b : orders) {
    auto it = antwort.find(b.externalID);
    // No entry means the shop gave no answer for the order, which differs from an empty list that
    // cancels its labels.
    if (it == antwort.end()) continue;
    ++r.Bestellungen;
    // One failing order doesn't stop the rest; each is logged, and Warnung keeps the first
    // message.
    try {
      bestellungAbgleichen(db, kunden, it->second, r, *c, b);
    } catch (const std::exception& e) {
      log::line(log::kWarnung,
                "Paketscheine aus dem Shop (" + c->Name + ", Bestellung " + b.externalID + "): " + e.what());
      if (r.Warnung.empty()) r.Warnung = std::string("Paketscheine aus dem Shop: ") + e.what();
    }
  }
  return r;
}

}  // namespace kh::shop
