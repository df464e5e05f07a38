// The shop order import and the catalogue import at scale on SQLite (and on
// the MariaDB test server when KH_TEST_MARIADB names it), each beside bare
// inserts of the same rows, one transaction per order or product as the
// imports write them.
//   shop_bench <orders> <products> [mariadb]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anweisungen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/nummernkreise.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "shop/import.h"
#include "shop/katalog.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using uhr_t = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a run can't distort a span.
static double sekunden(uhr_t::time_point a) { return std::chrono::duration<double>(uhr_t::now() - a).count(); }

// Turns two readings of the statement counter into statements per order or product, with one
// statement taken off the difference: readings of 100 and 601 over 10 orders give 50. A negative
// first reading yields -1, which the callers take as "no count" and then leave out that line of
// output. The floor of 1 keeps n = 0 from dividing by zero.
static double jeEinheit(long a, long b, long n) { return a < 0 ? -1 : double(b - a - 1) / double(std::max(1L, n)); }

// Builds order i from its index alone, so every run imports the same data. External number,
// customer id, last name and e-mail all derive from 100000 + i, which gives each order a buyer of
// its own, while the three SKUs repeat across orders.
static shop::Order bestellung(long i) {
  shop::Order o;
  o.ExternalID = std::to_string(100000 + i);
  o.ExternalNumber = o.ExternalID;
  o.OrderDate = "2026-03-01 10:00:00";
  o.Status = "processing";
  o.Currency = "EUR";
  // Matches the label of the payment method that messen inserts for the business; change both
  // together.
  o.PaymentMethod = "Vorkasse";
  o.Customer.ExternalID = "C" + o.ExternalID;
  o.Customer.FirstName = "Eva";
  o.Customer.LastName = "Kunde " + o.ExternalID;
  o.Customer.Email = "k" + o.ExternalID + "@example.org";
  o.Customer.Addresses.Billing = {"", "", "", "Hauptstr.", "5", "10115", "Berlin", "", "DE", ""};
  for (int z = 0; z < 3; ++z) {
    shop::OrderItem it;
    it.SKU = "ART-" + std::to_string(z);
    it.Name = "Artikel " + std::to_string(z);
    it.Qty = z + 1;
    it.UnitPriceGross = 11.9;
    it.TaxRate = 19;
    o.Items.push_back(it);
    // Quantities 1, 2 and 3 at 11.9 add up to 71.4, the 7140 cents per order that messen checks
    // after the import.
    o.TotalGross += 11.9 * (z + 1);
  }
  return o;
}

