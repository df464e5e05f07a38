#pragma once
// What a sales document that came from a shop order tells its order: the
// cancellation of an invoice asks for the order's cancellation in the shop
// (the shop feedback reports it later); the deletion of its draft frees
// the order and says so on its open note; a draft whose PDF left the house
// counts as worked on, so that a cancellation in the shop keeps it.
#include <cstdint>
#include <string>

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

// The draft's fingerprint a shop order keeps once the draft's PDF was
// fetched or printed: no draft matches it, so the draft counts as worked on.
inline constexpr const char* kEntwurfAusgegeben = "ausgegeben";
// The draft's PDF was fetched or printed. A no-op for a document that no
// shop order holds. Throws kh::Error.
void ShopEntwurfAusgegeben(const db::DB& db, int64_t documentID);

// Inside the deletion's transaction of a draft: the shop orders holding it
// hold no document any more, and an open note on one of them says what
// happened (the draft deleted, the goods back in stock) until it is marked
// done. Throws kh::Error.
void ShopEntwurfGeloescht(db::Tx& tx, int64_t documentID, const std::string& belegNummer, double zurueck);

}  // namespace kh::betriebe
