/*
 * Counts the active, stock-keeping articles with a minimum above 0 whose stock, summed over all
 * variants and warehouses, lies below it.
 */
#include "betriebe/lager/lager.h"

namespace kh::betriebe {

db::Einzeilig StockRepository::ArtikelUnterMindestbestandFrage() {
  // No stock rows give a NULL sum, read as 0 and so counted; stock equal to the minimum is not.
  return {"SELECT COUNT(*) AS unter_mindestbestand FROM products p WHERE p.is_active = 1 AND p.track_stock = 1 AND "
          "p.min_stock > 0 AND COALESCE((SELECT SUM(l.quantity) FROM product_variants v JOIN stock_levels l ON "
          "l.variant_id = v.id WHERE v.product_id = p.id), 0) < p.min_stock",
          {}, 1};
}

int64_t StockRepository::ArtikelUnterMindestbestandAnzahl() const {
  const db::Einzeilig f = ArtikelUnterMindestbestandFrage();
  return DB.queryRow(f.sql, f.params).get<int64_t>(0);
}

}  // namespace kh::betriebe
