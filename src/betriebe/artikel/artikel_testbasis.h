/*
 * Creates articles, warehouses and storage places through the repositories themselves, so that a
 * test gets its rows from one call and keeps just their ids. The number reader at the end serves
 * the checks that follow.
 */
#pragma once
// Small builders for the article and stock tests.
#include <string>

#include "betriebe/artikel/artikel.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/lager/lagerorte.h"
#include "db/db.h"

namespace kh::betriebe::testbasis {

struct NeuerArtikel {
  int64_t id = 0;
  int64_t variante = 0;  // the default variant
};

inline NeuerArtikel neuerArtikel(const db::DB& db, const std::string& sku, bool charge = false, bool serie = false,
                                 bool mhd = false, double ek = 0) {
  ProductInput in;
  in.SKU = sku;
  in.Name = "Artikel " + sku;
  in.Type = "physical";
  in.TaxRate = 19;
  in.PriceNet = 10;
  in.TrackStock = true;
  in.TrackBatches = charge;
  in.TrackSerial = serie;
  in.TrackExpiry = mhd;
  in.IsActive = true;
  in.CostPrice = ek;
  NeuerArtikel a;
  a.id = ProductRepository(db).Create(in);
  // Create gives back the article's id alone, so the default variant is looked up here; this needs
  // the article to have a row with `is_default` = 1 by now.
  a.variante = db.queryRow("SELECT `id` FROM `product_variants` WHERE `product_id` = ? AND `is_default` = 1", {a.id})
                   .get<int64_t>(0);
  return a;
}

inline int64_t neuesLager(const db::DB& db, const std::string& code, int64_t betrieb = 0) {
  return WarehouseRepository(db).Save(0, betrieb, code, "Lager " + code, "", true);
}

inline int64_t neuerPlatz(const db::DB& db, int64_t lager, const std::string& code) {
  return LagerplatzRepository(db).Speichern(0, lager, code, "", 0, true);
}

// NULL counts as 0, so a SUM over no rows compares like a number.
inline double zahl(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  auto r = db.queryRow(sql, p);
  return r.at(0).isNull() ? 0 : r.get<double>(0);
}

}  // namespace kh::betriebe::testbasis
