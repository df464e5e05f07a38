/*
 * Writes the business analysis into a workbook and returns its bytes. The first sheet is filled
 * from top to bottom with a running row number, as its length depends on the result; the
 * key-figure sheet uses fixed rows, and the monthly sheet gets one row per month. Small lambdas
 * place text, bold rows and percentages, while amounts go in as currency cells, so they stay
 * numbers.
 */
#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "finance/berichte/bwa_layout.h"
#include "odswriter/odswriter.h"

namespace kh::finance {

std::string GenerateBWAODS(const std::string& businessLabel, const std::string& periodLabel,
                           const vat::BWAResult& r) {
  try {
    using odswriter::CellName;
    odswriter::File f = odswriter::NewFile();
    const int fett = f.NewStyle({odswriter::Font{true}});
    const std::string bwa = "BWA";
    // The new workbook already holds "Sheet1", which is renamed rather than left empty beside the
    // added sheets.
    f.SetSheetName("Sheet1", bwa);
    f.SetColWidth(bwa, "A", "A", 58);
    f.SetColWidth(bwa, "B", "B", 18);
    f.SetColWidth(bwa, "C", "C", 16);
    // The next free row of the first sheet. The call that fills the last cell of a row steps it
    // on, so labels must be written before that call. Normally the table head lands in row 8 and
    // the first position in row 9; the small-business note moves both down by one.
    int z = 1;
    auto text = [&](const std::string& blatt, int col, int row, const std::string& t) {
      f.SetCellValue(blatt, CellName(col, row), t);
    };
    auto fettZeile = [&](const std::string& blatt, int row, int bisSpalte) {
      f.SetCellStyle(blatt, CellName(1, row), CellName(bisSpalte, row), fett);
    };
    text(bwa, 1, z, "Betriebswirtschaftliche Auswertung");
    fettZeile(bwa, z++, 3);
    text(bwa, 1, z++, "Kurzfristige Erfolgsrechnung");
    text(bwa, 1, z, "Betrieb"), text(bwa, 2, z++, businessLabel);
    text(bwa, 1, z, "Zeitraum"), text(bwa, 2, z++, periodLabel);
    text(bwa, 1, z, "Besteuerung");
    text(bwa, 2, z++, r.TaxationType == "ist" ? "Ist-Versteuerung (§ 20 UStG)" : "Soll-Versteuerung");
    // The comma keeps both calls, and with them the step to the next row, under the if.
    if (r.SmallBusiness) text(bwa, 1, z, "Hinweis"), text(bwa, 2, z++, "Kleinunternehmer (§ 19 UStG) – alle Beträge brutto");
    text(bwa, 1, z, "Erstellt am");
    f.SetCellValue(bwa, CellName(2, z++), odswriter::Zeitpunkt{ReportTimestamp()});
    // The shares are percentages, with the one decimal the page shows.
    auto prozent = [&](const std::string& blatt, int col, int row, double v) {
      f.SetCellValue(blatt, CellName(col, row), odswriter::Prozent{v, 1});
    };
    ++z;
    text(bwa, 1, z, "Position"), text(bwa, 2, z, "Betrag"), text(bwa, 3, z, "% Gesamtleistung");
    fettZeile(bwa, z++, 3);
    for (const auto& row : r.Rows) {
      text(bwa, 1, z, row.Label);
      f.SetCellCurrency(bwa, CellName(2, z), row.Amount);
      // Without a total output there is nothing to take a share of, so the cell stays empty.
      if (r.Gesamtleistung != 0) prozent(bwa, 3, z, row.Percent);
      // Totals and subtotals are bold across all three columns; their parts follow indented,
      // without a share.
      if (row.Kind != "detail") fettZeile(bwa, z, 3);
      ++z;
      for (const auto& p : row.Parts) {
        text(bwa, 1, z, "    " + p.Label);
        f.SetCellCurrency(bwa, CellName(2, z++), p.Amount);
      }
    }

    // The rows here are fixed: amounts in 2 to 9, the second head in 11, ratios in 12 to 16, the
    // third head in 18 and the supplementary figures from 19 on. A ninth amount would fill the
    // blank row 10 and a tenth would run into the head in row 11, so the numbers below must move
    // with the lists.
    const std::string kz = "Kennzahlen";
    f.NewSheet(kz);
    f.SetColWidth(kz, "A", "A", 46);
    f.SetColWidth(kz, "B", "B", 20);
    text(kz, 1, 1, "Kennzahl"), text(kz, 2, 1, "Wert");
    fettZeile(kz, 1, 2);
    const std::pair<const char*, double> betraege[8] = {
        {"Gesamtleistung", r.Gesamtleistung}, {"Material- und Wareneinsatz", r.Wareneinsatz},
        {"Rohertrag", r.Rohertrag},           {"Personalkosten", r.Personalkosten},
        {"Gesamtkosten", r.Gesamtkosten},     {"Betriebsergebnis", r.Betriebsergebnis},
        {"Zinsaufwand", r.Zinsaufwand},       {"Vorläufiges Ergebnis", r.VorlaeufigesErg}};
    for (int i = 0; i < 8; ++i) {
      text(kz, 1, 2 + i, betraege[i].first);
      f.SetCellCurrency(kz, CellName(2, 2 + i), betraege[i].second);
    }
    text(kz, 1, 11, "Quote"), text(kz, 2, 11, "Anteil an der Gesamtleistung");
    fettZeile(kz, 11, 2);
    const std::pair<const char*, double> quoten[5] = {{"Rohertragsquote", r.Rohertragsquote},
                                                      {"Materialeinsatzquote", r.Materialquote},
                                                      {"Personalkostenquote", r.Personalquote},
                                                      {"Kostenquote (ohne Materialeinsatz)", r.Kostenquote},
                                                      {"Umsatzrentabilität", r.Umsatzrentabilita}};
    for (int i = 0; i < 5; ++i) text(kz, 1, 12 + i, quoten[i].first), prozent(kz, 2, 12 + i, quoten[i].second);
    text(kz, 1, 18, "Ergänzende Angabe"), text(kz, 2, 18, "Betrag");
    fettZeile(kz, 18, 2);
    const auto ergaenzend = bwaErgaenzendeAngaben(r);
    for (std::size_t i = 0; i < ergaenzend.size(); ++i) {
      text(kz, 1, 19 + int(i), ergaenzend[i].first);
      f.SetCellCurrency(kz, CellName(2, 19 + int(i)), ergaenzend[i].second);
    }

    if (r.Monate.size() > 1) {
      const std::string mv = "Monatsverlauf";
      f.NewSheet(mv);
      f.SetColWidth(mv, "A", "A", 14);
      f.SetColWidth(mv, "B", "E", 18);
      const char* koepfe[5] = {"Monat", "Gesamtleistung", "Rohertrag", "Kosten", "Ergebnis"};
      for (int i = 0; i < 5; ++i) text(mv, 1 + i, 1, koepfe[i]);
      fettZeile(mv, 1, 5);
      int row = 2;
      for (const auto& m : r.Monate) {
        text(mv, 1, row, m.Label);
        // The order must match koepfe: Erloese goes under "Gesamtleistung", Ergebnis under
        // "Ergebnis".
        const double werte[4] = {m.Erloese, m.Rohertrag, m.Kosten, m.Ergebnis};
        for (int i = 0; i < 4; ++i) f.SetCellCurrency(mv, CellName(2 + i, row), werte[i]);
        ++row;
      }
    }
    return f.WriteToBuffer();
  } catch (...) {
    // Called inside the handler, where the current exception is still at hand to be wrapped with
    // this text.
    rethrowWrapped("ODS konnte nicht erzeugt werden");
  }
}

}  // namespace kh::finance
