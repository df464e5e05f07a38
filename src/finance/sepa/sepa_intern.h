#pragma once
// Internals shared by the files of the SEPA queue.
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/sepa_abgleich.h"

namespace kh::finance::sepaintern {

// NULL for a text that is empty after trimming.
inline db::Value nullWennLeer(const std::string& s) { return SepaNullWennLeer(s); }

// The upsert on the order's source (finance/sepa_abgleich.h).
inline std::string upsertKlausel(const db::DB& db, const std::vector<std::string>& spalten) {
  return SepaUpsertKlausel(db.dialect(), spalten);
}

}  // namespace kh::finance::sepaintern
