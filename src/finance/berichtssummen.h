#pragma once
// Sums of the ledger the reports reconcile the equity with.
#include <cstdint>
#include <set>
#include <string>

#include "db/db.h"
#include "finance/ledger.h"

namespace kh::finance {

// The private withdrawals ("private_withdrawal") or deposits
// ("private_deposit") of the period on the equity accounts of that report
// key, never negative; a failed query is logged and thrown.
double PrivateBewegungen(const db::DB& db, const std::string& key, const std::string& from, const std::string& to,
                         const Betriebsbereich& bereich = {});

// Revenue less expenses of the period, from the ledger; throws on a failed
// sum, so that no reconciliation is built on a missing figure.
double Periodenergebnis(const db::DB& db, const std::string& from, const std::string& to,
                        const Betriebsbereich& bereich = {});

// The years the fiscal years start and end in, and the years with
// bookings (of one business when betriebID > 0), added to `jahre`.
void JahreDerGeschaeftsjahrAnfaenge(const db::DB& db, std::set<int>& jahre);
void JahreDerGeschaeftsjahrEnden(const db::DB& db, std::set<int>& jahre);
void JahreDerBuchungen(const db::DB& db, std::set<int>& jahre, int64_t betriebID = 0);

}  // namespace kh::finance
