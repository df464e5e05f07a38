// Sales documents: finalising invoices of 10 lines on SQLite (number,
// totals, snapshots, lock and postings in one transaction) beside the bare
// rate of the same row writes, replayed as prepared statements with one
// transaction per invoice on an identical copy of the database; and the
// totals rule per second for 10 and 100 lines.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "finance/kontenrahmen.h"
#include "pruefung/pruefung.h"

using namespace kh;
using namespace kh::betriebe;

namespace {

// Both database benchmarks take their iteration count from this constant, and the shared fixture
// creates exactly as many drafts. Each iteration uses up one draft, because a finalised document
// is locked, so the number of drafts and the number of iterations must stay equal.
constexpr int kBelege = 10000;

// Builds one database with a company, its accounts, a fiscal year and the drafts, then copies the
// closed file. Row ids are therefore the same in both files, and the ids kept here serve the
// repository benchmark on `datei` as well as the raw one on `kopie`.
struct BelegeDaten {
  std::filesystem::path dir;
  std::string datei, kopie;
  std::vector<int64_t> ids;
  int64_t betrieb = 0, forderung = 0, erloes = 0, ust = 0, jahr = 0;

  BelegeDaten() {
    dir = std::filesystem::temp_directory_path() / ("kh_belege_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    datei = (dir / "belege.db").string();
    kopie = (dir / "roh.db").string();
    {
      db::DB db = db::OpenSQLiteScratch(datei);
      pruefung::Install(db);
      finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
      // Leaves 2026 as the only fiscal year. It covers the document date 2026-03-10, and its id
      // goes into the raw postings.
      db.exec("DELETE FROM `fiscal_years`");
      jahr = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', "
                     "'2026-12-31')")
                 .lastInsertId;
      BetriebInput bi;
      bi.Name = "Bench GmbH";
      bi.IsActive = true;
      bi.TaxScheme = "standard";
      betrieb = Repository(db).Create(bi);
      auto konto = [&](const char* nr) {
        return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
      };
      forderung = konto("1400");
      erloes = konto("8400");
      ust = konto("1776");
      db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, "
              "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
              {forderung, erloes, ust, betrieb});
      const int64_t kunde =
          db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Kunde GmbH')").lastInsertId;
      DocumentRepository repo = NeuesDocumentRepository(db);
      // The fixed seed gives the same quantities (1 to 5) and prices (0.00 to 999.99) on every
      // run; a draw of 12345 becomes 123.45.
      std::mt19937 rng(7);
      for (int i = 0; i < kBelege; ++i) {
        DocumentInput in;
        in.CustomerID = kunde;
        in.DocumentDate = "2026-03-10";
        in.TaxRate = 19;
        for (int z = 0; z < 10; ++z) {
          DocumentItemInput p;
          p.Name = "Position " + std::to_string(z);
          p.Quantity = 1 + rng() % 5;
          p.UnitPriceNet = double(rng() % 100000) / 100.0;
          p.TaxRate = 19;
          in.Items.push_back(p);
        }
        ids.push_back(repo.createTyped(betrieb, "invoice", in));
      }
      // Closed before the copy, so that no write still held in a journal beside the file is
      // missing from it.
      db.close();
    }
    std::filesystem::copy_file(datei, kopie);
  }
  ~BelegeDaten() { std::filesystem::remove_all(dir); }
};

// Built on the first call and shared afterwards. The benchmarks call it ahead of their timed loop,
// so the setup is not measured; the folder goes when the process ends.
BelegeDaten& daten() {
  static BelegeDaten d;
  return d;
}

void BM_FinalisierenRechnung10Zeilen(benchmark::State& st) {
  auto& d = daten();
  db::DB db = db::OpenSQLiteScratch(d.datei);
  DocumentRepository repo = NeuesDocumentRepository(db);
  size_t i = 0;
  for (auto _ : st) {
    // Guards the index should the iteration count ever exceed the number of drafts.
    if (i >= d.ids.size()) {
      st.SkipWithError("keine Entwürfe mehr");
      break;
    }
    auto r = repo.Finalize(d.ids[i++], 1);
    if (!r.Posted) st.SkipWithError("nicht gebucht");
  }
  // check: every finalised invoice has its number and two postings
  const auto n = db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `is_locked` = 1").get<int64_t>(0);
  // Counts the whole table, so it relies on the setup having written no postings: 10000 invoices
  // must give 20000.
  const auto b = db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
  if (n != int64_t(i) || b != 2 * n) st.SkipWithError("Ergebnis falsch");
  st.SetItemsProcessed(int64_t(i));
}
// A fixed count keeps the library from calling the function repeatedly with growing counts, which
// would meet drafts that are already locked.
BENCHMARK(BM_FinalisierenRechnung10Zeilen)->Iterations(kBelege)->Unit(benchmark::kMicrosecond);

