// Receivables on SQLite: posting finalised invoices of two rates
// (`bookReceivable`: receivable against revenue and VAT per rate, four rows
// and the booking ids, one transaction each) and recording payments (the
// payment row, its posting, the link and the invoice's paid amount and
// status, one transaction each). Anchor: the same rows written as prepared
// statements with one transaction per invoice or payment, on an identical
// copy of the database, over a connection set up like the system's own
// (WAL, foreign keys, synchronous FULL). Goal: a quarter of the anchor's rate.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "finance/kontenrahmen.h"
#include "pruefung/pruefung.h"

using namespace kh;
using namespace kh::betriebe;

namespace {

// Two pairs of benchmarks share one set of test data, built on first use: the repository works on
// one database file, hand-written SQL on a copy taken before any posting. In each file invoices
// are booked first and paid second, in order of registration. The loops walk the same id list from
// its start, one invoice per iteration, so the iteration count must not exceed the number of
// invoices created. Checks on row counts turn a run that wrote too little into an error instead of
// a rate.
constexpr int kRechnungen = 5000;

// Holds what both sides need to address the same rows: the two file paths, the invoice ids in
// order of creation, and the account, business and fiscal year ids. The ids are valid in both
// files because the copy is made after they are assigned.
struct ForderungsDaten {
  std::filesystem::path dir;
  std::string datei, kopie;
  std::vector<int64_t> ids;
  int64_t betrieb = 0, forderung = 0, erloes19 = 0, erloes7 = 0, ust19 = 0, ust7 = 0, bank = 0, jahr = 0;

  ForderungsDaten() {
    dir = std::filesystem::temp_directory_path() / ("kh_forderungen_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    datei = (dir / "f.db").string();
    kopie = (dir / "roh.db").string();
    {
      db::DB db = db::OpenSQLiteScratch(datei);
      pruefung::Install(db);
      finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
      db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
              "('1200', 'Bank', 'asset', 'bank')");
      // Leaves 2026 as the sole fiscal year; the invoice date 2026-03-10 and the payment date
      // 2026-03-20 both fall in it, and the anchor writes its id into each booking.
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
      erloes19 = konto("8400");
      erloes7 = konto("8300");
      ust19 = konto("1776");
      ust7 = konto("1771");
      bank = konto("1200");
      // The business itself gets just one revenue and one VAT account, those for 19 percent. The
      // ids of 8300 and 1771 are kept for the anchor, which names the 7 percent accounts directly.
      db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, "
              "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
              {forderung, erloes19, ust19, betrieb});
      const int64_t kunde =
          db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Kunde GmbH')").lastInsertId;
      DocumentRepository repo = NeuesDocumentRepository(db);
      for (int i = 0; i < kRechnungen; ++i) {
        DocumentInput in;
        in.CustomerID = kunde;
        in.DocumentDate = "2026-03-10";
        in.TaxRate = 19;
        // One item per rate, each 100 net: 119 + 107 = 226 gross, which is the amount the payment
        // benchmarks pay to settle an invoice in full.
        for (double satz : {19.0, 7.0}) {
          DocumentItemInput p;
          p.Name = "Position";
          p.Quantity = 1;
          p.UnitPriceNet = 100;
          p.TaxRate = satz;
          in.Items.push_back(p);
        }
        ids.push_back(repo.createTyped(betrieb, "invoice", in));
      }
      // finalised without postings: the posting is what is measured
      db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open', `document_number` = 'RE-' || `id`");
      // Closed before the copy, because copy_file takes the main database file alone and would
      // miss changes still sitting in a WAL file beside it.
      db.close();
    }
    std::filesystem::copy_file(datei, kopie);
  }
  // Runs at program exit, as the object is a function-local static; by then the benchmarks' own
  // connections, being locals, are closed.
  ~ForderungsDaten() { std::filesystem::remove_all(dir); }
};

// The first benchmark to call this pays for building the data, but before its timing loop starts,
// so the setup does not enter the measured time.
ForderungsDaten& daten() {
  static ForderungsDaten d;
  return d;
}

