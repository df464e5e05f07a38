// The input side as it leaves the house, read from the postings: the
// advance VAT return of a month and of the year and DATEV's incoming batch
// of a month, at 1,000, 10,000 and 100,000 supplier invoices over a year
// (three postings each, expense, input tax and payment, every twentieth a §
// 13b service with its self-assessment, every hundredth reversed a month
// later: a 300,000-posting ledger at 100,000), beside the anchor in the same
// run: bare SQL that reads the same postings (the period's tax postings and
// their reversals with their accounts, the receipts' postings of the
// month). SQLite always, MariaDB with KH_TEST_MARIADB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "fuellsql.h"
#include "pruefung/pruefung.h"
#include "steuerberater/steuerberater.h"
#include "testutil/datenbank.h"
#include "vat/vat.h"

using namespace kh;

namespace {

// Fills a ledger of supplier invoices with a few set-based statements and times the VAT return and
// DATEV's incoming batch on it, each beside plain SQL over the postings. An installation is
// created for each engine and size when a benchmark first asks for it, and later benchmarks of
// that size reuse it, so the measured code must leave the data unchanged. Figures go out as
// counters; those of the return and its anchor share a name, so the results can be compared as
// well as the times. The program has its own main because the installations must be gone before
// static destruction.
void fuellen(const db::DB& db, int64_t n) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`, `main_db_payable_account_id`) VALUES (1, "
          "'werkstatt', 'Werkstatt', 'standard', 18)");
  // The postings below name this year by its id 90.
  db.exec("INSERT INTO `fiscal_years` (`id`, `name`, `start_date`, `end_date`) VALUES (90, 'Bench 2026', "
          "'2026-01-01', '2026-12-31')");
  // The ids are fixed because the postings name them: 7 expense, 18 payables, 1 bank, 6 input tax,
  // 42 and 43 the two sides of the § 13b self-assessment. The anchor of the return takes its sign
  // from the report key input_vat of 6 and 42.
  db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`, `report_key`, "
          "`account_kind`) VALUES (1, '1200', 'Bank', 'asset', 'bank', NULL), (6, '1576', 'Vorsteuer 19 %', 'asset', "
          "'input_vat', NULL), (7, '3400', 'Wareneingang', 'expense', 'wareneingang', NULL), (18, '1600', "
          "'Verbindlichkeiten', 'liability', NULL, NULL), (42, '1577', 'Vorsteuer § 13b 19 %', 'asset', 'input_vat', "
          "'reverse_charge'), (43, '1787', 'Umsatzsteuer § 13b 19 %', 'liability', 'vat', 'reverse_charge')");
  // Creates the helper tables of numbers and days that the statements below select from; they are
  // dropped again after the filling.
  zahlenUndTage(db);
  // Days up to 1 December, so that a reversal a month later stays in the year.
  const std::string folge = zahlenMitTag(n, 335);
  const std::string N = std::to_string(n);
  // All rows go in with one commit, which matters at 100,000 invoices with three postings each.
  db.transaction([&](db::Tx& tx) {
    // MariaDB only: these session variables do not exist in SQLite. Without the checks the bulk
    // insert is faster, but the rows must be consistent by themselves. They are switched on again
    // at the end of the transaction.
    if (db.dialect() == "mariadb") tx.exec("SET SESSION foreign_key_checks = 0, unique_checks = 0");
    // Every twentieth a § 13b service without VAT of its own.
    tx.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`status`, `total_net`, `total_tax`, `total_gross`, `currency`, `payment_date`, `paid_amount`, "
            "`main_db_expense_account_id`, `source_format`, `reverse_charge_mode`, `reverse_charge_rate`) SELECT "
            "x.n, 1, 'Lieferant', " + verbunden(db, {"'E'", "x.n"}) + ", t.`tag`, 'paid', 100, CASE WHEN x.n % 20 = 0 "
            "THEN 0 ELSE 19 END, CASE WHEN x.n % 20 = 0 THEN 100 ELSE 119 END, 'EUR', t.`tag`, CASE WHEN x.n % 20 = 0 "
            "THEN 100 ELSE 119 END, 7, 'manual', CASE WHEN x.n % 20 = 0 THEN 'rc13b_inland' END, CASE WHEN x.n % 20 = "
            "0 THEN 19 END FROM " + folge);
    // Reads the invoices just inserted, so it has to follow them. Each gets one line that repeats
    // its totals, with rate 0 where the invoice shows no tax.
    tx.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `quantity`, "
            "`unit_price_net`, `tax_rate`, `line_net`, `line_tax`) SELECT `id`, 1, 'Material', 1, 100, CASE WHEN "
            "`total_tax` > 0 THEN 19 ELSE 0 END, 100, `total_tax` FROM `incoming_invoices`");
    // Postings 1 … 3n: expense, input tax (the self-assessment for § 13b),
    // payment; the ids of one invoice n, n + N, n + 2N.
    const char* arten[3][6] = {
        {"incoming_invoice_expense", "7", "18", "100", "100", "0"},
        {"CASE WHEN x.n % 20 = 0 THEN 'incoming_invoice_reverse_charge' ELSE 'incoming_invoice_input_vat' END",
         "CASE WHEN x.n % 20 = 0 THEN 42 ELSE 6 END", "CASE WHEN x.n % 20 = 0 THEN 43 ELSE 18 END", "19", "0", "19"},
        {"incoming_invoice_payment", "18", "1", "CASE WHEN x.n % 20 = 0 THEN 100 ELSE 119 END", "0", "0"}};
    // One statement for each kind of posting. The tax posting (a = 1) differs: its source type is
    // an SQL expression and so goes in without quotes, and its net amount is set only for § 13b.
    // With 1,000 invoices, invoice 41 gets posting 41 (100, account 7 to 18), 1041 (19, account 6
    // to 18) and 2041 (119, account 18 to 1), which clears the payable. For invoice 40, posting
    // 1040 goes from 42 to 43 and the payment is 100.
    for (int a = 0; a < 3; ++a)
      tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, "
              "`source_type`, `source_id`, `betrieb_id`, `is_vat_booking`, `reverse_charge_mode`) SELECT " +
              std::to_string(a) + " * " + N + " + x.n, " + verbunden(db, {"'B" + std::to_string(a) + "-'", "x.n"}) +
              ", t.`tag`, 'Eingangsrechnung', " + arten[a][1] + ", " + arten[a][2] + ", " + arten[a][3] + ", " +
              (a == 1 ? "CASE WHEN x.n % 20 = 0 THEN 100 ELSE 0 END" : arten[a][4]) + ", " +
              (a == 1 ? "19" : "0") + ", " + (a == 1 ? "19" : "NULL") + ", 90, " +
              (a == 1 ? std::string(arten[a][0]) : "'" + std::string(arten[a][0]) + "'") + ", x.n, 1, " +
              (a == 1 ? "1" : "0") + ", " + (a == 1 ? "CASE WHEN x.n % 20 = 0 THEN 'rc13b_inland' END" : "NULL") +
              " FROM " + folge);
    // Every hundredth input tax reversed thirty days later.
    tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, `source_type`, `source_id`, "
            "`betrieb_id`, `is_vat_booking`, `is_storno`, `cancel_booking_id`, `reverse_charge_mode`) SELECT 3 * " + N +
            " + b.`source_id`, " + verbunden(db, {"'S-'", "b.`source_id`"}) + ", t2.`tag`, 'Storno', b.`credit_account_id`, "
            "b.`debit_account_id`, b.`amount`, b.`vat_amount`, b.`vat_rate`, 90, 'booking_storno', b.`id`, 1, 1, 1, "
            "b.`id`, b.`reverse_charge_mode` FROM `bookings` b JOIN `bench_tage` t2 ON t2.`i` = (b.`source_id` % 335) "
            "+ 30 WHERE b.`source_type` = 'incoming_invoice_input_vat' AND b.`source_id` % 100 = 1");
    // The setting belongs to the session, not to the transaction, so it would otherwise stay off
    // for whatever uses this connection next.
    if (db.dialect() == "mariadb") tx.exec("SET SESSION foreign_key_checks = 1, unique_checks = 1");
  });
  // Outside the transaction, since DROP TABLE commits implicitly in MariaDB.
  db.exec("DROP TABLE `bench_zahlen`");
  db.exec("DROP TABLE `bench_tage`");
  // Gives the query planner statistics on the new rows, so that the plans fit the size measured.
  // SQLite takes the whole database, MariaDB wants the tables named.
  db.exec(db.dialect() == "mariadb" ? "ANALYZE TABLE `incoming_invoices`, `incoming_invoice_items`, `bookings`"
                                    : "ANALYZE");
}

