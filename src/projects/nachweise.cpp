// The proof PDFs of a construction site: hours statement, daily or Regie
// report, construction diary, measurement and acceptance protocol. One
// page frame (A4 portrait, Helvetica, text in Windows-1252) and a few
// building blocks: section, text, table, photo grid, attachments and the
// signature block. Pictures that cannot be placed never fail a document.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "fmtde/fmtde.h"
#include "pdfgen/pdfgen.h"
#include "projects/intern.h"
#include "projects/projects.h"
#include "uploadpath/uploadpath.h"

namespace kh::projects {

namespace {

// Millimetres on a 210 wide A4 page: 18 margin, 174 usable, 18 margin. The column widths of each
// table below add up to 174, for instance 20+34+22+14+66+18 for the hours statement, so a widened
// column has to take its space from another one.
constexpr double kRand = 18, kBreite = 174;

// Formats with two decimals and a point, the common base of stundenDE and geldDE. A tiny negative
// such as -0.001 prints as "-0.00" and is turned into "0.00", so that no minus sign stands before
// a zero.
std::string zweiStellen(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  if (s == "-0.00") s = "0.00";
  return s;
}

// The building blocks share one cursor and one current font inside pdf, which is public so that
// the document functions can draw between the blocks. A block starts where the last one left the
// cursor, so each has to leave it below its own output. The footer callback holds this, therefore
// the object must stay where it was constructed; the document functions keep it as a local and
// return the bytes.
class nachweisPDF {
 public:
  nachweisPDF(const std::string& titel, const NachweisKopf& k) {
    pdf.AddCoreSansFonts();
    pdf.SetCp1252(true);
    pdf.SetMargins(kRand, 16, kRand);
    // The automatic break comes at 297 - 18 = 279 mm. The footer at 285 lies below that, in the
    // strip that content leaves free.
    pdf.SetAutoPageBreak(true, 18);
    pdf.AliasNbPages();
    const std::string projekt = k.Projekt;
    // Title and project are captured by value because the callback still runs for later pages,
    // when the constructor's arguments are gone.
    pdf.SetFooterFunc([this, titel, projekt] {
      pdf.SetXY(kRand, pdf.PageHeight() - 12);
      pdf.SetFont("Helvetica", "", 7);
      pdf.SetTextColor(120, 120, 120);
      // The {nb} mark stands for the total page count, which is not known until the last page
      // exists; AliasNbPages above turns the replacement on.
      pdf.Cell(0, 4, titel + " \u00b7 " + projekt + " \u00b7 Seite " + std::to_string(pdf.PageNo()) + "/{nb}", "", 0,
               "C");
      pdf.SetTextColor(0, 0, 0);
    });
    pdf.AddPage();
    pdf.SetFont("Helvetica", "", 8);
    pdf.SetTextColor(100, 100, 100);
    pdf.Cell(0, 4, k.Betrieb, "", 1, "R");
    pdf.SetTextColor(0, 0, 0);
    pdf.SetFont("Helvetica", "B", 15);
    pdf.Cell(0, 8, titel, "", 1, "L");
    pdf.SetFont("Helvetica", "", 9);
    for (const auto& [label, wert] : std::vector<std::pair<std::string, std::string>>{
             {"Projekt", k.Projekt}, {"Kunde", k.Kunde}, {"Einsatzort", k.Ort}, {"", k.Zusatz}}) {
      // A blank value drops its whole line, label included, so the head shrinks to what is known.
      // Zusatz has no label and therefore starts at the left margin and not behind the 28 mm label
      // column.
      if (trim(wert).empty()) continue;
      pdf.SetX(kRand);
      if (!label.empty()) {
        pdf.SetFont("Helvetica", "B", 9);
        pdf.Cell(28, 5, label + ":", "", 0, "L");
      }
      pdf.SetFont("Helvetica", "", 9);
      pdf.Cell(0, 5, wert, "", 1, "L");
    }
    pdf.SetXY(kRand, pdf.GetY() + 3);
  }

