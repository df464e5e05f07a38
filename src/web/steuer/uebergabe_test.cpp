// What goes to the tax advisor, through the real router: the DATEV export
// page and its archive, the receipt export with preview, remembered
// choices and ZIP, and the transfer profiles with their actions against a
// folder target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/ablage.h"
#include "belegexport/ausgabe.h"
#include "belegexport/profil.h"
#include "common/aussenziel.h"
#include "common/uhr.h"
#include "geheim/geheim.h"
#include "schema/spalten.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/kleineplatte.h"
#include "web/ausfall_testbasis.h"
#include "web/belege/beleg_testbasis.h"
#include "web/routen.h"
#include "web/steuer/uebergabe.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;
using testbasis::Antwort;
using testbasis::einFlash;
using testbasis::formular;

// Noon of 18 March 2026 in Berlin: the previous month is February.
struct Uebergabe : testbasis::BelegBasis {
  // The base BelegBasis is built before this member, so the fixed time holds from the constructor
  // body on, where the books and the invoice are made. The defaults checked below derive from it:
  // previous month 2026-02, previous ISO week 2026-W11.
  uhr::FesteZeit t{"2026-03-18 11:00:00"};
  int64_t re = 0;
  // The optional database server is handed to the base unchanged; the outage tests pass their own
  // one here.
  explicit Uebergabe(const testutil::MariaDBServer* m = nullptr) : BelegBasis(m) {
    // The slug shows up in the names of the downloads, as in "Steuerberater_nord_…" and
    // "Belege_nord_…".
    db.exec("UPDATE `betriebe` SET `slug` = 'nord' WHERE `id` = ?", {a});
    buchhaltung();
    // A final invoice of March without stored PDF: the exports make it.
    betriebe::DocumentInput in;
    // 15 March 2026 is a Sunday, the last day of ISO week 11 (9 to 15 March). The tests count on
    // this: February is empty, while March, week 11 and the single day 15 March each find this one
    // invoice.
    in.DocumentDate = "2026-03-15";
    // The draft's id is needed first, since nummerieren turns that same document into the numbered
    // invoice; re then stands for it in the tests.
    re = entwurf("invoice", {{"Tisch aus Eiche", 1, 1200}}, 0, 0, in);
    nummerieren(re, "RE 2026/0001", true, "2026-03-29");
  }
  // Writes the response body to the test's folder so that the unzip tool can check it. Binary mode
  // keeps the archive's bytes unchanged.
  std::string zipSpeichern(const Antwort& an, const std::string& name) {
    const std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << an.body;
    return p;
  }
  // Counts the audit rows of one action. The tests use the count both ways: it grows by one after
  // a delivered export and stays the same after a refused request.
  int64_t protokoll(const std::string& aktion) {
    return testutil::zahl(db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = ?", {aktion});
  }
};

// ---- DATEV export ---------------------------------------------------------

TEST(DatevExport, FormularMitVorgaben) {
  Uebergabe u;
  Antwort an = u.chef.get("/finance/datev-export");
  ASSERT_EQ(an.status, 200) << an.body;
  // The fixed day is 18 March 2026, so the suggestion is the whole of February, which has 28 days
  // in 2026.
  EXPECT_TRUE(enthaelt(an.body, R"(name="from" value="2026-02-01")"));
  EXPECT_TRUE(enthaelt(an.body, R"(name="to" value="2026-02-28")"));
  EXPECT_TRUE(enthaelt(an.body, R"(data-jahr="2026")"));
  // No DATEV account length at the business: 4 is chosen.
  EXPECT_TRUE(enthaelt(an.body, R"(<option value="4" selected>4</option>)"));
  // Locking the batches is chosen on purpose only: a trial export would
  // lock the year in DATEV.
  EXPECT_TRUE(enthaelt(an.body, R"(name="festschreiben" value="1" id="datev-fest">)")) << "festschreiben vorbelegt";
  EXPECT_TRUE(enthaelt(an.body, "lassen sich dort danach nicht mehr ändern"));
  // Only the account length and the consultant number are stored. The form must then preselect 6
  // instead of 4 and fill in the consultant number, while the client number stays empty.
  u.db.exec("UPDATE `betriebe` SET `datev_account_length` = 6, `datev_consultant_number` = 1234567 WHERE `id` = ?",
            {u.a});
  an = u.chef.get("/finance/datev-export?betrieb=" + std::to_string(u.a));
  EXPECT_TRUE(enthaelt(an.body, R"(<option value="6" selected>6</option>)"));
  EXPECT_TRUE(enthaelt(an.body, R"(name="berater_nr" value="1234567")"));
  EXPECT_TRUE(enthaelt(an.body, R"(name="mandant_nr" value="")"));
}

TEST(DatevExport, ArchivMitNamenUndProtokoll) {
  Uebergabe u;
  // The start date is posted with blanks around it on purpose. The file name (20260301) and the
  // audit entry ("2026-03-01") checked below show that it is trimmed before use.
  Antwort an = u.chef.postForm("/finance/datev-export",
                               formular({{"betrieb_id", std::to_string(u.a)},
                                         {"from", " 2026-03-01 "},
                                         {"to", "2026-03-31"},
                                         {"rechnungsausgang", "1"},
                                         {"stammdaten", "1"},
                                         {"belege", "1"},
                                         {"festschreiben", "1"}}));
  ASSERT_EQ(an.status, 200) << an.body;
  EXPECT_EQ(an.header.get("Content-Type"), "application/zip");
  EXPECT_EQ(an.header.get("Content-Disposition"), R"(attachment; filename="Steuerberater_nord_20260301_20260331.zip")");
  // The declared length must equal the bytes received, or a browser would cut the download short
  // or wait for more.
  EXPECT_EQ(an.header.get("Content-Length"), std::to_string(an.body.size()));
  const std::string zip = u.zipSpeichern(an, "datev.zip");
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("unzip -tq " + zip), "No errors detected"));
  // "-Z1" prints just the entry names, one per line, so a plain text search is enough.
  const std::string liste = testbasis::ausfuehren("unzip -Z1 " + zip);
  EXPECT_TRUE(enthaelt(liste, "EXTF_")) << liste;
  // The invoice PDF was made for the receipt archive and recorded.
  EXPECT_EQ(u.feld(u.re, "pdf_path"), "uploads/betriebe/invoices/2026/03/Rechnung_RE_2026_0001.pdf");
  EXPECT_EQ(u.protokoll("datev_export"), 1);
  // The entry belongs to the business, and its new values carry the trimmed start date together
  // with a field for the files.
  const std::string werte =
      u.wert("SELECT `new_values` FROM `audit_log` WHERE `action` = 'datev_export' AND `entity_type` = 'betrieb'");
  EXPECT_TRUE(enthaelt(werte, R"("from":"2026-03-01")")) << werte;
  EXPECT_TRUE(enthaelt(werte, R"("dateien":)")) << werte;
}

