/*
 * Checks the margin, amount and sender line helpers, the storing of the letterhead options, and a
 * complete letter of two pages. The letter is put together by brief(), which shows the order in
 * which the shared pieces have to be called. Letterheads and logo are small PDFs made with the
 * same generator, and the finished letters are examined with qpdf, pdffonts and pdftotext, which
 * the letter test therefore needs.
 */
#include "betriebe/stamm/pdf_brief.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"

namespace kh::betriebe {
namespace {

using pdfgen::testhilfe::ausfuehren;

TEST(PdfBrief, RaenderBetraegeUndErkennung) {
  struct {
    // The rows cover a negative value, NaN, rounding down, a half rounded up, the upper limit and
    // zero.
    double wert, max, soll;
  } rand[] = {{-1, 100, 0}, {NAN, 100, 0}, {12.34, 100, 12.3}, {12.35, 100, 12.4}, {150, 100, 100}, {0, 20, 0}};
  for (auto& r : rand) EXPECT_DOUBLE_EQ(PdfRandWert(r.wert, r.max), r.soll) << r.wert;

  Betrieb b;
  b.PdfMarginBottomExtraMM = 10;
  b.PdfFollowupBottomReduceMM = 25;  // limited to 20
  // Without a business the base comes back even for a follow-up page.
  EXPECT_DOUBLE_EQ(randUnten(nullptr, true, 25), 25);
  EXPECT_DOUBLE_EQ(randUnten(&b, false, 25), 35);
  // 25 + 10 - 20 = 15; with the full 25 as reduction it would be 10.
  EXPECT_DOUBLE_EQ(randUnten(&b, true, 25), 15);
  b.PdfMarginBottomExtraMM = 0;
  EXPECT_DOUBLE_EQ(randUnten(&b, true, 10), 4);  // never below 4

  struct {
    const char* code;
    double betrag;
    const char* text;
  } geld[] = {{"EUR", 1234.5, "1.234,50 €"}, {" eur ", -3, "-3,00 €"}, {"", 0.1, "0,10 €"}, {"usd", 1234.5, "1.234,50 USD"}};
  for (auto& g : geld) EXPECT_EQ(formatMoneyCurrency(g.code, g.betrag), g.text) << g.code;

  EXPECT_TRUE(IstPDFDatei("%PDF-1.7\n"));
  // The signature ends at byte 1005 here and lies within the first 1024. After 1020 blanks it
  // would end at byte 1025, so the next check fails by one byte.
  EXPECT_TRUE(IstPDFDatei(std::string(1000, ' ') + "%PDF-1.4"));
  EXPECT_FALSE(IstPDFDatei(std::string(1020, ' ') + "%PDF-1.4"));
  EXPECT_FALSE(IstPDFDatei("%PDF"));

  b.Name = "Muster GmbH";
  b.AddressLine1 = "Weg 1";
  b.PostalCode = "12345";
  b.City = "Stadt";
  EXPECT_EQ(absenderzeilePDF(b), "Muster GmbH · Weg 1, 12345 Stadt");
  // Mixes "\r\n", a blank line and a single "\r"; all of them must separate lines without leaving
  // an empty part.
  b.PdfSenderBlock = " Zeile A \r\n\r\nZeile B\rZeile C ";
  EXPECT_EQ(absenderzeilePDF(b), "Zeile A · Zeile B · Zeile C");
}

TEST(PdfBrief, BriefpapierOptionenMitGrenzen) {
  testbasis::Frisch f;
  int64_t id = testbasis::neuerBetrieb(f.db, "Optionen GmbH");
  Repository repo(f.db);
  // The three numbers exceed the limit, need rounding and are negative, so they are stored as 100,
  // 12.3 and 0.
  repo.UpdatePdfBriefpapierOptionen(id, true, false, true, 123.45, 12.34, -2);
  Betrieb b = repo.Get(id);
  EXPECT_TRUE(b.PdfLetterheadHideSenderLine);
  EXPECT_FALSE(b.PdfLetterheadHideFooter);
  EXPECT_TRUE(b.PdfFollowupHideFooter);
  EXPECT_DOUBLE_EQ(b.PdfMarginBottomExtraMM, 100);
  EXPECT_DOUBLE_EQ(b.PdfFollowupTopReduceMM, 12.3);
  EXPECT_DOUBLE_EQ(b.PdfFollowupBottomReduceMM, 0);
  b.AnwendenPdfBriefpapierOptionen(false, true, false, 5.55, 99, NAN);
  EXPECT_DOUBLE_EQ(b.PdfMarginBottomExtraMM, 5.6);
  // The reduction at the top has its own limit of 40, unlike the 20 used for the bottom.
  EXPECT_DOUBLE_EQ(b.PdfFollowupTopReduceMM, 40);
  EXPECT_DOUBLE_EQ(b.PdfFollowupBottomReduceMM, 0);
  EXPECT_TRUE(repo.Get(id).PdfLetterheadHideSenderLine);  // in memory only

  repo.UpdateFolgeseitenBriefpapier(id, "uploads/betriebe/folge.pdf");
  EXPECT_EQ(repo.Get(id).PdfLetterheadFollowupPdfPath.value_or(""), "uploads/betriebe/folge.pdf");
  // An empty path reads back as no value, so the business has no follow-up letterhead again.
  repo.UpdateFolgeseitenBriefpapier(id, "");
  EXPECT_FALSE(repo.Get(id).PdfLetterheadFollowupPdfPath.has_value());
}

// Makes a PDF of one page whose only content is a searchable text near the lower edge. Automatic
// page breaks are off so that this low cell cannot start a second page.
std::string briefpapier(const std::string& text) {
  pdfgen::Dokument k;
  k.AddFont("Arial", "", schriften::Datei("LiberationSans", "Regular"));
  k.SetAutoPageBreak(false, 0);
  k.AddPage();
  k.SetFont("Arial", "", 9);
  k.SetXY(20, 288);
  k.Cell(0, 5, text);
  return k.Output();
}

// A letter of two pages with the shared pieces, as the documents draw it.
std::string brief(const Betrieb& b, const std::string& uploads) {
  pdfgen::Dokument pdf;
  // The header and footer callbacks capture this object by reference, so it must live until Output
  // has run.
  pdfFonts fonts = newPdfFonts(pdf, &b, uploads);
  fonts.BasisRandUnten = 25;
  pdf.SetMargins(20, 20, 20);
  pdf.SetFooterFunc([&] { renderPageFooterPlain(pdf, b, fonts); });
  // Runs for each new page and records its kind and whether a letterhead was placed, which the
  // footer reads later. The background comes before logo and text so that these are drawn over it.
  pdf.SetHeaderFunc([&] {
    int n = pdf.PageNo();
    fonts.Folgeseite[n] = n > 1;
    pdf.SetAutoPageBreak(true, randUnten(&b, n > 1, 25));
    fonts.Briefpapier[n] = renderLetterheadPdfBackground(pdf, b, uploads, fonts, n > 1);
    if (n > 1) {
      renderLogo(pdf, b, uploads, fonts);
      renderCompanyContactBlock(pdf, b, fonts);
      // Table rows that continue on a follow-up page start here, below the company block.
      pdf.SetXY(20, 60);
    }
  });
  pdf.AliasNbPages("{nb}");
  pdf.AddPage();
  // Has no effect in these tests, because no font is uploaded and the standard faces return at
  // once.
  fonts.warmDigits(pdf, "footer");
  renderLogo(pdf, b, uploads, fonts);
  std::string absender = absenderzeilePDF(b);
  // The sender line is left out only if the option is set and the first page really has a
  // letterhead.
  if (!absender.empty() && !(b.PdfLetterheadHideSenderLine && fonts.Briefpapier[1])) {
    pdf.SetXY(20, 44);
    fonts.Set(pdf, "address", "", 6.5);
    pdf.Cell(85, 3.5, absender, "", 1);
  }
  renderCompanyContactBlock(pdf, b, fonts);
  pdf.SetXY(20, 100);
  fonts.Set(pdf, "body", "", 10);
  // From y = 100, 34 rows of 5 mm end at 270. The 35th would reach 275, beyond 297 - 25 = 272, so
  // the remaining 11 go to page 2.
  for (int i = 1; i <= 45; ++i) pdf.Cell(0, 5, "Position " + std::to_string(i), "", 1);
  return pdf.Output();
}

TEST(PdfBrief, BriefMitBriefpapierLogoUndFusszeile) {
  testutil::TempDir tmp;
  const std::string up = tmp.path().string();
  std::filesystem::create_directories(tmp.path() / "betriebe");
  testutil::writeFile(tmp.path() / "betriebe/erste.pdf", briefpapier("ERSTSEITEN-BRIEFPAPIER"));
  testutil::writeFile(tmp.path() / "betriebe/folge.pdf", briefpapier("FOLGESEITEN-BRIEFPAPIER"));
  testutil::writeFile(tmp.path() / "betriebe/logo.pdf", briefpapier("LOGO-ALS-PDF"));
  // A valid PNG signature of 8 bytes followed by 6 bytes of text: the logo is found and read, but
  // cannot be drawn.
  testutil::writeFile(tmp.path() / "betriebe/kaputt.png", std::string("\x89PNG\r\n\x1A\nkaputt", 14));
  Betrieb b;
  b.ID = 1;
  b.Name = "Tischlerei Holzwurm & Söhne";
  b.AddressLine1 = "Sägeweg 3";
  b.PostalCode = "01234";
  b.City = "Astdorf";
  b.Phone = "0123 456";
  // Stored paths start with "uploads/", while the files lie directly below the temporary directory
  // that serves as the uploads directory.
  b.PdfLetterheadPdfPath = "uploads/betriebe/erste.pdf";
  b.PdfLetterheadFollowupPdfPath = "uploads/betriebe/folge.pdf";
  b.LogoPath = "uploads/betriebe/logo.pdf";
  b.PdfFooterLeft = "Bank: Sparkasse\nIBAN DE02 1203 0000 0000 2020 51";
  b.PdfFooterCenter = "Geschäftsführer: H. Wurm";
  b.PdfFooterRight = "USt-IdNr. DE123456789";
  std::filesystem::path artefakte = testutil::binaryDir() / "artefakte" / "briefe";
  std::filesystem::create_directories(artefakte);

  std::string pdf = brief(b, up);
  testutil::writeFile(tmp.path() / "brief.pdf", pdf);
  testutil::writeFile(artefakte / "brief.pdf", pdf);
  // The page images are meant for looking at; no check depends on them.
  ausfuehren("pdftoppm -r 60 -png " + tmp.file("brief.pdf") + " " + (artefakte / "brief").string());
  EXPECT_EQ(ausfuehren("qpdf --check " + tmp.file("brief.pdf")).first, 0);
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(ausfuehren("pdffonts " + tmp.file("brief.pdf")).second));
  std::string s1 = ausfuehren("pdftotext -f 1 -l 1 " + tmp.file("brief.pdf") + " -").second;
  std::string s2 = ausfuehren("pdftotext -f 2 -l 2 " + tmp.file("brief.pdf") + " -").second;
  for (const char* t : {"ERSTSEITEN-BRIEFPAPIER", "LOGO-ALS-PDF", "Tischlerei Holzwurm & Söhne", "Seite 1 von 2",
                        "Geschäftsführer: H. Wurm", "IBAN DE02 1203 0000 0000 2020 51", "Position 1",
                        "Tischlerei Holzwurm & Söhne · Sägeweg 3, 01234 Astdorf"})
    EXPECT_NE(s1.find(t), std::string::npos) << t << "\n" << s1;
  for (const char* t : {"FOLGESEITEN-BRIEFPAPIER", "Seite 2 von 2", "Position 45", "USt-IdNr. DE123456789"})
    EXPECT_NE(s2.find(t), std::string::npos) << t << "\n" << s2;
  // The follow-up page must use its own letterhead, not the first page's.
  EXPECT_EQ(s2.find("ERSTSEITEN"), std::string::npos);

