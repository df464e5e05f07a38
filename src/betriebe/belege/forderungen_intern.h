#pragma once
// Small statement helpers of the receivable operations that stand beside
// the document repository: they run on its bound transaction when it has
// one, else on its database handle.
#include <optional>
#include <string>

#include "betriebe/belege/belege.h"

namespace kh::betriebe {

inline db::Rows fzQuery(const DocumentRepository& r, const std::string& sql, const db::Params& p = {}) {
  return r.Tx ? r.Tx->query(sql, p) : r.DB.query(sql, p);
}
inline std::optional<db::Row> fzQueryOpt(const DocumentRepository& r, const std::string& sql,
                                         const db::Params& p = {}) {
  return r.Tx ? r.Tx->queryOpt(sql, p) : r.DB.queryOpt(sql, p);
}
inline db::ExecResult fzExec(const DocumentRepository& r, const std::string& sql, const db::Params& p = {}) {
  return r.Tx ? r.Tx->exec(sql, p) : r.DB.exec(sql, p);
}
inline db::Dialect fzDialect(const DocumentRepository& r) { return r.Tx ? r.Tx->dialect() : r.DB.dialect(); }

// Runs op on a copy of r bound to a transaction: r's own when it has one,
// else a new one that commits when op returns (repeated after a MariaDB
// deadlock).
template <class F>
void fzInTx(const DocumentRepository& r, F&& op) {
  if (r.Tx) {
    op(r);
    return;
  }
  db::mitWiederholung([&] {
    db::Tx tx = r.DB.begin();
    op(r.mitTx(tx));
    tx.commit();
  });
}

// Locks the document row until the transaction ends (MariaDB; SQLite's
// write transaction holds the whole database already).
inline void fzZeileSperren(const DocumentRepository& r, int64_t id) {
  if (r.Tx && r.Tx->dialect() == db::kMariaDB)
    r.Tx->queryOpt("SELECT `id` FROM `documents` WHERE `id` = ? FOR UPDATE", {id});
}

// A valid calendar date "YYYY-MM-DD".
bool fzGueltigesDatum(const std::string& s);
// At most n UTF-8 characters of s.
std::string fzZeichen(const std::string& s, size_t n);
// At most n bytes of s, never cutting a UTF-8 character.
std::string fzBytes(const std::string& s, size_t n);
// Appends a note line to a booking's notes unless it is there already.
void BuchungsnotizErgaenzen(db::Session& s, int64_t bookingID, const std::string& note);
// "1.234,50" style without thousands separator: "1234,50".
std::string fzBetragKomma(double v);

}  // namespace kh::betriebe
