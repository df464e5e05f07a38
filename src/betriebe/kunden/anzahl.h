#pragma once
#include <cstdint>

#include "db/db.h"

namespace kh::betriebe {

// How many customers are active (customers are shared by all businesses).
int64_t AnzahlAktiverKunden(const db::DB& db);

}  // namespace kh::betriebe
