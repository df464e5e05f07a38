#pragma once
// The two follow-ups of a newly imported order: the stock withdrawal of its
// goods against the new draft (only where this program keeps the stock),
// and the immediate booking of a paid PayPal order.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "shop/model.h"

namespace kh::betriebe {
class StockRepository;
}

namespace kh::shop {

struct ImportKontext;

struct AusgangErgebnis {
  int64_t Gebucht = 0;
  std::string Fehler;  // the last failed booking; the other lines are booked regardless
};
AusgangErgebnis BookOutgoingStock(const betriebe::StockRepository* stock, int64_t warehouseID, int64_t documentID,
                                  const std::string& orderNumber, const std::vector<OrderItem>& items,
                                  const ImportKontext& k);
// Whether the shop keeps the connection's stock; false when unreadable.
bool shopFuehrtBestand(const db::DB& db, int64_t connectionID);

// Paid, or the reason why not.
std::pair<bool, std::string> paypalBezahlt(const Order& o);

// The immediate booking of a paid PayPal order is part of the order's
// import: its draft, the finalisation and the payment commit together, or
// nothing does and the next pull takes the order again. What it needs is
// read before the order's transaction (the money account may be set up
// then); a database failure there is thrown.
struct PaypalVorlauf {
  bool Buchen = false;   // finalise and pay in the order's transaction
  std::string Hinweis;   // why not, when not
  int64_t Buchungskonto = 0, Bankkonto = 0;
  std::string KontoFehler;  // finalised, but no payment: the reason
};
PaypalVorlauf paypalVorbereiten(const ImportKontext& k, const Order& o);
struct PaypalFolgen {
  bool Finalisiert = false, Bezahlt = false;
};
// Inside the order's transaction: finalises the draft and records the
// payment into the business's PayPal money account. A refusal of either
// step takes back that step alone and is the note; a database failure is
// thrown, so the order's transaction commits nothing. The note, empty when
// there is nothing to say.
std::string paypalImEntwurfVerbuchen(db::Tx& tx, int64_t documentID, const ImportKontext& k, const Order& o,
                                     const PaypalVorlauf& v, PaypalFolgen& folgen);
// After the commit: the document events of what was done.
void paypalFolgenMelden(const ImportKontext& k, int64_t documentID, const PaypalFolgen& f);
// The same for a draft that is stored already, in a transaction of its own.
std::string paypalSofortVerbuchen(int64_t documentID, const ImportKontext& k, const Order& o);

}  // namespace kh::shop
