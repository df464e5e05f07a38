#pragma once
// The data state: a mark of the database's committed state, and values kept
// between uses for as long as that mark stands. Neither needs anything of
// the database itself, so that the web layer keeps what it read without the
// database layer's headers; the server hands out the marks (db::Version,
// field for field). The database layer's own users keep their values in
// db::Kept, by the same rule.
#include <cstdint>

#include "common/behalten.h"
#include "common/datenarten.h"

namespace kh {


// A mark of the database's committed state. Two equal marks, taken one after
// the other, mean that nothing was committed in between, by this process or
// by any other: a value read after the first mark may still be used.
struct Datenstand {
  uint64_t own = 0;    // uses of the writer connection (MariaDB: writes) in this process
  uint64_t source = 0;  // which open database: marks of two never compare equal
  int64_t other = 0;   // SQLite: PRAGMA data_version of a connection that never writes; MariaDB: `datenstand`
  daten::Arten arten = daten::kAlle;  // the kinds the mark stands for
  bool operator==(const Datenstand&) const = default;
};

// Values read from the database and kept between uses for as long as the
// database has not changed: each value carries the mark at which it was
// read, and any commit (ours or another process's) makes it stale. Without a
// mark (a MariaDB database without its counter row) nothing is kept and
// every use reads again.
template <class Key, class Value>
using Kept = Behalten<Datenstand, Key, Value>;

}  // namespace kh
