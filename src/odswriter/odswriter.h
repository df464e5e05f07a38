#pragma once
// OpenDocument spreadsheets (ODS): the system's own writer, which builds a
// file in memory and delivers it as complete ZIP bytes, and a small reader
// that turns the first table of an uploaded file into rows of cell texts.
//
// Sheets are addressed by name, cells by A1-style references ("B3"), styles
// by their 0-based index. Every failure throws kh::Error with the German
// message; a failed call leaves the File unchanged.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kh::odswriter {

struct Font {
  bool Bold = false;
};

// Bold is the only style property.
struct Style {
  std::optional<::kh::odswriter::Font> Font;
};

// A number shown with exactly Decimals decimals.
struct Decimal {
  double Value = 0;
  int Decimals = 0;
};

// A date as year-month-day (2024-05-31) or in the German form (31.05.2024);
// only the date counts, so "2024-05-31 10:00:00" is accepted too.
struct Date {
  std::string Text;
};

// A point in time as year-month-day and hours:minutes[:seconds]
// ("2026-12-31 10:05", "2026-12-31T10:05:00" or "31.12.2026 10:05"), shown
// as "31.12.2026 10:05".
// A text of another form stays a text cell.
struct Zeitpunkt {
  std::string Text;
};

// A percentage given as the percent number (68.1 for 68,1 %), shown with
// Decimals decimals and the percent sign; the cell holds the fraction, as
// every spreadsheet program keeps a percentage.
struct Prozent {
  double Value = 0;
  int Decimals = 1;
};

// One paragraph of a multi-line cell; a non-blank Href makes it a link.
struct TextLine {
  std::string Text;
  std::string Href;
};

// One stored cell. A date cell keeps its date (year-month-day) in `text`.
struct cellValue {
  double number = 0;
  std::string text;
  std::shared_ptr<const std::vector<TextLine>> lines;  // paragraphs; null: none
  int decimals = 0;
  int styleIndex = 0;  // the cell's style is "ce<styleIndex>" when hasStyle
  bool hasStyle = false;
  bool isNumber = false;
  bool isInteger = false;
  bool hasDecimals = false;
  bool isCurrency = false;
  bool isPercent = false;  // number holds the percent number (68.1)
  bool isDate = false;
  bool hasTime = false;  // a date cell whose text also holds "HH:MM:SS"
};

// A cell by its reference text ("B3") or by column and row (both from 1):
// writers of many cells pass the numbers and save building and reading
// the text of each. It refers to the text it was made from, as a parameter
// does to its argument.
struct Zellbezug {
  Zellbezug(const std::string& ref) : text(ref) {}
  Zellbezug(const char* ref) : text(ref) {}
  Zellbezug(std::int64_t spalte, std::int64_t zeile) : spalte(spalte), zeile(zeile) {}
  std::string_view text;
  std::int64_t spalte = 0, zeile = 0;
};

struct zeilenAblage;  // rows written out (intern.h)

// One table. Rows and columns count from 1; each row keeps its cells sorted
// by column.
struct sheet {
  struct Zelle {
    std::int64_t col;
    cellValue value;
  };
  std::string name;
  std::unordered_map<std::int64_t, std::vector<Zelle>> rows;
  std::int64_t maxRow = 0;
  std::int64_t maxCol = 0;
  std::map<std::int64_t, double> colWidths;  // in character units of 0.18 cm
  std::string autoFilter;                    // "A1:G120"; empty: none
  std::int64_t freezeRows = 0;
  // Rows 1 … flushedRows were written out by File::FlushRows and lie as XML
  // in `ablage`; the column count stays at maxCol from then on.
  std::int64_t flushedRows = 0;
  std::shared_ptr<zeilenAblage> ablage;
  // The row last written to: a sheet is mostly filled row by row.
  std::int64_t letzteZeile = 0;
  std::vector<Zelle>* letzteZellen = nullptr;

  cellValue& zelle(std::int64_t row, std::int64_t col);  // created when missing
  const cellValue* finde(std::int64_t row, std::int64_t col) const;
};

class File {
 public:
  // A spreadsheet with one empty sheet named "Sheet1" and no styles.
  File();
  // Sheets are shared between the list and the lookup; a copy would share
  // them with the original, so a File only moves.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept
      : sheets_(std::move(o.sheets_)), lookup_(std::move(o.lookup_)), styles_(std::move(o.styles_)),
        zuletzt_(std::exchange(o.zuletzt_, nullptr)) {}
  File& operator=(File&& o) noexcept {
    sheets_ = std::move(o.sheets_);
    lookup_ = std::move(o.lookup_);
    styles_ = std::move(o.styles_);
    zuletzt_ = std::exchange(o.zuletzt_, nullptr);
    return *this;
  }

  // Appends a sheet; a name already registered is not rejected: the lookup
  // then finds the new sheet while the older one is still written.
  void NewSheet(const std::string& name);
  // Removes the sheet registered under the name; an unknown name is no error.
  void DeleteSheet(const std::string& name);
  // Appends the style and returns its index.
  int NewStyle(const Style& style);
  void SetSheetName(const std::string& oldName, const std::string& newName);

