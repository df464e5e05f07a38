/*
 * Links receipt files to stock movements and finds a file's warehouse through that link. A booking
 * and its link row go through one transaction; the lookup reads the link table first and the
 * movement notes second.
 */
#include "betriebe/lager/lagerbelege.h"

namespace kh::betriebe {

void BelegAnBewegungTx(db::Tx& tx, int64_t bewegungID, const std::string& datei) {
  tx.exec("INSERT INTO `stock_movement_receipts` (`movement_id`, `file_name`) VALUES (?, ?)", {bewegungID, datei});
}

int64_t ManuelleBuchungMitBeleg(const StockRepository& repo, int64_t variantID, int64_t warehouseID, int64_t binID,
                                const std::string& typ, double menge, const std::string& notes, int64_t userID,
                                const Spur& spur, const std::string& belegDatei) {
  // Declared outside the lambda because a repeated attempt books again and gets a new id; the
  // value returned is the one from the last attempt.
  int64_t bewegung = 0;
  db::mitWiederholung([&] {
    db::Tx tx = repo.DB.begin();
    bewegung = repo.MoveBinSpurTx(tx, variantID, warehouseID, binID, binID <= 0, typ, menge, "manual", 0, notes, userID,
                                  spur);
    if (!belegDatei.empty()) BelegAnBewegungTx(tx, bewegung, belegDatei);
    tx.commit();
  });
  return bewegung;
}

std::optional<int64_t> LagerDesBelegs(const db::DB& db, const std::string& ordner, const std::string& datei) {
  auto zeile = db.queryOpt("SELECT m.`warehouse_id` FROM `stock_movement_receipts` b JOIN `stock_movements` m ON "
                           "m.`id` = b.`movement_id` WHERE b.`file_name` = ?",
                           {datei});
  if (!zeile) {
    std::string muster;
    // LIKE reads _ as any single character, so it gets the escape character in front, as does !
    // itself: a_1.pdf becomes a!_1.pdf.
    for (char c : "%[Beleg: " + ordner + "/" + datei + "]%") {
      if (c == '_' || c == '!') muster += '!';
      muster += c;
    }
    zeile = db.queryOpt(
        "SELECT `warehouse_id` FROM `stock_movements` WHERE `notes` LIKE ? ESCAPE '!' AND NOT EXISTS (SELECT 1 FROM "
        "`stock_movement_receipts` b WHERE b.`file_name` = ?) ORDER BY `id` LIMIT 1",
        {muster, datei});
  }
  if (!zeile) return std::nullopt;
  return zeile->get<int64_t>(0);
}

}  // namespace kh::betriebe
