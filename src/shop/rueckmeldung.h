#pragma once
// Feedback to the shops: payments booked here, parcels sent with their
// tracking numbers and cancelled invoices are reported back to the shop
// order, each once. A run covers one connection; it is serialised within the
// process by one lock for all connections, and across processes (the
// service's scheduler and pages, the cron command) by a lease of the
// connection in the database, so that no report goes out twice.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"
#include "shop/model.h"

namespace kh::shop {

class Adapter;
struct Connection;

struct RueckmeldeErgebnis {
  int64_t Zahlungen = 0;
  int64_t Sendungen = 0;  // one per shipment, not per order
  int64_t Stornos = 0;
  std::vector<std::string> Fehler;  // in the order they arose

  // German summary; empty when there is nothing to say.
  std::string Text() const;
};

// Feedback of one connection; documentIDs empty for all its due orders.
// Does nothing for a missing database, adapter or an inactive connection.
// Cancellations first, then payments and shipments.
RueckmeldeErgebnis StatusRueckmelden(const db::DB& db, Adapter* a, const Connection* c,
                                     const std::vector<int64_t>& documentIDs = {});

// One due order of the status feedback.
struct rueckmeldeBestellung {
  int64_t id = 0;
  int64_t documentID = 0;
  std::string externalID;
  std::string nummer;  // external number, else the external id
  bool zahlungGemeldet = false;
  std::string belegNummer;
  bool bezahlt = false;
  std::string zahlungsDatum;  // year-month-day or empty
};

struct rueckmeldeSendung {
  int64_t id = 0;
  int64_t bestellung = 0;  // shop_orders.id the shipment is reported with
  std::string code;
  std::string carrier;  // carrier code in capitals, empty without carrier
  std::string url;
};

// The due orders in ascending id, read in one query. Throws kh::Error.
std::vector<rueckmeldeBestellung> ausstehendeBestellungen(const db::DB& db, const Connection& c,
                                                          const std::vector<int64_t>& documentIDs);
// The unreported shipments of all the given orders, in one query, by order
// and then shipment id. Throws kh::Error.
std::vector<rueckmeldeSendung> ausstehendeSendungen(const db::DB& db, const Connection& c,
                                                     const std::vector<rueckmeldeBestellung>& orders);

struct stornoBestellung {
  int64_t id = 0;
  std::string externalID;
  std::string nummer;
  std::string belegNummer;
  std::string stornoBeleg;
};

std::vector<stornoBestellung> ausstehendeStornos(const db::DB& db, int64_t connectionID,
                                                 const std::vector<int64_t>& documentIDs);
void stornoRueckmelden(const db::DB& db, Adapter& a, const Connection& c, const std::vector<int64_t>& documentIDs,
                       RueckmeldeErgebnis& r);
// Takes over the stock levels that the shop returned after a cancellation,
// plus this program's changes not yet reported; the failure texts.
std::vector<std::string> bestaendeUebernehmen(const db::DB& db, const Connection& c,
                                              const std::vector<BestandNachStorno>& bestaende,
                                              const std::string& grund);

// A German note on the shop orders of a cancelled invoice; empty when it
// has none. A failed read is logged and gives the empty text.
std::string StornoHinweis(const db::DB& db, int64_t documentID);

// A text as shop_push_message keeps it: beyond 255 characters the first 254
// and "…".
std::string rueckmeldeText(const std::string& s);

}  // namespace kh::shop
