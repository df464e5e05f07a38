#pragma once
// A shop's catalogue taken into the articles: products, variants and
// categories with one mapping row per variant (shop_product_mapping) and
// per category (shop_category_mapping) that ties them to their ids in the
// shop. Subscription articles are left to the subscriptions. Each product
// is written in one transaction, so that a run broken off leaves whole
// products behind and the next run finds them through their mappings.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "shop/model.h"

namespace kh::shop {

class Adapter;

struct KatalogErgebnis {
  int64_t Artikel = 0;
  int64_t Varianten = 0;
  int64_t Kategorien = 0;  // created
  int64_t AboUebersprungen = 0;
  std::string Fehler;  // the error that ended the import; empty when it ran through

  // "Artikel abgeglichen: …" with the skipped subscription articles.
  std::string Text() const;
};

// Counts up to the failing product stay in the result beside its error.
KatalogErgebnis ImportCatalog(const db::DB& db, int64_t connectionID, int64_t betriebID,
                              const std::vector<Product>& produkte, int64_t defaultWarehouseID, bool shopOwnsStock);

// Sends the stock of every mapped variant (not of subscription articles) to
// the shop; the entries the shop accepted and those sent. Throws kh::Error
// "Zuordnungen konnten nicht geladen werden: …" before anything is sent.
std::pair<int64_t, int64_t> PushStockToShop(const db::DB& db, Adapter& a, int64_t connectionID);

// The warehouse of the import: the given one, else the business's first,
// else a new "SHOP-<business>". Throws kh::Error.
int64_t ensureDefaultWarehouse(const db::DB& db, int64_t betriebID, int64_t warehouseID);
// The unit id of a shop's unit word or code (C62 as the fallback, 0 when
// that is missing too).
int64_t einheitAusCode(const db::DB& db, const std::string& text);
// Fills the missing one of net and gross from the other (to 4 places).
std::pair<double, double> nettoBruttoErgaenzen(double net, double gross, double rate);
// The active tax rate row of the rate (free, standard or reduced first);
// 0 for a rate below zero or none.
int64_t resolveTaxRateID(const db::DB& db, double rate);
// The category slug of a name: runs of other characters than a-z and 0-9
// as "-", lower case, no "-" at either end.
std::string kategorieSlug(const std::string& name);

}  // namespace kh::shop