// The writes of one finalisation, on a connection set up like the
// system's own (WAL, foreign keys, synchronous FULL), (totals, delivery date, counter, status
// and snapshots, two postings, booking ids) as prepared statements.
void BM_RohSchreibenGleicherZeilen(benchmark::State& st) {
  auto& d = daten();
  sqlite3* h = nullptr;
  if (sqlite3_open(d.kopie.c_str(), &h) != SQLITE_OK) throw std::runtime_error("open");
  // With WAL and synchronous FULL each commit syncs the log, so the anchor pays for one sync per
  // invoice.
  sqlite3_exec(h, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // The order matters: the delivery date is written only while the document is unlocked, so it
  // must come before the statement that sets `is_locked`. The counter row is inserted or
  // overwritten, and counts as one changed row either way.
  const char* sqls[] = {
      "UPDATE `documents` SET `subtotal_net` = ?, `tax_total` = ?, `total_gross` = ?, `discount_total` = 0 WHERE "
      "`id` = ?",
      "UPDATE `documents` SET `delivery_date` = '2026-03-10' WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0",
      "INSERT INTO `number_sequences` (`betrieb_id`, `sequence_type`, `year`, `last_number`) VALUES (?, 'invoice', "
      "2026, ?) ON CONFLICT DO UPDATE SET `last_number` = excluded.`last_number`",
      "UPDATE `documents` SET `document_number` = ?, `status` = 'open', `is_locked` = 1, `locked_at` = "
      "'2026-03-10 10:00:00', `locked_by` = 1, `customer_snapshot` = ?, `billing_snapshot` = NULL, `pdf_path` = NULL "
      "WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0",
      "INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, `debit_account_id`, "
      "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, "
      "`reference`, `is_auto_generated`, `source_type`, `source_id`, `betrieb_id`, `created_by`) VALUES (?, "
      "'2026-03-10', '2026-03-10', 'Ausgangsrechnung', ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, 1)",
      "UPDATE `documents` SET `main_db_booking_ids` = ? WHERE `id` = ?"};
  std::vector<sqlite3_stmt*> s(6);
  for (size_t k = 0; k < s.size(); ++k)
    if (sqlite3_prepare_v2(h, sqls[k], -1, &s[k], nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(h));
  const std::string snap(900, 'x');  // a customer row as JSON is about this long
  // Runs a statement that returns no rows and reports how many rows it changed. The reset must
  // follow, since SQLite refuses new bindings on a statement that has been stepped but not reset.
  auto step = [&](sqlite3_stmt* x) {
    if (sqlite3_step(x) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
    const int n = sqlite3_changes(h);
    sqlite3_reset(x);
    return n;
  };
  size_t i = 0;
  for (auto _ : st) {
    // After the increment `i` counts from 1: the first invoice stores counter 1 and gets the
    // number RE2026-100001.
    const int64_t id = d.ids[i++];
    sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Constant totals, since the anchor measures only the writes and no calculation.
    sqlite3_bind_double(s[0], 1, 100.0);
    sqlite3_bind_double(s[0], 2, 19.0);
    sqlite3_bind_double(s[0], 3, 119.0);
    sqlite3_bind_int64(s[0], 4, id);
    // `n` sums the changed rows: four single updates or inserts, two postings and the booking ids
    // make 7. A document that was already locked would give less.
    int n = step(s[0]);
    sqlite3_bind_int64(s[1], 1, id);
    n += step(s[1]);
    sqlite3_bind_int64(s[2], 1, d.betrieb);
    sqlite3_bind_int64(s[2], 2, int64_t(i));
    n += step(s[2]);
    const std::string nummer = "RE2026-" + std::to_string(100000 + i);
    sqlite3_bind_text(s[3], 1, nummer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s[3], 2, snap.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s[3], 3, id);
    n += step(s[3]);
    std::string ids;
    for (int r = 0; r < 2; ++r) {
      const std::string bn = "R-1-2026-" + std::to_string(id) + "-0" + std::to_string(r + 1);
      sqlite3_bind_text(s[4], 1, bn.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s[4], 2, d.forderung);
      // Both postings debit the receivable account; the first credits revenue with 100, the second
      // output VAT with 19, together the gross total of 119.
      sqlite3_bind_int64(s[4], 3, r == 0 ? d.erloes : d.ust);
      // Parameters 4 to 7 are amount, gross, net and VAT amount, all given the same value here.
      for (int c = 4; c <= 7; ++c) sqlite3_bind_double(s[4], c, r == 0 ? 100.0 : 19.0);
      sqlite3_bind_double(s[4], 8, 19.0);
      sqlite3_bind_int64(s[4], 9, d.jahr);
      sqlite3_bind_text(s[4], 10, nummer.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s[4], 11, r == 0 ? "invoice_receivable" : "invoice_output_vat", -1, SQLITE_STATIC);
      sqlite3_bind_int64(s[4], 12, id);
      sqlite3_bind_int64(s[4], 13, d.betrieb);
      n += step(s[4]);
      // Read straight after the insert, before another one replaces it; two postings give a list
      // such as "41,42".
      ids += (r ? "," : "") + std::to_string(sqlite3_last_insert_rowid(h));
    }
    sqlite3_bind_text(s[5], 1, ids.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s[5], 2, id);
    n += step(s[5]);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    // the anchor must really write every row it stands for
    if (n != 7) st.SkipWithError("Anker schreibt nicht alle Zeilen");
  }
  // Statements go first, because sqlite3_close refuses to close a connection that still has open
  // ones.
  for (auto* x : s) sqlite3_finalize(x);
  sqlite3_close(h);
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_RohSchreibenGleicherZeilen)->Iterations(kBelege)->Unit(benchmark::kMicrosecond);

void BM_Belegsummen(benchmark::State& st) {
  std::mt19937 rng(3);
  std::vector<DocumentItem> items(size_t(st.range(0)));
  const double saetze[] = {0, 7, 19};
  for (auto& it : items) {
    // Four decimals, up to 999.9999, leave fractions of a cent in the line amounts: 1234567
    // becomes 123.4567.
    it.LineNet = double(rng() % 10000000) / 10000.0;
    it.TaxRate = saetze[rng() % 3];
  }
  for (auto _ : st) {
    // A fresh copy gives every pass the same input; copying is part of the measured time.
    auto z = items;
    steuerVerteilen(z);
    zeilenbetraegeSetzen(z);
    benchmark::DoNotOptimize(belegsummenBerechnen(z));
  }
  // One item is one whole document, not one line, so the rates for 10 and 100 lines compare per
  // document.
  st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BM_Belegsummen)->Arg(10)->Arg(100);

}  // namespace
