#pragma once
// A draft owns no goods. What was booked out of stock for a draft before it
// was finalised (a shop order's import takes the order's goods out with
// its draft) goes back to stock when the draft goes, whoever deletes it:
// the user, the shop's cancellation, the import that makes a broken draft
// anew. One rule, in the deletion's transaction; a finalised invoice gives
// its goods back through its cancellation.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

struct EntwurfsRueckbuchung {
  int64_t Bewegungen = 0;  // return movements booked (one per variant, warehouse and bin)
  double Menge = 0;        // the pieces they brought back
};

// Books back, inside tx, the net withdrawal still standing for the draft:
// one "return" movement per variant, warehouse and bin, referencing the
// draft, so that its movements net to zero. Call it before the draft's row
// goes. Throws kh::Error (a refused movement fails the deletion: a draft
// never goes while its goods stay out).
EntwurfsRueckbuchung EntwurfsabgangZurueckbuchen(db::Tx& tx, const db::DB& db, int64_t documentID, int64_t userID,
                                                 const std::string& notiz);

}  // namespace kh::betriebe