// Holds one of the two scratch databases, never both. db() relies on one being set, so it may be
// called only after engine() has created it; the reference lasts as long as this object.
struct Engine {
  std::optional<testutil::SQLiteScratch> sqlite;
  std::optional<testutil::MariaScratch> maria;
  const db::DB& db() const { return sqlite ? sqlite->db : maria->db; }
};

// One filled installation per engine and size, filled at its first use;
// dropped after the run, before the client library ends.
std::map<std::pair<bool, int64_t>, std::unique_ptr<Engine>>& installationen() {
  // A benchmark keeps a pointer into an entry while it runs; entries added for other sizes do not
  // move it, as a map's nodes stay in place.
  static std::map<std::pair<bool, int64_t>, std::unique_ptr<Engine>> daten;
  return daten;
}
// Returns the filled database for an engine and size, or null after marking the benchmark as
// skipped, so callers must return at once on null.
const db::DB* engine(benchmark::State& st, bool aufMaria, int64_t n) {
  // The lookup itself adds an empty entry for a new key; the null test below tells a first use
  // from a later one.
  auto& e = installationen()[{aufMaria, n}];
  if (!e) {
    e = std::make_unique<Engine>();
    if (aufMaria) {
      auto srv = testutil::mariadbServer();
      if (!srv) {
        // No installation is kept, so every later measure of the size says so too.
        e.reset();
        st.SkipWithError("kein MariaDB-Server (KH_TEST_MARIADB)");
        return nullptr;
      }
      // The size is part of the name, so the databases of the three sizes can exist side by side.
      e->maria.emplace(*srv, "kh_bench_vst_" + std::to_string(n), testutil::kUtf8mb4Unicode);
    } else {
      e->sqlite.emplace("vorsteuer_" + std::to_string(n) + ".db");
    }
    // Runs in the first benchmark that needs this size, before its timed loop.
    fuellen(e->db(), n);
  }
  return &e->db();
}

