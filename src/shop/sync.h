#pragma once
// The scheduled shop synchronisation: every connection due for its
// automatic sync pulls its new orders (with the failures of earlier runs)
// and imports them, and stores the result and the order-number cursor.
#include <chrono>
#include <functional>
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

class Adapter;
struct Connection;

// What the Amazon invoice upload of one connection says after the feedback:
// its summary (empty: nothing to say) and whether it holds errors.
struct UploadZeile {
  std::string Text;
  bool Fehler = false;
};
// The invoice upload needs the invoices' PDFs, which only the running
// service makes; it installs the upload at start. Without one (the "cron"
// command) the report says that the upload runs only in the service.
using RechnungsUploadFunktion = std::function<UploadZeile(const db::DB&, Adapter&, const Connection&)>;
void RechnungsUploadSetzen(RechnungsUploadFunktion f);
RechnungsUploadFunktion InstallierterRechnungsUpload();

// The feedback of phase 3 for every connection that needs it: status,
// cancellations and the invoice upload, one report line each.
void RueckmeldungenSenden(const db::DB& db, const std::string& encryptionKey, SyncErgebnis& r);

SyncErgebnis runShopSync(const db::DB& db, const std::string& dialect, const std::string& encryptionKey,
                         std::chrono::system_clock::time_point now);

// The new order-number cursor after a pull: the highest number of the
// pulled orders, but below the lowest number whose failure could not be
// recorded, so that the next pull returns that order again. Where the shop
// names its running id (Order::Folge), the number of the last order after
// the mark in that order, before the first such failure.
std::string FortgeschriebeneBestellnummer(const std::vector<Order>& orders, const std::string& bisher,
                                          const std::vector<std::string>& gescheitert);

}  // namespace kh::shop
