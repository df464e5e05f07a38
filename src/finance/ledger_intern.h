#pragma once
// Helpers shared by the ledger's source files.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::finance::ledgerdetail {

// NULL for 0 or less.
inline db::Value idOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
inline db::Value textOrNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
// First n code points of a UTF-8 text.
std::string cutChars(const std::string& s, size_t n);
// Current local time in the given strftime form.
std::string localNow(const char* fmt);
// DD.MM.YYYY of a YYYY-MM-DD text (unchanged when shorter than 10).
std::string germanDate(const std::string& d);
std::string euro(double v);

// Called between two writes of one operation, in tests only (to stop a
// process there); empty otherwise.
inline void (*zwischenschritt)() = nullptr;
inline void zwischen() {
  if (zwischenschritt) zwischenschritt();
}

inline const char* const kClosedYearMsg =
    "das Geschäftsjahr für dieses Datum ist bereits abgeschlossen (GoBD-Festschreibung) - bitte die Buchung mit dem "
    "heutigen Datum in der aktuell offenen Periode erfassen und im Buchungstext auf den ursprünglichen Vorgang verweisen";
inline const char* const kNoYearMsg = "für dieses Datum existiert kein Geschäftsjahr";

}  // namespace kh::finance::ledgerdetail
