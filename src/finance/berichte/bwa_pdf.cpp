/*
 * Lays the business analysis out as a portrait PDF: title, info line, four boxes, the table of
 * positions, ratios, an optional monthly table, supplementary figures and a closing note.
 * Everything is drawn from top to bottom at the current height, so each block starts where the one
 * before it ended, after checking that enough of the page is left. BwaSeite draws the rows in a
 * text area 174 mm wide from x = 18. The percentage format and the list of supplementary figures
 * are also available to other reports.
 */
#include <cstdio>

#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "finance/berichte/bwa_layout.h"
#include "pdfgen/pdfgen.h"

namespace kh::finance {

// Rounds to one decimal and then swaps the point for a comma: 12.34 becomes "12.3" and then "12,3
// %". The value is taken as a percentage already and is not multiplied by 100.
std::string bwaProzent(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string t = buf;
  if (auto p = t.find('.'); p != std::string::npos) t[p] = ',';
  return t + " %";
}

// PDF and spreadsheet both take their rows from here, so they show the same figures in the same
// order. There are four entries, or five with unassigned bookings; a count of 2 gives "Nicht
// zugeordnete Buchungen (2)".
std::vector<std::pair<std::string, double>> bwaErgaenzendeAngaben(const vat::BWAResult& r) {
  std::vector<std::pair<std::string, double>> out = {{"Nicht abziehbare Betriebsausgaben", r.NichtAbziehbar},
                                                     {"Privatentnahmen", r.PrivatEntnahmen},
                                                     {"Privateinlagen", r.PrivatEinlagen},
                                                     {"Umsatzsteuer-Saldo der Zahlungen (EÜR)", r.UStZahllast}};
  if (r.UnassignedCount > 0)
    out.emplace_back("Nicht zugeordnete Buchungen (" + std::to_string(r.UnassignedCount) + ")", r.UnassignedNet);
  return out;
}

namespace {

constexpr int kZebra[3] = {247, 249, 251};

struct BwaSeite {
  pdfgen::Dokument& pdf;

  // The columns are 118, 32 and 24 mm wide, together 174, and zeile uses the same widths. Only the
  // last head is fitted to its narrow column; the font it leaves behind may be smaller than 9
  // points.
  void tabellenKopf() {
    pdf.SetFillColor(223, 230, 238);
    pdf.SetFont("Arial", "B", 9);
    pdf.SetX(18);
    pdf.Cell(118, 7, "Position", "", 0, "L", true);
    pdf.Cell(32, 7, "Betrag", "", 0, "R", true);
    bwaPasst(pdf, "% Ges.-Lstg.", "B", 9, 6.5, 24);
    pdf.Cell(24, 7, "% Ges.-Lstg.", "", 1, "R", true);
  }

  // kind: "result", "subtotal", "detail" or "part".
  void zeile(const std::string& kind, const std::string& label, const std::string& betrag,
             const std::string& prozent, bool zebra) {
    const bool ergebnis = kind == "result", summe = kind == "subtotal", teil = kind == "part";
    const std::string stil = ergebnis || summe ? "B" : "";
    const double groesse = ergebnis ? 10.5 : teil ? 8.5 : 9.5;
    const double hoehe = ergebnis ? 7.5 : 6;
    // The font must be set before the label is wrapped, because the line breaks are measured in
    // the current font.
    pdf.SetFont("Arial", stil, groesse);
    auto zeilen = bwaZeilenUmbruch(pdf, teil ? "     " + label : label, 118);
    const double h = double(zeilen.size()) * hoehe;
    // The whole row is kept on one page: a detail label of two lines is 12 mm high and moves to a
    // new page once it would start below 246. The limit of 258 lies above the automatic break at
    // 275 (297 − 22), so the table head can be repeated first.
    if (pdf.GetY() + h > 258) {
      pdf.AddPage();
      tabellenKopf();
    }
    const double t = pdf.GetY();
    bool fuellen = ergebnis || summe || (kind == "detail" && zebra);
    if (fuellen) {
      if (ergebnis) pdf.SetFillColor(214, 231, 245);
      else if (summe) pdf.SetFillColor(233, 239, 246);
      else pdf.SetFillColor(kZebra[0], kZebra[1], kZebra[2]);
      // The background is drawn before the text, which it would otherwise cover.
      pdf.Rect(18, t, 174, h, "F");
    }
    // Set again because tabellenKopf changes the font when a new page was started.
    pdf.SetFont("Arial", stil, groesse);
    for (std::size_t i = 0; i < zeilen.size(); ++i) {
      pdf.SetXY(18, t + double(i) * hoehe);
      pdf.Cell(118, hoehe, zeilen[i], "", 0, "L");
    }
    pdf.SetXY(136, t);
    // Amount and share stand on the first line of a wrapped label and shrink down to 6.5 points if
    // they are too wide for their column.
    bwaPasst(pdf, betrag, stil, groesse, 6.5, 32);
    pdf.Cell(32, hoehe, betrag, "", 0, "R");
    bwaPasst(pdf, prozent, stil, groesse, 6.5, 24);
    pdf.Cell(24, hoehe, prozent, "", 0, "R");
    pdf.SetXY(18, t + h);
    pdf.SetDrawColor(201, 210, 223);
    pdf.Line(18, t + h, 192, t + h);
  }

