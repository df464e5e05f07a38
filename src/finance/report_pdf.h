#pragma once
// The common frame of the report PDFs: the letterhead printed as page header
// and footer on every page, the generic report of titled sections with
// label/amount rows, and the small formatting functions every report and
// export shares. Reports are A4 in millimetres, in the core sans-serif face
// (Liberation Sans), every text filtered to code page 1252.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::pdfgen {
class Dokument;
enum class Format;
}  // namespace kh::pdfgen

namespace kh::finance {

struct ReportLetterhead {
  std::string Title;               // first, bold line of the page header
  std::vector<std::string> Lines;  // further header lines
  std::string City;                // place of the date line; blank: none
  std::string FooterLeft, FooterCenter, FooterRight;
};

struct ReportPdfRow {
  std::string Label;
  std::string Amount;  // printed unchanged
  // The amounts of a section with several columns, one per column head
  // (Amount is then not printed); a missing one leaves its cell empty.
  std::vector<std::string> Amounts = {};
};

struct ReportPdfSection {
  std::string Title;
  std::string Intro;   // empty: none
  std::string Label1;  // empty: "Position"
  std::string Label2;  // empty: "Betrag"
  std::vector<ReportPdfRow> Rows;  // empty: no table
  // The heads of several amount columns (a trial balance's opening
  // balance, debit, credit and balance); empty: the one column Label2.
  std::vector<std::string> Columns = {};
};

// A report document: A4 in the format, millimetres, the core fonts
// registered and the code page 1252 filter switched on.
std::unique_ptr<pdfgen::Dokument> NewReportDocument(pdfgen::Format format);

// The bottom margin of the automatic page break in documents with the
// letterhead: content ends above the page number at 270.2 mm, so that no
// row is printed over the footer.
inline constexpr double kReportBreakMargin = 297 - 270;

// Header and footer of every page from the letterhead (a copy is kept),
// with "Seite %d von {nb}".
void ApplyReportLetterhead(pdfgen::Dokument& pdf, ReportLetterhead lh);

// The document written; a failure of the generator comes back as
// kh::Error "PDF konnte nicht erzeugt werden: …" with its kind kept.
std::string ReportOutput(pdfgen::Dokument& pdf);

// Title, introduction lines and sections under the letterhead, as PDF bytes.
std::string GenerateSimpleReportPDF(const std::string& title, const std::vector<std::string>& introLines,
                                    const std::vector<ReportPdfSection>& sections, const ReportLetterhead& lh);

// "31.01.2026 14:05", now in the business zone.
std::string ReportTimestamp();
// "1.234,56": two decimals, German separators, no currency; an amount that
// rounds to zero has no minus sign.
std::string formatEUR(double amount);
// "1.234,56 EUR", formatEUR with the currency.
std::string germanEUR(double amount);
// "2026-01-31" → "31.01.2026"; any other text unchanged.
std::string fmtDateDE(const std::string& s);

// The business a letterhead falls back to when no sender is set.
struct ReportBusiness {
  std::string Name;
  std::string AddressLine;
};
// The letterhead of the report PDFs from the settings store
// (pdf_header_left, pdf_header_text, pdf_sender_block, org_city and the
// three pdf_footer_* texts); without a business when it is nullopt.
ReportLetterhead reportLetterhead(const db::DB& db, const std::optional<ReportBusiness>& business);

}  // namespace kh::finance
