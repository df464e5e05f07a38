// Subscriptions made from the lines of finalised invoices, and the status
// of subscriptions following their invoices and payments.
#include <boost/json.hpp>
#include <map>
#include <mutex>
#include <set>

#include "betriebe/belege/beleg_speicher.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

namespace json = boost::json;

// A missing key and an explicit null both read as empty text. Any other type throws, which
// PlanAusJSON turns into a discarded plan.
std::string jsonText(const json::object& o, const char* k) {
  const auto* v = o.if_contains(k);
  if (!v || v->is_null()) return "";
  if (!v->is_string()) throw std::invalid_argument(std::string("\"") + k + "\" ist kein Text");
  return std::string(v->as_string());
}

// Guards the map from gemerkteAnlagen; hold it for as long as a reference or iterator into that
// map is in use.
std::mutex& anlagenMu() {
  static std::mutex m;
  return m;
}
// Keyed by document id; the first list holds subscription numbers, the second the messages about
// lines that failed. merkeAnlage fills it and AnlageErgebnis empties it.
std::map<int64_t, std::pair<std::vector<std::string>, std::vector<std::string>>>& gemerkteAnlagen() {
  static std::map<int64_t, std::pair<std::vector<std::string>, std::vector<std::string>>> t;
  return t;
}

// Works on the caller's session, so the entry commits or rolls back together with the change it
// describes. A document id of 0 or less is stored as NULL. AktivierungZuruecknehmen later reads
// these rows to decide whether an activation may be undone.
void verlaufEintragen(db::Session& q, int64_t id, const std::string& action, const std::string& details,
                      int64_t doc) {
  q.exec("INSERT INTO `subscription_history` (`subscription_id`, `action`, `details`, `document_id`) VALUES (?, ?, ?, ?)",
         {id, action, details, doc > 0 ? db::Value(doc) : db::Value()});
}

}  // namespace

// Reads a plan completely or not at all. A NULL column (vorhanden is false) and blank text give a
// default plan without a log entry, while malformed JSON or one wrongly typed field gives a
// default plan and a warning. Nothing is thrown for such input, so one bad line does not stop the
// rest of the document.
Plan PlanAusJSON(const std::string& text, bool vorhanden) {
  Plan p;
  if (!vorhanden || trim(text).empty()) return p;
  try {
    const json::value v = json::parse(text);
    if (!v.is_object()) throw std::invalid_argument("kein JSON-Objekt");
    const json::object& o = v.as_object();
    p.StartDate = jsonText(o, "start_date");
    p.EndDate = jsonText(o, "end_date");
    p.BillingPeriod = jsonText(o, "billing_period");
    p.PaymentMethod = jsonText(o, "payment_method");
    p.ActivationTrigger = jsonText(o, "activation_trigger");
    p.Notes = jsonText(o, "notes");
    if (const auto* a = o.if_contains("auto_renew"); a && !a->is_null()) {
      if (!a->is_bool()) throw std::invalid_argument("\"auto_renew\" ist kein Wahrheitswert");
      p.AutoRenew = a->as_bool();
    }
    if (const auto* n = o.if_contains("price_net"); n && !n->is_null()) {
      if (!n->is_number()) throw std::invalid_argument("\"price_net\" ist keine Zahl");
      p.PriceNet = n->to_number<double>();
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Plan einer Belegposition unlesbar: ") + e.what());
    // Returns a fresh plan, because p may already hold the fields read before the faulty one.
    return {};
  }
  return p;
}

// Writes only what is set, under the keys PlanAusJSON reads, so an empty plan becomes "{}". A
// price of 0 counts as not set and is left out.
std::string PlanAlsJSON(const Plan& p) {
  json::object o;
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) o[k] = v;
  };
  text("start_date", p.StartDate);
  text("end_date", p.EndDate);
  text("billing_period", p.BillingPeriod);
  text("payment_method", p.PaymentMethod);
  text("activation_trigger", p.ActivationTrigger);
  // Tests whether a value is present, not whether it is true: an explicit false must be written,
  // since CreateFromDocument treats a missing value as true.
  if (p.AutoRenew) o["auto_renew"] = *p.AutoRenew;
  if (p.PriceNet != 0) o["price_net"] = p.PriceNet;
  text("notes", p.Notes);
  return json::serialize(o);
}

