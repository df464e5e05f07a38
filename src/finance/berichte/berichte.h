#pragma once
// The report PDFs of the tax figures and the asset register. Each writer
// returns the file bytes or throws kh::Error "PDF konnte nicht erzeugt
// werden: …".
#include <string>
#include <optional>
#include <vector>

#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/tagegeld.h"
#include "finance/report_pdf.h"
#include "vat/vat.h"

namespace kh::finance {

// The return filed for the period beside today's figures, as the VAT
// return page shows it.
struct VatReturnGemeldet {
  std::string GemeldetAm;  // stored date-time of the filed version
  std::string Periode;     // the period as the page names it
  std::vector<vat::FiledDifference> Vergleich;
  bool Abweichend = false;
};

// The advance VAT return of one business and period as a one-page control
// sheet with the letterhead; for a period already filed, the filed, current
// and difference figures and, where they differ, the hint to file a
// corrected return.
std::string GenerateVatReturnPDF(const std::string& businessName, const std::string& periodLabel,
                                 const vat::Result& r, const ReportLetterhead& lh,
                                 const std::optional<VatReturnGemeldet>& gemeldet = std::nullopt);

// The EÜR after the scheme of the Anlage EÜR with the letterhead; a small
// business is shown with gross amounts. A failure of the generator is
// thrown unchanged.
std::string GenerateEuerPDF(bool smallBusiness, const std::string& businessName, const std::string& periodLabel,
                            const vat::EuerResult& r, const ReportLetterhead& lh);

// "12,3 %": one decimal with a decimal comma.
std::string bwaProzent(double v);
// The short business analysis as a PDF with the letterhead (a failure of
// the generator is thrown unchanged) and as a spreadsheet with the sheets
// "BWA", "Kennzahlen" and, for more than one month, "Monatsverlauf"
// (a failure throws "ODS konnte nicht erzeugt werden: …", no file).
std::string GenerateBWAPDF(const std::string& businessLabel, const std::string& periodLabel,
                           const vat::BWAResult& r, const ReportLetterhead& lh);
std::string GenerateBWAODS(const std::string& businessLabel, const std::string& periodLabel,
                           const vat::BWAResult& r);

// Everything the EÜR of the business and period was computed from, in six
// sheets for audit. Any failed read or write throws; no file is built then.
std::string EuerAuditODS(const vat::Repository& repo, int64_t betrieb, const std::string& businessName,
                         const std::string& from, const std::string& to, const vat::EuerResult& r);

// "2026-03-05" and "2026-03-05 10:15:00" → "05.03.2026"; any other text
// unchanged.
std::string euerODSDate(const std::string& s);
// The advance VAT return laid open for audit: overview, outgoing and
// incoming invoices, the VAT bookings (when there are any) and the form
// numbers. A failed read or write throws; no file is built then.
std::string VatReturnAuditODS(const vat::Repository& repo, int64_t betrieb, const std::string& businessName,
                              const std::string& from, const std::string& to, const std::string& taxation,
                              const std::string& createdAt, const vat::Result& r);
// The documents and bookings behind one position of the return.
std::string VatReturnDetailODS(const std::string& businessName, const std::string& positionLabel,
                               const std::string& from, const std::string& to, const std::string& periodText,
                               const std::string& taxationText, const std::string& createdAt,
                               const std::vector<vat::EuerIncomeDocumentRow>& outgoing,
                               const std::vector<vat::IncomingRow>& incoming,
                               const std::vector<vat::BookingRow>& bookings);

// The receipts and bookings behind one EÜR expense line (sheet "Übersicht"
// names the position as "Zeile %d – label" when the line is above 0), and
// the documents and bookings behind one income bucket. Every row is
// written; a failure throws and no file is built.
std::string EuerCategoryDetailODSExact(const std::string& businessName, const std::string& label, int64_t line,
                                       const std::string& from, const std::string& to, const std::string& basis,
                                       const std::string& createdAt,
                                       const std::vector<vat::EuerExpenseInvoiceRow>& invoices,
                                       const std::vector<vat::ExpenseBookingRow>& bookings);
std::string EuerIncomeDetailODSExact(const std::string& businessName, const std::string& label,
                                     const std::string& from, const std::string& to, const std::string& basis,
                                     const std::string& createdAt,
                                     const std::vector<vat::EuerIncomeDocumentRow>& documents,
                                     const std::vector<vat::EuerIncomeBookingRow>& bookings);

// The asset register of the year as a landscape table (no letterhead);
// the sums are printed as given.
std::string GenerateAssetRegisterPDF(int year, const std::vector<AssetRegisterDetailRow>& rows,
                                     const AssetRegisterDetailSum& sum);
// The register as a spreadsheet (sheet "AVEÜR <year>") and the low-value
// list with its pool sheet; a failure throws and no file is returned.
std::string AssetRegisterODS(int year, const std::vector<AssetRegisterDetailRow>& rows,
                             const AssetRegisterDetailSum& sum);
std::string GWGVerzeichnisODS(int year, const std::vector<GWGZeile>& gwg, const std::vector<GWGZeile>& pool);
// "Linear", "Degressiv", "GWG", "Sammelposten", "–", "E-Fahrzeug § 7 Abs. 2a"; "" otherwise.
std::string assetMethodLabel(const std::string& method);

// The per-diem rows of a view as a spreadsheet (sheets "Übersicht" and the
// view's own) and as a landscape PDF; the total is open plus booked sum.
std::string PerDiemODS(const std::vector<PerDiemFilteredEntry>& rows, const std::string& businessName,
                       const std::string& viewLabel, const std::string& from, const std::string& to,
                       double openSum, double bookedSum, const std::string& search);
std::string PerDiemPDF(const std::vector<PerDiemFilteredEntry>& rows, const std::string& businessName,
                       const std::string& viewLabel, const std::string& from, const std::string& to,
                       double openSum, double bookedSum, const std::string& search);

}  // namespace kh::finance
