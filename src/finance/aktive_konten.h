#pragma once
// How many accounts of the chart are active, without reading them.
#include <cstdint>

#include "db/db.h"

namespace kh::finance {

int64_t AktiveKontenAnzahl(const db::DB& db);

}  // namespace kh::finance