  // Leaves Helvetica 9 regular behind, which the text blocks after it rely on.
  void abschnitt(const std::string& t) {
    pdf.SetXY(kRand, pdf.GetY() + 2);
    pdf.SetFont("Helvetica", "B", 10);
    pdf.SetFillColor(241, 245, 249);
    pdf.Cell(0, 6, t, "", 1, "L", true);
    pdf.SetFont("Helvetica", "", 9);
    pdf.SetXY(kRand, pdf.GetY() + 1);
  }

  // Writes in the font in force and sets none itself: 9 pt after abschnitt, 8 pt after a table. A
  // blank text becomes a grey dash, so a heading does not stand over nothing.
  void text(const std::string& t) {
    if (trim(t).empty()) {
      pdf.SetTextColor(130, 130, 130);
      pdf.MultiCell(0, 4.5, "\u2013", "", "L");
      pdf.SetTextColor(0, 0, 0);
      return;
    }
    pdf.MultiCell(0, 4.5, t, "", "L");
  }

  // The set rechts holds zero-based indexes of the right-aligned columns. There must be at least
  // as many widths as heads, since breiten is read at each head's index. The regular 8 pt font set
  // at the end is the one the table rows are measured and printed in.
  void kopfzeile(const std::vector<std::string>& koepfe, const std::vector<double>& breiten,
                 const std::set<size_t>& rechts) {
    pdf.SetFont("Helvetica", "B", 8);
    pdf.SetFillColor(241, 245, 249);
    for (size_t i = 0; i < koepfe.size(); ++i) pdf.Cell(breiten[i], 6, koepfe[i], "B", 0, rechts.count(i) ? "R" : "L", true);
    // The cells above stay on one line and move the cursor to the right only, so the step down by
    // the row height is done by hand.
    pdf.SetXY(kRand, pdf.GetY() + 6);
    pdf.SetFont("Helvetica", "", 8);
  }

  // Shortens a text to its column. It is filtered first, so that the width is measured on the
  // characters that get printed, and it is measured in the current font, which must therefore be
  // set before the call. The 1.5 mm are kept free inside the cell.
  std::string passend(const std::string& t, double w) {
    std::string s = pdfgen::Cp1252Filter(t);
    while (pdf.StringWidth(s) > w - 1.5 && runeCount(s) > 3) {
      // Four runes go and three dots come, so each pass is one rune shorter: "abcdefgh" becomes
      // "abcd...", then "abc...". The loop stops at three runes, which also keeps this unsigned
      // subtraction from wrapping below zero.
      size_t n = runeCount(s) - 4, i = 0;
      std::string kurz;
      for (size_t k = 0; k < n; ++k) appendUTF8(kurz, nextRune(s, i));
      s = kurz + "...";
    }
    return s;
  }

  // The widths decide the number of columns: a row with fewer cells is filled up with empty ones,
  // and cells beyond the widths are not printed. Without summe there is no closing row.
  void tabelle(const std::vector<std::string>& koepfe, const std::vector<double>& breiten, const std::set<size_t>& rechts,
               const std::vector<std::vector<std::string>>& zeilen,
               const std::optional<std::vector<std::string>>& summe = std::nullopt) {
    kopfzeile(koepfe, breiten, rechts);
    for (const auto& z : zeilen) {
      // Breaks by hand before the automatic break can, because the head has to be repeated on the
      // new page. A row started at 265 ends at 270.5, and a sum row of 6 after it at 276.5, still
      // above the break at 279.
      if (pdf.GetY() > 265) {
        pdf.AddPage();
        kopfzeile(koepfe, breiten, rechts);
      }
      for (size_t i = 0; i < breiten.size(); ++i)
        pdf.Cell(breiten[i], 5.5, passend(i < z.size() ? z[i] : "", breiten[i]), "B", 0, rechts.count(i) ? "R" : "L");
      pdf.SetXY(kRand, pdf.GetY() + 5.5);
    }
    if (summe) {
      pdf.SetFont("Helvetica", "B", 8);
      for (size_t i = 0; i < breiten.size(); ++i)
        pdf.Cell(breiten[i], 6, i < summe->size() ? (*summe)[i] : "", "", 0, rechts.count(i) ? "R" : "L");
      pdf.SetXY(kRand, pdf.GetY() + 6);
      pdf.SetFont("Helvetica", "", 8);
    }
  }

