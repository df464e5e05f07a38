// Tax figures over one business-year: 100,000 invoices with 300,000 lines,
// 150,000 payments, 50,000 incoming invoices and 1,000,000 bookings, and
// 1,000 down payments received and released (4,000 bookings more), the
// incoming invoices' input tax posted (50,000 bookings more). The
// advance VAT return ("soll" and "ist") and the EÜR beside the anchor, the
// bare grouped sums of the same tables (one SUM … GROUP BY per source), in
// the same run; the BWA of one month and of 36 months; the liquidity
// forecast over 365 days with 50,000 open invoices. SQLite always, MariaDB
// with KH_TEST_MARIADB.
//
// KH_BENCH_TEILER=N divides every count by N (a tenth with 10) for quick
// rounds while working on a query. KH_BENCH_BEHALTEN=1 keeps the filled
// databases (a file in the temporary folder, a database on the server,
// both named by the divisor) and reuses them in the next run; remove them
// after a change of the schema's indexes, since a kept one has the old ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fuellsql.h"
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

int64_t umgebungsZahl(const char* name, int64_t sonst) {
  const char* v = std::getenv(name);
  if (!v || !*v) return sonst;
  const long long n = std::atoll(v);
  return n > 0 ? n : sonst;
}

// The counts of the filled year, each divided by KH_BENCH_TEILER.
struct Umfang {
  int64_t teiler, rechnungen, eingang, buchungen, offen, anzahlungen;
};
const Umfang& umfang() {
  static const Umfang u = [] {
    const int64_t t = umgebungsZahl("KH_BENCH_TEILER", 1);
    return Umfang{t, 100000 / t, 50000 / t, 1000000 / t, 50000 / t, 1000 / t};
  }();
  return u;
}
bool behalten() { return std::getenv("KH_BENCH_BEHALTEN") && *std::getenv("KH_BENCH_BEHALTEN") == '1'; }

// Whether a kept database holds the complete fill of this size.
bool gefuellt(const db::DB& db) {
  try {
    const auto row = db.queryRow("SELECT (SELECT COUNT(*) FROM `bookings`), (SELECT COUNT(*) FROM `documents`)");
    return row.at(0).asInt() == umfang().buchungen + 4 * umfang().anzahlungen &&
           row.at(1).asInt() == umfang().rechnungen + umfang().offen;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Behaltene Datenbank unbrauchbar, sie wird neu gefüllt: %s\n", e.what());
    return false;
  }
}

