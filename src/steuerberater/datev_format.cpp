// The DATEV EXTF text format: header line, column line, data lines with ";"
// between fields, CR LF, Windows-1252; and the field formatters shared by
// every writer of the export.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "fmtde/fmtde.h"
#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

namespace {

// Takes code points, not bytes, so that spaces beyond ASCII such as the no-break space (0xA0) also
// separate words in einzeilig.
bool istLeerzeichen(int32_t cp) {
  return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f' || cp == 0x85 ||
         cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string zweiStellen(double x) { return fmtde::InputNumDE(x, 2); }

// Runs before the character filter in belegfeld, so "Müller" becomes "Mueller" and not "M-ller".
// Everything else is copied with its original bytes.
std::string umlauteErsetzen(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int32_t cp = int32_t(nextRune(s, i));
    switch (cp) {
      case 0xE4: out += "ae"; break;
      case 0xF6: out += "oe"; break;
      case 0xFC: out += "ue"; break;
      case 0xC4: out += "Ae"; break;
      case 0xD6: out += "Oe"; break;
      case 0xDC: out += "Ue"; break;
      case 0xDF: out += "ss"; break;
      default: out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// The first letter of `fmt` selects the form: for "2024-03-05 10:00", M gives "0503", D gives
// "05.03.2024" and anything else "05032024". Only the first ten bytes count, so a time after the
// date does no harm. An unreadable date gives the input untrimmed or an empty text, depending on
// `unveraendert`.
std::string datumFormat(std::string_view s, const char* fmt, bool unveraendert) {
  std::string t = trim(s);
  std::string zehn = t.substr(0, std::min<size_t>(10, t.size()));
  int j, m, d;
  if (!datumLesen(zehn, j, m, d)) return unveraendert ? std::string(s) : std::string();
  // The checked date has exactly two digits of day and month and four of
  // the year: its characters are the padded numbers (millions of rows pass
  // here; no formatting call per date).
  std::string_view tag(zehn.data() + 8, 2), monat(zehn.data() + 5, 2), jahr(zehn.data(), 4);
  std::string out;
  out.reserve(10);
  out.append(tag);
  if (fmt[0] == 'D') out += '.';
  out.append(monat);
  if (fmt[0] == 'M') return out;
  if (fmt[0] == 'D') out += '.';
  out.append(jahr);
  return out;
}

// "2024-03-05" becomes "20240305". Unlike datumFormat this neither trims nor cuts, so a value with
// a time gives an empty text.
std::string kompakt(const std::string& datum) {
  int j, m, d;
  if (!datumLesen(datum, j, m, d)) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", j, m, d);
  return buf;
}

}  // namespace

// Accepts exactly "YYYY-MM-DD" with a day that exists. The outputs are untouched if the form is
// wrong, but already set if only the calendar check fails, as with "2023-02-30"; use them only
// after true.
bool datumLesen(std::string_view s, int& j, int& m, int& t) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (s[i] < '0' || s[i] > '9') return false;
  auto ziffern = [&](size_t von, size_t n) {
    int x = 0;
    for (size_t i = von; i < von + n; ++i) x = x * 10 + (s[i] - '0');
    return x;
  };
  j = ziffern(0, 4);
  m = ziffern(5, 2);
  t = ziffern(8, 2);
  std::chrono::year_month_day ymd{std::chrono::year(j), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(t))};
  return ymd.ok();
}

std::string xe(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int32_t cp = int32_t(nextRune(s, i));
    switch (cp) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Written as references because an XML parser turns a raw tab or line end inside an
      // attribute into a space.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        // an invalid byte is read as U+FFFD, and written as it
        if (cp < 0x20 || cp == 0xFFFD || cp == 0xFFFE || cp == 0xFFFF) out += "\xEF\xBF\xBD";
        else out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string xmlZahl(int stellen, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", stellen, x);
  std::string s = buf;
  // A small negative value rounds to a zero with a sign: -0.001 with two places prints "-0.00" and
  // becomes "0.00".
  if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
  return s;
}

std::string ansi(std::string_view s) { return nachCP1252(s, '?'); }

// Drops the sign, so the caller has to express the direction elsewhere. The tiny addend lifts
// amounts that binary storage holds just under half a cent: 1.005 is stored slightly below its
// value and would otherwise be rounded down.
std::string betrag(double x) { return zweiStellen(std::fabs(x) + 0.000000001); }

std::string betragSigniert(double x) {
  std::string s = zweiStellen(x);
  // Comes from amounts such as -0.001.
  if (s == "-0,00") return "0,00";
  return s;
}

std::string prozent(double x) { return zweiStellen(x); }

// This and datumTTMMJJJJ give an empty text for an unreadable date, while datumDE returns the
// input as it was.
std::string datumTTMM(std::string_view s) { return datumFormat(s, "M", false); }
std::string datumTTMMJJJJ(std::string_view s) { return datumFormat(s, "L", false); }
std::string datumDE(std::string_view s) { return datumFormat(s, "D", true); }

std::string kuerzen(std::string_view s, size_t n) {
  std::string t = trim(s);
  std::string k = ersteZeichen(t, n);
  if (k.size() == t.size()) return t;
  // The cut can fall right after a space: "Miete Mai" cut to 6 characters is "Miete " and becomes
  // "Miete".
  return trim(k);
}

// Each character outside the allowed set becomes one "-", so "RE 12.3" gives "RE-12-3". Shortening
// comes last, so replaced umlauts count with both letters.
std::string belegfeld(std::string_view s, size_t n) {
  std::string t = umlauteErsetzen(trim(s));
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    int32_t cp = int32_t(nextRune(t, i));
    bool ok = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '$' ||
              cp == '&' || cp == '%' || cp == '*' || cp == '+' || cp == '-' || cp == '/';
    out += ok ? static_cast<char>(cp) : '-';
  }
  // A leading "+" or "-" that a spreadsheet would take for a formula goes
  // (the field takes no apostrophe): "=HYPERLINK(…)" keeps its letters, a
  // number such as "-12" stays as it is. The invoice and its payments pass
  // here alike, so the open-item key stays one.
  while (!out.empty() && (out[0] == '+' || out[0] == '-') && ohneFormel(out) != out) out.erase(0, 1);
  return kuerzen(out, n);
}

// Formulas are neutralised before shortening, so whatever ohneFormel adds still fits within `n`.
std::string datevText(std::string_view s, size_t n) { return kuerzen(ohneFormel(trim(s)), n); }

std::string einzeilig(std::string_view s) {
  // Most texts are one line of single-spaced ASCII already and come back
  // as they are (a year's export passes millions of them).
  bool schlicht = !s.empty() && s.front() != ' ' && s.back() != ' ';
  // Reading s[k + 1] stays in range: it happens only at a space, and the last character is known
  // not to be one. Bytes from 0x80 up leave this path, since they may belong to a wider space
  // character.
  for (size_t k = 0; schlicht && k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    schlicht = c < 0x80 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' &&
               !(c == ' ' && s[k + 1] == ' ');
  }
  if (schlicht) return std::string(s);
  std::string out, stueck;
  size_t i = 0;
  auto abschliessen = [&] {
    // An empty piece adds nothing, so a run of spaces gives one separator and leading ones give
    // none: "  a \n b" becomes "a b".
    if (stueck.empty()) return;
    if (!out.empty()) out += ' ';
    out += stueck;
    stueck.clear();
  };
  while (i < s.size()) {
    size_t start = i;
    int32_t cp = int32_t(nextRune(s, i));
    if (istLeerzeichen(cp)) abschliessen();
    else stueck.append(s.substr(start, i - start));
  }
  // The last word has no space after it to close it.
  abschliessen();
  return out;
}

std::string kontoNr(std::string_view s, int64_t n) {
  std::string t = trim(s);
  // A missing account stays empty and does not turn into a number of zeros.
  if (t.empty()) return t;
  // "840" with `n` 4 becomes "0840"; a longer number is never cut.
  if (static_cast<int64_t>(t.size()) < n) t = std::string(static_cast<size_t>(n) - t.size(), '0') + t;
  return t;
}

std::string datevZeile(const datevZeileT& felder) {
  std::string out;
  datevZeileAnhaengen(out, felder);
  return out;
}

// Appends to the caller's buffer, so a large batch needs no string of its own per row. Fields not
// marked as text go out without quoting, so their value must not contain ";" or a line end. An
// empty text field leaves nothing between the separators.
void datevZeileAnhaengen(std::string& out, const datevZeileT& felder) {
  for (size_t i = 0; i < felder.size(); ++i) {
    if (i) out += ';';
    const datevFeld& f = felder[i];
    if (f.Text) {
      // The one writer of the file's text cells: no text begins a formula,
      // also one that no formatter neutralised.
      if (!f.Wert.empty()) out += csvZelle(f.Wert, ';', true);
    } else {
      out += f.Wert;
    }
  }
  out += "\r\n";
}

datevZeileT datevKopf::zeile() const {
  // Positions not assigned below stay empty but still get their separator, which keeps the later
  // fields in place.
  datevZeileT f(31);
  auto zahl = [](int64_t n) { return datevFeld{std::to_string(n), false}; };
  auto text = [](std::string s) { return datevFeld{std::move(s), true}; };
  f[0] = text("EXTF");
  f[1] = zahl(700);
  f[2] = zahl(Kategorie);
  f[3] = text(Formatname);
  f[4] = zahl(Formatversion);
  const std::tm lt = uhr::lokal(ErzeugtAm);
  char buf[32];
  // Local time followed by three fixed zeros: 5 March 2024, 14:07:09 gives "20240305140709000".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d000", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  f[5] = datevFeld{buf, false};
  f[6] = datevFeld{"", false};
  f[7] = datevFeld{"", false};
  f[8] = text(datevText(ExportiertVon, 25));
  f[9] = datevFeld{"", false};
  // A number that is not set leaves the field empty instead of writing 0.
  f[10] = Berater > 0 ? zahl(Berater) : datevFeld{};
  f[11] = Mandant > 0 ? zahl(Mandant) : datevFeld{};
  f[12] = datevFeld{kompakt(WJBeginn), false};
  f[13] = zahl(Kontenlaenge);
  // The period, the currency and the fields at 18 and 20 are filled only for this category; the
  // others keep the positions empty.
  bool stapel = Kategorie == 21;
  f[14] = datevFeld{stapel ? kompakt(DatumVon) : "", false};
  f[15] = datevFeld{stapel ? kompakt(DatumBis) : "", false};
  f[16] = text(datevText(Bezeichnung, 30));
  f[17] = datevFeld{};
  f[18] = datevFeld{stapel ? "1" : "", false};
  f[19] = datevFeld{};
  f[20] = datevFeld{stapel ? (Festschreiben ? "1" : "0") : "", false};
  f[21] = stapel ? text(Waehrung) : datevFeld{"", true};
  f[26] = text(Kontenrahmen);
  return f;
}

void datevDatei::anfuegen(const datevZeileT& felder) {
  // Checked before anything is appended, so a rejected row leaves both the text and the row count
  // as they were.
  if (felder.size() != spalten->size())
    throw Error("DATEV-Zeile mit " + std::to_string(felder.size()) + " statt " + std::to_string(spalten->size()) +
                " Feldern");
  datevZeileAnhaengen(zeilenText, felder);
  ++zeilen;
}

// Rows are collected as UTF-8 and converted only here. The object is not changed, so rows can
// still be added and the file built again.
std::string datevDatei::bytes() const {
  std::string text = datevZeile(kopf.zeile());
  datevZeileT namen;
  namen.reserve(spalten->size());
  // Column names are not marked as text, so they are written without quotes.
  for (const auto& s : *spalten) namen.push_back(datevFeld{s, false});
  text += datevZeile(namen);
  std::string out = ansi(text);
  out += ansi(zeilenText);
  return out;
}

}  // namespace kh::steuerberater
