// Sales statistics of one business with 100,000 finalised invoices of 10
// lines each (one year, payments on every second invoice), on SQLite and on
// the MariaDB server named by KH_TEST_MARIADB. Anchor in the same run: the
// bare SQL rate of reading every document row and every line row once
// (COUNT and SUM over both tables), the floor of any statistics over them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "betriebe/belege/umsatzstatistik.h"
#include "db/db.h"
#include "pruefung/pruefung.h"

using namespace kh;
using namespace kh::betriebe;

namespace {

// Must be a multiple of kBlock, because fuellen writes whole blocks only: 100,000 / 500 gives 200
// of them. It must also be even, as the check in statistik expects exactly half the invoices to be
// overdue.
constexpr int kRechnungen = 100000;
// fuellen turns the line with index 9 into the free-text line and spreads the invoice total over
// ten lines, so this count can't change alone.
constexpr int kZeilen = 10;
// Invoices per transaction. One block makes 500 document rows, 5,000 line rows and 250 payment
// rows, each kind in one INSERT.
constexpr int kBlock = 500;

// Fills the installed database: one business, 50 customers, 200 articles in
// 10 categories, the invoices with their lines and payments. Values are
// numbers written by this program, so the rows go in as multi-row INSERTs.
void fuellen(const db::DB& db) {
  db.exec("INSERT INTO `betriebe` (`id`, `name`, `slug`) VALUES (1, 'Bench GmbH', 'bench')");
  for (int k = 1; k <= 50; ++k)
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (?, ?, ?)",
            {k, "K" + std::to_string(k), "Kunde " + std::to_string(k)});
  for (int c = 1; c <= 10; ++c)
    db.exec("INSERT INTO `product_categories` (`id`, `name`) VALUES (?, ?)", {c, "Kategorie " + std::to_string(c)});
  for (int p = 1; p <= 200; ++p) {
    db.exec("INSERT INTO `products` (`id`, `sku`, `name`, `category_id`, `price_net`, `cost_price`, `track_stock`) "
            "VALUES (?, ?, ?, ?, 10, 6, 1)",
            {p, "A" + std::to_string(p), "Artikel " + std::to_string(p), (p % 10) + 1});
    // The variant takes the id of its product, so the invoice lines below can compute a variant id
    // from 1 to 200 without a lookup.
    db.exec("INSERT INTO `product_variants` (`id`, `product_id`, `sku`) VALUES (?, ?, ?)",
            {p, p, "A" + std::to_string(p) + "-1"});
  }
  for (int von = 0; von < kRechnungen; von += kBlock) {
    std::string d = "INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `customer_id`, "
                    "`status`, `document_date`, `due_date`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`, "
                    "`is_locked`) VALUES ";
    std::string z = "INSERT INTO `document_items` (`document_id`, `position`, `variant_id`, `name`, `sku`, `quantity`, "
                    "`unit_price_net`, `line_net`, `line_tax`, `line_gross`) VALUES ";
    std::string p = "INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES ";
    // Only paid invoices add a payment row, so the comma between rows hangs on this flag and not
    // on the loop index.
    bool erstePay = true;
    for (int i = von; i < von + kBlock; ++i) {
      const int id = i + 1, tag = int(int64_t(i) * 365 / kRechnungen);  // numbered in date order
      char datum[16], faellig[16];
      // The day stays within 1 to 28, so the date is valid in every month, February included.
      // Invoice i = 50,000 has tag 182, which gives month 182 / 31 + 1 = 6 and day 182 % 28 + 1 =
      // 15, so 2025-06-15. The largest tag is 364 and falls in month 12, so all twelve months
      // occur.
      const int monat = tag / 31 + 1 > 12 ? 12 : tag / 31 + 1, mtag = tag % 28 + 1;
      std::snprintf(datum, sizeof datum, "2025-%02d-%02d", monat, mtag);
      // Due 14 days later but capped at day 28 of the same month: the 15th becomes the 28th. No
      // due date is later than 2025-12-28, so every open invoice is past due on the 2026-01-15
      // that statistik passes.
      std::snprintf(faellig, sizeof faellig, "2025-%02d-%02d", monat, mtag > 14 ? 28 : mtag + 14);
      const bool bezahlt = i % 2 == 0;
      d += std::string(i == von ? "" : ", ") + "(" + std::to_string(id) + ", 1, 'invoice', 'RE-" +
           std::to_string(id) + "', " + std::to_string(i % 50 + 1) + ", '" + (bezahlt ? "paid" : "open") + "', '" +
           datum + "', '" + faellig + "', 100, 19, 119, " + (bezahlt ? "119" : "0") + ", 1)";
      for (int k = 0; k < kZeilen; ++k) {
        // Runs through the variants across invoice borders: invoice i = 0 takes 1 to 10, i = 1
        // takes 11 to 20, and i = 20 starts again at 1. Index 9 would land on 10, 20, … 200, and
        // exactly these give way to the free-text line.
        const int v = (i * kZeilen + k) % 200 + 1;
        // Ten lines of 10 net, 1.90 tax and 11.90 gross add up to the 100, 19 and 119 of the
        // invoice row; change them together.
        z += std::string(i == von && k == 0 ? "" : ", ") + "(" + std::to_string(id) + ", " + std::to_string(k + 1) +
             ", " + (k == 9 ? "NULL, 'Freitext-Zeile', NULL" : std::to_string(v) + ", 'x', 'A" + std::to_string(v) + "-1'") +
             ", 1, 10, 10, 1.9, 11.9)";
      }
      if (bezahlt) {
        char zahltag[16];
        std::snprintf(zahltag, sizeof zahltag, "2025-%02d-%02d", monat, mtag > 20 ? 28 : mtag + 7);
        p += std::string(erstePay ? "" : ", ") + "(" + std::to_string(id) + ", '" + zahltag + "', 119, 'bank')";
        erstePay = false;
      }
    }
    // The lines and payments refer to the ids of the documents, so the documents go in first; one
    // commit covers all three statements.
    db::Tx tx = db.begin();
    tx.exec(d);
    tx.exec(z);
    tx.exec(p);
    tx.commit();
  }
}