void fuellen(const db::DB& db) {
  const Umfang& u = umfang();
  const std::string R = std::to_string(u.rechnungen), E = std::to_string(u.eingang),
                    RE = std::to_string(u.rechnungen + u.eingang);
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (1, 'werkstatt', 'Werkstatt', "
          "'standard'), (2, 'laden', 'Laden', 'standard')");
  db.exec("INSERT INTO `fiscal_years` (`id`, `name`, `start_date`, `end_date`) VALUES (90, 'Bench 2026', "
          "'2026-01-01', '2026-12-31')");
  db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`, `report_key`) VALUES "
          "(1, '1200', 'Bank', 'asset', 'bank'), (3, '8400', 'Erlöse 19 %', 'revenue', 'income_std'), "
          "(5, '1776', 'Umsatzsteuer 19 %', 'liability', 'vat'), (6, '1576', 'Vorsteuer 19 %', 'asset', 'input_vat'), "
          "(7, '3400', 'Wareneingang', 'expense', 'wareneingang'), (8, '4920', 'Telefon', 'expense', 'porto_telefon'), "
          "(17, '4900', 'Sonstige Aufwendungen', 'expense', NULL), (18, '1600', 'Verbindlichkeiten', 'liability', NULL), "
          "(20, '1718', 'Erhaltene Anzahlungen 19 % USt', 'liability', 'down_payments'), (21, '1400', 'Forderungen', "
          "'asset', 'trade_receivables')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K1', 'Müller GmbH')");

  zahlenUndTage(db);
  auto folge = [](int64_t bis) { return zahlenMitTag(bis); };

  db.transaction([&](db::Tx& tx) {
    // The rows are generated consistent with every key: MariaDB need not
    // check each of the million against its parents (a session setting of
    // this transaction's connection, reset at its end).
    if (db.dialect() == "mariadb") tx.exec("SET SESSION foreign_key_checks = 0, unique_checks = 0");
    // Invoices of business 1, three lines each (19 %, 7 %, 0 %), paid in one
    // payment or, every other one, in two.
    tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`tax_scheme`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`, `is_locked`, "
            "`status`) SELECT x.n, 1, 'invoice', " + zahlText(db, "R", "x.n") + ", t.`tag`, 'standard', 1, 300, 26, "
            "326, 326, 1, 'paid' FROM " + folge(u.rechnungen));
    tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `tax_rate`, `tax_category`, "
            "`line_net`, `line_tax`, `line_gross`) SELECT d.`id`, k.`i` + 1, 'Position', 1, CASE k.`i` WHEN 0 THEN 19 "
            "WHEN 1 THEN 7 ELSE 0 END, CASE k.`i` WHEN 2 THEN 'Z' ELSE 'S' END, 100, CASE k.`i` WHEN 0 THEN 19 WHEN 1 "
            "THEN 7 ELSE 0 END, CASE k.`i` WHEN 0 THEN 119 WHEN 1 THEN 107 ELSE 100 END FROM `documents` d, "
            "`bench_zahlen` k WHERE k.`i` < 3");
    tx.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) SELECT d.`id`, "
            "d.`document_date`, CASE WHEN d.`id` % 2 = 0 THEN 163 ELSE 326 END, 'bank_transfer' FROM `documents` d");
    tx.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) SELECT d.`id`, "
            "d.`document_date`, 163, 'bank_transfer' FROM `documents` d WHERE d.`id` % 2 = 0");
    // Incoming invoices, paid on their date.
    tx.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`status`, `total_net`, `total_tax`, `total_gross`, `currency`, `payment_date`, `paid_amount`, "
            "`main_db_expense_account_id`, `source_format`) SELECT x.n, 1, 'Lieferant', " + zahlText(db, "E", "x.n") +
            ", t.`tag`, 'paid', 100, 19, 119, 'EUR', t.`tag`, 119, 7, 'manual' FROM " + folge(u.eingang));
    tx.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
            "SELECT `id`, 19, 100, 19 FROM `incoming_invoices`");
    // The bookings: the invoices', the incoming invoices' expenses and
    // manual expenses with input tax.
    tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, `source_type`, "
            "`source_id`, `betrieb_id`) SELECT x.n, " + zahlText(db, "B", "x.n") + ", t.`tag`, 'Buchung', "
            "CASE WHEN x.n <= " + R + " THEN 1 WHEN x.n <= " + RE + " THEN 7 WHEN x.n % 2 = 0 THEN 8 ELSE 17 END, "
            "CASE WHEN x.n <= " + R + " THEN 3 WHEN x.n <= " + RE + " THEN 18 ELSE 1 END, "
            "CASE WHEN x.n <= " + R + " THEN 326 WHEN x.n <= " + RE + " THEN 100 ELSE 11.90 END, "
            "CASE WHEN x.n <= " + R + " THEN 300 WHEN x.n <= " + RE + " THEN 100 ELSE 10 END, "
            "CASE WHEN x.n <= " + RE + " THEN 0 ELSE 1.90 END, CASE WHEN x.n <= " + RE + " THEN NULL ELSE 19 END, 90, "
            "CASE WHEN x.n <= " + R + " THEN 'invoice' WHEN x.n <= " + RE + " THEN 'incoming_invoice_expense' ELSE "
            "'manual' END, CASE WHEN x.n <= " + R + " THEN x.n WHEN x.n <= " + RE + " THEN x.n - " + R +
            " ELSE NULL END, 1 FROM " + folge(u.buchungen));
    // Down payments of business 1, each received (net to the down-payment
    // account, its tax on to output VAT) and released by a final invoice
    // on the same day: the return reads these postings for down payments.
    const std::string A = std::to_string(u.buchungen);
    const char* anzahlung[][6] = {{"invoice_down_payment", "1", "20", "119", "100", "19"},
                                  {"invoice_down_payment_vat", "20", "5", "19", "0", "19"},
                                  {"invoice_down_payment_release", "20", "21", "100", "100", "NULL"},
                                  {"invoice_down_payment_release_vat", "5", "21", "19", "0", "19"}};
    for (int a = 0; a < 4; ++a)
      tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, "
              "`source_type`, `source_id`, `betrieb_id`) SELECT " + A + " + " + std::to_string(a) + " * " +
              std::to_string(u.anzahlungen) + " + x.n, " + zahlText(db, "A" + std::to_string(a) + "-", "x.n") + ", t.`tag`, 'Anzahlung', " +
              anzahlung[a][1] + ", " + anzahlung[a][2] + ", " + anzahlung[a][3] + ", " + anzahlung[a][4] + ", " +
              (a % 2 ? anzahlung[a][3] : "0") + ", " + anzahlung[a][5] + ", 90, '" + anzahlung[a][0] +
              "', x.n * 100, 1 FROM " + folge(u.anzahlungen));
    // The input tax of the incoming invoices, posted on their day: the
    // return reads the input side from these postings.
    tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, `source_type`, "
            "`source_id`, `betrieb_id`) SELECT " + A + " + 4 * " + std::to_string(u.anzahlungen) + " + x.n, " +
            zahlText(db, "V", "x.n") + ", t.`tag`, 'Vorsteuer', 6, 18, 19, 100, 19, 19, 90, "
            "'incoming_invoice_input_vat', x.n, 1 FROM " + folge(u.eingang));
    // Open invoices of business 2 for the forecast, due over the year.
    tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`due_date`, `customer_id`, `total_gross`, `paid_amount`, `is_locked`, `status`) SELECT 200000 + x.n, 2, "
            "'invoice', " + zahlText(db, "O", "x.n") + ", '2026-01-01', t.`tag`, 1, 100, 0, 1, 'sent' FROM " +
            folge(u.offen));
    if (db.dialect() == "mariadb") tx.exec("SET SESSION foreign_key_checks = 1, unique_checks = 1");
  });
  db.exec("DROP TABLE `bench_zahlen`");
  db.exec("DROP TABLE `bench_tage`");
  // Fresh statistics, as a database in use has them.
  db.exec(db.dialect() == "mariadb" ? "ANALYZE TABLE `documents`, `document_items`, `payments`, `incoming_invoices`, "
                                      "`incoming_invoice_taxes`, `bookings`"
                                    : "ANALYZE");
}

