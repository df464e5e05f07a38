// Two app servers on one MariaDB database, each with a temporary folder of
// its own (as on two machines), hand over the receipts of one folder
// profile and one e-mail profile with "only new" at the same moment, two
// runs of each profile on each server: every receipt reaches the target
// once and is mailed once, each run either delivers or is told that
// another run of the profile is at work, and none fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "belegexport/automatik.h"
#include "belegexport/belege_testbasis.h"
#include "common/strings.h"
#include "testutil/datenbank.h"
#include "testutil/zweitprozess.h"

namespace kh::belegexport {
namespace {

namespace fs = std::filesystem;

const std::string kGleichzeitigSchluessel(64, 'a');

// Both profiles, twice each, in threads of this process; each outcome goes
// into a file of `aus` named after the process, the profile and the run.
void uebergeben(const db::DB& db, int64_t betrieb, const std::vector<int64_t>& profile, const std::string& uploads,
                const std::string& aus, const std::string& wer) {
  std::mutex mu;
  Umgebung u{db, kGleichzeitigSchluessel, uploads};
  u.Mail = [&](const std::string& an, const std::string&, const std::string&, const std::string& name,
               const std::string&) {
    std::lock_guard lock(mu);
    std::ofstream(aus + "/mails.txt", std::ios::app) << an << " " << name << "\n";
  };
  std::vector<std::thread> t;
  for (int64_t id : profile)
    for (int i = 0; i < 2; ++i)
      t.emplace_back([&, id, i] {
        std::string ergebnis;
        try {
          const Profil p = ProfilLaden(db, id);
          Auswahl a = p.AuswahlOhneZeitraum();
          a.BetriebID = betrieb;
          a.Von = a.Bis = "2026-03";
          const Bericht b = ProfilLauf(u, p, Ermitteln(db, a));
          ergebnis = "ok " + std::to_string(b.Belege) + " " + std::to_string(b.Uebersprungen) + " " +
                     std::to_string(b.Fehler);
        } catch (const LaeuftBereits& e) {
          ergebnis = std::string("läuft ") + e.what();
        } catch (const std::exception& e) {
          ergebnis = std::string("Fehler ") + e.what();
        }
        testutil::writeFile(aus + "/" + wer + "-" + std::to_string(id) + "-" + std::to_string(i), ergebnis);
      });
  for (auto& x : t) x.join();
}

}  // namespace

// The second server; skipped in an ordinary run.
TEST(BelegZweitprozess, Kind) {
  if (!testutil::alsZweitprozess("KH_BELEG_ZWEIT")) GTEST_SKIP() << "nur als zweiter Prozess";
  testutil::zweitprozessAusfuehren("KH_BELEG_ZWEIT", [](db::DB& db) {
    uebergeben(db, std::atoll(std::getenv("KH_BELEG_ZWEIT_BETRIEB")),
               {std::atoll(std::getenv("KH_BELEG_ZWEIT_ORDNERPROFIL")), std::atoll(std::getenv("KH_BELEG_ZWEIT_MAILPROFIL"))},
               std::getenv("KH_BELEG_ZWEIT_UPLOADS"), std::getenv("KH_BELEG_ZWEIT_AUS"), "zweiter");
  });
}

TEST(BelegGleichzeitig, ZweiServerUebergebenJedenBelegEinmalMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::Belege t(srv);
  t.rechnung("RE-1", "2026-03-02");
  t.eingang("ER-1", "2026-03-04");
  testutil::TempDir ziel, aus, tempZweiter;
  const Profil ordner = t.profil("folder", ziel.path().string());
  const Profil mail = t.profil("email");
  testutil::Zweitprozess kind("BelegZweitprozess.Kind", "KH_BELEG_ZWEIT", t.db,
                              {"KH_BELEG_ZWEIT_BETRIEB=" + std::to_string(t.betrieb),
                               "KH_BELEG_ZWEIT_ORDNERPROFIL=" + std::to_string(ordner.ID),
                               "KH_BELEG_ZWEIT_MAILPROFIL=" + std::to_string(mail.ID),
                               "KH_BELEG_ZWEIT_UPLOADS=" + t.uploads.path().string(),
                               "KH_BELEG_ZWEIT_AUS=" + aus.path().string(), "TMPDIR=" + tempZweiter.path().string()});
  kind.los();
  uebergeben(t.db, t.betrieb, {ordner.ID, mail.ID}, t.uploads.path().string(), aus.path().string(), "erster");
  const int status = kind.ende();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;

  for (const Profil* p : {&ordner, &mail}) {
    int geliefert = 0;
    for (const char* wer : {"erster", "zweiter"})
      for (int i = 0; i < 2; ++i) {
        const std::string e = testutil::readFile(aus.path() / (std::string(wer) + "-" + std::to_string(p->ID) + "-" +
                                                               std::to_string(i)));
        if (startsWith(e, "ok ")) {
          // a run after the first finds both receipts handed over
          EXPECT_TRUE(e == "ok 2 0 0" || e == "ok 0 2 0") << wer << " " << p->Zielart << ": " << e;
          geliefert += e == "ok 2 0 0";
        } else {
          EXPECT_TRUE(startsWith(e, "läuft für dieses Profil läuft bereits eine Belegübergabe auf "))
              << wer << " " << p->Zielart << ": " << e;
        }
      }
    EXPECT_EQ(geliefert, 1) << p->Zielart;
    EXPECT_EQ(testutil::zahl(t.db, "SELECT COUNT(*) FROM `tax_advisor_transfer_log` WHERE `transfer_id` = ?", {p->ID}),
              2)
        << p->Zielart;
  }
  std::vector<std::string> mails = split(trim(testutil::readFile(aus.path() / "mails.txt")), '\n');
  std::sort(mails.begin(), mails.end());
  EXPECT_EQ(mails, (std::vector<std::string>{"ausgang@upload.example 2026-03-02_RE-1.pdf",
                                             "eingang@upload.example 2026-03-04_ER-1_Holz_GmbH.pdf"}));
  int pdfs = 0;
  for (const auto& e : fs::recursive_directory_iterator(ziel.path())) pdfs += e.path().extension() == ".pdf";
  EXPECT_EQ(pdfs, 2);
}

}  // namespace kh::belegexport