  // Integers (int, long, long long) become integer number cells, double a
  // number cell, Decimal a number with fixed decimals, Date a date cell and
  // Zeitpunkt a date cell with its time (a text cell when it holds no valid
  // date), Prozent a percentage cell, text a text cell. Values of any other
  // arithmetic kind are stored as their printed text.
  void SetCellValue(const std::string& sheetName, Zellbezug ref, int v) { setInteger(sheetName, ref, v); }
  void SetCellValue(const std::string& sheetName, Zellbezug ref, long v) { setInteger(sheetName, ref, v); }
  void SetCellValue(const std::string& sheetName, Zellbezug ref, long long v) { setInteger(sheetName, ref, v); }
  void SetCellValue(const std::string& sheetName, Zellbezug ref, double v);
  void SetCellValue(const std::string& sheetName, Zellbezug ref, const Decimal& v);
  void SetCellValue(const std::string& sheetName, Zellbezug ref, const Date& v);
  void SetCellValue(const std::string& sheetName, Zellbezug ref, const Zeitpunkt& v);
  void SetCellValue(const std::string& sheetName, Zellbezug ref, const Prozent& v);
  void SetCellValue(const std::string& sheetName, Zellbezug ref, std::string_view text);
  void SetCellValue(const std::string& sheetName, Zellbezug ref, const char* text) {
    SetCellValue(sheetName, ref, std::string_view(text));
  }
  void SetCellValue(const std::string& sheetName, Zellbezug ref, const std::string& text) {
    SetCellValue(sheetName, ref, std::string_view(text));
  }
  template <class T>
    requires std::is_arithmetic_v<T>
  void SetCellValue(const std::string& sheetName, Zellbezug ref, T v) {
    SetCellValue(sheetName, ref, std::string_view(gedruckt(v)));
  }

  void SetCellLines(const std::string& sheetName, Zellbezug ref, const std::vector<TextLine>& lines);
  // A euro amount.
  void SetCellCurrency(const std::string& sheetName, Zellbezug ref, double amount);
  // Applies style "ce<index>" to every cell of the rectangle (corners in any
  // order); values stay.
  void SetCellStyle(const std::string& sheetName, const std::string& from, const std::string& to, int styleIndex);
  // Width in characters for each column from firstCol to lastCol.
  void SetColWidth(const std::string& sheetName, const std::string& firstCol, const std::string& lastCol, double width);
  void FreezeRows(const std::string& sheetName, std::int64_t rows);
  // Writes every row of the sheet set so far to a temporary file and frees
  // its cells, for tables too long to hold in memory; the finished file is
  // the same as without. Afterwards cells may go only into later rows and
  // into the columns used so far: anything else throws.
  void FlushRows(const std::string& sheetName);
  void SetAutoFilter(const std::string& sheetName, const std::string& from, const std::string& to);

  // The complete .ods file. Does not change the File.
  std::string WriteToBuffer() const;
  // Nothing to release; kept so that callers close on every way out.
  void Close() {}

  // Read access for the writer.
  const std::vector<std::shared_ptr<sheet>>& sheets() const { return sheets_; }
  const std::vector<Style>& styles() const { return styles_; }

 private:
  sheet& finde(const std::string& name);
  void setInteger(const std::string& sheetName, Zellbezug ref, long long v);
  void speichere(const std::string& sheetName, Zellbezug ref, cellValue v);
  template <class T>
  static std::string gedruckt(T v) {
    if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
    else if constexpr (std::is_same_v<T, float>) return gedrucktFloat(v);
    else if constexpr (std::is_floating_point_v<T>) return gedrucktDouble(static_cast<double>(v));
    else if constexpr (std::is_signed_v<T>) return std::to_string(static_cast<long long>(v));
    else return std::to_string(static_cast<unsigned long long>(v));
  }
  static std::string gedrucktDouble(double v);
  static std::string gedrucktFloat(float v);

  std::vector<std::shared_ptr<sheet>> sheets_;
  std::unordered_map<std::string, std::shared_ptr<sheet>> lookup_;
  std::vector<Style> styles_;
  sheet* zuletzt_ = nullptr;  // the sheet the lookup found last; reset when the names change
};

inline File NewFile() { return File(); }

// "A1"-style reference; "Spalte/Zeile muss >= 1 sein" below 1.
std::string CellName(std::int64_t col, std::int64_t row);
// Column letters (A, Z, AA); "Spalte muss >= 1 sein" below 1.
std::string ColumnName(std::int64_t col);

// The rows of cell texts of the first table of an .ods file, in document
// order; rows whose cells are all empty are left out, and so are the empty
// cells at the end of a row. Typed cells give their value, not the text
// shown: numbers and amounts as German number text, percentages as the
// percent number (0.19 gives "19"), dates as "31.12.2026" (with the time
// when it is not midnight), yes/no cells as "Ja" or "Nein". With
// `maxZeilen` above 0, a table of more rows with content (repeats counted)
// fails with ErrZuVieleZeilen while it is read.
std::vector<std::vector<std::string>> ReadODS(std::string_view bytes, std::int64_t maxZeilen = 0);

class ErrZuVieleZeilen : public Invalid {
 public:
  explicit ErrZuVieleZeilen(std::int64_t grenze);
  std::int64_t Grenze;
};
// Whether the bytes are an OpenDocument file (any type).
bool IsODS(std::string_view bytes);

}  // namespace kh::odswriter