TEST(DatevExport, FehlerFuehrenZumFormular) {
  Uebergabe u;
  const std::string id = std::to_string(u.a);
  struct Fall {
    std::vector<std::pair<std::string, std::string>> felder;
    std::string flash;
  };
  // The first case ticks two options that modify an export but choose no part of it, so nothing is
  // left to export. The second does choose a part, the journal, so that the reversed dates are
  // what gets reported.
  const Fall faelle[] = {
      {{{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"festschreiben", "1"}, {"journal_ohne_rechnungen", "1"}},
       "error: Export fehlgeschlagen: nichts zum Exportieren ausgewählt."},
      {{{"from", "2026-04-01"}, {"to", "2026-03-31"}, {"journal", "1"}},
       "error: Export fehlgeschlagen: das Startdatum liegt nach dem Enddatum."},
  };
  for (const auto& f : faelle) {
    // The cases are const, so the business id is added to a copy.
    auto felder = f.felder;
    felder.push_back({"betrieb_id", id});
    Antwort an = u.chef.postForm("/finance/datev-export", formular(felder));
    EXPECT_EQ(an.status, 303);
    // The redirect names the business, so the form opens again for the one that was posted.
    EXPECT_EQ(an.location(), "/finance/datev-export?betrieb=" + id);
    EXPECT_EQ(einFlash(u.chef), f.flash);
  }
  // Only the GoBD export still gives an archive.
  Antwort an = u.chef.postForm(
      "/finance/datev-export",
      formular({{"betrieb_id", id}, {"from", "2026-03-01"}, {"to", "2026-03-31"}, {"gobd", "1"}, {"festschreiben", "1"}}));
  EXPECT_EQ(an.status, 200);
  // One entry in total: this export wrote it, and the two refused posts before it wrote none.
  EXPECT_EQ(u.protokoll("datev_export"), 1);
  // A stale token changes nothing.
  an = u.chef.post("/finance/datev-export", "csrf_token=falsch&gobd=1&from=2026-03-01&to=2026-03-31");
  EXPECT_EQ(an.status, 403);
  EXPECT_EQ(u.protokoll("datev_export"), 1);
}

// An export that fails in its middle (its work folder on a full disk, or
// the database full, or the connection to its server cut, once the journal
// is written) says so on the form it leads back to, and the next export
// runs at once: it holds no lease that could stay behind.
class DatevAusfall : public ::testing::TestWithParam<testbasis::Ausfall> {};

