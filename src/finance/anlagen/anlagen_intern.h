#pragma once
// Helpers shared by the source files of the asset register.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "db/db.h"
#include "finance/anlagen/anlagen.h"
#include "finance/ledger.h"

namespace kh::finance::anlagendetail {

// SELECT list and joins that scanAsset reads.
extern const char* const kAssetSelect;
Asset scanAsset(const db::Row& r);
// The SQL condition limiting `column` (a fixed expression, never input) to
// the allowed businesses; the ids are written as numbers.
std::string betriebBedingung(const char* column, const Betriebsauswahl& erlaubt);
// " FOR UPDATE" on MariaDB; SQLite's write transaction already holds the
// one writer.
std::string sperre(db::Session& q);
// The value at the date with the latest manual valuation up to it already
// read (valuationAt without its query).
double wertZumStichtag(const Asset& a, const std::string& date, std::optional<double> manuell);
void wertansatzTx(db::Tx& tx, int64_t assetID, const std::string& datum, double wert, const char* methode,
                  const std::string& notiz, int64_t userID);

// The depreciation expense and asset accounts of an asset (as
// resolveExpenseAccountID and resolveAssetAccountID) read on a transaction.
std::pair<int64_t, bool> aufwandskontoTx(db::Tx& tx, const Asset& a);
std::pair<int64_t, bool> anlagekontoTx(db::Tx& tx, const Asset& a);

// Posts the plan's depreciation of a year for the asset (its row locked by
// the caller) on `datum`: the booking, the year's row, the book value and
// the valuation. false when the year is posted already or has no amount.
bool afaJahrBuchenTx(db::Tx& tx, const Asset& a, int year, const std::string& datum, int64_t aufwand,
                     int64_t anlage, int64_t userID);

// The VAT child row of a posted main row: the main row's record with the
// tax amount between the two given accounts, linked to its parent.
int64_t steuerUnterbuchungTx(db::Tx& tx, const ExactBookingInput& haupt, int64_t hauptID, const std::string& text,
                             int64_t soll, int64_t haben, double betrag, const std::string& quelle);

}  // namespace kh::finance::anlagendetail