// Lists the lines whose item number matches an active product of the document's own betrieb, in
// document order. A line appears once per matching product, so callers have to expect the same
// ItemID more than once.
std::vector<AnstehendeAbos> anstehendeAbos(const db::DB& db, int64_t documentID) {
  std::vector<AnstehendeAbos> out;
  for (const auto& r : db.query(
           "SELECT i.`id`, p.`id`, i.`quantity`, i.`unit_price_net`, i.`subscription_plan`, i.`name` FROM "
           "`document_items` i JOIN `documents` d ON d.`id` = i.`document_id` JOIN `subscription_products` p ON "
           "p.`betrieb_id` = d.`betrieb_id` AND p.`is_active` = 1 AND LOWER(TRIM(p.`article_number`)) = "
           "LOWER(TRIM(i.`sku`)) WHERE i.`document_id` = ? AND TRIM(COALESCE(i.`sku`, '')) <> '' ORDER BY "
           "i.`position`, i.`id`",
           {documentID})) {
    AnstehendeAbos a;
    a.ItemID = r.get<int64_t>(0);
    a.ProductID = r.get<int64_t>(1);
    a.Quantity = r.at(2).isNull() ? 1 : r.get<double>(2);
    // A missing, zero or negative quantity becomes 1, so the subscription is never created with an
    // amount below or equal to zero.
    if (a.Quantity <= 0) a.Quantity = 1;
    a.PriceNet = r.at(3).isNull() ? 0 : r.get<double>(3);
    a.PlanDaten = PlanAusJSON(r.at(4).asString(), !r.at(4).isNull());
    a.Description = r.at(5).asString();
    out.push_back(std::move(a));
  }
  return out;
}

namespace {
// The end of the first period on the grid later billing uses: the own
// period, else the product's, else a month.
std::string erstesPeriodenendeAuf(db::Session& q, int64_t id, const std::string& start) {
  // Stays in force when the query finds no subscription row. The query runs on the passed session
  // so that CreateFromDocument can ask about a row it has inserted but not yet committed.
  std::string key = "month";
  if (auto r = q.queryOpt("SELECT COALESCE(NULLIF(s.`billing_period`, ''), p.`billing_period`, 'month') FROM "
                          "`subscriptions` s LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id` "
                          "WHERE s.`id` = ?",
                          {id}))
    key = r->at(0).asString();
  // A start that is no date cannot be placed on the grid and comes back unchanged as the end.
  if (!betriebe::istDatum(start)) return start;
  return betriebe::InitialPeriod(start, betriebe::PeriodKeyFor(key, "", 0)).End;
}
}  // namespace

// For callers outside a transaction: takes its own connection, so it does not see uncommitted rows
// of another one.
std::string erstesPeriodenende(const db::DB& db, int64_t id, const std::string& start) {
  auto s = db.conn();
  return erstesPeriodenendeAuf(s, id, start);
}

