// The receipt export's ZIP download of many stored invoice PDFs beside, in
// the same run, Info-ZIP's zip -r -6 of the same files. Both archives are
// checked (zip -T, entry count) before the times count; the anchor runs
// before and after the export and its mean is the measure. The export runs
// in a child process, so that its peak RSS is its own.
//   belegexport_zip <receipts, default 10000> <KB each, default 50>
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

#include "belegexport/auswahl.h"
#include "belegexport/ausgabe.h"
#include "db/db.h"
#include "mail/testserver.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

using namespace kh;
using mail::test::ausgabe;
namespace fs = std::filesystem;
using uhr_t = std::chrono::steady_clock;

static double sekunden(uhr_t::time_point a) { return std::chrono::duration<double>(uhr_t::now() - a).count(); }

// Whether the archive passes its own test and holds `n` entries.
static bool pruefen(const std::string& zip, long n, const char* wer) {
  if (std::system(("zip -T -q '" + zip + "' >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "%s: zip -T schlägt fehl\n", wer);
    return false;
  }
  long gezaehlt = std::atol(ausgabe("zipinfo -1 '" + zip + "' | grep -c .").c_str());
  if (gezaehlt != n) {
    std::fprintf(stderr, "%s: %ld Einträge statt %ld\n", wer, gezaehlt, n);
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  long belege = argc > 1 ? std::atol(argv[1]) : 10000;
  long kb = argc > 2 ? std::atol(argv[2]) : 50;
  testutil::TempDir tmp;
  fs::path uploads = tmp.path() / "uploads";
  fs::create_directories(uploads);

  db::DB db = db::OpenSQLiteScratch(tmp.file("bench.db"));
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('bench', 'Bench GmbH')");
  const int64_t betrieb = db.queryRow("SELECT MAX(`id`) FROM `betriebe`").get<int64_t>(0);
  std::mt19937_64 zufall(42);
  std::string inhalt(size_t(kb) * 1024, '\0');
  db.transaction([&](db::Tx& tx) {
    for (long i = 0; i < belege; ++i) {
      // Content that deflates as poorly as a finished PDF's compressed streams.
      for (size_t k = 0; k < inhalt.size(); k += 8) {
        uint64_t z = zufall();
        std::memcpy(&inhalt[k], &z, std::min<size_t>(8, inhalt.size() - k));
      }
      std::memcpy(inhalt.data(), "%PDF-1.7", 8);
      char datum[16];
      std::snprintf(datum, sizeof datum, "2026-%02ld-%02ld", i % 3 + 1, i % 28 + 1);
      std::string rel = "betriebe/invoices/2026/" + std::string(datum + 5, 2) + "/RE-" + std::to_string(i) + ".pdf";
      fs::create_directories((uploads / rel).parent_path());
      testutil::writeFile(uploads / rel, inhalt);
      tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`is_locked`, `locked_at`, `total_gross`, `subtotal_net`, `tax_total`, `pdf_path`) VALUES (?, "
              "'invoice', ?, ?, 1, ?, 119, 100, 19, ?)",
              {betrieb, "RE-" + std::to_string(i), std::string(datum), std::string(datum) + " 10:00:00",
               "uploads/" + rel});
    }
  });
  std::printf("%ld Belege zu %ld KB, Last: %s", belege, kb, ausgabe("uptime").c_str());

  auto anker = [&] {
    fs::remove(tmp.file("anker.zip"));
    auto t = uhr_t::now();
    std::system(("cd '" + uploads.string() + "' && zip -q -r -6 '" + tmp.file("anker.zip") + "' betriebe").c_str());
    return sekunden(t);
  };
  double a1 = anker();
  // zip -r lists the folders as entries of their own: betriebe/invoices/2026
  // and its three months.
  if (!pruefen(tmp.file("anker.zip"), belege + 6, "Anker")) return 1;

  const std::string ziel = tmp.file("Belege.zip");
  int rohr[2];
  if (pipe(rohr) != 0) return 1;
  auto t = uhr_t::now();
  pid_t kind = fork();
  if (kind == 0) {
    close(rohr[0]);
    db::DB d = db::openSQLite(tmp.file("bench.db"));
    belegexport::Auswahl a;
    a.BetriebID = betrieb;
    a.Von = "2026-01";
    a.Bis = "2026-03";
    a.Ausgang = true;
    a.Grundlage = "soll";
    belegexport::Lauf l;
    l.DB = d;
    l.Quellen = belegexport::Quellen{uploads.string()};
    std::string text;
    try {
      auto t0 = uhr_t::now();
      belegexport::Bestand b = belegexport::Ermitteln(d, a);
      const double auswahl = sekunden(t0);
      text = l.ZIP(ziel, b).Text();
      char teil[64];
      std::snprintf(teil, sizeof teil, " (Auswahl %.2f s)", auswahl);
      text += teil;
    } catch (const std::exception& e) {
      text = std::string("Fehler: ") + e.what();
    }
    if (write(rohr[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(rohr[1]);
  std::string bericht;
  char buf[512];
  for (ssize_t n; (n = read(rohr[0], buf, sizeof buf)) > 0;) bericht.append(buf, size_t(n));
  close(rohr[0]);
  int st = 0;
  rusage ru{};
  wait4(kind, &st, 0, &ru);
  double export_s = sekunden(t);
  double a2 = anker();
  std::printf("Export: %s\n", bericht.c_str());
  if (bericht.rfind(std::to_string(belege) + " Beleg(e)", 0) != 0 || !pruefen(ziel, belege, "Export")) return 1;
  double a = (a1 + a2) / 2;
  std::printf("Export %.2f s, Spitze %.0f MB, Archiv %.0f MB\n", export_s, double(ru.ru_maxrss) / 1024,
              double(fs::file_size(ziel)) / 1048576);
  std::printf("Anker zip -r -6: %.2f s (vorher %.2f s, nachher %.2f s), Archiv %.0f MB\n", a, a1, a2,
              double(fs::file_size(tmp.file("anker.zip"))) / 1048576);
  std::printf("Export/Anker %.2f (Ziel <= 1.5), Last danach: %s", export_s / a, ausgabe("uptime").c_str());
  return 0;
}
