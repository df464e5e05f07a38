// The spreadsheet model: sheets, cells, styles, widths, references.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "common/error.h"
#include "common/tempdatei.h"
#include "common/strings.h"
#include "odswriter/intern.h"

namespace kh::odswriter {

namespace {

Error blattFehlt(const std::string& name) { return Error("Blatt " + quote(name) + " nicht gefunden"); }

bool istZiffer(char c) { return c >= '0' && c <= '9'; }

// Whether s is a calendar date in the form 2024-05-31.
bool gueltigesDatum(std::string_view s) {
  // The length is checked first, so the fixed positions read below exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!istZiffer(s[i])) return false;
  int jahr = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int monat = (s[5] - '0') * 10 + (s[6] - '0');
  int tag = (s[8] - '0') * 10 + (s[9] - '0');
  if (monat < 1 || monat > 12 || tag < 1) return false;
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = tage[monat - 1];
  // Century years are leap years only when divisible by 400: 2000 has a 29 February, 1900 does
  // not.
  if (monat == 2 && (jahr % 4 == 0 && (jahr % 100 != 0 || jahr % 400 == 0))) max = 29;
  return tag <= max;
}

// "31.12.2026" (and what follows it) in the form "2026-12-31…": the program
// prints its days in both forms.
std::string isoTag(std::string t) {
  // Only the length and the separators are tested; whether the rest are digits and form a real day
  // is left to gueltigesDatum. "31.12.2024 23:59" becomes "2024-12-31 23:59".
  if (t.size() >= 10 && t[2] == '.' && t[5] == '.' && (t.size() == 10 || t[10] == ' '))
    return t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2) + t.substr(10);
  return t;
}

}  // namespace

// ---- references ----

std::int64_t columnNameToNumber(std::string_view name) {
  if (name.empty()) throw Error("ungültiger Spaltenname " + quote(name));
  std::int64_t n = 0;
  for (char c : name) {
    if (c < 'A' || c > 'Z') throw Error("ungültiger Spaltenname " + quote(name));
    // No spreadsheet has that many columns; refuse before the number wraps.
    if (n > (std::numeric_limits<std::int64_t>::max() - 26) / 26) throw Error("ungültiger Spaltenname " + quote(name));
    // The letters count from 1 to 26 and there is no zero: "AB" is 1 * 26 + 2 = 28.
    n = n * 26 + (c - 'A' + 1);
  }
  return n;
}

