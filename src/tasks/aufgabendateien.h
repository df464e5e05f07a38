#pragma once
// How many files are attached to tasks.
#include <cstdint>

#include "db/db.h"

namespace kh::tasks {

// How many files are attached to tasks.
int64_t AufgabenDateienAnzahl(const db::DB& db);

}  // namespace kh::tasks