struct Engine {
  std::optional<testutil::SQLiteScratch> sqliteScratch;
  std::optional<testutil::MariaScratch> mariaScratch;
  std::optional<db::DB> behalten;
  const db::DB& db() const {
    if (behalten) return *behalten;
    return sqliteScratch ? sqliteScratch->db : mariaScratch->db;
  }
};

void fuellenFallsNoetig(const db::DB& db) {
  if (behalten() && gefuellt(db)) return;
  fuellen(db);
}

// Each engine is filled when its first benchmark runs.
std::unique_ptr<Engine>& sqliteDaten() {
  static std::unique_ptr<Engine> d = [] {
    auto e = std::make_unique<Engine>();
    if (behalten()) {
      const auto pfad = std::filesystem::temp_directory_path() /
                        ("kh_bench_steuer_" + std::to_string(umfang().teiler) + ".db");
      e->behalten = db::OpenSQLiteScratch(pfad.string());
      if (!gefuellt(*e->behalten)) {
        // A partial fill of an earlier run goes; the file starts empty.
        e->behalten->close();
        std::filesystem::remove(pfad);
        e->behalten = db::OpenSQLiteScratch(pfad.string());
      }
    } else {
      e->sqliteScratch.emplace("steuer.db");
    }
    fuellenFallsNoetig(e->db());
    return e;
  }();
  return d;
}

std::unique_ptr<Engine>& mariaDaten() {
  static std::unique_ptr<Engine> d = []() -> std::unique_ptr<Engine> {
    auto srv = testutil::mariadbServer();
    if (!srv) return nullptr;
    auto e = std::make_unique<Engine>();
    if (behalten()) {
      const std::string name = "kh_bench_steuer_" + std::to_string(umfang().teiler);
      {
        db::DB admin = db::openMariaDB(srv->host, srv->port, "", srv->user, srv->password, "");
        admin.exec("CREATE DATABASE IF NOT EXISTS `" + name + "` " + std::string(testutil::kUtf8mb4Unicode));
        e->behalten = db::openMariaDB(srv->host, srv->port, name, srv->user, srv->password, "");
        if (!gefuellt(*e->behalten)) {
          e->behalten->close();
          admin.exec("DROP DATABASE `" + name + "`");
          admin.exec("CREATE DATABASE `" + name + "` " + std::string(testutil::kUtf8mb4Unicode));
          e->behalten = db::openMariaDB(srv->host, srv->port, name, srv->user, srv->password, "");
        }
        admin.close();
      }
    } else {
      e->mariaScratch.emplace(*srv, "kh_bench_steuer", testutil::kUtf8mb4Unicode);
    }
    fuellenFallsNoetig(e->db());
    return e;
  }();
  return d;
}

