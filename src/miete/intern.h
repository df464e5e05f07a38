#pragma once
// Helpers shared by the source files of the rental package only.
#include <cstdint>
#include <string>

#include "common/log.h"
#include "db/db.h"

namespace kh::miete {

// A read on the caller's session when there is one, else on the handle.
db::Rows abfrage(const db::DB& db, db::Session* tx, std::string_view sql, const db::Params& p = {});
// The serial of "MIET-0012" or "MIET-12A" (12); 0 when none can be read.
int64_t artikelnummerWert(const std::string& nummer);
// The prefix followed by the serial with at least four digits.
std::string formatNummer(const std::string& praefix, int64_t wert);
// NULL for a blank text or an id of 0 or less.
db::Value leerNull(const std::string& s);
inline db::Value nullNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
// The condition of a deposit movement that counts, over `rental_deposit_bookings`
// k with `payments` p and `bookings` b joined on its ids: not reversed, an
// offset whose payment still exists, any other kind whose ledger booking
// has not been cancelled (a reversal whose marking failed after the storno).
inline constexpr const char* kKautionGueltig =
    "k.`is_cancelled` = 0 AND ((k.`kind` = 'offset' AND p.`id` IS NOT NULL) OR (k.`kind` <> 'offset' AND "
    "(b.`id` IS NULL OR (COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0))))";
inline constexpr const char* kKautionJoins =
    " LEFT JOIN `payments` p ON p.`id` = k.`payment_id` LEFT JOIN `bookings` b ON b.`id` = k.`booking_id`";
// The contract's row locked for the rest of the transaction on MariaDB, so
// that a second process working on the same contract waits and then reads
// what the first committed; SQLite's write transaction already excludes it.
void vertragZeileSperren(db::Tx& tx, int64_t vertragID);
// The date part of a stored day or timestamp ("2026-03-01 08:00:00" → "2026-03-01").
std::string tag10(const std::string& s);
inline void logWarnung(const std::string& text) { log::line(log::kWarnung, text); }

}  // namespace kh::miete