  // Letterhead options: no sender line and no footer columns on letterhead
  // pages, the page number stays; a broken logo draws nothing.
  b.PdfLetterheadHideSenderLine = true;
  b.PdfLetterheadHideFooter = true;
  b.LogoPath = "uploads/betriebe/kaputt.png";
  pdf = brief(b, up);
  testutil::writeFile(tmp.path() / "ohne.pdf", pdf);
  testutil::writeFile(artefakte / "brief_ohne_fuss.pdf", pdf);
  std::string o1 = ausfuehren("pdftotext -f 1 -l 1 " + tmp.file("ohne.pdf") + " -").second;
  EXPECT_NE(o1.find("Seite 1 von 2"), std::string::npos);
  EXPECT_EQ(o1.find("Geschäftsführer"), std::string::npos);
  // Searches for the joined form, which only the sender line has; the name alone still appears in
  // the company block.
  EXPECT_EQ(o1.find("Söhne · Sägeweg"), std::string::npos) << o1;
  EXPECT_EQ(o1.find("LOGO-ALS-PDF"), std::string::npos);

  // A letterhead that is no PDF, and one that is damaged: plain pages.
  testutil::writeFile(tmp.path() / "betriebe/erste.pdf", "kein PDF");
  // Carries the PDF signature and so gets past the first check, failing only when its page is
  // placed. The other file is already rejected by the signature.
  testutil::writeFile(tmp.path() / "betriebe/folge.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >>\n%%EOF");
  pdf = brief(b, up);
  testutil::writeFile(tmp.path() / "schlicht.pdf", pdf);
  EXPECT_EQ(ausfuehren("qpdf --check " + tmp.file("schlicht.pdf")).first, 0);
  std::string p = ausfuehren("pdftotext " + tmp.file("schlicht.pdf") + " -").second;
  // The option to hide the footer is still set, but has no effect on pages where no letterhead was
  // placed.
  EXPECT_NE(p.find("Geschäftsführer"), std::string::npos);  // no letterhead: footer shown
  EXPECT_EQ(p.find("BRIEFPAPIER"), std::string::npos);
}

}  // namespace
}  // namespace kh::betriebe
