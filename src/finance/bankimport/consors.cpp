/*
 * Turns an account export, given as semicolon-separated text or as an XLSX workbook, into
 * BankImportTx records. Both ways first reduce the input to rows of strings, find the header row
 * that starts with "buchung", map its names to column positions and hand every row below it to the
 * same row converter. That converter either skips a row or yields a transaction, while an
 * impossible date or amount throws and so ends the whole import. The workbook way first loads
 * shared strings and date styles, because the sheet's cells refer to both by number.
 */
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "fmtde/fmtde.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/leser_intern.h"
#include "money/money.h"
#include "ziplimit/ziplimit.h"

namespace kh::finance {

namespace {

bool ziffer(char c) { return c >= '0' && c <= '9'; }

bool leerzeichen(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// A blank is written just before the next visible character, and not while the output is still
// empty. Leading and trailing runs therefore vanish: "  a \t b " becomes "a b".
std::string leerraumZusammen(std::string_view s) {
  std::string o;
  bool blank = false;
  for (char c : s) {
    if (leerzeichen(c)) {
      blank = true;
      continue;
    }
    if (blank && !o.empty()) o += ' ';
    blank = false;
    o += c;
  }
  return o;
}

// One CSV line split at ";", lenient about quotes.
bool parseCsvLine(std::string_view z, std::vector<std::string>& felder) {
  felder.clear();
  std::string f;
  size_t i = 0;
  while (true) {
    f.clear();
    // A field counts as quoted when the quote is its very first character. Inside it a semicolon
    // is text and a doubled quote stands for one: "a;b""c";d gives the fields a;b"c and d.
    if (i < z.size() && z[i] == '"') {
      ++i;
      while (i < z.size()) {
        if (z[i] == '"') {
          if (i + 1 < z.size() && z[i + 1] == '"') {
            f += '"';
            i += 2;
            continue;
          }
          ++i;
          if (i >= z.size() || z[i] == ';') break;
          // A stray quote inside a quoted field is kept as a character.
          f += '"';
          continue;
        }
        f += z[i++];
      }
    } else {
      while (i < z.size() && z[i] != ';') f += z[i++];
    }
    felder.push_back(f);
    // The end is tested before the separator is skipped, so "a;" yields two fields, the second
    // empty, and an empty line yields one empty field.
    if (i >= z.size()) break;
    ++i;  // the separator
  }
  return true;
}

using Zelle = std::function<std::string(const std::vector<const char*>&)>;

// A date cell. A text that is no date at all ("Summe", a serial 0) leaves
// the line out as before; one written as a date must be a day that exists.
std::string consorsDatum(const std::string& zelle, const std::string& feld) {
  return fmtde::fremdDatum(parseConsorsDate(zelle), feld);
}

// An empty result means "skip this row"; an exception leaves the calling parser and discards the
// rows already read. The row number is used for messages alone and counts from 1.
std::optional<BankImportTx> consorsZeileZuTx(const Zelle& zelle, size_t zeile) {
  // Pending bookings carry this word in place of a value date. Without the check a row with a real
  // booking date would be imported with no value date.
  if (toLower(trim(zelle({"valuta"}))) == "vorgemerkt") return std::nullopt;
  const std::string wo = "Zeile " + std::to_string(zeile);
  std::string buchung = consorsDatum(zelle({"buchung"}), wo + ", Buchung");
  std::string valuta = consorsDatum(zelle({"valuta"}), wo + ", Valuta");
  std::string name =
      trim(leerraumZusammen(zelle({"sender / empfänger", "sender / empfaenger", "sender/empfänger", "empfänger", "name"})));
  std::string iban;
  // Upper-casing comes before the comparison with "N/A", so a lower-case placeholder is cleared as
  // well.
  for (char c : zelle({"iban"}))
    if (c != ' ') iban += char(std::toupper(static_cast<unsigned char>(c)));
  if (iban == "N/A") iban.clear();
  std::string text = zelle({"buchungstext"});
  std::string zweck = trim(leerraumZusammen(zelle({"verwendungszweck"})));
  // Leaving here, before the amount is looked at, lets footer rows with words in the amount column
  // pass without an error.
  if (buchung.empty()) return std::nullopt;
  const std::string betragText = zelle({"betrag"});
  double betrag = parseConsorsAmount(betragText);
  // parseConsorsAmount answers 0 for unreadable text, which would look like a zero booking and be
  // skipped silently. A filled cell without a single digit is therefore refused; an empty one goes
  // on and is skipped as zero.
  if (!betragText.empty() && std::none_of(betragText.begin(), betragText.end(), ziffer))
    throw Invalid("„" + wo + ", Betrag“: «" + betragText + "» ist kein gültiger Betrag.");
  // The unrounded value is checked, so 0,001 is refused instead of being rounded to 0.00 first.
  fmtde::fremdBetragPruefen(betrag, wo + ", Betrag");
  if (buchung.empty() || betrag == 0) return std::nullopt;
  BankImportTx t;
  t.Date = buchung;
  t.ValueDate = valuta;
  t.Reference = zweck;
  // The booking text is added unless it repeats the purpose: "Entgelt" twice stays "Entgelt",
  // while an empty purpose is replaced by the text without a separator.
  if (!text.empty() && text != zweck) t.Reference = t.Reference.empty() ? text : t.Reference + " | " + text;
  t.Amount = money::RoundN(betrag, 2);
  // The sign decides which side the other party is on: for money going out it is the creditor,
  // otherwise the debtor.
  if (t.Amount < 0) {
    t.CreditorName = name;
    if (!iban.empty()) t.CreditorIBAN = iban;
  } else {
    t.DebtorName = name;
    if (!iban.empty()) t.DebtorIBAN = iban;
  }
  return t;
}

// Keys are trimmed and lower-cased, so "Buchung " is found as "buchung"; lookups must use names in
// that form.
std::map<std::string, size_t> kopfIndex(const std::vector<std::string>& kopf) {
  std::map<std::string, size_t> m;
  for (size_t i = 0; i < kopf.size(); ++i) m[toLower(trim(kopf[i]))] = i;  // a later duplicate wins
  return m;
}

// The returned reader holds references to both arguments, so header map and row must outlive it.
// The callers here use it within a single call.
Zelle zellenLeser(const std::map<std::string, size_t>& kopf, const std::vector<std::string>& zeile) {
  return [&kopf, &zeile](const std::vector<const char*>& namen) -> std::string {
    for (const char* n : namen) {
      // The first name whose column exists in this row wins, even if its cell is empty. Later
      // names are tried when the header lacks the earlier one or the row is too short.
      auto it = kopf.find(n);
      if (it != kopf.end() && it->second < zeile.size()) return trim(zeile[it->second]);
    }
    return "";
  };
}

// Demands a "betrag" cell besides the leading "buchung", so that a title row with just that first
// word is not taken for the header. The first match counts; -1 means none.
int consorsKopfzeile(const std::vector<std::vector<std::string>>& zeilen) {
  for (size_t i = 0; i < zeilen.size(); ++i) {
    const auto& z = zeilen[i];
    if (z.empty() || toLower(trim(z[0])) != "buchung") continue;
    for (const auto& c : z)
      if (toLower(trim(c)) == "betrag") return static_cast<int>(i);
  }
  return -1;
}

// Days since 1970-01-01 → civil date (H. Hinnant's algorithm).
std::string tageZuDatum(int64_t z) {
  // The shift makes years start on 1 March, which puts the leap day last. Day 19431 becomes
  // 738899: era 5, day 8414 of the era, year 23 in it, day 14 of the year, hence 2023-03-15.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(y), int(m), int(d));
  return buf;
}

std::string teilLesen(ziplimit::Speicherarchiv& a, const char* name) {
  auto idx = a.eintrag(name);
  if (!idx) return "";
  try {
    return ziplimit::Lesen(a.za, *idx, ziplimit::StandardGrenze);
  } catch (const Error&) {
    // An unreadable part counts as missing (shared strings and styles only
    // lose texts or date conversion).
    return "";
  }
}

// Formatted text is split into runs, which are joined in order: "Be" and "trag" give "Betrag". A
// direct text child takes precedence.
std::string inlineText(const pugi::xml_node& n) {
  std::string t = n.child("t").text().get();
  if (!t.empty()) return t;
  for (auto r : n.children("r")) t += r.child("t").text().get();
  return t;
}

}  // namespace

// Currency signs, blanks and plus signs drop out before reading. The result 0 stands for zero as
// well as for unreadable text, so a caller who cares must look at the text too.
double parseConsorsAmount(std::string_view text) {
  std::string s;
  for (char c : text)
    if (ziffer(c) || c == '.' || c == ',' || c == '-') s += c;
  if (s.empty()) return 0;
  size_t komma = s.rfind(','), punkt = s.rfind('.');
  auto ohne = [](std::string x, char c) {
    std::string o;
    for (char ch : x)
      if (ch != c) o += ch;
    return o;
  };
  if (komma != std::string::npos && punkt != std::string::npos) {
    // With both separators present the rightmost is the decimal one: "1.234,56" and "1,234.50"
    // become 1234.56 and 1234.50.
    if (punkt < komma) {
      s = ohne(s, '.');
      size_t k = s.find(',');
      s[k] = '.';
    } else {
      s = ohne(s, ',');
    }
  } else if (komma != std::string::npos) {
    for (char& c : s)
      if (c == ',') c = '.';
  } else if (punkt != std::string::npos) {
    size_t anzahl = std::count(s.begin(), s.end(), '.');
    // Dots alone mean thousands when there are several or when exactly three digits follow:
    // "1.234" is 1234, "1.5" stays 1.5. A lone comma is taken as decimal whatever follows it.
    if (anzahl > 1 || s.size() - punkt - 1 == 3) s = ohne(s, '.');
  }
  double v = 0;
  return leser::zahlLesen(s, v) ? v : 0;
}

// Tests the layout, not the calendar: "31.02.2026" comes out as 2026-02-31 and is left to
// consorsDatum. The ISO form may have a time behind it, the dotted form must be exactly ten
// characters.
std::string parseConsorsDate(std::string_view text) {
  std::string t = trim(text);
  if (t.size() == 10 && ziffer(t[0]) && ziffer(t[1]) && t[2] == '.' && ziffer(t[3]) && ziffer(t[4]) && t[5] == '.' &&
      ziffer(t[6]) && ziffer(t[7]) && ziffer(t[8]) && ziffer(t[9]))
    return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2);
  if (t.size() >= 10 && ziffer(t[0]) && ziffer(t[1]) && ziffer(t[2]) && ziffer(t[3]) && t[4] == '-' && ziffer(t[5]) &&
      ziffer(t[6]) && t[7] == '-' && ziffer(t[8]) && ziffer(t[9]))
    return t.substr(0, 10);
  return "";
}

std::vector<BankImportTx> ParseConsorsCsv(std::string_view roh) {
  // A byte order mark left in place would hide a header standing on the first line.
  if (roh.size() >= 3 && roh.substr(0, 3) == "\xEF\xBB\xBF") roh.remove_prefix(3);
  // The export of a spreadsheet program comes in Windows-1252 as often as
  // in UTF-8: bytes that are no UTF-8 are read as that code page.
  const std::string umgesetzt = validUTF8(roh) ? std::string() : NachUtf8(roh, true);
  // The view may point into umgesetzt, which therefore has to live as long as text is used.
  const std::string_view text = umgesetzt.empty() ? roh : std::string_view(umgesetzt);
  std::string norm;
  norm.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm += text[i];
    }
  }
  std::vector<std::string> zeilen = split(norm, '\n');
  std::vector<BankImportTx> out;
  size_t k = 0;
  // Account details above the header are passed over. Without a header the result is empty, not an
  // error.
  for (; k < zeilen.size(); ++k) {
    std::string z = toLower(trim(zeilen[k]));
    if (startsWith(z, "buchung;") || startsWith(z, "buchung ;")) break;
  }
  if (k == zeilen.size()) return out;
  std::vector<std::string> kopf, felder;
  parseCsvLine(zeilen[k], kopf);
  auto index = kopfIndex(kopf);
  for (size_t i = k + 1; i < zeilen.size(); ++i) {
    if (trim(zeilen[i]).empty()) continue;
    parseCsvLine(zeilen[i], felder);
    if (felder.size() < 3) continue;
    if (auto t = consorsZeileZuTx(zellenLeser(index, felder), i + 1)) out.push_back(std::move(*t));
  }
  return out;
}

