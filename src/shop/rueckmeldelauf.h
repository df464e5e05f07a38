#pragma once
// The feedback run that pages start in the background after a payment, a
// label or a cancellation: every connection that needs feedback, with one
// result line each (for the log).
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::shop {

// One counting query: an active connection with status feedback set up, an
// Amazon invoice upload switched on, or a cancellation waiting. False when
// the count cannot be read (logged).
bool shopRueckmeldungAktiv(const db::DB& db);

// The feedback of every connection (connectionID 0) or of one; the lines
// "name: summary (elapsed)" and "name: upload summary", or the error text
// alone when the connections cannot be loaded.
std::vector<std::string> shopRueckmeldungLauf(const db::DB& db, const std::string& encryptionKey,
                                              int64_t connectionID);

// A duration as "850ms", "1.234s", "1m5.2s", "0s".
std::string dauerText(int64_t millisekunden);

}  // namespace kh::shop