TEST_P(DatevAusfall, SeiteSagtEsUndDerNaechsteLaeuft) {
  KH_AUSFALL(schalter, ziel);
  // ort is declared before platte and so destroyed after it; the folder outlives the small disk
  // that lies inside it.
  testutil::TempDir ort;
  testutil::KleinePlatte platte(ort.path() / "tmp-platte", 8 << 20);
  KH_KLEINE_PLATTE(platte);
  // The plain base is used instead of Uebergabe, so neither its invoice nor its fixed time
  // applies. The posted dates are explicit, and just the journal and the master data are
  // requested.
  testbasis::BelegBasis u(ziel ? &*ziel : nullptr);
  u.buchhaltung();
  // the export's work folder on the small disk
  const char* alt = std::getenv("TMPDIR");
  // The value is copied before setenv runs, because changing the environment may invalidate the
  // pointer that getenv returned.
  const std::string vorher = alt ? alt : "";
  ::setenv("TMPDIR", platte.pfad().c_str(), 1);
  // Puts TMPDIR back in its destructor, so it also happens when an ASSERT leaves the test early.
  // Being declared after platte, it runs before the small disk goes away. A variable that was
  // unset or empty before is unset again.
  struct Zurueck {
    std::string v;
    ~Zurueck() { v.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", v.c_str(), 1); }
  } zurueck{vorher};
  schalter.fuer(u.db, {"audit_log"});
  schalter.dateienAuf(&platte);
  const std::string felder = formular({{"betrieb_id", std::to_string(u.a)}, {"from", "2026-03-01"}, {"to", "2026-03-31"},
                                       {"journal", "1"}, {"stammdaten", "1"}});
  // The outage is tied to a named point in the export instead of starting at once, so the first
  // request gets as far as the written journal before it fails.
  schalter.bei("datev_journal_geschrieben");
  Antwort erst = u.chef.postForm("/finance/datev-export", felder);
  haltepunktAusloesen("", nullptr);
  // Shows that the export really reached the named point. Without this check a request refused
  // earlier for another reason could pass as the outage.
  ASSERT_TRUE(schalter.aktiv()) << erst.status;
  EXPECT_EQ(erst.status, 303);
  // The message is fetched while the outage still lasts and compared after it has been switched
  // off.
  const std::string meldung = einFlash(u.chef);
  schalter.aus();
  // A full disk is reported with the storage text, the other kinds of outage with the text for a
  // lost database.
  EXPECT_EQ(meldung, std::string("error: Export fehlgeschlagen: ") +
                         (GetParam().art == testbasis::Ausfallart::PlatteVoll ? kSpeicherVollText : kDatenbankWegText));
  // The same fields are posted again directly, without waiting or clearing anything up. Something
  // left locked by the failed run would show here as a status other than 200.
  Antwort zweit = u.chef.postForm("/finance/datev-export", felder);
  ASSERT_EQ(zweit.status, 200) << zweit.body.substr(0, 500);
  EXPECT_EQ(zweit.header.get("Content-Type"), "application/zip");
}

// Runs the test once for each kind of outage in ausfaelle(), with the kind in the test's name.
INSTANTIATE_TEST_SUITE_P(Ausfaelle, DatevAusfall, ::testing::ValuesIn(testbasis::ausfaelle()), testbasis::ausfallName);

// Only the database's disk full, the export's work folder with room: an
// invoice whose PDF cannot be made and kept now refuses the export with
// its number and the reason (no archive without its image); an export
// whose audit entry cannot be written is not delivered. With room again
// both go.
class DatevNurDatenbankVoll : public ::testing::TestWithParam<testbasis::Ausfall> {};

TEST_P(DatevNurDatenbankVoll, KeinArchivOhnePdfUndOhneProtokoll) {
  // The list of outages is shared with the suite above, so the kinds that do not fit are skipped
  // here, before any set-up is done.
  if (GetParam().art != testbasis::Ausfallart::PlatteVoll) GTEST_SKIP() << "nur bei voller Platte";
  KH_AUSFALL(schalter, ziel);
  Uebergabe u(ziel ? &*ziel : nullptr);
  // Two tables matter: documents holds the path of the generated PDF, and audit_log takes the
  // entry for the export. The two halves of the test fail at one of them each.
  schalter.fuer(u.db, {"audit_log", "documents"});
  // Each request asks for a single part. "belege" needs the invoice's PDF, whereas "journal" does
  // not and therefore gets as far as the audit entry.
  const auto felder = [&](const char* teil) {
    return formular({{"betrieb_id", std::to_string(u.a)}, {"from", "2026-03-01"}, {"to", "2026-03-31"}, {teil, "1"}});
  };
  // Here the outage applies from the start of the request, not from a named point inside it.
  schalter.an();
  Antwort an = u.chef.postForm("/finance/datev-export", felder("belege"));
  schalter.aus();
  EXPECT_EQ(an.status, 303) << an.body.substr(0, 300);
  EXPECT_EQ(einFlash(u.chef), std::string("error: Export fehlgeschlagen: das PDF zu RE 2026/0001 ließ sich nicht "
                                          "bereitstellen – ") +
                                  kSpeicherVollText);
  // The failed attempt must leave no path behind, or the document would point to a PDF that was
  // never kept.
  EXPECT_EQ(u.feld(u.re, "pdf_path"), "");
  an = u.chef.postForm("/finance/datev-export", felder("belege"));
  ASSERT_EQ(an.status, 200) << an.body.substr(0, 300);
  // the receipts archive inside holds the invoice's image
  const std::string zip = u.zipSpeichern(an, "belege.zip"), innen = u.dir.file("innen.zip");
  testbasis::ausfuehren("unzip -p " + zip + " 'Belege_*' > " + innen);
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("unzip -Z1 " + innen), ".pdf")) << testbasis::ausfuehren("unzip -Z1 " + zip);
  EXPECT_NE(u.feld(u.re, "pdf_path"), "");
  // Just the second request was delivered, so there is one entry; the refused first one added
  // none.
  EXPECT_EQ(u.protokoll("datev_export"), 1);
  // Second half: with the journal alone no PDF is involved, so it is the audit entry that cannot
  // be written. The message then says "nicht ausgeliefert" instead of "fehlgeschlagen", as the
  // export itself was finished.
  schalter.an();
  an = u.chef.postForm("/finance/datev-export", felder("journal"));
  schalter.aus();
  EXPECT_EQ(an.status, 303) << an.body.substr(0, 300);
  EXPECT_EQ(einFlash(u.chef), std::string("error: Export nicht ausgeliefert: ") + kSpeicherVollText);
  EXPECT_EQ(u.protokoll("datev_export"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ausfaelle, DatevNurDatenbankVoll, ::testing::ValuesIn(testbasis::ausfaelle()),
                         testbasis::ausfallName);

TEST(DatevExport, Dateiname) {
  betriebe::Betrieb b;
  b.ID = 7;
  b.Slug = "nord";
  EXPECT_EQ(datevDateiname(b, "2026-01-01", "2026-01-31"), "Steuerberater_nord_20260101_20260131.zip");
  // A slug of blanks counts as empty, and the word "betrieb" takes its place.
  b.Slug = "  ";
  EXPECT_EQ(datevDateiname(b, "2026-01-01", "2026-01-31"), "Steuerberater_betrieb_20260101_20260131.zip");
  // The quote turns into one "_", and the carriage return and line feed together into one more,
  // which gives "a_b_c". The name is placed between quotes in the Content-Disposition header,
  // where such characters would end the name or the line.
  b.Slug = "a\"b\r\nc";
  EXPECT_EQ(datevDateiname(b, "2026-01-01", "2026-01-31"), "Steuerberater_a_b_c_20260101_20260131.zip");
}

// ---- receipt export -------------------------------------------------------

TEST(Belegexport, ErsterBesuchUndGemerkteAuswahl) {
  Uebergabe u;
  Antwort an = u.chef.get("/finance/belegexport");
  ASSERT_EQ(an.status, 200) << an.body;
  // Each kind of period has its own suggestion: the previous month for the month and day fields,
  // and the previous week for the week field. 18 March lies in week 12, hence W11.
  EXPECT_TRUE(enthaelt(an.body, R"(name="von" value="2026-02")"));
  EXPECT_TRUE(enthaelt(an.body, R"(name="von_tag" value="2026-02-01")"));
  EXPECT_TRUE(enthaelt(an.body, R"(name="bis_tag" value="2026-02-28")"));
  EXPECT_TRUE(enthaelt(an.body, R"(name="von_woche" value="2026-W11")"));
  EXPECT_TRUE(enthaelt(an.body, "Die Auswahl wird für diesen Betrieb gemerkt."));
  EXPECT_TRUE(enthaelt(an.body, R"(id="beleg-xml" checked)"));
  EXPECT_TRUE(enthaelt(an.body, R"(value="{jahr}/{monat}/{art}")"));

  // A weekly preview without PDF is remembered, the period is not.
  an = u.chef.postForm("/finance/belegexport",
                       formular({{"betrieb_id", std::to_string(u.a)}, {"vorschau", "1"}, {"zeitraum", "woche"},
                                 {"von_woche", "2026-W11"}, {"ausgang", "1"}, {"xml", "1"}, {"grundlage", "soll"},
                                 {"eingang_nach", "invoice"}, {"ordner_muster", "{jahr}/{kw}"}}));
  ASSERT_EQ(an.status, 200);
  // The invoice of Sunday, 15 March is still inside week 11, and the pattern "{jahr}/{kw}" turns
  // into the folder "2026/KW11".
  EXPECT_TRUE(enthaelt(an.body, "RE 2026/0001")) << an.body;
  EXPECT_TRUE(enthaelt(an.body, "2026/KW11/")) << an.body;
  an = u.chef.get("/finance/belegexport");
  // The notice differs from that of the first visit, which shows that the preview alone stored the
  // choices.
  EXPECT_TRUE(enthaelt(an.body, "Die zuletzt gewählten Einstellungen dieses Betriebs sind geladen."));
  // The kind of period is remembered, but not its dates: "woche" stays selected, while the month
  // field shows the suggestion 2026-02 again.
  EXPECT_TRUE(enthaelt(an.body, R"(<option value="woche" selected>)"));
  EXPECT_TRUE(enthaelt(an.body, R"(name="von" value="2026-02")"));
  // A box that is not ticked is not sent by a form, so the absent "pdf" field has to be remembered
  // as off rather than replaced by the default.
  EXPECT_FALSE(enthaelt(an.body, R"(id="beleg-pdf" checked)"));
  EXPECT_TRUE(enthaelt(an.body, R"(value="{jahr}/{kw}")"));
}

TEST(Belegexport, VorschauFaelle) {
  Uebergabe u;
  const std::string id = std::to_string(u.a);
  struct Fall {
    std::vector<std::pair<std::string, std::string>> felder;
    std::string erwartet;
  };
  // Cases without a "zeitraum" field are read as months. The date 2026-03-12 is the Thursday of
  // week 11, so it finds the invoice of the 15th, although that day comes later. 2026 has 53 ISO
  // weeks, so W54 does not exist.
  const Fall faelle[] = {
      // A month range with an empty end covers the start month only.
      {{{"von", "2026-02"}, {"bis", ""}}, "Im Zeitraum gibt es keine Belege."},
      {{{"von", "2026-03"}}, "RE 2026/0001"},
      // A free range with an empty end covers the start day only.
      {{{"zeitraum", "frei"}, {"von_tag", "2026-03-15"}}, "RE 2026/0001"},
      {{{"zeitraum", "frei"}, {"von_tag", "2026-03-16"}}, "Im Zeitraum gibt es keine Belege."},
      // A date stands for its ISO week; a week that does not exist leaves the day empty.
      {{{"zeitraum", "woche"}, {"von_woche", "2026-03-12"}}, "RE 2026/0001"},
      {{{"zeitraum", "woche"}, {"von_woche", "2026-W54"}}, "bitte Beginn und Ende des Zeitraums angeben"},
      {{{"von", "2026-03"}, {"datei_muster", "fest"}}, "RE 2026/0001"},
  };
  for (const auto& f : faelle) {
    auto felder = f.felder;
    // The shared fields ask for a preview of outgoing invoices as PDF, so the cases differ just in
    // period and pattern.
    felder.insert(felder.end(), {{"betrieb_id", id}, {"vorschau", "1"}, {"ausgang", "1"}, {"pdf", "1"}});
    Antwort an = u.chef.postForm("/finance/belegexport", formular(felder));
    ASSERT_EQ(an.status, 200);
    EXPECT_TRUE(enthaelt(an.body, f.erwartet)) << f.erwartet;
  }
  // The pattern without placeholder is shown as an error beside the
  // preview and was never remembered.
  Antwort an = u.chef.postForm("/finance/belegexport",
                               formular({{"betrieb_id", id}, {"vorschau", "1"}, {"ausgang", "1"}, {"von", "2026-03"},
                                         {"datei_muster", "fest"}}));
  EXPECT_TRUE(enthaelt(an.body, R"(id="beleg-fehler")"));
  // The stored text must contain "ausgang":true from an earlier valid case. This rules out that
  // "fest" is absent merely because nothing was stored.
  const std::string gemerkt = settings::Get(u.db, "belegexport_vorgabe_" + id, "");
  EXPECT_TRUE(enthaelt(gemerkt, R"("ausgang":true)")) << gemerkt;
  EXPECT_FALSE(enthaelt(gemerkt, "fest")) << gemerkt;
}

TEST(Belegexport, ZIPMitErzeugtemPDF) {
  Uebergabe u;
  const std::string id = std::to_string(u.a);
  // Neither PDF nor XML ticked: the PDFs are written all the same.
  Antwort an = u.chef.postForm("/finance/belegexport/zip",
                               formular({{"betrieb_id", id}, {"ausgang", "1"}, {"von", "2026-03"}, {"liste", "1"},
                                         {"ordner_muster", "{jahr}/{monat}"}, {"datei_muster", "{nummer}"}}));
  ASSERT_EQ(an.status, 200) << testbasis::flashText(u.chef);
  // The name is made of the business's slug and the exported period, here a single month.
  EXPECT_EQ(an.header.get("Content-Disposition"), R"(attachment; filename="Belege_nord_2026-03.zip")");
  const std::string zip = u.zipSpeichern(an, "belege.zip");
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("unzip -tq " + zip), "No errors detected"));
  const std::string liste = testbasis::ausfuehren("unzip -Z1 " + zip);
  // In this export the blank of "RE 2026/0001" becomes "_" and the slash becomes "-". The stored
  // PDF of the DATEV test is named by another rule, "RE_2026_0001", so the two names must not be
  // mixed up.
  EXPECT_TRUE(enthaelt(liste, "2026/03/RE_2026-0001.pdf")) << liste;
  EXPECT_TRUE(enthaelt(liste, ".csv")) << liste;
  // With neither format ticked the archive falls back to PDF alone and adds no XML.
  EXPECT_FALSE(enthaelt(liste, ".xml")) << liste;
  // The first five bytes are the signature of a PDF, so the entry is a real document and not an
  // empty placeholder.
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("unzip -p " + zip + " 2026/03/RE_2026-0001.pdf | head -c 5"), "%PDF-"));
  EXPECT_EQ(u.protokoll("beleg_export"), 1);

  struct Fall {
    std::vector<std::pair<std::string, std::string>> felder;
    std::string flash;
  };
  // An empty period is no error and gives an "info" message. The last case ticks neither outgoing
  // nor incoming receipts; only the start of its message is given here, which is why the loop
  // compares beginnings.
  const Fall faelle[] = {
      {{{"ausgang", "1"}, {"von", "2026-02"}}, "info: Im gewählten Zeitraum gibt es keine Belege."},
      {{{"ausgang", "1"}, {"von", "2026-03"}, {"datei_muster", "fest"}},
       "error: der Dateiname braucht mindestens einen Platzhalter"},
      {{{"von", "2026-03"}}, "error: Export fehlgeschlagen: "},
  };
  for (const auto& f : faelle) {
    auto felder = f.felder;
    felder.push_back({"betrieb_id", id});
    an = u.chef.postForm("/finance/belegexport/zip", formular(felder));
    EXPECT_EQ(an.status, 303);
    EXPECT_EQ(an.location(), "/finance/belegexport?betrieb=" + id);
    EXPECT_TRUE(einFlash(u.chef).starts_with(f.flash)) << f.flash;
  }
  // Still the one entry of the delivered archive: neither an empty period nor an error is recorded
  // as an export.
  EXPECT_EQ(u.protokoll("beleg_export"), 1);
}

