/*
 * Climbs a date column by asking for its smallest value at or after a bound, noting that value's
 * year and moving the bound past it.
 */
#include "db/jahre.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/strings.h"

namespace kh::db {

namespace {

std::optional<int64_t> vierstellig(const std::string& s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    // The limit on v stops long digit strings before the multiplication could overflow.
    if (c < '0' || c > '9' || v > 1'000'000'000'000LL) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void JahreDerDatumsspalte(const DB& db, const std::string& tabelle, const std::string& spalte, std::set<int>& jahre,
                          int64_t betriebID) {
  std::string ab = "0001-01-01";
  const std::string filter = betriebID > 0 ? " AND `betrieb_id` = ?" : "";
  for (int runde = 0; runde < 500; ++runde) {
    Params p{ab};
    if (betriebID > 0) p.push_back(betriebID);
    auto row = db.queryOpt("SELECT MIN(`" + spalte + "`) FROM `" + tabelle + "` WHERE `" + spalte + "` >= ?" + filter, p);
    // MIN over no matching rows still yields one row, holding NULL: no later year is left.
    if (!row || row->at(0).isNull()) return;
    const std::string wert = trim(row->at(0).asString());
    const auto jahr = vierstellig(wert.substr(0, std::min<size_t>(4, wert.size())));
    // 9999 ends the walk too, since a five-digit next bound would sort before it as text.
    if (!jahr || wert.size() < 4 || *jahr <= 0 || *jahr >= 9999) return;
    jahre.insert(int(*jahr));
    char buf[16];
    // 2021-03-05 gives 2022-01-01, so the other rows of 2021 are skipped.
    std::snprintf(buf, sizeof buf, "%04d-01-01", int(*jahr) + 1);
    ab = buf;
  }
}

}  // namespace kh::db
