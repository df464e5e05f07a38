/*
 * Draws the shared parts of a business letter in millimetres on an A4 page whose text ends at x =
 * 190, and computes the margins and texts they need. Uploaded letterheads and logos are read whole
 * into memory, and a drawing failure is logged so that the document still appears. The footer
 * relies on the per-page entries in the pdfFonts object, so the page header code must fill
 * Folgeseite and Briefpapier before the footer is drawn.
 */
#include "betriebe/stamm/pdf_brief.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "betriebe/stamm/unternehmensdaten.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "pdfgen/pdfgen.h"
#include "uploadpath/uploadpath.h"
#include "common/log.h"

namespace kh::betriebe {

namespace {

std::string optBrief(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// Reads an uploaded file below the uploads directory; "" when missing,
// unreadable or above the generator's input limit.
std::string uploadLesen(const std::string& uploadsDir, const std::string& stored) {
  if (trim(stored).empty()) return "";
  std::filesystem::path p = uploadpath::Resolve(uploadsDir, stored);
  std::error_code ec;
  // The overload with an error code reports a missing file or a directory as false instead of
  // throwing.
  if (!std::filesystem::is_regular_file(p, ec)) return "";
  auto n = std::filesystem::file_size(p, ec);
  // The size is checked before reading, so a file above the limit is not loaded into memory.
  if (ec || n > pdfgen::MaxEingabeBytes) return "";
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Trims each line and drops blank ones: " A \r\n\r\nB" gives {"A", "B"}. An empty result tells
// callers to use their automatic text.
std::vector<std::string> zeilenBrief(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& z : split(normalizeNewlines(text), '\n')) {
    std::string t = trim(z);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// Line height in mm for a font size in points.
double zeilenhoehe(double pt) { return pt * 25.4 / 72 * 1.2; }

}  // namespace

std::string normalizeNewlines(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // Skips the "\n" of a "\r\n" pair, which would otherwise become two line breaks.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

double PdfRandWert(double value, double maximum) {
  // The negated comparison also catches NaN, for which `value < 0` would be false too and let it
  // through.
  if (!(value >= 0)) return 0;
  return money::RoundN(std::min(value, maximum), 1);
}

double randUnten(const Betrieb* b, bool folgeseite, double base) {
  if (!b) return base;
  // With base 25, an extra of 10 and a reduction of 25, which is capped at 20, a follow-up page
  // gets 25 + 10 - 20 = 15. Base 10 without extra would give -10 and is raised to 4.
  double r = base + PdfRandWert(b->PdfMarginBottomExtraMM, 100);
  if (folgeseite) r -= PdfRandWert(b->PdfFollowupBottomReduceMM, 20);
  return std::max(r, 4.0);
}

std::string absenderzeilePDF(const Betrieb& b) {
  std::vector<std::string> z = zeilenBrief(optBrief(b.PdfSenderBlock));
  if (z.empty()) return AbsenderzeileAuto(&b);
  return join(z, " · ");
}

std::string formatMoneyCurrency(const std::string& currency, double amount) {
  std::string c = toUpper(trim(currency));
  if (c.empty() || c == "EUR") return fmtde::Money(amount);
  return fmtde::Num(amount, 2) + " " + c;
}

bool IstPDFDatei(std::string_view bytes) { return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos; }

bool renderLetterheadPdfBackground(pdfgen::Dokument& pdf, const Betrieb& b, const std::string& uploadsDir,
                                   pdfFonts& fonts, bool folgeseite) {
  (void)fonts;
  std::string pfad = optBrief(b.PdfLetterheadPdfPath);
  if (folgeseite) {
    std::string folge = optBrief(b.PdfLetterheadFollowupPdfPath);
    // Without a follow-up PDF, the first-page letterhead is used again only if the business wants
    // it on all pages. Otherwise the path stays empty, nothing is read and the function returns
    // false.
    pfad = !trim(folge).empty() ? folge : (b.LetterheadAllPages ? pfad : "");
  }
  std::string bytes = uploadLesen(uploadsDir, pfad);
  if (bytes.empty() || !IstPDFDatei(bytes)) return false;
  try {
    // A damaged PDF can pass the signature check and fail only here. The false returned then
    // matters to callers, which hide the sender line or footer only where a letterhead was really
    // placed.
    pdf.PdfPage(bytes, 1, 0, 0, 210, 297);
    return true;
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Briefpapier-PDF nicht lesbar, der Beleg erscheint ohne Briefpapier: ") + ex.what());
    return false;
  }
}

void renderLogo(pdfgen::Dokument& pdf, const Betrieb& b, const std::string& uploadsDir, pdfFonts& fonts) {
  (void)fonts;
  std::string bytes = uploadLesen(uploadsDir, optBrief(b.LogoPath));
  if (bytes.empty()) return;
  // A width of zero or less means 28 mm. The left edge is 190 - w, here 162, so the logo ends at
  // the right margin whatever its width.
  double w = b.LogoWidthMM > 0 ? b.LogoWidthMM : 28;
  double h = b.LogoHeightMM > 0 ? b.LogoHeightMM : 0;
  try {
    if (IstPDFDatei(bytes))
      pdf.PdfPage(bytes, 1, 190 - w, 12, w, h);
    else
      pdf.Image(bytes, 190 - w, 12, w, h);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Logo im PDF: ") + ex.what());
  }
}

std::vector<std::string> zeilenEinpassen(const pdfgen::Dokument& pdf, const std::string& zeile, double breite) {
  // A cell keeps a margin on both sides of its text, so both count towards the width.
  const double rand = 2 * pdf.CellMargin();
  if (pdf.StringWidth(zeile) + rand <= breite) return {zeile};
  // Break after a " · " or " | " separator first, else at blanks.
  const std::string trenner = zeile.find(" · ") != std::string::npos   ? " · "
                              : zeile.find(" | ") != std::string::npos ? " | "
                                                                       : " ";
  // Cuts at each occurrence of the one chosen separator, then joins parts again while they fit. If
  // "A · B" fits but "A · B · C" does not, the result is {"A · B", "C"}: the separator at the
  // break is dropped.
  std::vector<std::string> teile;
  for (size_t start = 0;;) {
    size_t pos = zeile.find(trenner, start);
    teile.push_back(zeile.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + trenner.size();
  }
  std::vector<std::string> out;
  std::string aktuell;
  for (const auto& t : teile) {
    std::string probe = aktuell.empty() ? t : aktuell + trenner + t;
    // The test for an empty line keeps a part that is too wide by itself from producing an empty
    // line before it; the caller can then shrink its font.
    if (!aktuell.empty() && pdf.StringWidth(probe) + rand > breite) {
      out.push_back(aktuell);
      aktuell = t;
    } else {
      aktuell = probe;
    }
  }
  if (!aktuell.empty()) out.push_back(aktuell);
  return out;
}

double groesseEinpassen(pdfgen::Dokument& pdf, const std::string& text, double breite, double size) {
  const double rand = 2 * pdf.CellMargin();
  double g = size;
  pdf.SetFontSize(g);
  // Shrinks in steps of 0.5 pt and stops at 5 pt even if the text is still too wide. The document
  // keeps the size found, so a caller that needs the old one must set it again.
  while (g > 5 && pdf.StringWidth(text) + rand > breite) {
    g = std::max(5.0, g - 0.5);
    pdf.SetFontSize(g);
  }
  return g;
}

double briefkopfRechts(const Betrieb& b) {
  // The logo stands right at the margin; text keeps 4 mm clear of it.
  if (trim(optBrief(b.LogoPath)).empty()) return 190;
  double w = b.LogoWidthMM > 0 ? b.LogoWidthMM : 28;
  // The default logo gives 190 - 28 - 4 = 158. The floor of 60 leaves room for text beside a very
  // wide logo: 150 mm would otherwise give 36.
  return std::max(60.0, 190 - w - 4);
}

void renderCompanyContactBlock(pdfgen::Dokument& pdf, const Betrieb& b, pdfFonts& fonts) {
  // Every line stays inside the right margin and clear of the logo: a long
  // line breaks at its separators, a word that still does not fit gets a
  // smaller font.
  const double rechtsRand = briefkopfRechts(b);
  // Moves y down by the height of each printed piece, so shrunk pieces also take less space. The
  // caller's y ends below the last one.
  auto zeilenSetzen = [&](const std::vector<std::string>& zeilen, double x, double& y, double size, const char* align) {
    const double breite = rechtsRand - x;
    for (const std::string& z : zeilen) {
      fonts.Set(pdf, "header", "", size);
      for (const std::string& teil : zeilenEinpassen(pdf, z, breite)) {
        double g = groesseEinpassen(pdf, teil, breite, size);
        pdf.SetXY(x, y);
        pdf.Cell(breite, zeilenhoehe(g), teil, "", 0, align);
        y += zeilenhoehe(g);
        pdf.SetFontSize(size);
      }
    }
  };
  std::vector<std::string> rechts = zeilenBrief(optBrief(b.PdfHeaderRight));
  // A right-hand block replaces both title and text on the left; the two are not combined.
  if (!rechts.empty()) {
    double size = b.PdfHeaderRightSize > 0 ? double(b.PdfHeaderRightSize) : 8;
    double y = 20;
    // Keeps at least 40 mm for the block: without a logo it starts at 120 and is 70 wide, with the
    // default logo it starts at 118 and ends at 158.
    zeilenSetzen(rechts, std::min(120.0, rechtsRand - 40), y, size, "R");
  } else {
    std::string titel = trim(optBrief(b.PdfHeaderLeft));
    if (titel.empty()) titel = trim(b.Name);
    double tsize = b.PdfHeaderLeftSize > 0 ? double(b.PdfHeaderLeftSize) : 14;
    fonts.Set(pdf, "header", "B", tsize);
    const double breite = rechtsRand - 20;
    double g = groesseEinpassen(pdf, titel, breite, tsize);
    pdf.SetXY(20, 12);
    pdf.Cell(breite, zeilenhoehe(g), titel, "", 2);
    std::vector<std::string> text = zeilenBrief(optBrief(b.PdfHeaderText));
    if (text.empty()) text = zeilenBrief(KopfzeileTextAuto(&b));
    double size = b.PdfHeaderTextSize > 0 ? double(b.PdfHeaderTextSize) : 8;
    // The text starts where the title cell left the position, so a larger title pushes it down.
    double y = pdf.GetY();
    zeilenSetzen(text, 20, y, size, "L");
  }
  fonts.Set(pdf, "body", "", 8);
}

void absenderzeileSetzen(pdfgen::Dokument& pdf, const std::string& absender, double x, double y, double breite) {
  // Starts from the font size selected at the call and leaves the smaller one in place.
  groesseEinpassen(pdf, absender, breite, pdf.FontSizePt());
  pdf.SetXY(x, y);
  pdf.Cell(breite, 3.5, absender, "", 1, "L");
}

void renderPageFooterPlain(pdfgen::Dokument& pdf, const Betrieb& b, pdfFonts& fonts, const std::string& sprache) {
  int seite = pdf.PageNo();
  // The entry made by the header code decides; without one, each page after the first counts as a
  // follow-up page. The count comes first because operator[] would insert an entry.
  bool folge = fonts.Folgeseite.count(seite) ? fonts.Folgeseite[seite] : seite > 1;
  bool kopf = fonts.Briefpapier.count(seite) && fonts.Briefpapier[seite];
  // Hides the line and the columns only; the page number is printed in any case.
  bool versteckt = b.PdfLayoutMode == "background_only" || (folge && b.PdfFollowupHideFooter) ||
                   (kopf && b.PdfLetterheadHideFooter);
  double size = b.PdfFooterSize > 0 ? double(b.PdfFooterSize) : 8;
  if (!versteckt) {
    pdf.SetDrawColor(0, 0, 0);
    pdf.Line(20, 279, 190, 279);
  }
  double basis = fonts.BasisRandUnten > 0 ? fonts.BasisRandUnten : 25;
  // The page number moves with the bottom margin: 10 mm extra lifts it from 275.2 to 265.2. A
  // reduction gives a negative value, and the cap at 290 keeps the number on the page.
  double extra = randUnten(&b, folge, basis) - basis;
  fonts.Set(pdf, "footer", "", size);
  pdf.SetXY(120, std::min(275.2 - extra, 290.0));
  char text[64];
  std::snprintf(text, sizeof text, sprache == "en" ? "Page %d of {nb}" : "Seite %d von {nb}", seite);
  pdf.Cell(70, 4, text, "", 0, "R");
  if (versteckt) return;
  const std::pair<const std::optional<std::string>*, const char*> spalten[] = {
      {&b.PdfFooterLeft, "L"}, {&b.PdfFooterCenter, "C"}, {&b.PdfFooterRight, "R"}};
  // Three columns of 55 mm with gaps of 2.5 mm fill the width from 20 to 190.
  const double xs[] = {20, 77.5, 135};
  for (int i = 0; i < 3; ++i) {
    std::string t = trim(normalizeNewlines(optBrief(*spalten[i].first)));
    if (t.empty()) continue;
    pdf.SetXY(xs[i], 281);
    // The lines are set tighter than elsewhere: 8 pt gives about 3.39 mm, times 0.85 about 2.88
    // mm.
    pdf.MultiCell(55, zeilenhoehe(size) * 0.85, t, "", spalten[i].second);
  }
}

}  // namespace kh::betriebe
