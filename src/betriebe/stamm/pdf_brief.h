#pragma once
// The pieces of the A4 letter that every printed document of a business
// shares: letterhead background, logo, company block, page footer, margins,
// sender line and amounts with currency.
#include <string>
#include <string_view>
#include <vector>

namespace kh::pdfgen {
class Dokument;
}

namespace kh::betriebe {

struct Betrieb;
class pdfFonts;

// 0 for a negative value (or not a number), else the smaller of value and
// maximum, rounded half away from zero to 0.1.
double PdfRandWert(double value, double maximum);
// Bottom margin of a page: base plus the extra bottom margin, less the
// follow-page reduction on follow-up pages, at least 4; base alone without
// business.
double randUnten(const Betrieb* b, bool folgeseite, double base);
// The sender line above the recipient address.
std::string absenderzeilePDF(const Betrieb& b);
// "1.234,50 €" for EUR or no code, else "1.234,50 USD".
std::string formatMoneyCurrency(const std::string& currency, double amount);
// The text "%PDF-" occurs within the first 1024 bytes.
bool IstPDFDatei(std::string_view bytes);

// Places the first-page or follow-up letterhead PDF of the business as the
// background of the current page; false when there is none or it cannot be
// used (the error is swallowed).
bool renderLetterheadPdfBackground(pdfgen::Dokument& pdf, const Betrieb& b, const std::string& uploadsDir,
                                   pdfFonts& fonts, bool folgeseite);
// The business logo (image or first page of a PDF) at the top right; draws
// nothing when it is missing or unreadable.
void renderLogo(pdfgen::Dokument& pdf, const Betrieb& b, const std::string& uploadsDir, pdfFonts& fonts);
// The company block of the header area; leaves role "body" at 8 pt selected.
void renderCompanyContactBlock(pdfgen::Dokument& pdf, const Betrieb& b, pdfFonts& fonts);
// The sender line above the address field in the current font, made smaller
// until it fits the width.
void absenderzeileSetzen(pdfgen::Dokument& pdf, const std::string& absender, double x, double y, double breite);
// The line broken into lines no wider than `breite` mm in the current font
// (after " · " or " | " separators, else at blanks); a single too long word
// stays.
std::vector<std::string> zeilenEinpassen(const pdfgen::Dokument& pdf, const std::string& zeile, double breite);
// Sets and gives the font size, at most `size` and at least 5 pt, at which
// the text fits `breite` mm.
double groesseEinpassen(pdfgen::Dokument& pdf, const std::string& text, double breite, double size);
// The right edge of the letterhead text: the margin, or 4 mm left of the logo.
double briefkopfRechts(const Betrieb& b);
// Footer line, page number "Seite n von {nb}" ("Page n of {nb}" for the
// language "en") and the three footer columns.
void renderPageFooterPlain(pdfgen::Dokument& pdf, const Betrieb& b, pdfFonts& fonts, const std::string& sprache = "de");

}  // namespace kh::betriebe
