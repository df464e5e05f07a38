#pragma once
// Helpers shared by the files of the personal package; not for other packages.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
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

}  // namespace kh::personal