// Letters count in base 26 with A as 1, so "AA" is 26 + 1 = 27 and has index 26. No letters give
// -1, a column past the limit -2; testing inside the loop also keeps n from overflowing.
int xlsxSpaltenIndex(std::string_view ref) {
  int64_t n = 0;
  size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = char(std::toupper(static_cast<unsigned char>(ref[i])));
    if (c < 'A' || c > 'Z') break;
    n = n * 26 + (c - 'A' + 1);
    // Beyond XFD, the last column of a worksheet: no real cell lies there.
    if (n > 16384) return -2;
  }
  if (i == 0) return -1;
  return static_cast<int>(n - 1);
}

// Text outside 1 to 2958465 (9999-12-31) comes back unchanged, so a serial 0 stays "0" and later
// counts as no date. The time of day, the fraction, is cut off.
std::string xlsxSerienDatum(std::string_view text) {
  double v = 0;
  if (!leser::zahlLesen(trim(text), v) || v < 1 || v > 2958465) return std::string(text);
  // Day 0 is 1899-12-30, 25569 days before 1970-01-01.
  return tageZuDatum(static_cast<int64_t>(std::floor(v)) - 25569);
}

std::vector<std::vector<std::string>> xlsxZeilen(std::string_view bytes) {
  ziplimit::Speicherarchiv a(bytes);
  if (!a.za) throw Error("Excel-Datei konnte nicht gelesen werden: " + a.fehler);
  std::vector<std::string> geteilt;
  {
    std::string xml = teilLesen(a, "xl/sharedStrings.xml");
    pugi::xml_document d;
    d.load_buffer(xml.data(), xml.size());  // whatever was read is used
    // Cells name a shared string by its position, so one without text must still take up a place.
    for (auto si : d.child("sst").children("si")) geteilt.push_back(inlineText(si));
  }
  // Holds positions in cellXfs, which is what a cell's style attribute refers to.
  std::set<int> datumsStile;
  {
    std::string xml = teilLesen(a, "xl/styles.xml");
    pugi::xml_document d;
    if (!xml.empty() && d.load_buffer(xml.data(), xml.size())) {
      std::map<int, std::string> formate;
      for (auto f : d.child("styleSheet").child("numFmts").children("numFmt"))
        formate[f.attribute("numFmtId").as_int(-1)] = toLower(f.attribute("formatCode").as_string());
      int nr = 0;
      for (auto xf : d.child("styleSheet").child("cellXfs").children("xf")) {
        std::string roh = xf.attribute("numFmtId").as_string();
        double id = 0;
        bool ganz = leser::zahlLesen(roh, id) && id == std::floor(id);
        int fid = ganz ? static_cast<int>(id) : -1;
        // These ids are built-in date and time formats, which a workbook uses without listing them
        // under numFmts.
        bool datum = ganz && ((fid >= 14 && fid <= 22) || (fid >= 45 && fid <= 47));
        if (!datum && formate.count(fid)) {
          const std::string& c = formate[fid];
          datum = c.find("yy") != std::string::npos || c.find("dd.mm") != std::string::npos ||
                  c.find("mm/dd") != std::string::npos;
        }
        if (datum) datumsStile.insert(nr);
        // Counts formats that are no dates too; otherwise the later positions would shift.
        ++nr;
      }
    }
  }
  // The usual name is tried first, then the first XML part under xl/worksheets/ in archive order.
  std::optional<std::uint64_t> blatt = a.eintrag("xl/worksheets/sheet1.xml");
  if (!blatt) {
    zip_int64_t n = zip_get_num_entries(a.za, 0);
    for (zip_int64_t i = 0; i < n && !blatt; ++i) {
      const char* e = zip_get_name(a.za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (e && startsWith(e, "xl/worksheets/") && endsWith(e, ".xml")) blatt = static_cast<std::uint64_t>(i);
    }
  }
  if (!blatt) throw Error("die Excel-Datei enthält keine Tabelle");
  std::string xml;
  try {
    xml = ziplimit::Lesen(a.za, *blatt, ziplimit::StandardGrenze);
  } catch (const Error&) {
    rethrowWrapped("die Tabelle konnte nicht gelesen werden");
  }
  pugi::xml_document d;
  pugi::xml_parse_result ok = d.load_buffer(xml.data(), xml.size());
  if (!ok) throw Error(std::string("die Tabelle konnte nicht gelesen werden: ") + ok.description());
  std::vector<std::vector<std::string>> zeilen;
  for (auto row : d.child("worksheet").child("sheetData").children("row")) {
    std::vector<std::string> z;
    for (auto c : row.children("c")) {
      int spalte = xlsxSpaltenIndex(c.attribute("r").as_string());
      // Must come before the test for negative values, or a cell past the last column would be
      // appended as the next one.
      if (spalte == -2) continue;
      if (spalte < 0) spalte = static_cast<int>(z.size());
      // Cells may be left out of a row; the gap is filled with empty strings, so A4 and C4 alone
      // give three cells.
      if (static_cast<size_t>(spalte) >= z.size()) z.resize(spalte + 1);
      std::string typ = c.attribute("t").as_string(), v = c.child("v").text().get(), text;
      if (typ == "s") {
        double idx = -1;
        if (leser::zahlLesen(trim(v), idx) && idx >= 0 && idx == std::floor(idx) && idx < double(geteilt.size()))
          text = geteilt[static_cast<size_t>(idx)];
      } else if (typ == "str") {
        text = v;
      } else if (typ == "inlineStr") {
        text = inlineText(c.child("is"));
      } else {
        text = trim(v);
        double stil = 0;
        // A cell without a style attribute uses style 0.
        int s = leser::zahlLesen(c.attribute("s").as_string(), stil) ? static_cast<int>(stil) : 0;
        if (!text.empty() && datumsStile.count(s)) text = xlsxSerienDatum(text);
      }
      z[spalte] = text;
    }
    zeilen.push_back(std::move(z));
  }
  return zeilen;
}

// The signature test spares other uploads the unpacking. Past it the whole sheet is read, and
// ParseConsorsXlsx reads it again.
bool IstConsorsXlsx(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.substr(0, 4) != std::string_view("PK\x03\x04", 4)) return false;
  try {
    return consorsKopfzeile(xlsxZeilen(bytes)) >= 0;
  } catch (const Error&) {
    // Not a workbook this reader understands: the caller tries the others.
    return false;
  }
}

std::vector<BankImportTx> ParseConsorsXlsx(std::string_view bytes) {
  auto zeilen = xlsxZeilen(bytes);
  std::vector<BankImportTx> out;
  int k = consorsKopfzeile(zeilen);
  if (k < 0) return out;
  auto index = kopfIndex(zeilen[k]);
  for (size_t i = size_t(k) + 1; i < zeilen.size(); ++i)
    if (auto t = consorsZeileZuTx(zellenLeser(index, zeilen[i]), i + 1)) out.push_back(std::move(*t));
  return out;
}

}  // namespace kh::finance
