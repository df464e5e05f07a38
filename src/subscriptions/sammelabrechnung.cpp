// The status of subscriptions by the calendar, and batch billing of the due
// and of the never-billed subscriptions of a business.
#include <algorithm>

#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

const char* const kAbgelaufen = "Automatisch auf „ausgelaufen“: Das Laufzeitende ist überschritten.";

// The ids are read whole before the first update, so that a single
// connection is never asked to write while it still reads.
void statusSetzen(const db::DB& db, const std::string& sql, const db::Params& p, const std::string& neu,
                  const std::string& stempel, const std::string& details) {
  // The query passed in must return the subscription id as its first column.
  std::vector<int64_t> ids;
  try {
    for (const auto& r : db.query(sql, p)) ids.push_back(r.get<int64_t>(0));
  } catch (const std::exception& e) {
    // A failed selection ends only this status step; RefreshStatuses carries on with the next.
    log::line(log::kWarnung, std::string("Abo-Status: Auswahl nicht lesbar: ") + e.what());
    return;
  }
  // The change and its history entry are one step: a concurrent refresh
  // that changed the row first leaves nothing to log here.
  auto setzen = [&](db::Tx& tx, int64_t id) {
    if (tx.exec("UPDATE `subscriptions` SET `status` = ?, `updated_at` = ? WHERE `id` = ? AND `status` <> ?",
                {neu, stempel, id, neu})
            .rowsAffected > 0)
      tx.exec("INSERT INTO `subscription_history` (`subscription_id`, `action`, `details`) VALUES (?, "
              "'Statuswechsel', ?)",
              {id, details});
  };
  // A few hundred changes a transaction: many at once cost one commit each
  // no longer, and the writer is never held for long. A chunk that fails is
  // done again one by one, so that one bad row stops only itself.
  constexpr size_t kStueck = 200;
  // With 450 ids the chunks are 0 to 199, 200 to 399 and 400 to 449.
  for (size_t ab = 0; ab < ids.size(); ab += kStueck) {
    const size_t bis = std::min(ids.size(), ab + kStueck);
    try {
      // The whole transaction may be run again. The lambda keeps nothing between runs, and setzen
      // tests the status anew each time, so a repeat adds no second history entry.
      db::mitWiederholung([&] {
        db.transaction([&](db::Tx& tx) {
          for (size_t i = ab; i < bis; ++i) setzen(tx, ids[i]);
        });
      });
      // Skips the one-by-one loop below, which is only for a chunk that failed.
      continue;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Abo-Status: Stapel nicht gesetzt, einzeln weiter: ") + e.what());
    }
    for (size_t i = ab; i < bis; ++i) {
      try {
        db.transaction([&](db::Tx& tx) { setzen(tx, ids[i]); });
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Abo " + std::to_string(ids[i]) + ": Status nicht gesetzt: " + e.what());
      }
    }
  }
}

// The end of term: the agreed end, else the end date of a subscription
// that does not renew. A zero date is no agreed end, as everywhere else.
const char* const kLaufzeitende =
    "COALESCE(NULLIF(s.`term_end`, '0000-00-00'), CASE WHEN s.`auto_renew` = 0 THEN s.`end_date` END)";

}  // namespace

