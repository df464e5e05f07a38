/*
 * Reports cancellations, received payments and shipped labels to a shop and records in the
 * database what has been reported. StatusRueckmelden drives a run: it takes the process mutex and
 * then the connection lock, sends cancellations first, reads due orders with their open labels,
 * and sends at most one payment and one shipping message per order. Timestamps on orders and
 * labels mark finished work, so a message the shop refuses stays open for the next run. Failures
 * are gathered in RueckmeldeErgebnis, whose Text sums them up, while StornoHinweis only reads the
 * order and connection columns to describe a cancellation in words.
 */
#include "shop/rueckmeldung.h"

#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "shop/adapter.h"
#include "shop/bestand.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/werte.h"

namespace kh::shop {

namespace {

// One feedback run at a time in this process, for all connections.
std::mutex& rueckmeldeMutex() {
  // A function-local static is created on first use, and the language guarantees that this happens
  // once even when threads arrive together.
  static std::mutex m;
  return m;
}

// Long enough for two shop requests of 30 seconds between renewals; short
// enough that a run killed mid-way holds the connection only briefly.
constexpr int64_t kRueckmeldeSperreSekunden = 5 * 60;

// Narrows a statement to the given documents. An empty list adds nothing, so it means all
// documents, not none. The placeholders are appended at the end of the statement and the values at
// the end of p, so call it only after every earlier parameter has been pushed. The column name
// goes in as text and has to come from the code.
void belegFilter(std::string& sql, db::Params& p, const std::vector<int64_t>& ids, const char* spalte) {
  if (ids.empty()) return;
  sql += std::string(" AND ") + spalte + " IN (" + db::platzhalter(ids.size()) + ")";
  for (int64_t id : ids) p.push_back(id);
}

// Runs a database step of the feedback; its failure goes into the result
// and the run goes on.
template <class F>
void schritt(RueckmeldeErgebnis& r, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    r.Fehler.push_back(e.what());
  }
}

// Stores the last message shown for an order, shortened by rueckmeldeText; an empty text is
// written as a default db::Value instead of an empty string.
void meldungSpeichern(const db::DB& db, int64_t id, const std::string& text) {
  db.exec("UPDATE `shop_orders` SET `shop_push_message` = ? WHERE `id` = ?",
          {text.empty() ? db::Value() : db::Value(rueckmeldeText(text)), id});
}

}  // namespace

// Limits a text to 255 characters. If the first 255 characters already have the full byte size,
// nothing was cut and the text stays as it is; otherwise 254 characters and the ellipsis make up
// the 255.
std::string rueckmeldeText(const std::string& s) {
  if (ersteZeichen(s, 255).size() == s.size()) return s;
  return ersteZeichen(s, 254) + "…";
}

std::string RueckmeldeErgebnis::Text() const {
  // Empty means that nothing was reported and nothing failed; shopRueckmeldungLauf then writes no
  // line for the connection.
  if (Zahlungen == 0 && Sendungen == 0 && Stornos == 0 && Fehler.empty()) return "";
  std::vector<std::string> teile;
  if (Zahlungen > 0) teile.push_back(std::to_string(Zahlungen) + " Zahlungseingang/-eingänge");
  if (Sendungen > 0) teile.push_back(std::to_string(Sendungen) + " Sendung(en)");
  if (Stornos > 0) teile.push_back(std::to_string(Stornos) + " Storno(s)");
  std::string out;
  if (!teile.empty()) out = "An den Shop gemeldet: " + join(teile, ", ") + ".";
  if (Fehler.empty()) return out;
  // At most three errors are spelled out: with five, the first three appear, followed by "… und 2
  // weitere".
  std::vector<std::string> liste(Fehler.begin(), Fehler.begin() + std::min<size_t>(3, Fehler.size()));
  if (Fehler.size() > 3) liste.push_back("… und " + std::to_string(Fehler.size() - 3) + " weitere");
  // The trim removes the leading blank when there were errors but no successful reports, because
  // out is still empty then.
  return trim(out + " Rückmeldung an den Shop fehlgeschlagen: " + join(liste, "; "));
}

