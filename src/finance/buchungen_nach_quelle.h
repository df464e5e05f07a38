#pragma once
// The postings of kinds whose source is one of many ids, as the readers of
// the kept open amounts ask for them: always by the index of kind and
// source, with both of its columns, however many ids a chunk of documents
// brings.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// "FROM `bookings` <alias> <joins> WHERE … AND ": the caller adds its own
// conditions. `arten` is an SQL list of kinds ("('a', 'b')"), the ids are
// numbers read from the database, `joins` the tables joined to the
// postings. MariaDB takes the two lists as ranges of the index. SQLite,
// whose sampled statistics had it read every posting of a kind for a long
// list of ids, walks the ids as constant rows and looks each one up by
// both columns.
inline std::string BuchungenNachQuelleSQL(const db::Dialect& dialect, const std::string& alias,
                                          const std::string& arten, const std::vector<int64_t>& ids,
                                          const std::string& joins = "") {
  std::string liste;
  // No id is -1: an empty set asks for nothing.
  const std::vector<int64_t> leer{-1};
  const std::vector<int64_t>& quellen = ids.empty() ? leer : ids;
  if (dialect != db::kSQLite) {
    for (int64_t id : quellen) liste += (liste.empty() ? "" : ", ") + std::to_string(id);
    return "FROM `bookings` " + alias + " " + joins + " WHERE " + alias + ".`source_type` IN " + arten + " AND " +
           alias + ".`source_id` IN (" + liste + ") AND ";
  }
  for (int64_t id : quellen) liste += (liste.empty() ? "(" : ", (") + std::to_string(id) + ")";
  return "FROM (VALUES " + liste + ") quellen CROSS JOIN `bookings` " + alias + " INDEXED BY `idx_booking_source` ON " +
         alias + ".`source_id` = quellen.`column1` AND " + alias + ".`source_type` IN " + arten + " " + joins +
         " WHERE ";
}

}  // namespace kh::finance
