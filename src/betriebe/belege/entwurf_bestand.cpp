/*
 * Undoes a draft's remaining stock withdrawals within the caller's transaction and reports how
 * much went back.
 */
#include "betriebe/belege/entwurf_bestand.h"

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/lager/lager.h"
#include "money/money.h"

namespace kh::betriebe {

EntwurfsRueckbuchung EntwurfsabgangZurueckbuchen(db::Tx& tx, const db::DB& db, int64_t documentID, int64_t userID,
                                                 const std::string& notiz) {
  EntwurfsRueckbuchung r;
  StockRepository lager(db);
  for (const auto& b : belegBewegungenIn(tx, documentID)) {
    // Withdrawals arrive as negative sums: -3 becomes a return of 3, while zero or positive sums
    // fall below the threshold and book nothing.
    const double menge = money::RoundN(-b.menge, 4);
    if (menge < 0.00005) continue;
    try {
      lager.MoveBinTx(tx, b.variantID, b.warehouseID, b.binID, "return", menge, "document", documentID, notiz, userID);
    } catch (...) {
      belegFehlerWeiter("Lagerabgang des Entwurfs konnte nicht zurückgebucht werden");
    }
    ++r.Bewegungen;
    r.Menge = money::RoundN(r.Menge + menge, 4);
  }
  return r;
}

}  // namespace kh::betriebe