// Only a "-" switches cancellation feedback off. An empty status counts as switched on and reaches
// the adapter as an empty string.
bool Connection::StornoRueckmeldungAktiv() const { return trim(StatusOnCancelled) != "-"; }

bool Connection::RechnungsUploadAktiv() const { return Platform == "amazon" && !InvoiceUploadSince.empty(); }

// Any one of the three kinds of feedback is enough, but an inactive connection never needs a run,
// whatever is configured on it.
bool Connection::RueckmeldungNoetig() const {
  if (!IsActive) return false;
  return StatusRueckmeldungAktiv() || StornoRueckmeldungAktiv() || RechnungsUploadAktiv();
}

// Returns the orders that have an unreported payment or an open label, sorted by ID. An order
// without a document drops out through the inner join on documents. An empty documentIDs means
// every due order of the connection; a read failure is rethrown with a readable message.
std::vector<rueckmeldeBestellung> ausstehendeBestellungen(const db::DB& db, const Connection& c,
                                                          const std::vector<int64_t>& documentIDs) {
  // One statement for every due order with its payment facts. The
  // candidates come from what is open only (unreported payments of the
  // connection, unreported labels), through their indexes, so that the
  // work grows with what is open and not with every order ever imported
  // (CROSS JOIN keeps SQLite from starting at all orders of the connection);
  // the payment facts are read for the candidates alone.
  const char* kOffeneSendung =
      "s.`shop_pushed_at` IS NULL AND s.`status` = 'created' AND COALESCE(s.`source`, 'kh') = 'kh' AND "
      "s.`created_at` >= sc.`status_push_since`";
  // The three UNION branches find orders with an unreported payment, labels tied by order and
  // labels tied by document; UNION keeps an order found in several branches from appearing twice.
  // The paid flag is stricter than the filter below: it also asks for an invoice and a payment
  // created since status feedback began. The payment date leaves out "skonto" entries, which are
  // not received money.
  std::string sql =
      std::string("SELECT o.`id`, o.`document_id`, o.`external_id`, COALESCE(o.`external_number`, ''), "
                  "CASE WHEN o.`shop_paid_pushed_at` IS NULL THEN 0 ELSE 1 END, COALESCE(d.`document_number`, ''), "
                  "CASE WHEN d.`document_type` = 'invoice' AND d.`status` = 'paid' AND EXISTS (SELECT 1 FROM "
                  "`payments` pp WHERE pp.`document_id` = d.`id` AND pp.`created_at` >= sc.`status_push_since`) THEN 1 "
                  "ELSE 0 END, (SELECT MAX(pp.`payment_date`) FROM `payments` pp WHERE pp.`document_id` = d.`id` AND "
                  "pp.`method` <> 'skonto') "
                  "FROM (SELECT k.`id` FROM `shop_orders` k WHERE k.`shop_connection_id` = ? AND "
                  "k.`shop_paid_pushed_at` IS NULL UNION SELECT k.`id` FROM `shipping_shipments` s CROSS JOIN "
                  "`shop_orders` k ON k.`id` = s.`shop_order_id` WHERE s.`shop_pushed_at` IS NULL AND s.`status` = 'created' AND "
                  "k.`shop_connection_id` = ? UNION SELECT k.`id` FROM `shipping_shipments` s CROSS JOIN `shop_orders` "
                  "k ON k.`document_id` = s.`document_id` WHERE s.`shop_pushed_at` IS NULL AND s.`status` = 'created' AND "
                  "k.`shop_connection_id` = ?) kand JOIN `shop_orders` o ON o.`id` = kand.`id` "
                  "JOIN `documents` d ON d.`id` = o.`document_id` "
                  "JOIN `shop_connections` sc ON sc.`id` = o.`shop_connection_id` "
                  "WHERE o.`shop_connection_id` = ?");
  // Three connection IDs for the candidate branches and one for the outer WHERE; a changed number
  // of question marks has to be matched here, ahead of the document IDs.
  db::Params p{c.ID, c.ID, c.ID, c.ID};
  belegFilter(sql, p, documentIDs, "o.`document_id`");
  // The candidates are only a preselection, so the final conditions are checked here. An order can
  // pass for its label alone, or with a paid document whose payments are too old; the flags
  // b.bezahlt and b.zahlungGemeldet then decide in StatusRueckmelden whether a payment is sent.
  sql += std::string(" AND ((o.`shop_paid_pushed_at` IS NULL AND d.`status` = 'paid') OR EXISTS (SELECT 1 FROM "
                     "`shipping_shipments` s WHERE (s.`shop_order_id` = o.`id` OR s.`document_id` = o.`document_id`) "
                     "AND ") +
         kOffeneSendung + ")) ORDER BY o.`id`";
  db::Rows rows;
  try {
    rows = db.query(sql, p);
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Rückmeldung: Bestellungen konnten nicht gelesen werden");
  }
  std::vector<rueckmeldeBestellung> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    rueckmeldeBestellung b;
    b.id = r.get<int64_t>(0);
    b.documentID = r.get<int64_t>(1);
    b.externalID = r.get<std::string>(2);
    b.nummer = r.get<std::string>(3);
    if (b.nummer.empty()) b.nummer = b.externalID;
    b.zahlungGemeldet = r.get<int64_t>(4) != 0;
    b.belegNummer = r.get<std::string>(5);
    b.bezahlt = r.get<int64_t>(6) != 0;
    const std::string datum = normalizeDateTime(r.at(7));
    // Keeps the date part alone, "2024-03-05 10:20:00" becoming "2024-03-05". A shorter value,
    // such as from an order without payments, leaves the field empty and the shop comment then
    // omits the date.
    if (datum.size() >= 10) b.zahlungsDatum = datum.substr(0, 10);
    out.push_back(std::move(b));
  }
  return out;
}