// ---- transfer profiles ----------------------------------------------------

struct Profile : Uebergabe {
  // Initialised from dir of the base, which is already built when this member is set.
  std::string ziel = dir.file("ablage");
  Profile() {
    fs::create_directories(ziel);
    // Folder targets lie in the test's folder.
    settings::Set(db, backup::kOrdnerWurzelSchluessel, dir.path().string());
  }
  // A complete form that can be saved as it stands for a folder target. Tests pass another kind of
  // target and append or replace single fields; "pfad" is sent along for those kinds too.
  std::vector<std::pair<std::string, std::string>> felder(const std::string& zielart = "folder") {
    return {{"betrieb_id", std::to_string(a)}, {"name", "Steuerbüro"}, {"aktiv", "1"}, {"zielart", zielart},
            {"pfad", ziel}, {"ausgang", "1"}, {"pdf", "1"}, {"nur_neue", "1"}, {"grundlage", "soll"},
            {"eingang_nach", "invoice"}, {"intervall", "monat"}, {"tag", "5"}, {"uhrzeit", "06:30"},
            {"rueckblick", "2"}, {"ordner_muster", "{jahr}/{monat}/{art}"}, {"datei_muster", "{nummer}"}};
  }
  // Returns the highest profile id in the table, 0 when it is empty. After a refused save this is
  // the id of an older profile, so a test that already holds profiles must also count the rows to
  // prove that one was added.
  int64_t speichern(std::vector<std::pair<std::string, std::string>> f) {
    Antwort an = chef.postForm("/finance/belegexport/profile", formular(f));
    EXPECT_EQ(an.status, 303);
    return testutil::zahl(db, "SELECT COALESCE(MAX(`id`), 0) FROM `tax_advisor_transfers`");
  }
};

