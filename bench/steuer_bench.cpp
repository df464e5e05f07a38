// Tax figures over one business-year: 100,000 invoices with 300,000 lines,
// 150,000 payments, 50,000 incoming invoices and 1,000,000 bookings. The
// advance VAT return ("soll" and "ist") and the EÜR beside the anchor, the
// bare grouped sums of the same tables (one SUM … GROUP BY per source), in
// the same run; the BWA of one month and of 36 months; the liquidity
// forecast over 365 days with 50,000 open invoices. SQLite always, MariaDB
// with KH_TEST_MARIADB.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "liquiditaet/liquiditaet.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "vat/vat.h"

using namespace kh;

namespace {

std::string zahlText(const db::DB& db, const std::string& prefix, const std::string& ausdruck) {
  return db.dialect() == "mariadb" ? "CONCAT('" + prefix + "', " + ausdruck + ")"
                                   : "('" + prefix + "' || " + ausdruck + ")";
}

void fuellen(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (1, 'werkstatt', 'Werkstatt', "
          "'standard'), (2, 'laden', 'Laden', 'standard')");
  db.exec("INSERT INTO `fiscal_years` (`id`, `name`, `start_date`, `end_date`) VALUES (90, 'Bench 2026', "
          "'2026-01-01', '2026-12-31')");
  db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`, `report_key`) VALUES "
          "(1, '1200', 'Bank', 'asset', 'bank'), (3, '8400', 'Erlöse 19 %', 'revenue', 'income_std'), "
          "(5, '1776', 'Umsatzsteuer 19 %', 'liability', 'vat'), (6, '1576', 'Vorsteuer 19 %', 'asset', 'input_vat'), "
          "(7, '3400', 'Wareneingang', 'expense', 'wareneingang'), (8, '4920', 'Telefon', 'expense', 'porto_telefon'), "
          "(17, '4900', 'Sonstige Aufwendungen', 'expense', NULL), (18, '1600', 'Verbindlichkeiten', 'liability', NULL)");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K1', 'Müller GmbH')");

  db.exec("CREATE TABLE `bench_zahlen` (`i` INT PRIMARY KEY)");
  db.exec("CREATE TABLE `bench_tage` (`i` INT PRIMARY KEY, `tag` VARCHAR(10))");
  std::string zahlen, tage;
  for (int i = 0; i < 1000; ++i) zahlen += (i ? ",(" : "(") + std::to_string(i) + ")";
  db.exec("INSERT INTO `bench_zahlen` (`i`) VALUES " + zahlen);
  static const int monatsTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int n = 0;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= monatsTage[m - 1]; ++d) {
      char tag[11];
      std::snprintf(tag, sizeof tag, "2026-%02d-%02d", m, d);
      tage += std::string(n ? "," : "") + "(" + std::to_string(n) + ", '" + tag + "')";
      ++n;
    }
  db.exec("INSERT INTO `bench_tage` (`i`, `tag`) VALUES " + tage);
  const std::string folge = "SELECT a.`i` * 1000 + b.`i` + 1 AS n FROM `bench_zahlen` a, `bench_zahlen` b";

  db.transaction([&](db::Tx& tx) {
    // 100,000 invoices of business 1, three lines each (19 %, 7 %, 0 %),
    // paid in one payment or, every other one, in two.
    tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`tax_scheme`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`, `is_locked`, "
            "`status`) SELECT x.n, 1, 'invoice', " + zahlText(db, "R", "x.n") + ", t.`tag`, 'standard', 1, 300, 26, "
            "326, 326, 1, 'paid' FROM (" + folge + " WHERE a.`i` < 100) x JOIN `bench_tage` t ON t.`i` = x.n % 365");
    tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `tax_rate`, `tax_category`, "
            "`line_net`, `line_tax`, `line_gross`) SELECT d.`id`, k.`i` + 1, 'Position', 1, CASE k.`i` WHEN 0 THEN 19 "
            "WHEN 1 THEN 7 ELSE 0 END, CASE k.`i` WHEN 2 THEN 'Z' ELSE 'S' END, 100, CASE k.`i` WHEN 0 THEN 19 WHEN 1 "
            "THEN 7 ELSE 0 END, CASE k.`i` WHEN 0 THEN 119 WHEN 1 THEN 107 ELSE 100 END FROM `documents` d, "
            "`bench_zahlen` k WHERE k.`i` < 3");
    tx.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) SELECT d.`id`, "
            "d.`document_date`, CASE WHEN d.`id` % 2 = 0 THEN 163 ELSE 326 END, 'bank_transfer' FROM `documents` d");
    tx.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) SELECT d.`id`, "
            "d.`document_date`, 163, 'bank_transfer' FROM `documents` d WHERE d.`id` % 2 = 0");
    // 50,000 incoming invoices, paid on their date.
    tx.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`status`, `total_net`, `total_tax`, `total_gross`, `currency`, `payment_date`, `paid_amount`, "
            "`main_db_expense_account_id`, `source_format`) SELECT x.n, 1, 'Lieferant', " + zahlText(db, "E", "x.n") +
            ", t.`tag`, 'paid', 100, 19, 119, 'EUR', t.`tag`, 119, 7, 'manual' FROM (" + folge +
            " WHERE a.`i` < 50) x JOIN `bench_tage` t ON t.`i` = x.n % 365");
    tx.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
            "SELECT `id`, 19, 100, 19 FROM `incoming_invoices`");
    // 1,000,000 bookings: the invoices', the incoming invoices' expenses and
    // manual expenses with input tax.
    tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, `source_type`, "
            "`source_id`, `betrieb_id`) SELECT x.n, " + zahlText(db, "B", "x.n") + ", t.`tag`, 'Buchung', "
            "CASE WHEN x.n <= 100000 THEN 1 WHEN x.n <= 150000 THEN 7 WHEN x.n % 2 = 0 THEN 8 ELSE 17 END, "
            "CASE WHEN x.n <= 100000 THEN 3 WHEN x.n <= 150000 THEN 18 ELSE 1 END, "
            "CASE WHEN x.n <= 100000 THEN 326 WHEN x.n <= 150000 THEN 100 ELSE 11.90 END, "
            "CASE WHEN x.n <= 100000 THEN 300 WHEN x.n <= 150000 THEN 100 ELSE 10 END, "
            "CASE WHEN x.n <= 150000 THEN 0 ELSE 1.90 END, CASE WHEN x.n <= 150000 THEN NULL ELSE 19 END, 90, "
            "CASE WHEN x.n <= 100000 THEN 'invoice' WHEN x.n <= 150000 THEN 'incoming_invoice_expense' ELSE 'manual' "
            "END, CASE WHEN x.n <= 100000 THEN x.n WHEN x.n <= 150000 THEN x.n - 100000 ELSE NULL END, 1 FROM (" +
            folge + ") x JOIN `bench_tage` t ON t.`i` = x.n % 365");
    // 50,000 open invoices of business 2 for the forecast, due over the year.
    tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`due_date`, `customer_id`, `total_gross`, `paid_amount`, `is_locked`, `status`) SELECT 200000 + x.n, 2, "
            "'invoice', " + zahlText(db, "O", "x.n") + ", '2026-01-01', t.`tag`, 1, 100, 0, 1, 'sent' FROM (" + folge +
            " WHERE a.`i` < 50) x JOIN `bench_tage` t ON t.`i` = x.n % 365");
  });
  db.exec("DROP TABLE `bench_zahlen`");
  db.exec("DROP TABLE `bench_tage`");
}