void BM_RechnungBuchen(benchmark::State& st) {
  auto& d = daten();
  db::DB db = db::OpenSQLiteScratch(d.datei);
  DocumentRepository repo = NeuesDocumentRepository(db);
  size_t i = 0;
  for (auto _ : st) {
    // A transaction per invoice makes every iteration carry the cost of its own commit, as the
    // anchor's does. The repository is bound to this transaction, so its rows become permanent
    // only with the commit below.
    db::Tx tx = db.begin();
    auto r = repo.mitTx(tx).bookReceivable(d.ids[i++], 1);
    tx.commit();
    if (r.IDs.size() != 4) st.SkipWithError("nicht vier Zeilen gebucht");
  }
  // Counts the whole table, so it holds only if no bookings existed before: 5000 invoices must
  // give exactly 20000 rows. Payments add bookings too, which is why this benchmark has to run
  // before the payment one on the same file.
  const auto b = db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
  if (b != 4 * int64_t(i)) st.SkipWithError("Ergebnis falsch");
  st.SetItemsProcessed(int64_t(i));
}
// The fixed iteration count equals the number of ids, so each invoice is booked once and the index
// stays in range. Wall-clock time is used because waiting for the disk at commit would not show up
// as CPU time.
BENCHMARK(BM_RechnungBuchen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ZahlungErfassen(benchmark::State& st) {
  auto& d = daten();
  db::DB db = db::OpenSQLiteScratch(d.datei);
  DocumentRepository repo = NeuesDocumentRepository(db);
  size_t i = 0;
  for (auto _ : st) repo.RecordPayment(d.ids[i++], "2026-03-20", 226, d.bank, 1);
  // A payment counts only if it left both traces: the invoice has the status paid, and the payment
  // row carries the id of its posting.
  const auto bezahlt = db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `status` = 'paid'").get<int64_t>(0);
  const auto p = db.queryRow("SELECT COUNT(*) FROM `payments` WHERE `main_db_source_id` IS NOT NULL").get<int64_t>(0);
  if (bezahlt != int64_t(i) || p != int64_t(i)) st.SkipWithError("Ergebnis falsch");
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_ZahlungErfassen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Statements are stored in the order they are passed in, and the benchmarks address them by that
// position in `s`, so reordering the SQL list means changing the indexes too.
struct Roh {
  sqlite3* h = nullptr;
  std::vector<sqlite3_stmt*> s;
  explicit Roh(const std::string& datei, const std::vector<const char*>& sqls) {
    if (sqlite3_open(datei.c_str(), &h) != SQLITE_OK) throw std::runtime_error("open");
    // Foreign keys and the synchronous level are settings of the connection, not of the file, so
    // they have to be set on each open; only the WAL mode stays with the database.
    sqlite3_exec(h, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL", nullptr, nullptr,
                 nullptr);
    for (const char* q : sqls) {
      sqlite3_stmt* x = nullptr;
      if (sqlite3_prepare_v2(h, q, -1, &x, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(h));
      s.push_back(x);
    }
  }
  ~Roh() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto* x : s) sqlite3_finalize(x);
    sqlite3_close(h);
  }
  // For statements that return no rows: a SELECT would yield a row instead of SQLITE_DONE and
  // throw. The reset is needed before new values can be bound, and the returned count of changed
  // rows feeds the callers' completeness check.
  int step(sqlite3_stmt* x) {
    if (sqlite3_step(x) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
    const int n = sqlite3_changes(h);
    sqlite3_reset(x);
    return n;
  }
};

const char* kBuchungEinfuegen =
    "INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, `debit_account_id`, "
    "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, "
    "`reference`, `is_auto_generated`, `source_type`, `source_id`, `betrieb_id`, `created_by`) VALUES (?, ?, ?, "
    "'Ausgangsrechnung', ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, 1)";

void bindeBuchung(Roh& r, sqlite3_stmt* x, const std::string& nr, const char* datum, int64_t soll, int64_t haben,
                  double betrag, double satz, int64_t jahr, const std::string& ref, const char* quelle, int64_t id,
                  int64_t betrieb) {
  // Number and reference may come from temporaries that are gone before the statement is stepped,
  // so SQLite must copy them. Date and source type are string literals at the callers and can be
  // bound without a copy.
  sqlite3_bind_text(x, 1, nr.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(x, 2, datum, -1, SQLITE_STATIC);
  sqlite3_bind_text(x, 3, datum, -1, SQLITE_STATIC);
  sqlite3_bind_int64(x, 4, soll);
  sqlite3_bind_int64(x, 5, haben);
  // Amount, gross, net and VAT amount, parameters 6 to 9, all receive the same value.
  for (int c = 6; c <= 9; ++c) sqlite3_bind_double(x, c, betrag);
  sqlite3_bind_double(x, 10, satz);
  sqlite3_bind_int64(x, 11, jahr);
  sqlite3_bind_text(x, 12, ref.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(x, 13, quelle, -1, SQLITE_STATIC);
  sqlite3_bind_int64(x, 14, id);
  sqlite3_bind_int64(x, 15, betrieb);
  (void)r;
}

// The rows of one invoice posting: four bookings and the booking ids.
void BM_RohRechnungBuchen(benchmark::State& st) {
  auto& d = daten();
  Roh r(d.kopie, {kBuchungEinfuegen, "UPDATE `documents` SET `main_db_booking_ids` = ? WHERE `id` = ?"});
  size_t i = 0;
  for (auto _ : st) {
    const int64_t id = d.ids[i++];
    const std::string ref = "RE-" + std::to_string(id);
    sqlite3_exec(r.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    int n = 0;
    std::string ids;
    const int64_t haben[] = {d.erloes19, d.erloes7, d.ust19, d.ust7};
    const double betrag[] = {100, 100, 19, 7};
    // Rows 0 and 1 are revenue, 2 and 3 VAT, alternating between 19 and 7 percent: 100, 100, 19
    // and 7, together the 226 gross. For invoice 17 the booking numbers run from R-1-2026-17-01 to
    // R-1-2026-17-04.
    for (int z = 0; z < 4; ++z) {
      bindeBuchung(r, r.s[0], "R-1-2026-" + std::to_string(id) + "-0" + std::to_string(z + 1), "2026-03-10",
                   d.forderung, haben[z], betrag[z], z % 2 ? 7 : 19, d.jahr, ref,
                   z < 2 ? "invoice_receivable" : "invoice_output_vat", id, d.betrieb);
      n += r.step(r.s[0]);
      // The row id has to be read before the next insert replaces it; rows 41 to 44 give the list
      // "41,42,43,44".
      ids += (z ? "," : "") + std::to_string(sqlite3_last_insert_rowid(r.h));
    }
    sqlite3_bind_text(r.s[1], 1, ids.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(r.s[1], 2, id);
    n += r.step(r.s[1]);
    sqlite3_exec(r.h, "COMMIT", nullptr, nullptr, nullptr);
    // the anchor must really write every row it stands for
    if (n != 5) st.SkipWithError("Anker schreibt nicht alle Zeilen");
  }
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_RohRechnungBuchen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The rows of one payment: payment, posting, link, paid amount and status.
void BM_RohZahlungErfassen(benchmark::State& st) {
  auto& d = daten();
  Roh r(d.kopie, {"INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `created_by`) VALUES "
                  "(?, '2026-03-20', 226, 'bank_transfer', 1)",
                  kBuchungEinfuegen,
                  "UPDATE `payments` SET `main_db_source_type` = 'bookings', `main_db_source_id` = ? WHERE `id` = ?",
                  "UPDATE `documents` SET `paid_amount` = 226, `status` = 'paid' WHERE `id` = ?"});
  size_t i = 0;
  for (auto _ : st) {
    const int64_t id = d.ids[i++];
    sqlite3_exec(r.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(r.s[0], 1, id);
    int n = r.step(r.s[0]);
    // Kept now, because the booking insert below changes the last row id, and the payment's id is
    // still needed for the booking number, its source and the link.
    const int64_t zahlung = sqlite3_last_insert_rowid(r.h);
    // Bank against receivable at rate 0, since the VAT was already posted with the invoice. The
    // source id is the payment's, not the invoice's.
    bindeBuchung(r, r.s[1], "ZE-1-2026-" + std::to_string(id) + "-P" + std::to_string(zahlung), "2026-03-20", d.bank,
                 d.forderung, 226, 0, d.jahr, "RE-" + std::to_string(id), "invoice_payment", zahlung, d.betrieb);
    n += r.step(r.s[1]);
    // By now the last row id is that of the booking, so this ties the payment to its posting.
    sqlite3_bind_int64(r.s[2], 1, sqlite3_last_insert_rowid(r.h));
    sqlite3_bind_int64(r.s[2], 2, zahlung);
    n += r.step(r.s[2]);
    sqlite3_bind_int64(r.s[3], 1, id);
    n += r.step(r.s[3]);
    sqlite3_exec(r.h, "COMMIT", nullptr, nullptr, nullptr);
    if (n != 4) st.SkipWithError("Anker schreibt nicht alle Zeilen");
  }
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_RohZahlungErfassen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