// A profile's texts keep to their columns: the form carries the limits, a
// longer text goes back to the form with its field's message and stores
// nothing, one at the limit is stored whole.
TEST(BelegProfil, TexteInIhrerSpalte) {
  Profile u;
  struct Fall {
    std::string feld, spalte, label;
    std::string vorne = {};  // a pattern names at least one part of the document
  } faelle[] = {{"name", "name", "Name"}, {"datei_muster", "file_pattern", "Dateimuster", "{nummer}"},
                {"ordner_muster", "folder_pattern", "Ordnermuster", "{jahr}"}};
  const auto form = u.chef.get("/finance/belegexport/profile/new?betrieb=" + std::to_string(u.a));
  ASSERT_EQ(form.status, 200);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.feld);
    // The limit is read from the schema, so the test follows when a column is made wider or
    // narrower.
    const int64_t n = schema::Spaltenlaenge("tax_advisor_transfers", f.spalte);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(enthaelt(form.body, "name=\"" + f.feld + "\" maxlength=\"" + std::to_string(n) + "\""));
    const int64_t vorher = testutil::zeilen(u.db, "tax_advisor_transfers");
    // The text is filled up to exactly n + 1 characters including the prefix. For "{nummer}",
    // which has 8, that means n - 7 times "x". The placeholder stays in, so the length is the one
    // thing wrong with the pattern.
    auto felder = u.felder();
    for (auto& [k, v] : felder)
      if (k == f.feld) v = f.vorne + std::string(size_t(n + 1) - f.vorne.size(), 'x');
    Antwort an = u.chef.postForm("/finance/belegexport/profile", formular(felder));
    EXPECT_EQ(an.location(), "/finance/belegexport/profile/new?betrieb=" + std::to_string(u.a));
    EXPECT_EQ(einFlash(u.chef), "error: " + f.label + ": höchstens " + std::to_string(n) + " Zeichen");
    EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), vorher);
    for (auto& [k, v] : felder)
      if (k == f.feld) v = f.vorne + std::string(size_t(n) - f.vorne.size(), 'x');
    u.speichern(felder);
    // Looks for the full text at the limit; a value cut short on its way into the table would not
    // be found.
    EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `tax_advisor_transfers` WHERE `" + f.spalte + "` = ?",
                             {f.vorne + std::string(size_t(n) - f.vorne.size(), 'x')}),
              1);
    // Takes the success message away, so that the next field's check reads its own error.
    einFlash(u.chef);
  }
}

