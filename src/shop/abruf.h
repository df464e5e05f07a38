#pragma once
// The building blocks of every order pull, the scheduled one and the one
// started on the shop page: the filters and their description, the pull
// with its clean-up, the note on orders held back by the status filter, the
// order-number cursor, and the catalogue pull of connections that
// synchronise their products.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "shop/model.h"
#include "shop/nachlese.h"

namespace kh::shop {

class Adapter;
struct Connection;

// The hand-made pull of the shop page.
struct AbrufVorgabe {
  std::string FromNumber;  // "since_number"
  std::string DateFrom;    // "date_from"
  std::string DateTo;      // "date_to"
  std::string OrderStatusFilter;      // "order_status_filter"
  bool HasOrderStatusFilter = false;  // the form carried the field, even empty
};

// ---- the look-back of a regular pull: shop/nachlese.h ----------------------
// A change time ahead of the shop's now (an import with a date ahead)
// never carries a place past it: the changes still to come before it would
// be passed over. The client reads such an order again on every pull until
// its time has come.
bool ZeitVoraus(std::chrono::system_clock::time_point zeit, std::chrono::system_clock::time_point jetzt);

// The filters of a pull and their German description.
std::pair<OrderFilters, std::string> AbrufFilter(const Connection& c, const std::optional<AbrufVorgabe>& vorgabe);
std::string EffectiveSinceNumber(const Connection& c, const std::string& explizit);
// 0 (no limit) for Gambio and for the marketplaces, whose pull takes the
// part of its time window that fits one pull whole; 100 for every other
// platform (Shopware and WooCommerce: 100 new and 100 changed orders).
int64_t AbrufObergrenze(const Connection& c);

struct AbrufErgebnis {
  std::vector<Order> Orders;
  std::string Hinweis;  // the adapter's note on the pull
  // Whether the pull moves the connection's marks (the last order number,
  // the time of the last pull, its place): only the regular pull; one by
  // hand with a number, a period or statuses of its own leaves out orders
  // the marks would pass.
  bool MarkenBewegen = false;
  // Where the connection's next regular pull goes on, as the client keeps
  // its place (Fortsetzer); empty optional: what is stored stays.
  std::optional<std::string> Fortsetzung;
};
// What the connection keeps after this pull, started at beginn: Marke, the
// time of the last order pull (the start itself), and where the next
// regular pull goes on; nothing after a pull by hand with statuses of its own.
// The place moves only when every order of the pull went in or had its
// failure recorded (allesErfasst): otherwise the next pull reads the same
// changes again, since the unique order key keeps what is read twice from
// being imported twice.
struct AbrufStand {
  std::optional<std::chrono::system_clock::time_point> Marke;
  std::optional<std::string> Fortsetzung;  // empty optional: keep the stored one
};
AbrufStand AbrufZeitmarke(const AbrufErgebnis& r, std::chrono::system_clock::time_point beginn, bool allesErfasst);
// Passes the adapter's error on unchanged (kh::Error).
AbrufErgebnis PullOrdersGefiltert(Adapter& a, int64_t limit, const OrderFilters& f);
// The order number before this one, zero-padded (1000 → 0999); empty for 0
// or less; a number with other characters than digits comes back trimmed.
std::string vorgaengerNummer(const std::string& nummer);
// 2026-03-07 → 07.03.2026; other texts unchanged.
std::string deDatum(const std::string& datum);
std::string ZurueckgehaltenHinweis(const db::DB& db, int64_t connectionID, Adapter& a);
std::string HighestOrderNumber(const std::string& bisher, const std::vector<Order>& orders);

// All products of the shop, 50 a page; the products so far and the error
// "Artikelabruf ab Nr. …" when a page fails, or "Artikelabruf: mehr als …"
// when the shop holds more than the 200,000 read (empty when neither).
std::pair<std::vector<Product>, std::string> AlleArtikelAbrufen(Adapter& a);

struct KatalogAbgleich {
  bool Ausgefuehrt = false;
  int64_t Artikel = 0, Varianten = 0, Kategorien = 0, AboUebersprungen = 0;
  std::string Fehler;
  std::string Text;
  std::string BestandText;
};
// Reports the stock first when the shop keeps it, then pulls and imports
// the catalogue; nothing for a connection without product sync.
KatalogAbgleich SyncCatalogIfEnabled(const db::DB& db, Adapter& a, const Connection& c);

}  // namespace kh::shop
