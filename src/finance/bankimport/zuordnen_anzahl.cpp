#include "finance/bankimport/bankimport.h"

namespace kh::finance {

db::Einzeilig BankImportRepository::ZuzuordnendeKontobewegungenFrage() {
  // A run still being imported (lauf_id set) is left out, as on every page.
  return {"SELECT COUNT(*) AS zuzuordnende_kontobewegungen FROM bank_import_transactions t JOIN bank_imports i ON "
          "i.id = t.import_id WHERE t.status = 'new' AND i.lauf_id IS NULL",
          {}, 1};
}

int64_t BankImportRepository::ZuzuordnendeKontobewegungenAnzahl() const {
  const db::Einzeilig f = ZuzuordnendeKontobewegungenFrage();
  return DB.queryRow(f.sql, f.params).get<int64_t>(0);
}

}  // namespace kh::finance