// Returns the open labels for the orders just read, sorted by order and then by label. Without
// orders the database is not asked at all.
std::vector<rueckmeldeSendung> ausstehendeSendungen(const db::DB& db, const Connection& c,
                                                     const std::vector<rueckmeldeBestellung>& orders) {
  std::vector<rueckmeldeSendung> out;
  if (orders.empty()) return out;
  // The open labels of the connection's orders in one statement, found from
  // the open labels through their index (not from every order, and without
  // a list of ids that could outgrow the statement); a label that belongs
  // to an order both by order and by document counts once. Only labels of
  // the given orders are kept.
  auto teil = [&](const char* bindung, db::Params& p) {
    std::string t =
        std::string("SELECT o.`id`, s.`id`, COALESCE(s.`tracking_number`, ''), COALESCE(ca.`carrier`, ''), "
                    "COALESCE(s.`tracking_url`, '') FROM `shipping_shipments` s CROSS JOIN `shop_orders` o ON ") +
        bindung +
        " JOIN `shop_connections` sc ON sc.`id` = o.`shop_connection_id` LEFT JOIN `shipping_carriers` ca ON ca.`id` = "
        "s.`carrier_id` WHERE s.`shop_pushed_at` IS NULL AND s.`status` = 'created' AND COALESCE(s.`source`, 'kh') = "
        "'kh' AND s.`created_at` >= sc.`status_push_since` AND o.`shop_connection_id` = ?";
    p.push_back(c.ID);
    return t;
  };
  db::Params p;
  // Both halves push the same connection ID, so it does not matter which call of teil is evaluated
  // first. UNION also removes the row of a label that both bindings find for the same order.
  std::string sql = teil("o.`id` = s.`shop_order_id`", p) + " UNION " + teil("o.`document_id` = s.`document_id`", p) +
                    " ORDER BY 1, 2";
  db::Rows rows;
  try {
    rows = db.query(sql, p);
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Rückmeldung: Sendungen konnten nicht gelesen werden");
  }
  std::set<int64_t> gesucht;
  for (const auto& o : orders) gesucht.insert(o.id);
  for (const auto& r : rows) {
    rueckmeldeSendung s;
    s.bestellung = r.get<int64_t>(0);
    // The query covers the whole connection, so a run limited to certain documents drops the
    // labels of other orders here.
    if (!gesucht.count(s.bestellung)) continue;
    s.id = r.get<int64_t>(1);
    s.code = r.get<std::string>(2);
    // A label without a tracking number is not sent and gets no timestamp, so it stays open until
    // a number is there.
    if (trim(s.code).empty()) continue;
    s.carrier = toUpper(r.get<std::string>(3));
    s.url = r.get<std::string>(4);
    out.push_back(std::move(s));
  }
  return out;
}

