// Invoice pages per second: one A4 page with letterhead PDF background,
// company block, address, ten lines, totals, footer and an EPC QR code,
// drawn and written to bytes on one core. bench/pdfgen.sh sets it beside
// WeasyPrint rendering the same invoice as HTML.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/pdf_brief.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"

namespace {

using namespace kh;

// Draws the one-page letterhead that the benchmark stores as kopf.pdf: a coloured bar over the
// full 210 mm width and a company line at the foot. The invoice takes it in as a finished PDF
// file, not as drawing calls.
std::string briefpapierBench() {
  pdfgen::Dokument k;
  k.AddFont("Arial", "B", schriften::Datei("LiberationSans", "Bold"));
  // The company line runs from y 288 to 292, close to the edge of a 297 mm page, so a bottom
  // margin with automatic breaks would push it onto a second page.
  k.SetAutoPageBreak(false, 0);
  k.AddPage();
  k.SetFillColor(20, 80, 140);
  k.Rect(0, 0, 210, 8, "F");
  k.SetFont("Arial", "B", 9);
  k.SetXY(20, 288);
  k.Cell(0, 4, "Tischlerei Holzwurm GmbH · Sägeweg 3 · 01234 Astdorf");
  return k.Output();
}

// Builds the document from nothing on each call, fonts and background included, so one call is one
// complete invoice for the timing loop.
std::string rechnung(const betriebe::Betrieb& b, const std::string& uploads) {
  pdfgen::Dokument pdf;
  betriebe::pdfFonts fonts = betriebe::newPdfFonts(pdf, &b, uploads);
  fonts.BasisRandUnten = 25;
  pdf.SetMargins(20, 20, 20);
  // Both callbacks are set before `AddPage`, or page 1 would start without its background. They
  // hold `pdf` and `fonts` by reference, which is fine as both live until `Output` has returned.
  pdf.SetFooterFunc([&] { betriebe::renderPageFooterPlain(pdf, b, fonts); });
  pdf.SetHeaderFunc([&] {
    int n = pdf.PageNo();
    fonts.Folgeseite[n] = n > 1;
    // The bottom margin depends on whether this is page 1 or a later one, so it is set anew as
    // each page begins; 25 repeats `BasisRandUnten`.
    pdf.SetAutoPageBreak(true, betriebe::randUnten(&b, n > 1, 25));
    fonts.Briefpapier[n] = betriebe::renderLetterheadPdfBackground(pdf, b, uploads, fonts, n > 1);
  });
  pdf.AliasNbPages("{nb}");
  pdf.AddPage();
  pdf.SetXY(20, 44);
  fonts.Set(pdf, "address", "", 6.5);
  pdf.Cell(85, 3.5, betriebe::absenderzeilePDF(b), "", 1);
  pdf.Line(20, 47.2, 105, 47.2);
  pdf.SetXY(20, 52);
  fonts.Set(pdf, "address", "", 11);
  pdf.MultiCell(80, 5.2, "Bäckerei Größe & Söhne\nFrau Erika Mustermann\nHauptstraße 5\n12345 Musterstadt");
  betriebe::renderCompanyContactBlock(pdf, b, fonts);
  pdf.SetXY(120, 62);
  fonts.Set(pdf, "body", "", 10);
  pdf.Cell(70, 5, "Astdorf, den 17.12.2026", "", 1, "R");
  pdf.SetXY(20, 92);
  fonts.Set(pdf, "body", "B", 12);
  pdf.Cell(0, 8, "Rechnung RE-2026-0001", "", 1);
  fonts.Set(pdf, "body", "B", 9);
  // The columns add up to 10 + 90 + 20 + 25 + 25 = 170, the 210 mm page less two margins of 20.
  // The rows below use the same widths and the total line splits them as 145 + 25, so change them
  // together.
  pdf.Cell(10, 6, "Pos", "B");
  pdf.Cell(90, 6, "Bezeichnung", "B");
  pdf.Cell(20, 6, "Menge", "B", 0, "R");
  pdf.Cell(25, 6, "Einzelpreis", "B", 0, "R");
  pdf.Cell(25, 6, "Gesamt", "B", 1, "R");
  fonts.Set(pdf, "body", "", 9);
  double summe = 0;
  for (int i = 1; i <= 10; ++i) {
    // Position 1 is 2 × 12.50 = 25.00, position 3 is 1 × 37.50. The ten lines sum to 1337.50 net,
    // 1591.625 with the 19 % added below.
    double preis = 12.5 * i, menge = i % 3 + 1;
    summe += preis * menge;
    pdf.Cell(10, 5, std::to_string(i));
    pdf.Cell(90, 5, "Arbeitsleistung Tischler, Position " + std::to_string(i));
    pdf.Cell(20, 5, std::to_string(int(menge)), "", 0, "R");
    pdf.Cell(25, 5, betriebe::formatMoneyCurrency("EUR", preis), "", 0, "R");
    pdf.Cell(25, 5, betriebe::formatMoneyCurrency("EUR", preis * menge), "", 1, "R");
  }
  fonts.Set(pdf, "body", "B", 10);
  pdf.Cell(145, 6, "Gesamtbetrag", "T");
  pdf.Cell(25, 6, betriebe::formatMoneyCurrency("EUR", summe * 1.19), "T", 1, "R");
  // The fields of this code are told apart by their line position, so the empty lines have to
  // stay.
  pdf.QRCode("BCD\n002\n1\nSCT\n\nTischlerei Holzwurm GmbH\nDE02120300000000202051\nEUR1234.56\n\n\nRE-2026-0001",
             150, 235, 30);
  return pdf.Output();
}

void BM_RechnungsseiteMitBriefpapierUndQR(benchmark::State& state) {
  kh::testutil::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "betriebe");
  kh::testutil::writeFile(tmp.path() / "betriebe" / "kopf.pdf", briefpapierBench());
  betriebe::Betrieb b;
  b.ID = 1;
  b.Name = "Tischlerei Holzwurm GmbH";
  b.AddressLine1 = "Sägeweg 3";
  b.PostalCode = "01234";
  b.City = "Astdorf";
  b.Phone = "0123 456";
  // The path carries the leading uploads/, while the file lies at betriebe/kopf.pdf under the
  // directory passed to `rechnung` as `uploads`.
  b.PdfLetterheadPdfPath = "uploads/betriebe/kopf.pdf";
  b.PdfFooterLeft = "Sparkasse Astdorf\nIBAN DE02 1203 0000 0000 2020 51";
  b.PdfFooterRight = "USt-IdNr. DE123456789";
  // One sample for bench/pdfgen.sh to check with poppler before timing.
  if (const char* muster = std::getenv("KH_PDF_MUSTER")) kh::testutil::writeFile(muster, rechnung(b, tmp.path().string()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string pdf = rechnung(b, tmp.path().string());
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pdf_bytes"] = double(bytes);
  // One item is one invoice, so the reported items per second are invoices per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RechnungsseiteMitBriefpapierUndQR)->Unit(benchmark::kMillisecond);

}  // namespace
