// The subscription export with every sheet over N subscriptions of one
// business: 400 customers with a billing and a shipping address, 20
// products, each subscription with two billed periods on an invoice and
// two history entries. The anchor, in the same run, is sqlite3 -csv of the
// subscription rows joined with product, category and customer.
//   abo_export_bench <subscriptions> [sheet keys joined by commas; default all]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/strings.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "subscriptions/export.h"
#include "testutil/testutil.h"

using namespace kh;
using uhr_t = std::chrono::steady_clock;

// Fills a scratch SQLite file, opens it again through a second handle, and times building the
// sheets and writing them as ODS bytes apart from each other. The same file then goes to the
// sqlite3 command line tool, whose time for the joined rows is the divisor of the printed ratio.
// The fill has to be committed before either reader starts, since both see only what is in the
// file. sekunden() turns a start point into elapsed seconds, and main sets t anew before each
// measured step.
static double sekunden(uhr_t::time_point a) { return std::chrono::duration<double>(uhr_t::now() - a).count(); }

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 10000;
  testutil::TempDir tmp;
  const std::string datei = tmp.file("bench.db");
  {
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard')");
    // One transaction carries the whole fill; otherwise SQLite would commit every single insert on
    // its own and the fill would take far longer.
    auto tx = db.begin();
    tx.exec("INSERT INTO `subscription_product_categories` (`id`, `betrieb_id`, `name`, `sort`) VALUES (1, 3, 'A', 1), "
            "(2, 3, 'B', 2)");
    // The remainders mix the cases: every third product is billed by quarter and every fifth has a
    // NULL category. Product 7 is monthly in category 2, product 10 is monthly without a category,
    // product 15 is quarterly without one.
    for (int p = 1; p <= 20; ++p)
      tx.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`, `price_net`, "
              "`billing_period`, `category_id`) VALUES (?, 3, ?, ?, 9.5, ?, ?)",
              {p, "ABO-" + std::to_string(1000 + p), "Produkt " + std::to_string(p), p % 3 ? "month" : "quarter",
               p % 5 ? db::Value(p % 2 + 1) : db::Value()});
    for (int k = 1; k <= 400; ++k) {
      tx.exec("INSERT INTO `customers` (`id`, `customer_number`, `first_name`, `last_name`, `email`) VALUES (?, ?, "
              "'Eva', ?, 'eva@example.org')",
              {k, "K-" + std::to_string(k), "Kundin " + std::to_string(k)});
      tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, "
              "`house_number`, `zip_code`, `city`) VALUES (?, 'billing', 1, 'Hauptweg', '1', ?, 'Berlin'), (?, "
              "'shipping', 0, 'Lagerweg', '2', ?, 'Hamburg')",
              {k, std::to_string(10000 + k), k, std::to_string(20000 + k)});
    }
    // i = 7 gives customer 8, product 8, quantity 4 and the status pausiert. As 20 divides 400, a
    // customer has the same product in all its subscriptions. Adding 100000 keeps the numbers at
    // six digits up to i = 899999, so their text order is also their numeric order.
    for (long i = 1; i <= n; ++i) {
      const int64_t s = tx.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, "
                                "`product_id`, `order_date`, `start_date`, `end_date`, `quantity`, `status`) VALUES "
                                "(3, ?, ?, ?, '2025-01-01', '2025-01-01', '2025-02-28', ?, ?)",
                                {"A-3-2025-" + std::to_string(100000 + i), i % 400 + 1, i % 20 + 1, i % 4 + 1,
                                 i % 7 ? "aktiv" : "pausiert"})
                            .lastInsertId;
      const int64_t d = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                "`document_date`, `status`, `total_gross`, `paid_amount`) VALUES (3, 'invoice', ?, "
                                "'2025-01-01', ?, 22.61, 0)",
                                {"RE-" + std::to_string(i), i % 3 ? "open" : "paid"})
                            .lastInsertId;
      // The first eight characters keep year and month, so '2025-02-01' becomes the period end
      // '2025-02-28'. Both periods end on day 28, which exists in every month.
      for (const char* von : {"2025-01-01", "2025-02-01"}) {
        const int64_t item = tx.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `line_net`, "
                                     "`line_tax`, `line_gross`) VALUES (?, 'Abo', 1, 9.5, 1.81, 11.31)",
                                     {d})
                                 .lastInsertId;
        tx.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `document_item_id`, "
                "`period_start`, `period_end`) VALUES (?, ?, ?, ?, ?)",
                {s, d, item, von, std::string(von).substr(0, 8) + "28"});
      }
      tx.exec("INSERT INTO `subscription_history` (`subscription_id`, `action`, `details`) VALUES (?, 'angelegt', "
              "'neu'), (?, 'abgerechnet', 'Zeitraum')",
              {s, s});
    }
    tx.commit();
  }

  db::DB db = db::openSQLite(datei);
  subscriptions::ExportOptionen o;
  o.BetriebID = 3;
  o.Stichtag = "2025-12-31";
  // Without a second argument the keys come from ExportBlaetter(), so a newly added sheet is
  // measured without a change here.
  if (argc > 2) o.Blaetter = split(argv[2], ',');
  else
    for (const auto& b : subscriptions::ExportBlaetter()) o.Blaetter.push_back(b.Key);
  auto t = uhr_t::now();
  const auto blaetter = subscriptions::BaueExport(db, o);
  const double bauen = sekunden(t);
  t = uhr_t::now();
  const std::string bytes = subscriptions::SchreibeODS(blaetter);
  const double schreiben = sekunden(t);
  size_t zeilen = 0;
  for (const auto& b : blaetter) zeilen += b.Zeilen.size();

  t = uhr_t::now();
  // The SQL stands in double quotes for the shell, so its names carry no backticks: the shell
  // would run them as commands. The output goes to /dev/null, which keeps writing a CSV file out
  // of the time, while starting the process is part of it.
  const std::string cmd =
      "sqlite3 -csv '" + datei +
      "' \"SELECT s.*, p.*, k.*, c.* FROM subscriptions s JOIN subscription_products p ON p.id = s.product_id LEFT "
      "JOIN subscription_product_categories k ON k.id = p.category_id LEFT JOIN customers c ON c.id = s.customer_id "
      "WHERE s.betrieb_id = 3 ORDER BY s.subscription_number, s.id\" > /dev/null";
  const int st = std::system(cmd.c_str());
  const double anker = sekunden(t);
  // system() returns a wait status, not the exit code, hence the two macros. A missing sqlite3
  // ends the shell with 127 and stops here, before a ratio is formed from a failed call.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "sqlite3 fehlgeschlagen\n");
    return 1;
  }
  std::printf("subscriptions %ld, sheets %zu, rows %zu, file %zu KB\n", n, blaetter.size(), zeilen, bytes.size() / 1024);
  std::printf("export: build %.3f s + write %.3f s = %.3f s; anchor sqlite3 -csv %.3f s; ratio %.1f\n", bauen,
              schreiben, bauen + schreiben, anker, (bauen + schreiben) / anker);
  return 0;
}
