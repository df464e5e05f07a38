#pragma once
// How large the audit log is.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::audit {

// How many entries the audit log holds and when the oldest was written
// ("" when none).
struct ProtokollUmfang {
  int64_t Anzahl = 0;
  std::string Aeltester;
};
ProtokollUmfang Umfang(const db::DB& db);

}  // namespace kh::audit
