#pragma once
// Helpers shared by the files of the personal package; not for other packages.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/inliste.h"
#include "personal/personal.h"

namespace kh::personal {

// The NULL conventions of the personnel tables: a blank text, an id of 0 or
// less and an amount of exactly 0 are "not given".
db::Value nzs(std::string_view s);
db::Value nzi(int64_t id);
db::Value nzf(double v);

// " FOR UPDATE" on MariaDB; SQLite's write transaction already holds the
// one write lock.
inline std::string sperre(const db::Dialect& d) { return d == db::kMariaDB ? " FOR UPDATE" : ""; }

// Weekday of a date, Sunday 0 … Saturday 6.
int wochentag(std::chrono::sys_days d);
// A local date-time text "YYYY-MM-DD HH:MM[:SS]" as an instant.
std::optional<uhr::Zeitpunkt> lokalAus(std::string_view text);
std::string lokalText(uhr::Zeitpunkt t);

// Project number and name joined by a blank, a missing part skipped.
std::string projektLabel(const db::Value& nummer, const db::Value& name);

// A failure that an operation turns into "nothing found" goes to the log.
void protokoll(std::string_view msg);

// The payroll-month lock, read in the caller's transaction (or on the handle).
std::string lohnsperreIn(db::Session* tx, const db::DB& db, int64_t employeeID, const std::string& von,
                         const std::string& bis);

// Ids in statements of at most this many placeholders: a month of a large
// business stays a few statements, each with a bounded parameter list.
constexpr size_t kIdsJeAbfrage = 500;

// Calls f with the placeholder list "?, ?, …" and the parameters of each
// chunk of ids.
template <class F>
void jeBlock(const std::vector<int64_t>& ids, F&& f) {
  for (size_t i = 0; i < ids.size(); i += kIdsJeAbfrage) {
    db::Params p;
    const std::string in =
        db::inListe(std::span<const int64_t>(ids).subspan(i, std::min(ids.size() - i, kIdsJeAbfrage)), p);
    f(in, std::move(p));
  }
}

}  // namespace kh::personal