// Cancellations requested but not yet reported. The documents are joined with LEFT JOIN, so an
// order without a document or without a cancellation invoice is still returned, with empty
// numbers.
std::vector<stornoBestellung> ausstehendeStornos(const db::DB& db, int64_t connectionID,
                                                 const std::vector<int64_t>& documentIDs) {
  std::string sql =
      "SELECT o.`id`, o.`external_id`, COALESCE(o.`external_number`, ''), COALESCE(d.`document_number`, ''), "
      "COALESCE(g.`document_number`, '') FROM `shop_orders` o LEFT JOIN `documents` d ON d.`id` = o.`document_id` "
      "LEFT JOIN `documents` g ON g.`id` = d.`cancelled_by_document_id` WHERE o.`shop_connection_id` = ? AND "
      "o.`shop_cancel_requested_at` IS NOT NULL AND o.`shop_cancel_pushed_at` IS NULL";
  db::Params p{connectionID};
  belegFilter(sql, p, documentIDs, "o.`document_id`");
  sql += " ORDER BY o.`id`";
  db::Rows rows;
  try {
    rows = db.query(sql, p);
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Rückmeldung: Stornos konnten nicht gelesen werden");
  }
  std::vector<stornoBestellung> out;
  for (const auto& r : rows) {
    stornoBestellung s;
    s.id = r.get<int64_t>(0);
    s.externalID = r.get<std::string>(1);
    s.nummer = r.get<std::string>(2);
    if (s.nummer.empty()) s.nummer = s.externalID;
    s.belegNummer = r.get<std::string>(3);
    s.stornoBeleg = r.get<std::string>(4);
    out.push_back(std::move(s));
  }
  return out;
}

// Takes over the stock levels the shop returned after a cancellation and returns the error texts;
// an empty list means that nothing failed. All targets are looked up before the first stock is
// set, so a failed lookup changes nothing, whereas a failure on one variant lets the others go on.
std::vector<std::string> bestaendeUebernehmen(const db::DB& db, const Connection& c,
                                              const std::vector<BestandNachStorno>& bestaende,
                                              const std::string& grund) {
  std::vector<std::string> fehler;
  const int64_t lager = bestandsLager(db, c);
  if (lager <= 0)
    return {"Kein Lager für den Bestandsabgleich gefunden - der Bestand wird beim nächsten Artikelabgleich "
            "übernommen."};
  std::vector<std::pair<int64_t, double>> ziele;
  try {
    for (const auto& b : bestaende)
      for (const auto& r : db.query("SELECT DISTINCT `variant_id` FROM `shop_product_mapping` WHERE "
                                    "`shop_connection_id` = ? AND `external_id` = ? AND `variant_id` IS NOT NULL",
                                    {c.ID, b.ExternalID}))
        if (int64_t v = r.get<int64_t>(0); v >= 1) ziele.emplace_back(v, b.Menge);
  } catch (const std::exception& e) {
    return {e.what()};
  }
  if (ziele.empty()) return fehler;
  std::map<int64_t, double> offen = AusstehendeBestandsdeltas(db, c.ID);
  for (const auto& [variant, menge] : ziele) {
    // The shop's figure does not yet contain the deltas still waiting for it, so they are added: 7
    // in the shop and a pending -2 give a target of 5. A variant without a delta reads as 0 from
    // the map. Rounding to four decimals removes floating-point residue.
    const double ziel = std::round((menge + offen[variant]) * 10000.0) / 10000.0;
    try {
      SetzeGesamtbestand(db, variant, lager, grund, ziel);
    } catch (const std::exception& e) {
      fehler.push_back(e.what());
    }
  }
  return fehler;
}