// Both days belong to the period, as the anchors compare with BETWEEN, which includes its ends.
constexpr const char* kMaiVon = "2026-05-01";
constexpr const char* kMaiBis = "2026-05-31";

// The anchor of the return: the period's tax postings and their reversals
// with the report keys of their accounts, and the receipts they name.
void ankerUStVA(benchmark::State& st, bool maria, const char* von, const char* bis) {
  const db::DB* db = engine(st, maria, st.range(0));
  if (!db) return;
  double summe = 0;
  for (auto _ : st) {
    // Starts from 0 in each iteration, so the counter shows the result of one pass and not the sum
    // of three.
    summe = 0;
    const std::string konten =
        " LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` ca ON "
        "ca.`id` = b.`credit_account_id` ";
    // Tax debited to an input tax account counts as plus, everything else as minus. A § 13b
    // posting debits account 42 and therefore adds its 19 too.
    for (const auto& r : db->query("SELECT b.`source_id`, CASE WHEN da.`report_key` = 'input_vat' THEN b.`amount` ELSE "
                                   "-b.`amount` END FROM `bookings` b" + konten +
                                       "WHERE b.`source_type` IN ('incoming_invoice_input_vat', "
                                       "'incoming_invoice_reverse_charge') AND b.`booking_date` BETWEEN ? AND ? AND "
                                       "b.`betrieb_id` = 1",
                                   {von, bis}))
      summe += r.at(1).asDouble();
    // A reversal names the posting it reverses, so the receipt is reached through that posting.
    // Debit and credit are swapped: the debit side is now account 18, which has no report key, and
    // the 19 is subtracted. For the year at 1,000 invoices that makes 1,000 × 19 - 10 × 19 =
    // 18,810.
    for (const auto& r : db->query("SELECT o.`source_id`, CASE WHEN da.`report_key` = 'input_vat' THEN b.`amount` ELSE "
                                   "-b.`amount` END FROM `bookings` b JOIN `bookings` o ON o.`id` = b.`source_id`" +
                                       konten +
                                       "WHERE b.`source_type` = 'booking_storno' AND b.`booking_date` BETWEEN ? AND ? "
                                       "AND b.`betrieb_id` = 1",
                                   {von, bis}))
      summe += r.at(1).asDouble();
    benchmark::DoNotOptimize(summe);
  }
  st.counters["Vorsteuer"] = summe;
}

// Measures the whole calculation of the return, although only its input tax is reported. The value
// is that of the last iteration, to be held against the anchor's counter.
void ustva(benchmark::State& st, bool maria, const char* von, const char* bis) {
  const db::DB* db = engine(st, maria, st.range(0));
  if (!db) return;
  vat::Repository repo(*db);
  double vorsteuer = 0;
  for (auto _ : st) vorsteuer = repo.Calculate(1, von, bis, "soll").InputTax;
  st.counters["Vorsteuer"] = vorsteuer;
}

// The anchor of the batch: the month's receipts and all their postings of
// the month with their accounts' types.
void ankerDatev(benchmark::State& st, bool maria) {
  const db::DB* db = engine(st, maria, st.range(0));
  if (!db) return;
  double summe = 0;
  for (auto _ : st) {
    summe = 0;
    // Joining the invoices by source_id works because the three source types listed carry the
    // invoice's id there. Payments and reversals are left out; a reversal's source_id is a
    // posting's id and would match the wrong invoice.
    for (const auto& r : db->query("SELECT b.`source_id`, b.`booking_date`, b.`amount`, da.`account_type`, "
                                   "ca.`account_type`, i.`invoice_number`, i.`vendor_name` FROM `bookings` b JOIN "
                                   "`incoming_invoices` i ON i.`id` = b.`source_id` LEFT JOIN `chart_of_accounts` da "
                                   "ON da.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` ca ON ca.`id` = "
                                   "b.`credit_account_id` WHERE b.`source_type` IN ('incoming_invoice_expense', "
                                   "'incoming_invoice_input_vat', 'incoming_invoice_reverse_charge') AND "
                                   "b.`booking_date` BETWEEN ? AND ? AND b.`betrieb_id` = 1",
                                   {kMaiVon, kMaiBis}))
      summe += r.at(2).asDouble();
    benchmark::DoNotOptimize(summe);
  }
  st.counters["Betrag"] = summe;
}

