/*
 * Checks period bounds, the naming patterns for folders and files, and the selection of receipts,
 * by comparing results and exact German error texts. The period and pattern tests work on plain
 * values, while the last test fills a fresh database with documents, payments and incoming
 * invoices and reads them back through Ermitteln. Expected texts are compared whole, so rewording
 * a message or a reason in the code means changing it here too.
 */
#include "belegexport/auswahl.h"

#include <gtest/gtest.h>

#include "belegexport/muster.h"
#include "betriebe/stamm/betriebe_testbasis.h"

namespace kh::belegexport {
namespace {

// Turns a throwing call into a comparable text. An empty result means that nothing was thrown, so
// a table row can use "" for accepted input. An exception that is not an Error passes through and
// fails the test.
std::string fehlerVon(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(Zeitraum, GrenzenWochenUndTexte) {
  // The month limit counts whole months: January 2024 to January 2027 is 37 months and still
  // passes, one month more does not. The free range below is limited by days instead, so the two
  // limits do not fall on the same date.
  EXPECT_EQ(MonatsGrenzen("2024-01", "2027-01"), std::make_pair(std::string("2024-01-01"), std::string("2027-01-31")));
  EXPECT_EQ(fehlerVon([] { MonatsGrenzen("2024-01", "2027-02"); }), "höchstens drei Jahre auf einmal");
  EXPECT_EQ(fehlerVon([] { MonatsGrenzen("2024-03", "2024-02"); }), "der Zeitraum endet vor seinem Beginn");
  EXPECT_EQ(fehlerVon([] { MonatsGrenzen("2024-03", ""); }), "ungültiger Monat „“");
  Auswahl frei;
  frei.Zeitraum = "frei";
  frei.VonTag = "2024-01-01";
  // The distance between the two dates is 1098 days, which makes 1099 days with both ends counted.
  // The next day is the first one refused.
  frei.BisTag = "2027-01-03";  // 1098 days
  EXPECT_NO_THROW(frei.Grenzen());
  frei.BisTag = "2027-01-04";
  EXPECT_EQ(fehlerVon([&] { frei.Grenzen(); }), "höchstens drei Jahre auf einmal");

  // 2026 starts on a Thursday, so its first ISO week begins on Monday 2025-12-29 and the year has
  // 53 weeks. 2025 has only 52, which is why week 53 is refused there.
  EXPECT_EQ(WocheGrenzen("29.12.2025"), std::make_pair(std::string("2025-12-29"), std::string("2026-01-04")));
  EXPECT_EQ(WocheGrenzen("2026-W53").first, "2026-12-28");
  EXPECT_EQ(fehlerVon([] { WocheGrenzen("2025-W53"); }), "die Kalenderwoche 53 gibt es 2025 nicht");
  EXPECT_EQ(fehlerVon([] { WocheGrenzen("KW 7"); }), "ungültige Kalenderwoche „KW 7“");
  EXPECT_EQ(PeriodeText("2026-W10"), "KW 10/2026");
  EXPECT_EQ(PeriodeText("2026-W05"), "KW 5/2026");
  EXPECT_EQ(PeriodeDatei("2026-W05"), "2026-KW05");
  EXPECT_EQ(PeriodeText("2026-03"), "März 2026");
  EXPECT_EQ(PeriodeText("2026-03-01_2026-03-15"), "01.03.2026 – 15.03.2026");
  EXPECT_EQ(PeriodeDatei("2026-03-01_2026-03-31"), "2026-03-01_bis_2026-03-31");
  // The week number comes from the days and belongs to the ISO year: a week starting in December
  // 2025 reads as week 1 of 2026.
  Auswahl w;
  w.Zeitraum = "woche";
  w.VonTag = "2025-12-29";
  w.BisTag = "2026-01-04";
  EXPECT_EQ(w.ZeitraumText(), "KW 1/2026");
}

TEST(Muster, PlatzhalterUndBereinigung) {
  Muster m{"{jahr}/{monat}/{art}", "{datum}_{nummer}_{partner}", "Bau & Holz: Nord/Süd"};
  EXPECT_EQ(m.OrdnerFuer("2026-03", "eingang"), "2026/03/Eingangsrechnungen");
  // For a week key the year is the ISO year, but the month is that of its Monday: 2026-W01 starts
  // on 2025-12-29 and gives 12.
  m.Ordner = "{jahr}/{kw}/{monat}";
  EXPECT_EQ(m.OrdnerFuer("2026-W01", "ausgang"), "2026/KW01/12");
  // A slash inside a value becomes a hyphen, so the name of a business cannot open another folder
  // level. Only slashes of the pattern itself separate folders.
  m.Ordner = "{monatsname}/{quartal}/{betrieb}";
  EXPECT_EQ(m.OrdnerFuer("2026-11", "ausgang"), "11_November/Q4/Bau_&_Holz-_Nord-Süd");
  m.Ordner = "{zeitraum}";
  EXPECT_EQ(m.OrdnerFuer("2026-01-01_2026-01-15", ""), "2026-01-01_bis_2026-01-15");
  // A doubled slash leaves no empty folder level, and a pattern whose only placeholder is empty
  // gives an empty path.
  m.Ordner = "{jahr}//{art}";
  EXPECT_EQ(m.OrdnerFuer("2026-03", "eingang"), "2026/Eingangsrechnungen");
  m.Ordner = "{art}";
  EXPECT_EQ(m.OrdnerFuer("2026-03", ""), "");

  Beleg b;
  b.Quelle = "document";
  b.ID = 17;
  b.Datum = "2026-03-02";
  b.Art = "ausgang";
  struct Fall {
    std::string nummer, partner, muster;
    double brutto;
    std::string soll;
  };
  // Covers cleaning at the edges and inside a name: leading dots and separators go, repeated ones
  // shrink to one. A minus sign therefore survives in "x_-12,00" but not at the start of the name.
  // If nothing is left, source and ID form the name, and 130 characters are cut to 120.
  for (const auto& f : std::vector<Fall>{
           {"../x", "", "{nummer}", 0, "x"},
           {"a/b", "", "{nummer}", 0, "a-b"},
           {"RE-1", ". Meier  GmbH", "{partner}_{nummer}", 0, "Meier_GmbH_RE-1"},
           {"R--1", "a//b", "{nummer}_{partner}", 0, "R-1_a-b"},
           {"", "", "{betrag}_x", -12, "12,00_x"},
           {"", "", "x_{betrag}", -12, "x_-12,00"},
           {"", "", "{nummer}", 0, "document_17"},
           {std::string(130, 'n'), "", "{nummer}", 0, std::string(120, 'n')},
       }) {
    b.Nummer = f.nummer;
    b.Partner = f.partner;
    b.Brutto = f.brutto;
    m.Datei = f.muster;
    EXPECT_EQ(m.DateiFuer(b), f.soll) << f.muster << " " << f.nummer;
  }

  struct Pruef {
    std::string ordner, datei, fehler;
  };
  // Patterns are checked before any receipt exists. {datum} is refused for folders, while {Jahr}
  // and {} raise no error.
  for (const auto& f : std::vector<Pruef>{
           {"{datum}", "{nummer}", "unbekannter Platzhalter {datum} im Ordnermuster"},
           {"Belege {jahr}/{Jahr}/{}", "{nummer}", ""},
           {"/x/{jahr}", "{nummer}", "das Ordnermuster darf weder „..“ noch „\\“ enthalten und nicht mit „/“ beginnen"},
           {"a\\b", "{nummer}", "das Ordnermuster darf weder „..“ noch „\\“ enthalten und nicht mit „/“ beginnen"},
           {"", "{nummer}/{datum}", "der Dateiname darf keine Ordnertrenner enthalten"},
           {"", "fest", "der Dateiname braucht mindestens einen Platzhalter, sonst überschreiben sich die Belege"},
       })
    EXPECT_EQ(fehlerVon([&] { MusterPruefen(f.ordner, f.datei); }), f.fehler) << f.ordner << " " << f.datei;
}

// Cash-basis taxation: an invoice paid twice in March and once in April
// counts in both months with the part paid there.
TEST(Ermitteln, IstVersteuerungNachZahlungen) {
  betriebe::testbasis::Frisch f;
  int64_t betrieb = betriebe::testbasis::neuerBetrieb(f.db, "Nord");
  // Inserts a locked document and returns its ID, which the payments below need as reference.
  auto dok = [&](const std::string& typ, const std::string& nr, const std::string& datum, const std::string& schema,
                 double brutto) {
    return f.db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`is_locked`, `tax_scheme`, `total_gross`) VALUES (?, ?, ?, ?, 1, ?, ?)",
              {betrieb, typ, nr, datum, schema, brutto})
        .lastInsertId;
  };
  int64_t r1 = dok("invoice", "R-1", "2026-02-20", "standard", 300);
  // Has no payment and is still expected in March, because reverse charge counts by invoice date.
  dok("invoice", "R-2", "2026-03-05", "reverse_charge", 100);
  dok("invoice", "R-3", "2026-03-06", "standard", 50);  // not paid: not selected
  dok("credit_note", "G-1", "2026-03-07", "standard", -20);
  for (auto [datum, betrag] : std::vector<std::pair<const char*, double>>{
           {"2026-03-02", 100}, {"2026-03-20", 50}, {"2026-04-03", 150}})
    f.db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, ?, ?, 'bank')",
              {r1, datum, betrag});
  f.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
            "`status`) VALUES (?, 'E-1', '2026-03-10', 'manual', 'booked'), (?, 'E-2', '2026-03-11', 'manual', "
            "'rejected')",
            {betrieb, betrieb});

  Auswahl a;
  a.BetriebID = betrieb;
  a.Von = "2026-03";
  a.Bis = "2026-04";
  a.Ausgang = a.Eingang = true;
  a.Grundlage = "ist";
  Bestand b = Ermitteln(f.db, a);
  std::vector<std::string> ist;
  for (const auto& x : b.Belege) ist.push_back(x.Periode + " " + x.Nummer + " " + x.Grund);
  // March comes before April, and within March the outgoing receipts precede the incoming one. R-1
  // appears twice, as 150 of its 300 was paid in each month, so both entries are partial payments.
  // The rejected E-2 is missing.
  std::vector<std::string> soll = {
      "2026-03 R-1 Zahlungseingang 02.03.2026, 20.03.2026 (Ist-Versteuerung) – Teilzahlung",
      "2026-03 R-2 Rechnungsdatum (§ 18b UStG bzw. ohne Steuerschuld)",
      "2026-03 G-1 Belegdatum (Gutschrift/Storno)",
      "2026-03 E-1 Rechnungsdatum (Vorsteuer § 15 UStG)",
      "2026-04 R-1 Zahlungseingang 03.04.2026 (Ist-Versteuerung) – Teilzahlung",
  };
  EXPECT_EQ(ist, soll);
  // Only the March payments count here: 100 + 50.
  EXPECT_DOUBLE_EQ(b.Belege[0].Gezahlt, 150);
  EXPECT_EQ(b.Hinweise, std::vector<std::string>{"1 Eingangsrechnung(en) ohne Belegdatei – sie stehen nur in der "
                                                 "Belegliste."});
  a.BetriebID = 0;
  EXPECT_EQ(fehlerVon([&] { Ermitteln(f.db, a); }), "bitte einen Betrieb wählen");
}

}  // namespace
}  // namespace kh::belegexport
