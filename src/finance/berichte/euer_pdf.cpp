/*
 * Draws the income-surplus statement as an A4 PDF that follows the lines of the official form, and
 * holds the text fitting and figure boxes such a report needs. The amounts arrive finished in the
 * result; the code chooses which lines to show, in net or gross form, and adds nothing up. Rows
 * are placed by absolute coordinates on a grid from 18 to 192 mm, with their own page break, so
 * the drawing cursor has to stand at the next free row after every one. The font is state of the
 * document, and measuring text depends on it being set first.
 */
#include <cmath>

#include "betriebe/stamm/euer_zeilen.h"
#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "finance/berichte/bwa_layout.h"
#include "pdfgen/pdfgen.h"

namespace kh::finance {

// Picks the largest font size at which the text fits the width less 1 mm, going down in steps of
// 0.25, and leaves that font set for the caller's next cell. From 8 to 6 this tries nine sizes.
// Text too wide even at the smallest size is neither cut nor wrapped.
void bwaPasst(pdfgen::Dokument& pdf, const std::string& text, const std::string& style, double von, double bis,
              double width) {
  // The small tolerance keeps a rounding error in the repeated subtraction from skipping the last
  // size.
  for (double s = von; s >= bis - 1e-9; s -= 0.25) {
    pdf.SetFont("Arial", style, s);
    if (pdf.StringWidth(text) <= width - 1) return;
  }
  // Also needed when the steps miss the lower limit: from 8.2 they reach 6.7 and then 6.45, so 6.5
  // itself is never tried in the loop.
  pdf.SetFont("Arial", style, bis);
}

// Breaks the text with the font that is set at the time of the call, so the caller has to choose
// it beforehand. A width of 120 leaves 119 mm for the text.
std::vector<std::string> bwaZeilenUmbruch(pdfgen::Dokument& pdf, const std::string& text, double width) {
  // SplitLines keeps the cell margin on either side; the routine's own
  // allowance is 1 mm in all.
  double rand = pdf.CellMargin();
  auto zeilen = pdf.SplitLines(text, width - 1 + 2 * rand);
  // Empty text still counts as one line; otherwise its row would have no height and the next would
  // be drawn over it.
  if (zeilen.empty()) zeilen.emplace_back();
  return zeilen;
}

// Draws four boxes side by side at the current height. The array reference makes the compiler
// insist on exactly four. A step of 43.5 mm with a width of 41.5 leaves gaps of 2 mm, and the last
// box ends at 19 + 130.5 + 41.5 = 191 mm, 1 mm inside the right edge of the tables.
void bwaKennzahlBoxen(pdfgen::Dokument& pdf, const std::pair<std::string, std::string> (&boxen)[4]) {
  const double s = pdf.GetY();
  for (int i = 0; i < 4; ++i) {
    pdf.SetFillColor(240, 245, 250);
    pdf.SetDrawColor(201, 210, 223);
    pdf.Rect(19 + 43.5 * i, s, 41.5, 16, "FD");
    pdf.SetXY(21 + 43.5 * i, s + 2.5);
    bwaPasst(pdf, boxen[i].first, "", 8, 6, 37.5);
    // The 2 moves the cursor below the label, so the value needs no position of its own.
    pdf.Cell(37.5, 4, boxen[i].first, "", 2, "L");
    bwaPasst(pdf, boxen[i].second, "B", 12, 7, 37.5);
    pdf.Cell(37.5, 7, boxen[i].second, "", 0, "L");
  }
  // The boxes are 16 mm high; the remaining 4 mm are the space before the next element.
  pdf.SetXY(pdf.LeftMargin(), s + 20);
}

namespace {

std::string zeileKZ(int64_t zeile, const std::string& kz) {
  if (zeile <= 0) return "";
  return kz.empty() ? std::to_string(zeile) : std::to_string(zeile) + " / " + kz;
}
std::string zeileKZ(const betriebe::euerLineEntry& e) { return zeileKZ(e.Line, e.Kennzahl); }

// Draws the tables of the statement. The heading band and the rows share three columns of 20, 120
// and 34 mm, together the 174 mm between the margins; changing one means changing both methods.
struct EuerSeite {
  pdfgen::Dokument& pdf;

