/*
 * Checks the reading side of the ODS code against literal XML and against archives built in
 * memory. Small helpers nest cell, row and document text into a content.xml string, which goes
 * either straight to the XML parser or, packed as a ZIP, through the archive reader. A table of
 * cases covers what a cell turns into; the other tests cover malformed XML, document type
 * declarations, oversized input, damaged archives and a file produced by the writer itself.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "odswriter/intern.h"
#include "ziplimit/testzip.h"
#include "ziplimit/ziplimit.h"

namespace kh::odswriter {
namespace {

using Zeilen = std::vector<std::vector<std::string>>;
using ziplimit::testzip::Eintrag;

// Returns the message of a kh::Error thrown by f. If nothing is thrown the caller gets a fixed
// text, which then fails the comparison with the expected message. Exceptions of another type pass
// through.
std::string fehlerText(const std::function<void()>& f) {
  try {
    f();
  } catch (const kh::Error& e) {
    return e.what();
  }
  return "kein Fehler";
}

// The prefix t2 is bound to a foreign namespace, so a case can use elements that match a table
// only by their local name. The result starts with the XML declaration, so nothing may be put in
// front of it.
std::string dokument(const std::string& tabellen) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:t2=\"urn:x\">"
         "<office:body><office:spreadsheet>" +
         tabellen + "</office:spreadsheet></office:body></office:document-content>";
}

// attr is pasted directly behind the element name and has to bring its own leading space.
std::string zeile(const std::string& zellen, const std::string& attr = "") {
  return "<table:table-row" + attr + ">" + zellen + "</table:table-row>";
}
// The text is inserted unescaped, which lets a test pass entities straight to the parser.
std::string zelle(const std::string& text, const std::string& attr = "") {
  return "<table:table-cell" + attr + "><text:p>" + text + "</text:p></table:table-cell>";
}

std::string odsMit(const std::string& content, const std::string& mimetype = "application/vnd.oasis.opendocument.spreadsheet") {
  return ziplimit::testzip::bauen({{"mimetype", mimetype, false}, {"content.xml", content}});
}

TEST(Lesen, ZellenUndZeilen) {
  // Typed cells are read from their attribute, not from the shown text: 1.000 with the value 1E3
  // becomes 1000, a date with a midnight time loses the time, and booleans become Ja and Nein. If
  // the value is not a number, as in abc, the shown text remains.
  struct Fall {
    // Printed on a mismatch, and also used in the loop to pick out the one case that must fail, so
    // both spellings have to stay equal.
    const char* was;
    std::string tabellen;
    // Rows without text are missing here. An empty cell repeated 16384 times at the row end adds
    // nothing, while a repetition count of 0 still counts the cell once.
    Zeilen erwartet;
  } faelle[] = {
      {"Typisierte Zellen nach Wert, Text nach Anzeige",
       "<table:table>" +
           zeile(zelle("1.234,50", " office:value-type=\"float\" office:value=\"1234.5\"") +
                 zelle("19,99 €", " office:value-type=\"currency\" office:value=\"19.99\"") +
                 zelle("19 %", " office:value-type=\"percentage\" office:value=\"0.19\"") +
                 zelle("1.000", " office:value-type=\"float\" office:value=\"1E3\"") +
                 zelle("x", " office:value-type=\"float\" office:value=\"-0.25\"") +
                 zelle("kaputt", " office:value-type=\"float\" office:value=\"abc\"") +
                 zelle("31.05.2024", " office:value-type=\"date\" office:date-value=\"2024-05-31\"")) +
           zeile(zelle("01/01/27", " office:value-type=\"date\" office:date-value=\"2027-01-01\"") +
                 zelle("1/1/27 10:30", " office:value-type=\"date\" office:date-value=\"2027-01-01T10:30:00\"") +
                 zelle("1/1/27", " office:value-type=\"date\" office:date-value=\"2027-01-01T00:00:00\"") +
                 zelle("1,234.50", " office:value-type=\"currency\" office:value=\"1234.5\"") +
                 zelle("7.5%", " office:value-type=\"percentage\" office:value=\"0.075\"") +
                 zelle("TRUE", " office:value-type=\"boolean\" office:boolean-value=\"true\"") +
                 zelle("FALSCH", " office:value-type=\"boolean\" office:boolean-value=\"false\"") +
                 zelle("1.1.2027", " office:value-type=\"string\"") +
                 zelle("7%", " office:value-type=\"percentage\" office:value=\"0.07\"")) +
           "</table:table>",
       {{"1234,5", "19,99", "19 %", "1000", "-0,25", "kaputt", "31.05.2024"},
        {"01.01.2027", "01.01.2027 10:30:00", "01.01.2027", "1234,5", "7,5 %", "Ja", "Nein", "1.1.2027", "7 %"}}},
      {"Wiederholte Zellen",
       "<table:table>" + zeile(zelle("a") + "<table:table-cell table:number-columns-repeated=\"16384\"/>") +
           zeile(zelle("b", " table:number-columns-repeated=\"3\"") + zelle("c", " table:number-columns-repeated=\"0\"")) +
           zeile(zelle("d") + "<table:table-cell table:number-columns-repeated=\"150\"/>" +
                 zelle("e", " table:number-columns-repeated=\"120\"")) +
           "</table:table>",
       {{"a"}, {"b", "b", "b", "c"}, [] {
          // One d, then 150 empty strings up to size 151, then 120 times e up to size 271. The gap
          // has to survive because a filled cell follows it.
          std::vector<std::string> z(1, "d");
          z.resize(151);
          z.resize(271, "e");
          return z;
        }()}},
      {"Leere Zeilen fallen weg, nur die erste Tabelle zählt",
       "<table:table>" + zeile("<table:table-cell/><table:table-cell><text:p></text:p></table:table-cell>") +
           zeile(zelle("x")) + "</table:table><table:table>" + zeile(zelle("zweite")) + "</table:table>",
       {{"x"}}},
      {"Absätze, Spannen, Leerzeichen-Elemente, Kommentare",
       "<table:table>" +
           zeile("<table:table-cell><text:p>a</text:p><text:p>b</text:p></table:table-cell>"
                 "<table:table-cell><text:p>Wort<text:s/>Wort<text:tab/><text:line-break/><text:span>!</text:span></text:p></table:table-cell>"
                 "<table:table-cell><office:annotation><t2:date>2024</t2:date><text:p>Notiz</text:p></office:annotation><text:p>Wert</text:p></table:table-cell>"
                 "<table:covered-table-cell><text:p>verdeckt</text:p></table:covered-table-cell>"
                 "<table:table-cell><text:p>&amp;&lt;&#228;<![CDATA[<x>]]></text:p></table:table-cell>") +
           "</table:table>",
       {{"ab", "WortWort!", "NotizWert", "verdeckt", "&<ä<x>"}}},
      {"Wiederholte Zeilen",
       "<table:table>" + zeile(zelle("k"), " table:number-rows-repeated=\"3\"") +
           zeile("<table:table-cell/>", " table:number-rows-repeated=\"1048000\"") + zeile(zelle("z")) + "</table:table>",
       {{"k"}, {"k"}, {"k"}, {"z"}}},
      {"Namensraum-Präfix zählt nicht",
       "<t2:table><t2:table-row><t2:table-cell t2:value-type=\"float\" t2:value=\"3\"><text:p>drei</text:p></t2:table-cell></t2:table-row></t2:table>",
       {{"3"}}},
      {"Offene Zelle am Zeilenende", "<table:table><table:table-row><table:table-cell><text:p>o</text:p></table:table-row></table:table>", {}},
  };
  for (const auto& f : faelle) {
    if (std::string(f.was) == "Offene Zelle am Zeilenende") {
      // Not well-formed XML: an error, not rows.
      EXPECT_TRUE(fehlerText([&] { parseODSContentXML(dokument(f.tabellen)); })
                      .starts_with("content.xml konnte nicht als XML gelesen werden: "));
      continue;
    }
    EXPECT_EQ(parseODSContentXML(dokument(f.tabellen)), f.erwartet) << f.was;
  }
  EXPECT_EQ(odsZahlAlsText("3"), "3");
  // The leading plus is removed before parsing and the exponent is written out: 1.5e-3 gives
  // 0.0015, then the point becomes a comma.
  EXPECT_EQ(odsZahlAlsText("+1.5e-3"), "0,0015");
}

TEST(Lesen, XmlFehlerUndDtd) {
  // Reading ends with the first table: what follows is never parsed.
  EXPECT_EQ(parseODSContentXML(dokument("<table:table>" + zeile(zelle("x")) + "</table:table>") + "<kaputt"),
            (Zeilen{{"x"}}));
  // The second line holds seven characters, so column 8 is the position just behind the wrong end
  // tag.
  EXPECT_EQ(fehlerText([] { parseODSContentXML("<a>\n<b></a>"); }),
            "content.xml konnte nicht als XML gelesen werden: Zeile 2, Spalte 8: Start- und End-Tag passen nicht zusammen");
  // The start tag takes 3 characters and the entity reference 11, so column 15 is the one after
  // the semicolon.
  EXPECT_EQ(fehlerText([] { parseODSContentXML("<a>&unbekannt;</a>"); }),
            "content.xml konnte nicht als XML gelesen werden: Zeile 1, Spalte 15: Verweis auf eine nicht deklarierte Entität");
  // Nested entities: a has 10 characters, b is ten times a and so 100, c ten times b and so 1000.
  // The expected error is about the declaration, not about the expansion.
  const std::string lacher =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><l><table-row><table-cell><p>&c;</p></table-cell></table-row></l>";
  EXPECT_EQ(fehlerText([&] { parseODSContentXML(lacher); }),
            "content.xml konnte nicht als XML gelesen werden: Dokumenttyp-Deklarationen (DTD) sind nicht erlaubt");
  const std::string extern_ =
      "<!DOCTYPE l SYSTEM \"/etc/passwd\"><l><table-row><table-cell><p>x</p></table-cell></table-row></l>";
  EXPECT_THROW(parseODSContentXML(extern_), kh::Error);
  // Empty input counts as a document without rows, not as an error.
  EXPECT_TRUE(parseODSContentXML("").empty());
}

TEST(Lesen, DoctypeVorDemParserAbgelehnt) {
  // Every declaration before the root is refused by the same message, also
  // those the parser itself would only report as malformed.
  const std::string dtd = "content.xml konnte nicht als XML gelesen werden: Dokumenttyp-Deklarationen (DTD) sind nicht erlaubt";
  const std::string koerper = "<l><table-row><table-cell><p>x</p></table-cell></table-row></l>";
  // The declaration may follow a byte order mark, an XML declaration, a comment and a processing
  // instruction. A root tag inside a comment must not end the search, and a bare ELEMENT
  // declaration counts as well.
  for (const std::string vorspann : {"<!DOCTYPE>", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a -->\n<?pi x?>\n<!DOCTYPE l>",
                                     "<!-- <l> --><!DOCTYPE l [<!ENTITY % x SYSTEM \"file:///etc/passwd\"> %x;]>",
                                     "<!ELEMENT l ANY>"}) {
    EXPECT_TRUE(prologHatDoctype(vorspann + koerper)) << vorspann;
    EXPECT_EQ(fehlerText([&] { parseODSContentXML(vorspann + koerper); }), dtd) << vorspann;
  }
  // A DOCTYPE text inside the table is content, and entities of the
  // predefined kind still read as their characters without substitution.
  const std::string xml = dokument("<table:table>" + zeile(zelle("&lt;!DOCTYPE&gt; A &amp; B")) + "</table:table>");
  EXPECT_FALSE(prologHatDoctype(xml));
  EXPECT_EQ(parseODSContentXML(xml), (Zeilen{{"<!DOCTYPE> A & B"}}));
}

TEST(Lesen, WiederholungenSprengenDenSpeicherNicht) {
  // 10 KB of text, 100 times per row, the row repeated a million times:
  // a few bytes of XML that would expand to a terabyte.
  std::string text(10000, 'x');
  std::string xml = dokument("<table:table>" +
                             zeile(zelle(text, " table:number-columns-repeated=\"100\""), " table:number-rows-repeated=\"1000000\"") +
                             "</table:table>");
  try {
    parseODSContentXML(xml);
    FAIL() << "kein Fehler";
  } catch (const ziplimit::ErrZuGross& e) {
    EXPECT_EQ(e.Name, "content.xml");
  }
  std::string ods = odsMit(xml);
  // Through ReadODS the size error arrives as a kh::Error with a prefix. The 256 MB apply to text
  // expanded by repetition and differ from the 64 MB for the unpacked entry in
  // ZipBombeNachEchterGroesse.
  EXPECT_EQ(fehlerText([&] { ReadODS(ods); }),
            "content.xml konnte nicht gelesen werden: Die Datei \"content.xml\" im Archiv ist entpackt größer als 256 MB und wird nicht verarbeitet.");
}

TEST(Lesen, ArchiveUndIsODS) {
  std::string tabelle = dokument("<table:table>" + zeile(zelle("a") + zelle("b")) + "</table:table>");
  std::string ods = odsMit(tabelle);
  EXPECT_TRUE(IsODS(ods));
  EXPECT_EQ(ReadODS(ods), (Zeilen{{"a", "b"}}));

  std::string textDokument = odsMit(
      "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text><text:p>Brief</text:p>"
      "</office:text></office:body></office:document-content>",
      "application/vnd.oasis.opendocument.text");
  // A text document is accepted here too; having no table, it reads as no rows.
  EXPECT_TRUE(IsODS(textDokument));
  EXPECT_TRUE(ReadODS(textDokument).empty());

  std::string xlsx = ziplimit::testzip::bauen({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}});
  EXPECT_FALSE(IsODS(xlsx));
  EXPECT_EQ(fehlerText([&] { ReadODS(xlsx); }), "content.xml nicht in ODS-Datei gefunden");

  // The first "content.xml" in directory order counts.
  std::string doppelt = ziplimit::testzip::bauen({{"mimetype", "x", false}, {"content.xml", tabelle}, {"content.xml", "kaputt"}});
  // The mimetype x is enough for IsODS to say no, yet ReadODS still reads the content, so it does
  // not depend on that entry. The second content.xml would fail to parse if it were chosen.
  EXPECT_FALSE(IsODS(doppelt));
  EXPECT_EQ(ReadODS(doppelt), (Zeilen{{"a", "b"}}));

  for (std::string keinZip : {std::string(), std::string("Hallo, ich bin kein Archiv"), std::string("PK\x03\x04kaputt")}) {
    EXPECT_FALSE(IsODS(keinZip));
    EXPECT_TRUE(fehlerText([&] { ReadODS(keinZip); }).starts_with("Datei ist kein gültiges ZIP/ODS-Archiv: ")) << keinZip;
  }
  std::string kaputt = ods;
  // The name is 11 bytes long, so 20 bytes from its start is 9 bytes behind its end. The directory
  // stays intact, which lets the archive open and moves the failure to reading the entry.
  kaputt[kaputt.find("content.xml") + 20] ^= 0x55;  // damage the compressed data
  EXPECT_TRUE(fehlerText([&] { ReadODS(kaputt); }).starts_with("content.xml konnte nicht gelesen werden: "));
}

TEST(Lesen, ZipBombeNachEchterGroesse) {
  // 65 MiB of content.xml: once declared honestly, once declared as 1000 bytes.
  std::string kopf = dokument("<table:table>" + zeile(zelle("@")) + "</table:table>");
  // The at sign marks where the document is cut in two. ende has to be taken first, because the
  // next line shortens kopf.
  std::string ende = kopf.substr(kopf.find('@') + 1);
  kopf.resize(kopf.find('@'));
  std::uint32_t crc = 0;
  std::uint64_t groesse = 0;
  // The middle piece is 1 MiB of blanks repeated 65 times, which puts the unpacked size above the
  // 64 MB limit. The call also fills crc and groesse for the entry below.
  const std::string komprimiert =
      ziplimit::testzip::rohDeflateStuecke({{kopf}, {std::string(1048576, ' '), 65}, {ende}}, crc, groesse);
  const std::string erwartet =
      "content.xml konnte nicht gelesen werden: Die Datei \"content.xml\" im Archiv ist entpackt größer als 64 MB und wird nicht verarbeitet.";
  // The real size, about 68 million bytes, fits into 32 bits. With the false figure of 1000 the
  // same error is expected, so the reader has to count what it really unpacks.
  for (std::uint32_t angabe : {static_cast<std::uint32_t>(groesse), 1000u}) {
    std::string ods = ziplimit::testzip::bauen({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                                               {"content.xml", "", true, angabe, crc, komprimiert}});
    EXPECT_LT(ods.size(), 200000u);
    try {
      ReadODS(ods);
      FAIL() << "kein Fehler";
    } catch (const kh::Error& e) {
      EXPECT_EQ(std::string(e.what()), erwartet);
      EXPECT_TRUE(errorIs<ziplimit::ErrZuGross>(e.cause()));
    }
  }
}

TEST(Lesen, RundreiseMitDemSchreiber) {
  File f;
  f.SetSheetName("Sheet1", "Daten");
  int fett = f.NewStyle(Style{Font{true}});
  const char* kopf[] = {"Nr", "Text", "Betrag", "Datum", "Menge", "Zeilen"};
  for (int c = 0; c < 6; ++c) f.SetCellValue("Daten", CellName(c + 1, 1), kopf[c]);
  f.SetCellStyle("Daten", "A1", "F1", fett);
  for (int r = 2; r <= 6; ++r) {
    f.SetCellValue("Daten", CellName(1, r), r - 1);
    // Rows 2 to 4 carry characters that need escaping. Rows 5 and 6 have a line feed, which the
    // writer turns into two paragraphs and the reader joins without a separator, giving Zeilezwei.
    f.SetCellValue("Daten", CellName(2, r), r < 5 ? "gleich & <gleich>" : "Zeile\nzwei");
    f.SetCellCurrency("Daten", CellName(3, r), -1234.5);
    f.SetCellValue("Daten", CellName(4, r), Date{"2024-05-31"});
    // The double 2.675 lies slightly below that decimal value, so two places give 2,67 and not
    // 2,68.
    f.SetCellValue("Daten", CellName(5, r), Decimal{2.675, 2});
    // The second line has a link but no text, so the writer shows the address itself and the
    // reader appends it to a.
    f.SetCellLines("Daten", CellName(6, r), {{"a", ""}, {"", "https://b"}});
  }
  f.SetCellValue("Daten", "H9", "rechts unten");  // leaves empty rows and cells between
  f.NewSheet("Zweites Blatt");
  f.SetCellValue("Zweites Blatt", "A1", "nicht gelesen");
  // H9 makes the sheet eight columns wide, so rows with six filled cells end in two empty strings.
  Zeilen erwartet = {{"Nr", "Text", "Betrag", "Datum", "Menge", "Zeilen", "", ""}};
  for (int r = 2; r <= 6; ++r)
    erwartet.push_back({std::to_string(r - 1), r < 5 ? "gleich & <gleich>" : "Zeilezwei", "-1234,5", "31.05.2024", "2,67",
                        "ahttps://b", "", ""});
  // Rows 7 and 8 are written but empty and the reader leaves them out, so row 9 follows row 6.
  erwartet.push_back({"", "", "", "", "", "", "", "rechts unten"});
  EXPECT_EQ(ReadODS(f.WriteToBuffer()), erwartet);
}

}  // namespace
}  // namespace kh::odswriter
