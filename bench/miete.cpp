// Rentals at scale on SQLite (and on the MariaDB test server when
// KH_TEST_MARIADB names it): the contract list and the overview figures of
// one business with N contracts of three lines each, beside one grouped
// query of the same rows; then the collective billing of M contracts (one
// draft each) beside inserting the same drafts, lines and settlement rows
// bare.
//   miete_bench <contracts> <billed contracts>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "db/db.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using uhr_t = std::chrono::steady_clock;

// Times the rental repository against hand-written SQL over the same data and prints both times
// with their ratio. main calls messen for SQLite and, where a server is configured, again for
// MariaDB; messen fills an empty database through fuellen and then measures in a fixed order. The
// reading steps come first, because the billing run adds drafts that would change what they see.
// The bare inserts come last, since their count is taken from the billing result.
static double sekunden(uhr_t::time_point a) { return std::chrono::duration<double>(uhr_t::now() - a).count(); }

// N closed contracts of three lines (the history) and M active collective
// ones, each with one settlement row on a cancelled invoice so that the
// billed state is read.
static void fuellen(const db::DB& db, long n, long m) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`, `invoice_prefix`, `invoice_digits`) VALUES "
          "(3, 'v', 'Verleih', 'standard', 'RE', 5)");
  // One transaction holds all customers, articles, contracts and lines, so the filling pays for a
  // single commit instead of one per row.
  auto tx = db.begin();
  for (int k = 1; k <= 1000; ++k)
    tx.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (?, ?, ?)",
            {k, "K-" + std::to_string(k), "Kunde " + std::to_string(k)});
  for (int a = 1; a <= 3; ++a) {
    tx.exec("INSERT INTO `rental_articles` (`id`, `betrieb_id`, `article_number`, `name`, `tracking`, "
            "`quantity_total`) VALUES (?, 3, ?, ?, 'quantity', 1000000)",
            {a, "MIET-000" + std::to_string(a), "Artikel " + std::to_string(a)});
  }
  const int64_t storno = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                 "`document_date`, `status`) VALUES (3, 'invoice', 'ST-1', '2026-01-01', 'cancelled')")
                             .lastInsertId;
  const int64_t stornoItem =
      tx.exec("INSERT INTO `document_items` (`document_id`, `name`) VALUES (?, 'x')", {storno}).lastInsertId;
  for (long i = 1; i <= n + m; ++i) {
    const bool aktiv = i > n;
    // i % 1000 + 1 stays within the 1000 customers created above: i = 999 gives 1000, i = 1000
    // gives 1 again. An active contract gets no end date.
    const int64_t c =
        tx.exec("INSERT INTO `rental_contracts` (`betrieb_id`, `rental_number`, `customer_id`, `status`, `start_date`, "
                "`end_date`, `billing_mode`, `created_at`, `updated_at`) VALUES (3, ?, ?, ?, '2026-01-05', ?, "
                "'collective', '2026-01-05 08:00:00', '2026-01-05 08:00:00')",
                {"M-3-2026-" + std::to_string(10000 + i), i % 1000 + 1, aktiv ? "active" : "closed",
                 aktiv ? db::Value() : db::Value("2026-01-10")})
            .lastInsertId;
    for (int a = 1; a <= 3; ++a) {
      const int64_t l = tx.exec("INSERT INTO `rental_lines` (`contract_id`, `article_id`, `quantity`, `tariff_name`, "
                                "`period_unit`, `price_net`, `start_date`, `returned_date`, `sort_order`) VALUES (?, ?, "
                                "1, 'Tag', 'day', 5, '2026-01-05', ?, ?)",
                                {c, a, aktiv ? db::Value() : db::Value("2026-01-10"), a})
                            .lastInsertId;
      // Only a contract's first line gets a row; 5 to 10 January counted inclusively makes the 6
      // periods. As the invoice is cancelled, the anchor's SUM leaves them out.
      if (a == 1)
        tx.exec("INSERT INTO `rental_settlements` (`contract_id`, `line_id`, `document_id`, `document_item_id`, "
                "`period_from`, `period_to`, `periods`) VALUES (?, ?, ?, ?, '2026-01-05', '2026-01-10', 6)",
                {c, l, storno, stornoItem});
    }
  }
  tx.commit();
}

static void messen(const char* motor, const db::DB& db, long n, long m) {
  // Held in a named variable so that it lives until messen returns; a temporary would be gone at
  // the end of this statement.
  uhr::FesteZeit jetzt("2026-01-20 10:00:00");
  auto t = uhr_t::now();
  fuellen(db, n, m);
  std::printf("[%s] %ld contracts + %ld active, 3 lines each, filled in %.1f s\n", motor, n, m, sekunden(t));
  const miete::Repository r(db);
  miete::VertragFilter alle;
  alle.Status = "alle";
  t = uhr_t::now();
  const auto liste = r.Vertraege(3, alle);
  const double listeS = sekunden(t);
  // The anchor: the same contracts with their lines, billed units, invoices,
  // deposits and delivery notes in one grouped query.
  t = uhr_t::now();
  // Counts one row per rental line, not per contract: n = 10000 and m = 1000 give 33000. Walking
  // the rows keeps their fetching inside the measured time.
  size_t anker = 0;
  for (const auto& row : db.query(
           "SELECT c.*, cu.`company_name`, l.*, a.`name`, (SELECT SUM(s.`periods`) FROM `rental_settlements` s JOIN "
           "`documents` d ON d.`id` = s.`document_id` WHERE s.`line_id` = l.`id` AND d.`status` <> 'cancelled') AS "
           "billed, (SELECT COUNT(*) FROM `rental_deposit_bookings` k WHERE k.`contract_id` = c.`id`) AS kaution FROM "
           "`rental_contracts` c LEFT JOIN `customers` cu ON cu.`id` = c.`customer_id` JOIN `rental_lines` l ON "
           "l.`contract_id` = c.`id` JOIN `rental_articles` a ON a.`id` = l.`article_id` WHERE c.`betrieb_id` = 3 "
           "ORDER BY c.`start_date` DESC, c.`id` DESC, l.`sort_order`"))
    anker += row.size() > 0;
  const double listeA = sekunden(t);
  std::printf("[%s] Vertraege (alle): %zu contracts %.3f s; anchor one grouped query (%zu rows) %.3f s; ratio %.1f\n",
              motor, liste.size(), listeS, anker, listeA, listeS / listeA);
  // Both calls share one time, and the ratio is taken against listeA, as they have no anchor of
  // their own.
  t = uhr_t::now();
  const auto zahlen = r.Zahlen(3);
  const auto reiter = r.Reiter(3);
  const double zahlenS = sekunden(t);
  std::printf("[%s] Zahlen + Reiter: %lld active, %lld billable %.3f s; ratio to the list anchor %.1f\n", motor,
              (long long)zahlen.Ausgegeben, (long long)reiter.Abrechenbar, zahlenS, zahlenS / listeA);

  const auto docs = betriebe::NeuesDocumentRepository(db);
  t = uhr_t::now();
  const auto s = r.FaelligeAbrechnen(docs, 3, "2026-01-19", 0);
  const double laufS = sekunden(t);
  for (const auto& f : s.Meldungen) std::printf("[%s]   %s\n", motor, f.c_str());
  // The anchor: the same number of drafts, three lines and three settlement
  // rows each, one transaction per contract as the billing writes them.
  t = uhr_t::now();
  // Runs once per entry in Ergebnisse instead of m times, so the anchor follows what the run
  // really returned.
  for (size_t i = 0; i < s.Ergebnisse.size(); ++i) {
    auto tx = db.begin();
    const int64_t d = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                              "`document_date`, `status`, `customer_id`) VALUES (3, 'invoice', ?, '2026-01-20', "
                              "'draft', 1)",
                              {"ANKER-" + std::to_string(i)})
                          .lastInsertId;
    for (int a = 1; a <= 3; ++a) {
      const int64_t item = tx.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `line_net`) "
                                   "VALUES (?, 'Miete', 15, 75)",
                                   {d})
                               .lastInsertId;
      tx.exec("INSERT INTO `rental_settlements` (`contract_id`, `line_id`, `document_id`, `document_item_id`, "
              "`period_from`, `period_to`, `periods`) VALUES (?, ?, ?, ?, '2026-01-05', '2026-01-19', 15)",
              {n + 1, 3 * n + a, d, item});
    }
    tx.commit();
  }
  const double laufA = sekunden(t);
  // The divisor is at least 1, so an empty result does not divide by zero in the time per draft.
  std::printf("[%s] FaelligeAbrechnen: %zu drafts %.2f s (%.2f ms each); anchor bare inserts %.2f s; ratio %.1f\n", motor,
              s.Ergebnisse.size(), laufS, 1000 * laufS / std::max<size_t>(1, s.Ergebnisse.size()), laufA,
              laufS / laufA);
}

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 10000;
  const long m = argc > 2 ? std::atol(argv[2]) : 1000;
  {
    // tmp is declared before db and so destroyed after it: the database handle is gone before its
    // directory. The block also ends the SQLite part before MariaDB is tried.
    testutil::TempDir tmp;
    db::DB db = db::OpenSQLiteScratch(tmp.file("bench.db"));
    messen("SQLite", db, n, m);
  }
  if (const auto server = testutil::mariadbServer()) {
    testutil::MariaScratch scratch(*server, "kh_bench_miete", testutil::kUtf8mb4Unicode);
    messen("MariaDB", scratch.db, n, m);
  }
  return 0;
}
