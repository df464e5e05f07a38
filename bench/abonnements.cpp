// Subscriptions at scale on SQLite (and on the MariaDB test server when
// KH_TEST_MARIADB names it): the list of one business with N subscriptions
// and DueSubscriptionIds, each beside the bare SQL of the same rows; then
// an automatic run billing M periods (one draft each) beside inserting the
// same documents, lines and billed-period rows bare. Peak memory of the
// process at the end.
//   abonnements_bench <subscriptions> <automatic periods>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anweisungen.h"
#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using uhr_t = std::chrono::steady_clock;

// Runs one measuring sequence, messen(), first on a SQLite scratch file and then on MariaDB if a
// server is configured. Each pass fills its empty database with fuellen(), times the two reading
// calls beside their bare queries, refreshes the statuses and lets the automatic run write its
// drafts. The reads come before the run because the run adds documents and billed periods to the
// tables they read. The number of drafts the run reports sets how many the anchor inserts, so the
// run has to come first.
static double sekunden(uhr_t::time_point a) { return std::chrono::duration<double>(uhr_t::now() - a).count(); }

// Expects an empty database, as the fixed ids 3, 7 and 50 would collide on a second fill. User 7
// with role 50 exists because the automatic subscriptions below name that user in auto_billing_by.
static void fuellen(const db::DB& db, long n, long automatik) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard')");
  db.exec("INSERT INTO `roles` (`id`, `name`, `slug`, `permissions`) VALUES (50, 'Abo', 'abo', '{\"betriebe\":true}')");
  db.exec("INSERT INTO `users` (`id`, `username`, `email`, `password_hash`, `display_name`, `role_id`, `is_active`) "
          "VALUES (7, 'abo', 'abo@example.org', 'x', 'Abo', 50, 1)");
  // The first eight characters of the ISO date keep year and month: '2026-05-17' gives
  // '2026-05-01' for monat.
  const std::string heute = uhr::heuteISO(), monat = heute.substr(0, 8) + "01";
  auto tx = db.begin();
  for (int p = 1; p <= 20; ++p)
    tx.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`, `price_net`, "
            "`billing_period`) VALUES (?, 3, ?, ?, 9.5, 'month')",
            {p, "ABO-" + std::to_string(1000 + p), "Produkt " + std::to_string(p)});
  for (int k = 1; k <= 1000; ++k)
    tx.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (?, ?, ?)",
            {k, "K-" + std::to_string(k), "Kunde " + std::to_string(k)});
  // Odd rows ended on 2025-12-31 and even ones end today; every ninth is gekuendigt and so no
  // candidate for renewal. Row 18 ends today but is gekuendigt, row 19 is aktiv with the past end
  // date.
  for (long i = 1; i <= n; ++i)
    tx.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`, `auto_renew`) VALUES (3, ?, ?, ?, '2025-01-01', ?, ?, 1)",
            {"A-3-2025-" + std::to_string(100000 + i), i % 1000 + 1, i % 20 + 1, i % 2 ? "2025-12-31" : heute,
             i % 9 ? "aktiv" : "gekuendigt"});
  // These start and end on the first day of the current month. Their prefix AU- keeps the
  // subscription numbers apart from the A-3-2025- rows above.
  for (long i = 1; i <= automatik; ++i)
    tx.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`, `auto_billing`, `auto_billing_since`, `auto_billing_by`) VALUES "
            "(3, ?, ?, 1, ?, ?, 'aktiv', 1, '2020-01-01', 7)",
            {"AU-" + std::to_string(i), i % 1000 + 1, monat, monat});
  tx.commit();
}

// Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives megabytes. The value is the peak
// of the whole process and never falls: the figure printed after MariaDB includes what the SQLite
// pass needed before it.
static long spitzeMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

static void messen(const char* motor, const db::DB& db, long n, long automatik) {
  auto t = uhr_t::now();
  fuellen(db, n, automatik);
  std::printf("[%s] %ld subscriptions + %ld automatic filled in %.1f s\n", motor, n, automatik, sekunden(t));
  const subscriptions::Repository repo(db);
  t = uhr_t::now();
  const auto liste = repo.List(3);
  const double listeS = sekunden(t);
  t = uhr_t::now();
  size_t anker = 0;
  // The loop walks through every row, so fetching the rows counts towards the anchor as well as
  // running the query.
  for (const auto& r : db.query("SELECT s.*, p.`name`, c.`company_name` FROM `subscriptions` s JOIN "
                                "`subscription_products` p ON p.`id` = s.`product_id` LEFT JOIN `customers` c ON "
                                "c.`id` = s.`customer_id` WHERE s.`betrieb_id` = 3 ORDER BY s.`end_date`, "
                                "s.`subscription_number`"))
    anker += r.size();
  const double listeA = sekunden(t);
  std::printf("[%s] List: %zu rows %.3f s; anchor bare SQL %.3f s; ratio %.1f\n", motor, liste.size(), listeS, listeA,
              listeS / listeA);
  t = uhr_t::now();
  const auto faellig = subscriptions::DueSubscriptionIds(db, 3);
  const double dueS = sekunden(t);
  t = uhr_t::now();
  size_t zeilen = 0;
  // The anchor fetches the facts for each candidate, among them its latest period end on a
  // document that is not cancelled, but does not decide which are due. Every row has four columns,
  // so zeilen simply counts the candidates. The subquery gives NULL for a subscription without a
  // billed period.
  for (const auto& r : db.query("SELECT s.`id`, (SELECT MAX(i.`period_end`) FROM `subscription_invoice_items` i JOIN "
                                "`documents` d ON d.`id` = i.`document_id` WHERE i.`subscription_id` = s.`id` AND "
                                "d.`status` <> 'cancelled'), s.`term_end`, s.`billing_lead` FROM `subscriptions` s "
                                "WHERE s.`betrieb_id` = 3 AND s.`auto_renew` = 1 AND s.`status` IN ('aktiv','offen')"))
    zeilen += r.size() > 0;
  const double dueA = sekunden(t);
  std::printf("[%s] DueSubscriptionIds: %zu due of %zu candidates %.3f s; anchor bare SQL %.3f s; ratio %.1f\n", motor,
              faellig.size(), zeilen, dueS, dueA, dueS / dueA);

  const auto docs = betriebe::NeuesDocumentRepository(db);
  const subscriptions::DocumentCreatorAdapter dc(docs);
  const subscriptions::MandateResolverAdapter mr(db);
  // The fill leaves many statuses behind the calendar; their refresh is
  // measured on its own, so that the run below bills and does little else.
  t = uhr_t::now();
  subscriptions::RefreshStatuses(db);
  std::printf("[%s] RefreshStatuses after the fill: %.2f s\n", motor, sekunden(t));
  // On SQLite both readings are -1 and their difference is 0, which is why the printing below
  // tests vorher rather than the difference.
  long vorher = anweisungen(db);
  t = uhr_t::now();
  const auto e = subscriptions::RunAutomatik(db, dc, mr, nullptr);
  const double laufS = sekunden(t);
  const long laufN = anweisungen(db) - vorher;
  // A fresh reading, so that the statements of the run do not count towards the anchor.
  vorher = anweisungen(db);
  // The anchor: the same number of drafts, lines and billed-period rows,
  // each period in a transaction of its own as the run writes them.
  t = uhr_t::now();
  // The three inserts hang together by their lastInsertId and have to keep this order. All billed
  // periods go to subscription 1 with the same dates, so only the document number changes from
  // round to round.
  for (long i = 0; i < e.Entwuerfe; ++i) {
    auto tx = db.begin();
    const int64_t d = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                              "`document_date`, `status`, `customer_id`) VALUES (3, 'invoice', ?, '2026-01-01', "
                              "'draft', 1)",
                              {"ANKER-" + std::to_string(i)})
                          .lastInsertId;
    const int64_t item = tx.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `line_net`) VALUES "
                                 "(?, 'Abo', 1, 9.5)",
                                 {d})
                             .lastInsertId;
    tx.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `document_item_id`, "
            "`period_start`, `period_end`) VALUES (1, ?, ?, '2026-01-01', '2026-01-31')",
            {d, item});
    tx.commit();
  }
  const double laufA = sekunden(t);
  const long ankerN = anweisungen(db) - vorher;
  // Skips SQLite, which has no counter, and a run without drafts, which would divide by zero.
  if (vorher >= 0 && e.Entwuerfe > 0)
    std::printf("[%s] statements per period: run %.1f, anchor %.1f\n", motor, double(laufN) / double(e.Entwuerfe),
                double(ankerN) / double(e.Entwuerfe));
  // max() keeps the divisor at 1 or more when nothing was drafted. 10000 drafts in 25 s print as
  // 2.50 ms each.
  std::printf("[%s] RunAutomatik: %lld drafts %.2f s (%.2f ms each); anchor bare inserts %.2f s; ratio %.1f\n", motor,
              (long long)e.Entwuerfe, laufS, 1000 * laufS / std::max<long>(1, e.Entwuerfe), laufA, laufS / laufA);
  std::printf("[%s] peak memory %ld MB\n", motor, spitzeMB());
}

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 100000;
  const long automatik = argc > 2 ? std::atol(argv[2]) : 10000;
  {
    // tmp stands before db, so the database handle is destroyed before its directory. The block
    // ends both before the MariaDB pass begins.
    testutil::TempDir tmp;
    db::DB db = db::OpenSQLiteScratch(tmp.file("bench.db"));
    messen("SQLite", db, n, automatik);
  }
  if (const auto server = testutil::mariadbServer()) {
    testutil::MariaScratch scratch(*server, "kh_bench_abo", testutil::kUtf8mb4Unicode);
    messen("MariaDB", scratch.db, n, automatik);
  }
  return 0;
}