// Returns the numbers of the new subscriptions and the messages for lines that failed. Every line
// has its own transaction, so one failure leaves the others saved. Running it again for the same
// document is possible, because lines that already have a billing row are skipped. Errors while
// loading the document or its lines are only logged and give two empty lists.
std::pair<std::vector<std::string>, std::vector<std::string>> CreateFromDocument(const db::DB& db,
                                                                                 const Repository& repo,
                                                                                 int64_t documentID) {
  std::vector<std::string> nummern, meldungen;
  if (!db || documentID <= 0) return {};
  std::optional<db::Row> d;
  std::vector<AnstehendeAbos> zeilen;
  try {
    d = db.queryOpt("SELECT `betrieb_id`, COALESCE(`customer_id`, 0), `document_date`, COALESCE(`payment_method`, "
                    "''), `document_number` FROM `documents` WHERE `id` = ?",
                    {documentID});
    if (!d) return {};
    zeilen = anstehendeAbos(db, documentID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abos aus Beleg " + std::to_string(documentID) + ": " + e.what());
    return {};
  }
  if (zeilen.empty()) return {};
  // Checked after the test for empty lines, so an invoice without subscription products gets no
  // message about a missing customer.
  if (d->get<int64_t>(1) < 1) return {{}, {"Ohne Kunde am Beleg kann kein Abonnement angelegt werden."}};
  const int64_t betrieb = d->get<int64_t>(0), kunde = d->get<int64_t>(1);
  const std::string bestellt = normalizeDate(d->at(2)), belegNr = d->at(4).asString();
  std::set<int64_t> erledigt;
  for (const auto& z : zeilen) {
    if (!erledigt.insert(z.ItemID).second) continue;  // a line matched twice makes one subscription
    try {
      // A billing row for this line means it already belongs to a subscription; creating another
      // would bill the customer twice for it.
      if (db.queryRow("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `document_item_id` = ?", {z.ItemID})
              .get<int64_t>(0) > 0)
        continue;
      SubscriptionInput in;
      in.CustomerID = kunde;
      in.ProductID = z.ProductID;
      in.OrderDate = bestellt;
      in.StartDate = ersteZeichen(trim(z.PlanDaten.StartDate), 10);
      // The plan's own start date wins; only without one is the start derived from the product and
      // the document date.
      if (in.StartDate.empty()) in.StartDate = StartDateForProduct(&db, z.ProductID, bestellt);
      in.EndDate = in.TermEnd = ersteZeichen(trim(z.PlanDaten.EndDate), 10);
      in.Quantity = z.Quantity;
      in.BillingPeriod = trim(z.PlanDaten.BillingPeriod);
      in.ActivationTrigger = trim(z.PlanDaten.ActivationTrigger);
      in.Notes = trim(z.PlanDaten.Notes);
      in.PaymentMethod = trim(z.PlanDaten.PaymentMethod);
      if (in.PaymentMethod.empty()) in.PaymentMethod = d->at(3).asString();
      // The plan's price beats the line's price: with 19.90 in the plan and 25.00 on the line,
      // 19.90 is used. If neither is above 0, no custom price is set here.
      if (z.PlanDaten.PriceNet > 0) {
        in.UseCustomPrice = true;
        in.PriceNet = z.PlanDaten.PriceNet;
      } else if (z.PriceNet > 0) {
        in.UseCustomPrice = true;
        in.PriceNet = z.PriceNet;
      }
      in.AutoRenew = z.PlanDaten.AutoRenew.value_or(true);
      // Prepared once, outside the transaction, so that a repeated attempt saves the same data.
      const AboSpeicherung v = repo.Vorbereiten(betrieb, 0, in);
      // Subscription, billing row and history commit together: a
      // subscription of this invoice is always one its events activate.
      const std::string nummer = db::mitWiederholung([&] {
        // The lambda changes nothing outside the database, and the number is added to the result
        // only after it returns. A repeated run therefore leaves no duplicate entry in the list.
        return db.transaction([&](db::Tx& tx) {
          const int64_t id = repo.SpeichernTx(tx, v);
          // A fixed end date makes the first billing row span the whole term. Otherwise it covers
          // one period, worked out through tx because the new subscription is not yet visible to
          // other connections.
          const std::string ende = in.EndDate.empty() ? erstesPeriodenendeAuf(tx, id, in.StartDate) : in.EndDate;
          tx.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `document_item_id`, "
                  "`period_start`, `period_end`) VALUES (?, ?, ?, ?, ?)",
                  {id, documentID, z.ItemID, in.StartDate, ende});
          verlaufEintragen(tx, id, "angelegt", "Angelegt beim Finalisieren von Rechnung " + belegNr + ".", documentID);
          std::string n =
              tx.queryRow("SELECT `subscription_number` FROM `subscriptions` WHERE `id` = ?", {id}).at(0).asString();
          // Falls back to the id, so the caller can name the subscription even if it has no
          // number.
          return n.empty() ? std::to_string(id) : n;
        });
      });
      nummern.push_back(nummer);
    } catch (const std::exception& e) {
      // Keeps the loop going and tells the user which line failed, by its description.
      meldungen.push_back(z.Description + ": " + anzeigeText(e));
    }
  }
  return {nummern, meldungen};
}

// Joins both links between documents and subscriptions: the one in the document row comes first,
// then those from the billing rows, without repeats. With 7 in the document and 3, 7, 9 in the
// rows the result is 7, 3, 9. The queries fail separately, so an error in one still leaves the ids
// found by the other.
std::vector<int64_t> abosZumBeleg(const db::DB& db, int64_t documentID) {
  std::vector<int64_t> ids;
  std::set<int64_t> gesehen;
  try {
    if (auto r = db.queryOpt("SELECT COALESCE(`subscription_id`, 0) FROM `documents` WHERE `id` = ?", {documentID}))
      if (r->get<int64_t>(0) > 0 && gesehen.insert(r->get<int64_t>(0)).second) ids.push_back(r->get<int64_t>(0));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abos zu Beleg " + std::to_string(documentID) + ": " + e.what());
  }
  try {
    for (const auto& r : db.query("SELECT DISTINCT `subscription_id` FROM `subscription_invoice_items` WHERE "
                                  "`document_id` = ? ORDER BY `subscription_id`",
                                  {documentID}))
      if (gesehen.insert(r.get<int64_t>(0)).second) ids.push_back(r.get<int64_t>(0));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abos zu Beleg " + std::to_string(documentID) + ": " + e.what());
  }
  return ids;
}

