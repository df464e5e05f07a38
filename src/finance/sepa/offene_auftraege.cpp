#include "finance/sepa/sepa_queue.h"

namespace kh::finance {

SepaExportRepository::Offene SepaExportRepository::OffeneAuftraege() const {
  const auto row = DB.queryRow(
      "SELECT COALESCE(SUM(CASE WHEN status = 'returned' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'open' AND request_type = 'direct_debit' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'open' AND request_type = 'credit_transfer' THEN 1 ELSE 0 END), 0) "
      "FROM sepa_requests WHERE status IN ('returned', 'open')");
  Offene o;
  o.Ruecklaeufer = row.get<int64_t>(0);
  o.Lastschriften = row.get<int64_t>(1);
  o.Ueberweisungen = row.get<int64_t>(2);
  return o;
}

}  // namespace kh::finance