  // Places a JPEG, PNG or GIF file; the height used, nullopt when not placed.
  std::optional<double> bild(const std::string& pfad, double x, double y, double w) {
    // A path without a dot gives an empty extension and is refused like any other unlisted type,
    // before the file is opened. The comparison is in lower case, so "IMG.JPG" passes.
    const std::string ext = toLower(pfad.substr(pfad.find_last_of('.') == std::string::npos ? pfad.size()
                                                                                           : pfad.find_last_of('.')));
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".gif") return std::nullopt;
    std::ifstream in(pfad, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    // Unreadable picture data makes the size check or the embedding throw. That ends here as a log
    // line and an empty result, and the caller prints a substitute.
    try {
      auto [bw, bh] = pdfgen::BildGroesse(bytes);
      // Also keeps the division below from running into a zero width.
      if (bw <= 0 || bh <= 0) return std::nullopt;
      // Keeps the proportions: 4000 x 3000 pixels at a width of 84 mm give a height of 63 mm. As w
      // is a double and comes first, nothing is cut to whole numbers.
      const double h = w * bh / bw;
      pdf.Image(bytes, x, y, w, h);
      return h;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Bild " + pfad + " nicht eingebettet: " + e.what());
      return std::nullopt;
    }
  }

  // Two columns of 84 mm with a 6 mm gap: the left one runs from 18 to 102, the right one from 108
  // to 192, the right margin. The top of the row is kept in oben and its tallest picture in zeile,
  // as both are needed again after the cursor has moved to a caption.
  void fotos(const std::string& uploadsDir, const std::vector<ProjectDocument>& docs) {
    if (docs.empty()) return;
    abschnitt("Fotos");
    int spalte = 0;
    double oben = pdf.GetY(), zeile = 0;
    for (const auto& d : docs) {
      if (spalte == 0) {
        // Checked at the start of a row only, so that both pictures share a page. A 4:3 picture
        // started at 210 ends at 273 and its caption at 277.5, just above the automatic break.
        if (pdf.GetY() > 210) pdf.AddPage();
        oben = pdf.GetY();
        zeile = 0;
      }
      const double x = spalte == 0 ? 18 : 108;
      auto h = bild(uploadpath::Resolve(uploadsDir, d.FilePath).string(), x, oben, 84);
      if (!h) {
        text("Foto \u201e" + d.FileName + "\u201c (nicht einbettbar)");
        continue;
      }
      // The next row has to clear the taller picture: with heights of 63 and 80 it starts at oben
      // + 80 + 6, where the 6 covers the caption.
      zeile = std::max(zeile, *h);
      pdf.SetXY(x, oben + *h + 0.5);
      pdf.SetFont("Helvetica", "", 7);
      pdf.Cell(84, 4, d.Title, "", 0, "L");
      pdf.SetFont("Helvetica", "", 9);
      if (spalte == 0) {
        pdf.SetXY(18, oben);
        spalte = 1;
      } else {
        pdf.SetXY(18, oben + zeile + 6);
        spalte = 0;
      }
    }
    // An odd number of pictures leaves the row open with the cursor back at its top. Without this
    // step the next section would print over the last picture.
    if (spalte == 1) pdf.SetXY(18, oben + zeile + 6);
  }

  // The file name follows in brackets only where the title says something else: "Grundriss
  // (plan.pdf)", but just "plan.pdf" when the title is empty or the same.
  void anlagen(const std::vector<ProjectDocument>& docs) {
    if (docs.empty()) return;
    abschnitt("Anlagen");
    for (const auto& d : docs)
      text("\u2013 " + (!d.Title.empty() && d.Title != d.FileName ? d.Title + " (" + d.FileName + ")" : d.FileName));
  }

