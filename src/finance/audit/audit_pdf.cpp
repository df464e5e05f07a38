// The journal of the audit archive as spreadsheet and as landscape PDF,
// built from the same rows and receipt links as the journal pages.
#include <unordered_map>

#include "common/strings.h"
#include "common/utf8.h"
#include "finance/audit/audit_intern.h"
#include "fmtde/fmtde.h"
#include "odswriter/odswriter.h"
#include "pdfgen/pdfgen.h"

namespace kh::finance {

namespace {


// Description text of the PDF and the spreadsheet: the booking text and,
// when there is one, the status note on a line of its own.
std::string beschreibungPDF(const auditJournalRow& r, const auditBookingStatus& st) {
  // Trimmed first, so a description of blanks alone counts as empty and the note then stands on
  // the first line without a line break before it.
  std::string d = trim(r.Description);
  if (!st.Note.empty()) {
    if (!d.empty()) d += "\n";
    d += st.Note;
  }
  return d;
}

// The second field of a TextLine is its link target; it stays empty here, while the receipt column
// of the spreadsheet fills it.
std::vector<odswriter::TextLine> zeilen(const std::string& text) {
  std::vector<odswriter::TextLine> out;
  for (auto& s : split(text, '\n')) out.push_back({s, ""});
  return out;
}

}  // namespace

// Writes one sheet and returns the finished file as bytes. Rows go out in the order given;
// receipts are looked up by booking ID, and a booking without an entry gets a dash.
std::string auditBuildJournalODS(const std::vector<auditJournalRow>& rows, const auditReceiptLinks& links) {
  odswriter::File f = odswriter::NewFile();
  const std::string blatt = "Buchungsjournal";
  f.SetSheetName("Sheet1", blatt);
  int fett = f.NewStyle(odswriter::Style{odswriter::Font{true}});
  struct spalte {
    const char* kopf;
    double breite;
  };
  // The order here is the column order: z(1) to z(10) below must follow it, the two loops count
  // ten entries, and "J1" is the tenth header cell. A new column changes all of these together.
  static const spalte spalten[] = {{"Status", 12},       {"Datum", 14},           {"Buchung", 18}, {"Beschreibung", 44},
                                   {"Soll", 24},         {"Haben", 24},           {"Papier-Beleg-Nr.", 26},
                                   {"Kostenstelle", 23}, {"Betrag", 17},          {"PDF-Dateien", 42}};
  for (int c = 0; c < 10; ++c) f.SetCellValue(blatt, odswriter::CellName(c + 1, 1), spalten[c].kopf);
  f.SetCellStyle(blatt, "A1", "J1", fett);
  for (int c = 0; c < 10; ++c) {
    std::string col = odswriter::ColumnName(c + 1);
    f.SetColWidth(blatt, col, col, spalten[c].breite);
  }
  // Sheet row 1 holds the header. The flush below goes by sheet row, so it first fires at row
  // 1000, after 999 bookings, and only once all ten cells of that row are set.
  std::int64_t zeile = 2;
  for (const auto& r : rows) {
    auditBookingStatus st = auditJournalStatus(r);
    auto z = [&](int c) { return odswriter::CellName(c, zeile); };
    f.SetCellValue(blatt, z(1), st.Text);
    f.SetCellValue(blatt, z(2), odswriter::Date{r.BookingDate});
    f.SetCellValue(blatt, z(3), r.BookingNumber);
    std::string d = r.Description;
    if (!st.Note.empty()) d += "\n" + st.Note;
    f.SetCellLines(blatt, z(4), zeilen(d));
    f.SetCellValue(blatt, z(5), auditKonto(r.DebitNumber, r.DebitName));
    f.SetCellValue(blatt, z(6), auditKonto(r.CreditNumber, r.CreditName));
    f.SetCellLines(blatt, z(7), zeilen(trim(r.PaperReceiptNumbers).empty() ? "–" : r.PaperReceiptNumbers));
    f.SetCellLines(blatt, z(8), zeilen(auditKonto(r.CostCenterNumber, r.CostCenterName)));
    f.SetCellCurrency(blatt, z(9), r.Amount);
    std::vector<odswriter::TextLine> belege;
    if (auto it = links.find(r.ID); it != links.end())
      // LibreOffice resolves a relative link of a spreadsheet from inside
      // the file, as if it were a folder: one "../" more reaches the
      // folder the spreadsheet lies in.
      for (const auto& l : it->second) belege.push_back({l.Label, "../" + l.Href});
    if (belege.empty()) belege.push_back({"–", ""});
    f.SetCellLines(blatt, z(10), belege);
    // A year of bookings does not stay in memory as cells.
    if (zeile % 1000 == 0) f.FlushRows(blatt);
    ++zeile;
  }
  return f.WriteToBuffer();
}

// Height in millimetres, chosen by character counts and not by the wrapped lines. Three links give
// 1.5 + 4.2 * 3 = 14.1; two give 9.9 and leave the basic 10; from four on the cap of 18 holds. The
// thresholds belong to the column widths and font size used in the drawing.
double auditPDFRowHeight(const auditJournalRow& r, const std::string& description, std::size_t links) {
  double h = runeCount(description) <= 70 ? 10.0 : 13.5;
  if (runeCount(r.PaperReceiptNumbers) > 24) h = std::max(h, 13.5);
  if (links > 1) h = std::max(h, std::min(1.5 + 4.2 * double(links), 18.0));
  return h;
}

namespace {

// The generator's text in the code page, measured as the classic
// generators do: the sum of the advance widths of its characters, cached
// per font and character so that a year of rows is measured quickly.
class journalPDF {
 public:
  // The bottom margin of 10 on a page 210 high puts the automatic break at 200, the same limit
  // platz checks before a row is drawn. "{nb}" is the placeholder that the output replaces with
  // the number of pages.
  explicit journalPDF(int year) : pdf(pdfgen::Format::A4Quer), jahr(year) {
    pdf.AddCoreSansFonts();
    pdf.SetCp1252(true);
    pdf.SetMargins(10, 10, 10);
    pdf.SetAutoPageBreak(true, 10);
    pdf.AliasNbPages("{nb}");
    pdf.SetTitle("Buchungsjournal " + std::to_string(year));
  }

