#pragma once
// A line that pays more than an invoice still asks for: only the open amount
// is recorded as payment, the surplus is booked in the same transaction
// against the bank's ledger account, first the dunning fee and default
// interest the latest dunning still claims (without VAT), then the rest as
// revenue at the invoice's VAT rate. Deleting the payment later cancels
// these bookings with it (web/belege/zahlungen: ueberzahlungZurZahlung).
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/belege/belege.h"
#include "betriebe/zahlungen/ueberzahlung.h"
#include "finance/bankimport/bankimport.h"

namespace kh::db {
class Session;
using Tx = Session;
}  // namespace kh::db

namespace kh::web {

class Server;

// The plan for the invoice (read under its lock by the caller) and the
// signed line amount.
betriebe::Ueberzahlung ueberzahlungsplan(Server& s, const betriebe::Document& d, double amount);

// Books the surplus in the caller's transaction; returns the bookings made
// (fee, interest, revenue; none without surplus). Throws when a rest has no
// revenue account or a posting fails: the caller's transaction then books
// nothing at all.
std::vector<int64_t> ueberzahlungBuchenTx(Server& s, db::Tx& tx, const betriebe::Ueberzahlung& plan,
                                          const betriebe::Document& d, const finance::BankImportTransaction& t,
                                          const finance::BankImport& lauf, int64_t geldkonto,
                                          const std::string& datum, int64_t userID);

// The note of the split for the user and the booking notes; "" without
// surplus.
std::string ueberzahlungsHinweis(const betriebe::Ueberzahlung& plan, const betriebe::Document& d);

}  // namespace kh::web