// Each engine is filled when its first benchmark runs.
std::unique_ptr<testutil::SQLiteScratch>& sqliteDaten() {
  static std::unique_ptr<testutil::SQLiteScratch> d = [] {
    auto x = std::make_unique<testutil::SQLiteScratch>("steuer.db");
    fuellen(x->db);
    return x;
  }();
  return d;
}

std::unique_ptr<testutil::MariaScratch>& mariaDaten() {
  static std::unique_ptr<testutil::MariaScratch> d = []() -> std::unique_ptr<testutil::MariaScratch> {
    auto srv = testutil::mariadbServer();
    if (!srv) return nullptr;
    auto x = std::make_unique<testutil::MariaScratch>(*srv, "kh_bench_steuer", testutil::kUtf8mb4Unicode);
    fuellen(x->db);
    return x;
  }();
  return d;
}

const db::DB* engine(benchmark::State& st, bool maria) {
  if (!maria) return &sqliteDaten()->db;
  auto& m = mariaDaten();
  if (!m) {
    st.SkipWithError("kein MariaDB-Server (KH_TEST_MARIADB)");
    return nullptr;
  }
  return &m->db;
}

// The anchor: one grouped sum per source the figures read.
void anker(benchmark::State& st, bool maria) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  const db::Params jahr{1, "2026-01-01", "2026-12-31"};
  double summe = 0;
  for (auto _ : st) {
    summe = 0;
    for (const auto& r : db->query("SELECT i.`tax_rate`, SUM(i.`line_net`), SUM(i.`line_tax`) FROM `document_items` i "
                                   "JOIN `documents` d ON d.`id` = i.`document_id` WHERE d.`betrieb_id` = ? AND "
                                   "d.`document_date` BETWEEN ? AND ? GROUP BY i.`tax_rate`",
                                   jahr))
      summe += r.at(1).asDouble();
    for (const auto& r : db->query("SELECT d.`document_type`, SUM(p.`amount`) FROM `payments` p JOIN `documents` d ON "
                                   "d.`id` = p.`document_id` WHERE d.`betrieb_id` = ? AND p.`payment_date` BETWEEN ? "
                                   "AND ? GROUP BY d.`document_type`",
                                   jahr))
      summe += r.at(1).asDouble();
    for (const auto& r : db->query("SELECT `status`, SUM(`total_net`), SUM(`total_tax`) FROM `incoming_invoices` WHERE "
                                   "`betrieb_id` = ? AND `invoice_date` BETWEEN ? AND ? GROUP BY `status`",
                                   jahr))
      summe += r.at(1).asDouble();
    for (const auto& r : db->query("SELECT `debit_account_id`, SUM(`amount`) FROM `bookings` WHERE `betrieb_id` = ? AND "
                                   "`booking_date` BETWEEN ? AND ? GROUP BY `debit_account_id`",
                                   jahr))
      summe += r.at(1).asDouble();
    benchmark::DoNotOptimize(summe);
  }
  // 30,000,000 invoiced net + 32,600,000 paid + 5,000,000 incoming + the
  // bookings' 32,600,000 + 5,000,000 + 10,115,000.
  if (std::abs(summe - 115315000) > 0.5) st.SkipWithError(("Anker unerwartet: " + std::to_string(summe)).c_str());
}

