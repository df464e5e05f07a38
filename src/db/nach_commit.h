#pragma once
// Work that must follow a transaction's commit and never run without it:
// a copy outside the database that may not run ahead of what is committed.
#include <functional>
#include <string>

#include "db/db.h"

namespace kh::db {

// Runs f right after tx commits, in the order registered; a rollback (also
// the one of a destroyed or failed transaction) drops it. A failure of f is
// logged as a warning, since the commit stands. Meant for transactions: the
// work of a session without one is dropped with the session.
void nachCommit(Session& tx, std::function<void()> f);

// Runs f inside tx just before its commit, once per key (a second
// registration of the same key is dropped), in the order registered; work
// that f registers runs too. Kept figures derived from several writes of one
// operation are written once, after all of them. A failure of f fails the
// commit, so the transaction rolls back. A session without a transaction
// runs f at once.
void vorCommit(Session& tx, const std::string& key, std::function<void(Session&)> f);

}  // namespace kh::db
