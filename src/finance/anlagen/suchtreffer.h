#pragma once
// The active fixed assets the live search of the pickers offers for the
// typed words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct AnlageTreffer {
  int64_t ID = 0;
  std::string Inventarnummer, Name;  // NULL reads as ""
  double Buchwert = 0;               // NULL reads as 0
};

// Up to 15 active assets with every word in inventory number or name, by
// inventory number; only those of the businesses `erlaubt` when given
// (none when it is empty).
std::vector<AnlageTreffer> AktiveAnlagenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                                   const std::optional<std::vector<int64_t>>& erlaubt);

}  // namespace kh::finance
