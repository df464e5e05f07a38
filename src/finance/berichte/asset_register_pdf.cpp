/*
 * Draws one year's assets as a ten-column landscape table and returns the PDF bytes. Each asset is
 * turned into ten strings and printed with the shared column widths, the column head is drawn
 * again on each page the row loop starts, and a sum row closes the table. The sums come from the
 * caller and are not added up from the rows.
 */
#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "fmtde/fmtde.h"
#include "pdfgen/pdfgen.h"

namespace kh::finance {

namespace {

// The keys are compared exactly; an unknown one gives an empty cell, while "none" prints a dash.
std::string methodeText(const std::string& m) {
  if (m == "linear") return "Linear";
  if (m == "degressive") return "Degressiv";
  if (m == "e_sonder") return "E-Kfz 7(2a)";
  if (m == "gwg") return "GWG";
  if (m == "pool") return "Sammelposten";
  if (m == "none") return "–";
  return "";
}

// Widths in mm, in the order of koepfe and zellen. The first three add up to 86 (24 + 40 + 22),
// the width of the "Summe" cell, so a change to one of them must change that cell too.
constexpr double kBreiten[10] = {24, 40, 22, 22, 24, 22, 22, 22, 24, 22};

}  // namespace

std::string GenerateAssetRegisterPDF(int year, const std::vector<AssetRegisterDetailRow>& rows,
                                     const AssetRegisterDetailSum& sum) {
  try {
    auto doc = NewReportDocument(pdfgen::Format::A4Quer);
    pdfgen::Dokument& pdf = *doc;
    pdf.SetMargins(10, 12, 10);
    pdf.SetAutoPageBreak(true, 15);
    pdf.AddPage();
    pdf.SetFont("Arial", "B", 14);
    pdf.Cell(0, 8, "Anlagenverzeichnis (AVEÜR) " + std::to_string(year), "", 1, "L");
    pdf.SetFont("Arial", "", 8);
    pdf.SetTextColor(100, 100, 100);
    pdf.Cell(0, 5, "Erstellt am: " + ReportTimestamp(), "", 1, "L");
    pdf.SetTextColor(0, 0, 0);
    pdf.Ln(3);

    const std::string koepfe[10] = {"Inv.-Nr.", "Anlage", "Anschaffung", "AK", "Buchwert 1.1.", "Zugang",
                                    "Abgang", "AfA " + std::to_string(year), "Buchwert 31.12.", "Methode"};
    auto kopf = [&] {
      pdf.SetFont("Arial", "B", 8);
      pdf.SetFillColor(241, 245, 249);
      for (int i = 0; i < 10; ++i) pdf.Cell(kBreiten[i], 7, koepfe[i], "1", 0, i < 3 ? "L" : "R", true);
      pdf.Ln(7);
      pdf.SetFont("Arial", "", 8);
    };
    kopf();
    for (const auto& r : rows) {
      // Breaks by hand before the automatic break at 195 mm (210 − 15), so that the head can be
      // repeated. A last row starting at 180 ends at 186 and the 7 mm sum row at 193, still on the
      // same page.
      if (pdf.GetY() > 180) {
        pdf.AddPage();
        kopf();
      }
      const Asset& a = r.Anlage;
      const std::string zellen[10] = {a.InventoryNumber, a.Name, fmtde::formatDateDE(a.AcquisitionDate),
                                      formatEUR(a.AcquisitionCost), formatEUR(r.BeginValue), formatEUR(r.Addition),
                                      formatEUR(r.Disposal),      formatEUR(r.Depreciation), formatEUR(r.EndValue),
                                      methodeText(a.DepreciationMethod)};
      for (int i = 0; i < 10; ++i) pdf.Cell(kBreiten[i], 6, zellen[i], "1", 0, i < 3 ? "L" : "R");
      pdf.Ln(6);
    }
    pdf.SetFont("Arial", "B", 8);
    pdf.SetFillColor(241, 245, 249);
    pdf.Cell(86, 7, "Summe", "1", 0, "L", true);
    const double summen[6] = {sum.AcquisitionCost, sum.BeginValue, sum.Additions,
                              sum.Disposals,       sum.Depreciation, sum.EndValue};
    for (int i = 0; i < 6; ++i) pdf.Cell(kBreiten[3 + i], 7, formatEUR(summen[i]), "1", 0, "R", true);
    pdf.Cell(kBreiten[9], 7, "", "1", 1, "R", true);
    return ReportOutput(pdf);
  } catch (...) {
    rethrowWrapped("PDF konnte nicht erzeugt werden");
  }
}

}  // namespace kh::finance
