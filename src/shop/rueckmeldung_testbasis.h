/*
 * Each shop records a call before it decides on the answer, so its vectors hold refused and
 * failing calls too, while the shared file holds accepted ones alone. A test steers the answers
 * through the function members and fehlerBeiAnfrage. Rueckmeldewelt supplies the database side:
 * its constructor creates a business and one shop connection, and the helpers hang their rows on
 * those two ids. An order with its invoice comes first, because payments and shipments take the
 * invoice's id.
 */
#pragma once
// Tests only: a shop in this process that takes status, cancellation and
// label requests and records them (optionally also into a file shared by
// several processes), and a database with one connection and helpers for
// its orders, payments and shipments.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/error.h"
#include "common/uhr.h"
#include "db/db.h"
#include "shop/adapter.h"
#include "shop/connection.h"

namespace kh::shop::test {

// Saving and reading a connection both use this key, so access data is read with the key it was
// stored under.
inline const std::string kRueckmeldeKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Leaves out StornoMelder, so a dynamic_cast to that interface gives null for a plain Grundshop;
// Meldeshop adds it.
struct Grundshop : Adapter, StatusMelder, SendungsLeser {
  std::vector<StatusMeldung> status;
  std::function<PushResult(const StatusMeldung&)> statusAntwort;  // null: accepted
  std::map<std::string, std::vector<ShopSendung>> sendungen;
  // Holds the number of ids in each request, so its size is the number of requests, the failing
  // one included.
  std::vector<size_t> sendungsAnfragen;
  // With 2 the first request succeeds, the second throws and the third succeeds again.
  size_t fehlerBeiAnfrage = 0;  // 1-based request that fails, 0 none
  std::string protokoll;        // file that gets one line per accepted report

  void protokollieren(const std::string& zeile) const {
    if (protokoll.empty()) return;
    // The newline joins the text first so that the line leaves in a single write; with O_APPEND,
    // processes sharing the file then add lines at its end instead of overwriting each other's.
    const std::string z = zeile + "\n";
    const int fd = ::open(protokoll.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) throw Error("Protokoll des Test-Shops nicht zu öffnen");
    // A short write counts as failure just like -1. The result is kept so that the descriptor is
    // closed before anything is thrown.
    const bool ganz = ::write(fd, z.data(), z.size()) == ssize_t(z.size());
    ::close(fd);
    if (!ganz) throw Error("Protokoll des Test-Shops nicht geschrieben");
  }

  std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
  std::vector<Order> PullOrders(const OrderFilters&, int64_t) override { return {}; }
  std::vector<Product> PullProducts(int64_t, int64_t) override { return {}; }
  PushResult PushProduct(const ProductPush&) override { return {}; }
  PushResult PushStock(const std::string&, double) override { return {}; }
  ConnectionTestResult TestConnection() override { return {true, "", ""}; }

  PushResult MeldeStatus(const StatusMeldung& m) override {
    // Stored before statusAntwort runs, so that function already finds the current report in the
    // vector, and a throw from it loses nothing.
    status.push_back(m);
    PushResult r = statusAntwort ? statusAntwort(m) : PushResult{true, "", ""};
    // An accepted payment report with two tracking entries writes three lines; one with another
    // Anlass and no tracking writes none.
    if (r.OK) {
      if (m.Anlass == "zahlung") protokollieren("zahlung " + m.ExternalID);
      for (const auto& t : m.Tracking) protokollieren("versand " + t.Code);
    }
    return r;
  }
  std::map<std::string, std::vector<ShopSendung>> SendungenLesen(const std::vector<std::string>& ids) override {
    // Recording first makes the size the 1-based number of this request. It is at least 1 here, so
    // fehlerBeiAnfrage = 0 never matches.
    sendungsAnfragen.push_back(ids.size());
    if (sendungsAnfragen.size() == fehlerBeiAnfrage) throw Error("Shop nicht erreichbar");
    std::map<std::string, std::vector<ShopSendung>> out;
    // An id without an entry is absent from the result rather than mapped to an empty list, and a
    // repeated id yields one entry.
    for (const auto& id : ids)
      if (auto it = sendungen.find(id); it != sendungen.end()) out[id] = it->second;
    return out;
  }
};

struct Meldeshop : Grundshop, StornoMelder {
  std::vector<StornoMeldung> storno;
  std::function<StornoAntwort(const StornoMeldung&)> stornoAntwort;  // null: accepted and booked back