// Sends each waiting cancellation and adds counts and errors to r. A refusal leaves the request
// open for the next run, and one failed order does not hold up those after it.
void stornoRueckmelden(const db::DB& db, Adapter& a, const Connection& c, const std::vector<int64_t>& documentIDs,
                       RueckmeldeErgebnis& r) {
  if (!c.StornoRueckmeldungAktiv()) return;
  std::vector<stornoBestellung> offen;
  try {
    offen = ausstehendeStornos(db, c.ID, documentIDs);
  } catch (const std::exception& e) {
    r.Fehler.push_back(e.what());
    return;
  }
  if (offen.empty()) return;
  const bool shopLager = c.StockOwnerShop();
  auto* melder = Faehigkeit<StornoMelder>(a);
  for (const auto& s : offen) {
    // Without the capability a retry could not succeed, so the request is withdrawn and the
    // instruction to cancel by hand is stored on the order. Otherwise the same error would return
    // with every run.
    if (!melder) {
      std::string text =
          "Storno: Diese Shop-Plattform kann Bestellungen nicht automatisch stornieren - bitte die Bestellung im Shop "
          "von Hand stornieren";
      if (shopLager) text += " und die Ware dort zurückbuchen";
      r.Fehler.push_back("Bestellung " + s.nummer + ": " + text);
      schritt(r, [&] {
        db.exec("UPDATE `shop_orders` SET `shop_push_message` = ?, `shop_cancel_requested_at` = NULL WHERE `id` = ?",
                {rueckmeldeText(text + "."), s.id});
      });
      continue;
    }
    std::string comment = "Rechnung " + s.belegNummer + " im KontorBuchhaus storniert";
    if (!s.stornoBeleg.empty()) comment += " (Stornorechnung " + s.stornoBeleg + ")";
    comment += ".";
    if (shopLager) comment += " Ware zurückgebucht.";
    StornoMeldung m{s.externalID, trim(c.StatusOnCancelled), comment, shopLager};
    const StornoAntwort ant = melder->MeldeStorno(m);
    if (!ant.OK) {
      r.Fehler.push_back("Bestellung " + s.nummer + ": Storno: " + ant.Message);
      schritt(r, [&] { meldungSpeichern(db, s.id, "Storno: " + ant.Message); });
      continue;
    }
    ++r.Stornos;
    std::string hinweis;
    // A missing restock matters only if the shop keeps the stock and the order was not already
    // cancelled there. The cancellation itself still counts as reported; the hint is listed as an
    // error and kept on the order.
    if (shopLager && !ant.BereitsStorniert && !ant.RestockErledigt) {
      hinweis = "Storno gemeldet, Ware im Shop nicht zurückgebucht";
      if (!ant.RestockUebersprungen.empty()) hinweis += ": " + ant.RestockUebersprungen;
      r.Fehler.push_back("Bestellung " + s.nummer + ": " + hinweis);
    }
    // The timestamp is set even with a restock hint, since ausstehendeStornos would otherwise pick
    // the order up and send the cancellation again.
    schritt(r, [&] {
      db.exec("UPDATE `shop_orders` SET `shop_cancel_pushed_at` = ?, `shop_push_message` = ? WHERE `id` = ?",
              {uhr::jetztText(), hinweis.empty() ? db::Value() : db::Value(rueckmeldeText(hinweis)), s.id});
    });
    if (shopLager && !ant.Bestaende.empty())
      for (auto& t : bestaendeUebernehmen(db, c, ant.Bestaende, "Bestand laut Shop nach Storno der Bestellung " + s.nummer))
        r.Fehler.push_back(std::move(t));
  }
}

