// The anchor of the GAEB part of bench/aufgaben_gaeb.sh: the rows of one
// bill as bare SQL, without the repository, HTTP, session or template, in a
// loop on one thread.
//   gaeb_seiten_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME SECONDS LV ansicht | preise
// ansicht: the bill's row and every item with its product, and the documents
// made from it; preise: one transaction that writes unit price and total of
// every position, as a price post of the whole form does (two prices by
// turns). Prints
// "<views or posts per second> <rows>".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anker_db.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb SPEC SECONDS LV ansicht|preise\n", argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  const double sekunden = std::atof(argv[3]);
  const int64_t lv = std::atoll(argv[4]);
  const std::string art = argv[5];
  std::vector<std::pair<int64_t, double>> positionen;
  for (const auto& r : db.query("SELECT `id`, `quantity` FROM `gaeb_lv_items` WHERE `lv_id` = ? AND `node_type` = "
                                "'position' ORDER BY `sort_order`, `id`",
                                {lv}))
    positionen.emplace_back(r.get<int64_t>(0), r.get<double>(1));
  auto einmal = [&]() -> size_t {
    if (art == "ansicht") {
      size_t n = db.query("SELECT * FROM `gaeb_lvs` WHERE `id` = ?", {lv}).size();
      n += db.query("SELECT i.*, v.`sku`, p.`name`, COALESCE(v.`price_net`, p.`price_net`, 0) FROM `gaeb_lv_items` i "
                    "LEFT JOIN `product_variants` v ON v.`id` = i.`variant_id` LEFT JOIN `products` p ON p.`id` = "
                    "v.`product_id` WHERE i.`lv_id` = ? ORDER BY i.`sort_order`, i.`id`",
                    {lv})
               .size();
      n += db.query("SELECT `id`, `document_type`, `document_number`, `document_date`, `total_gross`, `status` FROM "
                    "`documents` WHERE `gaeb_lv_id` = ? ORDER BY `id` DESC LIMIT 50",
                    {lv})
               .size();
      return n;
    }
    // two prices by turns, as the benchmark's posts send them: each round
    // changes every position
    static int runde = 0;
    const double preis = ++runde % 2 ? 13.5 : 12.5;
    db::Tx tx = db.begin();
    for (const auto& [id, menge] : positionen)
      tx.exec("UPDATE `gaeb_lv_items` SET `unit_price` = ?, `total_price` = ? WHERE `id` = ?",
              {preis, preis * menge, id});
    tx.exec("UPDATE `gaeb_lvs` SET `updated_at` = CURRENT_TIMESTAMP WHERE `id` = ?", {lv});
    tx.commit();
    return positionen.size();
  };
  ankerMessen(sekunden, einmal);
  return 0;
}
