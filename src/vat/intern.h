#pragma once
// Helpers shared by the files of the VAT package.
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// The ids of the accounts carrying one of the report keys (`schluessel`, an
// SQL list of constants such as "('vat', 'input_vat')").
std::vector<int64_t> kontenMitSchluessel(const db::DB& db, const std::string& schluessel);

// The rows of a query on `bookings` b whose debit or credit account is one of
// `konten`, read in two halves that each find their postings through their
// own account's index: the debit half, then the credit half without the
// postings the debit half had. One condition with an OR over both sides (or
// a subquery of ids) let the engines walk every posting of the period or, on
// MariaDB, merge both indexes row by row. `sql` is "SELECT … FROM `bookings`
// b … WHERE …" with `params`; `ordnung` names the columns (from 0) of the
// booking date and the id to sort the rows by, none for no order. No
// accounts, no rows and no query.
db::Rows aufKontenLesen(const db::DB& db, const std::string& sql, const db::Params& params,
                        const std::vector<int64_t>& konten, std::optional<std::pair<size_t, size_t>> ordnung);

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

// The amount columns of a stored return (BetragsSpalten) as a column list
// of a statement.
std::string betragsSpaltenSQL();

// Day arithmetic on YYYY-MM-DD texts; invalid texts come back unchanged.
bool istDatum(const std::string& s);
std::string plusTage(const std::string& datum, int tage);

// The ids joined as an SQL list of placeholders, in chunks that stay far
// below every engine's limit of bound variables.
inline constexpr size_t kIdBlock = 500;

// Runs the query once per block of ids ("%s" stands for the placeholders),
// the ids appended after the fixed parameters.
void jeIdBlock(const db::DB& db, const std::string& sql, const db::Params& vorne, const std::vector<int64_t>& ids,
               const std::function<void(const db::Row&)>& zeile);
// The ids sorted and made distinct.
std::vector<int64_t> einmalig(std::vector<int64_t> ids);

}  // namespace kh::vat