// Runs the feedback for one connection. A missing argument or an inactive connection gives an
// empty result, and later failures are put into the result, with the work done up to then still
// counted.
RueckmeldeErgebnis StatusRueckmelden(const db::DB& db, Adapter* a, const Connection* c,
                                     const std::vector<int64_t>& documentIDs) {
  RueckmeldeErgebnis r;
  if (!db || !a || !c || !c->IsActive) return r;
  std::lock_guard<std::mutex> lock(rueckmeldeMutex());
  // Another process (the service beside the cron command, or the other way
  // round) reports for this connection right now: it sends what is due, and
  // the next run takes what came after it.
  std::unique_ptr<VerbindungsSperre> sperre;
  try {
    sperre = std::make_unique<VerbindungsSperre>(
        db, c->ID, "feedback", kRueckmeldeSperreSekunden,
        "für diese Shop-Verbindung läuft bereits eine Rückmeldung",
        "die Sperre der Shop-Rückmeldung ist abgelaufen und wurde von einem anderen Lauf übernommen");
  } catch (const Conflict& e) {
    log::line(log::kInfo, "Shop-Rückmeldung " + c->Name + ": " + e.what());
    return r;
  } catch (const std::exception& e) {
    r.Fehler.push_back(std::string("Shop-Rückmeldung: Sperre nicht gesetzt: ") + e.what());
    return r;
  }
  // Runs ahead of the status check because cancellations can be switched on while status feedback
  // is off, or the adapter cannot report a status.
  stornoRueckmelden(db, *a, *c, documentIDs, r);
  auto* melder = Faehigkeit<StatusMelder>(*a);
  if (!c->StatusRueckmeldungAktiv() || !melder) return r;
  std::vector<rueckmeldeBestellung> faellig;
  std::vector<rueckmeldeSendung> sendungen;
  try {
    faellig = ausstehendeBestellungen(db, *c, documentIDs);
  } catch (const std::exception& e) {
    r.Fehler.push_back(e.what());
    return r;
  }
  bool sendungenGelesen = true;
  // Without a shipping status the labels are not read, so no shipping message goes out and they
  // stay open.
  if (!c->StatusOnShipped.empty()) {
    try {
      sendungen = ausstehendeSendungen(db, *c, faellig);
    } catch (const std::exception& e) {
      r.Fehler.push_back(e.what());
      sendungenGelesen = false;
    }
  }
  // If the labels could not be read, the run ends before any payment is sent; the payments stay
  // open too.
  if (!sendungenGelesen) return r;
  // Holds pointers into sendungen, which must not grow or be reordered from here on.
  std::map<int64_t, std::vector<const rueckmeldeSendung*>> proBestellung;
  for (const auto& s : sendungen) proBestellung[s.bestellung].push_back(&s);
  const std::vector<std::string> behalten = nonEmpty({c->StatusOnPaid, c->StatusOnShipped});
  for (const auto& b : faellig) {
    try {
      // Renewed before each order so that a long list does not outlast the lock. If that fails,
      // another run may own the connection, and going on could report orders twice.
      sperre->erneuern();
    } catch (const std::exception& e) {
      r.Fehler.push_back(std::string("Shop-Rückmeldung: ") + e.what());
      return r;
    }
    std::string fehler;
    if (!c->StatusOnPaid.empty() && b.bezahlt && !b.zahlungGemeldet) {
      std::string comment = "Zahlungseingang";
      if (!b.zahlungsDatum.empty()) comment += " am " + fmtde::Date(b.zahlungsDatum);
      comment += " verbucht";
      if (!b.belegNummer.empty()) comment += " (Rechnung " + b.belegNummer + ")";
      comment += ".";
      StatusMeldung m{b.externalID, c->StatusOnPaid, behalten, comment, {}, "zahlung"};
      const PushResult ant = melder->MeldeStatus(m);
      if (!ant.OK) {
        fehler = "Zahlung: " + ant.Message;
      } else {
        ++r.Zahlungen;
        // Marks the payment straight after the shop accepted it, so that a later failure in this
        // run does not cause it to be sent again. The shipping part below still runs if the
        // payment was refused.
        schritt(r, [&] {
          db.exec("UPDATE `shop_orders` SET `shop_paid_pushed_at` = ?, `shop_push_message` = NULL WHERE `id` = ?",
                  {uhr::jetztText(), b.id});
        });
      }
    }
    auto it = proBestellung.find(b.id);
    if (it != proBestellung.end() && !it->second.empty()) {
      StatusMeldung m;
      m.ExternalID = b.externalID;
      m.Status = c->StatusOnShipped;
      m.Anlass = "versand";
      std::vector<std::string> eintraege;
      for (const auto* s : it->second) {
        m.Tracking.push_back({s->code, s->carrier, s->url});
        // The outer trim drops the blank left by an empty carrier: "AB" and "12" give "AB 12", an
        // empty carrier gives "12".
        eintraege.push_back(trim(trim(s->carrier) + " " + trim(s->code)));
      }
      m.Comment = "Versendet, Sendungsnummer: " + join(eintraege, ", ") + ".";
      const PushResult ant = melder->MeldeStatus(m);
      if (ant.OK) {
        // Counts labels, not messages: an order with two labels sends one message and adds 2.
        r.Sendungen += int64_t(it->second.size());
        for (const auto* s : it->second)
          schritt(r, [&] {
            db.exec("UPDATE `shipping_shipments` SET `shop_pushed_at` = ? WHERE `id` = ?", {uhr::jetztText(), s->id});
          });
        // The old message is cleared only if the payment went through or was not due; otherwise
        // its error is written below.
        if (fehler.empty())
          schritt(r, [&] { db.exec("UPDATE `shop_orders` SET `shop_push_message` = NULL WHERE `id` = ?", {b.id}); });
      } else {
        fehler += "; Versand: " + ant.Message;
        // Removes the separator when shipping is the only failure, "; Versand: x" becoming
        // "Versand: x"; after a payment error it remains between the two parts.
        if (fehler.rfind("; ", 0) == 0) fehler = fehler.substr(2);
      }
    }
    if (!fehler.empty()) {
      r.Fehler.push_back("Bestellung " + b.nummer + ": " + fehler);
      schritt(r, [&] { meldungSpeichern(db, b.id, fehler); });
    }
  }
  return r;
}

