// The audit export of a year: bookings spread over three businesses, part
// of them with a receipt file and its upload hash, invoice bookings with
// their PDF. The export runs in a child process so that its peak RSS is its
// own; the anchor, in the same run, is Info-ZIP's zip -r -6 of the unpacked
// archive plus sha256sum of the hashed receipt files.
//   audit_export_bench <bookings> <receipts> <KB each> <invoices>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "common/strings.h"
#include "db/db.h"
#include "finance/audit/audit.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

using namespace kh;
namespace fs = std::filesystem;
using uhr_t = std::chrono::steady_clock;

static double sekunden(uhr_t::time_point a) { return std::chrono::duration<double>(uhr_t::now() - a).count(); }

// Yields the command's exit code, or -1 when the shell did not end normally, so a caller that
// compares with 0 also catches a command killed by a signal.
static int befehl(const std::string& c) {
  int st = std::system(c.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int main(int argc, char** argv) {
  long buchungen = argc > 1 ? std::atol(argv[1]) : 100000;
  long belege = argc > 2 ? std::atol(argv[2]) : 20000;
  long kb = argc > 3 ? std::atol(argv[3]) : 100;
  long rechnungen = argc > 4 ? std::atol(argv[4]) : 3000;
  testutil::TempDir tmp;
  fs::path uploads = tmp.path() / "uploads";
  fs::create_directories(uploads);

  auto t0 = uhr_t::now();
  db::DB db = db::OpenSQLiteScratch(tmp.file("bench.db"));
  pruefung::Install(db);
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  // With the table emptied first, the year 2026 is the only row, and the MIN(`id`) query further
  // down must find it.
  db.exec("DELETE FROM `fiscal_years`");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
  db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('a', 'Bäckerei Nord & Co'), ('b', 'ÄÖÜ'), ('c', 'Zeta')");
  for (auto [nr, name, typ] : {std::tuple{"1299", "Bank Bench", "asset"}, {"8999", "Erlöse Bench", "revenue"},
                               {"4999", "Aufwand Bench", "expense"}})
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)", {nr, name, typ});
  auto konto = [&](const char* nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  int64_t jahr = db.queryRow("SELECT MIN(`id`) FROM `fiscal_years`").get<int64_t>(0);
  int64_t bank = konto("1299"), erloes = konto("8999"), aufwand = konto("4999");
  std::vector<int64_t> betriebe;
  for (const auto& r : db.query("SELECT `id` FROM `betriebe` ORDER BY `id`")) betriebe.push_back(r.get<int64_t>(0));

  // The fixed seed gives the same file contents in every run with the same arguments.
  std::mt19937_64 zufall(42);
  std::string inhalt(size_t(kb) * 1024, '\0');
  // Refills one shared buffer, writes it to the path and returns the SHA-256 of exactly those
  // bytes. Receipts store this hash in their row; for invoices it is dropped.
  auto datei = [&](const fs::path& p, long n) {
    // Content that deflates as poorly as a scanned PDF does.
    for (size_t i = 0; i < inhalt.size(); i += 8) {
      uint64_t z = zufall();
      std::memcpy(&inhalt[i], &z, std::min<size_t>(8, inhalt.size() - i));
    }
    // The number in the first bytes sets the files apart. Invoices pass i and receipts 1000000 +
    // beleg, so the two ranges stay separate up to a million invoices.
    std::memcpy(inhalt.data(), &n, sizeof n);
    fs::create_directories(p.parent_path());
    testutil::writeFile(p, inhalt);
    return sha256Hex(inhalt);
  };
  // Lists the receipt files only, as the anchor hashes just the files that carry an upload hash.
  std::string hashListe = tmp.file("gehashte.txt");
  std::FILE* liste = std::fopen(hashListe.c_str(), "w");
  // One transaction around all rows lets SQLite commit once instead of once per insert.
  db.transaction([&](db::Tx& tx) {
    for (long i = 0; i < rechnungen; ++i) {
      // The zero keeps the month at two digits: i = 8 gives "09", i = 9 gives "10".
      std::string rel = "documents/2026/" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "/re" +
                        std::to_string(i) + ".pdf";
      datei(uploads / rel, i);
      char datum[16];
      // Days run from 1 to 28, so the date exists in every month, February included.
      std::snprintf(datum, sizeof datum, "2026-%02ld-%02ld", i % 12 + 1, i % 28 + 1);
      tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`pdf_path`, `total_gross`, `customer_snapshot`) VALUES (?, 'invoice', ?, ?, 'sent', ?, 119, "
              "'{\"name\":\"Kunde\"}')",
              {betriebe[size_t(i) % 3], "RE-2026-" + std::to_string(i), datum, rel});
    }
    for (long i = 0; i < buchungen; ++i) {
      char datum[16];
      // Spreads the bookings over the year in rising months. With 100000 bookings, i = 8333 still
      // gives 99996 / 100000 + 1 = 1, i = 8334 gives month 2 and the last one month 12.
      std::snprintf(datum, sizeof datum, "2026-%02ld-%02ld", (i * 12 / buchungen) + 1, i % 28 + 1);
      bool einnahme = i % 2 == 0;
      // The order must match the column list of the insert below. Even numbers debit the bank and
      // credit revenue, odd ones debit expense and credit the bank. The business is chosen by i %
      // 3 as for the invoices, so a booking and its invoice share one.
      db::Params p{"BU-2026-" + std::to_string(i), datum, "Buchung " + std::to_string(i) + " Warenlieferung mit Text",
                   einnahme ? bank : aufwand, einnahme ? erloes : bank, double(10 + i % 500), betriebe[size_t(i) % 3]};
      // Closes the column list and supplies the placeholders: eight values, plus the source id for
      // the first bookings. That id, i + 1, relies on the invoices having received the ids 1, 2, 3
      // and so on in order of insertion.
      std::string quelle = i < rechnungen ? ", `source_type`, `source_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'invoice', ?)"
                                          : ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
      p.push_back(jahr);
      if (i < rechnungen) p.push_back(i + 1);
      int64_t id = tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, "
                           "`debit_account_id`, `credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`" +
                               quelle,
                           p)
                       .lastInsertId;
      // Receipts start after the invoice bookings: by default bookings 3000 to 22999 get receipts
      // 0 to 19999 and the rest have neither. There must be at least as many bookings as invoices
      // and receipts together, or the line count of the anchor falls short and the run ends with
      // 1.
      long beleg = i - rechnungen;
      if (beleg >= 0 && beleg < belege) {
        std::string rel = "receipts/2026/" + std::string(datum + 5, 2) + "/b" + std::to_string(beleg) + ".pdf";
        std::string h = datei(uploads / rel, 1000000 + beleg);
        std::fprintf(liste, "%s\n", (uploads / rel).c_str());
        tx.exec("INSERT INTO `receipts` (`booking_id`, `file_name`, `file_path`, `file_type`, `file_size`, `file_hash`, "
                "`paper_receipt_number`, `created_at`) VALUES (?, ?, ?, 'application/pdf', ?, ?, ?, ?)",
                {id, "Beleg " + std::to_string(beleg), rel, kb * 1024, h, std::to_string(beleg), std::string(datum)});
      }
    }
  });
  std::fclose(liste);
  // Closed before the fork, since an SQLite connection must not be carried into a child; the
  // export opens its own.
  db.close();
  std::printf("Bestand: %ld Buchungen, %ld Belege zu %ld KB, %ld Rechnungs-PDFs (angelegt in %.1f s)\n", buchungen,
              belege, kb, rechnungen, sekunden(t0));
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);

  // The export in a child process of its own.
  std::string zipKopie = tmp.file("export.zip");
  auto t1 = uhr_t::now();
  // KH_BENCH_IM_PROZESS=1 runs the export in this process, for heaptrack
  // (which follows no child); peak RSS then includes the set-up.
  const bool imProzess = std::getenv("KH_BENCH_IM_PROZESS") != nullptr;
  // A 0 without a fork takes the child's branch in this process, which ends there without
  // measuring the anchor.
  pid_t kind = imProzess ? 0 : fork();
  if (kind == 0) {
    db::DB d = db::openSQLite(tmp.file("bench.db"));
    try {
      auto r = finance::BuildAuditExport(d, finance::BookingRepository(d), uploads.string(), 2026, 1, 12,
                                         "2026-01-01", "2026-12-31");
      // A rename cannot cross file systems; it would throw and end in the catch below with status
      // 2.
      fs::rename(r.Zip->Pfad(), zipKopie);
      std::printf("Export: %lld Buchungen, %lld Dateien, %zu Befunde\n", (long long)r.BookingCount,
                  (long long)r.ReceiptCount, r.IntegrityIssues.size());
      std::fflush(stdout);
      if (imProzess) return r.BookingCount == buchungen && r.IntegrityIssues.empty() ? 0 : 3;
      // _exit runs no destructors, so the child's copy of `tmp` leaves the folder to the parent.
      // It does not flush stdio either, hence the fflush above. Status 3 means a wrong booking
      // count or integrity findings.
      _exit(r.BookingCount == buchungen && r.IntegrityIssues.empty() ? 0 : 3);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Export fehlgeschlagen: %s\n", e.what());
      _exit(2);
    }
  }
  int st = 0;
  struct rusage ru {};
  // Reports the usage of this one child; Linux gives ru_maxrss in kilobytes.
  wait4(kind, &st, 0, &ru);
  double exportZeit = sekunden(t1);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "Export: Status %d\n", st);
    return 1;
  }
  double spitzeMB = double(ru.ru_maxrss) / 1024.0;
  auto zipGroesse = fs::file_size(zipKopie);

  // The anchor: the same files packed by Info-ZIP and the hashed receipts
  // hashed by coreutils. Each must answer as expected before it counts.
  fs::path entpackt = tmp.path() / "entpackt";
  // Unpacking happens before the clock starts, so the anchor's time covers only zip and sha256sum.
  if (befehl("unzip -q " + zipKopie + " -d " + entpackt.string()) != 0) return 1;
  fs::remove(zipKopie);
  auto t2 = uhr_t::now();
  int rcZip = befehl("cd " + entpackt.string() + " && zip -q -r -6 " + tmp.file("anker.zip") + " .");
  int rcSha = befehl("xargs -a " + hashListe + " sha256sum > " + tmp.file("anker.sha") + " 2>&1");
  double ankerZeit = sekunden(t2);
  long zeilen = 0;
  // sha256sum prints one line per file, even if xargs splits the list over several calls.
  for (char c : testutil::readFile(tmp.file("anker.sha"))) zeilen += c == '\n';
  if (rcZip != 0 || rcSha != 0 || zeilen != belege) {
    std::fprintf(stderr, "Anker antwortet nicht wie erwartet (zip %d, sha256sum %d, %ld Zeilen)\n", rcZip, rcSha, zeilen);
    return 1;
  }
  std::printf("Export:  %.1f s, Spitze %.0f MB, ZIP %.0f MB\n", exportZeit, spitzeMB, double(zipGroesse) / 1048576.0);
  std::printf("Anker:   %.1f s (zip -r -6 %.0f MB + sha256sum von %ld Belegen)\n", ankerZeit,
              double(fs::file_size(tmp.file("anker.zip"))) / 1048576.0, belege);
  // Export time over anchor time: 12 s against 8 s prints 1.50. The goals are only printed;
  // missing them does not change the exit code.
  std::printf("Faktor:  %.2f (Ziel ≤ 2), Spitze %s 500 MB\n", exportZeit / ankerZeit, spitzeMB < 500 ? "<" : "≥");
  return 0;
}