// The inverse of columnNameToNumber. Taking 1 off before dividing makes up for the missing zero:
// 52 gives Z (51 % 26 = 25), then 51 / 26 = 1 gives A, so "AZ". Numbers below 1 give an empty
// name, which is why CellName and ColumnName refuse them first.
std::string columnNumberToName(std::int64_t n) {
  std::string s;
  while (n > 0) {
    s.insert(s.begin(), char('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return s;
}

// Splits at the first character that is not a capital letter, so "a1" fails for lack of a column
// and "A1B" because "1B" is no number.
std::pair<std::int64_t, std::int64_t> parseCellRef(std::string_view ref) {
  size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') ++i;
  if (i == 0 || i == ref.size()) throw Error("ungültige Zellreferenz " + quote(ref));
  std::int64_t col = columnNameToNumber(ref.substr(0, i));
  std::string_view zahl = ref.substr(i);
  // A signed decimal integer, leading zeros allowed.
  std::string_view ziffern = zahl;
  bool negativ = false;
  // ziffern has at least one character here, since a reference without a row was refused above.
  if (ziffern[0] == '+' || ziffern[0] == '-') {
    negativ = ziffern[0] == '-';
    ziffern.remove_prefix(1);
  }
  if (ziffern.empty() || !std::all_of(ziffern.begin(), ziffern.end(), istZiffer))
    throw Error("ungültige Zeilennummer in " + quote(ref) + ": " + quote(zahl) + " ist keine ganze Zahl");
  std::int64_t row = 0;
  for (char c : ziffern) {
    // The limit leaves room for one more digit up to 9, so the multiplication and the addition
    // cannot overflow.
    if (row > (std::numeric_limits<std::int64_t>::max() - 9) / 10)
      throw Error("ungültige Zeilennummer in " + quote(ref) + ": " + quote(zahl) + " liegt außerhalb des Zahlenbereichs");
    row = row * 10 + (c - '0');
  }
  // A cell below row 1 would never reach the file; refuse it instead of
  // dropping it silently.
  if (negativ || row < 1) throw Error("ungültige Zeilennummer in " + quote(ref) + ": Zeile muss >= 1 sein");
  return {col, row};
}

std::string CellName(std::int64_t col, std::int64_t row) {
  if (col < 1 || row < 1) throw Error("Spalte/Zeile muss >= 1 sein");
  return columnNumberToName(col) + std::to_string(row);
}

std::string ColumnName(std::int64_t col) {
  if (col < 1) throw Error("Spalte muss >= 1 sein");
  return columnNumberToName(col);
}

// ---- sheet ----

cellValue& sheet::zelle(std::int64_t row, std::int64_t col) {
  // Remembers the row last used, so that filling it cell by cell looks it up only once. The
  // pointer leads into rows and must be reset whenever rows is cleared, as FlushRows does.
  if (row != letzteZeile || !letzteZellen) {
    letzteZellen = &rows[row];
    letzteZeile = row;
  }
  auto& zellen = *letzteZellen;
  // Rows are mostly filled left to right up to the table's width: room for
  // that many cells at once spares the vector growing cell by cell.
  if (zellen.empty()) zellen.reserve(static_cast<size_t>(std::clamp<std::int64_t>(std::max(maxCol, col), 1, 64)));
  // A column beyond the last one goes to the end without a search. This keeps the cells sorted by
  // column, which the binary searches here and in finde depend on.
  if (zellen.empty() || zellen.back().col < col) return zellen.push_back({col, {}}), zellen.back().value;
  auto it = std::lower_bound(zellen.begin(), zellen.end(), col, [](const Zelle& z, std::int64_t c) { return z.col < c; });
  if (it != zellen.end() && it->col == col) return it->value;
  // Inserting or appending can move the other cells of the row, so a reference from an earlier
  // call may no longer hold afterwards.
  return zellen.insert(it, {col, {}})->value;
}

// Unlike zelle this creates nothing: a missing row or cell gives a null pointer.
const cellValue* sheet::finde(std::int64_t row, std::int64_t col) const {
  auto r = rows.find(row);
  if (r == rows.end()) return nullptr;
  auto it = std::lower_bound(r->second.begin(), r->second.end(), col,
                             [](const Zelle& z, std::int64_t c) { return z.col < c; });
  return it != r->second.end() && it->col == col ? &it->value : nullptr;
}

// ---- File ----

File::File() { NewSheet("Sheet1"); }

// zuletzt_ is a plain pointer beside the shared ones in lookup_ and sheets_. The methods that add,
// delete or rename a sheet set it to null, because the name may then belong to another sheet.
sheet& File::finde(const std::string& name) {
  // Writers set cell after cell of one sheet.
  if (zuletzt_ && zuletzt_->name == name) return *zuletzt_;
  auto it = lookup_.find(name);
  if (it == lookup_.end()) throw blattFehlt(name);
  zuletzt_ = it->second.get();
  return *zuletzt_;
}

// With a name already in use, the lookup moves to the new sheet while the older one stays in
// sheets_ and keeps its place.
void File::NewSheet(const std::string& name) {
  auto s = std::make_shared<sheet>();
  s->name = name;
  sheets_.push_back(s);
  lookup_[name] = std::move(s);
  zuletzt_ = nullptr;
}

void File::DeleteSheet(const std::string& name) {
  auto it = lookup_.find(name);
  if (it == lookup_.end()) return;
  // The copy is taken before erase destroys the entry; it is needed to find the same sheet in
  // sheets_, where names may occur twice.
  std::shared_ptr<sheet> s = it->second;
  lookup_.erase(it);
  sheets_.erase(std::remove(sheets_.begin(), sheets_.end(), s), sheets_.end());
  zuletzt_ = nullptr;
}

// The returned index is the position in styles_. Equal styles are not merged, so adding one twice
// gives two indexes.
int File::NewStyle(const Style& style) {
  styles_.push_back(style);
  return static_cast<int>(styles_.size() - 1);
}

void File::SetSheetName(const std::string& oldName, const std::string& newName) {
  auto it = lookup_.find(oldName);
  if (it == lookup_.end()) throw blattFehlt(oldName);
  std::shared_ptr<sheet> s = it->second;
  // The old entry goes before the new one is set, so renaming a sheet to its own name leaves it
  // registered.
  lookup_.erase(it);
  s->name = newName;
  lookup_[newName] = std::move(s);
  zuletzt_ = nullptr;
}

namespace {
// Cells of rows written out, or beyond their columns, would no longer reach
// the file as they are set.
void nachAuslagernPruefen(const sheet& s, std::int64_t row, std::int64_t col) {
  // The store exists from the first FlushRows on; until then rows may be filled in any order and
  // the table may widen.
  if (!s.ablage) return;
  if (row <= s.flushedRows)
    throw Error("Zeile " + std::to_string(row) + " ist bereits geschrieben (Blatt " + quote(s.name) + ")");
  if (col > s.maxCol)
    throw Error("Spalte " + columnNumberToName(col) + " liegt nach dem Auslagern der Zeilen außerhalb der Tabelle (Blatt " +
                quote(s.name) + ")");
}
}  // namespace

// The setters for values end here. The sheet, the reference and the flushed range are checked
// before zelle creates anything, so a refused call leaves no empty cell behind.
void File::speichere(const std::string& sheetName, Zellbezug ref, cellValue v) {
  sheet& s = finde(sheetName);
  // A null text pointer marks a reference given by numbers. An empty text with a valid pointer
  // still goes to parseCellRef and fails there.
  if (ref.text.data() == nullptr && (ref.spalte < 1 || ref.zeile < 1)) throw Error("Spalte/Zeile muss >= 1 sein");
  auto [col, row] = ref.text.data() ? parseCellRef(ref.text) : std::pair{ref.spalte, ref.zeile};
  nachAuslagernPruefen(s, row, col);
  cellValue& z = s.zelle(row, col);
  // The value is replaced as a whole, so the style set earlier is carried over first; otherwise
  // writing a value would wipe it.
  v.hasStyle = z.hasStyle;
  v.styleIndex = z.styleIndex;
  z = std::move(v);
  s.maxRow = std::max(s.maxRow, row);
  s.maxCol = std::max(s.maxCol, col);
}

void File::setInteger(const std::string& sheetName, Zellbezug ref, long long v) {
  cellValue c;
  c.isNumber = true;
  c.isInteger = true;
  c.number = static_cast<double>(v);
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellValue(const std::string& sheetName, Zellbezug ref, double v) {
  cellValue c;
  c.isNumber = true;
  c.number = v;
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellValue(const std::string& sheetName, Zellbezug ref, const Decimal& v) {
  cellValue c;
  c.isNumber = true;
  c.hasDecimals = true;
  c.number = v.Value;
  c.decimals = v.Decimals;
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellValue(const std::string& sheetName, Zellbezug ref, const Date& v) {
  cellValue c;
  std::string t = isoTag(trimSpace(v.Text));
  // Only the first ten characters count, so a time after the day is dropped. If they are no real
  // day, the text is stored as given, with its blanks.
  std::string_view kopf = std::string_view(t).substr(0, 10);
  if (gueltigesDatum(kopf)) {
    c.isDate = true;
    c.text = std::string(kopf);
  } else {
    c.text = v.Text;
  }
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellValue(const std::string& sheetName, Zellbezug ref, const Zeitpunkt& v) {
  cellValue c;
  const std::string t = isoTag(trimSpace(v.Text));
  // Reads without a length check; the size test at the start of form runs first and keeps the
  // positions in range.
  auto ziffern = [&](size_t von, size_t n) {
    for (size_t i = von; i < von + n; ++i)
      if (!istZiffer(t[i])) return false;
    return true;
  };
  // "YYYY-MM-DD HH:MM" with optional ":SS", a blank or a "T" between.
  const bool form = (t.size() == 16 || t.size() == 19) && (t[10] == ' ' || t[10] == 'T') && t[13] == ':' &&
                    ziffern(11, 2) && ziffern(14, 2) && (t.size() == 16 || (t[16] == ':' && ziffern(17, 2)));
  // 99 stands for a wrong form and fails the range checks below; it also avoids reading positions
  // that a short text does not have.
  const int stunde = form ? (t[11] - '0') * 10 + (t[12] - '0') : 99;
  const int minute = form ? (t[14] - '0') * 10 + (t[15] - '0') : 99;
  const int sekunde = form && t.size() == 19 ? (t[17] - '0') * 10 + (t[18] - '0') : 0;
  if (form && gueltigesDatum(std::string_view(t).substr(0, 10)) && stunde < 24 && minute < 60 && sekunde < 60) {
    c.isDate = true;
    c.hasTime = true;
    // Missing seconds become "00": "31.12.2024 23:59" is stored as "2024-12-31T23:59:00".
    c.text = t.substr(0, 10) + "T" + t.substr(11, 5) + ":" + (t.size() == 19 ? t.substr(17, 2) : std::string("00"));
  } else {
    c.text = v.Text;
  }
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellValue(const std::string& sheetName, Zellbezug ref, const Prozent& v) {
  cellValue c;
  c.isNumber = true;
  c.isPercent = true;
  c.hasDecimals = true;
  c.number = v.Value;
  c.decimals = std::clamp(v.Decimals, 0, 10);
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellValue(const std::string& sheetName, Zellbezug ref, std::string_view text) {
  cellValue c;
  c.text = std::string(text);
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellLines(const std::string& sheetName, Zellbezug ref, const std::vector<TextLine>& lines) {
  cellValue c;
  // Without lines the pointer stays null, but the cell is still created and loses its former
  // value.
  if (!lines.empty()) c.lines = std::make_shared<const std::vector<TextLine>>(lines);
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellCurrency(const std::string& sheetName, Zellbezug ref, double amount) {
  cellValue c;
  c.isNumber = true;
  c.isCurrency = true;
  c.number = amount;
  speichere(sheetName, ref, std::move(c));
}

void File::SetCellStyle(const std::string& sheetName, const std::string& from, const std::string& to, int styleIndex) {
  sheet& s = finde(sheetName);
  auto [c1, r1] = parseCellRef(from);
  auto [c2, r2] = parseCellRef(to);
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  // After the swaps r1 is the lowest row and c2 the highest column, so this one check covers the
  // whole range before a cell is touched.
  nachAuslagernPruefen(s, r1, c2);
  for (std::int64_t r = r1; r <= r2; ++r) {
    for (std::int64_t c = c1; c <= c2; ++c) {
      // Cells that do not exist yet are created empty, so that they can carry the style.
      cellValue& z = s.zelle(r, c);
      z.hasStyle = true;
      z.styleIndex = styleIndex;
    }
    s.maxRow = std::max(s.maxRow, r);
  }
  s.maxCol = std::max(s.maxCol, c2);
}

void File::SetColWidth(const std::string& sheetName, const std::string& firstCol, const std::string& lastCol,
                       double width) {
  sheet& s = finde(sheetName);
  // Both names are read before a width is set, so a bad second name changes nothing. If the last
  // column lies before the first, the loop does not run.
  std::int64_t a = columnNameToNumber(firstCol);
  std::int64_t b = columnNameToNumber(lastCol);
  for (std::int64_t c = a; c <= b; ++c) s.colWidths[c] = width;
}

// Writes the rows after flushedRows up to maxRow as XML to the sheet's temporary file and then
// frees their cells. From then on nachAuslagernPruefen refuses changes to them.
void File::FlushRows(const std::string& sheetName) {
  sheet& s = finde(sheetName);
  if (!s.ablage) s.ablage = std::make_shared<zeilenAblage>();
  if (s.maxRow <= s.flushedRows) return;
  std::string xml;
  zeilenXML(xml, s, s.flushedRows + 1, s.maxRow);
  std::FILE* a = s.ablage->datei;
  // The end of the file before writing is the point to cut back to on failure; -1 means it could
  // not be determined.
  const long vorher = std::fseek(a, 0, SEEK_END) == 0 ? std::ftell(a) : -1;
  if (vorher < 0 || std::fwrite(xml.data(), 1, xml.size(), a) != xml.size() || std::fflush(a) != 0) {
    // Saved at once, because the calls below can overwrite errno.
    const int err = errno;
    const std::string grund = std::strerror(err);
    // What reached the file of these rows goes again, so that the File
    // stays as it was.
    if (vorher >= 0 && (::ftruncate(::fileno(a), vorher) != 0 || std::fseek(a, vorher, SEEK_SET) != 0))
      throw Error("Zeilen konnten nicht ausgelagert werden, die Tabelle ist unbrauchbar: " + grund);
    tempdatei::fehler("Zeilen konnten nicht ausgelagert werden", err);
  }
  // Must run before the rows are cleared, since it reads their cells.
  zellenVermerken(*s.ablage, s);
  s.rows.clear();
  // The pointer led into the rows just cleared. zelle tests it for null, so letzteZeile may keep
  // its old value.
  s.letzteZellen = nullptr;
  s.flushedRows = s.maxRow;
}

void File::FreezeRows(const std::string& sheetName, std::int64_t rows) { finde(sheetName).freezeRows = std::max<std::int64_t>(rows, 0); }

void File::SetAutoFilter(const std::string& sheetName, const std::string& from, const std::string& to) {
  sheet& s = finde(sheetName);
  // Called only to reject bad references before anything is stored. The text is kept as given, so
  // "G50" and "A1" stay "G50:A1".
  parseCellRef(from);
  parseCellRef(to);
  s.autoFilter = from + ":" + to;
}

std::string File::gedrucktDouble(double v) { return kuerzesteZahl(v); }

// The float overload gives the shortest text that reads back as the same float; widened to double,
// 0.1f would show extra digits. to_chars writes no terminating null, so r.ptr marks the end.
std::string File::gedrucktFloat(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace kh::odswriter
