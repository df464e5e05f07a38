// A year's export for the tax advisor (booking batches of outgoing and
// incoming invoices and the journal, master data, GoBD) over a generated
// SQLite database: rows written per second and peak memory. The anchor is
// bench/steuerberater.sh: sqlite3 -csv of the same rows through iconv and zip.
//   steuerberater_export DB [invoices incoming bookings]   (DB is made when missing)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "pruefung/pruefung.h"
#include "steuerberater/steuerberater.h"

using namespace kh;

namespace {

void erzeugen(const db::DB& db, long rechnungen, long eingang, long buchungen) {
  pruefung::Install(db);
  db.transaction([&](db::Tx& tx) {
    tx.exec("INSERT INTO `betriebe` (`name`, `slug`, `tax_scheme`, `is_active`) VALUES ('Bench GmbH', 'bench', "
            "'standard', 1)");
    tx.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2025', '2025-01-01', '2025-12-31')");
    for (const char* k : {"('1400','Forderungen','asset')", "('8400','Erlöse 19 % USt','revenue')",
                          "('1776','Umsatzsteuer 19 %','liability')", "('3400','Wareneingang','expense')",
                          "('1576','Vorsteuer 19 %','asset')", "('1200','Bank','asset')",
                          "('1600','Verbindlichkeiten','liability')"})
      tx.exec(std::string("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ") + k);
    tx.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = (SELECT `id` FROM `chart_of_accounts` WHERE "
            "`account_number` = '1400'), `main_db_payable_account_id` = (SELECT `id` FROM `chart_of_accounts` WHERE "
            "`account_number` = '1600')");
    std::string n = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ";
    tx.exec(n + "INSERT INTO `customers` (`customer_number`, `company_name`, `debitor_number`) SELECT 'K-' || i, "
                "'Kunde ' || i, 10000 + i FROM n",
            {std::max(1L, rechnungen / 20)});
    tx.exec(n + "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`customer_id`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`, `status`, `due_date`) "
                "SELECT 1, 'invoice', 'RE-' || i, date('2025-01-01', '+' || (i % 365) || ' days'), 1 + i % ?, 1, "
                "100, 19, 119, 'open', date('2025-01-15', '+' || (i % 365) || ' days') FROM n",
            {rechnungen, std::max(1L, rechnungen / 20)});
    tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
            "`tax_rate`, `line_net`, `line_tax`, `line_gross`) SELECT `id`, 1, 'Leistung', 1, 100, 19, 100, 19, 119 "
            "FROM `documents`");
    tx.exec(n + "INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`total_net`, `total_tax`, `total_gross`, `source_format`, `status`, `main_db_expense_account_id`) "
                "SELECT 1, 'Lieferant ' || (i % 50), 'ER-' || i, date('2025-01-01', '+' || (i % 365) || ' days'), 100, "
                "19, 119, 'manual', 'booked', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3400') "
                "FROM n",
            {eingang});
    tx.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `description`, `tax_rate`, `line_net`, "
            "`line_tax`) SELECT `id`, 'Material', 19, 100, 19 FROM `incoming_invoices`");
    tx.exec(n + "INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `source_type`, `betrieb_id`, `fiscal_year_id`) SELECT 'B-' || i, "
                "date('2025-01-01', '+' || (i % 365) || ' days'), 'Zahlung ' || i, 6, 1, 119, 'invoice_payment', 1, 1 "
                "FROM n",
            {buchungen});
  });
}

long spitzeKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The process's anonymous memory (heap, no mapped database pages) in KB.
long anonymKB() {
  std::ifstream in("/proc/self/status");
  std::string zeile;
  while (std::getline(in, zeile))
    if (zeile.rfind("RssAnon:", 0) == 0) return std::stol(zeile.substr(8));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "steuerberater_export DB [invoices incoming bookings]\n");
    return 2;
  }
  std::string pfad = argv[1];
  long rechnungen = argc > 2 ? std::stol(argv[2]) : 100000;
  long eingang = argc > 3 ? std::stol(argv[3]) : 50000;
  long buchungen = argc > 4 ? std::stol(argv[4]) : 1000000;
  bool neu = !std::filesystem::exists(pfad);
  if (neu) erzeugen(db::OpenSQLiteScratch(pfad), rechnungen, eingang, buchungen);
  // The export reads as the server does: through the installed file's
  // reader connections, not the single scratch connection that made it.
  db::DB db = db::openSQLite(pfad);
  long vorher = spitzeKB();
  steuerberater::Exporter ex(db, std::filesystem::temp_directory_path().string());
  ex.ExportiertVon = "Bench";
  if (const char* s = std::getenv("KH_BENCH_SEITE")) ex.Seite = std::stoul(s);  // rows per read, to try sizes
  steuerberater::Auswahl a;
  a.BetriebID = 1;
  a.Von = "2025-01-01";
  a.Bis = "2025-12-31";
  a.Rechnungsausgang = a.Rechnungseingang = a.Journal = a.Stammdaten = a.GoBD = true;
  // KH_BENCH_TEILE picks parts (letters a, e, j, s, g) to see where the time goes.
  if (const char* t = std::getenv("KH_BENCH_TEILE")) {
    std::string teile = t;
    a.Rechnungsausgang = teile.find('a') != std::string::npos;
    a.Rechnungseingang = teile.find('e') != std::string::npos;
    a.Journal = teile.find('j') != std::string::npos;
    a.Stammdaten = teile.find('s') != std::string::npos;
    a.GoBD = teile.find('g') != std::string::npos;
  }
  // The peak of maxrss includes the database pages SQLite maps (up to its
  // mmap size); the heap alone is sampled every 20 ms.
  std::atomic<bool> fertig{false};
  std::atomic<long> anonymSpitze{anonymKB()};
  std::thread messer([&] {
    while (!fertig) {
      anonymSpitze = std::max(anonymSpitze.load(), anonymKB());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto e = ex.Erzeugen(a);
  // The archive goes into a file, as the download does: it is never held whole.
  std::string zipPfad = std::getenv("KH_BENCH_ZIP") ? std::getenv("KH_BENCH_ZIP") : pfad + ".zip";
  e.ZIPSchreiben(zipPfad);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fertig = true;
  messer.join();
  long zeilen = e.Zaehler["Rechnungsausgang"] + e.Zaehler["Rechnungseingang"] + e.Zaehler["Journal"];
  long gobd = e.Zaehler["GoBD Buchungen"] + e.Zaehler["GoBD Ausgangsrechnungen"] + e.Zaehler["GoBD Eingangsrechnungen"];
  // rows of the batches and of the three GoBD tables, seconds, archive bytes, peak memory before and after, peak
  // heap (KB)
  auto bytes = std::filesystem::file_size(zipPfad);
  if (!std::getenv("KH_BENCH_ZIP")) std::filesystem::remove(zipPfad);
  std::printf("%ld %ld %.3f %zu %ld %ld %ld\n", zeilen, gobd, s, static_cast<size_t>(bytes), vorher, spitzeKB(),
              anonymSpitze.load());
  return 0;
}
