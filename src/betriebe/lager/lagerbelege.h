#pragma once
// The receipt files of manual stock bookings and the movement each belongs to.
#include <cstdint>
#include <optional>
#include <string>

#include "betriebe/lager/lager.h"
#include "db/db.h"

namespace kh::betriebe {

// Links the stored file to its movement, in the booking's transaction.
void BelegAnBewegungTx(db::Tx& tx, int64_t bewegungID, const std::string& datei);
// A manual booking on a place (bin 0: spread over the bins) with its
// receipt file ("" for none) linked in the same transaction, retried on a
// lock conflict; returns the movement's id.
int64_t ManuelleBuchungMitBeleg(const StockRepository& repo, int64_t variantID, int64_t warehouseID, int64_t binID,
                                const std::string& typ, double menge, const std::string& notes, int64_t userID,
                                const Spur& spur, const std::string& belegDatei);
// The warehouse of the movement the file belongs to: the linked one; for a
// file stored before the link existed, the first movement whose note names
// it as "[Beleg: <ordner>/<datei>]" (and only while no movement is linked
// to it). None when no movement has it.
std::optional<int64_t> LagerDesBelegs(const db::DB& db, const std::string& ordner, const std::string& datei);

}  // namespace kh::betriebe
