#pragma once
#include <cstdint>

#include "db/db.h"

namespace kh::betriebe {

// How many products are active (products are shared by all businesses).
int64_t AnzahlAktiverArtikel(const db::DB& db);

}  // namespace kh::betriebe