// Brings stored statuses into line with the calendar in three steps: cancelled subscriptions past
// their end, then active and open ones past their end, then renewing ones whose billed period is
// over. An id of zero or less covers every business. The third step wants no agreed end at all, so
// it never touches what the first two look for.
void RefreshStatuses(const db::DB& db, int64_t betriebID) {
  // Date and timestamp are taken once, so that all three steps work with the same day even across
  // midnight.
  const std::string heute = uhr::heuteISO(), stempel = uhr::jetztText();
  const std::string betrieb = betriebID > 0 ? " AND s.`betrieb_id` = " + std::to_string(betriebID) : "";
  // The comparison is strict: a term ending today expires tomorrow. Where kLaufzeitende is NULL,
  // as for a renewing subscription without an agreed end, the comparison is not true and the row
  // stays out.
  statusSetzen(db,
               std::string("SELECT s.`id` FROM `subscriptions` s WHERE s.`status` = 'gekuendigt' AND ") +
                   kLaufzeitende + " < ?" + betrieb,
               {heute}, "ausgelaufen", stempel, kAbgelaufen);
  statusSetzen(db,
               std::string("SELECT s.`id` FROM `subscriptions` s WHERE s.`status` IN ('aktiv','offen') AND ") +
                   kLaufzeitende + " < ?" + betrieb,
               {heute}, "ausgelaufen", stempel, kAbgelaufen);
  // An item starting on or after the end date shows that the next period is already billed. With
  // an end date of 2026-01-31, one starting 2026-02-01 keeps the subscription active.
  statusSetzen(db,
               "SELECT s.`id` FROM `subscriptions` s JOIN `subscription_products` p ON p.`id` = s.`product_id` "
               "WHERE s.`status` = 'aktiv' AND s.`auto_renew` = 1 AND COALESCE(p.`non_renewable`, 0) = 0 AND "
               "NULLIF(s.`term_end`, '0000-00-00') IS NULL AND s.`end_date` < ? AND NOT EXISTS (SELECT 1 FROM "
               "`subscription_invoice_items` i WHERE i.`subscription_id` = s.`id` AND i.`period_start` >= "
               "s.`end_date`)" + betrieb,
               {heute}, "offen", stempel,
               "Automatisch wieder „offen“: Der abgerechnete Zeitraum ist abgelaufen, der Folgezeitraum ist noch "
               "nicht abgerechnet.");
}

// SQL picks the renewing candidates, and the date rules are applied row by row below. An empty tag
// means today; a malformed one throws before anything is read.
std::vector<int64_t> DueSubscriptionIds(const db::DB& db, int64_t betriebID, const std::string& tag) {
  const std::string t = tag.empty() ? uhr::heuteISO() : tag;
  if (!betriebe::istDatum(t)) throw Invalid("ungültiges Datum: " + t);
  // Limits how far ahead a subscription may already be billed: for 2026-01-31 the horizon is
  // 2026-03-03.
  const std::string horizont = betriebe::datumPlusTage(t, 31);
  std::vector<int64_t> out;
  // The last billed day ignores cancelled documents, so a cancelled invoice makes its period count
  // as unbilled.
  for (const auto& r : db.query(
           "SELECT s.`id`, (SELECT MAX(i.`period_end`) FROM `subscription_invoice_items` i JOIN `documents` d ON "
           "d.`id` = i.`document_id` WHERE i.`subscription_id` = s.`id` AND d.`status` <> 'cancelled'), "
           "s.`term_end`, COALESCE(s.`billing_lead`, '0') FROM `subscriptions` s JOIN `subscription_products` p ON "
           "p.`id` = s.`product_id` WHERE s.`betrieb_id` = ? AND s.`auto_renew` = 1 AND s.`status` IN "
           "('aktiv','offen') AND COALESCE(p.`non_renewable`, 0) = 0 ORDER BY s.`end_date`, s.`id`",
           {betriebID})) {
    const std::string bis = normalizeDate(r.at(1));
    // Empty means never billed; those belong to UnbilledSubscriptionIds. ISO dates sort as text in
    // calendar order, which is why plain string comparison works here and below.
    if (bis.empty() || !betriebe::istDatum(bis) || bis > horizont) continue;
    const std::string naechster = betriebe::datumPlusTage(bis, 1);
    std::string termEnd = normalizeDate(r.at(2));
    if (termEnd == "0000-00-00") termEnd.clear();
    // Billed up to 2026-01-31 with a term ending that same day, the next start of 02-01 lies past
    // the term and nothing more is due.
    if (!termEnd.empty() && naechster > termEnd) continue;
    // For a next start of 2026-02-01 and lead "0" the earliest day is 01-31: due on the 31st, not
    // on the 30th.
    if (betriebe::BillingLeadEarliestDate(naechster, r.at(3).asString()) > t) continue;
    out.push_back(r.get<int64_t>(0));
  }
  return out;
}