  // Shades every second line, starting with the second (pos 1). The value's font is set anew,
  // because fitting a long label may have left a smaller size.
  void kennzahl(int pos, const std::string& label, const std::string& wert) {
    pdf.SetX(18);
    const bool zebra = pos % 2 == 1;
    if (zebra) pdf.SetFillColor(kZebra[0], kZebra[1], kZebra[2]);
    bwaPasst(pdf, label, "", 9, 7, 118);
    pdf.Cell(118, 5.5, label, "", 0, "L", zebra);
    pdf.SetFont("Arial", "", 9);
    pdf.Cell(56, 5.5, wert, "", 1, "R", zebra);
  }

  void ueberschrift(const std::string& text) {
    pdf.SetX(18);
    pdf.SetFont("Arial", "B", 11);
    pdf.Cell(174, 6, text, "", 1, "L");
  }
};

}  // namespace

std::string GenerateBWAPDF(const std::string& businessLabel, const std::string& periodLabel,
                           const vat::BWAResult& r, const ReportLetterhead& lh) {
  auto doc = NewReportDocument(pdfgen::Format::A4Hoch);
  pdfgen::Dokument& pdf = *doc;
  pdf.SetMargins(18, 12, 18);
  pdf.SetAutoPageBreak(true, 22);
  ApplyReportLetterhead(pdf, lh);
  pdf.AddPage();
  pdf.SetTextColor(0, 0, 0);
  pdf.SetX(18);
  pdf.SetFont("Arial", "B", 16);
  pdf.Cell(174, 8, "Betriebswirtschaftliche Auswertung", "", 1, "L");
  pdf.SetFont("Arial", "", 10);
  pdf.Cell(174, 5, "Kurzfristige Erfolgsrechnung", "", 1, "L");
  pdf.Ln(1);
  std::string info = "Betrieb: " + businessLabel + "  ·  Zeitraum: " + periodLabel + "  ·  " +
                     (r.TaxationType == "ist" ? "Besteuerung: Ist-Versteuerung (§ 20 UStG)"
                                              : "Besteuerung: Soll-Versteuerung");
  if (r.SmallBusiness) info += "  ·  Kleinunternehmer (§ 19 UStG) – Bruttowerte";
  info += "  ·  Erstellt am: " + ReportTimestamp();
  pdf.SetFont("Arial", "", 9);
  pdf.MultiCell(174, 4.5, info, "", "L");
  pdf.Ln(2);

  const std::pair<std::string, std::string> boxen[4] = {{"Gesamtleistung", germanEUR(r.Gesamtleistung)},
                                                         {"Rohertrag", germanEUR(r.Rohertrag)},
                                                         {"Gesamtkosten", germanEUR(r.Gesamtkosten)},
                                                         {"Vorläufiges Ergebnis", germanEUR(r.VorlaeufigesErg)}};
  bwaKennzahlBoxen(pdf, boxen);

  BwaSeite b{pdf};
  b.tabellenKopf();
  bool zebra = false;
  for (const auto& row : r.Rows) {
    // Shading alternates within a run of details and starts over after any other row: detail,
    // detail, subtotal, detail gives shaded, plain, subtotal colour, shaded. Parts are drawn
    // without shading and do not disturb the alternation.
    if (row.Kind == "detail") zebra = !zebra;
    else zebra = false;
    // With a total output of 0 a dash takes the place of the share.
    b.zeile(row.Kind, row.Label, germanEUR(row.Amount), r.Gesamtleistung != 0 ? bwaProzent(row.Percent) : "–",
            zebra);
    for (const auto& p : row.Parts) b.zeile("part", p.Label, germanEUR(p.Amount), "", false);
  }

  pdf.Ln(6);
  // Heading and five ratios need 6 + 5 × 5.5 = 33.5 mm, so starting at 225 they end at 258.5,
  // before the automatic break.
  if (pdf.GetY() > 225) pdf.AddPage();
  b.ueberschrift("Betriebswirtschaftliche Kennzahlen");
  const std::pair<const char*, double> quoten[5] = {{"Rohertragsquote", r.Rohertragsquote},
                                                    {"Materialeinsatzquote", r.Materialquote},
                                                    {"Personalkostenquote", r.Personalquote},
                                                    {"Kostenquote (ohne Materialeinsatz)", r.Kostenquote},
                                                    {"Umsatzrentabilität", r.Umsatzrentabilita}};
  for (int i = 0; i < 5; ++i) b.kennzahl(i, quoten[i].first, bwaProzent(quoten[i].second));

  if (r.Monate.size() > 1) {
    pdf.Ln(5);
    // Starting at 215, heading and column heads reach down to 227, which leaves room for at least
    // seven months before the row limit of 262.
    if (pdf.GetY() > 215) pdf.AddPage();
    b.ueberschrift("Monatsverlauf");
    pdf.SetFillColor(223, 230, 238);
    pdf.SetX(18);
    const char* koepfe[5] = {"Monat", "Gesamtleistung", "Rohertrag", "Kosten", "Ergebnis"};
    for (int i = 0; i < 5; ++i) {
      // Five columns of 34.8 mm fill the 174 mm; the last cell of each row ends the line.
      bwaPasst(pdf, koepfe[i], "B", 8.5, 6.5, 34.8);
      pdf.Cell(34.8, 6, koepfe[i], "", i == 4 ? 1 : 0, i == 0 ? "L" : "R", true);
    }
    for (std::size_t m = 0; m < r.Monate.size(); ++m) {
      const auto& mo = r.Monate[m];
      if (pdf.GetY() > 262) pdf.AddPage();
      pdf.SetX(18);
      const bool z = m % 2 == 1;
      if (z) pdf.SetFillColor(kZebra[0], kZebra[1], kZebra[2]);
      pdf.SetFont("Arial", "", 8.5);
      pdf.Cell(34.8, 5.5, mo.Label, "", 0, "L", z);
      const double werte[4] = {mo.Erloese, mo.Rohertrag, mo.Kosten, mo.Ergebnis};
      for (int i = 0; i < 4; ++i) {
        const std::string t = germanEUR(werte[i]);
        // Each amount is fitted on its own, so one long figure shrinks without making the others
        // in the row smaller.
        bwaPasst(pdf, t, "", 8.5, 6, 34.8);
        pdf.Cell(34.8, 5.5, t, "", i == 3 ? 1 : 0, "R", z);
      }
    }
  }

  pdf.Ln(5);
  // At most five figures follow: 235 + 6 + 5 × 5.5 = 268.5, still above the automatic break at
  // 275.
  if (pdf.GetY() > 235) pdf.AddPage();
  b.ueberschrift("Ergänzende Angaben");
  const auto ergaenzend = bwaErgaenzendeAngaben(r);
  for (std::size_t i = 0; i < ergaenzend.size(); ++i)
    b.kennzahl(int(i), ergaenzend[i].first, germanEUR(ergaenzend[i].second));

  pdf.Ln(4);
  pdf.SetX(18);
  pdf.SetFont("Arial", "I", 7.5);
  pdf.MultiCell(174, 3.6,
                "Die Auswertung beruht auf den gebuchten Geschäftsvorfällen des gewählten Zeitraums und folgt dem "
                "Aufbau der kurzfristigen Erfolgsrechnung. Das vorläufige Ergebnis entspricht dem Gewinn der "
                "Einnahmen-Überschuss-Rechnung. Es handelt sich um eine unterjährige Auswertung ohne "
                "Abschlussbuchungen; sie ersetzt weder Jahresabschluss noch Steuererklärung.",
                "", "L");
  return pdf.Output();
}

}  // namespace kh::finance
