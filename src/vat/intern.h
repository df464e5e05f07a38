#pragma once
// Helpers shared by the files of the VAT package.
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"
#include "money/money.h"

namespace kh::vat {

// A booking is valid when it is neither cancelled, a storno nor cancelled
// by another booking (alias b).
inline constexpr const char* kGueltig =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0";

inline double r2(double x) { return money::Round2(x); }

// Narrows a query on `bookings` b to the postings of the period whose debit
// or credit account is one of `konten` (a subquery of account ids): the
// account indexes find those few instead of a walk over every posting of the
// period. The query's own condition stays; this only selects candidates.
// Takes four parameters: from, to, from, to.
inline std::string aufKonten(const std::string& konten) {
  return " AND b.`id` IN (SELECT `id` FROM `bookings` WHERE `debit_account_id` IN (" + konten +
         ") AND `booking_date` BETWEEN ? AND ? UNION SELECT `id` FROM `bookings` WHERE `credit_account_id` IN (" +
         konten + ") AND `booking_date` BETWEEN ? AND ?)";
}

// The ids of the accounts carrying one of the report keys (an SQL list).
inline std::string kontenMitSchluessel(const std::string& schluessel) {
  return "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` IN " + schluessel;
}

// Runs fn; a failure is thrown on with the context in front of its message.
template <class F>
auto mitKontext(const std::string& kontext, F&& fn) {
  try {
    return fn();
  } catch (const std::exception&) {
    rethrowWrapped(kontext);
  }
}

// A text column; NULL gives "".
inline std::string txt(const db::Row& row, size_t i) { return row.at(i).asString(); }
// A number column; NULL gives 0.
inline double num(const db::Row& row, size_t i) {
  const db::Value& v = row.at(i);
  return v.isNull() ? 0.0 : v.asDouble();
}
inline int64_t ganz(const db::Row& row, size_t i) {
  const db::Value& v = row.at(i);
  return v.isNull() ? 0 : v.asInt();
}

// Day arithmetic on YYYY-MM-DD texts; invalid texts come back unchanged.
bool istDatum(const std::string& s);
std::string plusTage(const std::string& datum, int tage);

// The ids joined as an SQL list of placeholders, in chunks that stay far
// below every engine's limit of bound variables.
inline constexpr size_t kIdBlock = 500;

}  // namespace kh::vat
