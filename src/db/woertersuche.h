#pragma once
// The condition of a live search over several columns: every word must be
// found in one of the columns.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::db {

// "(c1 LIKE ? OR c2 LIKE ?) AND (...)" with one "%word%" per column and word;
// "%" and "_" typed in a word keep their LIKE meaning. "" without words.
// The columns are fixed expressions of the caller, never request data.
inline std::pair<std::string, Params> woerterBedingung(const std::vector<std::string>& spalten,
                                                      const std::vector<std::string>& woerter) {
  std::string sql;
  Params p;
  for (const auto& w : woerter) {
    std::string gruppe;
    for (const auto& c : spalten) {
      gruppe += (gruppe.empty() ? "" : " OR ") + c + " LIKE ?";
      p.emplace_back("%" + w + "%");
    }
    sql += (sql.empty() ? "" : " AND ") + ("(" + gruppe + ")");
  }
  return {sql, p};
}

// A LIKE pattern that finds the text as typed, anywhere in the value: "%",
// "_" and the escape character itself are escaped; the condition takes it
// with ESCAPE '!' (the same on both engines).
inline std::string likeWoertlich(std::string_view text) {
  std::string m = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '!') m += '!';
    m += c;
  }
  return m + "%";
}

// A text column read as "" when it is NULL, the form the search hits take.
inline std::string textOderLeer(const Row& row, size_t i) { return row.opt<std::string>(i).value_or(""); }

}  // namespace kh::db
