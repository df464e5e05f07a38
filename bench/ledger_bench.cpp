// Ledger throughput. Postings through the posting interface beside the
// bare INSERT of the same row (one transaction per row, same file), at
// 10,000 and 1,000,000 stored bookings; the trial balance and the annual
// report over 1,000,000 bookings beside one grouped sum of the table, on
// SQLite and (with KH_TEST_MARIADB) MariaDB; the chain check over 100,000
// log rows; drawing a receipt number with 1,000 and 100,000 receipts of the
// year stored, beside the bare counter update and beside the read of all
// the year's numbers that a drawing without the range read would need.
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <memory>

#include "finance/belege.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "korrektur/korrektur.h"
#include "pruefung/pruefung.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace kh;
using namespace kh::finance;

namespace {

// A scratch directory removed at exit.
struct BenchDir {
  std::filesystem::path p;
  BenchDir() {
    // The process id separates benchmark runs going on side by side, and the counter n separates
    // the directories within one run.
    p = std::filesystem::temp_directory_path() / ("kh_ledger_bench_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(p);
  }
  ~BenchDir() { std::filesystem::remove_all(p); }
  std::string file(const std::string& name) const { return (p / name).string(); }
  static inline int n = 0;
};

struct MariaServer {
  std::string host, user, password;
  int port = 0;
};
// KH_TEST_MARIADB as host:port:user:password, as the tests read it.
std::optional<MariaServer> benchMaria() {
  const char* v = std::getenv("KH_TEST_MARIADB");
  // An unset and an empty variable both mean that no MariaDB server is to be used.
  if (!v || !*v) return std::nullopt;
  std::string s = v;
  MariaServer m;
  // Only the first three colons split the value, so a password may contain colons: "h:3306:u:p:q"
  // gives the password "p:q". If a colon is missing, npos + 1 wraps to 0 and a later search may
  // find an earlier colon again, so the positions count only after the check below.
  auto a = s.find(':'), b = s.find(':', a + 1), c = s.find(':', b + 1);
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return std::nullopt;
  m.host = s.substr(0, a);
  // std::stoi throws when the port does not start with a number, so such a value ends in an
  // exception and not in nullopt.
  m.port = std::stoi(s.substr(a + 1, b - a - 1));
  m.user = s.substr(b + 1, c - b - 1);
  m.password = s.substr(c + 1);
  return m;
}

struct BenchDB {
  // Set for the SQLite databases and null for MariaDB. It is declared before db because members
  // are destroyed in reverse order: the handle goes first, then the directory with its file.
  // Holding it by pointer also lets a BenchDB be moved without the directory being deleted.
  std::unique_ptr<BenchDir> dir;
  db::DB db;
  std::string maria;
  // Row ids of account 1200, account 8400 and the fiscal year, read by prepareLedger. They stay 0
  // in databases that are set up without it.
  int64_t bank = 0, erl = 0, fy = 0;
  // Rows counted at the last fill, or the number of receipts in a receipt database. Rows a
  // benchmark adds afterwards are not included.
  int64_t stored = 0;
};

void prepareLedger(BenchDB& b) {
  pruefung::Install(b.db);
  ImportChartOfAccounts(b.db, b.db.dialect(), "skr03");
  // The lookup of account 1200 below needs this row, and the benchmarks use it as their debit
  // account.
  b.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1200', 'Bank', 'asset')");
  b.db.exec("UPDATE `settings` SET `value` = 'skr03' WHERE `key` = 'chart_frame'");
  // Existing years are removed so that 2026 is the only row and the lookup of fy needs no
  // condition.
  b.db.exec("DELETE FROM `fiscal_years`");
  b.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
  b.bank = b.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'").get<int64_t>(0);
  b.erl = b.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400'").get<int64_t>(0);
  b.fy = b.db.queryRow("SELECT `id` FROM `fiscal_years`").get<int64_t>(0);
}

// Fills the table up to n rows with plain rows spread over 40 accounts.
void fillTo(BenchDB& b, int64_t n) {
  int64_t have = b.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
  // The table only ever grows. Rows written by earlier benchmarks count towards n, and a request
  // for fewer rows than are stored changes nothing.
  if (have >= n) return;
  auto ids = b.db.query("SELECT `id` FROM `chart_of_accounts` ORDER BY `id` LIMIT 40");
  // The inserts compute account ids by modulo over lo to hi and do not look them up, so they rely
  // on that range having no gaps. With ids 1 to 40, row 39 debits account 1 + 39 = 40 and credits
  // account 1 + 46 % 40 = 7.
  int64_t lo = ids.front().get<int64_t>(0), hi = ids.back().get<int64_t>(0);
  // Each chunk is a transaction of its own, which bounds how much one commit has to carry. Filling
  // an empty table to 1,000,000 rows takes 20 chunks.
  int64_t chunk = 50000;
  for (int64_t start = have; start < n; start += chunk) {
    int64_t cnt = std::min(chunk, n - start);
    auto tx = b.db.begin();
    if (b.db.isSQLite()) {
      // The recursive query counts from start + 1 to start + cnt. Its parameters bind by position:
      // the two bounds, then lo, hi, lo for the debit account and again for the credit account,
      // the fiscal year, and both account triples once more for the WHERE, which drops rows whose
      // debit and credit would be the same account. A change to either account expression has to
      // be repeated there.
      tx.exec(
          "WITH RECURSIVE s(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM s WHERE i < ?) INSERT INTO `bookings` "
          "(`booking_number`, `booking_date`, `description`, `debit_account_id`, `credit_account_id`, `amount`, "
          "`gross_amount`, `net_amount`, `fiscal_year_id`, `source_type`) SELECT 'F-' || i, '2026-' || "
          "printf('%02d', 1 + i % 12) || '-15', 'Fuellung', ? + i % (? - ? + 1), ? + (i + 7) % (? - ? + 1), 1 + i % 997, "
          "1 + i % 997, 1 + i % 997, ?, 'manual' FROM s WHERE ? + i % (? - ? + 1) <> ? + (i + 7) % (? - ? + 1)",
          {start + 1, start + cnt, lo, hi, lo, lo, hi, lo, b.fy, lo, hi, lo, lo, hi, lo});
    } else {
      // MariaDB's sequence engine supplies the numbers through a table name such as
      // seq_1_to_50000. The bounds are part of that name, so they are put into the statement text
      // and cannot be bound as parameters.
      tx.exec(
          "INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `fiscal_year_id`, `source_type`) SELECT "
          "CONCAT('F-', seq), CONCAT('2026-', LPAD(1 + seq % 12, 2, '0'), '-15'), 'Fuellung', ? + seq % (? - ? + 1), "
          "? + (seq + 7) % (? - ? + 1), 1 + seq % 997, 1 + seq % 997, 1 + seq % 997, ?, 'manual' FROM seq_" +
              std::to_string(start + 1) + "_to_" + std::to_string(start + cnt),
          {lo, hi, lo, lo, hi, lo, b.fy});
    }
    tx.commit();
  }
  b.stored = b.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
}

BenchDB& sqliteDB() {
  // Created once and shared by the ledger benchmarks on SQLite, so the postings of one stay in the
  // table for the next.
  static BenchDB b = [] {
    BenchDB x;
    x.dir = std::make_unique<BenchDir>();
    x.db = db::OpenSQLiteScratch(x.dir->file("bench.db"));
    prepareLedger(x);
    return x;
  }();
  return b;
}

BenchDB* mariaDB() {
  // The result is kept even when it is null, so the environment is read once and later callers get
  // the same answer.
  static std::unique_ptr<BenchDB> b = []() -> std::unique_ptr<BenchDB> {
    auto srv = benchMaria();
    if (!srv) return nullptr;
    auto x = std::make_unique<BenchDB>();
    x->maria = "kh_ledger_bench";
    // This connection names no database, because the one to be used is created only two statements
    // further down.
    db::DB admin = db::openMariaDB(srv->host, srv->port, "", srv->user, srv->password, "");
    // Whatever a previous run left under this name on the server is discarded, so the fill starts
    // from a fresh schema.
    admin.exec("DROP DATABASE IF EXISTS `kh_ledger_bench`");
    admin.exec("CREATE DATABASE `kh_ledger_bench`");
    x->db = db::openMariaDB(srv->host, srv->port, "kh_ledger_bench", srv->user, srv->password, "");
    prepareLedger(*x);
    return x;
  }();
  return b.get();
}

void rawInsert(benchmark::State& st) {
  auto& b = sqliteDB();
  fillTo(b, st.range(0));
  // The counter restarts at 0 on each call, and the row count in the booking number keeps the two
  // registered sizes apart: RAW-10000-0 and RAW-1000000-0. The fixed iteration count matters here,
  // since without it the library may call the function again to find a count, and the numbers
  // would repeat.
  int64_t i = 0;
  for (auto _ : st) {
    auto tx = b.db.begin();
    tx.exec(
        "INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, `debit_account_id`, "
        "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `fiscal_year_id`, `source_type`, "
        "`is_auto_generated`) VALUES (?, '2026-06-01', '2026-06-01', 'roh', ?, ?, 10, 10, 10, 0, ?, 'manual', 1)",
        {"RAW-" + std::to_string(st.range(0)) + "-" + std::to_string(i++), b.bank, b.erl, b.fy});
    tx.commit();
  }
  st.SetItemsProcessed(st.iterations());
}

void exactBooking(benchmark::State& st) {
  auto& b = sqliteDB();
  fillTo(b, st.range(0));
  BookingRepository repo(b.db);
  // The call goes through the interface type and not the repository, so the measured path is the
  // one a caller holding a BookingCreator takes.
  BookingCreator& bc = repo;
  ExactBookingInput in;
  in.BookingDate = "2026-06-01";
  in.Description = "genau";
  in.DebitAccountID = b.bank;
  in.CreditAccountID = b.erl;
  in.Amount = in.GrossAmount = in.NetAmount = 10;
  in.SourceType = "manual";
  // One transaction per posting, as in rawInsert, so that the difference between the two is the
  // cost of the posting code and not of the commits.
  for (auto _ : st) b.db.transaction([&](db::Tx& tx) { bc.CreateExactBookingTx(tx, in); });
  st.SetItemsProcessed(st.iterations());
}

void invoiceBooking(benchmark::State& st) {
  auto& b = sqliteDB();
  fillTo(b, st.range(0));
  BookingRepository repo(b.db);
  // An invoice posting with the VAT split by the ledger.
  CreateInput in;
  in.BookingDate = "2026-06-01";
  in.Description = "Rechnung";
  in.DebitAccountID = b.bank;
  in.CreditAccountID = b.erl;
  // 119 at 19 percent splits without rounding into 100 net and 19 VAT when read as a gross amount.
  in.Amount = 119;
  in.EnableVat = true;
  in.VatRate = 19;
  in.SourceType = "invoice";
  for (auto _ : st) repo.Create(in);
  st.SetItemsProcessed(st.iterations());
}

BenchDB* reportDB(int dialect) {
  // 0 selects SQLite and any other value MariaDB. The result is null when no MariaDB server is
  // configured, and callers must check for that before using it.
  BenchDB* b = dialect == 0 ? &sqliteDB() : mariaDB();
  // The first report benchmark on a database pays for the fill, outside its timed loop; later ones
  // find the rows in place.
  if (b) fillTo(*b, 1000000);
  return b;
}

// The yardstick for balances and annualReport: a single pass that sums the debit side per account
// up to the end of the year, leaving out cancelled postings.
void groupedSum(benchmark::State& st) {
  BenchDB* b = reportDB(int(st.range(0)));
  if (!b) return st.SkipWithError("no MariaDB test server (KH_TEST_MARIADB)");
  for (auto _ : st)
    benchmark::DoNotOptimize(b->db.query("SELECT `debit_account_id`, SUM(`amount`) FROM `bookings` WHERE `booking_date` <= "
                                         "'2026-12-31' AND `is_cancelled` = 0 GROUP BY `debit_account_id`"));
  st.counters["rows"] = double(b->stored);
}

void balances(benchmark::State& st) {
  BenchDB* b = reportDB(int(st.range(0)));
  if (!b) return st.SkipWithError("no MariaDB test server (KH_TEST_MARIADB)");
  BookingRepository repo(b->db);
  // Uses the same closing date as groupedSum, so both cover the same span of bookings.
  for (auto _ : st) benchmark::DoNotOptimize(repo.Balances("2026-12-31", true));
  st.counters["rows"] = double(b->stored);
}

void annualReport(benchmark::State& st) {
  BenchDB* b = reportDB(int(st.range(0)));
  if (!b) return st.SkipWithError("no MariaDB test server (KH_TEST_MARIADB)");
  BookingRepository repo(b->db);
  for (auto _ : st) benchmark::DoNotOptimize(repo.AnnualReportFor("2026-01-01", "2026-12-31"));
  st.counters["rows"] = double(b->stored);
}

void chainCheck(benchmark::State& st) {
  // The log is written once, before timing starts, and lives in a database apart from the
  // ledger's.
  static BenchDB b = [] {
    BenchDB x;
    x.dir = std::make_unique<BenchDir>();
    x.db = db::OpenSQLiteScratch(x.dir->file("kette.db"));
    pruefung::Install(x.db);
    // 1,000 operations with 100 changes each give the 100,000 log rows that the loop below
    // expects. Changing either number means changing the expected count and the items processed as
    // well.
    for (int op = 0; op < 1000; ++op) {
      std::vector<korrektur::Aenderung> a;
      for (int i = 0; i < 100; ++i) a.push_back({"booking", op, "description", "alt", "neu " + std::to_string(i), "", ""});
      auto tx = x.db.begin();
      korrektur::Schreiben(tx, "booking", op, "Messung der Kette", 1, "Bench", a);
      tx.commit();
    }
    return x;
  }();
  for (auto _ : st) {
    auto k = korrektur::KettePruefen(b.db);
    // The count is compared too, so a check that passed over a shorter chain would not be reported
    // as a valid measurement.
    if (!k.OK || k.Anzahl != 100000) st.SkipWithError("chain broken");
  }
  st.SetItemsProcessed(st.iterations() * 100000);
}

// Receipts of the current year numbered 1..n in a database of their own.
BenchDB& receiptDB(int64_t n) {
  static std::map<int64_t, std::unique_ptr<BenchDB>> dbs;
  // A new key yields a null pointer, which marks a database still to be built. The three receipt
  // benchmarks therefore share one database per size.
  auto& slot = dbs[n];
  if (slot) return *slot;
  slot = std::make_unique<BenchDB>();
  slot->dir = std::make_unique<BenchDir>();
  slot->db = db::OpenSQLiteScratch(slot->dir->file("belege.db"));
  pruefung::Install(slot->db);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900, so 126 stands for 2026. The same local year goes into the receipt
  // numbers and into the key of the counter setting.
  std::string year = std::to_string(tm.tm_year + 1900);
  // Numbers are padded to six digits, as in BELEG-2026-000001, so their text order is also their
  // numeric order up to 999999.
  slot->db.exec(
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ?) INSERT INTO `receipts` "
      "(`receipt_number`, `file_name`, `file_path`, `file_type`, `file_size`) SELECT 'BELEG-" +
          year + "-' || printf('%06d', i), 'f', 'uploads/receipts/f', 'application/pdf', 1 FROM s",
      {n});
  // The year's counter starts at the first free number, 1001 after 1,000 receipts. The separate
  // bench_counter row lets receiptCounterOnly count without moving the receipt numbers.
  slot->db.exec("INSERT INTO `settings` (`key`, `value`) VALUES (?, ?), ('bench_counter', '1')",
                {"receipt_number_next_" + year, std::to_string(n + 1)});
  slot->stored = n;
  return *slot;
}

void receiptNumber(benchmark::State& st) {
  auto& b = receiptDB(st.range(0));
  ReceiptRepository r(b.db, b.dir->file("up"));
  for (auto _ : st) benchmark::DoNotOptimize(r.generateReceiptNumber());
  st.SetItemsProcessed(st.iterations());
}

// Anchor: the counter row's update alone, one transaction each.
void receiptCounterOnly(benchmark::State& st) {
  auto& b = receiptDB(st.range(0));
  for (auto _ : st) {
    auto tx = b.db.begin();
    // Settings hold text, so the value is cast to a number, raised and cast back: '1' becomes '2'.
    auto res = tx.exec("UPDATE `settings` SET `value` = CAST(CAST(`value` AS INTEGER) + 1 AS TEXT) WHERE `key` = "
                       "'bench_counter'");
    tx.commit();
    // An update that matches no row still succeeds, and would time an empty statement instead of a
    // write.
    if (res.rowsAffected != 1) return st.SkipWithError("anchor changed no counter row");
  }
  st.SetItemsProcessed(st.iterations());
}

// What each drawing would add when it read every number of the year.
void receiptScanAll(benchmark::State& st) {
  auto& b = receiptDB(st.range(0));
  for (auto _ : st) {
    auto rows = b.db.query("SELECT `receipt_number` FROM `receipts` WHERE `receipt_number` LIKE 'BELEG-%'");
    // More rows than stored are accepted, since only a read that is too short would make this
    // comparison look cheaper than it is.
    if (int64_t(rows.size()) < b.stored) return st.SkipWithError("anchor read fewer numbers than stored");
  }
  st.SetItemsProcessed(st.iterations());
}

}  // namespace

// Order matters: the 10,000-row runs before the table grows to 1,000,000.
BENCHMARK(rawInsert)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(exactBooking)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(invoiceBooking)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
// The first run at this size brings the shared table up to 1,000,000 rows before its loop starts,
// and the table stays that large for the rest of the program.
BENCHMARK(rawInsert)->Arg(1000000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(exactBooking)->Arg(1000000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(invoiceBooking)->Arg(1000000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
// Arg(0) runs on SQLite and Arg(1) on MariaDB. Three iterations are enough because each one works
// over about a million rows.
BENCHMARK(groupedSum)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(balances)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(annualReport)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(chainCheck)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(receiptCounterOnly)->Arg(1000)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(receiptNumber)->Arg(1000)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
// Fewer iterations than the two benchmarks above, because each one fetches all the stored numbers,
// up to 100,000 of them.
BENCHMARK(receiptScanAll)->Arg(1000)->Arg(100000)->Iterations(200)->Unit(benchmark::kMicrosecond);
