// Receipt transfers to real servers on loopback (SFTP, mail over SMTP),
// also cut off mid-way.
#include "backup/ablage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "belegexport/automatik.h"
#include "belegexport/belege_testbasis.h"
#include "testutil/server_testbasis.h"
#include "belegexport/smtp_testbasis.h"
#include "mail/mail.h"
#include "mail/testserver.h"
#include "common/strings.h"
#include "settings/settings.h"
#include "testutil/kind.h"

namespace kh::belegexport {
namespace {

namespace fs = std::filesystem;
using testutil::servertest::Konto;

// A stored SFTP profile of the test business, with the test account's password.
Profil sftpProfil(testbasis::Belege& t, const testutil::servertest::SFTP& srv, const fs::path& ordner, const std::string& key,
                  bool liste = true) {
  Profil p;
  p.BetriebID = t.betrieb;
  p.Name = "Kanzlei";
  p.Zielart = "sftp";
  p.Host = "127.0.0.1";
  p.Port = srv.port;
  p.Pfad = ordner.string();
  p.Benutzer = testutil::servertest::kBenutzer;
  p.XML = false;
  p.Liste = liste;
  ProfilSpeichern(t.db, key, p, Konto::get().kennwort, false);
  return ProfilLaden(t.db, p.ID);
}

// A profile run to SFTP: every file arrives with the logged hash; a second
// "only new" run sends none.
TEST(Ablage, ProfillaufNachSFTP) {
  testutil::servertest::SFTP srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  testbasis::Belege t;
  t.rechnung("RE-1", "2026-03-02");
  t.rechnung("RE-2", "2026-03-03");
  t.eingang("ER-1", "2026-03-04");
  fs::path ordner = testutil::servertest::kHeim / ("lauf-" + std::to_string(::getpid()));
  const std::string key(64, 'b');
  Profil p = sftpProfil(t, srv, ordner, key);
  Umgebung u{t.db, key, t.uploads.path().string()};
  Auswahl a = p.AuswahlOhneZeitraum();
  a.Von = a.Bis = "2026-03";
  Bericht b = ProfilLauf(u, p, Ermitteln(t.db, a));
  EXPECT_EQ(b.Belege, 3) << b.Text();
  for (const auto& r : t.db.query("SELECT `file_name`, `file_hash` FROM `tax_advisor_transfer_log`"))
    EXPECT_EQ(sha256Hex(testutil::readFile(ordner / r.get<std::string>(0))), r.get<std::string>(1));
  b = ProfilLauf(u, p, Ermitteln(t.db, a));
  EXPECT_EQ(b.Belege, 0);
  EXPECT_EQ(b.Uebersprungen, 3);
  fs::remove_all(ordner);
}

// "ZIP per period" to SFTP: the period's archive is written into a temporary
// file and uploaded from it, so a run over many large receipts holds none of
// them whole in memory. Read back by Python's zipfile it holds each stored
// file and the period's list; the temporary file is gone after a failed
// upload and after a good one.
TEST(Ablage, ArchivJePeriodeAusTemporaererDatei) {
  testutil::servertest::SFTP srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  testbasis::Belege t;
  const int kBelege = 24;
  const size_t kGroesse = 3u << 20;
  t.grosseRechnungen(kBelege, kGroesse, "2026-03-02");
  fs::path ordner = testutil::servertest::kHeim / ("zip-" + std::to_string(::getpid()));
  const std::string key(64, 'c');
  Profil p = sftpProfil(t, srv, ordner, key);
  p.AlsZIP = true;
  ProfilSpeichern(t.db, key, p, Konto::get().kennwort, false);
  p = ProfilLaden(t.db, p.ID);
  Auswahl a = p.AuswahlOhneZeitraum();
  a.Von = a.Bis = "2026-03";

  testutil::TempDir tmp;
  const char* altTmp = std::getenv("TMPDIR");
  const std::string altTmpWert = altTmp ? altTmp : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // What the run left in the temporary folder besides its lock file.
  auto leer = [&] {
    std::string inhalt;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
      if (e.path().extension() != ".lock") inhalt += e.path().string() + " ";
    return inhalt;
  };

  // A folder in the archive's place makes the upload fail.
  const fs::path archiv = ordner / "2026" / "03" / "Belege_tischlerei-nord_2026-03.zip";
  fs::create_directories(archiv / "belegt");
  ASSERT_EQ(testutil::servertest::shell("chown -R " + testutil::servertest::kBenutzer + ": '" + ordner.string() + "'"), 0);
  Bericht b = ProfilLauf(Umgebung{t.db, key, t.uploads.path().string()}, p, Ermitteln(t.db, a));
  EXPECT_EQ(b.Fehler, 1) << b.Text();
  EXPECT_EQ(b.Belege, 0) << b.Text();
  EXPECT_EQ(leer(), "");
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `tax_advisor_transfer_log`").get<int64_t>(0), 0);
  fs::remove_all(archiv);

  auto lauf = [&](bool uebertragen) {
    return testutil::imKind(
        [&] {
          db::DB d = db::openSQLite(t.f->dir.file("b.db"));
          Bestand bestand = Ermitteln(d, a);
          if (!uebertragen) {
            // The base line: the same selection and one receipt read.
            Quellen q{t.uploads.path().string()};
            return std::to_string(q.Dateien(bestand.Belege[0], true, false).first.size());
          }
          return ProfilLauf(Umgebung{d, key, t.uploads.path().string()}, p, bestand).Text();
        },
        std::chrono::seconds(120));
  };
  auto basis = lauf(false), mitArchiv = lauf(true);
  if (altTmp)
    ::setenv("TMPDIR", altTmpWert.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(mitArchiv.beendet);
  EXPECT_EQ(basis.bericht, "1");
  EXPECT_TRUE(startsWith(mitArchiv.bericht, "24 Beleg(e), 24 Datei(en) → sftp://")) << mitArchiv.bericht;
  EXPECT_LT(mitArchiv.spitzeMiB() - basis.spitzeMiB(), 24.0)
      << "Archiv " << mitArchiv.spitzeMiB() << " MiB, ohne " << basis.spitzeMiB() << " MiB";
  EXPECT_EQ(leer(), "");

  // Each receipt's stored bytes under its name, then the period's list.
  Bestand bestand = Ermitteln(t.db, a);
  std::map<std::string, std::vector<std::string>> namen;
  std::string erwartet;
  for (const auto& beleg : bestand.Belege) {
    const std::string name = "Ausgangsrechnungen/2026-03-02_" + beleg.Nummer + ".pdf";
    namen[beleg.Schluessel()] = {name};
    erwartet += name + " " +
                sha256Hex(testutil::readFile(t.uploads.path() / "betriebe" / "invoices" / (beleg.Nummer + ".pdf"))) +
                "\n";
  }
  erwartet += "Belegliste_2026-03.csv " + sha256Hex(Belegliste(bestand.Belege, namen)) + "\n";
  ASSERT_TRUE(fs::is_regular_file(archiv));
  EXPECT_GT(fs::file_size(archiv), kBelege * kGroesse);
  EXPECT_EQ(testbasis::zipInhalt(archiv.string()), erwartet);
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `tax_advisor_transfer_log`").get<int64_t>(0), kBelege);
  fs::remove_all(ordner);
}

}  // namespace
}  // namespace kh::belegexport

namespace kh::belegexport {
namespace {

// The mail run over the program's own mail account to a real SMTP server
// (aiosmtpd): one mail per receipt with its PDF; a wrong password counts
// failures, leaves the receipts unlogged and never shows the password.
TEST(Ablage, MailUeberSMTP) {
  testbasis::Smtp smtpTest;
  const auto& smtp = smtpTest.server;
  testbasis::Belege t;
  const std::string key(64, 'c');
  mail::Einrichten(key);
  t.rechnung("RE-1", "2026-03-02");
  t.eingang("ER-1", "2026-03-04");
  Profil p = t.profil("email");
  auto konto = [&](const std::string& kennwort) { smtpTest.konto(t.db, kennwort); };
  Umgebung u{t.db, key, t.uploads.path().string()};
  u.Mail = MailPerKonto(t.db);
  Auswahl a = p.AuswahlOhneZeitraum();
  a.Von = a.Bis = "2026-03";

  konto("Xq9-falsches-Kennwort");
  Bericht b = ProfilLauf(u, p, Ermitteln(t.db, a));
  EXPECT_EQ(b.Fehler, 2) << b.Text();
  EXPECT_EQ(b.Text().find("Xq9"), std::string::npos) << b.Text();
  EXPECT_EQ(ProtokollAnzahl(t.db, p.ID), 0);

  konto(mail::test::kKennwort);
  // The account's copy address gets no copy of the receipts.
  settings::Set(t.db, "email_bcc_copy", "kopie@example.test");
  b = ProfilLauf(u, p, Ermitteln(t.db, a));
  EXPECT_EQ(b.Belege, 2) << b.Text();
  ASSERT_EQ(smtp.anzahl(), 2);
  std::string erste = mail::test::lesen(smtp.mail(1));
  EXPECT_NE(erste.find("Subject: Rechnung RE-1 vom 02.03.2026"), std::string::npos) << erste;
  EXPECT_NE(smtp.umschlag(1).find("ausgang@upload.example"), std::string::npos);
  EXPECT_NE(smtp.umschlag(2).find("eingang@upload.example"), std::string::npos);
  EXPECT_EQ(smtp.umschlag(1).find("kopie@"), std::string::npos) << smtp.umschlag(1);
  for (const auto& r : t.db.query("SELECT `file_name`, `file_hash`, `document_kind` FROM `tax_advisor_transfer_log`")) {
    std::string pdf = r.get<std::string>(2) == "document" ? "%PDF-1.4 RE-1" : "%PDF-1.4 ER ER-1";
    EXPECT_EQ(r.get<std::string>(1), sha256Hex(pdf)) << r.get<std::string>(0);
  }
  b = ProfilLauf(u, p, Ermitteln(t.db, a));
  EXPECT_EQ(b.Uebersprungen, 2);
  EXPECT_EQ(smtp.anzahl(), 2);
}

}  // namespace
}  // namespace kh::belegexport

namespace kh::belegexport {
namespace {

// Starts `lauf` in a child process up to 50 times and kills it with SIGKILL
// after a random pause, until `alle` receipts are logged; `pruefen` checks
// the target against the log after each kill and returns the logged count.
// The pauses reach further after a round without progress, so that a slow
// start (a loaded machine) still leaves kills in the middle of sending.
int64_t abbruchRunden(int64_t alle, const std::function<int64_t()>& pruefen, const std::function<void()>& lauf) {
  std::mt19937 zufall(4711);
  int64_t protokolliert = 0;
  double fensterMs = 200;
  for (int runde = 0; runde < 50 && protokolliert < alle; ++runde) {
    pid_t pid = ::fork();
    if (pid == 0) {
      try {
        lauf();
      } catch (const std::exception&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(zufall() % static_cast<unsigned>(fensterMs)));
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    int64_t vorher = protokolliert;
    protokolliert = pruefen();
    if (protokolliert == vorher) fensterMs = std::min(fensterMs * 1.3, 5000.0);
  }
  // Some runs were killed after they had logged something.
  EXPECT_GT(protokolliert, 0);
  return protokolliert;
}

// SIGKILL at random moments of an SFTP run: every logged receipt is on the
// target with its logged hash, and the next run sends exactly the rest.
TEST(Ablage, AbbruchMittenImSFTPLauf) {
  testutil::servertest::SFTP srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  testbasis::Belege t;
  const int kBelege = 60;
  for (int i = 1; i <= kBelege; ++i) t.rechnung("RE-" + std::to_string(i), "2026-03-02");
  fs::path ordner = testutil::servertest::kHeim / ("abbruch-" + std::to_string(::getpid()));
  const std::string key(64, 'd');
  Profil p = sftpProfil(t, srv, ordner, key, false);
  const std::string dbPfad = t.f->dir.file("b.db");
  const std::string uploads = t.uploads.path().string();
  Auswahl a = p.AuswahlOhneZeitraum();
  a.Von = a.Bis = "2026-03";

  auto pruefeProtokoll = [&]() {
    int64_t n = 0;
    for (const auto& r : t.db.query("SELECT `file_name`, `file_hash` FROM `tax_advisor_transfer_log`")) {
      ++n;
      EXPECT_EQ(sha256Hex(testutil::readFile(ordner / r.get<std::string>(0))), r.get<std::string>(1))
          << r.get<std::string>(0);
    }
    return n;
  };
  int64_t protokolliert = abbruchRunden(kBelege, pruefeProtokoll, [&] {
    db::DB d = db::OpenSQLiteScratch(dbPfad);
    Umgebung u{d, key, uploads};
    Profil q = ProfilLaden(d, p.ID);
    ProfilLauf(u, q, Ermitteln(d, a));
  });
  Umgebung u{t.db, key, uploads};
  Bericht b = ProfilLauf(u, ProfilLaden(t.db, p.ID), Ermitteln(t.db, a));
  EXPECT_EQ(b.Uebersprungen, protokolliert);
  EXPECT_EQ(b.Belege, kBelege - protokolliert) << b.Text();
  EXPECT_EQ(pruefeProtokoll(), kBelege);
  fs::remove_all(ordner);
}

// SIGKILL at random moments of a mail run: every logged receipt reached the
// server as an attachment with its logged hash, and the next run sends
// exactly the rest.
TEST(Ablage, AbbruchMittenImMaillauf) {
  testbasis::Smtp smtpTest;
  const auto& smtp = smtpTest.server;
  testbasis::Belege t;
  const std::string key(64, 'e');
  mail::Einrichten(key);
  const int kBelege = 60;
  for (int i = 1; i <= kBelege; ++i) t.rechnung("RE-" + std::to_string(i), "2026-03-02");
  Profil p = t.profil("email");
  smtpTest.konto(t.db, mail::test::kKennwort);
  const std::string dbPfad = t.f->dir.file("b.db");
  const std::string uploads = t.uploads.path().string();
  Auswahl a = p.AuswahlOhneZeitraum();
  a.Von = a.Bis = "2026-03";

  // Python's mail parser lists "receiver: attachment hash" of every message.
  const std::string anhaenge =
      "/usr/bin/python3 -c '"
      "import sys, os, email, hashlib\n"
      "from email import policy\n"
      "for f in sorted(os.listdir(sys.argv[1])):\n"
      "  if not f.endswith(\".eml\"): continue\n"
      "  m = email.message_from_binary_file(open(os.path.join(sys.argv[1], f), \"rb\"), policy=policy.default)\n"
      "  for p in m.iter_attachments():\n"
      "    print(str(m[\"To\"]) + \": \" + p.get_filename() + \" \" + "
      "hashlib.sha256(p.get_payload(decode=True)).hexdigest())\n"
      "' '" + smtp.ordner().string() + "'";
  auto pruefeProtokoll = [&]() {
    std::string empfangen = mail::test::ausgabe(anhaenge);
    int64_t n = 0;
    for (const auto& r : t.db.query("SELECT `file_name`, `file_hash` FROM `tax_advisor_transfer_log`")) {
      ++n;
      std::string zeile = r.get<std::string>(0) + " " + r.get<std::string>(1) + "\n";
      EXPECT_NE(empfangen.find(zeile), std::string::npos) << zeile << empfangen;
    }
    return n;
  };
  int64_t protokolliert = abbruchRunden(kBelege, pruefeProtokoll, [&] {
    db::DB d = db::OpenSQLiteScratch(dbPfad);
    Umgebung u{d, key, uploads};
    u.Mail = MailPerKonto(d);
    ProfilLauf(u, ProfilLaden(d, p.ID), Ermitteln(d, a));
  });
  Umgebung u{t.db, key, uploads};
  u.Mail = MailPerKonto(t.db);
  Bericht b = ProfilLauf(u, ProfilLaden(t.db, p.ID), Ermitteln(t.db, a));
  EXPECT_EQ(b.Uebersprungen, protokolliert);
  EXPECT_EQ(b.Belege, kBelege - protokolliert) << b.Text();
  EXPECT_EQ(pruefeProtokoll(), kBelege);
}

}  // namespace
}  // namespace kh::belegexport