TEST(BelegProfil, SpeichernUndVorgaben) {
  Profile u;
  auto f = u.felder();
  f.push_back({"sofort", "1"});  // not for a folder target
  // a day outside 1 to 28 is named, not replaced by the default
  for (auto& [k, v] : f)
    if (k == "tag") v = "31";
  // The table is still empty, so 0 proves that the refused profile was not stored.
  EXPECT_EQ(u.speichern(f), 0);
  EXPECT_EQ(einFlash(u.chef), "error: „Tag“: «31» muss zwischen 1 und 28 liegen.");
  for (auto& [k, v] : f)
    if (k == "tag") v = "5";
  const int64_t id = u.speichern(f);
  ASSERT_GT(id, 0);
  EXPECT_EQ(einFlash(u.chef), "success: Übergabeprofil „Steuerbüro“ gespeichert.");
  const auto p = belegexport::ProfilLaden(u.db, id);
  // "sofort" was posted as on, yet it is stored as off, because the target is a folder.
  EXPECT_FALSE(p.Sofort);
  EXPECT_EQ(p.Tag, 5);
  EXPECT_EQ(p.Pfad, u.ziel);
  // One "create" entry: the save refused for its day left none.
  EXPECT_EQ(u.protokoll("create"), 1);

  // A new profile with an invalid WebDAV address goes back to a fresh form.
  auto w = u.felder("webdav");
  w.push_back({"url", "ftp://nicht-webdav"});
  Antwort an = u.chef.postForm("/finance/belegexport/profile", formular(w));
  EXPECT_EQ(an.status, 303);
  EXPECT_EQ(an.location(), "/finance/belegexport/profile/new?betrieb=" + std::to_string(u.a));
  EXPECT_EQ(einFlash(u.chef), "error: bitte eine WebDAV-Adresse mit http(s):// angeben");
  // The folder profile from above is still the only row.
  EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), 1);

  an = u.chef.get("/finance/belegexport/profile/" + std::to_string(id) + "/edit");
  ASSERT_EQ(an.status, 200);
  EXPECT_TRUE(enthaelt(an.body, "Übergabeprofil „Steuerbüro“"));
  // A new form starts from its own defaults: it offers "smb", although the business already has a
  // profile with a folder target.
  an = u.chef.get("/finance/belegexport/profile/new");
  EXPECT_TRUE(enthaelt(an.body, R"(<option value="smb" selected>)"));
  EXPECT_TRUE(enthaelt(an.body, R"(value="06:30")"));
  an = u.chef.get("/finance/belegexport/profile/999/edit");
  EXPECT_EQ(an.status, 404);

  // The edit form posted with a key that names no profile changes none and
  // makes none.
  for (const char* schluessel : {"abc", "-3", "999"}) {
    // The keys stand for text that is no number, a negative number, and a valid number without a
    // profile. Each must answer 404 instead of being taken for a new profile.
    SCOPED_TRACE(schluessel);
    auto e = u.felder("email");
    e.push_back({"id", schluessel});
    an = u.chef.postForm("/finance/belegexport/profile", formular(e));
    EXPECT_EQ(an.status, 404);
    EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), 1);
  }
}

// Every kind of transfer target pointing into the own network is refused
// with our own text and nothing is stored, unless the administrators allow
// such hosts; a folder target must lie below the configured root.
TEST(BelegProfil, ZieleImInternenNetzUndOrdnerAusserhalbDerWurzel) {
  Profile u;
  auto mit = [&](const std::string& art, const std::string& host) {
    auto f = u.felder(art);
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (art == "webdav") f.push_back({"url", "https://" + h + "/dav"});
    else f.push_back({"host", host});
    // A share is added for smb, so that the host remains the reason for the refusal.
    if (art == "smb") f.push_back({"freigabe", "belege"});
    return f;
  };
  // Loopback in IPv4 and IPv6, a link-local address, and the unspecified address.
  const char* hosts[] = {"127.0.0.1", "::1", "169.254.0.1", "0.0.0.0"};
  const char* arten[] = {"sftp", "ftp", "ftps", "smb", "webdav"};
  for (const char* art : arten) {
    for (const char* host : hosts) {
      SCOPED_TRACE(std::string(art) + " " + host);
      Antwort an = u.chef.postForm("/finance/belegexport/profile", formular(mit(art, host)));
      EXPECT_EQ(an.status, 303);
      // The message names the bare host for each kind, also for WebDAV, where it was posted inside
      // a URL.
      EXPECT_EQ(einFlash(u.chef), "error: " + netz::innenzielText(host));
      EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), 0);
    }
  }
  // The second path begins with the text of the configured root but leaves it through "..", so
  // comparing the beginnings of the unresolved paths would let it pass.
  for (const std::string& pfad : {std::string("/etc"), u.dir.path().string() + "/../ausserhalb"}) {
    auto f = u.felder();
    for (auto& [k, v] : f)
      if (k == "pfad") v = pfad;
    Antwort an = u.chef.postForm("/finance/belegexport/profile", formular(f));
    EXPECT_EQ(an.status, 303);
    EXPECT_TRUE(einFlash(u.chef).starts_with("error: der Ordner muss unterhalb von")) << pfad;
  }
  EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), 0);

  // From here on the same 20 combinations of 5 kinds and 4 hosts must be stored, which shows that
  // the setting alone decided the refusals above.
  settings::Set(u.db, "outbound_internal_hosts", "1");
  int64_t gespeichert = 0;
  for (const char* art : arten)
    for (const char* host : hosts) {
      EXPECT_GT(u.speichern(mit(art, host)), 0) << art << " " << host;
      // The row count has to rise by one each time, since the id from speichern is above 0 after
      // the first success whatever the later saves do.
      EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), ++gespeichert) << art << " " << host;
      einFlash(u.chef);
    }
}

