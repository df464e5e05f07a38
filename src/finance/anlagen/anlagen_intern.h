#pragma once
// Helpers shared by the source files of the asset register.
#include <cstdint>
#include <string>

#include "db/db.h"
#include "finance/anlagen/anlagen.h"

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
void wertansatzTx(db::Tx& tx, int64_t assetID, const std::string& datum, double wert, const char* methode,
                  const std::string& notiz, int64_t userID);

}  // namespace kh::finance::anlagendetail
