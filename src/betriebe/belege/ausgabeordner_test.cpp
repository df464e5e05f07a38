// The start-up check of the folder of issued files: what cut off writers
// left is removed, what nobody records is named, nothing issued is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege_testbasis.h"
#include "common/strings.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;
namespace fs = std::filesystem;

TEST(Ausgabeordner, ResteWegOhneBelegGenanntAusgestelltesBleibt) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t id = w.beleg({belegPos("A", 1, 100)});
  w.repo.Finalize(id, 1);
  testutil::TempDir uploads;
  const std::string ordner = "uploads/betriebe/invoices/2026/03/";
  auto datei = [&](const std::string& name, const std::string& inhalt, bool alt) {
    const fs::path p = uploads.path() / "betriebe/invoices/2026/03" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << inhalt;
    if (alt) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    return p;
  };
  f.db.exec("UPDATE `documents` SET `pdf_path` = ? WHERE `id` = ?", {ordner + "Rechnung_RE2026-00001.pdf", id});
  const fs::path pdf = datei("Rechnung_RE2026-00001.pdf", "", true);  // recorded, but empty
  const fs::path xml = datei("xrechnung_RE2026-00001_ubl_" + std::to_string(id) + ".xml", "<Invoice/>", true);
  const fs::path altXml = datei("xrechnung_RE2026-00001_cii.xml", "<x/>", true);
  const fs::path rest = datei(".Rechnung_RE2026-00002.pdf.Ab12Cd", "%PDF", true);
  const fs::path jungerRest = datei(".Rechnung_RE2026-00003.pdf.Xy34Zz", "%PDF", false);
  const fs::path leer = datei("Rechnung_RE2026-00002.pdf", "", true);
  const fs::path fremd = datei("Rechnung_RE2026-00002_2.pdf", "%PDF-1.7", true);

  const AusgabeordnerBefund b = AusgabeordnerPruefen(f.db, uploads.path().string());
  auto sortiert = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sortiert(b.Entfernt), sortiert({ordner + ".Rechnung_RE2026-00002.pdf.Ab12Cd", ordner + "Rechnung_RE2026-00002.pdf"}));
  EXPECT_EQ(b.OhneBeleg, std::vector<std::string>{ordner + "Rechnung_RE2026-00002_2.pdf"});
  EXPECT_EQ(b.Leer, std::vector<std::string>{ordner + "Rechnung_RE2026-00001.pdf"});
  EXPECT_FALSE(fs::exists(rest));
  EXPECT_FALSE(fs::exists(leer));
  for (const auto& p : {pdf, xml, altXml, jungerRest, fremd}) EXPECT_TRUE(fs::exists(p)) << p;
}

// Files of final documents that an output cut off before their record left
// in the folder: the start records those it can tell apart by their names
// as their documents' own, the check of the command line names them and
// changes nothing; a name two documents without PDF share, a document with
// two such files and a leftover XRechnung of no syntax stay named.
TEST(Ausgabeordner, DateienFinalerBelegeOhneVermerkWerdenVermerkt) {
  Frisch f;
  Belegwelt w(f.db);
  auto finalisiert = [&](int64_t betrieb) {
    const int64_t id = w.beleg({belegPos("A", 1, 100)});
    if (betrieb != w.betrieb) f.db.exec("UPDATE `documents` SET `betrieb_id` = ? WHERE `id` = ?", {betrieb, id});
    w.repo.Finalize(id, 1);
    return id;
  };
  const int64_t zweiter = neuerBetrieb(f.db, "Zweiter Laden");
  f.db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `invoice_digits` = 5, `main_db_receivable_account_id` = "
            "?, `main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {w.forderung, w.konto("8400"), w.konto("1776"), zweiter});
  const int64_t geteiltA = finalisiert(w.betrieb);   // RE2026-00001
  const int64_t geteiltB = finalisiert(zweiter);     // RE2026-00001 of the second business
  const int64_t eindeutig = finalisiert(w.betrieb);  // RE2026-00002
  const int64_t doppelt = finalisiert(w.betrieb);    // RE2026-00003
  auto nummer = [&](int64_t id) {
    return f.db.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0);
  };
  ASSERT_EQ(nummer(geteiltA), nummer(geteiltB));
  ASSERT_EQ(nummer(eindeutig), "RE2026-00002");
  f.db.exec("UPDATE `documents` SET `cii_sha256` = 'vorher' WHERE `id` = ?", {eindeutig});

  testutil::TempDir uploads;
  const std::string ordner = "uploads/betriebe/invoices/2026/03/";
  auto datei = [&](const std::string& name, const std::string& inhalt) {
    const fs::path p = uploads.path() / "betriebe/invoices/2026/03" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << inhalt;
    return ordner + name;
  };
  const std::string pdf = datei("Rechnung_RE2026-00002.pdf", "%PDF-1.7 eindeutig");
  const std::string ubl = datei("xrechnung_RE2026-00002_ubl_" + std::to_string(eindeutig) + ".xml", "<Invoice/>");
  datei("xrechnung_RE2026-00002_cii_" + std::to_string(eindeutig) + ".xml", "<rsm:CrossIndustryInvoice/>");
  const std::string geteilt = datei("Rechnung_RE2026-00001.pdf", "%PDF-1.7 wessen?");
  const std::string doppeltEins = datei("Rechnung_RE2026-00003.pdf", "%PDF-1.7 eins");
  const std::string doppeltZwei = datei("Rechnung_RE2026-00003_2.pdf", "%PDF-1.7 zwei");
  const std::string xmlRest = datei("xrechnung_RE2026-00009.xml", "<Invoice/>");

  auto sortiert = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<std::string> nachzutragen = sortiert({pdf + " (RE2026-00002)", ubl + " (RE2026-00002)"});
  const std::vector<std::string> genannt = sortiert({geteilt, doppeltEins, doppeltZwei, xmlRest});
  auto spalte = [&](const char* name, int64_t id) {
    auto r = f.db.queryRow(std::string("SELECT COALESCE(`") + name + "`, '') FROM `documents` WHERE `id` = ?", {id});
    return r.get<std::string>(0);
  };

  // the check: named, nothing recorded
  const AusgabeordnerBefund pruefung = AusgabeordnerPruefen(f.db, uploads.path().string(), false);
  EXPECT_EQ(sortiert(pruefung.Nachgetragen), nachzutragen);
  EXPECT_EQ(sortiert(pruefung.OhneBeleg), genannt);
  EXPECT_EQ(spalte("pdf_path", eindeutig), "");
  EXPECT_EQ(spalte("ubl_sha256", eindeutig), "");

  // the start: recorded with the checksums of the files as they lie there
  const AusgabeordnerBefund start = AusgabeordnerPruefen(f.db, uploads.path().string());
  EXPECT_EQ(sortiert(start.Nachgetragen), nachzutragen);
  EXPECT_EQ(sortiert(start.OhneBeleg), genannt);
  EXPECT_EQ(spalte("pdf_path", eindeutig), pdf);
  EXPECT_EQ(spalte("pdf_sha256", eindeutig), sha256Hex("%PDF-1.7 eindeutig"));
  EXPECT_EQ(spalte("ubl_sha256", eindeutig), sha256Hex("<Invoice/>"));
  EXPECT_EQ(spalte("cii_sha256", eindeutig), "vorher");
  for (int64_t id : {geteiltA, geteiltB, doppelt}) EXPECT_EQ(spalte("pdf_path", id), "") << id;
  // once recorded, a later start has nothing more to record
  EXPECT_EQ(AusgabeordnerPruefen(f.db, uploads.path().string()).Nachgetragen, std::vector<std::string>{});
}
