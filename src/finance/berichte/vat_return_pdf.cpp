/*
 * Renders the figures of a finished VAT calculation as a one-document A4 report and returns its
 * bytes as a string. It calculates no tax: totals, payable amount and differences are printed as
 * they arrive in `r` and `gemeldet`. Control runs straight down the page, from letterhead and
 * heading through the table of form fields to the payable line. A comparison with the filed return
 * follows if one is given, then a closing note. The drawing position, font and fill colour are
 * state of the one PDF object that every step shares, so the order of the calls is the layout.
 */
#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "fmtde/fmtde.h"
#include "pdfgen/pdfgen.h"

namespace kh::finance {

std::string GenerateVatReturnPDF(const std::string& businessName, const std::string& periodLabel,
                                 const vat::Result& r, const ReportLetterhead& lh,
                                 const std::optional<VatReturnGemeldet>& gemeldet) {
  try {
    // `pdf` only refers to the document that `doc` holds, so `doc` has to stay in scope until
    // ReportOutput has produced the result.
    auto doc = NewReportDocument(pdfgen::Format::A4Hoch);
    pdfgen::Dokument& pdf = *doc;
    pdf.SetMargins(20, 12, 20);
    pdf.SetAutoPageBreak(true, kReportBreakMargin);
    // Set before AddPage, because the position read after it has to include the lines the
    // letterhead put on the page.
    ApplyReportLetterhead(pdf, lh);
    pdf.AddPage();
    // Below the title line of the letterhead at 20, and below its further
    // lines when they reach lower.
    pdf.SetXY(20, std::max(20.0, pdf.GetY() + 1));

    pdf.SetFont("Helvetica", "B", 14);
    pdf.Cell(0, 8, "Umsatzsteuer-Voranmeldung", "", 1, "L");
    pdf.SetFont("Helvetica", "", 10);
    pdf.Cell(0, 5.5, businessName + " — Zeitraum " + periodLabel, "", 1, "L");
    // The dates come from the result itself, while `periodLabel` above is the caller's text. Any
    // TaxationType other than exactly "ist", an empty one included, prints as Soll-Besteuerung.
    pdf.Cell(0, 5.5,
             "Zeitraum: " + fmtDateDE(r.PeriodFrom) + " bis " + fmtDateDE(r.PeriodTo) + "   ·   " +
                 (r.TaxationType == "ist" ? "Ist-Besteuerung" : "Soll-Besteuerung"),
             "", 1, "L");
    pdf.Ln(4);

    pdf.SetFont("Helvetica", "B", 9);
    pdf.SetFillColor(235, 238, 235);
    // The widths 16 + 92 + 31 + 31 make 170, the A4 width of 210 less the two side margins of 20.
    // The rows below, the payable line (139 + 31) and the comparison table (16 + 72 + 27 + 27 +
    // 28) keep to the same sum, so a column can only grow at the cost of another.
    pdf.Cell(16, 6, "KZ", "1", 0, "L", true);
    pdf.Cell(92, 6, "Bezeichnung", "1", 0, "L", true);
    pdf.Cell(31, 6, "Bemessung (netto)", "1", 0, "R", true);
    pdf.Cell(31, 6, "Steuer", "1", 1, "R", true);

    // Sets the font on each call, so a bold total does not carry over into the next row. `basis`
    // is ready text rather than a number, which lets totals and input tax rows leave that column
    // empty with "".
    auto zeile = [&](const std::string& kz, const std::string& label, const std::string& basis, double steuer,
                     bool summe) {
      pdf.SetFont("Helvetica", summe ? "B" : "", 9);
      pdf.Cell(16, 5.5, kz, "1", 0, "L");
      pdf.Cell(92, 5.5, label, "1", 0, "L");
      pdf.Cell(31, 5.5, basis, "1", 0, "R");
      pdf.Cell(31, 5.5, germanEUR(steuer), "1", 1, "R");
    };
    // Without `immer` the net base alone decides whether the row appears. The 19 % and 7 % rows
    // pass true and so stand in the table even in a period with no sales.
    auto mitBasis = [&](const char* kz, const char* label, double basis, double steuer, bool immer) {
      if (immer || basis != 0) zeile(kz, label, germanEUR(basis), steuer, false);
    };
    mitBasis("81", "Steuerpflichtige Umsätze 19 %", r.NetStandard, r.TaxStandard, true);
    mitBasis("86", "Steuerpflichtige Umsätze 7 %", r.NetReduced, r.TaxReduced, true);
    // The tax serves as `immer` here: bases at different rates can cancel out while their taxes do
    // not. For example, +100 at 16 % and -100 at 5 % leave a base of 0 but a tax of 11, and the
    // row still prints.
    mitBasis("35/36", "Steuerpflichtige Umsätze zu anderen Steuersätzen", r.NetOther, r.TaxOther,
             r.TaxOther != 0);
    mitBasis("--", "Steuerfreie Umsätze (§ 19 / 0 %)", r.NetZero, 0, false);
    mitBasis("21", "Sonstige Leistungen an EU-Unternehmer (§ 18b)", r.ReverseChargeNet, 0, false);
    mitBasis("60", "Umsätze § 13b Abs. 5 (Empfänger schuldet)", r.ReverseChargeDomesticNet, 0, false);
    mitBasis("43", "Ausfuhrlieferungen (§ 4 Nr. 1a)", r.ExportNet, 0, false);
    mitBasis("45", "Nicht steuerbare Umsätze (Leistungsort Ausland)", r.NonTaxableNet, 0, false);
    mitBasis("48", "Steuerfreie Umsätze ohne Vorsteuerabzug (§ 4 Nr. 8 ff.)", r.ExemptNet, 0, false);
    mitBasis("41", "Innergemeinschaftliche Lieferungen", r.IntraEuNet, 0, false);
    mitBasis("89", "Innergemeinschaftliche Erwerbe zu 19 %", r.IntraEuAcquisitionNet, r.IntraEuAcquisitionTax, false);
    mitBasis("93", "Innergemeinschaftliche Erwerbe zu 7 %", r.IntraEuAcquisition7Net, r.IntraEuAcquisition7Tax,
             false);
    mitBasis("46", "Leistungen § 13b Abs. 1 (EU-Unternehmer)", r.ReverseCharge13bNet, r.ReverseCharge13bTax, false);
    mitBasis("84", "Andere Leistungen § 13b Abs. 2", r.ReverseCharge13bInlandNet, r.ReverseCharge13bInlandTax,
             false);
    zeile("", "Umsatzsteuer gesamt", "", r.OutputTaxTotal, true);
    // 66, 61 and 67 are separate fields of the form that add up to the
    // deductible input tax.
    zeile("66", "Vorsteuer aus Eingangsrechnungen", "", r.InputTaxInvoices, false);
    if (r.InputTaxIntraEu != 0) zeile("61", "Vorsteuer aus innergem. Erwerben", "", r.InputTaxIntraEu, false);
    if (r.InputTax13b != 0) zeile("67", "Vorsteuer aus Leistungen § 13b", "", r.InputTax13b, false);
    // Printed only if 61 or 67 has a figure; with 66 alone the total would merely repeat the row
    // above it.
    if (r.InputTaxIntraEu != 0 || r.InputTax13b != 0)
      zeile("", "Abziehbare Vorsteuer gesamt", "", r.InputTax, false);

    pdf.Ln(1);
    pdf.SetFont("Helvetica", "B", 10);
    // A negative amount changes the label to a refund claim, and the figure below is still passed
    // with its minus sign. Exactly 0 counts as a remaining prepayment.
    pdf.Cell(139, 7, r.Payable < 0 ? "Erstattungsanspruch (KZ 83)" : "Verbleibende USt-Vorauszahlung (KZ 83)", "1", 0,
             "L");
    pdf.Cell(31, 7, germanEUR(r.Payable), "1", 1, "R");
    if (gemeldet) {
      pdf.Ln(5);
      pdf.SetFont("Helvetica", "B", 10);
      pdf.Cell(0, 6, "An das Finanzamt gemeldet am " + fmtde::DateTime(gemeldet->GemeldetAm), "", 1, "L");
      // `Abweichend` picks both the weight and the text: bold with the request for a corrected
      // return, or plain with the confirmation. It is taken as given, not derived from the rows of
      // `Vergleich`.
      pdf.SetFont("Helvetica", gemeldet->Abweichend ? "B" : "", 9);
      pdf.MultiCell(0, 4.5,
                    gemeldet->Abweichend
                        ? "Die Buchungen ergeben heute andere Werte als die übermittelte Voranmeldung. Bitte eine "
                          "berichtigte Voranmeldung für " + gemeldet->Periode +
                              " abgeben und sie danach als „an FA gemeldet“ speichern; die bisher gemeldete Fassung "
                              "bleibt im Verlauf erhalten."
                        : "Die heutigen Werte stimmen mit der übermittelten Voranmeldung überein.",
                    "", "L");
      pdf.Ln(1);
      pdf.SetFont("Helvetica", "B", 9);
      // Filled without setting a colour again, so this header relies on the one chosen for the
      // first table.
      pdf.Cell(16, 6, "KZ", "1", 0, "L", true);
      pdf.Cell(72, 6, "Bezeichnung", "1", 0, "L", true);
      pdf.Cell(27, 6, "gemeldet", "1", 0, "R", true);
      pdf.Cell(27, 6, "aktuell", "1", 0, "R", true);
      pdf.Cell(28, 6, "Differenz", "1", 1, "R", true);
      for (const auto& v : gemeldet->Vergleich) {
        // Leaves out fields that are zero on both sides. One that was filed as 0 and now holds 50,
        // or the reverse, stays, as that is a difference the reader has to see.
        if (v.Filed == 0 && v.Current == 0) continue;
        pdf.SetFont("Helvetica", v.Differs ? "B" : "", 9);
        pdf.Cell(16, 5.5, v.Kennzahl, "1", 0, "L");
        pdf.Cell(72, 5.5, v.Label, "1", 0, "L");
        pdf.Cell(27, 5.5, germanEUR(v.Filed), "1", 0, "R");
        pdf.Cell(27, 5.5, germanEUR(v.Current), "1", 0, "R");
        pdf.Cell(28, 5.5, germanEUR(v.Difference), "1", 1, "R");
      }
    }
    pdf.Ln(6);
    pdf.SetFont("Helvetica", "I", 8);
    pdf.MultiCell(0, 4,
                  "Hinweis: Diese Aufstellung dient der internen Kontrolle und ersetzt nicht die amtliche "
                  "Übermittlung per ELSTER. Werte ohne Gewähr.",
                  "", "L");
    return ReportOutput(pdf);
  } catch (...) {
    // No return follows, so this call has to leave the function by throwing.
    rethrowWrapped("PDF konnte nicht erzeugt werden");
  }
}

}  // namespace kh::finance