void datev(benchmark::State& st, bool maria) {
  const db::DB* db = engine(st, maria, st.range(0));
  if (!db) return;
  steuerberater::Exporter ex{*db, ""};
  // The business and the accounts are loaded once before the loop, so the time covers only the
  // building of the batch.
  const betriebe::Betrieb b = betriebe::Repository(*db).Get(1);
  steuerberater::Auswahl a;
  a.BetriebID = 1;
  a.Von = kMaiVon;
  a.Bis = kMaiBis;
  // The same length as in the loading of the accounts below, and that of the four-digit account
  // numbers in the chart.
  a.Kontenlaenge = 4;
  const auto k = steuerberater::ladeKonten(*db, 4, 1);
  size_t zeilen = 0;
  for (auto _ : st) {
    // A new result object for each pass, so nothing collected by one pass reaches the next.
    steuerberater::Ergebnis e;
    zeilen = ex.rechnungseingang(b, k, e, a).size();
  }
  st.counters["Zeilen"] = double(zeilen);
}

// These wrappers fix engine and period, which leaves the number of invoices as the only argument
// and puts the rest into the benchmark's name.
void BM_AnkerUStVAMonatSQLite(benchmark::State& st) { ankerUStVA(st, false, kMaiVon, kMaiBis); }
void BM_UStVAMonatSQLite(benchmark::State& st) { ustva(st, false, kMaiVon, kMaiBis); }
void BM_AnkerUStVAJahrSQLite(benchmark::State& st) { ankerUStVA(st, false, "2026-01-01", "2026-12-31"); }
void BM_UStVAJahrSQLite(benchmark::State& st) { ustva(st, false, "2026-01-01", "2026-12-31"); }
void BM_AnkerDatevMonatSQLite(benchmark::State& st) { ankerDatev(st, false); }
void BM_DatevEingangMonatSQLite(benchmark::State& st) { datev(st, false); }
// Without a MariaDB server this one and the five below are reported as skipped with an error,
// while the SQLite figures still stand.
void BM_AnkerUStVAMonatMariaDB(benchmark::State& st) { ankerUStVA(st, true, kMaiVon, kMaiBis); }
void BM_UStVAMonatMariaDB(benchmark::State& st) { ustva(st, true, kMaiVon, kMaiBis); }
void BM_AnkerUStVAJahrMariaDB(benchmark::State& st) { ankerUStVA(st, true, "2026-01-01", "2026-12-31"); }
void BM_UStVAJahrMariaDB(benchmark::State& st) { ustva(st, true, "2026-01-01", "2026-12-31"); }
void BM_AnkerDatevMonatMariaDB(benchmark::State& st) { ankerDatev(st, true); }
void BM_DatevEingangMonatMariaDB(benchmark::State& st) { datev(st, true); }

}  // namespace

// Three fixed iterations keep the run short at 100,000 invoices. Twelve benchmarks at three sizes
// make 36 measures on at most six installations.
#define KH_VST_BENCH(f) BENCHMARK(f)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)
// Each anchor is registered directly before the measure it belongs to, so the two stand next to
// each other in the output.
KH_VST_BENCH(BM_AnkerUStVAMonatSQLite);
KH_VST_BENCH(BM_UStVAMonatSQLite);
KH_VST_BENCH(BM_AnkerUStVAJahrSQLite);
KH_VST_BENCH(BM_UStVAJahrSQLite);
KH_VST_BENCH(BM_AnkerDatevMonatSQLite);
KH_VST_BENCH(BM_DatevEingangMonatSQLite);
KH_VST_BENCH(BM_AnkerUStVAMonatMariaDB);
KH_VST_BENCH(BM_UStVAMonatMariaDB);
KH_VST_BENCH(BM_AnkerUStVAJahrMariaDB);
KH_VST_BENCH(BM_UStVAJahrMariaDB);
KH_VST_BENCH(BM_AnkerDatevMonatMariaDB);
KH_VST_BENCH(BM_DatevEingangMonatMariaDB);
#undef KH_VST_BENCH

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An unknown option ends the program before anything is filled.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // Destroys the scratch databases while main still runs. Pointers handed out by engine() are
  // invalid from here on, so no benchmark may run after it.
  installationen().clear();
  benchmark::Shutdown();
  return 0;
}