// Describes, one sentence per order of the document, what becomes of it in the shop. It changes
// nothing; a document without orders gives an empty text, and so does a failed query, which is
// logged.
std::string StornoHinweis(const db::DB& db, int64_t documentID) {
  db::Rows rows;
  try {
    rows = db.query(
        "SELECT COALESCE(o.`external_number`, o.`external_id`), sc.`name`, CASE WHEN o.`shop_cancel_requested_at` IS "
        "NULL THEN 0 ELSE 1 END, CASE WHEN o.`shop_cancel_pushed_at` IS NULL THEN 0 ELSE 1 END, "
        "COALESCE(sc.`status_on_cancelled`, ''), sc.`stock_owner`, sc.`is_active` FROM `shop_orders` o JOIN "
        "`shop_connections` sc ON sc.`id` = o.`shop_connection_id` WHERE o.`document_id` = ? ORDER BY o.`id`",
        {documentID});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Storno-Hinweis zu Beleg " + std::to_string(documentID) + ": " + e.what());
    return "";
  }
  std::vector<std::string> saetze;
  for (const auto& r : rows) {
    std::string s = "Die Bestellung " + r.get<std::string>(0) + " (" + r.get<std::string>(1) + ")";
    const bool angefordert = r.get<int64_t>(2) != 0, gemeldet = r.get<int64_t>(3) != 0;
    const bool aktiv = r.get<int64_t>(6) != 0, shopLager = normalizeStockOwner(r.get<std::string>(5)) == "shop";
    // The first matching case wins, so the order counts: a finished report outranks everything,
    // and an inactive connection is named before the restock. The last two cases apply only when
    // no cancellation was requested.
    if (gemeldet)
      s += " ist im Shop storniert.";
    else if (angefordert && !aktiv)
      s += " wird im Shop storniert, sobald die Shop-Verbindung wieder aktiv ist.";
    else if (angefordert && shopLager)
      s += " wird im Shop storniert, die Ware dort zurückgebucht.";
    else if (angefordert)
      s += " wird im Shop storniert.";
    else if (trim(r.get<std::string>(4)) == "-")
      s += " bleibt im Shop unverändert (Stornomeldung für diese Verbindung abgeschaltet).";
    else
      s += " bleibt im Shop bestehen, weil zur Rechnung bereits eine Zahlung gebucht war – Erstattung und Storno im "
           "Shop bitte von Hand.";
    saetze.push_back(std::move(s));
  }
  return join(saetze, " ");
}

}  // namespace kh::shop
