#pragma once
// Helpers shared by the files of the calendar package; not for other packages.
#include <string>

#include "calendar/calendar.h"
#include "common/log.h"
#include "db/db.h"

namespace kh::calendar {

// A date-time column as text "YYYY-MM-DD HH:MM:SS"; NULL gives "".
std::string normalizeDateTimeCalendar(const db::Value& v);
// Locks the appointment's row for the transaction; NotFound when it is gone.
void terminSperren(db::Session& tx, int64_t id);

inline db::Value idOderNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
inline db::Value textOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

}  // namespace kh::calendar