// Moves waiting subscriptions of an invoice to active. Other document types, drafts, cancelled
// invoices and unknown events change nothing. Errors are logged per subscription and not passed
// on, so the remaining ones are still tried.
void ActivateOnEvent(const db::DB& db, int64_t documentID, const std::string& ereignis) {
  if (ereignis != "invoice" && ereignis != "payment") return;
  try {
    const auto d = db.queryOpt("SELECT `document_type`, `status` FROM `documents` WHERE `id` = ?", {documentID});
    if (!d || d->at(0).asString() != "invoice") return;
    const std::string status = d->at(1).asString();
    if (status == "cancelled" || status == "draft") return;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo-Aktivierung zu Beleg " + std::to_string(documentID) + ": " + e.what());
    return;
  }
  // The words "vollständig bezahlt." end up in the history, and AktivierungZuruecknehmen searches
  // for them to recognise an activation by payment. Change both places together.
  const std::string text = ereignis == "invoice" ? "Rechnung #" + std::to_string(documentID) + " gelegt."
                                                 : "Rechnung #" + std::to_string(documentID) + " vollständig bezahlt.";
  for (int64_t id : abosZumBeleg(db, documentID)) {
    try {
      db.transaction([&](db::Tx& tx) {
        // The status condition sits in the UPDATE itself, so a repeated event affects no row and
        // writes no second history entry. A subscription with the trigger "payment" ignores
        // "invoice", while "either" accepts both.
        if (tx.exec("UPDATE `subscriptions` SET `status` = 'aktiv' WHERE `id` = ? AND `status` = 'offen' AND "
                    "(`activation_trigger` = 'either' OR `activation_trigger` = ?)",
                    {id, ereignis})
                .rowsAffected > 0)
          verlaufEintragen(tx, id, "aktiviert", "Automatisch aktiviert – " + text, documentID);
      });
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abo " + std::to_string(id) + " nicht aktiviert: " + e.what());
    }
  }
}

void ActivateIfPaid(const db::DB& db, int64_t documentID) {
  try {
    // Leaves out payments by credit, so an invoice settled by credit alone has a sum of 0 and
    // activates nothing. A payment without a method counts. The limit of 0.005 is half a cent and
    // absorbs rounding in the sum.
    const auto r = db.queryOpt("SELECT d.`status`, (SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE "
                               "p.`document_id` = d.`id` AND COALESCE(p.`method`, '') <> 'credit') FROM `documents` d "
                               "WHERE d.`id` = ?",
                               {documentID});
    if (!r || r->at(0).asString() != "paid" || r->get<double>(1) < 0.005) return;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo-Aktivierung zu Beleg " + std::to_string(documentID) + ": " + e.what());
    return;
  }
  ActivateOnEvent(db, documentID, "payment");
}

// Returns subscriptions to "offen", but only those whose latest activation came from this
// document. With nurZahlung set, the activation must also have come from the payment. Status and
// history are read in the same transaction that writes, and a failure affects one subscription
// only.
void AktivierungZuruecknehmen(const db::DB& db, int64_t documentID, bool nurZahlung, const std::string& grund) {
  for (int64_t id : abosZumBeleg(db, documentID)) {
    try {
      db.transaction([&](db::Tx& tx) {
        const auto a = tx.queryOpt("SELECT `status`, `activation_trigger` FROM `subscriptions` WHERE `id` = ?", {id});
        if (!a || a->at(0).asString() != "aktiv") return;
        const auto h = tx.queryOpt("SELECT COALESCE(`document_id`, 0), COALESCE(`details`, '') FROM "
                                   "`subscription_history` WHERE `subscription_id` = ? AND `action` = 'aktiviert' "
                                   "ORDER BY `id` DESC LIMIT 1",
                                   {id});
        // Without an activation entry, or when the latest one names another document, this
        // document is not the reason for the active status and must not take it away.
        if (!h || h->get<int64_t>(0) != documentID) return;
        if (nurZahlung) {
          // With "either" or "invoice" the invoice alone is enough for activation, so a removed
          // payment changes nothing. With "payment" the reason is gone and the status is reset.
          const std::string ausloeser = a->at(1).asString();
          if (h->at(1).asString().find("vollständig bezahlt.") == std::string::npos || ausloeser == "either" ||
              ausloeser == "invoice")
            return;
        }
        if (tx.exec("UPDATE `subscriptions` SET `status` = 'offen' WHERE `id` = ? AND `status` = 'aktiv'", {id})
                .rowsAffected > 0)
          verlaufEintragen(tx, id, "zurückgesetzt", "Status wieder „offen“: " + grund, documentID);
      });
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abo " + std::to_string(id) + ": Aktivierung nicht zurückgenommen: " + e.what());
    }
  }
}

