/*
 * Checks the spreadsheet model by calling File and then reading its sheets and cells directly.
 * Errors are compared by their full message through dateiFehlerText, so a changed wording fails
 * here too. The tests build their own File objects and share no state. They cover references, the
 * sheet list, stored values, dates, styles and sheet settings, and that refused calls leave the
 * model as it was.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/error.h"
#include "common/strings.h"
#include "odswriter/intern.h"

namespace kh::odswriter {
namespace {

// Returns "kein Fehler" when f runs through, so a missing error shows up as a readable difference.
// Exceptions that are not a kh::Error pass through and fail the test.
std::string dateiFehlerText(const std::function<void()>& f) {
  try {
    f();
  } catch (const kh::Error& e) {
    return e.what();
  }
  return "kein Fehler";
}

TEST(Referenzen, ZellreferenzenUndSpaltennamen) {
  struct Fall {
    const char* ref;
    std::int64_t col, row;
  } gut[] = {{"A1", 1, 1}, {"AB12", 28, 12}, {"XFD1048576", 16384, 1048576}, {"A007", 1, 7}, {"Z+5", 26, 5}};
  // Leading zeros and a plus sign are accepted: "A007" is row 7 and "Z+5" is row 5. "AB12" has
  // column 1 * 26 + 2 = 28.
  for (const auto& f : gut) {
    auto [c, r] = parseCellRef(f.ref);
    EXPECT_EQ(c, f.col) << f.ref;
    EXPECT_EQ(r, f.row) << f.ref;
  }
  struct Fehler {
    const char* ref;
    const char* text;
  } schlecht[] = {
      {"a1", "ungültige Zellreferenz \"a1\""},
      {"1A", "ungültige Zellreferenz \"1A\""},
      {"A", "ungültige Zellreferenz \"A\""},
      {"", "ungültige Zellreferenz \"\""},
      {"A1B", "ungültige Zeilennummer in \"A1B\": \"1B\" ist keine ganze Zahl"},
      {"A+", "ungültige Zeilennummer in \"A+\": \"+\" ist keine ganze Zahl"},
      {"A99999999999999999999", "ungültige Zeilennummer in \"A99999999999999999999\": \"99999999999999999999\" liegt außerhalb des Zahlenbereichs"},
      {"A0", "ungültige Zeilennummer in \"A0\": Zeile muss >= 1 sein"},
      {"A-3", "ungültige Zeilennummer in \"A-3\": Zeile muss >= 1 sein"},
  };
  // The first four fail at the split into letters and row. "A1B" and "A+" pass it and fail on the
  // digits, the twenty nines on the number range, and "A0" and "A-3" on the lowest row.
  for (const auto& f : schlecht) EXPECT_EQ(dateiFehlerText([&] { parseCellRef(f.ref); }), f.text);

  struct Spalte {
    const char* name;
    std::int64_t n;
  } spalten[] = {{"A", 1}, {"Z", 26}, {"AA", 27}, {"AZ", 52}, {"BA", 53}, {"XFD", 16384}, {"ZZZ", 18278}};
  // Checked in both directions around the changes of length: Z to AA, AZ to BA, and ZZZ = 26 * 676
  // + 26 * 26 + 26 = 18278.
  for (const auto& s : spalten) {
    EXPECT_EQ(columnNameToNumber(s.name), s.n) << s.name;
    EXPECT_EQ(ColumnName(s.n), s.name);
  }
  for (const char* s : {"", "a", "A1", "Ä"})
    EXPECT_EQ(dateiFehlerText([&] { columnNameToNumber(s); }), "ungültiger Spaltenname " + quote(s));
  EXPECT_EQ(CellName(28, 12), "AB12");
  EXPECT_EQ(dateiFehlerText([] { CellName(0, 1); }), "Spalte/Zeile muss >= 1 sein");
  EXPECT_EQ(dateiFehlerText([] { CellName(1, 0); }), "Spalte/Zeile muss >= 1 sein");
  EXPECT_EQ(dateiFehlerText([] { ColumnName(0); }), "Spalte muss >= 1 sein");
}

TEST(Blaetter, UnbekanntesBlattIstFuerJedeOperationEinFehler) {
  File f;
  // The calls have valid references and a sheet that does not exist, so the unknown name is the
  // only reason to fail.
  const std::function<void()> ops[] = {
      [&] { f.SetCellValue("X", "A1", 1); },
      [&] { f.SetCellLines("X", "A1", {}); },
      [&] { f.SetCellCurrency("X", "A1", 1.0); },
      [&] { f.SetCellStyle("X", "A1", "B2", 0); },
      [&] { f.SetColWidth("X", "A", "A", 10); },
      [&] { f.FreezeRows("X", 1); },
      [&] { f.SetAutoFilter("X", "A1", "B2"); },
      [&] { f.SetSheetName("X", "Y"); },
  };
  for (const auto& op : ops) EXPECT_EQ(dateiFehlerText(op), "Blatt \"X\" nicht gefunden");
  f.DeleteSheet("X");  // no error
  // The failed calls and the ignored deletion leave just the sheet that the constructor made.
  ASSERT_EQ(f.sheets().size(), 1u);
  EXPECT_EQ(f.sheets()[0]->name, "Sheet1");
}

TEST(Blaetter, UmbenennenAnlegenLoeschen) {
  File f;
  f.SetSheetName("Sheet1", "Umsatz");
  EXPECT_EQ(dateiFehlerText([&] { f.SetCellValue("Sheet1", "A1", 1); }), "Blatt \"Sheet1\" nicht gefunden");
  f.NewSheet("Kosten");
  f.NewSheet("Umsatz");  // same name: the lookup finds the new sheet, the old one stays
  f.SetCellValue("Umsatz", "A1", "neu");
  ASSERT_EQ(f.sheets().size(), 3u);
  // The value went to the newer sheet of that name: the older one at position 0 still has no rows.
  EXPECT_EQ(f.sheets()[0]->maxRow, 0);
  EXPECT_EQ(f.sheets()[2]->maxRow, 1);
  f.DeleteSheet("Umsatz");  // removes the registered (newer) one
  ASSERT_EQ(f.sheets().size(), 2u);
  EXPECT_EQ(f.sheets()[0]->name, "Umsatz");
  EXPECT_EQ(f.sheets()[1]->name, "Kosten");
  // The older sheet still carries the name, but its lookup entry was taken over and then deleted,
  // so it can no longer be reached by name.
  EXPECT_EQ(dateiFehlerText([&] { f.SetCellValue("Umsatz", "A1", 1); }), "Blatt \"Umsatz\" nicht gefunden");
  // Renaming onto a registered name takes over the lookup entry.
  f.SetSheetName("Kosten", "Kosten 2024");
  f.SetCellValue("Kosten 2024", "B2", 2);
  // The value in B2 arrives in the same sheet as before the renaming, which now reaches column 2.
  EXPECT_EQ(f.sheets()[1]->maxCol, 2);
}

TEST(Zellen, WerteJeNachArt) {
  File f;
  const std::string s = "Sheet1";
  f.SetCellValue(s, "A1", 42);
  f.SetCellValue(s, "A2", 42LL);
  f.SetCellValue(s, "A3", 1.5);
  f.SetCellValue(s, "A4", Decimal{2.675, 2});
  f.SetCellValue(s, "A5", "Text");
  f.SetCellValue(s, "A6", 7u);      // other integer width: text
  f.SetCellValue(s, "A7", true);    // other kind: text
  f.SetCellValue(s, "A8", 1.5f);    // single precision: text
  const sheet& sh = *f.sheets()[0];
  // Returns a copy and follows the pointer unchecked, so it may only be asked for rows filled
  // above.
  auto z = [&](std::int64_t r) { return *sh.finde(r, 1); };
  EXPECT_TRUE(z(1).isNumber && z(1).isInteger && z(1).number == 42);
  EXPECT_TRUE(z(2).isNumber && z(2).isInteger);
  EXPECT_TRUE(z(3).isNumber && !z(3).isInteger && z(3).number == 1.5);
  // The number of decimals is stored with the value, not applied to it.
  EXPECT_TRUE(z(4).isNumber && z(4).hasDecimals && z(4).decimals == 2);
  EXPECT_FALSE(z(5).isNumber);
  EXPECT_EQ(z(5).text, "Text");
  EXPECT_EQ(z(6).text, "7");
  EXPECT_FALSE(z(6).isNumber);
  EXPECT_EQ(z(7).text, "true");
  EXPECT_EQ(z(8).text, "1.5");
}

TEST(Zellen, BezugAusZahlenWieAusText) {
  // The same cells once by reference text, once by column and row: the
  // same document.
  auto fuellen = [](File& f, bool zahlen) {
    // The first style gets index 0. It is set before the values, so the comparison also covers
    // styles that survive a later value.
    const int fett = f.NewStyle(Style{Font{true}});
    f.SetCellStyle("Sheet1", "B1", "C1", fett);
    for (std::int64_t r = 1; r <= 3; ++r)
      for (std::int64_t c = 1; c <= 4; ++c) {
        const std::string name = CellName(c, r);
        const Zellbezug ref = zahlen ? Zellbezug(c, r) : Zellbezug(name);
        // Each column gets its own kind of value: text, floating point, fixed decimals and
        // integer.
        if (c == 1) f.SetCellValue("Sheet1", ref, "Zeile " + std::to_string(r));
        else if (c == 2) f.SetCellValue("Sheet1", ref, 1.25 * double(r));
        else if (c == 3) f.SetCellValue("Sheet1", ref, Decimal{double(r), 3});
        else f.SetCellValue("Sheet1", ref, r);
      }
  };
  File text, zahlen;
  fuellen(text, false);
  fuellen(zahlen, true);
  const std::string xml = buildContentXML(zahlen, ausgabeNamen(zahlen));
  EXPECT_EQ(xml, buildContentXML(text, ausgabeNamen(text)));
  EXPECT_NE(xml.find("style:name=\"ce0_N_Z3\""), std::string::npos);
  EXPECT_NE(xml.find("style:name=\"ce_N_Z2\""), std::string::npos);
  // Column 0 and row 0 are each tried alone, so both halves of the check are needed to pass.
  for (auto [c, r] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {1, 0}})
    EXPECT_EQ(dateiFehlerText([&, c = c, r = r] { zahlen.SetCellValue("Sheet1", Zellbezug(c, r), 1); }),
              "Spalte/Zeile muss >= 1 sein");
  // The document is still the same after the two refused calls.
  EXPECT_EQ(buildContentXML(zahlen, ausgabeNamen(zahlen)), xml);
}

TEST(Zellen, Datumswerte) {
  struct Fall {
    const char* eingabe;
    bool datum;
    const char* gespeichert;
  } faelle[] = {
      {"2024-05-31", true, "2024-05-31"},
      {"2024-05-31T12:00", true, "2024-05-31"},
      {"2024-05-31 10:00:00", true, "2024-05-31"},
      {"  2024-02-29\n", true, "2024-02-29"},
      {"2024-02-30", false, "2024-02-30"},
      {"2023-02-29", false, "2023-02-29"},
      {"31.12.2024", true, "2024-12-31"},
      {"31.12.2024 23:59", true, "2024-12-31"},
      {"31.02.2024", false, "31.02.2024"},
      {"31.12.24", false, "31.12.24"},
      {" 2024-13-01 ", false, " 2024-13-01 "},
      {"2024-5-31", false, "2024-5-31"},
      {"", false, ""},
  };
  // A time after the day is cut off. "31.02.2024" is rearranged but is no real day, so the
  // original text is kept and not the rearranged one. "31.12.24" is too short to be rearranged at
  // all.
  for (const auto& fall : faelle) {
    File f;
    f.SetCellValue("Sheet1", "A1", Date{fall.eingabe});
    // The cell exists even for the empty input, so the pointer can be followed.
    const cellValue& z = *f.sheets()[0]->finde(1, 1);
    EXPECT_EQ(z.isDate, fall.datum) << fall.eingabe;
    EXPECT_EQ(z.text, fall.gespeichert) << fall.eingabe;
  }
}

TEST(Zellen, StilBleibtWertBleibtFehlerAendertNichts) {
  File f;
  const std::string s = "Sheet1";
  // Covers A1 to B3, six cells, although the lower right corner comes first.
  f.SetCellStyle(s, "B3", "A1", 4);  // corners in either order
  f.SetCellValue(s, "A1", "Kopf");
  f.SetCellValue(s, "C5", 3.5);
  f.SetCellStyle(s, "C5", "C5", 1);
  const sheet& sh = *f.sheets()[0];
  // C5 alone sets these limits, as the styled range ends at B3.
  EXPECT_EQ(sh.maxRow, 5);
  EXPECT_EQ(sh.maxCol, 3);
  const cellValue& a1 = *sh.finde(1, 1);
  EXPECT_TRUE(a1.hasStyle);
  EXPECT_EQ(a1.styleIndex, 4);
  EXPECT_EQ(a1.text, "Kopf");
  ASSERT_NE(sh.finde(3, 2), nullptr);  // styled empty cell
  const cellValue& c5 = *sh.finde(5, 3);
  EXPECT_EQ(c5.number, 3.5);
  EXPECT_EQ(c5.styleIndex, 1);
  f.SetCellCurrency(s, "A1", 9.99);  // replaces the value, keeps the style
  EXPECT_TRUE(sh.finde(1, 1)->isCurrency);
  // The old text is gone because a new value replaces the whole content, not just the number.
  EXPECT_TRUE(sh.finde(1, 1)->text.empty());
  EXPECT_EQ(sh.finde(1, 1)->styleIndex, 4);

  // Failed calls leave everything as it was.
  EXPECT_THROW(f.SetCellValue(s, "Z99x", 1), kh::Error);
  // The first corner is valid and the second has row 0; both are read before a cell gets the
  // style.
  EXPECT_THROW(f.SetCellStyle(s, "A1", "ZZ0", 0), kh::Error);
  // "A" is a valid column and "b" is not. The empty colWidths below shows that no width was set
  // for the first.
  EXPECT_THROW(f.SetColWidth(s, "A", "b", 3), kh::Error);
  EXPECT_THROW(f.SetAutoFilter(s, "A1", "x"), kh::Error);
  EXPECT_EQ(sh.maxRow, 5);
  EXPECT_EQ(sh.maxCol, 3);
  EXPECT_TRUE(sh.colWidths.empty());
  EXPECT_TRUE(sh.autoFilter.empty());
  // The row number is refused while the reference is read, before the sheet could create row 99.
  EXPECT_EQ(sh.rows.count(99), 0u);
}

TEST(Zellen, BreitenFilterEingefroreneZeilen) {
  File f;
  const std::string s = "Sheet1";
  f.SetColWidth(s, "B", "D", 12.5);
  f.SetColWidth(s, "F", "E", 3);  // first after last: nothing
  const sheet& sh = *f.sheets()[0];
  // B, C and D; the reversed range from F to E added none.
  EXPECT_EQ(sh.colWidths.size(), 3u);
  EXPECT_EQ(sh.maxCol, 0);  // widths do not make columns used
  f.SetAutoFilter(s, "G50", "A1");
  // The corners are stored in the order given, not sorted.
  EXPECT_EQ(sh.autoFilter, "G50:A1");
  f.FreezeRows(s, -3);
  // A negative number of rows counts as none.
  EXPECT_EQ(sh.freezeRows, 0);
  f.FreezeRows(s, 2);
  EXPECT_EQ(sh.freezeRows, 2);
  f.SetCellLines(s, "A1", {});
  // The empty list still creates the cell, so finde gives a valid pointer while lines stays null.
  EXPECT_EQ(sh.finde(1, 1)->lines, nullptr);
  f.SetCellLines(s, "A1", {{"a", ""}, {"b", "https://x"}});
  ASSERT_NE(sh.finde(1, 1)->lines, nullptr);
  EXPECT_EQ(sh.finde(1, 1)->lines->size(), 2u);
}

}  // namespace
}  // namespace kh::odswriter
