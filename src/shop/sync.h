#pragma once
// The scheduled shop synchronisation: every connection due for its
// automatic sync pulls its new orders (with the failures of earlier runs)
// and imports them, and stores the result and the order-number cursor.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "shop/model.h"

namespace kh::shop {

struct SyncErgebnis {
  std::string Bericht;  // one line per event
  bool OK = true;
};

SyncErgebnis runShopSync(const db::DB& db, const std::string& dialect, const std::string& encryptionKey,
                         std::chrono::system_clock::time_point now);

// The new order-number cursor after a pull: the highest number of the
// pulled orders, but below the lowest number whose failure could not be
// recorded, so that the next pull returns that order again.
std::string FortgeschriebeneBestellnummer(const std::vector<Order>& orders, const std::string& bisher,
                                          const std::vector<std::string>& gescheitert);

}  // namespace kh::shop
