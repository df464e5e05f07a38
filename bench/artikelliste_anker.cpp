// The anchor of bench/artikelliste.sh: the bare SQL of one page of the
// article list, the count of the active articles and the 30 rows of one
// page (ids cut first, as the list does), both prepared once and run through the SQLite C API on the
// benchmark's database for the given seconds. Prints the rows of one page
// and the pages per second.
//   artikelliste_anker DB SECONDS OFFSET
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include "anker_messung.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DB SECONDS OFFSET\n", argv[0]);
    return 2;
  }
  const double sekunden = std::atof(argv[2]);
  const long offset = std::atol(argv[3]);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  const char* zaehlen = "SELECT COUNT(*) FROM `products` p WHERE p.`is_active` = 1";
  const char* seite =
      "SELECT p.`id`, p.`sku`, p.`name`, p.`description`, p.`short_description`, p.`type`, p.`category_id`, "
      "c.`name`, p.`tax_rate`, p.`tax_rate_id`, p.`price_net`, p.`price_gross`, p.`cost_price`, p.`track_stock`, "
      "p.`track_batches`, p.`track_serial`, p.`track_expiry`, p.`is_active`, p.`preferred_shipping_carrier_id`, "
      "p.`preferred_shipping_option`, p.`unit_id`, u.`name`, u.`code`, p.`weight_kg`, p.`manufacturer`, "
      "p.`manufacturer_sku`, p.`ean`, p.`amazon_asin`, p.`amazon_sku`, p.`ebay_item_number`, p.`ebay_sku`, "
      "p.`has_variants`, p.`min_stock`, COALESCE((SELECT SUM(sl.`quantity`) FROM `stock_levels` sl JOIN "
      "`product_variants` v ON v.`id` = sl.`variant_id` WHERE v.`product_id` = p.`id`), 0) AS `total_stock` FROM "
      "`products` p LEFT JOIN `product_categories` c ON c.`id` = p.`category_id` LEFT JOIN `units` u ON u.`id` = "
      "p.`unit_id` WHERE p.`id` IN (SELECT `id` FROM (SELECT p.`id` AS `id` FROM `products` p LEFT JOIN "
      "`product_categories` c ON c.`id` = p.`category_id` LEFT JOIN `units` u ON u.`id` = p.`unit_id` WHERE "
      "p.`is_active` = 1 ORDER BY p.`name` ASC, p.`id` ASC LIMIT 30 OFFSET ?) `seite`) ORDER BY p.`name` ASC, "
      "p.`id` ASC";
  sqlite3_stmt* z = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, zaehlen, -1, &z, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, seite, -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_bind_int64(s, 1, offset);
  long zeilen = 0, anzahl = 0;
  const double rate = rundenJeSekunde(sekunden, [&] {
    if (sqlite3_step(z) == SQLITE_ROW) anzahl = sqlite3_column_int64(z, 0);
    sqlite3_reset(z);
    long n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) sqlite3_column_text(s, c);
      ++n;
    }
    sqlite3_reset(s);
    zeilen = n;
  });
  std::printf("count %ld rows %ld pages/s %.1f\n", anzahl, zeilen, rate);
  sqlite3_finalize(z);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return 0;
}
