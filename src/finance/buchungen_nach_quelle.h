#pragma once
// The postings of kinds whose source is one of many ids, as the readers of
// the kept open amounts ask for them: always by the index of kind and
// source, with both of its columns, one kind at a time.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kh::finance {

// "SELECT <spalten> FROM `bookings` <alias> <joins> WHERE <kind and source>
// AND <bedingung>", once per kind and joined by UNION ALL. The ids are
// numbers read from the database (none: -1, which no posting has). Ids
// that lie close together (a chunk of documents walked in their order)
// are asked as one range per kind, a seek each, and the caller keeps the
// rows of its own ids; others as a list per kind. One kind per part keeps
// both engines on both columns of the index (SQLite, with the statistics
// its sampling gives, used the kind alone for a list of kinds).
inline std::string BuchungenNachQuelleSQL(const std::string& spalten, const std::string& alias,
                                          const std::vector<const char*>& arten, std::vector<int64_t> ids,
                                          const std::string& bedingung, const std::string& joins = "") {
  if (ids.empty()) ids.push_back(-1);
  std::sort(ids.begin(), ids.end());
  std::string quelle;
  if (ids.back() - ids.front() < 4 * int64_t(ids.size()) + 64) {
    quelle = alias + ".`source_id` BETWEEN " + std::to_string(ids.front()) + " AND " + std::to_string(ids.back());
  } else {
    std::string liste;
    for (int64_t id : ids) liste += (liste.empty() ? "" : ", ") + std::to_string(id);
    quelle = alias + ".`source_id` IN (" + liste + ")";
  }
  std::string out;
  for (const char* art : arten)
    out += std::string(out.empty() ? "" : " UNION ALL ") + "SELECT " + spalten + " FROM `bookings` " + alias + " " +
           joins + " WHERE " + alias + ".`source_type` = '" + art + "' AND " + quelle + " AND " + bedingung;
  return out;
}

}  // namespace kh::finance
