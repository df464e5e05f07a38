#pragma once
// The cancellation of an invoice that came from a shop order asks for the
// order's cancellation in the shop; the shop feedback reports it later.
#include <cstdint>

#include "db/db.h"

namespace kh::betriebe {

// Marks every shop order of the document for the cancellation report when
// its connection reports cancellations (status_on_cancelled is not "-"),
// the document is a finalised invoice, and nothing was paid on it. Run it
// inside the cancellation's transaction, before any offsetting payment is
// written. Throws kh::Error "Storno für den Shop konnte nicht vermerkt
// werden: …".
void ShopStornoAnfordern(db::Session& s, int64_t documentID);
void ShopStornoAnfordern(const db::DB& db, int64_t documentID);

}  // namespace kh::betriebe
