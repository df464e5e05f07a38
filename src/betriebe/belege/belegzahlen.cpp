#include "betriebe/belege/belegzahlen.h"

#include <string>

#include "common/error.h"

namespace kh::betriebe {

namespace {

std::string zahlenCent(const db::DB& db, const char* spalte) {
  const std::string s = std::string("`") + spalte + "`";
  return db.isSQLite() ? "CAST(round(" + s + " * 100) AS INTEGER)" : "ROUND(" + s + " * 100)";
}

// The groups the documents give, in the columns of `document_totals`; the
// slot is the one the triggers use.
std::string zahlenAusBelegen(const db::DB& db) {
  return "SELECT `betrieb_id`, `document_type`, `status`, `is_locked` <> 0 AS `is_locked`, `is_provisional` <> 0 AS "
         "`is_provisional`, `id` % 32 AS `slot`, COUNT(*) AS `documents`, SUM(" +
         zahlenCent(db, "subtotal_net") + ") AS `net_cents`, SUM(" + zahlenCent(db, "tax_total") +
         ") AS `tax_cents`, SUM(" + zahlenCent(db, "total_gross") +
         ") AS `gross_cents` FROM `documents` GROUP BY `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, "
         "`is_provisional` <> 0, `id` % 32";
}

}  // namespace

int64_t BelegzahlenAbweichungen(const db::DB& db) {
  // Both sides in one list, the kept rows negated: a group whose figures do
  // not come to zero differs.
  const std::string sql =
      "SELECT COUNT(*) FROM (SELECT `betrieb_id` FROM (" + zahlenAusBelegen(db) +
      " UNION ALL SELECT `betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, `slot`, -`documents`, "
      "-`net_cents`, -`tax_cents`, -`gross_cents` FROM `document_totals`) u GROUP BY `betrieb_id`, `document_type`, "
      "`status`, `is_locked`, `is_provisional`, `slot` HAVING SUM(`documents`) <> 0 OR SUM(`net_cents`) <> 0 OR "
      "SUM(`tax_cents`) <> 0 OR SUM(`gross_cents`) <> 0) d";
  try {
    return db.queryRow(sql).get<int64_t>(0);
  } catch (...) {
    rethrowWrapped("Belegzahlen prüfen fehlgeschlagen");
  }
}

void BelegzahlenNeuAufbauen(const db::DB& db) {
  try {
    db.transaction([&](db::Tx& tx) {
      tx.exec("DELETE FROM `document_totals`");
      tx.exec("INSERT INTO `document_totals` (`betrieb_id`, `document_type`, `status`, `is_locked`, `is_provisional`, "
              "`slot`, `documents`, `net_cents`, `tax_cents`, `gross_cents`) " +
              zahlenAusBelegen(db));
    });
  } catch (...) {
    rethrowWrapped("Belegzahlen neu aufbauen fehlgeschlagen");
  }
}

}  // namespace kh::betriebe
