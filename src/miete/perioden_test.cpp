// The period arithmetic of rental units, the units due up to a cut-off
// date, and the money, quantity, date and unit texts of the rentals.
#include <gtest/gtest.h>

#include "miete/miete.h"
#include "testutil/testutil.h"

namespace kh::miete {
namespace {

// Formats unit n, counted from zero, as "first day/last day", so one expectation checks
// addEinheiten and einheitEnde against each other. The start has to parse, because the result of
// tag is dereferenced without a test.
std::string einheitZeitraum(const std::string& start, const std::string& einheit, int n) {
  const int64_t s = *tag(start);
  return tagText(addEinheiten(s, einheit, n)) + "/" + tagText(einheitEnde(s, einheit, n));
}

TEST(MietePerioden, EinheitenFolgenOhneLueckeVomStartAus) {
  // Month starts are taken from the original day, not from the shortened one before: unit 1 begins
  // on 28 February, yet unit 2 is back on the 31st. A unit ends the day before the next begins, so
  // unit 0 ends on 27 February.
  EXPECT_EQ(einheitZeitraum("2026-01-31", "month", 0), "2026-01-31/2026-02-27");
  EXPECT_EQ(einheitZeitraum("2026-01-31", "month", 1), "2026-02-28/2026-03-30");
  EXPECT_EQ(einheitZeitraum("2026-01-31", "month", 2), "2026-03-31/2026-04-29");
  EXPECT_EQ(einheitZeitraum("2026-01-31", "month", 3), "2026-04-30/2026-05-30");
  EXPECT_EQ(einheitZeitraum("2026-03-02", "week", 1), "2026-03-09/2026-03-15");
  EXPECT_EQ(einheitZeitraum("2026-01-01", "quarter", 0), "2026-01-01/2026-03-31");
  EXPECT_EQ(einheitZeitraum("2026-03-15", "month", 1), "2026-04-15/2026-05-14");
  // An unknown unit counts as days: two steps from 1 March give 3 March, a unit one day long.
  EXPECT_EQ(einheitZeitraum("2026-03-01", "unbekannt", 2), "2026-03-03/2026-03-03");
  // negative counts carry the year backwards
  EXPECT_EQ(tagText(addEinheiten(*tag("2026-01-31"), "month", -2)), "2025-11-30");
}

TEST(MietePerioden, BegonneneEinheiten) {
  struct Fall {
    const char *von, *bis, *einheit;
    int64_t n;
  };
  // Both dates count, so the same day is already one unit. 2 to 8 March fills one week, and 9
  // March begins the second. An end before the start or an unreadable date gives 0, "flat" stays 1
  // over ten months, and an empty unit counts days.
  const Fall faelle[] = {
      {"2026-03-01", "2026-03-10", "day", 10},   {"2026-03-01", "2026-03-01", "day", 1},
      {"2026-03-01", "2026-02-28", "day", 0},    {"2026-03-02", "2026-03-08", "week", 1},
      {"2026-03-02", "2026-03-09", "week", 2},   {"2026-01-31", "2026-02-27", "month", 1},
      {"2026-01-31", "2026-02-28", "month", 2},  {"2026-03-15", "2026-04-16", "month", 2},
      {"2026-01-01", "2026-01-01", "quarter", 1}, {"2026-01-01", "2026-04-01", "quarter", 2},
      {"2026-03-01", "2026-12-31", "flat", 1},   {"2026-03-01", "kein Datum", "day", 0},
      {"2026-03-01", "2026-03-05", "", 5},
  };
  for (const auto& f : faelle) EXPECT_EQ(Begonnen(f.von, f.bis, f.einheit), f.n) << f.von << " " << f.bis << " " << f.einheit;
}

TEST(MietePerioden, SollEinheitenMitMindestNurNachRueckgabe) {
  Position p;
  p.Beginn = "2026-03-10";
  p.Einheit = "day";
  p.Mindest = 3;
  // Without a return date the minimum of 3 is not applied: only the one day begun counts.
  auto s = sollEinheiten("2026-03-10", p);
  EXPECT_FALSE(s.Schluss);
  EXPECT_EQ(s.Einheiten, 1);
  // The return falls on the cut-off day, which is enough to make the count final and raise it from
  // 1 to the minimum of 3.
  p.Rueckgabe = "2026-03-10";
  s = sollEinheiten("2026-03-10", p);
  EXPECT_TRUE(s.Schluss);
  EXPECT_EQ(s.Einheiten, 3);
  // returned after the cut-off: not final, no minimum
  p.Rueckgabe = "2026-03-20";
  // Only 10 and 11 March count; the days up to the later return stay out.
  s = sollEinheiten("2026-03-11", p);
  EXPECT_FALSE(s.Schluss);
  EXPECT_EQ(s.Einheiten, 2);
  p.Einheit = "flat";
  // Mindest is still 3 here, but a flat rate is one unit even after the return.
  p.Rueckgabe = "2026-03-10";
  EXPECT_EQ(sollEinheiten("2026-03-30", p).Einheiten, 1);
}

TEST(MieteTexte, GeldMengeDatumEinheit) {
  EXPECT_EQ(geld(1234567.891), "1.234.567,89 €");
  EXPECT_EQ(geld(-5), "-5,00 €");
  // Half a cent rounds up, and rounding comes before grouping: 999.999 carries over and gains its
  // thousands point.
  EXPECT_EQ(geld(0.005), "0,01 €");
  EXPECT_EQ(geld(1000), "1.000,00 €");
  EXPECT_EQ(geld(999.999), "1.000,00 €");
  EXPECT_EQ(mengeText(3), "3");
  // A quantity that rounds to a whole number loses its decimals, and thousands are not grouped.
  EXPECT_EQ(mengeText(2.999), "3");
  EXPECT_EQ(mengeText(2.5), "2,50");
  EXPECT_EQ(mengeText(1234.5), "1234,50");
  // Input is trimmed and returned in ISO form; empty input stays empty, so it can stand for "no
  // date".
  EXPECT_EQ(datum(" 2026-03-01 "), "2026-03-01");
  EXPECT_EQ(datum("01.03.2026"), "2026-03-01");
  EXPECT_EQ(datum(""), "");
  // One-digit days, days missing from the calendar and other separators throw, with the input
  // quoted in the message.
  EXPECT_EQ(testutil::fehlerText([] { datum("1.3.2026"); }), "ungültiges Datum \"1.3.2026\" (TT.MM.JJJJ)");
  EXPECT_EQ(testutil::fehlerText([] { datum("31.02.2026"); }), "ungültiges Datum \"31.02.2026\" (TT.MM.JJJJ)");
  EXPECT_EQ(testutil::fehlerText([] { datum("31/03/2026"); }), "ungültiges Datum \"31/03/2026\" (TT.MM.JJJJ)");
  // For display a time of day is cut off, and text that is no date comes back unchanged instead of
  // throwing.
  EXPECT_EQ(DatumDE("2026-03-01 10:00:00"), "01.03.2026");
  EXPECT_EQ(DatumDE("bald"), "bald");
  // A small tolerance around 1 still takes the singular, while 0 takes the plural.
  EXPECT_EQ(EinheitName("day", 1.00005), "Tag");
  EXPECT_EQ(EinheitName("day", 0), "Tage");
  EXPECT_EQ(EinheitName("month", 2), "Monate");
  EXPECT_EQ(EinheitName("flat", 2), "pauschal");
  EXPECT_EQ(EinheitName("xyz", 1), "Tag");
  EXPECT_EQ(EinheitJe("quarter"), "je Quartal");
  EXPECT_EQ(EinheitJe("flat"), "pauschal je Vermietung");
  // A company name of blanks counts as missing, so the person's name is used; otherwise the
  // company wins.
  EXPECT_EQ(kundeName("  ", "Erika", "Muster"), "Erika Muster");
  EXPECT_EQ(kundeName("", "", ""), "");
  EXPECT_EQ(kundeName(" Bau GmbH ", "Erika", "Muster"), "Bau GmbH");
}

TEST(MieteTexte, TarifUndPosition) {
  Tarif t{0, 0, "Tagesmiete", "day", 25, 3, false, 0};
  EXPECT_EQ(t.Text(), "Tagesmiete: 25,00 € je Tag (mind. 3 Tage)");
  // A minimum of one unit says nothing and is left out, as is any minimum on a flat rate.
  t.Mindest = 1;
  EXPECT_EQ(t.Text(), "Tagesmiete: 25,00 € je Tag");
  t.Einheit = "flat";
  t.Mindest = 5;
  EXPECT_EQ(t.Text(), "Tagesmiete: 25,00 € pauschal je Vermietung");
  Position p;
  p.ArtikelName = "Rüttelplatte";
  p.Inventarnummer = "RP-02";
  // Einheit is left at its default, which reads as days.
  p.PreisNetto = 12.5;
  p.Mindest = 2;
  EXPECT_EQ(p.TarifText(), "12,50 € je Tag, mind. 2 Tage");
  EXPECT_EQ(p.Bezeichnung(), "Rüttelplatte (Inv. RP-02)");
  // The quantity takes the place of the inventory number once that is empty.
  p.Inventarnummer.clear();
  p.Menge = 2.5;
  EXPECT_EQ(p.Bezeichnung(), "Rüttelplatte × 2,50");
  p.Menge = 3;
  EXPECT_EQ(p.Bezeichnung(), "Rüttelplatte × 3");
  EXPECT_EQ(StatusText("returned"), "zurück, offen");
  // An unknown status is shown as it is.
  EXPECT_EQ(StatusText("anders"), "anders");
  EXPECT_EQ(AbrechnungText("on_return"), "automatisch nach Rückgabe");
  EXPECT_EQ(KautionText("settled"), "abgerechnet");
}

}  // namespace
}  // namespace kh::miete
