#include "betriebe/belege/belegzahlen.h"

#include <string>
#include <vector>

#include "common/error.h"
#include "db/summentabelle.h"
#include "finance/ausgang_offen.h"

namespace kh::betriebe {

namespace {

const std::vector<std::string> kZahlenSchluessel = {"betrieb_id", "document_type", "status",
                                                    "is_locked",  "is_provisional", "slot"};
const std::vector<std::string> kZahlenWerte = {"documents", "net_cents",      "tax_cents",
                                               "gross_cents", "open_documents", "open_cents"};

// The groups the documents give, in the columns of `document_totals`; the
// slot is the one the triggers use.
std::string zahlenAusBelegen(const db::DB& db) {
  // What a document stands open for, as every list reads it (see
  // 972_offene_summen.sql), in cents.
  const std::string offen = finance::AusgangOffenSQL("`documents`");
  const std::string cent = db.isSQLite() ? "CAST(round(" + offen + " * 100) AS INTEGER)" : "ROUND(" + offen + " * 100)";
  return "SELECT `betrieb_id`, `document_type`, `status`, `is_locked` <> 0 AS `is_locked`, `is_provisional` <> 0 AS "
         "`is_provisional`, `id` % 32 AS `slot`, COUNT(*) AS `documents`, SUM(" +
         db::centSQL(db, "subtotal_net") + ") AS `net_cents`, SUM(" + db::centSQL(db, "tax_total") +
         ") AS `tax_cents`, SUM(" + db::centSQL(db, "total_gross") +
         ") AS `gross_cents`, SUM(CASE WHEN " + cent + " <> 0 THEN 1 ELSE 0 END) AS `open_documents`, SUM(" + cent +
         ") AS `open_cents` FROM `documents` GROUP BY `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, "
         "`is_provisional` <> 0, `id` % 32";
}

const std::vector<std::string> kFaelligSchluessel = {"betrieb_id", "due_date", "slot"};
const std::vector<std::string> kFaelligWerte = {"invoices", "dunnable", "dunnable_cents"};

// The open finalised invoices by business and due date (see
// 972_offene_summen.sql): all of them, and those that can be dunned with
// what they stand open for.
// With `jeTag` by business, due date and slot (`open_due_totals`), else by
// business and slot (`open_due_sums`).
std::string faelligAusBelegen(const db::DB& db, bool jeTag) {
  const std::string offen = finance::AusgangOffenSQL("`documents`");
  const std::string cent = db.isSQLite() ? "CAST(round(" + offen + " * 100) AS INTEGER)" : "ROUND(" + offen + " * 100)";
  const std::string mahnbar = "(`customer_id` IS NOT NULL AND " + offen + " > 0.004)";
  // SQLite keeps one row per day (slot 0), MariaDB spreads its writers over 32.
  const std::string platz = db.isSQLite() ? "0" : "`id` % 32";
  return "SELECT `betrieb_id`, " + std::string(jeTag ? "`due_date`, " : "") + platz +
         " AS `slot`, COUNT(*) AS `invoices`, SUM(CASE WHEN " + mahnbar + " THEN 1 ELSE 0 END) AS `dunnable`, SUM(CASE "
         "WHEN " + mahnbar + " THEN " + cent +
         " ELSE 0 END) AS `dunnable_cents` FROM `documents` WHERE `document_type` = 'invoice' AND `is_locked` = 1 AND "
         "`status` IN ('open', 'sent', 'partially_paid', 'overdue') AND `due_date` IS NOT NULL GROUP BY `betrieb_id`" +
         (jeTag ? ", `due_date`" : "") + (db.isSQLite() ? std::string() : ", `id` % 32");
}

const std::vector<std::string> kSummeSchluessel = {"betrieb_id", "slot"};

const std::vector<std::string> kEingangWerte = {"invoices", "open_cents", "unconverted"};

// The supplier invoices still to pay by business and slot (see
// 980_offene_summen_je_betrieb.sql): how many, their open amount in euros
// in cents, and how many lack the rate of their foreign currency.
std::string eingangAusRechnungen(const db::DB& db) {
  const std::string fremd = "(`currency` IS NOT NULL AND `currency` <> '' AND `currency` <> 'EUR' AND (`exchange_rate` "
                            "IS NULL OR `exchange_rate` <= 0))";
  const std::string offen = "(CASE WHEN `currency` IS NULL OR `currency` = '' OR `currency` = 'EUR' THEN `total_gross` - "
                            "COALESCE(`paid_amount`, 0) WHEN `exchange_rate` > 0 THEN `total_gross` / `exchange_rate` - "
                            "COALESCE(`paid_amount`, 0) END)";
  const std::string cent = db.isSQLite() ? "CAST(COALESCE(round(" + offen + " * 100), 0) AS INTEGER)"
                                         : "COALESCE(ROUND(" + offen + " * 100), 0)";
  const std::string platz = db.isSQLite() ? "0" : "`id` % 32";
  return "SELECT `betrieb_id`, " + platz + " AS `slot`, COUNT(*) AS `invoices`, SUM(" + cent +
         ") AS `open_cents`, SUM(CASE WHEN " + fremd + " THEN 1 ELSE 0 END) AS `unconverted` FROM "
         "`incoming_invoices` WHERE `status` IN ('new', 'checked', 'booked') AND `total_gross` > 0 AND (" + fremd +
         " OR " + offen + " > 0.004) GROUP BY `betrieb_id`" + (db.isSQLite() ? std::string() : ", `id` % 32");
}

}  // namespace

int64_t BelegzahlenAbweichungen(const db::DB& db) {
  try {
    return db::summenAbweichungen(db, "document_totals", kZahlenSchluessel, kZahlenWerte, zahlenAusBelegen(db)) +
           db::summenAbweichungen(db, "open_due_totals", kFaelligSchluessel, kFaelligWerte, faelligAusBelegen(db, true)) +
           db::summenAbweichungen(db, "open_due_sums", kSummeSchluessel, kFaelligWerte, faelligAusBelegen(db, false)) +
           db::summenAbweichungen(db, "incoming_open_totals", kSummeSchluessel, kEingangWerte, eingangAusRechnungen(db));
  } catch (...) {
    rethrowWrapped("Belegzahlen prüfen fehlgeschlagen");
  }
}

void BelegzahlenNeuAufbauen(const db::DB& db) {
  try {
    db::summenNeuAufbauen(db, "document_totals", kZahlenSchluessel, kZahlenWerte, zahlenAusBelegen(db));
    // The days first: their triggers move the businesses' totals, which are
    // then set anew as well.
    db::summenNeuAufbauen(db, "open_due_totals", kFaelligSchluessel, kFaelligWerte, faelligAusBelegen(db, true));
    db::summenNeuAufbauen(db, "open_due_sums", kSummeSchluessel, kFaelligWerte, faelligAusBelegen(db, false));
    db::summenNeuAufbauen(db, "incoming_open_totals", kSummeSchluessel, kEingangWerte, eingangAusRechnungen(db));
  } catch (...) {
    rethrowWrapped("Belegzahlen neu aufbauen fehlgeschlagen");
  }
}

}  // namespace kh::betriebe
