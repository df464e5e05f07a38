// The shop feedback's reading at scale on SQLite (and on the MariaDB test
// server when KH_TEST_MARIADB names it): N shop orders of one connection,
// each with its invoice, payment and label, of which M are due (payment and
// label not yet reported); the due orders and their shipments as the
// feedback reads them (two statements), beside one set-based read of the
// same orders and shipments by their ids.
//   shop_rueckmeldung_bench <orders> <due>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/db.h"
#include "pruefung/pruefung.h"
#include "shop/connection.h"
#include "shop/rueckmeldung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using uhr_t = std::chrono::steady_clock;

static double sekunden(uhr_t::time_point a) { return std::chrono::duration<double>(uhr_t::now() - a).count(); }

static void fuellen(const db::DB& db, long n, long faellig) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard')");
  db.exec("INSERT INTO `shop_connections` (`id`, `betrieb_id`, `name`, `platform`, `base_url`, `status_on_paid`, "
          "`status_on_shipped`, `status_push_since`, `is_active`) VALUES (1, 3, 'Shop', 'gambio', 'https://s', "
          "'bezahlt', 'versendet', '2026-01-01 00:00:00', 1)");
  db.exec("CREATE TABLE `bench_zahlen` (`i` INT NOT NULL PRIMARY KEY)");
  db.exec("CREATE TABLE `bench_faellig` (`id` INT NOT NULL PRIMARY KEY)");
  {
    auto tx = db.begin();
    for (int i = 0; i < 1000; ++i) tx.exec("INSERT INTO `bench_zahlen` (`i`) VALUES (?)", {i});
    tx.commit();
  }
  const long jeder = std::max<long>(1, n / std::max<long>(1, faellig));
  const std::string k = "(a.`i` * 1000 + b.`i` + 1)";
  // SQLite joins texts with ||, MariaDB with CONCAT.
  auto text = [&](const std::string& vorn) {
    return db.isSQLite() ? "('" + vorn + "' || " + k + ")" : "CONCAT('" + vorn + "', " + k + ")";
  };
  const std::string offen = "(" + k + " % " + std::to_string(jeder) + " = 0)";
  // In chunks of 100,000 rows, each its own transaction: one statement of a
  // million rows grows one transaction past the redo log and the buffer pool
  // of a small server, which then writes its pages again and again (the
  // whole fill took over 20 minutes that way). The rows are made here and
  // right by construction, so the chunks skip the per-row foreign key and
  // unique checks on MariaDB.
  for (long ab = 0; ab * 1000 < n; ab += 100) {
    const std::string aus = " FROM `bench_zahlen` a, `bench_zahlen` b WHERE a.`i` >= " + std::to_string(ab) +
                            " AND a.`i` < " + std::to_string(ab + 100) + " AND " + k + " <= " + std::to_string(n);
    auto tx = db.begin();
    if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 0, unique_checks = 0");
    tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`status`, `is_locked`, `total_gross`) SELECT " + k + ", 3, 'invoice', " + text("RE-") +
            ", '2026-06-01', 'paid', 1, 119" + aus);
    tx.exec("INSERT INTO `shop_orders` (`id`, `shop_connection_id`, `external_id`, `external_number`, `order_date`, "
            "`document_id`, `shop_paid_pushed_at`) SELECT " + k + ", 1, " + text("id") + ", " + k +
            ", '2026-06-01 08:00:00', " + k + ", CASE WHEN " + offen + " THEN NULL ELSE '2026-06-02 10:00:00' END" +
            aus);
    tx.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `created_at`) SELECT " + k +
            ", '2026-06-02', 119, 'bank_transfer', '2026-06-02 09:00:00'" + aus);
    tx.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `document_id`, `shop_order_id`, `status`, "
            "`tracking_number`, `recipient_name1`, `recipient_street`, `recipient_zip`, `recipient_city`, `created_at`, "
            "`shop_pushed_at`) SELECT 3, " + k + ", " + k + ", 'created', " + text("T") +
            ", 'E', 'W', '1', 'B', '2026-06-02 09:00:00', CASE WHEN " + offen +
            " THEN NULL ELSE '2026-06-02 10:00:00' END" + aus);
    tx.exec("INSERT INTO `bench_faellig` (`id`) SELECT " + k + aus + " AND " + offen);
    // The connection goes back to the pool: its checks on again.
    if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 1, unique_checks = 1");
    tx.commit();
  }
  db.optimize({"documents", "shop_orders", "payments", "shipping_shipments"});
  // InnoDB renews its statistics in the background some time after a bulk
  // load; measured before that, the planner guesses from nearly empty tables.
  if (db.isMariaDB()) db.query("ANALYZE TABLE `documents`, `shop_orders`, `payments`, `shipping_shipments`");
}

static void messen(const char* motor, const db::DB& db, long n, long faellig) {
  auto t = uhr_t::now();
  fuellen(db, n, faellig);
  std::printf("[%s] %ld shop orders, %ld due, filled in %.1f s\n", motor, n, faellig, sekunden(t));
  const shop::Connection c = shop::Repository(db, "").Get(1);
  double best = 1e9, bestA = 1e9;
  size_t bestellungen = 0, sendungen = 0, ankerZeilen = 0;
  for (int runde = 0; runde < 3; ++runde) {
    t = uhr_t::now();
    const auto o = shop::ausstehendeBestellungen(db, c, {});
    const double teil = sekunden(t);
    const auto s = shop::ausstehendeSendungen(db, c, o);
    best = std::min(best, sekunden(t));
    if (runde == 0) std::printf("[%s] orders %.3f s, shipments %.3f s\n", motor, teil, sekunden(t) - teil);
    bestellungen = o.size();
    sendungen = s.size();
    t = uhr_t::now();
    ankerZeilen = 0;
    for (const auto& r : db.query("SELECT o.`id`, o.`document_id`, o.`external_id`, o.`external_number`, "
                                  "o.`shop_paid_pushed_at`, d.`document_number`, d.`status`, p.`payment_date` FROM "
                                  "`bench_faellig` f JOIN `shop_orders` o ON o.`id` = f.`id` JOIN `documents` d ON "
                                  "d.`id` = o.`document_id` LEFT JOIN `payments` p ON p.`document_id` = d.`id` ORDER BY "
                                  "o.`id`"))
      ankerZeilen += r.size() > 0;
    for (const auto& r : db.query("SELECT s.`id`, s.`tracking_number`, s.`tracking_url` FROM `bench_faellig` f JOIN "
                                  "`shipping_shipments` s ON s.`shop_order_id` = f.`id` ORDER BY f.`id`, s.`id`"))
      ankerZeilen += r.size() > 0;
    bestA = std::min(bestA, sekunden(t));
  }
  std::printf("[%s] due selection: %zu orders, %zu shipments in %.3f s (2 statements); anchor set-based read of the "
              "same %zu rows %.3f s; ratio %.2f\n",
              motor, bestellungen, sendungen, best, ankerZeilen, bestA, best / bestA);
}

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long faellig = argc > 2 ? std::atol(argv[2]) : 10000;
  {
    testutil::TempDir tmp;
    const char* behalten = std::getenv("KH_BENCH_DATEI");  // keeps the database for a look at its plans
    db::DB db = db::OpenSQLiteScratch(behalten ? std::string(behalten) : tmp.file("bench.db"));
    messen("SQLite", db, n, faellig);
  }
  if (const auto server = testutil::mariadbServer()) {
    testutil::MariaScratch scratch(*server, "kh_bench_shop", testutil::kUtf8mb4Unicode);
    messen("MariaDB", scratch.db, n, faellig);
  }
  return 0;
}
