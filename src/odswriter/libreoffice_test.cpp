// The written files in the hands of a real spreadsheet program: LibreOffice
// must open them, and what it saves again must read back the same. Skips
// when LibreOffice is not installed (scripts/setup.sh installs it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "odswriter/odswriter.h"
#include "odswriter/testhilfe.h"
#include "testutil/testutil.h"

namespace kh::odswriter {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> libreoffice() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    for (const char* name : {"libreoffice", "soffice"}) {
      fs::path p = fs::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
  }
  return std::nullopt;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Converts the file with LibreOffice into outDir; true on success.
bool konvertieren(const fs::path& lo, const testutil::TempDir& dir, const fs::path& datei, const std::string& filter,
                  const std::string& outDir) {
  std::string cmd = "timeout 180 " + shellQuote(lo.string()) + " -env:UserInstallation=file://" + dir.file("profil") +
                    " --headless --norestore --convert-to " + shellQuote(filter) + " --outdir " + shellQuote(dir.file(outDir)) +
                    " " + shellQuote(datei.string()) + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

File beispiel() {
  File f;
  const std::string s = "Daten/Übersicht";
  f.SetSheetName("Sheet1", s);
  int fett = f.NewStyle(Style{Font{true}});
  const char* kopf[] = {"Text", "Zahl", "Betrag", "Datum", "Menge", "Anzahl", "Zeilen"};
  for (int c = 0; c < 7; ++c) f.SetCellValue(s, CellName(c + 1, 1), kopf[c]);
  f.SetCellStyle(s, "A1", "G1", fett);
  for (int r = 2; r <= 31; ++r) {  // thirty identical rows
    f.SetCellValue(s, CellName(1, r), "gleich & \"anders\" <ä>");
    f.SetCellValue(s, CellName(2, r), 1234567.891);
    f.SetCellCurrency(s, CellName(3, r), -5);
    f.SetCellValue(s, CellName(4, r), Date{"2024-05-31"});
    f.SetCellValue(s, CellName(5, r), Decimal{2.675, 2});
    f.SetCellValue(s, CellName(6, r), 42);
  }
  f.SetCellLines(s, "G2", {{"a", ""}, {"", "https://b.example/"}});
  f.SetCellValue(s, "H1", "Anteil");
  f.SetCellValue(s, "H2", Prozent{68.1, 1});
  f.SetCellValue(s, "I1", "Erstellt");
  f.SetCellValue(s, "I2", Zeitpunkt{"2026-12-31 10:05"});
  // Blank rows, then sixty identical cells.
  for (int c = 1; c <= 60; ++c) f.SetCellValue(s, CellName(c, 35), "x");
  f.FreezeRows(s, 1);
  f.SetAutoFilter(s, "A1", "G31");
  f.SetColWidth(s, "A", "A", 25);
  f.NewSheet("Zwei");
  f.SetCellValue("Zwei", "A1", "zweites Blatt");
  return f;
}

TEST(LibreOffice, OeffnetDieDateiUndLiestSieZurueck) {
  auto lo = libreoffice();
  if (!lo) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  testutil::TempDir dir;
  fs::path datei = dir.path() / "export.ods";
  std::string bytes = beispiel().WriteToBuffer();
  testutil::writeFile(datei, bytes);

  // CSV of every sheet, raw values, UTF-8.
  ASSERT_TRUE(konvertieren(*lo, dir, datei, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", "csv"));
  std::string csv = testutil::readFile(dir.path() / "csv" / "export-Daten-Übersicht.csv");
  std::istringstream zeilen(csv);
  std::string zeile;
  std::getline(zeilen, zeile);
  EXPECT_EQ(zeile, "Text,Zahl,Betrag,Datum,Menge,Anzahl,Zeilen,Anteil,Erstellt" + std::string(51, ','));
  std::getline(zeilen, zeile);
  EXPECT_TRUE(zeile.starts_with("\"gleich & \"\"anders\"\" <ä>\",1234567.891,-5,")) << zeile;
  EXPECT_NE(zeile.find(",2.67,42,\"a"), std::string::npos) << zeile;
  EXPECT_EQ(testutil::readFile(dir.path() / "csv" / "export-Zwei.csv"), "zweites Blatt\n");

  // Saved again by LibreOffice, which folds blank rows and identical cells
  // into repeat counts, the file reads back exactly as the original.
  ASSERT_TRUE(konvertieren(*lo, dir, datei, "ods", "ods"));
  std::string wieder = testutil::readFile(dir.path() / "ods" / "export.ods");
  std::string content = testhilfe::eintrag(wieder, "content.xml");
  EXPECT_NE(content.find("table:number-rows-repeated="), std::string::npos);
  EXPECT_NE(content.find("table:number-columns-repeated="), std::string::npos);
  // The percentage and the point in time stay what they are.
  EXPECT_NE(content.find("office:value-type=\"percentage\" office:value=\"0.681\""), std::string::npos);
  EXPECT_NE(content.find("office:date-value=\"2026-12-31T10:05:00\""), std::string::npos);
  auto original = ReadODS(bytes);
  ASSERT_EQ(original.size(), 32u);
  EXPECT_EQ(original[1][0], "gleich & \"anders\" <ä>");
  EXPECT_EQ(original[1][1], "1234567,891");
  EXPECT_EQ(original[31], std::vector<std::string>(60, "x"));
  EXPECT_EQ(ReadODS(wieder), original);
}

// A sheet whose content.xml spans several compressed blocks (each built on
// its own core): unzip finds the archive sound, and LibreOffice reads every
// row, the last one too, with the sum of the numbers.
TEST(LibreOffice, LangesBlattUeberMehrereBloecke) {
  auto lo = libreoffice();
  if (!lo) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  testutil::TempDir dir;
  File f;
  constexpr int kZeilen = 12000;
  long long summe = 0;
  for (int r = 1; r <= kZeilen; ++r) {
    f.SetCellValue("Sheet1", Zellbezug(1, r), "Zeile " + std::to_string(r) + " <&> Müller");
    f.SetCellValue("Sheet1", Zellbezug(2, r), r * 7);
    f.SetCellValue("Sheet1", Zellbezug(3, r), Date{"2026-03-" + std::string(r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1)});
    f.SetCellValue("Sheet1", Zellbezug(4, r), Decimal{r / 4.0, 2});
    summe += r * 7;
  }
  const std::string bytes = f.WriteToBuffer();
  ASSERT_GT(testhilfe::eintrag(bytes, "content.xml").size(), 3 * (size_t(1) << 20));
  fs::path datei = dir.path() / "lang.ods";
  testutil::writeFile(datei, bytes);
  EXPECT_EQ(std::system(("unzip -tq " + shellQuote(datei.string()) + " >/dev/null 2>&1").c_str()), 0);

  ASSERT_TRUE(konvertieren(*lo, dir, datei, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false", "csv"));
  std::istringstream zeilen(testutil::readFile(dir.path() / "csv" / "lang.csv"));
  std::vector<std::string> alle;
  long long gelesen = 0;
  for (std::string z; std::getline(zeilen, z);) {
    alle.push_back(z);
    const auto a = z.find(','), b = z.find(',', a + 1);
    gelesen += std::stoll(z.substr(a + 1, b - a - 1));
  }
  ASSERT_EQ(alle.size(), size_t(kZeilen));
  EXPECT_EQ(alle.front(), "Zeile 1 <&> Müller,7,03/02/2026,0.25");
  EXPECT_EQ(alle.back(), "Zeile 12000 <&> Müller,84000,03/17/2026,3000");
  EXPECT_EQ(gelesen, summe);
}

}  // namespace
}  // namespace kh::odswriter
