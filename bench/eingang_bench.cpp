// Incoming invoices on SQLite: booking captured invoices of 100.00 net and
// 19.00 VAT (`Book`: the invoice locked and read, its VAT rows, the stale
// postings looked up, expense and input VAT against the payable, the
// invoice's status and booking ids, one transaction each) and paying them
// in full (`RecordPayment`: read, payment posting with a free number, the
// invoice's paid amount and status, one transaction each). Anchor: the same
// rows written as prepared statements with one transaction per invoice or
// payment on an identical copy of the database. Goal: a third of the
// anchor's rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "finance/kontenrahmen.h"
#include "pruefung/pruefung.h"
#include "roh_sqlite.h"

using namespace kh;
using namespace kh::betriebe;

namespace {

// Sets both the number of invoices made and the iterations of each benchmark. More iterations than
// invoices would read past the end of ids, since the loops take ids[i++] without a bounds check.
constexpr int kRechnungen = 3000;

// Shared by all four benchmarks. The database is copied after everything is inserted, so ids[i],
// the account ids and jahr name the same rows in both files.
struct EingangsDaten {
  std::filesystem::path dir;
  std::string datei, kopie;
  std::vector<int64_t> ids;
  int64_t betrieb = 0, aufwand = 0, vst = 0, verb = 0, bank = 0, jahr = 0;

  EingangsDaten() {
    dir = std::filesystem::temp_directory_path() / ("kh_eingang_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    datei = (dir / "e.db").string();
    kopie = (dir / "roh.db").string();
    {
      db::DB db = db::OpenSQLiteScratch(datei);
      pruefung::Install(db);
      finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
      db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
              "('1200', 'Bank', 'asset', 'bank')");
      // Leaves 2026 as the sole fiscal year. Both dates used below, 2026-03-10 and 2026-03-20,
      // fall within it, and the anchor binds its id to every posting without looking it up.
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
      aufwand = konto("4980");
      vst = konto("1576");
      verb = konto("1600");
      bank = konto("1200");
      db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {verb, betrieb});
      auto repo = eingang::NeuesIncomingInvoiceRepository(db, "");
      for (int i = 0; i < kRechnungen; ++i) {
        eingang::IncomingInvoiceInput in;
        in.VendorName = "Lieferant KG";
        in.InvoiceNumber = "L-" + std::to_string(i);
        in.InvoiceDate = "2026-03-10";
        in.TotalNet = 100;
        in.TotalTax = 19;
        in.TotalGross = 119;
        in.ExpenseAccountID = aufwand;
        ids.push_back(repo.insertRaw(betrieb, in));
      }
      // Closed before the copy below, so that this connection no longer holds the file while it is
      // duplicated.
      db.close();
    }
    std::filesystem::copy_file(datei, kopie);
  }
  // Runs at normal program end, as the only instance is the static in daten(), and takes both
  // databases with it.
  ~EingangsDaten() { std::filesystem::remove_all(dir); }
};

// Built on the first call, whichever benchmark makes it. Each benchmark calls this ahead of its
// loop and the library times just the loop, so the filling does not count towards any rate.
EingangsDaten& daten() {
  static EingangsDaten d;
  return d;
}