  StornoAntwort MeldeStorno(const StornoMeldung& m) override {
    storno.push_back(m);
    StornoAntwort r;
    // A set function decides the whole answer, RestockErledigt included; the default below applies
    // only without one.
    if (stornoAntwort) r = stornoAntwort(m);
    else {
      r.OK = true;
      r.RestockErledigt = true;
    }
    if (r.OK) protokollieren("storno " + m.ExternalID);
    return r;
  }
};

struct Rueckmeldewelt {
  db::DB db;
  int64_t betrieb = 0, verbindungsID = 0;

  struct Bestellung {
    int64_t bestellung = 0, beleg = 0;
    std::string external;
  };

  explicit Rueckmeldewelt(db::DB d) : db(std::move(d)) {
    // The business must exist first, since the connection and later rows carry its id.
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden");
    ConnectionInput in;
    in.BetriebID = betrieb;
    in.Name = "Fake";
    in.Platform = "gambio";
    in.BaseURL = "https://shop.example";
    in.IsActive = in.SyncOrders = true;
    in.SyncMode = "manual";
    in.StatusOnPaid = "bezahlt";
    in.StatusOnShipped = "versendet";
    in.Zugang.APIToken = "t";
    verbindungsID = Repository(db, kRueckmeldeKey).Save(0, in);
    // Runs without a WHERE, so it sets every connection in the table. The date lies before the
    // fixed invoice date used in bestellung().
    db.exec("UPDATE `shop_connections` SET `status_push_since` = '2026-01-01 00:00:00'");
  }
  // Reads from the database on each call, so changes made since the last one show up.
  Connection verbindung() const { return Repository(db, kRueckmeldeKey).Get(verbindungsID); }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) const { return db.queryRow(sql, p).get<int64_t>(0); }
  std::string text(const std::string& sql, const db::Params& p = {}) const {
    return db.queryRow(sql, p).get<std::string>(0);
  }

  // An order with its finalised invoice in the given status.
  Bestellung bestellung(const std::string& nr, std::string belegNummer, const std::string& status) const {
    // For nr "7" the invoice becomes "RE-7" and the external id "id7".
    if (belegNummer.empty()) belegNummer = "RE-" + nr;
    Bestellung b;
    b.external = "id" + nr;
    // The invoice goes in before the order because the order row stores its id.
    b.beleg = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                      "`status`, `is_locked`, `total_gross`) VALUES (?, 'invoice', ?, '2026-06-01', ?, 1, 119)",
                      {betrieb, belegNummer, status})
                  .lastInsertId;
    // The order date moves with the clock, unlike the invoice date.
    b.bestellung = db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, "
                           "`order_date`, `document_id`) VALUES (?, ?, ?, ?, ?)",
                           {verbindungsID, b.external, nr, uhr::heuteISO(-1) + " 08:00:00", b.beleg})
                       .lastInsertId;
    return b;
  }
  // erfasst fills created_at separately from the payment date, so a payment can be recorded later
  // than it was made.
  void zahlung(int64_t beleg, const std::string& datum, double betrag, const std::string& art,
               const std::string& erfasst) const {
    db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `created_at`) VALUES (?, ?, ?, "
            "?, ?)",
            {beleg, datum, betrag, art, erfasst});
  }
  int64_t carrier(const std::string& code) const {
    return db.exec("INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) VALUES (?, ?, ?, "
                   "'dhl_parcel_de')",
                   {betrieb, code, code})
        .lastInsertId;
  }
  // A label made here for the document (carrier 0: none).
  int64_t sendung(int64_t beleg, const std::string& nummer, int64_t carrierID, const std::string& erstellt) const {
    // A carrier id of 0 or below and an empty tracking number are stored as NULL, not as 0 or an
    // empty string.
    return db
        .exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `status`, "
              "`tracking_number`, `recipient_name1`, `recipient_street`, `recipient_zip`, `recipient_city`, "
              "`created_at`) VALUES (?, ?, ?, 'created', ?, 'Eva', 'Weg 1', '10115', 'Berlin', ?)",
              {betrieb, carrierID > 0 ? db::Value(carrierID) : db::Value(), beleg,
               nummer.empty() ? db::Value() : db::Value(nummer), erstellt})
        .lastInsertId;
  }
  // Product and variant share the sku, which also serves as product name; the id returned is the
  // variant's.
  int64_t variante(const std::string& sku) const {
    const int64_t p = db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`, `type`, `tax_rate`, `price_net`) "
                              "VALUES (?, ?, 1, 'physical', 19, 10)",
                              {sku, sku})
                          .lastInsertId;
    return db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `price_net`) VALUES (?, ?, 10)", {p, sku})
        .lastInsertId;
  }
};

}  // namespace kh::shop::test
