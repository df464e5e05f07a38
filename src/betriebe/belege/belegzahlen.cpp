#include "betriebe/belege/belegzahlen.h"

#include <string>
#include <vector>

#include "common/error.h"
#include "db/summentabelle.h"

namespace kh::betriebe {

namespace {

const std::vector<std::string> kZahlenSchluessel = {"betrieb_id", "document_type", "status",
                                                    "is_locked",  "is_provisional", "slot"};
const std::vector<std::string> kZahlenWerte = {"documents", "net_cents", "tax_cents", "gross_cents"};

// The groups the documents give, in the columns of `document_totals`; the
// slot is the one the triggers use.
std::string zahlenAusBelegen(const db::DB& db) {
  return "SELECT `betrieb_id`, `document_type`, `status`, `is_locked` <> 0 AS `is_locked`, `is_provisional` <> 0 AS "
         "`is_provisional`, `id` % 32 AS `slot`, COUNT(*) AS `documents`, SUM(" +
         db::centSQL(db, "subtotal_net") + ") AS `net_cents`, SUM(" + db::centSQL(db, "tax_total") +
         ") AS `tax_cents`, SUM(" + db::centSQL(db, "total_gross") +
         ") AS `gross_cents` FROM `documents` GROUP BY `betrieb_id`, `document_type`, `status`, `is_locked` <> 0, "
         "`is_provisional` <> 0, `id` % 32";
}

}  // namespace

int64_t BelegzahlenAbweichungen(const db::DB& db) {
  try {
    return db::summenAbweichungen(db, "document_totals", kZahlenSchluessel, kZahlenWerte, zahlenAusBelegen(db));
  } catch (...) {
    rethrowWrapped("Belegzahlen prüfen fehlgeschlagen");
  }
}

void BelegzahlenNeuAufbauen(const db::DB& db) {
  try {
    db::summenNeuAufbauen(db, "document_totals", kZahlenSchluessel, kZahlenWerte, zahlenAusBelegen(db));
  } catch (...) {
    rethrowWrapped("Belegzahlen neu aufbauen fehlgeschlagen");
  }
}

}  // namespace kh::betriebe