// Needs `bookings` to be empty at the start. It therefore has to be registered before the payment
// benchmark, which adds postings to the same file.
void BM_EingangBuchen(benchmark::State& st) {
  auto& d = daten();
  db::DB db = db::OpenSQLiteScratch(d.datei);
  auto repo = eingang::NeuesIncomingInvoiceRepository(db, "");
  size_t i = 0;
  for (auto _ : st) repo.Book(d.ids[i++], 1);
  // Counted after the loop and so not timed. Each invoice must leave two postings, expense and
  // input VAT: 3000 iterations make 6000 rows, and any other count is reported as an error.
  const auto b = db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
  if (b != 2 * int64_t(i)) st.SkipWithError("Ergebnis falsch");
  st.SetItemsProcessed(int64_t(i));
}
// Real time includes the wait for the disk at each commit, which CPU time would leave out.
BENCHMARK(BM_EingangBuchen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EingangZahlen(benchmark::State& st) {
  auto& d = daten();
  db::DB db = db::OpenSQLiteScratch(d.datei);
  auto repo = eingang::NeuesIncomingInvoiceRepository(db, "");
  size_t i = 0;
  for (auto _ : st) repo.RecordPayment(d.ids[i++], "2026-03-20", d.bank, false, std::nullopt);
  // An invoice left partly paid or in another status makes this count fall short of the
  // iterations.
  const auto bezahlt = db.queryRow("SELECT COUNT(*) FROM `incoming_invoices` WHERE `status` = 'paid'").get<int64_t>(0);
  if (bezahlt != int64_t(i)) st.SkipWithError("Ergebnis falsch");
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_EingangZahlen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Fifteen parameters for eighteen columns: description, is_auto_generated and created_by are
// literals. A change to the column list shifts the positions bound in buchung.
const char* kBuchung =
    "INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, `debit_account_id`, "
    "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `fiscal_year_id`, "
    "`reference`, `is_auto_generated`, `source_type`, `source_id`, `betrieb_id`, `created_by`) VALUES (?, ?, ?, "
    "'Eingangsrechnung', ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, 1)";

// Writes one posting through r.s[0], so kBuchung must come first in the list given to Roh. It
// opens no transaction; the callers do, and they add its return value to their count of rows
// written.
int buchung(Roh& r, const std::string& nr, const char* datum, int64_t soll, int64_t haben, double betrag,
            double satz, const std::string& ref, const char* quelle, int64_t id) {
  auto& d = daten();
  sqlite3_stmt* x = r.s[0];
  // SQLite copies the number and the reference. Date and source type are bound without a copy, so
  // callers must pass text that stays valid while bound, such as string literals.
  sqlite3_bind_text(x, 1, nr.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(x, 2, datum, -1, SQLITE_STATIC);
  sqlite3_bind_text(x, 3, datum, -1, SQLITE_STATIC);
  sqlite3_bind_int64(x, 4, soll);
  sqlite3_bind_int64(x, 5, haben);
  for (int c = 6; c <= 9; ++c) sqlite3_bind_double(x, c, betrag);
  sqlite3_bind_double(x, 10, satz);
  sqlite3_bind_int64(x, 11, d.jahr);
  sqlite3_bind_text(x, 12, ref.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(x, 13, quelle, -1, SQLITE_STATIC);
  sqlite3_bind_int64(x, 14, id);
  sqlite3_bind_int64(x, 15, d.betrieb);
  return r.step(x);
}

// The rows of one booking: expense, input VAT, the invoice's status and ids.
void BM_RohEingangBuchen(benchmark::State& st) {
  auto& d = daten();
  Roh r(d.kopie, {kBuchung, "UPDATE `incoming_invoices` SET `status` = 'booked', `main_db_booking_id` = ?, "
                            "`main_db_booking_ids` = ?, `booked_at` = '2026-03-10 10:00:00' WHERE `id` = ?"});
  size_t i = 0;
  for (auto _ : st) {
    const int64_t id = d.ids[i++];
    // Built from the invoice id, the number is unique without a query: id 7 gives EI-1-2026-7-01
    // and EI-1-2026-7-02.
    const std::string ref = "L-" + std::to_string(id), nr = "EI-1-2026-" + std::to_string(id);
    // Takes the write lock at once instead of at the first insert.
    sqlite3_exec(r.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    int n = buchung(r, nr + "-01", "2026-03-10", d.aufwand, d.verb, 100, 0, ref, "incoming_invoice_expense", id);
    // Has to be read before the second posting, whose insert replaces the connection's last row
    // id.
    const int64_t erste = sqlite3_last_insert_rowid(r.h);
    n += buchung(r, nr + "-02", "2026-03-10", d.vst, d.verb, 19, 19, ref, "incoming_invoice_input_vat", id);
    // Postings 41 and 42 give "41,42"; the first also goes alone into main_db_booking_id.
    const std::string liste = std::to_string(erste) + "," + std::to_string(sqlite3_last_insert_rowid(r.h));
    sqlite3_bind_int64(r.s[1], 1, erste);
    sqlite3_bind_text(r.s[1], 2, liste.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(r.s[1], 3, id);
    n += r.step(r.s[1]);
    sqlite3_exec(r.h, "COMMIT", nullptr, nullptr, nullptr);
    // Two inserts and one update.
    if (n != 3) st.SkipWithError("Anker schreibt nicht alle Zeilen");
  }
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_RohEingangBuchen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The rows of one payment: the posting, the invoice's paid amount and status.
void BM_RohEingangZahlen(benchmark::State& st) {
  auto& d = daten();
  // The paid amount can stand in the SQL because every invoice of the fixture has a gross of 119.
  // With no condition on the status, the update does not depend on the booking anchor having run.
  Roh r(d.kopie, {kBuchung, "UPDATE `incoming_invoices` SET `paid_amount` = 119, `status` = 'paid', `payment_date` = "
                            "'2026-03-20', `main_db_payment_account_id` = ? WHERE `id` = ?"});
  size_t i = 0;
  for (auto _ : st) {
    const int64_t id = d.ids[i++];
    sqlite3_exec(r.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Debits the payable and credits the bank. The suffix -0001 is fixed, which gives unique
    // numbers as long as each invoice is paid once.
    int n = buchung(r, "EZ-1-2026-" + std::to_string(id) + "-0001", "2026-03-20", d.verb, d.bank, 119, 0,
                    "L-" + std::to_string(id), "incoming_invoice_payment", id);
    sqlite3_bind_int64(r.s[1], 1, d.bank);
    sqlite3_bind_int64(r.s[1], 2, id);
    n += r.step(r.s[1]);
    sqlite3_exec(r.h, "COMMIT", nullptr, nullptr, nullptr);
    if (n != 2) st.SkipWithError("Anker schreibt nicht alle Zeilen");
  }
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_RohEingangZahlen)->Iterations(kRechnungen)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
