#pragma once
// Helpers shared by the source files of the rental package only.
#include <cstdint>
#include <string>

#include "common/log.h"
#include "db/db.h"

namespace kh::miete {

// "?, ?, ?" for n values of an IN list.
std::string platzhalter(size_t n);
// A read on the caller's session when there is one, else on the handle.
db::Rows abfrage(const db::DB& db, db::Session* tx, std::string_view sql, const db::Params& p = {});
// The serial of "MIET-0012" or "MIET-12A" (12); 0 when none can be read.
int64_t artikelnummerWert(const std::string& nummer);
// The prefix followed by the serial with at least four digits.
std::string formatNummer(const std::string& praefix, int64_t wert);
// NULL for a blank text or an id of 0 or less.
db::Value leerNull(const std::string& s);
inline db::Value nullNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
inline void logWarnung(const std::string& text) { log::line(log::kWarnung, text); }

}  // namespace kh::miete