TEST(BelegProfil, KennwortGehoertZumZiel) {
  Profile u;
  auto basis = u.felder("sftp");
  basis.insert(basis.end(), {{"host", "sftp.example"}, {"port", "22"}, {"benutzer", "kanzlei"}});
  // One change of each target field without a new password removes the
  // stored one; a save that leaves the target removes nothing.
  const std::vector<std::pair<std::string, std::string>> aenderungen = {
      {"", ""}, {"host", "anderer.example"}, {"port", "2222"}, {"benutzer", "fremd"}, {"zielart", "ftps"}};
  // The pair with the empty field name is the control case: the profile is saved again unchanged
  // and must keep its password.
  for (const auto& [feld, wert] : aenderungen) {
    SCOPED_TRACE(feld);
    // Each round creates its own profile with a password, so a password removed in one round does
    // not affect the next.
    auto neu = basis;
    neu.push_back({"kennwort", "Geheim-1"});
    const int64_t id = u.speichern(neu);
    ASSERT_TRUE(belegexport::ProfilLaden(u.db, id).HatKennwort);
    testbasis::flashes(u.chef);
    auto zwei = basis;
    // The id makes this an update of the profile just created. No "kennwort" field is sent along.
    zwei.push_back({"id", std::to_string(id)});
    if (!feld.empty())
      for (auto& [k, v] : zwei)
        if (k == feld) v = wert;
    u.speichern(zwei);
    const auto p = belegexport::ProfilLaden(u.db, id);
    EXPECT_EQ(p.HatKennwort, feld.empty());
    // Checks the stored secret as well as the profile's flag; a cleared flag alone would leave the
    // old password in the store.
    EXPECT_EQ(geheim::Lesen(u.db, testbasis::kSchluessel, p.Dienst()).first.count("password") > 0, feld.empty());
    const std::string flash = einFlash(u.chef);
    // The user is told about the removal exactly when it happened.
    EXPECT_EQ(enthaelt(flash, "wurde entfernt"), !feld.empty()) << flash;
  }
}

TEST(BelegProfil, TestLaufZuruecksetzenLoeschen) {
  Profile u;
  const int64_t id = u.speichern(u.felder());
  testbasis::flashes(u.chef);
  const std::string pfad = "/finance/belegexport/profile/" + std::to_string(id);
  const std::string seite = "/finance/belegexport?betrieb=" + std::to_string(u.a);

  Antwort an = u.chef.postForm(pfad + "/test");
  EXPECT_EQ(an.location(), seite);
  EXPECT_TRUE(einFlash(u.chef).starts_with("success: Verbindung zu ")) << an.body;

  // With no end given, the run covers March alone, which the message names as "März 2026".
  const std::string monat = formular({{"zeitraum", "monat"}, {"von", "2026-03"}});
  an = u.chef.postForm(pfad + "/run", monat);
  EXPECT_EQ(an.location(), seite);
  const std::string erst = einFlash(u.chef);
  EXPECT_TRUE(erst.starts_with("success: Übergabe „Steuerbüro“ (März 2026): ")) << erst;
  // The path follows the profile's patterns: "{jahr}/{monat}/{art}" gives
  // 2026/03/Ausgangsrechnungen and "{nummer}" gives RE_2026-0001.
  EXPECT_TRUE(fs::exists(fs::path(u.ziel) / "2026" / "03" / "Ausgangsrechnungen" / "RE_2026-0001.pdf"));
  // The single handed-over invoice is logged. This row is what makes the next run with "nur_neue"
  // regard it as already delivered.
  EXPECT_EQ(belegexport::ProtokollAnzahl(u.db, id), 1);
  EXPECT_EQ(u.protokoll("run"), 1);
  // Only new receipts: the second run hands over nothing.
  an = u.chef.postForm(pfad + "/run", monat);
  EXPECT_TRUE(einFlash(u.chef).starts_with("info: ")) << an.body;
  // A manual run never marks the automatic period.
  EXPECT_EQ(u.wert("SELECT COALESCE(`last_auto_period`, '') FROM `tax_advisor_transfers` WHERE `id` = ?", {id}), "");

  an = u.chef.postForm(pfad + "/reset");
  EXPECT_EQ(einFlash(u.chef),
            "success: Übergabeprotokoll zurückgesetzt – beim nächsten Lauf gelten alle Belege wieder als neu.");
  // With the log empty, the invoice counts as new again; the profile itself stays and appears in
  // the list below.
  EXPECT_EQ(belegexport::ProtokollAnzahl(u.db, id), 0);

  // The list shows the profile with its last run.
  an = u.chef.get(seite);
  EXPECT_TRUE(enthaelt(an.body, R"(data-profil=")" + std::to_string(id) + "\""));
  EXPECT_TRUE(enthaelt(an.body, "Ordner auf dem Server"));

  an = u.chef.postForm(pfad + "/delete");
  EXPECT_EQ(einFlash(u.chef), "success: Übergabeprofil „Steuerbüro“ gelöscht.");
  EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), 0);
  EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfer_log"), 0);
  // The profile's address no longer leads anywhere after the deletion, so a run gives 404.
  EXPECT_EQ(u.chef.postForm(pfad + "/run", monat).status, 404);
}

TEST(BelegProfil, MailProfilOhneEingerichtetenVersand) {
  Profile u;
  auto f = u.felder("email");
  f.insert(f.end(), {{"mail_ausgang", "ausgang@upload.example"}, {"mail_eingang", "eingang@upload.example"}});
  // The profile can be saved although no mail sending is set up; the test and the run are what
  // report it.
  const int64_t id = u.speichern(f);
  testbasis::flashes(u.chef);
  const std::string pfad = "/finance/belegexport/profile/" + std::to_string(id);
  u.chef.postForm(pfad + "/test");
  EXPECT_EQ(einFlash(u.chef), "error: Der E-Mail-Versand ist nicht eingerichtet (Einstellungen → E-Mail).");
  // The run still goes through its receipts and counts the failures instead of stopping with a
  // general error. March holds one invoice, hence "1 Fehler".
  u.chef.postForm(pfad + "/run", formular({{"von", "2026-03"}}));
  const std::string flash = einFlash(u.chef);
  EXPECT_TRUE(flash.starts_with("error: Übergabe „Steuerbüro“ (März 2026): ")) << flash;
  EXPECT_TRUE(enthaelt(flash, "1 Fehler")) << flash;
}

