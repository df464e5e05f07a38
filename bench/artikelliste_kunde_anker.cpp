// The anchor of bench/artikelliste_kunde.sh: the bare statements behind one
// answer of the article list for a customer, run through the SQLite C API
// on the benchmark's database for the given seconds: the article query
// itself (the server's own text), the category names of the hits, the list
// prices of the variants, the customer's and the group's prices, and the
// customer's article, category and group discounts. Every column of every
// row is read; no JSON is built. Prints the rows of the article query and
// the runs per second.
//   artikelliste_kunde_anker DB SECONDS CUSTOMER
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "betriebe/artikel/suchtreffer.h"
#include "anker_messung.h"

namespace {

sqlite3* db = nullptr;

// Prepares, binds the whole numbers, steps through every row and reads
// every column; `zeile` sees each row.
long lauf(const std::string& sql, const std::vector<int64_t>& werte,
          const std::function<void(sqlite3_stmt*)>& zeile = nullptr) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n%s\n", sqlite3_errmsg(db), sql.c_str());
    std::exit(1);
  }
  for (size_t i = 0; i < werte.size(); ++i) sqlite3_bind_int64(st, int(i + 1), werte[i]);
  long n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
    if (zeile) zeile(st);
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

std::string platzhalter(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DB SECONDS CUSTOMER\n", argv[0]);
    return 2;
  }
  const double sekunden = std::atof(argv[2]);
  const int64_t kunde = std::atoll(argv[3]);
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  auto [artikelSql, artikelWerte] = kh::betriebe::ArtikelTrefferAbfrage({}, 5000);
  // no words: the only bound value is the limit
  if (artikelWerte.size() != 1) return 1;
  std::vector<int64_t> grenze{5000};
  long zeilen = 0;
  const double rate = rundenJeSekunde(sekunden, [&] {
    std::vector<int64_t> varianten, artikelJeVariante;
    std::set<int64_t> artikelMenge;
    zeilen = lauf(artikelSql, grenze, [&](sqlite3_stmt* st) {
      varianten.push_back(sqlite3_column_int64(st, 0));
      artikelJeVariante.push_back(sqlite3_column_int64(st, 1));
      artikelMenge.insert(sqlite3_column_int64(st, 1));
    });
    std::vector<int64_t> artikel(artikelMenge.begin(), artikelMenge.end());
    lauf("SELECT l.`product_id`, k.`name` FROM `product_category_links` l JOIN `product_categories` k ON k.`id` = "
         "l.`category_id` WHERE l.`product_id` IN (" + platzhalter(artikel.size()) + ")",
         artikel);
    lauf("SELECT v.`id`, v.`price_net`, v.`price_gross`, p.`id`, p.`price_net`, p.`price_gross`, p.`tax_rate` FROM "
         "`product_variants` v CROSS JOIN `products` p ON p.`id` = v.`product_id` WHERE v.`id` IN (" +
             platzhalter(varianten.size()) + ")",
         varianten);
    std::vector<int64_t> mitKunde{kunde};
    mitKunde.insert(mitKunde.end(), artikelJeVariante.begin(), artikelJeVariante.end());
    lauf("SELECT `product_id`, `price_net` FROM `customer_product_prices` WHERE `customer_id` = ? AND "
         "`product_id` IN (" + platzhalter(artikelJeVariante.size()) + ")",
         mitKunde);
    lauf("SELECT g.`product_id`, g.`price_net` FROM `customers` c JOIN `customer_group_prices` g ON "
         "g.`customer_group_id` = c.`customer_group_id` WHERE c.`id` = ? AND c.`customer_group_id` > 0 AND "
         "`product_id` IN (" + platzhalter(artikelJeVariante.size()) + ")",
         mitKunde);
    lauf("SELECT `product_id`, `discount_pct` FROM `customer_discounts` WHERE `customer_id` = ? AND "
         "`product_id` IS NOT NULL ORDER BY `id`",
         {kunde});
    lauf("SELECT `category_id`, `discount_pct` FROM `customer_discounts` WHERE `customer_id` = ? AND `category_id` IS "
         "NOT NULL",
         {kunde});
    for (size_t von = 0; von < artikel.size(); von += 500) {
      std::vector<int64_t> teil(artikel.begin() + von, artikel.begin() + std::min(artikel.size(), von + 500));
      lauf("SELECT `id`, `category_id` FROM `products` WHERE `category_id` > 0 AND `id` IN (" +
               platzhalter(teil.size()) + ")",
           teil);
      lauf("SELECT `product_id`, `category_id` FROM `product_category_links` WHERE `product_id` IN (" +
               platzhalter(teil.size()) + ")",
           teil);
    }
    lauf("SELECT `id`, COALESCE(`parent_id`, 0), `name`, `sort` FROM `product_categories`", {});
    lauf("SELECT g.`name`, g.`discount_pct` FROM `customers` c JOIN `customer_groups` g ON g.`id` = "
         "c.`customer_group_id` WHERE c.`id` = ?",
         {kunde});
  });
  std::printf("rows %ld runs/s %.2f\n", zeilen, rate);
  sqlite3_close(db);
  return 0;
}
