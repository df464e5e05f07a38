/*
 * Builds the report PDFs by driving a pdfgen::Dokument and fills their letterhead from the
 * settings store. Header and footer are callbacks registered on the document before its first page
 * is added, and the sections then flow below them with automatic page breaks. The callbacks hold a
 * reference to the document, so it has to stay alive and in place until the output is written. The
 * amount and date helpers work on plain values and need no document.
 */
#include "finance/report_pdf.h"

#include <cstdio>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "pdfgen/pdfgen.h"
#include "settings/settings.h"

namespace kh::finance {

namespace {

// Only the space character counts: the empty string is blank, a lone newline is not.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The result has at least one element, because even an empty text yields one empty line;
// reportLetterhead relies on this when it takes the first line.
std::vector<std::string> zeilenVon(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The comparison includes s.size(), so a trailing newline gives a last empty line: "a\n" becomes
  // "a" and "".
  while (start <= s.size()) {
    std::size_t nl = s.find('\n', start);
    std::string z = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Text with Windows line ends is split at '\n', which leaves the '\r' at the end of the line.
    if (!z.empty() && z.back() == '\r') z.pop_back();
    out.push_back(std::move(z));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::unique_ptr<pdfgen::Dokument> NewReportDocument(pdfgen::Format format) {
  auto pdf = std::make_unique<pdfgen::Dokument>(format);
  pdf->AddCoreSansFonts();
  pdf->SetCp1252(true);
  return pdf;
}

void ApplyReportLetterhead(pdfgen::Dokument& pdf, ReportLetterhead lh) {
  // The number of pages is unknown while the footers are drawn, so they print this placeholder,
  // which is replaced by the total when the document is written.
  pdf.AliasNbPages("{nb}");
  pdf.SetHeaderFunc([&pdf, lh] {
    // Returning before the cursor is moved lets the content of a following page start at the top
    // margin.
    if (lh.Title.empty() && lh.Lines.empty()) return;
    pdf.SetXY(20, 12);
    pdf.SetFont("Helvetica", "B", 14);
    pdf.Cell(140, 7, lh.Title, "", 1, "L");
    if (!lh.Lines.empty()) {
      std::string text;
      for (std::size_t i = 0; i < lh.Lines.size(); ++i) text += (i ? "\n" : "") + lh.Lines[i];
      pdf.SetX(20);
      pdf.SetFont("Helvetica", "", 12);
      pdf.MultiCell(90, 5.04, text, "", "L");
    }
    pdf.SetFont("Helvetica", "", 8);
  });
  pdf.SetFooterFunc([&pdf, lh] {
    pdf.SetXY(120, 270.2);
    pdf.SetFont("Helvetica", "", 8);
    pdf.Cell(70, 3.5, "Seite " + std::to_string(pdf.PageNo()) + " von {nb}", "", 0, "R");
    const std::pair<const std::string*, const char*> spalten[] = {
        {&lh.FooterLeft, "L"}, {&lh.FooterCenter, "C"}, {&lh.FooterRight, "R"}};
    // The three columns start at 20, 77.5 and 135 mm and are 55 mm wide, ending at the right
    // margin of 190 mm. The step is taken for a blank text too, so the other columns keep their
    // places.
    double x = 20;
    for (const auto& [text, align] : spalten) {
      if (!blank(*text)) {
        pdf.SetXY(x, 276);
        pdf.MultiCell(55, 3.52, *text, "", align);
      }
      x += 57.5;
    }
  });
}

std::string ReportOutput(pdfgen::Dokument& pdf) {
  try {
    return pdf.Output();
  } catch (...) {
    rethrowWrapped("PDF konnte nicht erzeugt werden");
  }
}

std::string GenerateSimpleReportPDF(const std::string& title, const std::vector<std::string>& introLines,
                                    const std::vector<ReportPdfSection>& sections, const ReportLetterhead& lh) {
  try {
    auto doc = NewReportDocument(pdfgen::Format::A4Hoch);
    pdfgen::Dokument& pdf = *doc;
    pdf.SetMargins(20, 12, 20);
    pdf.SetAutoPageBreak(true, kReportBreakMargin);
    // Has to come before AddPage, or the first page would be made without the letterhead.
    ApplyReportLetterhead(pdf, lh);
    pdf.AddPage();
    std::string stadt = trim(lh.City);
    if (!stadt.empty()) {
      pdf.SetXY(120, 62);
      pdf.SetFont("Arial", "", 10);
      pdf.Cell(70, 5, stadt + ", den " + uhr::zeitText(uhr::jetzt(), "%d.%m.%Y"), "", 1, "R");
    }
    // An absolute position: the title starts at 52 mm whether or not the date line was printed
    // further down.
    pdf.SetXY(20, 52);
    pdf.SetFont("Arial", "B", 12);
    pdf.MultiCell(170, 6, title, "", "L");
    pdf.Ln(1);
    pdf.SetFont("Arial", "", 9);
    for (const auto& z : introLines) {
      if (trim(z).empty()) continue;
      pdf.SetX(20);
      pdf.MultiCell(170, 4.8, z, "", "L");
    }
    pdf.Ln(4);
    for (const auto& s : sections) {
      // Set again for every section, because the table head below changes the fill colour.
      pdf.SetFillColor(241, 245, 249);
      pdf.SetDrawColor(203, 213, 225);
      pdf.SetFont("Arial", "B", 12);
      pdf.Cell(170, 8, s.Title, "1", 1, "L", true);
      if (!s.Intro.empty()) {
        pdf.SetFont("Arial", "", 9);
        pdf.MultiCell(170, 5, s.Intro, "", "L", false);
      }
      if (!s.Rows.empty() && !s.Columns.empty()) {
        // Several amount columns share the width with the label, which is
        // set smaller where it would run into the first amount.
        const double spalte = s.Columns.size() > 4 ? 88.0 / double(s.Columns.size()) : 22;
        // Up to four columns are 22 mm each, beyond that they share 88 mm: one column leaves the
        // label 148 mm, four leave 82 mm, and eight of 11 mm still leave 82 mm.
        const double label = 170 - spalte * double(s.Columns.size());
        // Tries sizes from 9 down to 6.5 points in steps of 0.25 and leaves the first fitting font
        // selected for the next cell. A text too wide even at 6.5 is printed at that size.
        auto passend = [&](const std::string& text, const char* stil) {
          for (double g = 9; g >= 6.5; g -= 0.25) {
            pdf.SetFont("Arial", stil, g);
            if (pdf.StringWidth(text) <= label - 2) return;
          }
        };
        pdf.SetFont("Arial", "B", 9);
        pdf.SetFillColor(248, 250, 252);
        pdf.Cell(label, 7, s.Label1.empty() ? "Position" : s.Label1, "1", 0, "L", true);
        for (size_t i = 0; i < s.Columns.size(); ++i)
          pdf.Cell(spalte, 7, s.Columns[i], "1", i + 1 == s.Columns.size() ? 1 : 0, "R", true);
        for (const auto& r : s.Rows) {
          passend(r.Label, "");
          pdf.Cell(label, 6, r.Label, "1", 0, "L");
          // The label may have left a smaller font selected, so the amounts set their own.
          pdf.SetFont("Arial", "", 8.5);
          for (size_t i = 0; i < s.Columns.size(); ++i)
            pdf.Cell(spalte, 6, i < r.Amounts.size() ? r.Amounts[i] : "", "1", i + 1 == s.Columns.size() ? 1 : 0, "R");
        }
      } else if (!s.Rows.empty()) {
        pdf.SetFont("Arial", "B", 9);
        pdf.SetFillColor(248, 250, 252);
        pdf.Cell(130, 7, s.Label1.empty() ? "Position" : s.Label1, "1", 0, "L", true);
        pdf.Cell(40, 7, s.Label2.empty() ? "Betrag" : s.Label2, "1", 1, "R", true);
        pdf.SetFont("Arial", "", 9);
        for (const auto& r : s.Rows) {
          pdf.Cell(130, 6, r.Label, "1", 0, "L");
          pdf.Cell(40, 6, r.Amount, "1", 1, "R");
        }
      }
      pdf.Ln(4);
    }
    return ReportOutput(pdf);
  } catch (...) {
    rethrowWrapped("PDF konnte nicht erzeugt werden");
  }
}

std::string ReportTimestamp() { return uhr::zeitText(uhr::jetzt(), "%d.%m.%Y %H:%M"); }

std::string formatEUR(double amount) {
  std::string t = fmtde::Num(amount, 2);
  // Drops the sign only when no digit other than zero is left after rounding: "-0,00" becomes
  // "0,00", while "-12,30" keeps its minus.
  if (!t.empty() && t[0] == '-' && t.find_first_of("123456789") == std::string::npos) t.erase(0, 1);
  return t;
}

std::string germanEUR(double amount) { return formatEUR(amount) + " EUR"; }

std::string fmtDateDE(const std::string& s) {
  if (s.size() != 10) return s;
  return fmtde::formatDateDE(s);
}

ReportLetterhead reportLetterhead(const db::DB& db, const std::optional<ReportBusiness>& business) {
  ReportLetterhead lh;
  lh.Title = trim(settings::Get(db, "pdf_header_left", ""));
  std::string kopf = trim(settings::Get(db, "pdf_header_text", ""));
  if (!kopf.empty()) lh.Lines = zeilenVon(kopf);
  // The sender is consulted only for a missing title. Lines from pdf_header_text stay even then,
  // and the sender's further lines are used only when there are none.
  if (lh.Title.empty()) {
    std::vector<std::string> absender;
    std::string block = trim(settings::Get(db, "pdf_sender_block", ""));
    if (!block.empty()) {
      absender = zeilenVon(block);
    } else if (business) {
      std::string z = business->Name;
      if (!business->AddressLine.empty()) z += (z.empty() ? "" : " · ") + business->AddressLine;
      absender.push_back(z);
    }
    if (!absender.empty()) {
      lh.Title = absender[0];
      if (lh.Lines.empty()) lh.Lines.assign(absender.begin() + 1, absender.end());
    }
  }
  lh.City = settings::Get(db, "org_city", "");
  lh.FooterLeft = settings::Get(db, "pdf_footer_left", "");
  lh.FooterCenter = settings::Get(db, "pdf_footer_center", "");
  lh.FooterRight = settings::Get(db, "pdf_footer_right", "");
  return lh;
}

}  // namespace kh::finance