TEST(BelegProfil, FremderBetriebUndFalschesToken) {
  Profile u;
  const int64_t id = u.speichern(u.felder());
  testbasis::flashes(u.chef);
  // This user has every right but is assigned only the foreign business, so the 403 answers below
  // come from the business and not from a lacking right.
  const int64_t nur = u.benutzer("nurfremd", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, nur, {u.fremd});
  testbasis::Browser b(u);
  ASSERT_EQ(b.anmelden("nurfremd").status, 303);
  const std::string pfad = "/finance/belegexport/profile/" + std::to_string(id);
  for (const char* aktion : {"/delete", "/reset", "/run", "/test"})
    EXPECT_EQ(b.postForm(pfad + aktion).status, 403) << aktion;
  // Saving one's own profile into the foreign business is refused too.
  auto f = u.felder();
  EXPECT_EQ(b.postForm("/finance/belegexport/profile", formular(f)).status, 403);
  // The other way round: chef may do these things, so here the wrong token alone causes the
  // refusal.
  for (const char* aktion : {"/delete", "/reset", "/run", "/test"})
    EXPECT_EQ(u.chef.post(pfad + aktion, "csrf_token=falsch").status, 403) << aktion;
  // None of the refused deletions took effect, and the refused save added nothing.
  EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), 1);
}

// ---- the routes of the tax and transfer pages ---------------------------------

TEST(SteuerRouten, AlleDreissigMitRechtUndToken) {
  Profile u;
  // A real profile is needed because its id replaces "{id}" in the patterns below.
  const int64_t profil = u.speichern(u.felder());
  testbasis::flashes(u.chef);
  struct Route {
    const char* methode;
    const char* muster;
    const char* recht;
  };
  // The rights are not uniform: editing, testing and resetting a profile need "settings", while
  // running one needs "betriebe_statistics". Likewise the page /finance/euer needs
  // "reports.finance", but its details and exports need "betriebe_statistics".
  const Route routen[] = {
      {"GET", "/finance/vat-return", "betriebe_statistics"},
      {"GET", "/finance/zm", "betriebe_statistics"},
      {"GET", "/finance/vat-return/export.csv", "betriebe_statistics"},
      {"GET", "/finance/vat-return/export.pdf", "betriebe_statistics"},
      {"GET", "/finance/vat-return/export-audit.ods", "betriebe_statistics"},
      {"GET", "/finance/vat-return/detail", "betriebe_statistics"},
      {"POST", "/finance/vat-return/save", "betriebe_statistics"},
      {"GET", "/finance/euer", "reports.finance"},
      {"GET", "/finance/gesamt-statistik", "betriebe_statistics"},
      {"GET", "/finance/euer/category", "betriebe_statistics"},
      {"GET", "/finance/euer/income", "betriebe_statistics"},
      {"GET", "/finance/euer/export-audit.ods", "betriebe_statistics"},
      {"GET", "/finance/euer/export.pdf", "betriebe_statistics"},
      {"GET", "/betriebe/statistics/bwa.ods", "betriebe_statistics"},
      {"GET", "/betriebe/statistics/bwa.pdf", "betriebe_statistics"},
      {"GET", "/finance/datev-export", "betriebe_statistics"},
      {"POST", "/finance/datev-export", "betriebe_statistics"},
      {"GET", "/finance/belegexport", "betriebe_statistics"},
      {"POST", "/finance/belegexport", "betriebe_statistics"},
      {"POST", "/finance/belegexport/zip", "betriebe_statistics"},
      {"GET", "/finance/belegexport/profile/new", "settings"},
      {"GET", "/finance/belegexport/profile/{id}/edit", "settings"},
      {"POST", "/finance/belegexport/profile", "settings"},
      {"POST", "/finance/belegexport/profile/{id}/delete", "settings"},
      {"POST", "/finance/belegexport/profile/{id}/test", "settings"},
      {"POST", "/finance/belegexport/profile/{id}/reset", "settings"},
      {"POST", "/finance/belegexport/profile/{id}/run", "betriebe_statistics"},
      {"POST", "/reports/audit-export", "reports.finance"},
      {"GET", "/reports/audit-export/status", "reports.finance"},
      {"GET", "/reports/audit-export/download", "reports.finance"},
  };
  testbasis::Browser ohne(u);
  // The one right given here occurs in no row of the table, so each route has to refuse this user.
  u.benutzer("ohne", R"({"finance.view":true})");
  ASSERT_EQ(ohne.anmelden("ohne").status, 303);
  for (const auto& rt : routen) {
    SCOPED_TRACE(std::string(rt.methode) + " " + rt.muster);
    const RouteInfo* info = nullptr;
    for (const auto& i : u.srv->RoutenInfo)
      if (i.method == rt.methode && i.pattern == rt.muster) info = &i;
    // An ASSERT, because the pointer is used right after; a route that is not registered ends the
    // test here.
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->zugang.rechte.size(), 1u);
    EXPECT_EQ(info->zugang.rechte.front(), rt.recht);
    // A route has a record check exactly when its pattern contains "{id}". Without one, a profile
    // of another business would be reachable by its number.
    EXPECT_EQ(!info->zugang.datensatz.empty(), std::string(rt.muster).find("{id}") != std::string::npos);
    std::string pfad = rt.muster;
    if (auto p = pfad.find("{id}"); p != std::string::npos) pfad.replace(p, 4, std::to_string(profil));
    const bool post = std::string(rt.methode) == "POST";
    // Without the right: refused before anything runs.
    EXPECT_EQ((post ? ohne.postForm(pfad) : ohne.get(pfad)).status, 403);
    // The posts are sent with a stale token, so even the routes that delete or run the profile
    // leave it in place for the rows that follow.
    if (post) {
      EXPECT_EQ(u.chef.post(pfad, "csrf_token=veraltet&betrieb_id=" + std::to_string(u.a)).status, 403);
    } else {
      // The pages are called without parameters, so a redirect or a 4xx answer is accepted; only a
      // server error counts as a failure.
      const int status = u.chef.get(pfad).status;
      EXPECT_LT(status, 500);
    }
  }
  // Nothing of the refused posts reached a table.
  EXPECT_EQ(testutil::zeilen(u.db, "tax_advisor_transfers"), 1);
  EXPECT_EQ(testutil::zeilen(u.db, "vat_returns"), 0);
}

}  // namespace
}  // namespace kh::web
