// A receipt transfer run of N receipts of 100 KB each (default 10,000) to a
// private vsftpd on loopback, beside, in the same run, its anchor: curl -T
// of the same files on one connection. Needs root (the server's local test
// account). Prints both rates and their ratio; goal: the run at least half
// of curl's rate.
//   belegablage_ftp [receipts] [KB per receipt]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "belegexport/automatik.h"
#include "testutil/server_testbasis.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "testutil/testutil.h"

using namespace kh;
namespace fs = std::filesystem;

namespace {

double sekundenSeit(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

size_t dateienUnter(const fs::path& p) {
  size_t n = 0;
  if (fs::exists(p))
    for (const auto& e : fs::recursive_directory_iterator(p)) n += e.is_regular_file();
  return n;
}

// Bytes of the files below p: each receipt must arrive whole.
uintmax_t bytesUnter(const fs::path& p) {
  uintmax_t n = 0;
  if (fs::exists(p))
    for (const auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file()) n += e.file_size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int anzahl = argc > 1 ? std::atoi(argv[1]) : 10000;
  size_t groesse = (argc > 2 ? std::atoi(argv[2]) : 100) * 1024;
  testutil::servertest::FTP srv(false);
  if (!srv.laeuft) {
    std::fprintf(stderr, "vsftpd: %s\n", srv.grund.c_str());
    return 1;
  }
  testutil::TempDir arbeit;
  fs::path uploads = arbeit.path() / "uploads";
  fs::create_directories(uploads / "invoices");
  db::DB db = db::OpenSQLiteScratch(arbeit.file("b.db"));
  pruefung::Install(db);
  settings::Set(db, "outbound_internal_hosts", "1");  // the server listens on loopback
  std::mt19937_64 zufall(7);
  std::string inhalt(groesse, '\0');
  std::ofstream liste(arbeit.file("liste"));  // curl's config: one file and its folder URL per receipt
  int64_t betrieb = 0;
  db.transaction([&](db::Tx& tx) {
    betrieb = tx.exec("INSERT INTO `betriebe` (`name`, `slug`, `tax_scheme`, `is_active`) VALUES "
                              "('Bench GmbH', 'bench', 'standard', 1)")
                          .lastInsertId;
    for (int i = 1; i <= anzahl; ++i) {
      std::string nr = "RE-" + std::to_string(i);
      for (auto& c : inhalt) c = static_cast<char>(zufall());
      std::ofstream(uploads / "invoices" / (nr + ".pdf"), std::ios::binary) << "%PDF-1.4 " << inhalt;
      liste << "upload-file = \"" << (uploads / "invoices" / (nr + ".pdf")).string() << "\"\nurl = \"ftp://127.0.0.1:"
            << srv.port << "/anker-" << ::getpid() << "/\"\n";
      tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`is_locked`, `locked_at`, `total_gross`, `subtotal_net`, `tax_total`, `pdf_path`) VALUES (?, "
              "'invoice', ?, '2026-03-02', 1, '2026-03-02 10:00:00', 119, 100, 19, ?)",
              {betrieb, nr, "uploads/invoices/" + nr + ".pdf"});
    }
  });
  {
    belegexport::Profil p;
    p.BetriebID = betrieb;
    p.Name = "Kanzlei";
    p.Zielart = "ftp";
    p.Host = "127.0.0.1";
    p.Port = srv.port;
    p.Pfad = "lauf-" + std::to_string(::getpid());
    p.Benutzer = testutil::servertest::kBenutzer;
    p.XML = false;
    p.Liste = false;
    belegexport::ProfilSpeichern(db, std::string(64, 'b'), p, testutil::servertest::Konto::get().kennwort, false);
  }
  liste.close();

  // The program's run: selection, files, ".teil" then rename, log per receipt.
  belegexport::Profil p = belegexport::AlleProfile(db).front();
  belegexport::Umgebung u{db, std::string(64, 'b'), uploads.string()};
  belegexport::Auswahl a = p.AuswahlOhneZeitraum();
  a.Von = a.Bis = "2026-03";
  auto t0 = std::chrono::steady_clock::now();
  belegexport::Bericht b = belegexport::ProfilLauf(u, p, belegexport::Ermitteln(db, a));
  double lauf = sekundenSeit(t0);
  fs::path ziel = testutil::servertest::kHeim / p.Pfad;
  // Every file carries "%PDF-1.4 " before its content.
  const uintmax_t erwartet = uintmax_t(anzahl) * (groesse + 9);
  if (b.Belege != anzahl || dateienUnter(ziel) != size_t(anzahl) || bytesUnter(ziel) != erwartet) {
    std::fprintf(stderr, "Lauf: %s, %zu Dateien mit %ju Bytes am Ziel\n", b.Text().c_str(), dateienUnter(ziel),
                 bytesUnter(ziel));
    return 1;
  }

  // The anchor: the same files with curl on one connection.
  std::string anker = "anker-" + std::to_string(::getpid());
  std::string cmd = "curl -sS --ftp-create-dirs -u '" + testutil::servertest::kBenutzer + ":" +
        testutil::servertest::Konto::get().kennwort + "' -K '" + arbeit.file("liste") + "'";
  t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  double kurl = sekundenSeit(t0);
  fs::path ankerZiel = testutil::servertest::kHeim / anker;
  if (rc != 0 || dateienUnter(ankerZiel) != size_t(anzahl) || bytesUnter(ankerZiel) != erwartet) {
    std::fprintf(stderr, "curl: rc %d, %zu Dateien mit %ju Bytes am Ziel\n", rc, dateienUnter(ankerZiel),
                 bytesUnter(ankerZiel));
    return 1;
  }
  double mb = double(anzahl) * double(groesse) / 1048576.0;
  std::printf("transfer run: %d receipts (%.0f MB) in %.2f s = %.0f receipts/s\n", anzahl, mb, lauf, anzahl / lauf);
  std::printf("anchor (curl -T, one connection): %.2f s = %.0f files/s\n", kurl, anzahl / kurl);
  std::printf("run/anchor %.2f (goal >= 0.5)\n", kurl / lauf);
  fs::remove_all(ziel);
  fs::remove_all(ankerZiel);
  return 0;
}