  void unterschrift(const std::string& uploadsDir, const std::string& pfad, const std::string& name,
                    const std::string& zeit, const std::string& rolle) {
    if (pdf.GetY() > 230) pdf.AddPage();
    pdf.SetX(kRand);
    const double oben = pdf.GetY() + 6;
    std::optional<double> h;
    if (!pfad.empty()) h = bild(uploadpath::Resolve(uploadsDir, pfad).string(), 18, oben, 60);
    // The line sits directly under the picture. With no path, or a picture that could not be
    // placed, 18 mm stay blank instead: starting at 230, the line is at 254 and the caption ends
    // at 259.
    const double y = oben + (h ? *h : 18);
    pdf.Line(18, y, 98, y);
    pdf.SetXY(kRand, y);
    pdf.SetFont("Helvetica", "", 8);
    // Gives "Bauherr (Auftraggeber), 14.03.2026 17:00 Uhr", or the role alone when neither name
    // nor time is known.
    std::string t = name.empty() ? rolle : name + " (" + rolle + ")";
    if (!zeit.empty()) t += ", " + datumZeitDE(zeit);
    pdf.Cell(0, 5, t, "", 1, "L");
  }

  // With mehrzeilig the value wraps in the width left beside the label, for example 174 - 30 = 144
  // mm; otherwise it is a single line that does not wrap.
  void labelZeile(const std::string& label, const std::string& wert, double breite, double groesse, double hoehe,
                  bool mehrzeilig) {
    pdf.SetX(kRand);
    pdf.SetFont("Helvetica", "B", groesse);
    pdf.Cell(breite, hoehe, label, "", 0, "L");
    pdf.SetFont("Helvetica", "", groesse);
    if (mehrzeilig)
      pdf.MultiCell(kBreite - breite, hoehe, wert, "", "L");
    else
      pdf.Cell(0, hoehe, wert, "", 1, "L");
  }

  std::string bytes() { return pdf.Output(); }

