#pragma once
// Installing the standard charts of accounts SKR03 and SKR04 from the
// built-in scripts, and deactivating unused accounts of the other chart.
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct ImportErgebnis {
  int64_t neu = 0;             // accounts added
  int64_t deaktiviert = 0;     // unused accounts of the other chart switched off
  bool schonVollstaendig = false;  // nothing was added
  // Standard accounts left out because a business keeps an account of its
  // own under that number (sorted).
  std::vector<std::string> ausgelassen;
};

ImportErgebnis ImportChartOfAccounts(const db::DB& db, const db::Dialect& dialect, const std::string& chart);
int64_t DeactivateForeignFrameAccounts(const db::DB& db, const db::Dialect& dialect, const std::string& chart);
// Whether any record refers to the account.
bool kontoVerwendet(const db::DB& db, int64_t accountID);

}  // namespace kh::finance
