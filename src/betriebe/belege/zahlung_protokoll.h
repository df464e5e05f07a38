#pragma once
// What the deletion of a payment reads before it runs: the payment's row for
// the audit trail, its document, and the overpayment bookings its bank line
// brought with it.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// Every column of the payment by name (dates as year-month-day, the time of
// creation normalised); throws db::NoRows when it is missing.
boost::json::object ZahlungFuerProtokoll(const db::DB& db, int64_t paymentID);
// The payment's document; none when the payment is missing.
std::optional<int64_t> BelegDerZahlung(const db::DB& db, int64_t paymentID);
// The open overpayment bookings ("Überzahlung Rechnung …") of the bank line
// the payment was booked from, by id; empty when it came from none.
std::vector<int64_t> UeberzahlungsbuchungenDerZahlung(const db::DB& db, int64_t paymentID);

}  // namespace kh::betriebe
