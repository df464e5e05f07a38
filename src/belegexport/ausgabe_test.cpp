/*
 * Drives the receipt export from selection to result against a temporary database and temporary
 * folders. The helper bestand selects receipts through Ermitteln, and laufFuer turns a stored
 * profile into a Lauf, which then writes to a folder, builds a ZIP or calls a mail callback.
 * Results are read back from outside the run: files on disk, archive contents, log rows and the
 * text of the report. Several tests repeat a run on the same selection, because the second result
 * depends on the log rows the first one left. Those steps must stay in order.
 */
#include "belegexport/ausgabe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "belegexport/automatik.h"
#include "belegexport/belege_testbasis.h"
#include "mail/testserver.h"
#include "testutil/kind.h"
#include "common/strings.h"

namespace kh::belegexport {
namespace {

namespace fs = std::filesystem;

// A leading "=", "+" or "@" gets an apostrophe, so that a spreadsheet shows text instead of
// evaluating a formula. A leading minus is judged by what follows: "-119,00" is an amount and must
// stay a number, while "-abc" is prefixed. A semicolon or a quote puts the field in quotes, with
// inner quotes doubled.
TEST(Belegliste, FelderGeschuetztUndGequotet) {
  struct Fall {
    std::string ein, aus;
  };
  for (const auto& f : std::vector<Fall>{{"=1+2", "'=1+2"},
                                         {"-119,00", "-119,00"},
                                         {"+49 30 1234", "'+49 30 1234"},
                                         {"@x", "'@x"},
                                         {"-abc", "'-abc"},
                                         {"Meier; Söhne", "\"Meier; Söhne\""},
                                         {"Bau \"Nord\"", "\"Bau \"\"Nord\"\"\""},
                                         {"", ""}})
    EXPECT_EQ(csvFeld(f.ein), f.aus) << f.ein;
  Beleg b;
  b.Art = "ausgang";
  b.Typ = "credit_note";
  b.Quelle = "document";
  b.ID = 3;
  b.Monat = "2026-03";
  b.Nummer = "=1+2";
  b.Datum = "2026-03-04";
  b.Brutto = -119;
  b.Storniert = true;
  // The file names are looked up by the receipt's key, here "document:3:2026-03"; several names
  // share one cell, joined by a comma.
  std::string liste = Belegliste({b}, {{b.Schluessel(), {"a.pdf", "a.xml"}}});
  EXPECT_EQ(liste.substr(0, 3), "\xEF\xBB\xBF");
  // Unset fields still take their column, so the row keeps 14 cells. An unset paid amount prints
  // blank here, while the unset net and tax amounts print as 0,00.
  EXPECT_NE(liste.find("\r\nAusgang;Gutschrift;'=1+2;04.03.2026;;;;0,00;0,00;-119,00;;EUR;storniert;a.pdf, a.xml\r\n"),
            std::string::npos)
      << liste;
  // Without receipts the list still has its byte-order mark and header row, so an empty period
  // gives a readable table.
  EXPECT_EQ(Belegliste({}, {}),
            "\xEF\xBB\xBF"
            "Art;Belegtyp;Nummer;Belegdatum;Zuordnung;Zahlung;Partner;Netto;Umsatzsteuer;Brutto;Gezahlt im Monat;"
            "Währung;Status;Dateien\r\n");
}

TEST(Quellen, PfadAusserhalbDesUploadOrdners) {
  testutil::TempDir d;
  testutil::writeFile(d.path() / "a.pdf", "x");
  Quellen q{d.path().string()};
  // The stored path may start with "uploads/", although the folder passed in is already the
  // uploads root; the prefix must not lead to a nested folder.
  EXPECT_EQ(q.lesen("uploads/a.pdf"), "x");
  // Climbing with "..", climbing after the prefix, an absolute path and backslashes all have to
  // end in the same error, which tells the path check apart from a file that is merely missing.
  for (const char* pfad : {"../../etc/passwd", "uploads/../../x", "/etc/passwd", "..\\..\\etc\\passwd"}) {
    try {
      q.lesen(pfad);
      ADD_FAILURE() << pfad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Pfad außerhalb des Upload-Verzeichnisses") << pfad;
    }
  }
  Beleg b;
  b.Quelle = "incoming";
  b.Typ = "incoming";
  b.Nummer = "E-9";
  b.PDFPfad = "../../etc/passwd";
  // Unlike lesen, Dateien does not throw for a bad path. It returns no file and a message naming
  // the receipt, so that one broken receipt need not end a whole run.
  auto [dateien, meldung] = q.Dateien(b, true, false);
  EXPECT_TRUE(dateien.empty());
  EXPECT_EQ(meldung, "Eingangsrechnung E-9: PDF-Datei nicht lesbar (Pfad außerhalb des Upload-Verzeichnisses)");
}

// Copies the profile's settings into a run. XML keeps its default of false, and Mail and Uhr stay
// empty, so a test that sends mail has to set Mail before calling PerMail. The profile id is what
// ties the run to its transfer log.
Lauf laufFuer(testbasis::Belege& t, const Profil& p) {
  Lauf l;
  l.DB = t.db;
  l.Quellen = Quellen{t.uploads.path().string()};
  l.Muster = p.MusterFuer("tischlerei-nord");
  l.PDF = true;
  l.Liste = p.Liste;
  l.AlsZIP = p.AlsZIP;
  l.NurNeue = p.NurNeue;
  l.ProfilID = p.ID;
  l.MailAusgang = p.MailAusgang;
  l.MailEingang = p.MailEingang;
  return l;
}

// Selects both directions for the months von to bis, given as "2026-03". Grundlage is fixed to
// "soll", so receipts fall by invoice date and no taxation setting of the business has to be
// looked up.
Bestand bestand(testbasis::Belege& t, const std::string& von, const std::string& bis) {
  Auswahl a;
  a.BetriebID = t.betrieb;
  a.Von = von;
  a.Bis = bis;
  a.Ausgang = a.Eingang = true;
  a.Grundlage = "soll";
  return Ermitteln(t.db, a);
}

TEST(Lauf, OrdnerZielMitProtokollUndNurNeue) {
  testbasis::Belege t;
  t.rechnung("RE-1", "2026-03-02");
  t.rechnung("RE:1", "2026-03-02");  // same file name as RE-1 after cleaning: the second gets its id
  t.eingang("ER-7", "2026-03-05");
  // ER-8 has no stored file. It is part of the selection but not of the three receipts counted
  // below, and shows up in the message alone.
  t.eingang("ER-8", "2026-03-06", false);
  testutil::TempDir ziel;
  Profil p = t.profil("folder", ziel.path().string());
  // A pattern without the date makes the two numbers of the same day collide once ":" has been
  // replaced.
  p.DateiMuster = "{nummer}";
  Lauf l = laufFuer(t, p);
  auto [z, fehler] = p.AblageZielLesen(t.db, std::string(64, 'a'));
  auto ablage = backup::AblageOeffnen(t.db, z);
  Bericht b = l.InAblage(*ablage, bestand(t, "2026-03", "2026-03"));
  EXPECT_EQ(b.Text(), "3 Beleg(e), 3 Datei(en) → " + ziel.path().string() +
                          ". Eingangsrechnung ER-8: keine Belegdatei vorhanden");
  // Every logged file is on the target with the logged hash.
  auto zeilen = t.db.query("SELECT `file_name`, `file_hash`, `document_kind`, `period` FROM "
                           "`tax_advisor_transfer_log` WHERE `transfer_id` = ? ORDER BY `id`",
                           {p.ID});
  // One row for each transferred receipt file. ER-8 gets none, and neither does the receipt list,
  // although that is written to the target too.
  ASSERT_EQ(zeilen.size(), 3u);
  std::vector<std::string> namen;
  for (const auto& r : zeilen) {
    std::string name = r.get<std::string>(0);
    namen.push_back(name);
    // Hashing what is on the disk, not what was read from the uploads, shows that the log
    // describes the bytes that arrived.
    EXPECT_EQ(sha256Hex(testutil::readFile(ziel.path() / name)), r.get<std::string>(1)) << name;
    EXPECT_EQ(r.get<std::string>(3), "2026-03");
  }
  // The log follows the sort order of Ermitteln: "ausgang" before "eingang", then date, then
  // number. "RE-1" sorts before "RE:1" because "-" precedes ":" in ASCII, so RE-1 keeps the plain
  // name.
  EXPECT_EQ(namen[0], "2026/03/Ausgangsrechnungen/RE-1.pdf");
  EXPECT_TRUE(startsWith(namen[1], "2026/03/Ausgangsrechnungen/RE-1_")) << namen[1];
  EXPECT_EQ(namen[2], "2026/03/Eingangsrechnungen/ER-7.pdf");
  EXPECT_TRUE(fs::exists(ziel.path() / "2026/03/Belegliste_2026-03.csv"));
  for (const auto& e : fs::recursive_directory_iterator(ziel.path()))
    EXPECT_FALSE(endsWith(e.path().string(), ".teil")) << e.path();

  // A second run with "only new" sends nothing and changes no log row.
  fs::remove(ziel.path() / "2026/03/Belegliste_2026-03.csv");
  // The list was deleted beforehand, so its return would reveal that the run wrote something
  // although nothing was new.
  Bericht zweiter = l.InAblage(*ablage, bestand(t, "2026-03", "2026-03"));
  EXPECT_EQ(zweiter.Belege, 0);
  EXPECT_EQ(zweiter.Uebersprungen, 3);
  EXPECT_FALSE(fs::exists(ziel.path() / "2026/03/Belegliste_2026-03.csv"));

  // A target that refuses a file counts a failure and leaves the receipt unlogged.
  fs::permissions(ziel.path() / "2026/03/Ausgangsrechnungen", fs::perms::owner_read | fs::perms::owner_exec);
  // RE-2 is the one new receipt, so the failure counted below can come from no other file. Without
  // write permission on the folder, creating a file in it fails.
  t.rechnung("RE-2", "2026-03-09");
  Bericht dritter = l.InAblage(*ablage, bestand(t, "2026-03", "2026-03"));
  // Restored before the checks, so that the temporary folder can be removed whatever they find.
  fs::permissions(ziel.path() / "2026/03/Ausgangsrechnungen", fs::perms::owner_all);
  // Root ignores permission bits, so the write would succeed and these expectations would not
  // hold.
  if (::geteuid() != 0) {
    EXPECT_EQ(dritter.Fehler, 1);
    EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `tax_advisor_transfer_log`").get<int64_t>(0), 3);
  }
}

TEST(Lauf, ArchivJeMonatUndNachtrag) {
  testbasis::Belege t;
  t.rechnung("RE-1", "2026-03-02");
  testutil::TempDir ziel;
  Profil p = t.profil("folder", ziel.path().string());
  p.AlsZIP = true;
  Lauf l = laufFuer(t, p);
  // A fixed clock keeps the run independent of the time at which the test is started.
  l.Uhr = [] { return std::chrono::system_clock::from_time_t(1775000000); };
  auto ablage = backup::AblageOeffnen(t.db, p.AblageZielLesen(t.db, "").first);
  Bericht b = l.InAblage(*ablage, bestand(t, "2026-03", "2026-03"));
  EXPECT_EQ(b.Belege, 1);
  EXPECT_TRUE(fs::exists(ziel.path() / "2026/03/Belege_tischlerei-nord_2026-03.zip"));
  // A receipt that turns up after its month was archived goes into a further archive marked
  // "_Nachtrag_". RE-1 is already logged, so it counts as skipped and is not packed again.
  t.rechnung("RE-2", "2026-03-03");
  b = l.InAblage(*ablage, bestand(t, "2026-03", "2026-03"));
  EXPECT_EQ(b.Belege, 1);
  EXPECT_EQ(b.Uebersprungen, 1);
  int nachtraege = 0;
  for (const auto& e : fs::directory_iterator(ziel.path() / "2026/03"))
    if (e.path().filename().string().find("_Nachtrag_") != std::string::npos) ++nachtraege;
  EXPECT_EQ(nachtraege, 1);
}

TEST(Lauf, ZipDownloadUndMail) {
  testbasis::Belege t;
  t.rechnung("RE-1", "2026-03-02");
  t.eingang("ER-1", "2026-04-05");
  // A receipt whose stored file is gone is reported and left out.
  t.rechnung("RE-2", "2026-04-07");
  // The database still holds the path, so the receipt is selected as usual and the problem first
  // appears when its file is read.
  fs::remove(t.uploads.path() / "betriebe" / "invoices" / "RE-2.pdf");
  // A run without a profile: ProfilID stays 0, PDF is true by default and the default name pattern
  // applies.
  Lauf l;
  l.DB = t.db;
  l.Quellen = Quellen{t.uploads.path().string()};
  l.Liste = true;
  testutil::TempDir ordner;
  const std::string zip = (ordner.path() / "Belege.zip").string();
  Bericht b = l.ZIP(zip, bestand(t, "2026-03", "2026-04"));
  EXPECT_EQ(b.Text(),
            "2 Beleg(e), 2 Datei(en). Rechnung RE-2: PDF-Datei nicht lesbar (Datei nicht lesbar: "
            "betriebe/invoices/RE-2.pdf)");
  // Read back by Python's zipfile: the stored files' bytes and each
  // period's list naming its files.
  Bestand maerz = bestand(t, "2026-03", "2026-03"), april = bestand(t, "2026-04", "2026-04");
  const std::string re = "2026/03/Ausgangsrechnungen/2026-03-02_RE-1.pdf",
                    er = "2026/04/Eingangsrechnungen/2026-04-05_ER-1_Holz_GmbH.pdf";
  // Index 1 in April is ER-1, because the outgoing RE-2 sorts before it. RE-2 still stands in the
  // expected list, with no file names, since the list covers the whole selection.
  EXPECT_EQ(testbasis::zipInhalt(zip), re + " " + sha256Hex("%PDF-1.4 RE-1") + "\n" + "2026/03/Belegliste_2026-03.csv " +
                                sha256Hex(Belegliste(maerz.Belege, {{maerz.Belege[0].Schluessel(), {re}}})) + "\n" +
                                er + " " + sha256Hex("%PDF-1.4 ER ER-1") + "\n" + "2026/04/Belegliste_2026-04.csv " +
                                sha256Hex(Belegliste(april.Belege, {{april.Belege[1].Schluessel(), {er}}})) + "\n");
  // Only the archive is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(ordner.path()), fs::directory_iterator()), 1);
  // Writing to the same path again has to replace the earlier archive, and an empty selection
  // still gives a ZIP that can be opened, with no entries.
  b = l.ZIP(zip, bestand(t, "2026-01", "2026-01"));
  EXPECT_EQ(b.Text(), "0 Beleg(e), 0 Datei(en). Im Zeitraum gibt es keine Belege.");
  EXPECT_EQ(testbasis::zipInhalt(zip), "");

  Profil p = t.profil("email");
  Lauf m = laufFuer(t, p);
  std::vector<std::string> gesendet;
  // Refuses ER-1 to imitate a mail server's rejection. The run has to count that as a failure and
  // carry on to a normal report instead of throwing.
  m.Mail = [&](const std::string& an, const std::string& betreff, const std::string& text, const std::string& name,
               const std::string&) {
    if (name.find("ER-1") != std::string::npos) throw Error("SMTP: 550 abgelehnt");
    gesendet.push_back(an + "|" + betreff + "|" + name + "|" + text);
  };
  m.NurNeue = true;
  b = m.PerMail(bestand(t, "2026-03", "2026-04"));
  EXPECT_EQ(b.Belege, 1);
  EXPECT_EQ(b.Fehler, 1);
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_EQ(gesendet[0],
            "ausgang@upload.example|Rechnung RE-1 vom 02.03.2026|2026-03-02_RE-1.pdf|Rechnung RE-1 vom 02.03.2026\n\n"
            "Brutto: 119,00 EUR\nZuordnung: März 2026 (Rechnungsdatum (Soll-Versteuerung))\n");
  // Both addresses are named as the target, even though the mail to the second one was refused.
  EXPECT_EQ(b.Ziel, "ausgang@upload.example, eingang@upload.example");
  // The failed receipt stays unlogged and goes again; the sent one does not.
  gesendet.clear();
  m.Mail = [&](const std::string& an, const std::string&, const std::string&, const std::string& name,
               const std::string&) { gesendet.push_back(an + "|" + name); };
  b = m.PerMail(bestand(t, "2026-03", "2026-04"));
  EXPECT_EQ(gesendet, std::vector<std::string>{"eingang@upload.example|2026-04-05_ER-1_Holz_GmbH.pdf"});
  EXPECT_EQ(b.Uebersprungen, 1);
}

// The download archive of many large receipts holds none of them whole in
// memory: its peak stays far below the receipts' total.
TEST(Lauf, ZipHaeltNurEinenBelegImSpeicher) {
  testbasis::Belege t;
  // 24 receipts of 3 MiB make 72 MiB in total. The limit of 24 MiB below is a third of that, so
  // holding the whole set in memory would exceed it clearly.
  const int kBelege = 24;
  const size_t kGroesse = 3u << 20;  // incompressible, so the archive is as large
  t.grosseRechnungen(kBelege, kGroesse, "2026-03-02");
  testutil::TempDir ordner;
  const std::string zip = (ordner.path() / "Belege.zip").string();
  // Each variant runs in a child process of its own, so the peak of one cannot hide in the peak of
  // the other or of the test program.
  auto lauf = [&](bool archiv) {
    return testutil::imKind(
        [&] {
          // The child opens its own connection to the database file, as an SQLite connection must
          // not be carried across a fork.
          db::DB d = db::openSQLite(t.f->dir.file("b.db"));
          Lauf l;
          l.DB = d;
          l.Quellen = Quellen{t.uploads.path().string()};
          Auswahl a;
          a.BetriebID = t.betrieb;
          a.Von = a.Bis = "2026-03";
          a.Ausgang = true;
          a.Grundlage = "soll";
          Bestand b = Ermitteln(d, a);
          if (!archiv) {
            // The base line: the same selection and one receipt read.
            auto [dateien, meldung] = l.Quellen.Dateien(b.Belege[0], true, false);
            return std::to_string(dateien.size());
          }
          return l.ZIP(zip, b).Text();
        },
        std::chrono::seconds(120));
  };
  auto basis = lauf(false), mitArchiv = lauf(true);
  ASSERT_TRUE(mitArchiv.beendet);
  EXPECT_EQ(mitArchiv.bericht, "24 Beleg(e), 24 Datei(en)");
  EXPECT_EQ(basis.bericht, "1");
  // The difference leaves out what the selection and the reading of one receipt cost anyway.
  EXPECT_LT(mitArchiv.spitzeMiB() - basis.spitzeMiB(), 24.0)
      << "Archiv " << mitArchiv.spitzeMiB() << " MiB, ohne " << basis.spitzeMiB() << " MiB";
  // ZIP headers come on top of the data, so a complete archive is larger than the sum of its
  // receipts.
  EXPECT_GT(std::filesystem::file_size(zip), kBelege * kGroesse);
}

// Two separate Lauf objects share one profile id, so the refusal has to depend on the profile and
// not on the object.
TEST(Lauf, EinLaufJeProfil) {
  testbasis::Belege t;
  t.rechnung("RE-1", "2026-03-02");
  Profil p = t.profil("email");
  Lauf innen = laufFuer(t, p);
  Lauf aussen = laufFuer(t, p);
  std::string meldung;
  aussen.Mail = [&](const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string&) {
    // While this run sends, a second run of the same profile is refused
    // before it does anything.
    innen.Mail = aussen.Mail;
    try {
      innen.PerMail(bestand(t, "2026-03", "2026-03"));
    } catch (const LaeuftBereits& e) {
      meldung = e.what();
    }
  };
  aussen.PerMail(bestand(t, "2026-03", "2026-03"));
  // the run at work named with where it runs
  EXPECT_EQ(meldung.rfind("für dieses Profil läuft bereits eine Belegübergabe auf diesem Rechner (Prozess " +
                              std::to_string(::getpid()) + ", seit ",
                          0),
            0u)
      << meldung;
}

TEST(Lauf, ProtokollFehlerBeendetDenLauf) {
  testbasis::Belege t;
  t.rechnung("RE-1", "2026-03-02");
  Profil p = t.profil("email");
  Lauf l = laufFuer(t, p);
  // This callback accepts every mail, so the run can fail on the missing log table and on nothing
  // else. A log that cannot be read ends the run, as it could not tell what has been handed over
  // already.
  l.Mail = [](const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {};
  t.db.exec("DROP TABLE `tax_advisor_transfer_log`");
  try {
    l.PerMail(bestand(t, "2026-03", "2026-03"));
    ADD_FAILURE() << "Lauf ohne Fehler";
  } catch (const LaufFehler& e) {
    EXPECT_TRUE(startsWith(e.what(), "Übergabeprotokoll lesen: ")) << e.what();
  }
}

// The log and the selection on MariaDB: the same run, the same rows.
TEST(Lauf, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::Belege t(srv);
  t.rechnung("RE-1", "2026-03-02");
  t.eingang("ER-1", "2026-03-04");
  testutil::TempDir ziel;
  Profil p = t.profil("folder", ziel.path().string());
  EXPECT_EQ(ProfileListe(t.db, {t.betrieb}).size(), 1u);
  Lauf l = laufFuer(t, p);
  auto ablage = backup::AblageOeffnen(t.db, p.AblageZielLesen(t.db, "").first);
  Bericht b = l.InAblage(*ablage, bestand(t, "2026-03", "2026-03"));
  EXPECT_EQ(b.Belege, 2) << b.Text();
  EXPECT_EQ(ProtokollAnzahl(t.db, p.ID), 2);
  b = l.InAblage(*ablage, bestand(t, "2026-03", "2026-03"));
  EXPECT_EQ(b.Uebersprungen, 2);
  ErgebnisVermerken(t.db, p.ID, "ok", "2026-W05");
  EXPECT_EQ(ProfilLaden(t.db, p.ID).LetzteAutoWoche, "2026-W05");
  // Deleting the profile has to take its two log rows with it, which the count of zero confirms.
  ProfilLoeschen(t.db, p.ID);
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `tax_advisor_transfer_log`").get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::belegexport
