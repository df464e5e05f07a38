#pragma once
#include <cstdint>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

// How many invoices of the reachable businesses are open, sent, partially
// paid or overdue.
int64_t AnzahlOffenerRechnungen(const db::DB& db, const BetriebFreigabe& freigabe);

}  // namespace kh::betriebe
