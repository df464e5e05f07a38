/*
 * Fills File objects through their setters, writes them with WriteToBuffer and compares the parts
 * of the resulting ODS zip with expected text, largely character for character. content() fetches
 * content.xml from the written bytes, and tabellen() and stile() cut out its body and its
 * automatic styles, so a test can look at either without the long namespace head. The helpers for
 * numbers, text, sheet names and DOS times are called directly. The last tests call FlushRows
 * between the setters: the package must stay the same, but rows already written and new columns
 * are then refused. Changing even a line break in the writer's output therefore needs a matching
 * change here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/error.h"
#include "odswriter/intern.h"
#include "odswriter/testhilfe.h"
#include "testutil/testutil.h"
#include "common/uhr.h"

namespace kh::odswriter {
namespace {

using testhilfe::eintrag;

std::string content(const File& f) { return eintrag(f.WriteToBuffer(), "content.xml"); }

// The body of the spreadsheet: everything from the first table on.
std::string tabellen(const std::string& xml) {
  // The blank at the end of the pattern matters: without it, "<table:table-column" would match as
  // well. Without a table the result is empty, so a comparison fails with a readable difference
  // instead of substr throwing.
  size_t a = xml.find("<table:table ");
  return a == std::string::npos ? "" : xml.substr(a);
}

std::string stile(const std::string& xml) {
  // 26 is the length of the opening tag with its line break. The result starts at the first style
  // and keeps the line break after the last one; with no styles it is empty.
  size_t a = xml.find("<office:automatic-styles>\n") + 26;
  return xml.substr(a, xml.find("</office:automatic-styles>") - a);
}

// Sets TMPDIR for the duration of a test.
struct TmpDir {
  explicit TmpDir(const std::string& p) {
    // The old value has to be copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* alt = std::getenv("TMPDIR")) vorher = alt;
    setenv("TMPDIR", p.c_str(), 1);
  }
  ~TmpDir() {
    // A variable that was not set before is removed again rather than set to an empty text, since
    // the two are different states for code that reads it.
    if (vorher) setenv("TMPDIR", vorher->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Empty if TMPDIR was not set when the object was made.
  std::optional<std::string> vorher;
};

// A File nobody has touched already holds one sheet, "Sheet1". The order of the entries is checked
// along with their names, because a reader recognises the format by finding "mimetype" first and
// uncompressed.
TEST(Schreiben, NeueDateiUndZipAufbau) {
  File f;
  std::string bytes = f.WriteToBuffer();
  auto eintraege = testhilfe::entpacken(bytes);
  // Stops the test here on a wrong count, as the code below reaches into the entries by fixed
  // index.
  ASSERT_EQ(eintraege.size(), 7u);
  // Name and zip method, in the order of writing: 0 is stored, 8 is deflated. Only the media type
  // and the directory entry, which has no data, are stored.
  const std::pair<const char*, int> erwartet[] = {
      {"mimetype", 0},   {"content.xml", 8}, {"styles.xml", 8},           {"meta.xml", 8},
      {"settings.xml", 8}, {"META-INF/", 0},   {"META-INF/manifest.xml", 8},
  };
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(eintraege[i].name, erwartet[i].first);
    EXPECT_EQ(eintraege[i].methode, erwartet[i].second) << erwartet[i].first;
  }
  // The raw "mimetype" entry: at offset 0, flags 0, stored, no extra field,
  // the media type right after the name.
  ASSERT_GT(bytes.size(), 84u);
  // The local header has 30 fixed bytes, then come 8 for the name and 46 for the media type, 84
  // together. The length 4 is passed with the signature so that exactly these four bytes are
  // compared.
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(bytes[6], 0);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[28], 0);  // extra field length
  EXPECT_EQ(bytes[29], 0);
  EXPECT_EQ(bytes.substr(30, 54), "mimetypeapplication/vnd.oasis.opendocument.spreadsheet");
  // DOS date and time of now in the local header.
  DosZeit jetzt = dosDatumZeit(uhr::jetztSekunden());
  // The header holds the date in bytes 12 and 13, low byte first. The casts keep a byte from 0x80
  // up from being sign-extended and spoiling the sum. The time in bytes 10 and 11 is not compared,
  // since the clock may have moved on since writing.
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[12]) | (static_cast<std::uint8_t>(bytes[13]) << 8), jetzt.datum);

  EXPECT_EQ(eintraege[2].daten, kStylesXML);
  // Comparing an entry with its constant would not notice a change to the constant itself. The
  // fixed sizes do, so they have to be adjusted together with these texts.
  EXPECT_EQ(kStylesXML.size(), 253u);
  EXPECT_EQ(kMetaXML.size(), 305u);
  EXPECT_EQ(kManifestXML.size(), 658u);
  EXPECT_EQ(eintraege[3].daten, kMetaXML);
  EXPECT_EQ(eintraege[6].daten, kManifestXML);
  EXPECT_TRUE(eintraege[5].daten.empty());

  const std::string& xml = eintraege[1].daten;
  // The XML declaration has 38 characters, and the line break after it makes 39.
  EXPECT_EQ(xml.substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  EXPECT_NE(xml.find("<office:document-content xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" xmlns:css3t="), std::string::npos);
  EXPECT_NE(xml.find(" xmlns:field=\"urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0\" office:version=\"1.2\">\n<office:automatic-styles>\n</office:automatic-styles>\n<office:body><office:spreadsheet>\n"), std::string::npos);
  // A sheet without cells still gets one column and one row with an empty cell, here all on one
  // line. Sheets with cells put the columns and rows on lines of their own.
  EXPECT_EQ(tabellen(xml),
            "<table:table table:name=\"Sheet1\">\n<table:table-column/><table:table-row><table:table-cell/></table:table-row></table:table>\n"
            "</office:spreadsheet></office:body></office:document-content>");
  EXPECT_EQ(eintraege[4].daten,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.2\">\n"
            "<office:settings><config:config-item-set config:name=\"ooo:view-settings\"><config:config-item config:name=\"VisibleAreaTop\" config:type=\"int\">0</config:config-item></config:config-item-set></office:settings>\n"
            "</office:document-settings>");
}

TEST(Schreiben, TemporaereDateiWirdEntferntUndFehlerGemeldet) {
  testutil::TempDir dir;
  {
    // The inner block ends the File first and restores TMPDIR after it. Only then is the directory
    // checked, so a temporary file that lived as long as the File would count as cleaned up.
    TmpDir t(dir.path().string());
    File f;
    f.SetCellValue("Sheet1", "A1", "x");
    std::string a = f.WriteToBuffer();
    // Only the sizes are compared, because the time stored in the zip may differ between two
    // calls.
    EXPECT_EQ(f.WriteToBuffer().size(), a.size());  // writing does not change the file
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The directory "fehlt" is never created, so making a temporary file in it has to fail.
  TmpDir t((dir.path() / "fehlt").string());
  File f;
  try {
    f.WriteToBuffer();
    // FAIL() records the failure and leaves the test function; with the usual settings it throws
    // nothing that the catch below could mistake for the expected error.
    FAIL() << "kein Fehler";
  } catch (const kh::Error& e) {
    // Only the start of the message is fixed. What follows it may vary, so it is printed if the
    // check fails.
    EXPECT_TRUE(std::string(e.what()).starts_with("temporäre Datei konnte nicht angelegt werden: ")) << e.what();
  }
}

// Covers how gaps are filled: row 2 was never set but is written with two empty cells, and row 3
// gets an empty cell in column B, so each row has as many cells as the widest one. Column A has no
// width and therefore no style name.
TEST(Schreiben, Tabelle) {
  File f;
  // The first registered style gets index 0, which appears in the output as "ce0".
  int fett = f.NewStyle(Style{Font{true}});
  f.SetCellValue("Sheet1", "A1", "Name");
  f.SetCellValue("Sheet1", "B1", "Betrag");
  f.SetCellStyle("Sheet1", "A1", "B1", fett);
  // An int carries no number format: the cell has no style name, and the text shows the digits
  // without thousands separators, unlike the double in the next test.
  f.SetCellValue("Sheet1", "A3", 1234567);
  // The style name joins the column number and the width times 100, so B with 12.5 gives
  // "co2-1250". In the file a width unit counts 0.18 cm: 12.5 * 0.18 = 2.250 cm.
  f.SetColWidth("Sheet1", "B", "B", 12.5);
  EXPECT_EQ(tabellen(content(f)),
            "<table:table table:name=\"Sheet1\">\n"
            "<table:table-column/>\n"
            "<table:table-column table:style-name=\"co2-1250\"/>\n"
            "<table:table-row><table:table-cell office:value-type=\"string\" table:style-name=\"ce0\"><text:p>Name</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\" table:style-name=\"ce0\"><text:p>Betrag</text:p></table:table-cell></table:table-row>\n"
            "<table:table-row><table:table-cell/><table:table-cell/></table:table-row>\n"
            "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1234567\"><text:p>1234567</text:p></table:table-cell><table:table-cell/></table:table-row>\n"
            "</table:table>\n"
            "</office:spreadsheet></office:body></office:document-content>");
  EXPECT_EQ(stile(content(f)),
            "<style:style style:name=\"co2-1250\" style:family=\"table-column\"><style:table-column-properties fo:break-before=\"auto\" style:column-width=\"2.250cm\"/></style:style>\n"
            "<style:style style:name=\"ce0\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"bold\"/></style:style>\n");
}

TEST(Schreiben, Zahlenzellen) {
  struct Fall {
    // Receives a fresh File, so a case can register styles or make several calls without affecting
    // the next one.
    std::function<void(File&)> setzen;
    // The expected cell element alone; the loop adds the surrounding table. NaN and infinity give
    // an empty cell that keeps its number style, and a date or time that does not exist is written
    // as plain text. Currency texts have no thousands separators, so 1234.5 shows as "1234,50 €".
    // Prozent{68.06, 1} is rounded as a percent number to 68.1 first and then stored as 0.681. A
    // time with seconds keeps them in its value, but the text ends at the minutes: 23:59:58 shows
    // as 23:59.
    std::string zelle;
  } faelle[] = {
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Decimal{2.675, 2}); },
       "<table:table-cell office:value-type=\"float\" office:value=\"2.67\" table:style-name=\"ce_N_Z2\"><text:p>2,67</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Decimal{-1234.5, 0}); },
       "<table:table-cell office:value-type=\"float\" office:value=\"-1234\" table:style-name=\"ce_N_Z0\"><text:p>-1.234</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Decimal{1.5, 3}); },
       "<table:table-cell office:value-type=\"float\" office:value=\"1.5\" table:style-name=\"ce_N_Z3\"><text:p>1,500</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", 1234567.891); },
       "<table:table-cell office:value-type=\"float\" office:value=\"1234567.891\" table:style-name=\"ce_N_Z2\"><text:p>1.234.567,89</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", 0.1); },
       "<table:table-cell office:value-type=\"float\" office:value=\"0.1\" table:style-name=\"ce_N_Z2\"><text:p>0,10</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", 1e21); },
       "<table:table-cell office:value-type=\"float\" office:value=\"1000000000000000000000\" table:style-name=\"ce_N_Z2\"><text:p>1.000.000.000.000.000.000.000,00</text:p></table:table-cell>"},
      {[](File& f) {
         f.NewStyle(Style{Font{true}});
         f.SetCellValue("Sheet1", "A1", 1234567);
         // As an int brings no number format, the style name stays "ce0". A double would get a
         // combined name such as "ce0_N_Z2".
         f.SetCellStyle("Sheet1", "A1", "A1", 0);
       },
       "<table:table-cell office:value-type=\"float\" office:value=\"1234567\" table:style-name=\"ce0\"><text:p>1234567</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellCurrency("Sheet1", "A1", -5); },
       "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"-5.00\" table:style-name=\"ce_N_EUR\"><text:p>-5,00 €</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellCurrency("Sheet1", "A1", 1234.5); },
       "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"1234.50\" table:style-name=\"ce_N_EUR\"><text:p>1234,50 €</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", std::nan("")); }, "<table:table-cell table:style-name=\"ce_N_Z2\"/>"},
      {[](File& f) { f.SetCellCurrency("Sheet1", "A1", INFINITY); }, "<table:table-cell table:style-name=\"ce_N_EUR\"/>"},
      {[](File& f) {
         f.SetCellValue("Sheet1", "A1", Date{"2024-05-31"});
         // A date keeps "ceDatum" even when a style index is set on its cell: the 3 does not show
         // up in the output.
         f.SetCellStyle("Sheet1", "A1", "A1", 3);
       },
       "<table:table-cell table:style-name=\"ceDatum\" office:value-type=\"date\" office:date-value=\"2024-05-31\"><text:p>31.05.2024</text:p></table:table-cell>"},
      // A point in time with or without seconds, a blank or a "T" between.
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Zeitpunkt{"2026-12-31 10:05"}); },
       "<table:table-cell table:style-name=\"ceZeit\" office:value-type=\"date\" office:date-value=\"2026-12-31T10:05:00\"><text:p>31.12.2026 10:05</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Zeitpunkt{"2024-02-29T23:59:58"}); },
       "<table:table-cell table:style-name=\"ceZeit\" office:value-type=\"date\" office:date-value=\"2024-02-29T23:59:58\"><text:p>29.02.2024 23:59</text:p></table:table-cell>"},
      // The German forms the program prints.
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Zeitpunkt{"31.12.2026 12:00"}); },
       "<table:table-cell table:style-name=\"ceZeit\" office:value-type=\"date\" office:date-value=\"2026-12-31T12:00:00\"><text:p>31.12.2026 12:00</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Date{"18.11.2026"}); },
       "<table:table-cell table:style-name=\"ceDatum\" office:value-type=\"date\" office:date-value=\"2026-11-18\"><text:p>18.11.2026</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Date{"31.02.2026"}); },
       "<table:table-cell office:value-type=\"string\"><text:p>31.02.2026</text:p></table:table-cell>"},
      // No such moment: the text stays a text.
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Zeitpunkt{"2026-12-31 24:00"}); },
       "<table:table-cell office:value-type=\"string\"><text:p>2026-12-31 24:00</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Zeitpunkt{"2025-02-29 10:00"}); },
       "<table:table-cell office:value-type=\"string\"><text:p>2025-02-29 10:00</text:p></table:table-cell>"},
      // A percentage keeps the fraction and shows the percent number.
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Prozent{68.06, 1}); },
       "<table:table-cell office:value-type=\"percentage\" office:value=\"0.681\" table:style-name=\"ce_N_P1\"><text:p>68,1 %</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Prozent{-4, 1}); },
       "<table:table-cell office:value-type=\"percentage\" office:value=\"-0.04\" table:style-name=\"ce_N_P1\"><text:p>-4,0 %</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", Prozent{7, 0}); },
       "<table:table-cell office:value-type=\"percentage\" office:value=\"0.07\" table:style-name=\"ce_N_P0\"><text:p>7 %</text:p></table:table-cell>"},
  };
  for (const auto& fall : faelle) {
    File f;
    fall.setzen(f);
    // A single cell in A1 gives exactly one column and one row, so everything around the cell is
    // the same for each case.
    EXPECT_EQ(tabellen(content(f)), "<table:table table:name=\"Sheet1\">\n<table:table-column/>\n<table:table-row>" + fall.zelle +
                                        "</table:table-row>\n</table:table>\n</office:spreadsheet></office:body></office:document-content>");
  }
}

// Fixes the order of the style section: date and time styles, the registered cell styles by index,
// the number formats, then the combined cell styles. The last two groups are sorted as text, which
// puts N_Z10 before N_Z2 and "ce0_" before "ce_N". A format has to be defined once however many
// cells use it.
TEST(Schreiben, ZahlenformateUndKombinierteStile) {
  File f;
  f.NewStyle(Style{Font{true}});
  // No cell uses this style, but it is still written as "ce1": registering is enough. Combined
  // styles, in contrast, appear only if a cell needs them, so there is no "ce_N_Z2" here.
  f.NewStyle(Style{});
  f.SetCellCurrency("Sheet1", "A1", 1);
  // Style 0 and the currency format meet in one cell, which calls for the combined style
  // "ce0_N_EUR" that repeats the bold type.
  f.SetCellStyle("Sheet1", "A1", "A1", 0);
  f.SetCellValue("Sheet1", "B1", Decimal{1, 10});
  f.SetCellValue("Sheet1", "C1", 2.5);
  // The combined style "ce7_N_Z2" is written with its number format but without text properties,
  // because there is no style 7 to take them from.
  f.SetCellStyle("Sheet1", "C1", "C1", 7);  // unregistered index: written all the same
  f.SetCellValue("Sheet1", "D1", Date{"2024-01-02"});
  f.NewSheet("Zwei");
  // Without a style index this cell needs "ce_N_EUR" beside the "ce0_N_EUR" of the first sheet.
  // Both refer to the same N_EUR, and the styles are gathered over both sheets.
  f.SetCellCurrency("Zwei", "A1", 2);
  // A percentage and a point in time bring their own styles.
  f.SetCellValue("Zwei", "B1", Prozent{19, 1});
  f.SetCellValue("Zwei", "C1", Zeitpunkt{"2024-01-02 08:15"});
  EXPECT_EQ(stile(content(f)),
            "<number:date-style style:name=\"N_DATUM\"><number:day number:style=\"long\"/><number:text>.</number:text><number:month number:style=\"long\"/><number:text>.</number:text><number:year number:style=\"long\"/></number:date-style>\n"
            "<style:style style:name=\"ceDatum\" style:family=\"table-cell\" style:data-style-name=\"N_DATUM\"/>\n"
            "<number:date-style style:name=\"N_ZEIT\"><number:day number:style=\"long\"/><number:text>.</number:text><number:month number:style=\"long\"/><number:text>.</number:text><number:year number:style=\"long\"/><number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text><number:minutes number:style=\"long\"/></number:date-style>\n"
            "<style:style style:name=\"ceZeit\" style:family=\"table-cell\" style:data-style-name=\"N_ZEIT\"/>\n"
            "<style:style style:name=\"ce0\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"bold\"/></style:style>\n"
            "<style:style style:name=\"ce1\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"normal\"/></style:style>\n"
            "<number:currency-style style:name=\"N_EUR\"><number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/><number:text> </number:text><number:currency-symbol number:language=\"de\" number:country=\"DE\">€</number:currency-symbol></number:currency-style>\n"
            "<number:percentage-style style:name=\"N_P1\"><number:number number:decimal-places=\"1\" number:min-decimal-places=\"1\" number:min-integer-digits=\"1\" number:grouping=\"true\"/><number:text> %</number:text></number:percentage-style>\n"
            "<number:number-style style:name=\"N_Z10\"><number:number number:decimal-places=\"10\" number:min-decimal-places=\"10\" number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>\n"
            "<number:number-style style:name=\"N_Z2\"><number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>\n"
            "<style:style style:name=\"ce0_N_EUR\" style:family=\"table-cell\" style:data-style-name=\"N_EUR\"><style:text-properties fo:font-weight=\"bold\"/></style:style>\n"
            "<style:style style:name=\"ce7_N_Z2\" style:family=\"table-cell\" style:data-style-name=\"N_Z2\"></style:style>\n"
            "<style:style style:name=\"ce_N_EUR\" style:family=\"table-cell\" style:data-style-name=\"N_EUR\"></style:style>\n"
            "<style:style style:name=\"ce_N_P1\" style:family=\"table-cell\" style:data-style-name=\"N_P1\"></style:style>\n"
            "<style:style style:name=\"ce_N_Z10\" style:family=\"table-cell\" style:data-style-name=\"N_Z10\"></style:style>\n");
}

// Line breaks split a text into paragraphs: "\n" alone gives two empty ones, and a carriage return
// is dropped, so "x\ry" becomes "xy". Control characters vanish, while a run of invalid bytes
// turns into one replacement character.
TEST(Schreiben, Textzellen) {
  struct Fall {
    // SetCellLines takes pairs of text and link target. A target of blanks only leaves plain text,
    // and an empty text shows the target itself as the link text.
    std::function<void(File&)> setzen;
    // Some literals below are split in two, as in "a\x01" "b", because a hex escape would
    // otherwise take the following b as one more digit.
    std::string zelle;
  } faelle[] = {
      {[](File& f) { f.SetCellValue("Sheet1", "A1", "a\tb <&> \"'"); },
       "<table:table-cell office:value-type=\"string\"><text:p>a<text:tab/>b &lt;&amp;&gt; &quot;&apos;</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", "Zeile 1\r\nZeile 2\nx\ry"); },
       "<table:table-cell office:value-type=\"string\"><text:p>Zeile 1</text:p><text:p>Zeile 2</text:p><text:p>xy</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", "\n"); },
       "<table:table-cell office:value-type=\"string\"><text:p></text:p><text:p></text:p></table:table-cell>"},
      {[](File& f) { f.SetCellValue("Sheet1", "A1", std::string("a\x01" "b\xff\xfe" "c\xC3\xA4")); },
       "<table:table-cell office:value-type=\"string\"><text:p>ab\xEF\xBF\xBD" "cä</text:p></table:table-cell>"},
      {[](File& f) { f.SetCellLines("Sheet1", "A1", {{"Rechnung", "  "}, {"", "https://x.example/?a=1&b=2"}, {"Link", "https://y"}}); },
       "<table:table-cell office:value-type=\"string\"><text:p>Rechnung</text:p>"
       "<text:p><text:a xlink:type=\"simple\" xlink:href=\"https://x.example/?a=1&amp;b=2\">https://x.example/?a=1&amp;b=2</text:a></text:p>"
       "<text:p><text:a xlink:type=\"simple\" xlink:href=\"https://y\">Link</text:a></text:p></table:table-cell>"},
      {[](File& f) {
         f.SetCellLines("Sheet1", "A1", {});
         // With an empty list of lines the cell holds no text and no value type, but it still
         // exists and can carry a style.
         f.SetCellStyle("Sheet1", "A1", "A1", 2);
       },
       "<table:table-cell table:style-name=\"ce2\"/>"},
  };
  for (const auto& fall : faelle) {
    File f;
    fall.setzen(f);
    EXPECT_EQ(tabellen(content(f)), "<table:table table:name=\"Sheet1\">\n<table:table-column/>\n<table:table-row>" + fall.zelle +
                                        "</table:table-row>\n</table:table>\n</office:spreadsheet></office:body></office:document-content>");
  }
}

// A cell text holds at most 32767 characters. Of the 40000 here the first 32766 stay and the
// ellipsis takes the last place.
TEST(Schreiben, LangerTextWirdGekuerzt) {
  File f;
  std::string lang;
  // Every second character takes two bytes in UTF-8, so a limit counted in bytes, or a cut inside
  // a character, would give a different result.
  for (int i = 0; i < 40000; ++i) lang += (i % 2 ? "ä" : "x");
  f.SetCellValue("Sheet1", "A1", lang);
  std::string xml = content(f);
  // 8 is the length of "<text:p>". The text has no line break, so the first paragraph is the whole
  // of it.
  size_t a = xml.find("<text:p>") + 8;
  std::string text = xml.substr(a, xml.find("</text:p>") - a);
  std::string erwartet;
  for (int i = 0; i < 32766; ++i) erwartet += (i % 2 ? "ä" : "x");
  EXPECT_EQ(text, erwartet + "…");
}

// Output names are at most 31 characters long and unique regardless of case, also for "Ü" and "ü".
// An empty name becomes "Tabelle" with the position of the sheet. Forbidden characters turn into
// "-", and blanks and quotes at the ends are removed.
TEST(Schreiben, AusgabeNamen) {
  // The suffix counts towards the limit: of 40 x, 27 remain before " (2)", which makes 31. In the
  // last case the cut to 27 leaves a blank at the end, which is removed so that no double blank
  // stands before "(2)". A generated name can collide too: the second sheet would be "Tabelle2",
  // which is taken, and so becomes "Tabelle2 (2)".
  struct Fall {
    std::vector<std::string> namen;
    std::vector<std::string> ausgabe;
  } faelle[] = {
      {{"Daten", "daten", "DATEN"}, {"Daten", "daten (2)", "DATEN (3)"}},
      {{"", "", ""}, {"Tabelle1", "Tabelle2", "Tabelle3"}},
      {{std::string(40, 'x'), std::string(40, 'x')}, {std::string(31, 'x'), std::string(27, 'x') + " (2)"}},
      {{"Q1/Q2: Übersicht", "'Zitat'", " a*b?[c]\\d\t"}, {"Q1-Q2- Übersicht", "Zitat", "a-b--c--d"}},
      {{"Übersicht", "übersicht"}, {"Übersicht", "übersicht (2)"}},
      {{"Tabelle2", ""}, {"Tabelle2", "Tabelle2 (2)"}},
      {{"abcdefghijklmnopqrstuvwxyz a", "abcdefghijklmnopqrstuvwxyz a"}, {"abcdefghijklmnopqrstuvwxyz a", "abcdefghijklmnopqrstuvwxyz (2)"}},
  };
  for (const auto& fall : faelle) {
    File f;
    // Removes the sheet a new File starts with, so that positions and names come from the case
    // alone.
    f.DeleteSheet("Sheet1");
    // NewSheet has to accept empty and repeated names here; they are only made unique for the
    // output.
    for (const auto& n : fall.namen) f.NewSheet(n);
    EXPECT_EQ(ausgabeNamen(f), fall.ausgabe);
  }
}

// The last sheet name has a quote, a blank and angle brackets, so it shows where a name is only
// escaped for XML and where it is also quoted as part of a cell address.
TEST(Schreiben, FilterUndEingefroreneZeilen) {
  File f;
  f.SetSheetName("Sheet1", "Eins");
  f.NewSheet("Offene Posten");
  f.NewSheet("Drei");
  f.NewSheet("O'Brien <4>");
  // The filter ranges are numbered by filter and not by sheet: this second sheet gets
  // "__Anonymous_Sheet_DB__0". The range is written as given, although the sheet has no cells.
  f.SetAutoFilter("Offene Posten", "A1", "G50");
  f.SetAutoFilter("O'Brien <4>", "A1", "B2");
  // A count that is not positive freezes nothing, so "Eins" must have no entry in settings.xml.
  f.FreezeRows("Eins", -3);
  f.FreezeRows("Drei", 1);
  f.FreezeRows("O'Brien <4>", 1);
  std::string bytes = f.WriteToBuffer();
  std::string xml = eintrag(bytes, "content.xml");
  // As a table name the sheet name is only escaped for XML. In the address below it stands in
  // quotes and its own quote is doubled first, so O'Brien becomes 'O''Brien and each quote is then
  // written as &apos;.
  EXPECT_NE(xml.find("<table:table table:name=\"O&apos;Brien &lt;4&gt;\">"), std::string::npos);
  EXPECT_NE(xml.find("</table:table>\n<table:database-ranges>"
                     "<table:database-range table:name=\"__Anonymous_Sheet_DB__0\" table:target-range-address=\"&apos;Offene Posten&apos;.A1:&apos;Offene Posten&apos;.G50\" table:display-filter-buttons=\"true\"/>"
                     "<table:database-range table:name=\"__Anonymous_Sheet_DB__1\" table:target-range-address=\"&apos;O&apos;&apos;Brien &lt;4&gt;&apos;.A1:&apos;O&apos;&apos;Brien &lt;4&gt;&apos;.B2\" table:display-filter-buttons=\"true\"/>"
                     "</table:database-ranges>\n</office:spreadsheet>"),
            std::string::npos)
      << xml;
  std::string eintragText;
  // The names are given already escaped and in sheet order, which is also the order of the
  // entries. Both sheets freeze one row, so the same positions fit both.
  for (const char* n : {"Drei", "O&apos;Brien &lt;4&gt;"}) {
    eintragText += std::string("<config:config-item-map-entry config:name=\"") + n + "\">" +
                   "<config:config-item config:name=\"HorizontalSplitMode\" config:type=\"short\">0</config:config-item>"
                   "<config:config-item config:name=\"VerticalSplitMode\" config:type=\"short\">2</config:config-item>"
                   "<config:config-item config:name=\"HorizontalSplitPosition\" config:type=\"int\">0</config:config-item>"
                   "<config:config-item config:name=\"VerticalSplitPosition\" config:type=\"int\">1</config:config-item>"
                   "<config:config-item config:name=\"ActiveSplitRange\" config:type=\"short\">2</config:config-item>"
                   "<config:config-item config:name=\"PositionLeft\" config:type=\"int\">0</config:config-item>"
                   "<config:config-item config:name=\"PositionRight\" config:type=\"int\">0</config:config-item>"
                   "<config:config-item config:name=\"PositionTop\" config:type=\"int\">0</config:config-item>"
                   "<config:config-item config:name=\"PositionBottom\" config:type=\"int\">1</config:config-item>"
                   "</config:config-item-map-entry>";
  }
  EXPECT_EQ(eintrag(bytes, "settings.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.2\">\n"
            "<office:settings><config:config-item-set config:name=\"ooo:view-settings\"><config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry><config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item><config:config-item-map-named config:name=\"Tables\">" +
                eintragText +
                "</config:config-item-map-named></config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set></office:settings>\n"
                "</office:document-settings>");
}

// Column widths alone do not count as content: the table keeps its minimal form, with a single
// column that names no style, yet the column styles are still written.
TEST(Schreiben, NurSpaltenbreitenErgibtMinimaleTabelleMitSpaltenstil) {
  File f;
  f.SetColWidth("Sheet1", "C", "C", 10);
  // 12.345 times 100 is 1234.5 and appears as 1234 in the name, while the width is worked out from
  // the full value: 12.345 * 0.18 gives 2.222 cm.
  f.SetColWidth("Sheet1", "D", "D", 12.345);
  f.NewSheet("B");
  f.SetColWidth("B", "C", "C", 10);  // same name: written once
  std::string xml = content(f);
  EXPECT_EQ(stile(xml),
            "<style:style style:name=\"co3-1000\" style:family=\"table-column\"><style:table-column-properties fo:break-before=\"auto\" style:column-width=\"1.800cm\"/></style:style>\n"
            "<style:style style:name=\"co4-1234\" style:family=\"table-column\"><style:table-column-properties fo:break-before=\"auto\" style:column-width=\"2.222cm\"/></style:style>\n");
  EXPECT_NE(tabellen(xml).find("<table:table table:name=\"Sheet1\">\n<table:table-column/><table:table-row><table:table-cell/></table:table-row></table:table>\n"),
            std::string::npos);
}

// festeStellen and germanThousands must round alike, as one supplies the stored value and the
// other the displayed text. Ties go to the even digit (2.5 becomes 2, 0.125 becomes 0.12), a
// negative number that rounds to zero keeps its sign, and no separator may appear before the first
// digit, as 999 and 123456 show.
TEST(Zahlen, TexteDerZahlen) {
  struct Fall {
    double v;
    int d;
    const char* fest;
    const char* deutsch;
  } faelle[] = {
      {1234567.891, 2, "1234567.89", "1.234.567,89"}, {-1234.5, 0, "-1234", "-1.234"},  {999, 2, "999.00", "999,00"},
      {2.5, 0, "2", "2"},                               {0.125, 2, "0.12", "0,12"},       {-0.001, 2, "-0.00", "-0,00"},
      {123456, 0, "123456", "123.456"},                 {100, 1, "100.0", "100,0"},        {-999999.995, 2, "-999999.99", "-999.999,99"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(festeStellen(f.v, f.d), f.fest) << f.v;
    EXPECT_EQ(germanThousands(f.v, f.d), f.deutsch) << f.v;
  }
  // This form has a decimal comma but no thousands separators, matching the texts of the currency
  // cells above.
  EXPECT_EQ(formatNumberDE2(1234.5), "1234,50");
  EXPECT_EQ(formatNumberDE2(-5), "-5,00");
  // The shortest digits that stand for the double, written without an exponent: 1e6 becomes
  // 1000000 and 1e-7 becomes 0.0000001.
  for (auto [v, t] : {std::pair{0.1, "0.1"}, {1234.5678, "1234.5678"}, {1e6, "1000000"}, {-0.25, "-0.25"}, {1e-7, "0.0000001"}})
    EXPECT_EQ(kuerzesteZahl(v), t);
}

TEST(Texte, XmlZeichenUndBlattnamen) {
  EXPECT_EQ(xmlZeichen("normal"), "normal");
  // The literal has five characters; the length 6 takes in its terminating zero as well. So a zero
  // byte is tested both inside the text and at its end.
  EXPECT_EQ(xmlZeichen(std::string("a\x00\x01\x1f" "b", 6)), "ab");
  // Three bad bytes in a row give one replacement character, and so does a two-byte sequence
  // broken off at the end of the text.
  EXPECT_EQ(xmlZeichen("a\xff\xfe\xfd" "b\xc3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(xmlZeichen("\xed\xa0\x80"), "\xEF\xBF\xBD");         // surrogate
  EXPECT_EQ(xmlZeichen("\xc0\xaf"), "\xEF\xBF\xBD");             // overlong
  // Dropped and not replaced, because the bytes are valid UTF-8; only the character is not allowed
  // in XML.
  EXPECT_EQ(xmlZeichen("\xef\xbf\xbe" "x"), "x");                // U+FFFE is no XML character
  EXPECT_EQ(xmlZeichen("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");  // emoji stays
  EXPECT_EQ(escapeXML("<a href='x'>&\"</a>"), "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;");
  // Here a line break becomes a blank, as this yields a single paragraph.
  EXPECT_EQ(textAbsatz("a\r\nb\tc"), "a b<text:tab/>c");
  // The no-break space and the ideographic space count as blanks too. Blanks and quotes are
  // removed in turn until neither is left at the ends.
  EXPECT_EQ(excelBlattname("\xC2\xA0 'x' \xE3\x80\x80"), "x");
  EXPECT_EQ(excelBlattname("''"), "");
  // The name has 32 characters. The cut to 31 leaves a blank at the end, which has to go as well,
  // so trimming is needed after shortening.
  EXPECT_EQ(excelBlattname(std::string(30, 'a') + " b"), std::string(30, 'a'));
}

TEST(Zeit, DosDatumZeit) {
  // DOS dates begin in 1980, so the earlier time 0 is raised to the first day: year 0, month 1 *
  // 32 and day 1 make 33.
  DosZeit z = dosDatumZeit(0);
  EXPECT_EQ(z.datum, 33);  // 1980-01-01
  EXPECT_EQ(z.zeit, 0);
  std::tm tm{};
  // The fields of tm count years from 1900 and months from 0, so this is 31 May 2024.
  tm.tm_year = 124;
  tm.tm_mon = 4;
  tm.tm_mday = 31;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 59;
  // Minus one is the tm convention for leaving open whether daylight saving time applies.
  tm.tm_isdst = -1;
  z = dosDatumZeit(std::chrono::system_clock::to_time_t(uhr::ausLokal(tm)));
  EXPECT_EQ(z.datum, (2024 - 1980) * 512 + 5 * 32 + 31);
  // DOS times store the seconds halved, so 59 becomes 29 and the odd second is lost.
  EXPECT_EQ(z.zeit, 13 * 2048 + 45 * 32 + 29);
}

}  // namespace
}  // namespace kh::odswriter

namespace kh::odswriter {
namespace {

// The same table, with its rows written out in between or held to the end:
// kinds of cells that change the head of content.xml (a date, a currency,
// fixed decimals, a styled number) appear only in rows written out early.
void langeTabelle(File& f, int auslagernAlle) {
  const std::string b = "Sheet1";
  int fett = f.NewStyle(Style{Font{true}});
  // The header row fills columns A to E before the first FlushRows, which is necessary because no
  // new column is accepted after it.
  for (int c = 1; c <= 5; ++c) f.SetCellValue(b, CellName(c, 1), "Kopf " + std::to_string(c));
  f.SetCellStyle(b, "A1", "E1", fett);
  f.SetColWidth(b, "B", "C", 17.5);
  for (int r = 2; r <= 2500; ++r) {
    if (r < 40) {
      // r % 9 + 1 runs from 1 to 9, so the day always has two digits and the date is valid.
      f.SetCellValue(b, CellName(1, r), Date{"2026-03-0" + std::to_string(r % 9 + 1)});
      f.SetCellValue(b, CellName(2, r), Decimal{r / 7.0, 3});
      f.SetCellValue(b, CellName(3, r), double(r) / 3);
      // The bold style on a cell with a double creates the combined style "ce0_N_Z2", which the
      // test below looks for.
      f.SetCellStyle(b, CellName(3, r), CellName(3, r), fett);
    } else {
      // From row 40 on columns B and C stay empty, and the text brings characters to escape and a
      // second paragraph.
      f.SetCellValue(b, CellName(1, r), "Buchung <" + std::to_string(r) + "> & Söhne\nzweite Zeile");
    }
    // Rows divisible by 3 leave column D out, so gaps inside a row are covered too.
    if (r % 3) f.SetCellCurrency(b, CellName(4, r), -r * 1.25);
    f.SetCellLines(b, CellName(5, r), {{"Beleg " + std::to_string(r), "../belege/" + std::to_string(r) + ".pdf"}, {"–", ""}});
    // Comes after the last cell of the row, since a row that has been written out takes no more
    // changes. With 0 nothing is written out early.
    if (auslagernAlle > 0 && r % auslagernAlle == 0) f.FlushRows(b);
  }
}

TEST(Schreiben, AusgelagerteZeilenErgebenDieselbeDatei) {
  File ganz;
  langeTabelle(ganz, 0);
  const std::string erwartet = ganz.WriteToBuffer();
  // 1 writes out after each row, 37 leaves 21 rows for WriteToBuffer and 1000 leaves 500. With 37
  // the dates are split as well: rows up to 37 go out first, 38 and 39 with the next block.
  for (int alle : {1, 37, 1000}) {
    File f;
    langeTabelle(f, alle);
    const std::string bytes = f.WriteToBuffer();
    auto a = testhilfe::entpacken(erwartet), b = testhilfe::entpacken(bytes);
    ASSERT_EQ(a.size(), b.size()) << alle;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].name, b[i].name);
      EXPECT_EQ(a[i].methode, b[i].methode);
      // EXPECT_TRUE on the comparison keeps a failure short: it names the entry and the interval
      // instead of printing two XML texts of thousands of rows.
      EXPECT_TRUE(a[i].daten == b[i].daten) << a[i].name << " bei Auslagern alle " << alle;
    }
    // The same deflated bytes: only the entries' time may differ.
    EXPECT_EQ(bytes.size(), erwartet.size()) << alle;
  }
  // Makes sure the comparison had something to find: if these styles were missing from both files,
  // the loop above would still pass.
  EXPECT_NE(stile(eintrag(erwartet, "content.xml")).find("N_DATUM"), std::string::npos);
  EXPECT_NE(stile(eintrag(erwartet, "content.xml")).find("ce0_N_Z2"), std::string::npos);
}

// Writing out rows 1 and 2 fixes both the rows and the number of columns, here A to C. Later calls
// may only touch rows from 3 on within those columns.
TEST(Schreiben, NachDemAuslagernNurSpaetereZeilenUndBekannteSpalten) {
  File f;
  f.SetCellValue("Sheet1", "A1", "a");
  f.SetCellValue("Sheet1", "C2", "c");
  f.FlushRows("Sheet1");
  const std::string vorher = content(f);
  struct Fall {
    const char* name;
    // The cases act on the same File one after the other, so a refused call that left something
    // behind would show in the comparison after the loop.
    std::function<void()> tun;
    const char* meldung;
  } faelle[] = {
      {"geschriebene Zeile", [&] { f.SetCellValue("Sheet1", "B2", "x"); }, "Zeile 2 ist bereits geschrieben"},
      {"neue Spalte", [&] { f.SetCellValue("Sheet1", "D3", "x"); }, "Spalte D"},
      {"Stil auf alter Zeile", [&] { f.SetCellStyle("Sheet1", "A1", "A3", 0); }, "Zeile 1 ist bereits geschrieben"},
  };
  for (const auto& fall : faelle) {
    try {
      fall.tun();
      // Unlike FAIL(), this does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << fall.name << ": keine Ablehnung";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(fall.meldung), std::string::npos) << fall.name << ": " << e.what();
    }
  }
  // A refusal must change nothing. The style range A1 to A3 also covers row 3, which is still
  // open, so the check has to come before any cell is styled.
  EXPECT_EQ(content(f), vorher);
  // After the refusals the File still accepts a cell in the next row and a known column. A3, which
  // was never set, is filled with an empty cell before it.
  f.SetCellValue("Sheet1", "B3", "weiter");
  EXPECT_NE(tabellen(content(f)).find("<text:p>c</text:p></table:table-cell></table:table-row>\n<table:table-row>"
                                      "<table:table-cell/><table:table-cell office:value-type=\"string\"><text:p>weiter"),
            std::string::npos)
      << tabellen(content(f));
}

}  // namespace
}  // namespace kh::odswriter
