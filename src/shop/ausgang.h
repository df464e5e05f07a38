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
// Finalises and pays the draft of a paid PayPal order into the business's
// PayPal money account; the note, empty when there is nothing to say.
std::string paypalSofortVerbuchen(int64_t documentID, const ImportKontext& k, const Order& o);

}  // namespace kh::shop
