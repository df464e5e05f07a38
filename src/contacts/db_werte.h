#pragma once
// Values written to the database by the address book.
#include <string>

#include "db/db.h"

namespace kh::contacts {

// An empty text is stored as NULL; other texts unchanged.
inline db::Value nullIfEmpty(const std::string& s) {
  if (s.empty()) return db::Value();
  return db::Value(s);
}

}  // namespace kh::contacts
