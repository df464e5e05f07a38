#pragma once
// Internals shared by the files of the SEPA queue.
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance::sepaintern {

// NULL for a text that is empty after trimming.
inline db::Value nullWennLeer(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return db::Value(s);
  return db::Value();
}

// The clause that turns an insert into an update of the order with the same
// source, for the listed columns. An order already exported or paid keeps
// every value: a writer that read the order before an export committed must
// not open it again.
inline std::string upsertKlausel(const db::DB& db, const std::vector<std::string>& spalten) {
  std::string upd;
  if (db.isSQLite()) {
    for (const auto& c : spalten) upd += std::string(upd.empty() ? "" : ", ") + "`" + c + "` = excluded.`" + c + "`";
    return " ON CONFLICT (`source_type`, `source_id`) DO UPDATE SET " + upd +
           " WHERE `sepa_requests`.`status` NOT IN ('exported','paid')";
  }
  // MariaDB assigns left to right: `status` goes last so that the test
  // still sees the old value.
  std::vector<std::string> folge;
  for (const auto& c : spalten)
    if (c != "status") folge.push_back(c);
  for (const auto& c : spalten)
    if (c == "status") folge.push_back(c);
  for (const auto& c : folge)
    upd += std::string(upd.empty() ? "" : ", ") + "`" + c + "` = IF(`status` IN ('exported','paid'), `" + c +
           "`, VALUES(`" + c + "`))";
  return " ON DUPLICATE KEY UPDATE " + upd;
}

}  // namespace kh::finance::sepaintern