  pdfgen::Dokument pdf;
};

// The five strings fill NachweisKopf by position. Two swapped arguments would still compile and
// show up only in the printed head.
NachweisKopf kopf(const std::string& b, const std::string& p, const std::string& k, const std::string& o,
                  const std::string& z) {
  return {b, p, k, o, z};
}

}  // namespace

std::string datumDE(const std::string& s) { return fmtde::formatDateDE(s); }

// Needs at least the 16 characters of "2026-05-04 14:30"; anything after them, such as seconds, is
// dropped. The length is tested first, which is what allows the fixed positions to be read. Other
// input, a plain date included, is handed to datumDE.
std::string datumZeitDE(const std::string& s) {
  if (s.size() > 15 && validISODate(s.substr(0, 10)) && s[10] == ' ' && std::isdigit((unsigned char)s[11]) &&
      std::isdigit((unsigned char)s[12]) && s[13] == ':' && std::isdigit((unsigned char)s[14]) &&
      std::isdigit((unsigned char)s[15]))
    return datumDE(s.substr(0, 10)) + " " + s.substr(11, 5) + " Uhr";
  return datumDE(s);
}

// No thousands separators here, unlike geldDE: 1234.5 becomes "1234,50".
std::string stundenDE(double v) {
  std::string s = zweiStellen(v);
  s[s.find('.')] = ',';
  return s;
}

std::string geldDE(double v) {
  std::string s = zweiStellen(v);
  const bool minus = s[0] == '-';
  // The sign is taken off before the grouping, which counts characters: "-123" has four, and a dot
  // would land right behind the minus.
  if (minus) s.erase(0, 1);
  const size_t punkt = s.find('.');
  std::string ganz = s.substr(0, punkt), out;
  for (size_t i = 0; i < ganz.size(); ++i) {
    // Sets a dot wherever the digits still to come are a multiple of three: in "1234567" before
    // the 2 and the 5, giving 1.234.567. The test on i prevents a leading dot for "123456".
    if (i && (ganz.size() - i) % 3 == 0) out += '.';
    out += ganz[i];
  }
  return (minus ? "-" : "") + out + "," + s.substr(punkt + 1) + " \u20ac";
}

// A code missing from the table is returned as it came, so an unfamiliar unit still appears beside
// its quantity.
std::string einheitKurz(const std::string& code) {
  static const std::map<std::string, std::string> m{{"LS", "psch."}, {"KMT", "km"},  {"MTR", "m"},
                                                    {"MTK", "m²"},   {"MTQ", "m³"},  {"H87", "Stk."},
                                                    {"C62", "Stk."}, {"HUR", "Std."}, {"DAY", "Tag"}};
  auto it = m.find(code);
  return it == m.end() ? code : it->second;
}

// Filters, sorts and sums first and builds the document last, so a list without usable entries
// throws before a page exists.
std::string StundennachweisPDF(const std::vector<Entry>& eintraege, const std::string& betrieb,
                               const std::string& projekt, const std::string& kunde, const std::string& ort,
                               const std::string& zusatz) {
  std::vector<std::vector<std::string>> zeilen;
  // Adds the raw quantities and is rounded once, on printing: three entries of 0.333 print as 0,33
  // and total 1,00.
  double summe = 0;
  // A statement reads from the first day to the last, whatever order the
  // entries come in.
  std::vector<const Entry*> folge;
  // Pointers into the caller's list, which stays in its own order and outlives them.
  for (const auto& e : eintraege) folge.push_back(&e);
  // Compares day, start time, then ID. Plain string order is enough because dates are written year
  // first and times as "07:30". An entry without a start time counts as an empty string and comes
  // first on its day.
  std::stable_sort(folge.begin(), folge.end(), [](const Entry* a, const Entry* b) {
    const std::string da = a->EntryDate.substr(0, 10), db = b->EntryDate.substr(0, 10);
    if (da != db) return da < db;
    const std::string za = a->StartTime.value_or(""), zb = b->StartTime.value_or("");
    if (za != zb) return za < zb;
    return a->ID < b->ID;
  });
  for (const Entry* ep : folge) {
    const Entry& e = *ep;
    // Skipped before the sum as well as before the row, so that the total matches the lines shown.
    if (e.EntryType != "time" || e.IsTravel) continue;
    std::string taet = e.Title;
    if (e.Description && !trim(*e.Description).empty()) {
      std::string d = trim(*e.Description);
      // A cell is a single line, so line breaks in the description become spaces; passend then
      // cuts what is too long.
      for (char& c : d)
        if (c == '\n' || c == '\r') c = ' ';
      taet += " \u2013 " + d;
    }
    zeilen.push_back({datumDE(e.EntryDate), e.EmployeeName.value_or(""), e.Zeitspanne(),
                      e.BreakMinutes > 0 ? std::to_string(e.BreakMinutes) + " min" : "", taet, stundenDE(e.Quantity)});
    summe += e.Quantity;
  }
  if (zeilen.empty()) throw Invalid("keine Zeitpositionen für den Stundennachweis");
  nachweisPDF n("Stundennachweis", kopf(betrieb, projekt, kunde, ort, zusatz));
  n.tabelle({"Datum", "Mitarbeiter", "Zeit", "Pause", "Tätigkeit", "Stunden"}, {20, 34, 22, 14, 66, 18}, {5}, zeilen,
            std::vector<std::string>{"", "", "", "", "Summe", stundenDE(summe)});
  n.pdf.SetXY(kRand, n.pdf.GetY() + 4);
  n.pdf.SetFont("Helvetica", "", 8);
  n.text("Erstellt am " + datumDE(uhr::heuteISO()) +
         ". Die Stunden sind auf der Rechnung zu den jeweiligen Stundensätzen berechnet.");
  return n.bytes();
}

// Attendance and work done keep their headings even when empty, while weather, hindrances and
// remarks vanish. The signature comes last, below what is being signed.
std::string BerichtPDF(const std::string& uploadsDir, const Bericht& b, const std::vector<Entry>& eintraege,
                       const NachweisKopf& k) {
  nachweisPDF n(b.TypLabel() + " vom " + datumDE(b.Datum), k);
  if (!b.Wetter.empty() || !b.Temperatur.empty()) {
    n.pdf.SetFont("Helvetica", "B", 9);
    n.pdf.Cell(28, 5, "Wetter:", "", 0, "L");
    n.pdf.SetFont("Helvetica", "", 9);
    n.pdf.Cell(0, 5, b.Wetter + (b.Temperatur.empty() ? "" : " \u00b7 " + b.Temperatur), "", 1, "L");
  }
  n.abschnitt("Anwesend");
  n.text(b.Anwesende);
  n.abschnitt("Ausgeführte Arbeiten");
  n.text(b.Arbeiten);
  if (!b.Behinderungen.empty()) {
    n.abschnitt("Behinderungen, Besonderheiten");
    n.text(b.Behinderungen);
  }
  if (!b.Notizen.empty()) {
    n.abschnitt("Bemerkungen");
    n.text(b.Notizen);
  }
  // Entries handed over with another report type are ignored.
  if (b.Typ == "regie" && !eintraege.empty()) {
    n.abschnitt("Erbrachte Leistungen (Regie)");
    std::vector<std::vector<std::string>> zeilen;
    for (const auto& e : eintraege) {
      const std::string art = e.EntryType == "time"       ? "Zeit"
                              : e.EntryType == "material" ? (e.AusAufmass ? "Aufmaß" : "Material")
                              : e.EntryType == "expense"  ? "Kosten"
                                                          : "";
      // The trim removes the joining space when the employee or the time span is missing.
      zeilen.push_back({art, e.Title, trim(e.EmployeeName.value_or("") + " " + e.Zeitspanne()),
                        stundenDE(e.Quantity) + " " + einheitKurz(e.UnitCode)});
    }
    n.tabelle({"Art", "Bezeichnung", "Mitarbeiter / Zeit", "Menge"}, {18, 82, 50, 24}, {3}, zeilen);
  }
  n.fotos(uploadsDir, b.Fotos);
  n.anlagen(b.Dateien);
  n.unterschrift(uploadsDir, b.UnterschriftPf, b.Unterzeichner, b.UnterschriebenAm, "Auftraggeber / Bauleitung");
  return n.bytes();
}

std::string BautagebuchPDF(const std::string&, const std::vector<Bericht>& berichte, const std::string& betrieb,
                           const std::string& projekt, const std::string& kunde, const std::string& ort,
                           const std::string& zusatz) {
  nachweisPDF n("Bautagebuch", kopf(betrieb, projekt, kunde, ort, zusatz));
  if (berichte.empty()) n.text("Noch keine Tagesberichte erfasst.");
  // Walks backwards: the reports are expected newest first, and the diary reads from the oldest
  // on.
  for (auto it = berichte.rbegin(); it != berichte.rend(); ++it) {
    const Bericht& b = *it;
    n.abschnitt(datumDE(b.Datum) + " \u2013 " + b.TypLabel());
    std::vector<std::pair<std::string, std::string>> zeilen{
        {"Wetter", trim(b.Wetter + (b.Temperatur.empty() ? "" : " \u00b7 " + b.Temperatur))},
        {"Anwesend", b.Anwesende},
        {"Arbeiten", b.Arbeiten},
        {"Behinderungen", b.Behinderungen},
        {"Bemerkungen", b.Notizen}};
    // A signed report is noted with name and time only; its signature picture is not drawn here.
    if (b.Unterschrieben()) zeilen.push_back({"Unterschrieben", b.Unterzeichner + ", " + datumZeitDE(b.UnterschriebenAm)});
    for (const auto& [label, wert] : zeilen)
      if (!trim(wert).empty()) n.labelZeile(label, wert, 30, 8, 4.5, true);
  }
  return n.bytes();
}

std::string AufmassPDF(const std::vector<Aufmass>& aufmasse, const std::string& betrieb, const std::string& projekt,
                       const std::string& kunde, const std::string& ort, const std::string& zusatz) {
  nachweisPDF n("Aufmaß", kopf(betrieb, projekt, kunde, ort, zusatz));
  double gesamt = 0;
  for (const auto& a : aufmasse) {
    n.abschnitt(a.Titel);
    std::vector<std::vector<std::string>> zeilen;
    const std::string einheit = einheitKurz(a.Einheit);
    for (const auto& z : a.Zeilen) {
      std::string formel = z.Formel();
      // The typographic minus U+2212 does not exist in Windows-1252, so a leading one is replaced
      // by a hyphen. It takes three bytes in UTF-8, hence the size of the string and not 1.
      if (formel.rfind("\u2212", 0) == 0) formel = "-" + formel.substr(std::string("\u2212").size());
      zeilen.push_back({z.Beschreibung, formel, zahlDE(z.Menge) + " " + einheit});
    }
    n.tabelle({"Ort / Bauteil", "Rechenweg", "Menge"}, {78, 64, 32}, {2}, zeilen,
              std::vector<std::string>{"", "Summe", zahlDE(a.Menge) + " " + einheit});
    // A measurement without a price shows its quantities but no amount, and adds nothing to the
    // total. If none has a price, the closing line is left out too.
    if (a.Einzelpreis > 0) {
      n.pdf.SetFont("Helvetica", "", 8);
      n.pdf.Cell(0, 5, zahlDE(a.Menge) + " \u00d7 " + geldDE(a.Einzelpreis) + " = " + geldDE(a.Betrag()) + " netto", "",
                 1, "R");
      gesamt += a.Betrag();
    }
  }
  if (gesamt > 0) {
    n.pdf.SetXY(kRand, n.pdf.GetY() + 2);
    n.pdf.SetFont("Helvetica", "B", 9);
    n.pdf.Cell(0, 6, "Gesamt netto: " + geldDE(gesamt), "", 1, "R");
  }
  return n.bytes();
}

std::string AbnahmePDF(const std::string& uploadsDir, const Abnahme& a, const std::string& betrieb,
                       const std::string& projekt, const std::string& kunde, const std::string& ort,
                       const std::string& zusatz) {
  nachweisPDF n("Abnahmeprotokoll", kopf(betrieb, projekt, kunde, ort, zusatz));
  n.labelZeile("Datum der Abnahme:", datumDE(a.Datum), 40, 9, 5, false);
  n.labelZeile("Art:", a.ArtLabel(), 40, 9, 5, false);
  // Years and end date are printed as stored. The date is not calculated here, so whoever changes
  // one has to update the other.
  n.labelZeile("Gewährleistung:", std::to_string(a.Jahre) + " Jahre, bis " + datumDE(a.Gewaehrleistung), 40, 9, 5, false);
  n.abschnitt("Teilnehmer");
  n.text(a.Teilnehmer);
  n.abschnitt("Festgestellte Mängel");
  // Says in words that there are no defects, where text alone would print a dash that leaves it
  // open.
  n.text(trim(a.Maengel).empty() ? "Keine Mängel festgestellt." : a.Maengel);
  n.abschnitt("Vorbehalte");
  n.text(trim(a.Vorbehalte).empty() ? "Keine." : a.Vorbehalte);
  n.pdf.SetXY(kRand, n.pdf.GetY() + 2);
  n.text("Die Leistung wird mit den oben genannten Mängeln und Vorbehalten abgenommen. Die festgestellten Mängel "
         "werden vom Auftragnehmer beseitigt.");
  n.fotos(uploadsDir, a.Fotos);
  n.anlagen(a.Dateien);
  n.unterschrift(uploadsDir, a.UnterschriftPf, a.Unterzeichner, a.UnterschriebenAm, "Auftraggeber");
  return n.bytes();
}

}  // namespace kh::projects
