#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "db/db.h"

namespace kh::db {

// "?, ?, ?" for the ids, whose values are appended to p: the IN list of a
// statement over many rows (callers cut long lists into parts).
inline std::string inListe(std::span<const int64_t> ids, Params& p) {
  std::string in;
  in.reserve(ids.size() * 3);
  for (int64_t id : ids) {
    in += in.empty() ? "?" : ", ?";
    p.push_back(id);
  }
  return in;
}

}  // namespace kh::db
