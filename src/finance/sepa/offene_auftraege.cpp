/*
 * Counts SEPA orders in one aggregate query: returned ones of either kind, open direct debits and
 * open credit transfers, with the query and the reading of its row kept apart so that the three
 * columns can also be read from an offset inside a wider row.
 */
#include "finance/sepa/sepa_queue.h"

namespace kh::finance {

db::Einzeilig SepaExportRepository::OffeneAuftraegeFrage() {
  // COALESCE turns the NULL that SUM gives over no rows into 0.
  return {"SELECT COALESCE(SUM(CASE WHEN status = 'returned' THEN 1 ELSE 0 END), 0) AS sepa_ruecklaeufer, "
          "COALESCE(SUM(CASE WHEN status = 'open' AND request_type = 'direct_debit' THEN 1 ELSE 0 END), 0) AS "
          "sepa_lastschriften, "
          "COALESCE(SUM(CASE WHEN status = 'open' AND request_type = 'credit_transfer' THEN 1 ELSE 0 END), 0) AS "
          "sepa_ueberweisungen FROM sepa_requests WHERE status IN ('returned', 'open')",
          {}, 3};
}

SepaExportRepository::Offene SepaExportRepository::OffeneAuftraegeAus(const db::Row& row, size_t ab) {
  Offene o;
  o.Ruecklaeufer = row.get<int64_t>(ab);
  o.Lastschriften = row.get<int64_t>(ab + 1);
  o.Ueberweisungen = row.get<int64_t>(ab + 2);
  return o;
}

SepaExportRepository::Offene SepaExportRepository::OffeneAuftraege() const {
  const db::Einzeilig f = OffeneAuftraegeFrage();
  return OffeneAuftraegeAus(DB.queryRow(f.sql, f.params), 0);
}

}  // namespace kh::finance
