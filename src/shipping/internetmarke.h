#pragma once
// Whether franking over INTERNETMARKE is set up.


#include "db/db.h"

namespace kh::shipping {

// Whether an active carrier connection frankes over INTERNETMARKE.
bool InternetmarkeAktiv(const db::DB& db);

}  // namespace kh::shipping
