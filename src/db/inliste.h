#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::db {

// "?, ?, ?": n placeholders of an IN list or a VALUES row, for callers that
// bind the values themselves (texts, or ids already in their params).
inline std::string platzhalter(size_t n) {
  std::string s;
  if (n == 0) return s;
  s.reserve(n * 3);
  s += "?";
  for (size_t i = 1; i < n; ++i) s += ", ?";
  return s;
}

// "?, ?, ?" for the ids, whose values are appended to p: the IN list of a
// statement over many rows (callers cut long lists into parts).
inline std::string inListe(std::span<const int64_t> ids, Params& p) {
  for (int64_t id : ids) p.push_back(id);
  return platzhalter(ids.size());
}

// "1, 2, 3": ids the caller read itself, written into the statement's text,
// so that a list of any length binds no parameters.
inline std::string zahlenText(std::span<const int64_t> ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

// " AND (column IS NULL OR column IN (?, ?))" for the businesses a user may
// see, the ids appended to p: records without a business are everybody's.
// "" without restriction (nullopt); only records without a business when
// the list is empty. column is a fixed name of the caller.
inline std::string betriebOderOhne(const std::optional<std::vector<int64_t>>& erlaubt, const std::string& column,
                                   Params& p) {
  if (!erlaubt) return "";
  if (erlaubt->empty()) return " AND " + column + " IS NULL";
  return " AND (" + column + " IS NULL OR " + column + " IN (" + inListe(*erlaubt, p) + "))";
}

// " AND column IN (?, ?)" for the businesses a user may see, strictly:
// records without a business are left out for a restricted user. ""
// without restriction (nullopt); nothing at all when the list is empty.
inline std::string nurBetriebe(const std::optional<std::vector<int64_t>>& erlaubt, const std::string& column,
                               Params& p) {
  if (!erlaubt) return "";
  if (erlaubt->empty()) return " AND 1 = 0";
  return " AND " + column + " IN (" + inListe(*erlaubt, p) + ")";
}

}  // namespace kh::db
