#pragma once
// The filters of an order pull started by hand (from-number, period,
// statuses) or continuing the last one, with the description the result
// message names them by, and the pull itself with its clean-up.
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "shop/model.h"

namespace kh::shop {

struct Connection;
class Adapter;

// What the user typed into the pull form of the connection list.
struct AbrufEingabe {
  std::string AbNummer;  // inclusive
  std::string DatumVon, DatumBis;  // year-month-day
  std::string Status;              // statuses separated by commas
  bool StatusGesendet = false;     // the status field was posted (also empty)
};

// The filters and their description. `jetzt` is the local date-time
// "YYYY-MM-DD HH:MM:SS" the 30-day look-back of a first continued pull
// counts from.
std::pair<OrderFilters, std::string> AbrufFilter(const Connection& c, const AbrufEingabe& e, const std::string& jetzt);

// Pulls at most `hoechstens` orders (0: the client pages itself); for
// clients other than Gambio a from-number also goes out as the since-number
// of its predecessor. Orders below the from-number (unless an exact number
// was asked) and repeated orders are dropped. `hinweis` is the client's note
// about the pull. Throws the client's error.
std::vector<Order> PullOrdersGefiltert(Adapter& a, const std::string& plattform, int64_t hoechstens,
                                       const OrderFilters& f, std::string& hinweis);

// Every article of the shop, page by page (50 each, at most 200000).
// Throws kh::Error "Artikelabruf ab Nr. <position>: <cause>".
std::vector<Product> AlleArtikelAbrufen(Adapter& a);

// The catalogue step of an order pull: runs only when the connection syncs
// its articles; when the shop keeps the stock, the pending stock changes
// are reported first.
struct KatalogSchritt {
  bool Gelaufen = false;
  std::string Text;  // "Artikel abgeglichen: …" or "Artikelabgleich fehlgeschlagen: …"
};
KatalogSchritt SyncCatalogIfEnabled(const db::DB& db, Adapter& a, const Connection& c);

}  // namespace kh::shop