const db::DB* engine(benchmark::State& st, bool maria) {
  if (!maria) return &sqliteDaten()->db();
  auto& m = mariaDaten();
  if (!m) {
    st.SkipWithError("kein MariaDB-Server (KH_TEST_MARIADB)");
    return nullptr;
  }
  return &m->db();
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
  // At full size 30,000,000 invoiced net + 32,600,000 paid + 5,000,000
  // incoming + the bookings' 32,600,000 + 5,000,000 + 10,115,000 + the
  // down payments' 257,000.
  const Umfang& u = umfang();
  const double erwartet = 300.0 * u.rechnungen + 326.0 * u.rechnungen + 100.0 * u.eingang + 326.0 * u.rechnungen +
                          100.0 * u.eingang + 11.90 * double(u.buchungen - u.rechnungen - u.eingang) +
                          257.0 * u.anzahlungen;
  if (std::abs(summe - erwartet) > 0.5) st.SkipWithError(("Anker unerwartet: " + std::to_string(summe)).c_str());
}

void ustva(benchmark::State& st, bool maria, const char* art) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  vat::Repository repo(*db);
  double zahllast = 0;
  for (auto _ : st) zahllast = repo.Calculate(1, "2026-01-01", "2026-12-31", art).Payable;
  st.counters["Zahllast"] = zahllast;
}

// The year of a business that switched from Soll to Ist on 1 July: every
// document by the type of its own date (the credit notes by their
// invoice's), the return's sources read once per type.
void ustvaWechsel(benchmark::State& st, bool maria) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  vat::Repository repo(*db);
  const vat::Versteuerungen verlauf = {{"0001-01-01", "soll"}, {"2026-07-01", "ist"}};
  double zahllast = 0;
  for (auto _ : st) zahllast = repo.Calculate(1, "2026-01-01", "2026-12-31", verlauf).Payable;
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

// `monate` months from January of `abJahr`: one month is January 2026, a
// month of the filled year; 36 months run from 2025 to 2027.
void bwa(benchmark::State& st, bool maria, int abJahr, int monate) {
  const db::DB* db = engine(st, maria);
  if (!db) return;
  vat::Repository repo(*db);
  static const int monatsTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double ergebnis = 0;
  for (auto _ : st) {
    ergebnis = 0;
    for (int i = 0; i < monate; ++i) {
      const int jahr = abJahr + i / 12, monat = i % 12 + 1;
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
  if (anzahl != umfang().offen) st.SkipWithError(("Posten unerwartet: " + std::to_string(anzahl)).c_str());
}

void BM_AnkerSQLite(benchmark::State& st) { anker(st, false); }
void BM_UStVASollSQLite(benchmark::State& st) { ustva(st, false, "soll"); }
void BM_UStVAIstSQLite(benchmark::State& st) { ustva(st, false, "ist"); }
void BM_UStVAWechselSQLite(benchmark::State& st) { ustvaWechsel(st, false); }
void BM_EuerSQLite(benchmark::State& st) { euer(st, false); }
void BM_BWAMonatSQLite(benchmark::State& st) { bwa(st, false, 2026, 1); }
void BM_BWA36MonateSQLite(benchmark::State& st) { bwa(st, false, 2025, 36); }
void BM_VorschauSQLite(benchmark::State& st) { vorschau(st, false); }
void BM_AnkerMariaDB(benchmark::State& st) { anker(st, true); }
void BM_UStVASollMariaDB(benchmark::State& st) { ustva(st, true, "soll"); }
void BM_UStVAIstMariaDB(benchmark::State& st) { ustva(st, true, "ist"); }
void BM_UStVAWechselMariaDB(benchmark::State& st) { ustvaWechsel(st, true); }
void BM_EuerMariaDB(benchmark::State& st) { euer(st, true); }
void BM_BWAMonatMariaDB(benchmark::State& st) { bwa(st, true, 2026, 1); }
void BM_BWA36MonateMariaDB(benchmark::State& st) { bwa(st, true, 2025, 36); }
void BM_VorschauMariaDB(benchmark::State& st) { vorschau(st, true); }

}  // namespace

BENCHMARK(BM_AnkerSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVASollSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVAIstSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVAWechselSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EuerSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWAMonatSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWA36MonateSQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VorschauSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AnkerMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVASollMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVAIstMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UStVAWechselMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EuerMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWAMonatMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BWA36MonateMariaDB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VorschauMariaDB)->Unit(benchmark::kMillisecond)->Iterations(3);
