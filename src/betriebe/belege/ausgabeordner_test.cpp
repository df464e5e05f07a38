// The start-up check of the folder of issued files: what cut off writers
// left is removed, what nobody records is named, nothing issued is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege_testbasis.h"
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