  // Sets the font and the cache key in one step, for example "B/9.000000". A direct pdf.SetFont
  // would leave breite adding up the widths of the font before.
  void schrift(const char* stil, double pt) {
    pdf.SetFont("Helvetica", stil, pt);
    fontKey = std::string(stil) + "/" + std::to_string(pt);
  }

  // Needs a font set through schrift. The library measures a character only when it first appears
  // under the current key; later texts only add up stored widths.
  double breite(const std::string& utf8) {
    auto& tab = breiten[fontKey];
    double w = 0;
    for (std::size_t i = 0; i < utf8.size();) {
      std::size_t start = i;
      char32_t cp = nextRune(utf8, i);
      auto it = tab.find(cp);
      if (it == tab.end()) it = tab.emplace(cp, pdf.StringWidth(utf8.substr(start, i - start))).first;
      w += it->second;
    }
    return w;
  }

  // The characters of a UTF-8 text.
  static std::vector<std::string> zeichen(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t start = i;
      nextRune(s, i);
      out.push_back(s.substr(start, i - start));
    }
    return out;
  }

  // Breaks the text at blanks and draws it line by line from y downwards. It neither looks at the
  // row height nor puts the cursor back, so the caller does both.
  void wrapped(const std::string& text, const std::string& align, double x, double y, double w, double lh) {
    std::string t = trim(text);
    if (t.empty()) t = "–";
    // Filtered before measuring, so that the widths belong to the characters that are really
    // drawn.
    t = pdfgen::Cp1252Filter(t);
    double nutz = std::max(w - 0.5, 1.0);
    std::vector<std::string> lines;
    for (const auto& absatz : split(t, '\n')) {
      std::vector<std::string> woerter;
      std::string wort;
      for (char c : absatz) {
        // Only ASCII blanks part words. The bytes of a multibyte character never match them, so a
        // no-break space keeps its two halves together.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
          if (!wort.empty()) woerter.push_back(std::move(wort));
          // A moved-from string has no defined content; clearing it makes it usable for the next
          // word.
          wort.clear();
        } else {
          wort.push_back(c);
        }
      }
      if (!wort.empty()) woerter.push_back(std::move(wort));
      if (woerter.empty()) {
        // A blank line inside the text keeps its height as an empty line.
        lines.emplace_back();
        continue;
      }
      std::string cur;
      for (auto& wd : woerter) {
        std::string kand = cur.empty() ? wd : cur + " " + wd;
        if (breite(kand) <= nutz) {
          cur = std::move(kand);
          continue;
        }
        if (!cur.empty()) lines.push_back(cur);
        cur.clear();
        // A word wider than the column is cut by characters. The first one is taken even if it
        // alone is too wide, so each round shortens the word and the loop ends.
        while (breite(wd) > nutz) {
          auto zs = zeichen(wd);
          std::string teil = zs[0];
          std::size_t k = 1;
          while (k < zs.size() && breite(teil + zs[k]) <= nutz) teil += zs[k++];
          lines.push_back(teil);
          wd = wd.substr(teil.size());
        }
        cur = wd;
      }
      if (!cur.empty()) lines.push_back(cur);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      pdf.SetXY(x, y + double(i) * lh);
      pdf.Cell(w, lh, lines[i], "", 0, align, false);
    }
  }

