#pragma once
// Helpers shared by the files of the projects package; not for other packages.
#include <optional>
#include <string>

#include "common/log.h"
#include "db/db.h"
#include "money/money.h"
#include "projects/projects.h"

namespace kh::projects {

using money::RoundN;

std::optional<std::string> datumOpt(const db::Value& v);
// NULL for 0, an empty text, an amount of 0: the project tables' "not given".
db::Value idOderNull(int64_t id);
db::Value textOderNull(const std::string& s);
db::Value betragOderNull(double v);
// " AND (col IS NULL OR col IN (?,…))" for a restricted caller, "" for all;
// the ids are appended to p.
std::string betriebBedingung(const Betriebsauswahl& erlaubt, const std::string& spalte, db::Params& p);
// " FOR UPDATE" on MariaDB; SQLite's transaction holds the one write lock.
inline std::string sperre(const db::Dialect& d) { return d == db::kMariaDB ? " FOR UPDATE" : ""; }

}  // namespace kh::projects