  void band(const std::string& titel) {
    pdf.SetFillColor(223, 230, 238);
    pdf.SetFont("Arial", "B", 9);
    pdf.SetX(18);
    pdf.Cell(20, 7, "Zeile / KZ", "", 0, "L", true);
    pdf.Cell(120, 7, titel, "", 0, "L", true);
    pdf.Cell(34, 7, "Betrag", "", 1, "R", true);
  }

  // Draws one row whose height follows from its wrapped label; code and amount stand beside the
  // first line. The height is known before anything is drawn, so a row moves to the next page as a
  // whole.
  void zeile(const std::string& kz, const std::string& label, const std::string& betrag, bool eingerueckt,
             bool summe) {
    pdf.SetTextColor(0, 0, 0);
    const std::string stil = summe ? "B" : "";
    const double hoehe = summe ? 6.8 : 5.8;
    const double groesse = eingerueckt ? 8.2 : summe ? 9.5 : 9;
    const std::string text = eingerueckt ? "     " + label : label;
    // Has to precede the wrapping, which measures with the current font.
    pdf.SetFont("Arial", stil, groesse);
    auto zeilen = bwaZeilenUmbruch(pdf, text, 120);
    const double h = double(zeilen.size()) * hoehe;
    // The limit lies above the automatic break at 297 - 22 = 275 mm, so this check comes first and
    // the new page gets its heading band. A normal row of two lines is 11.6 mm high: at 246 it
    // still fits, at 247 it moves.
    if (pdf.GetY() + h > 258) {
      pdf.AddPage();
      band("Position");
    }
    const double t = pdf.GetY();
    // The shading goes down before the text, which it would otherwise cover.
    if (summe) {
      pdf.SetFillColor(233, 239, 246);
      pdf.Rect(18, t, 174, h, "F");
    }
    pdf.SetFont("Arial", "", 8);
    pdf.SetXY(18, t);
    pdf.Cell(20, hoehe, kz, "", 0, "L");
    // Set again because the code column, and a heading band after a page break, have changed the
    // font since the lines were measured.
    pdf.SetFont("Arial", stil, groesse);
    for (std::size_t i = 0; i < zeilen.size(); ++i) {
      pdf.SetXY(38, t + double(i) * hoehe);
      pdf.Cell(120, hoehe, zeilen[i], "", 0, "L");
    }
    pdf.SetXY(158, t);
    // A long amount gets a smaller font instead of a second line, as the row height is already
    // settled by the label.
    bwaPasst(pdf, betrag, stil, groesse, 6.5, 34);
    pdf.Cell(34, hoehe, betrag, "", 0, "R");
    pdf.SetXY(18, t + h);
    pdf.SetDrawColor(201, 210, 223);
    pdf.Line(18, t + h, 192, t + h);
  }
};

}  // namespace

// For a small business the expenses appear gross and all lines about VAT are left out; otherwise
// they appear net, with the input tax as a line of its own. The sums come from the result in both
// cases and must have been calculated to match.
std::string GenerateEuerPDF(bool smallBusiness, const std::string& businessName, const std::string& periodLabel,
                            const vat::EuerResult& r, const ReportLetterhead& lh) {
  const betriebe::EuerVordruckInfo v = betriebe::EuerVordruck();
  auto doc = NewReportDocument(pdfgen::Format::A4Hoch);
  pdfgen::Dokument& pdf = *doc;
  pdf.SetMargins(18, 12, 18);
  pdf.SetAutoPageBreak(true, 22);
  ApplyReportLetterhead(pdf, lh);
  pdf.AddPage();
  pdf.SetX(18);
  pdf.SetTextColor(0, 0, 0);
  pdf.SetFont("Arial", "B", 16);
  pdf.Cell(174, 8, "Einnahmen-Überschuss-Rechnung", "", 1, "L");
  pdf.SetFont("Arial", "", 10);
  pdf.Cell(174, 5, "§ 4 Abs. 3 EStG – Vorbereitungshilfe nach dem Schema der Anlage EÜR", "", 1, "L");
  pdf.Ln(1);
  std::string info = "Betrieb: " + businessName + "  ·  Zeitraum: " + periodLabel +
                     "  ·  Gewinnermittlung: Zufluss/Abfluss (§ 11 EStG)  ·  " +
                     (r.TaxationType == "ist" ? "Umsatzsteuer: Ist-Versteuerung (§ 20 UStG)"
                                              : "Umsatzsteuer: Soll-Versteuerung");
  if (smallBusiness) info += "  ·  Kleinunternehmer (§ 19 UStG) – Bruttowerte";
  info += "  ·  Erstellt am: " + ReportTimestamp();
  pdf.SetFont("Arial", "", 9);
  pdf.MultiCell(174, 4.5, info, "", "L");
  pdf.Ln(2);

  // A negative VAT balance is a refund: -250 is shown as "Vorsteuer-Erstattung" with 250,00 EUR,
  // the label taking over the role of the sign.
  const std::pair<std::string, std::string> boxen[4] = {
      {"Betriebseinnahmen", germanEUR(r.IncomeOfficial)},
      {"Betriebsausgaben", germanEUR(r.ExpenseOfficial)},
      {"Gewinn / Verlust", germanEUR(r.ProfitOfficial)},
      {r.VatPayable < 0 ? "Vorsteuer-Erstattung" : "USt-Zahllast", germanEUR(std::fabs(r.VatPayable))}};
  bwaKennzahlBoxen(pdf, boxen);

  EuerSeite e{pdf};
  // Shortcut for rows whose line, code and label come from the form data.
  auto eintrag = [&](const betriebe::euerLineEntry& en, double betrag, bool summe = false) {
    e.zeile(zeileKZ(en), en.Label, germanEUR(betrag), false, summe);
  };
  e.band("Betriebseinnahmen (Anlage EÜR " + std::to_string(v.Jahr) + ")");
  if (smallBusiness) {
    eintrag(v.Kleinunternehmer, r.SmallBusinessLine12);
  } else {
    // These three lines are printed even at zero, while the rarer ones after them appear only with
    // an amount.
    eintrag(v.Steuerpflichtig, r.NetStandard + r.NetReduced);
    eintrag(v.Steuerfrei, r.NetZero + r.ReverseChargeNet + r.IntraEuNet);
    eintrag(v.VereinnahmteUSt, r.OutputTax);
    if (r.VatRefunded != 0) eintrag(v.ErstatteteUSt, r.VatRefunded);
  }
  if (r.AssetDisposalNet != 0) eintrag(v.Anlagenabgang, r.AssetDisposalNet);
  if (r.UWA.VehicleNet != 0) eintrag(v.KfzNutzung, r.UWA.VehicleNet);
  if (r.UWA.OtherNet != 0) eintrag(v.SonstigeEntnahmen, r.UWA.OtherNet);
  eintrag(v.SummeEinnahmen, r.IncomeOfficial, true);
  pdf.Ln(4);

  e.band("Betriebsausgaben");
  for (const auto& l : r.Expenses) {
    std::string label = l.Label;
    if (l.DavonZeile > 0)
      label += " – davon-Angabe, in Zeile " + std::to_string(l.DavonZeile) + " enthalten, nicht in der Summe";
    // Gross already contains the tax, which is why the separate input tax line further down is
    // skipped for a small business.
    e.zeile(zeileKZ(l.Line, l.Kennzahl), label, germanEUR(smallBusiness ? l.Gross : l.Amount), false, false);
    if (!l.Erlaeuterung.empty()) {
      e.zeile("", l.Erlaeuterung, "", true, false);
      // An explanation takes the place of all further detail: neither the non-deductible amount
      // nor the parts follow.
      continue;
    }
    const double na = smallBusiness ? l.NichtAbziehbarGross : l.NichtAbziehbar;
    if (na != 0) {
      std::string t = "Spalte \"nicht abziehbar\"";
      if (!l.NichtAbziehbarKZ.empty()) t += " (KZ " + l.NichtAbziehbarKZ + ")";
      t += " – mindert den Gewinn nicht, nicht in der Summe";
      e.zeile("", t, germanEUR(na), true, false);
    }
    for (const auto& p : l.Parts)
      e.zeile("", p.Label + (p.NichtAbziehbar ? " (nicht abziehbar)" : ""),
              germanEUR(smallBusiness ? p.Gross : p.Amount), true, false);
  }
  if (!smallBusiness) {
    if (r.InputTax != 0) eintrag(v.Vorsteuer, r.InputTax);
    if (r.VatRemitted != 0) eintrag(v.GezahlteUSt, r.VatRemitted);
  }
  eintrag(v.SummeAusgaben, r.ExpenseOfficial, true);
  pdf.Ln(4);

  e.band("Ermittlung des Gewinns");
  // The label comes from the form data, but the line numbers in the addition are fixed text and
  // have to be checked whenever the form changes.
  e.zeile(zeileKZ(v.Gewinn),
          v.Gewinn.Label +
              " (Zeile 77 abzüglich Zeile 78; außerbuchhalterische Korrekturen der Zeilen 79-90 und 92 nicht "
              "enthalten)",
          germanEUR(r.ProfitOfficial), false, true);

  if (!smallBusiness) {
    pdf.Ln(4);
    e.band("Umsatzsteuer im Zeitraum");
    e.zeile("", "Vereinnahmte Umsatzsteuer", germanEUR(r.OutputTax), false, false);
    e.zeile("", "Gezahlte Vorsteuer", germanEUR(r.InputTax), false, false);
    e.zeile("", r.VatPayable < 0 ? "Vorsteuer-Erstattung" : "USt-Zahllast", germanEUR(std::fabs(r.VatPayable)),
            false, true);
    e.zeile("", "Gewinn nach Nettomethode (zur Information)", germanEUR(r.Profit), false, false);
  }

  // The condition joins the tests of the four rows inside, so the heading never stands without a
  // row. A further row needs its test in both places.
  if (r.NonDeductible != 0 || r.PrivateWithdrawal != 0 || r.PrivateDeposit != 0 || r.UnassignedCount > 0) {
    pdf.Ln(4);
    e.band("Ergänzende Angaben");
    if (r.NonDeductible != 0)
      e.zeile("", "Nicht abziehbare Betriebsausgaben gesamt (Spalte \"nicht abziehbar\", siehe oben je Zeile)",
              germanEUR(r.NonDeductible), false, false);
    if (r.PrivateWithdrawal != 0)
      e.zeile(zeileKZ(v.Entnahmen), v.Entnahmen.Label + " (nachrichtlich)", germanEUR(r.PrivateWithdrawal), false,
              false);
    if (r.PrivateDeposit != 0)
      e.zeile(zeileKZ(v.Einlagen), v.Einlagen.Label + " (nachrichtlich)", germanEUR(r.PrivateDeposit), false,
              false);
    if (r.UnassignedCount > 0)
      e.zeile("",
              "Nicht zugeordnete Buchungen (" + std::to_string(r.UnassignedCount) +
                  ") – bitte einem Betrieb zuordnen",
              germanEUR(r.UnassignedNet), false, false);
  }

  pdf.Ln(4);
  pdf.SetFont("Arial", "I", 7.5);
  pdf.SetTextColor(0, 0, 0);
  pdf.SetX(18);
  pdf.MultiCell(174, 3.6,
                "Vorbereitungshilfe nach dem Schema der Anlage EÜR " + std::to_string(v.Jahr) +
                    " (§ 4 Abs. 3 EStG); Zeilennummern und Kennzahlen (KZ) entsprechen dem amtlichen Vordruck. Die "
                    "amtliche Anlage EÜR ist elektronisch über ELSTER zu übermitteln. Grundlage sind die im System "
                    "erfassten, finalisierten Ausgangsrechnungen, die bezahlten Eingangsrechnungen, die direkt "
                    "erfassten Buchungen und die Abschreibungen (AfA) des Anlagenverzeichnisses im gewählten "
                    "Zeitraum; Ausgaben, die nicht im System erfasst sind, sind gegebenenfalls zu ergänzen.",
                "", "L");
  return pdf.Output();
}

}  // namespace kh::finance
