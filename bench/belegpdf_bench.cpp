// Invoice PDFs per second through the document renderer: one A4 page with
// letterhead PDF background, logo-free company block, sender line, address,
// ten lines, totals per rate, payment texts and the EPC QR code, on one
// core. bench/belegpdf.sh sets it beside WeasyPrint rendering the same
// invoice from HTML.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "money/money.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"

namespace {

void schreiben(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string kopfpapier() {
  kh::pdfgen::Dokument k;
  k.AddFont("Arial", "B", kh::schriften::Datei("LiberationSans", "Bold"));
  k.SetAutoPageBreak(false, 0);
  k.AddPage();
  k.SetFillColor(20, 80, 140);
  k.Rect(0, 0, 210, 8, "F");
  k.SetFont("Arial", "B", 9);
  k.SetXY(20, 288);
  k.Cell(0, 4, "Tischlerei Holzwurm GmbH · Sägeweg 3 · 01234 Astdorf");
  return k.Output();
}

kh::betriebe::Document rechnung10() {
  kh::betriebe::Document d;
  d.ID = 1;
  d.DocumentType = "invoice";
  d.DocumentNumber = "RE-2026-0001";
  d.CustomerName = "Bäckerei Größe & Söhne";
  d.CustomerNumber = "K-1001";
  d.DocumentDate = "2026-12-17";
  d.DueDate = "2026-12-31";
  d.Currency = "EUR";
  d.PaymentMethod = "bank_transfer";
  for (int i = 1; i <= 10; ++i) {
    kh::betriebe::DocumentItem it;
    it.Position = i;
    it.Name = "Arbeitsleistung Tischler, Position " + std::to_string(i);
    it.Quantity = i % 3 + 1;
    it.UnitPriceNet = i;
    it.UnitCode = "HUR";
    it.TaxRate = 19;
    it.LineNet = it.Quantity * it.UnitPriceNet;
    it.LineTax = kh::money::RoundN(it.LineNet * 0.19, 2);
    it.LineGross = it.LineNet + it.LineTax;
    d.SubtotalNet += it.LineNet;
    d.TaxTotal += it.LineTax;
    d.Items.push_back(it);
  }
  d.TaxTotal = kh::money::RoundN(d.TaxTotal, 2);
  d.TotalGross = kh::money::RoundN(d.SubtotalNet + d.TaxTotal, 2);
  return d;
}

void BM_GeneratePDFRechnungMitBriefpapierUndQR(benchmark::State& state) {
  const std::filesystem::path up =
      std::filesystem::temp_directory_path() / ("belegpdf_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(up / "betriebe");
  schreiben(up / "betriebe" / "kopf.pdf", kopfpapier());
  kh::betriebe::Betrieb b;
  b.ID = 1;
  b.Name = "Tischlerei Holzwurm GmbH";
  b.AddressLine1 = "Sägeweg 3";
  b.PostalCode = "01234";
  b.City = "Astdorf";
  b.Phone = "0123 456";
  b.BankName = "Sparkasse Astdorf";
  b.BankIBAN = "DE02120300000000202051";
  b.PdfLetterheadPdfPath = "uploads/betriebe/kopf.pdf";
  b.PdfFooterLeft = "Sparkasse Astdorf\nIBAN DE02 1203 0000 0000 2020 51";
  b.PdfFooterRight = "USt-IdNr.: DE123456789";
  const kh::betriebe::Document d = rechnung10();
  const std::string adresse = "Bäckerei Größe & Söhne\nFrau Erika Mustermann\nHauptstraße 5\n12345 Musterstadt";
  // One sample for bench/belegpdf.sh to check with poppler and zbar first.
  if (const char* muster = std::getenv("KH_PDF_MUSTER"))
    schreiben(muster, kh::betriebe::GeneratePDF(d, b, adresse, up.string()));
  // The same EPC code alone at (5, 5), 32 mm, for the HTML version.
  if (const char* qr = std::getenv("KH_QR_MUSTER")) {
    kh::pdfgen::Dokument q;
    q.AddPage();
    q.QRCode(kh::betriebe::EpcQrDaten(d, b), 5, 5, 32);
    schreiben(qr, q.Output());
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string pdf = kh::betriebe::GeneratePDF(d, b, adresse, up.string());
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  std::filesystem::remove_all(up);
  state.counters["pdf_bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeneratePDFRechnungMitBriefpapierUndQR)->Unit(benchmark::kMillisecond);

}  // namespace
