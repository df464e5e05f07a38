#pragma once
// Plumbing shared by the document tools: statements on the repository's
// transaction when it carries one, and one transaction per operation.
#include <type_traits>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"

namespace kh::betriebe::werkzeug {

inline db::Rows abfrage(const DocumentRepository& r, const std::string& sql, const db::Params& p = {}) {
  return r.Tx ? r.Tx->query(sql, p) : r.DB.query(sql, p);
}
inline std::optional<db::Row> zeile(const DocumentRepository& r, const std::string& sql, const db::Params& p = {}) {
  return r.Tx ? r.Tx->queryOpt(sql, p) : r.DB.queryOpt(sql, p);
}

// Runs op with a repository bound to a transaction: the caller's when the
// repository carries one, otherwise a new one that commits when op returns
// (repeated after a MariaDB deadlock).
template <class F>
auto inTransaktion(const DocumentRepository& r, F&& op) {
  if (r.Tx) return op(r);
  return db::mitWiederholung([&] {
    db::Tx tx = r.DB.begin();
    const DocumentRepository t = r.mitTx(tx);
    if constexpr (std::is_void_v<decltype(op(t))>) {
      op(t);
      tx.commit();
    } else {
      auto res = op(t);
      tx.commit();
      return res;
    }
  });
}

// The lock test of every change, inside the transaction.
inline void bearbeitbarPruefen(const DocumentRepository& t, int64_t id) {
  auto k = zeile(t, "SELECT COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?", {id});
  if (!k) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
  if (k->get<int64_t>(0) != 0) throw Error(kNichtBearbeitbar);
}

}  // namespace kh::betriebe::werkzeug
