#include "finance/bankimport/bankimport.h"

namespace kh::finance {

int64_t BankImportRepository::ZuzuordnendeKontobewegungenAnzahl() const {
  // A run still being imported (lauf_id set) is left out, as on every page.
  return DB
      .queryRow("SELECT COUNT(*) FROM bank_import_transactions t JOIN bank_imports i ON i.id = t.import_id "
                "WHERE t.status = 'new' AND i.lauf_id IS NULL")
      .get<int64_t>(0);
}

}  // namespace kh::finance