  // One line only: line breaks collapse to blanks, and what is too wide loses characters from the
  // end, without an ellipsis.
  std::string cellText(const std::string& text, double w) {
    std::string t = collapseSpace(text);
    if (t.empty()) t = "–";
    t = pdfgen::Cp1252Filter(t);
    double max = std::max(w - 1.5, 2.0);
    auto zs = zeichen(t);
    while (!zs.empty() && breite(t) > max) {
      // Removes the bytes of the last character, so the text and its list of characters stay in
      // step and no character is cut in half.
      t.resize(t.size() - zs.back().size());
      zs.pop_back();
    }
    return t;
  }

  void linked(const std::vector<auditReceiptLink>& links, double x, double y, double w, double lh) {
    if (links.empty()) {
      pdf.SetXY(x, y);
      pdf.Cell(w, lh, "–", "", 0, "L", false);
      return;
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
      pdf.SetXY(x, y + double(i) * lh);
      pdf.Cell(w, lh, cellText(links[i].Label, w), "", 0, "L", false, links[i].Href);
    }
  }

  // Draws at fixed heights and so belongs directly after AddPage. It leaves the cursor at 30 + 6.5
  // = 36.5 mm and the row font of 7.3 points set.
  void kopf() {
    pdf.SetFillColor(240, 244, 248);
    pdf.Rect(10, 10, 277, 16, "F");
    pdf.SetXY(12, 12);
    schrift("B", 14);
    pdf.Cell(190, 6, "Buchungsjournal", "", 0, "L", false);
    schrift("", 9);
    pdf.Cell(73, 6, "Seite " + std::to_string(pdf.PageNo()) + "/{nb}", "", 1, "R", false);
    pdf.SetX(12);
    pdf.Cell(263, 5, "Layout wie HTML-Ansicht · DIN A4 quer", "", 1, "L", false);
    pdf.SetDrawColor(210, 218, 226);
    pdf.Line(10, 28, 287, 28);
    pdf.SetXY(10, 30);
    schrift("B", 7.5);
    pdf.SetFillColor(236, 240, 244);
    pdf.SetDrawColor(200, 208, 216);
    static const std::pair<const char*, double> koepfe[] = {
        {"Status", 20}, {"Datum", 20},           {"Buchung", 22},      {"Beschreibung", 60}, {"Soll", 30},
        {"Haben", 30},  {"Papier-Beleg-Nr.", 28}, {"Kostenstelle", 24}, {"Betrag", 18},       {"PDF-Belege", 35}};
    for (const auto& [t, w] : koepfe) pdf.Cell(w, 6.5, t, "1", 0, std::string(t) == "Betrag" ? "R" : "L", true);
    pdf.Ln(6.5);
    schrift("", 7.3);
  }

  // A row asks for its height plus 1: starting at 189, a row of 10 ends the sum at exactly 200 and
  // stays; starting at 190 it reaches 201 and moves to a new page.
  void platz(double h) {
    if (pdf.GetY() + h > 200) {
      pdf.AddPage();
      kopf();
    }
  }

  pdfgen::Dokument pdf;
  int jahr;
  std::string fontKey;
  // Outer key is the font from fontKey, inner key the character.
  std::unordered_map<std::string, std::unordered_map<char32_t, double>> breiten;
};

}  // namespace