// Only builds the query; running it is up to the caller. The inner LIMIT 1 stops at the first hit,
// so the answer is 0 or 1: whether there are any, not how many.
db::Einzeilig VerlaengerbareAbosFrage(int64_t betriebID) {
  db::Einzeilig f;
  f.sql = "SELECT COUNT(*) AS verlaengerbare_abos FROM (SELECT 1 AS x FROM `subscriptions` s WHERE s.`betrieb_id` = ? "
          "AND s.`auto_renew` = 1 AND s.`status` IN ('aktiv','offen') LIMIT 1) v";
  f.params = {betriebID};
  return f;
}

namespace {
// Notes a document once, in order of first appearance, even if several subscriptions share it.
// Zero means no document.
void belegMerken(BatchBillResult& res, int64_t doc) {
  if (doc > 0 && std::find(res.Documents.begin(), res.Documents.end(), doc) == res.Documents.end())
    res.Documents.push_back(doc);
}
}  // namespace

BatchBillResult RunBatchBilling(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                int64_t betriebID, const std::string& tag, int64_t userID) {
  // Comes before the selection, so that subscriptions past their term have left 'aktiv' and
  // 'offen' and are not picked.
  RefreshStatuses(db, betriebID);
  BatchBillResult res;
  // The list is drawn up once and holds each id once, so a subscription gets one renewal a run,
  // even if it is several periods behind. One that throws is logged and does not stop the others.
  for (int64_t id : DueSubscriptionIds(db, betriebID, tag)) {
    try {
      const RenewResult r = Renew(db, dc, mr, id, userID);
      if (!r.OK) continue;
      ++res.Count;
      belegMerken(res, r.DocumentID);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Abo " + std::to_string(id) + " nicht verlängert: " + e.what());
    }
  }
  return res;
}

// Wider than the due list: subscriptions that do not renew and products billed once are included.
// One whose invoices were all cancelled appears again.
std::vector<int64_t> UnbilledSubscriptionIds(const db::DB& db, int64_t betriebID) {
  std::vector<int64_t> out;
  for (const auto& r : db.query("SELECT s.`id` FROM `subscriptions` s WHERE s.`betrieb_id` = ? AND s.`status` IN "
                                "('aktiv','offen') AND NOT EXISTS (SELECT 1 FROM `subscription_invoice_items` i JOIN "
                                "`documents` d ON d.`id` = i.`document_id` WHERE i.`subscription_id` = s.`id` AND "
                                "d.`status` <> 'cancelled') ORDER BY s.`start_date`",
                                {betriebID}))
    out.push_back(r.get<int64_t>(0));
  return out;
}

// Bills the current period alone for each never-billed subscription. Earlier periods stay open.
BatchBillResult RunBatchBillingUnbilled(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                        int64_t betriebID, int64_t userID) {
  BatchBillResult res;
  for (int64_t id : UnbilledSubscriptionIds(db, betriebID)) {
    try {
      const auto r = db.queryOpt("SELECT s.`start_date`, COALESCE(s.`billing_period`, ''), "
                                 "COALESCE(p.`billing_period`, ''), COALESCE(p.`duration_months`, 0) FROM "
                                 "`subscriptions` s LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id` "
                                 "WHERE s.`id` = ?",
                                 {id});
      if (!r) continue;
      std::string eigen = r->at(1).asString();
      if (eigen == "half_year") eigen = "halfyear";
      const std::string start = normalizeDate(r->at(0));
      // The subscription's own key comes before the product's, then the product's months. Lead "0"
      // makes the next period current on the last day of the running one: on 2026-03-31 April is
      // billed.
      const Period p =
          betriebe::CurrentPeriod(start, betriebe::PeriodKeyFor(eigen, r->at(2).asString(), r->get<int64_t>(3)), "0");
      // A start date that cannot be read gives no period; the subscription is passed over without
      // a log line.
      if (p.Start.empty()) continue;
      if (const auto b = BillPeriod(db, dc, mr, id, p.Start, p.End, userID)) {
        ++res.Count;
        belegMerken(res, b->DocumentID);
      }
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Abo " + std::to_string(id) + " nicht abgerechnet: " + e.what());
    }
  }
  return res;
}

}  // namespace kh::subscriptions
