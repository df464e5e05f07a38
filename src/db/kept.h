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

// The rows of a query that reads only tables of the kinds of kept data,
// kept in this process while none of them changed (by any process); read
// afresh where the kinds have no mark. For the small lists of master data
// a page shows (units, tax rates, a business's payment methods).
Rows behalteneZeilen(const DB& db, daten::Arten arten, const std::string& sql, const Params& params = {});
// The same inside a transaction: the rows kept for the database's mark, read
// through the transaction when they are missing (never on a second
// connection, which a full pool would keep waiting). Read afresh and not
// kept when the transaction itself changed one of the kinds, or when what
// it reads might be older than the mark (a MariaDB transaction begun before
// the request took its mark).
Rows behalteneZeilen(Session& s, daten::Arten arten, const std::string& sql, const Params& params = {});
// Through the transaction where the caller has one (s set), else as the
// first.
inline Rows behalteneZeilen(const DB& db, Session* s, daten::Arten arten, const std::string& sql,
                            const Params& params = {}) {
  return s ? behalteneZeilen(*s, arten, sql, params) : behalteneZeilen(db, arten, sql, params);
}

}  // namespace kh::db