// A month bar appears whenever the month differs from that of the row before, so the rows must
// come sorted by date.
void auditBuildJournalPDF(int year, const std::vector<auditJournalRow>& rows, const auditReceiptLinks& links,
                          const std::filesystem::path& ziel) {
  journalPDF j(year);
  auto& pdf = j.pdf;
  pdf.AddPage();
  j.kopf();
  static const std::vector<auditReceiptLink> keine;
  std::string letzterMonat;
  bool erste = true;
  for (const auto& r : rows) {
    // A date shorter than "2026-02" has no month to stand under; such a row is left out.
    if (r.BookingDate.size() < 7) continue;
    std::string monat = r.BookingDate.substr(0, 7);
    if (erste || monat != letzterMonat) {
      j.platz(12);
      pdf.SetFillColor(247, 249, 251);
      pdf.SetDrawColor(215, 221, 227);
      pdf.SetX(10);
      j.schrift("B", 9);
      pdf.Cell(277, 7, "Monat " + monat.substr(5, 2) + "." + monat.substr(0, 4), "1", 1, "L", true);
      j.schrift("", 7.3);
    }
    erste = false;
    letzterMonat = monat;
    auditBookingStatus st = auditJournalStatus(r);
    std::string beschreibung = beschreibungPDF(r, st);
    std::string kst = auditKonto(r.CostCenterNumber, r.CostCenterName);
    auto it = links.find(r.ID);
    // Both branches are const vectors that outlive the row, so the reference binds without copying
    // the links.
    const auto& ls = it != links.end() ? it->second : keine;
    double h = auditPDFRowHeight(r, beschreibung, ls.size());
    // Must come before GetY, because a page change moves the cursor.
    j.platz(h + 1);
    double top = pdf.GetY();
    pdf.SetDrawColor(220, 225, 230);
    pdf.Rect(10, top, 277, h, "D");
    // Running sums of the heading's column widths from the left edge: 10 + 20 = 30, + 20 = 50, +
    // 22 = 72. The text positions below start one millimetre to the right of them.
    for (double x : {30.0, 50.0, 72.0, 132.0, 162.0, 192.0, 220.0, 244.0, 262.0}) pdf.Line(x, top, x, top + h);
    if (st.BadgeClass == "badge-storno") pdf.SetTextColor(170, 40, 40);
    else if (st.BadgeClass == "badge-cancelled") pdf.SetTextColor(110, 110, 110);
    else pdf.SetTextColor(0, 0, 0);
    j.wrapped(st.Label.empty() ? "Aktiv" : st.Label, "L", 11, top + 1.2, 18, 3.4);
    // The colour marks the status alone; black also has to be back before the next row may draw a
    // page heading.
    pdf.SetTextColor(0, 0, 0);
    j.wrapped(auditDate(r.BookingDate), "L", 31, top + 1.2, 18, 3.4);
    j.wrapped(r.BookingNumber, "L", 51, top + 1.2, 20, 3.4);
    j.wrapped(beschreibung, "L", 73, top + 1, 58, 3.4);
    j.wrapped(auditKonto(r.DebitNumber, r.DebitName), "L", 133, top + 1, 28, 3.4);
    j.wrapped(auditKonto(r.CreditNumber, r.CreditName), "L", 163, top + 1, 28, 3.4);
    j.wrapped(trim(r.PaperReceiptNumbers).empty() ? "–" : r.PaperReceiptNumbers, "L", 193, top + 1, 26, 3.4);
    j.wrapped(kst.empty() ? "–" : kst, "L", 221, top + 1, 22, 3.4);
    pdf.SetXY(245, top + 1.2);
    pdf.Cell(16, 3.4, auditMoney(r.Amount), "", 0, "R", false);
    j.linked(ls, 263, top + 1, 33, 3.8);
    // The cells left the cursor somewhere inside the row. The next row joins directly at the lower
    // edge; the extra millimetre asked of platz is only reserve.
    pdf.SetXY(pdf.LeftMargin(), top + h);
  }
  pdf.SetTextColor(0, 0, 0);
  pdf.SetDrawColor(0, 0, 0);
  // A year of rows is thousands of pages: drawn and finished on disk, not
  // held in memory as the drawing and as the finished file besides.
  pdf.OutputToFile(ziel.string());
}

}  // namespace kh::finance