// Runs import, check and anchor first for orders, then for products, on one database. The checks
// count whole tables, so the database must hold no documents, variants or mappings beforehand, and
// the anchors must follow their imports, whose rows they add to and partly use.
static void messen(const char* motor, const db::DB& db, long n, long m) {
  const int64_t betrieb =
      db.exec("INSERT INTO `betriebe` (`slug`, `name`, `tax_scheme`, `customer_prefix`) VALUES ('s', 'Shop GmbH', "
              "'standard', 'K')")
          .lastInsertId;
  db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`) VALUES (?, 'bank_transfer', "
          "'Vorkasse')",
          {betrieb});
  const int64_t verbindung = db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) "
                                     "VALUES (?, 'Bench', 'gambio', 'https://shop.example')",
                                     {betrieb})
                                 .lastInsertId;
  betriebe::Numbering nummern(db);
  betriebe::CustomerRepository kunden(db, &nummern);
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  // The context holds plain pointers to kunden and belege, and kunden one to nummern, so these
  // locals have to outlive every ImportOrder call.
  shop::ImportKontext k;
  k.DB = db;
  k.ConnectionID = verbindung;
  k.Customers = &kunden;
  k.Betrieb = betriebe::Repository(db).Get(betrieb);
  k.Invoices = &belege;
  // The counter is read before the clock starts and again only after the time is taken, so its own
  // cost stays out of the measured seconds. The other three measurements keep the same order.
  long z0 = anweisungen(db);
  auto t = uhr_t::now();
  long fehler = 0;
  for (long i = 0; i < n; ++i) {
    std::string f;
    // The order is built inside the timed loop, so its construction counts towards the import
    // time.
    shop::ImportOrder(k, verbindung, bestellung(i), f);
    // A failed order doesn't stop the run. Only the first three messages are printed, and the
    // counter rises only when there is a message; failures beyond that show up in the totals
    // checked below.
    if (!f.empty() && fehler++ < 3) std::printf("[%s] Fehler: %s\n", motor, f.c_str());
  }
  const double importS = sekunden(t);
  const double importN = jeEinheit(z0, anweisungen(db), n);
  // What was timed must be what was asked for: one draft of three lines per
  // order, each at the order's total to the cent.
  const auto drafts = db.queryRow("SELECT COUNT(*), COALESCE(SUM(ROUND(`total_gross` * 100)), 0), (SELECT COUNT(*) "
                                  "FROM `document_items`) FROM `documents`");
  // Each total is rounded to cents before summing, so floating-point remainders can't pile up over
  // many orders. For n = 10000 the query must give 10000 drafts, 71400000 cents and 30000 lines.
  if (drafts.get<int64_t>(0) != n || drafts.get<int64_t>(1) != n * 7140 || drafts.get<int64_t>(2) != 3 * n)
    std::printf("[%s] FALSCH: %lld Entwürfe, %lld Cent, %lld Positionen\n", motor, (long long)drafts.get<int64_t>(0),
                (long long)drafts.get<int64_t>(1), (long long)drafts.get<int64_t>(2));

  // The anchor: the same customer, address, mapping, order row, draft and
  // three lines, one transaction per order.
  z0 = anweisungen(db);
  t = uhr_t::now();
  for (long i = 0; i < n; ++i) {
    // The range from 900000 and the A prefixes keep the anchor's numbers and external ids apart
    // from the imported ones, which share the same tables and connection.
    const std::string nr = std::to_string(900000 + i);
    auto tx = db.begin();
    const int64_t c = tx.exec("INSERT INTO `customers` (`customer_number`, `first_name`, `last_name`, `email`) VALUES "
                              "(?, 'Eva', ?, ?)",
                              {"A-" + nr, "Kunde " + nr, "a" + nr + "@example.org"})
                          .lastInsertId;
    tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `house_number`, `zip_code`, "
            "`city`, `country`) VALUES (?, 'both', 'Hauptstr.', '5', '10115', 'Berlin', 'DE')",
            {c});
    tx.exec("INSERT INTO `shop_customer_mapping` (`shop_connection_id`, `customer_id`, `external_id`) VALUES (?, ?, ?)",
            {verbindung, c, "A" + nr});
    const int64_t row = tx.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `customer_id`, "
                                "`order_date`, `total_gross`) VALUES (?, ?, ?, '2026-03-01 10:00:00', 71.4)",
                                {verbindung, "A" + nr, c})
                            .lastInsertId;
    const int64_t d = tx.exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `status`, "
                              "`document_number`, `document_date`, `total_gross`) VALUES (?, ?, 'invoice', 'draft', ?, "
                              "'2026-03-01', 71.4)",
                              {betrieb, c, "A-" + nr})
                          .lastInsertId;
    for (int z = 0; z < 3; ++z)
      tx.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `unit_price_net`, `line_net`, "
              "`tax_rate`) VALUES (?, 'Artikel', ?, 10, ?, 19)",
              {d, z + 1, 10.0 * (z + 1)});
    // The order row is written before the draft exists, so its document id can only be filled in
    // afterwards. The check below counts this link for imported and anchor orders alike.
    tx.exec("UPDATE `shop_orders` SET `document_id` = ? WHERE `id` = ?", {d, row});
    tx.commit();
  }
  const double ankerS = sekunden(t);
  const double ankerN = jeEinheit(z0, anweisungen(db), n);
  // The tables now hold the rows of both passes, hence twice n documents and linked orders, and 3
  // + 3 lines per order.
  if (db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0) != 2 * n ||
      db.queryRow("SELECT COUNT(*) FROM `document_items`").get<int64_t>(0) != 6 * n ||
      db.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `document_id` IS NOT NULL").get<int64_t>(0) != 2 * n)
    std::printf("[%s] FALSCH: der Anker schrieb nicht, was er soll\n", motor);
  std::printf("[%s] ImportOrder: %ld orders of 3 lines %.2f s (%.2f ms each); anchor bare inserts %.2f s; ratio %.1f\n",
              motor, n, importS, 1000 * importS / std::max(1L, n), ankerS, importS / ankerS);
  if (importN >= 0) std::printf("[%s] statements per order: import %.1f, anchor %.1f\n", motor, importN, ankerN);

  // The catalogue.
  std::vector<shop::Product> katalog;
  // The whole catalogue is built before the clock starts, because ImportCatalog takes it in a
  // single call.
  for (long i = 0; i < m; ++i) {
    shop::Product p;
    p.ExternalID = "P" + std::to_string(i);
    p.SKU = "SKU-" + std::to_string(i);
    p.Name = "Produkt " + std::to_string(i);
    p.PriceNet = 10;
    p.PriceGross = 11.9;
    p.TaxRate = 19;
    p.IsActive = 1;
    p.HasVariants = 1;
    // The products share at most 20 categories: product 23 lands in K3, as do products 3 and 43.
    p.Categories = {{"K" + std::to_string(i % 20), "", "Kategorie " + std::to_string(i % 20), "", "", 0, 1, true}};
    for (int v = 0; v < 3; ++v) {
      shop::ProductVariant pv;
      pv.ExternalID = p.ExternalID + "-" + std::to_string(v);
      pv.SKU = p.SKU + "-" + std::to_string(v);
      pv.PriceNet = 10;
      pv.PriceGross = 11.9;
      pv.IsActive = 1;
      p.Variants.push_back(pv);
    }
    katalog.push_back(p);
  }
  // With zero products the function ends here, so a run can measure orders alone.
  if (m == 0) return;
  z0 = anweisungen(db);
  t = uhr_t::now();
  const shop::KatalogErgebnis r = shop::ImportCatalog(db, verbindung, betrieb, katalog, 0, false);
  const double katalogS = sekunden(t);
  const double katalogN = jeEinheit(z0, anweisungen(db), m);
  if (!r.Fehler.empty()) std::printf("[%s] Fehler: %s\n", motor, r.Fehler.c_str());
  // Counted before the anchor adds variants of its own, and before z0 is read again, so this query
  // enters neither the time nor the statement count.
  const int64_t varianten = db.queryRow("SELECT COUNT(*) FROM `product_variants`").get<int64_t>(0);
  z0 = anweisungen(db);
  t = uhr_t::now();
  for (long i = 0; i < m; ++i) {
    const std::string nr = std::to_string(i);
    auto tx = db.begin();
    const int64_t p = tx.exec("INSERT INTO `products` (`sku`, `name`, `type`, `tax_rate`, `price_net`, `price_gross`, "
                              "`track_stock`, `has_variants`, `is_active`) VALUES (?, ?, 'physical', 19, 10, 11.9, 1, "
                              "1, 1)",
                              {"ANKER-" + nr, "Produkt " + nr})
                          .lastInsertId;
    // Links the anchor product to the category with the lowest id, which relies on the categories
    // the catalogue import has just written.
    tx.exec("INSERT INTO `product_category_links` (`product_id`, `category_id`, `is_primary`) SELECT ?, MIN(`id`), 1 "
            "FROM `product_categories`",
            {p});
    // The first of the three variants is the default one. Each gets its own mapping row, and all
    // three name the same external parent.
    for (int v = 0; v < 3; ++v) {
      const int64_t var = tx.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `price_net`, `price_gross`, "
                                  "`is_default`, `is_active`) VALUES (?, ?, 10, 11.9, ?, 1)",
                                  {p, "ANKER-" + nr + "-" + std::to_string(v), v == 0 ? 1 : 0})
                              .lastInsertId;
      tx.exec("INSERT INTO `shop_product_mapping` (`shop_connection_id`, `variant_id`, `external_id`, "
              "`external_parent_id`, `external_sku`) VALUES (?, ?, ?, ?, ?)",
              {verbindung, var, "A" + nr + "-" + std::to_string(v), "A" + nr, "ANKER-" + nr});
    }
    tx.commit();
  }
  const double ankerK = sekunden(t);
  const double ankerKN = jeEinheit(z0, anweisungen(db), m);
  // The import must have left 3 variants per product by itself; with the anchor's there are 6, and
  // as many mappings. For m = 5000 that is 15000 and then 30000.
  if (varianten != 3 * m || db.queryRow("SELECT COUNT(*) FROM `product_variants`").get<int64_t>(0) != 6 * m ||
      db.queryRow("SELECT COUNT(*) FROM `shop_product_mapping`").get<int64_t>(0) != 6 * m)
    std::printf("[%s] FALSCH: %lld Varianten aus dem Katalog, der Anker oder die Zuordnungen weichen ab\n", motor,
                (long long)varianten);
  std::printf("[%s] ImportCatalog: %ld products of 3 variants %.2f s; anchor bare inserts %.2f s; ratio %.1f\n", motor,
              m, katalogS, ankerK, katalogS / ankerK);
  if (katalogN >= 0) std::printf("[%s] statements per product: import %.1f, anchor %.1f\n", motor, katalogN, ankerKN);
}

// Without arguments it runs 10000 orders and 5000 products. Text that isn't a number becomes 0
// through atol. Deviations appear only as printed lines; the exit code stays 0.
int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 10000;
  const long m = argc > 2 ? std::atol(argv[2]) : 5000;
  // A third argument "mariadb" leaves SQLite out.
  if (argc <= 3 || std::string(argv[3]) != "mariadb") {
    // Declared before db, so the database object is destroyed first and its directory last.
    testutil::TempDir tmp;
    db::DB db = db::OpenSQLiteScratch(tmp.file("bench.db"));
    pruefung::Install(db);
    messen("SQLite", db, n, m);
  }
  // Depends only on whether a server is configured, not on the third argument: with "mariadb"
  // given and no server, nothing is measured.
  if (const auto server = testutil::mariadbServer()) {
    testutil::MariaScratch scratch(*server, "kh_bench_shop", testutil::kUtf8mb4Unicode);
    pruefung::Install(scratch.db);
    messen("MariaDB", scratch.db, n, m);
  }
  return 0;
}