// Holds both filled databases for the whole run. maria stays null unless KH_TEST_MARIADB is set
// and has at least four parts, and the MariaDB benchmarks then report an error instead of a time.
struct Daten {
  std::filesystem::path dir;
  db::DB sqlite;
  std::unique_ptr<db::DB> maria;

  Daten() {
    // The process id in the name keeps the directories of parallel runs apart.
    dir = std::filesystem::temp_directory_path() / ("kh_statistik_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    sqlite = db::OpenSQLiteScratch((dir / "s.db").string());
    pruefung::Install(sqlite);
    fuellen(sqlite);
    // Gives the query planner statistics on the filled tables; before the inserts there would be
    // nothing to count.
    sqlite.exec("ANALYZE");
    if (const char* env = std::getenv("KH_TEST_MARIADB")) {
      std::string s = env;
      std::vector<std::string> t;
      // Splits at each colon and keeps empty parts, so "a:3306:b:" still yields four. The second
      // part must be a number, because std::stoi throws otherwise.
      for (size_t pos = 0;;) {
        const size_t e = s.find(':', pos);
        t.push_back(s.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        if (e == std::string::npos) break;
        pos = e + 1;
      }
      if (t.size() >= 4) {
        // Connects without a database name, since the database is dropped and created anew here.
        // Whatever an earlier run left under that name is lost.
        auto admin = db::openMariaDB(t[0], std::stoi(t[1]), "", t[2], t[3], "");
        admin.exec("DROP DATABASE IF EXISTS `kh_bench_statistik`");
        admin.exec("CREATE DATABASE `kh_bench_statistik` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
        maria = std::make_unique<db::DB>(db::openMariaDB(t[0], std::stoi(t[1]), "kh_bench_statistik", t[2], t[3], ""));
        pruefung::Install(*maria);
        fuellen(*maria);
        maria->exec("ANALYZE TABLE `documents`, `document_items`, `payments`");
      }
    }
  }
  ~Daten() {
    // The connection is closed before its file is deleted with the directory.
    sqlite.close();
    std::filesystem::remove_all(dir);
  }
};

// Builds the data on the first call, whichever benchmark makes it. The call sits in the argument
// of anker or statistik, so the filling is over before their timed loops start.
Daten& daten() {
  static Daten d;
  return d;
}

void anker(benchmark::State& st, const db::DB* db) {
  if (!db) {
    st.SkipWithError("kein MariaDB-Server (KH_TEST_MARIADB)");
    return;
  }
  for (auto _ : st) {
    auto a = db->queryRow("SELECT COUNT(*), SUM(`total_gross`) FROM `documents` WHERE `betrieb_id` = 1");
    auto b = db->queryRow("SELECT COUNT(*), SUM(`line_net`) FROM `document_items`");
    // the anchor must read what it stands for: every document and every line
    if (a.get<int64_t>(0) != kRechnungen || b.get<int64_t>(0) != int64_t(kRechnungen) * kZeilen)
      st.SkipWithError("Anker liest nicht alle Zeilen");
    benchmark::DoNotOptimize(a);
  }
}

void statistik(benchmark::State& st, const db::DB* db) {
  if (!db) {
    st.SkipWithError("kein MariaDB-Server (KH_TEST_MARIADB)");
    return;
  }
  // 180 articles (every tenth line is a free-text line, so 20 articles never
  // appear) and the one free-text label
  for (auto _ : st) {
    const auto s = ComputeStatistics(*db, 1, "2025-01-01", "2025-12-31", "2026-01-15");
    // The expected values follow from fuellen: 50 customers through i % 50, and every odd i unpaid
    // and thus overdue. A change to the generated data has to be carried over here.
    if (s.KPI.InvoiceCount != kRechnungen || s.Months.size() != 12 || s.Articles.size() != 181 ||
        s.Customers.size() != 50 || !s.KPI.AvgPayDays || s.KPI.OverdueCount != kRechnungen / 2)
      st.SkipWithError(("Ergebnis falsch: " + std::to_string(s.KPI.InvoiceCount) + " Rechnungen, " +
                        std::to_string(s.Months.size()) + " Monate, " + std::to_string(s.Articles.size()) +
                        " Artikel, " + std::to_string(s.Customers.size()) + " Kunden, " +
                        std::to_string(s.KPI.OverdueCount) + " überfällig")
                           .c_str());
  }
}

void BM_AnkerSQLite(benchmark::State& st) { anker(st, &daten().sqlite); }
void BM_StatistikSQLite(benchmark::State& st) { statistik(st, &daten().sqlite); }
void BM_AnkerMariaDB(benchmark::State& st) { anker(st, daten().maria.get()); }
void BM_StatistikMariaDB(benchmark::State& st) { statistik(st, daten().maria.get()); }

}  // namespace

// The count is fixed at five because one pass reads over a million rows; the library would
// otherwise choose the number itself.
BENCHMARK(BM_AnkerSQLite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatistikSQLite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AnkerMariaDB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatistikMariaDB)->Unit(benchmark::kMillisecond)->Iterations(5);
