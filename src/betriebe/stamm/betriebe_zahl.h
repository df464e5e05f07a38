#pragma once
// How many businesses are active, without reading them.
#include <cstdint>

#include "db/db.h"

namespace kh::betriebe {

int64_t AktiveBetriebeAnzahl(const db::DB& db);

}  // namespace kh::betriebe
