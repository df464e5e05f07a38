#pragma once
// Values read from the database and kept between uses for as long as the
// database has not changed: each value carries the version at which it was
// read, and any commit (ours or another process's) makes it stale. Without a
// version (a MariaDB database without its counter row) nothing is kept and
// every use reads again.
#include "common/behalten.h"
#include "db/db.h"

namespace kh::db {

template <class Key, class Value>
using Kept = Behalten<Version, Key, Value>;

}  // namespace kh::db
