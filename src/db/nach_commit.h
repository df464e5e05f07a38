#pragma once
// Work that must follow a transaction's commit and never run without it:
// a copy outside the database that may not run ahead of what is committed.
#include <functional>

#include "db/db.h"

namespace kh::db {

// Runs f right after tx commits, in the order registered; a rollback (also
// the one of a destroyed or failed transaction) drops it. A failure of f is
// logged as a warning, since the commit stands. Meant for transactions: the
// work of a session without one is dropped with the session.
void nachCommit(Session& tx, std::function<void()> f);

}  // namespace kh::db
