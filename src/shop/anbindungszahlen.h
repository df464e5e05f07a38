#pragma once
// Counts of the shop connections.
#include <cstdint>

#include "db/db.h"

namespace kh::shop {

// How many shop connections there are, active or not.
int64_t ShopAnbindungenAnzahl(const db::DB& db);
// Whether an active Amazon connection uploads invoices.
bool AmazonRechnungsuploadAktiv(const db::DB& db);

}  // namespace kh::shop