void ustva(benchmark::State& st, bool maria, const char* art) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  vat::Repository repo(*db);
  double zahllast = 0;
  for (auto _ : st) zahllast = repo.Calculate(1, "2026-01-01", "2026-12-31", art).Payable;
  st.counters["Zahllast"] = zahllast;
}

void euer(benchmark::State& st, bool maria) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  vat::Repository repo(*db);
  double gewinn = 0;
  for (auto _ : st) gewinn = repo.CalculateEuer(1, "2026-01-01", "2026-12-31").Profit;
  st.counters["Gewinn"] = gewinn;
}

void bwa(benchmark::State& st, bool maria, int monate) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  vat::Repository repo(*db);
  static const int monatsTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double ergebnis = 0;
  for (auto _ : st) {
    ergebnis = 0;
    for (int i = 0; i < monate; ++i) {
      const int jahr = 2025 + i / 12, monat = i % 12 + 1;
      char von[11], bis[11];
      std::snprintf(von, sizeof von, "%04d-%02d-01", jahr, monat);
      std::snprintf(bis, sizeof bis, "%04d-%02d-%02d", jahr, monat, monatsTage[monat - 1]);
      ergebnis += vat::BuildBWA(repo.CalculateEuer(1, von, bis), false).VorlaeufigesErg;
    }
  }
  st.counters["Ergebnis"] = ergebnis;
}

void vorschau(benchmark::State& st, bool maria) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  int64_t anzahl = 0;
  for (auto _ : st) anzahl = liquiditaet::Berechnen(*db, std::nullopt, "2026-01-01", 365, 0).Anzahl;
  if (anzahl != 50000) st.SkipWithError(("Posten unerwartet: " + std::to_string(anzahl)).c_str());
}

void BM_AnkerSQLite(benchmark::State& st) { anker(st, false); }
void BM_UStVASollSQLite(benchmark::State& st) { ustva(st, false, "soll"); }
void BM_UStVAIstSQLite(benchmark::State& st) { ustva(st, false, "ist"); }
void BM_EuerSQLite(benchmark::State& st) { euer(st, false); }
void BM_BWAMonatSQLite(benchmark::State& st) { bwa(st, false, 1); }
void BM_BWA36MonateSQLite(benchmark::State& st) { bwa(st, false, 36); }
void BM_VorschauSQLite(benchmark::State& st) { vorschau(st, false); }
void BM_AnkerMariaDB(benchmark::State& st) { anker(st, true); }
void BM_UStVASollMariaDB(benchmark::State& st) { ustva(st, true, "soll"); }
void BM_UStVAIstMariaDB(benchmark::State& st) { ustva(st, true, "ist"); }
void BM_EuerMariaDB(benchmark::State& st) { euer(st, true); }
void BM_BWAMonatMariaDB(benchmark::State& st) { bwa(st, true, 1); }
void BM_BWA36MonateMariaDB(benchmark::State& st) { bwa(st, true, 36); }
void BM_VorschauMariaDB(benchmark::State& st) { vorschau(st, true); }

}  // namespace

BENCHMARK(BM_AnkerSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVASollSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVAIstSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EuerSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWAMonatSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWA36MonateSQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VorschauSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AnkerMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVASollMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVAIstMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EuerMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWAMonatMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWA36MonateMariaDB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VorschauMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