// Keeps the outcome until AnlageErgebnis fetches it. Empty outcomes are not stored, and a newer
// one for the same document replaces the older.
void merkeAnlage(int64_t documentID, std::vector<std::string> nummern, std::vector<std::string> meldungen) {
  if (nummern.empty() && meldungen.empty()) return;
  std::lock_guard<std::mutex> g(anlagenMu());
  auto& t = gemerkteAnlagen();
  // Bounds the memory taken by outcomes nobody fetches. The whole map is dropped once it holds 501
  // entries, including ones still waiting, so a missing outcome does not prove that nothing was
  // created.
  if (t.size() > 500) t.clear();
  t[documentID] = {std::move(nummern), std::move(meldungen)};
}

// Hands each outcome out once: a second call for the same document gets two empty lists, as does a
// document without an outcome.
std::pair<std::vector<std::string>, std::vector<std::string>> AnlageErgebnis(int64_t documentID) {
  std::lock_guard<std::mutex> g(anlagenMu());
  auto& t = gemerkteAnlagen();
  auto it = t.find(documentID);
  if (it == t.end()) return {};
  // Moved out before the erase, which destroys the entry.
  auto r = std::move(it->second);
  t.erase(it);
  return r;
}

// Maps document events to the steps above; an unknown event does nothing. Finalising and removing
// a payment first read the document, and if that read fails they stop with a log entry instead of
// acting on a guess.
void belegEreignis(const db::DB& db, int64_t documentID, const std::string& ereignis) {
  if (ereignis == "finalisiert") {
    try {
      const auto t = db.queryOpt("SELECT `document_type` FROM `documents` WHERE `id` = ?", {documentID});
      if (!t || t->at(0).asString() != "invoice") return;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abos aus Beleg " + std::to_string(documentID) + ": " + e.what());
      return;
    }
    const ProductRepository pr(db);
    auto [nummern, meldungen] = CreateFromDocument(db, Repository(db, &pr), documentID);
    merkeAnlage(documentID, std::move(nummern), std::move(meldungen));
    // Has to follow CreateFromDocument: the new subscriptions are found through the billing rows
    // it wrote, so in the reverse order they would stay "offen".
    ActivateOnEvent(db, documentID, "invoice");
  } else if (ereignis == "zahlung") {
    ActivateIfPaid(db, documentID);
  } else if (ereignis == "storniert") {
    // Passes false because a cancelled invoice removes the ground for activation by invoice and by
    // payment alike.
    AktivierungZuruecknehmen(db, documentID, false,
                             "Rechnung #" + std::to_string(documentID) + " storniert – der Zeitraum ist wieder offen.");
  } else if (ereignis == "zahlung_entfernt") {
    try {
      const auto s = db.queryOpt("SELECT `status` FROM `documents` WHERE `id` = ?", {documentID});
      // If the invoice still counts as paid after the removal, the condition for activation holds
      // and nothing is undone.
      if (!s || s->at(0).asString() == "paid") return;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abo-Aktivierung zu Beleg " + std::to_string(documentID) + ": " + e.what());
      return;
    }
    AktivierungZuruecknehmen(db, documentID, true,
                             "Zahlung zu Rechnung #" + std::to_string(documentID) +
                                 " gelöscht – die Rechnung ist nicht mehr vollständig bezahlt.");
  }
}

// Repeated calls, even from several threads, register the handler once; a second registration
// could run it twice per event.
void AboEreignisseEinrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { betriebe::RegistriereBelegEreignis(belegEreignis); });
}

}  // namespace kh::subscriptions
