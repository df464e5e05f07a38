#pragma once
// German display texts for numbers and dates, and readers for decimal
// numbers typed in German or plain notation. The display functions take a
// value of any kind a page model may hold (Arg) and are also the page
// template functions. Everything here is pure and thread-safe.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kh::fmtde {

// A point in time together with the zone offset in which it is shown.
// The default value is the zero time, 0001-01-01 00:00:00 UTC, which the
// date functions treat as "no time" unless it comes as a nullable SQL time.
struct Time {
  using Instant = std::chrono::sys_time<std::chrono::microseconds>;
  static constexpr Instant kZero{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

  Instant instant = kZero;
  std::chrono::minutes offset{0};  // east of UTC

  bool isZero() const { return instant == kZero; }
  // The instant in UTC.
  static Time utc(Instant t) { return Time{t, std::chrono::minutes{0}}; }
  // The instant with the offset of the machine's local zone at that moment.
  static Time local(std::chrono::system_clock::time_point t);
};

using Bytes = std::vector<unsigned char>;

// A value of any kind as the page models hold it. The pointer forms stand
// for a reference that may be absent (nullptr).
using ArgBase = std::variant<std::monostate,                     // absent
                             double, float, int, std::int64_t,   // numbers
                             std::string, Bytes,                 // text
                             std::optional<double>, const std::optional<double>*,           // nullable SQL double
                             std::optional<std::string>, const std::optional<std::string>*, // nullable SQL text
                             Time, const Time*,                  // time values
                             std::optional<Time>,                // nullable SQL time
                             bool, std::optional<std::int64_t>>; // kinds that read as 0
struct Arg : ArgBase {
  using ArgBase::ArgBase;
  Arg() = default;
  // Plain text literals and views are text.
  Arg(const char* s) : ArgBase(std::in_place_type<std::string>, s) {}
  Arg(std::string_view s) : ArgBase(std::in_place_type<std::string>, s) {}
};

// ---- display functions (template names in the comments) ----

// "num": the number with d decimals, "." grouping and "," decimal mark.
std::string Num(const Arg& v, int d);
// "money": «1.234,50 €».
std::string Money(const Arg& v);
// "money0": «1.235 €».
std::string Money0(const Arg& v);
// "pct": «19,00 %».
std::string Pct(const Arg& v);
// "qty": whole numbers as plain digits («1234»), others with up to four
// decimals and grouping («1.234,5»).
std::string Qty(const Arg& v);
// "inputNum": «1234.50» for numeric input fields.
std::string InputNum(const Arg& v, int d);
// "inputNumDE": «1234,50».
std::string InputNumDE(const Arg& v, int d);
// "inputQtyDE": up to four decimals without trailing zeros («2,5», «3»).
std::string InputQtyDE(const Arg& v);
// "pctDE": up to two decimals without trailing zeros («19», «7,5»).
std::string InputPctDE(const Arg& v);
// "date": «05.03.2025», empty when the value is no time.
std::string Date(const Arg& v);
// "datetime": «05.03.2025 14:30».
std::string DateTime(const Arg& v);
// "datetimeSec": «05.03.2025 14:30:59».
std::string DateTimeSeconds(const Arg& v);

// "2026-03-05" → «05.03.2026»; a text that is no valid calendar date of
// that form comes back unchanged.
std::string formatDateDE(std::string_view s);

// ---- readers ----

// A German or plain decimal number: with a "," every "." is a thousands
// separator; without one the "." is the decimal point. Blanks (also
// no-break spaces) inside are ignored. Hex floats, "Inf" and "NaN" fail.
std::optional<double> ParseGermanDecimalOK(std::string_view s);
double ParseGermanDecimal(std::string_view s);
// A decimal form field: like ParseGermanDecimalOK, but «1.234» and
// «-12.345.678» (dots in groups of three, no comma) are grouped integers.
std::optional<double> ParseFormDecimalOK(std::string_view s);
double ParseFormDecimal(std::string_view s);

// ---- the one number reader ----

// Where a number comes from: a form field of the pages, or a file (an
// imported cell, a transfer file, a peer's document). The notation is the
// same; only «1.234» (one dot before three digits, no comma) differs: the
// pages write it for 1234 themselves, a file from elsewhere may mean 1,234,
// so there it is refused as ambiguous. A file the program writes for
// itself or a peer (the settings transfer, an e-invoice) has the plain
// notation, where the one dot is the decimal point.
enum class Zahlquelle { Formular, Datei, Austausch };
// A unit written after the number.
enum class Zahleinheit { Keine, Euro, Prozent, Kilogramm, Tage };
struct GeleseneZahl {
  double wert = 0;
  int nachkomma = 0;  // significant decimals as written
  Zahleinheit einheit = Zahleinheit::Keine;
};
// German or plain notation (see Zahlquelle), blanks inside ignored, one
// trailing unit ("€", "EUR", "%", "kg", "Tage") taken and told; nullopt for
// an empty text. An exponent ("1e6"), "NaN", "Inf", two commas, misplaced
// grouping dots and any other character throw kh::Invalid with the text.
std::optional<GeleseneZahl> ZahlLesen(std::string_view text, Zahlquelle quelle);

// A yes or no as the exports and older programs write it ("Ja", "Nein",
// "x", "-", "1", "0", "wahr", "aktiv" …, case ignored); nullopt for an
// empty text and for any other.
std::optional<bool> JaNeinLesen(std::string_view text);

// The text without the blanks a spreadsheet, a bank or a scanned receipt
// writes around and inside a number: space, tab, no-break and narrow
// no-break space.
std::string OhneZwischenraum(std::string_view s);

// ---- form fields read strictly ----
//
// What a user may enter: an amount below 10^11 € in magnitude, a quantity
// below 10^9. The totals arithmetic of the documents relies on these bounds
// (cents and ten-thousandths of such amounts, times a rate, fit 64 bits).
inline constexpr double kBetragGrenze = 1e11;
inline constexpr double kMengeGrenze = 1e9;

// Throw kh::Invalid naming the field (its German label) when the value is
// no finite number or not within the bound.
void betragPruefen(double v, std::string_view feld);
void mengePruefen(double v, std::string_view feld);

// The number typed in a form field (German or plain notation, see
// ParseFormDecimalOK). An empty field is `leer`; text that is no number
// ("abc", "1,2,3", "NaN", "1e309") or a value out of the bound throws
// kh::Invalid naming the field.
double formBetrag(std::string_view text, std::string_view feld, double leer = 0);
double formMenge(std::string_view text, std::string_view feld, double leer = 0);
// A percentage from 0 to 100.
double formProzent(std::string_view text, std::string_view feld, double leer = 0);
// A whole number from `min` to `max` (a decimal part is refused).
int64_t formGanzzahlImBereich(std::string_view text, std::string_view feld, int64_t min, int64_t max,
                              int64_t leer = 0);
// A calendar date as "YYYY-MM-DD" from ISO or German («31.12.2026») notation;
// an empty field gives "". A day that does not exist («31.02.2025»,
// "0000-00-00", "2026-13-01") or any other text throws kh::Invalid naming
// the field.
std::string formDatum(std::string_view text, std::string_view feld);
// Whether the text is a calendar date written as "YYYY-MM-DD" (year 1000 to
// 9999).
bool isoDatumGueltig(std::string_view text);

// ---- values of outside files ----
//
// Amounts and dates a file from outside brings (bank statements, e-invoices,
// CSV exports) are held to what the booking form accepts, so that no value a
// user could not have typed reaches the ledger. `feld` names the line and
// field in the refusal («Buchung 3, Amt»).

// An amount in plain notation: an optional sign, digits and at most one
// decimal mark ("." or ",", also with no digits after it, as MT940 writes
// «100,»); no grouping, no exponent. An empty text is `leer`. Throws
// kh::Invalid naming the field for any other text, a value outside the
// booking form's bounds (±99.999.999.999,99 €), and an amount that is not 0
// but rounds to 0,00 €.
double fremdBetrag(std::string_view text, std::string_view feld, double leer = 0);
// The same bounds for an amount a reader of its own notation has read.
void fremdBetragPruefen(double v, std::string_view feld);
// A calendar date written "YYYY-MM-DD" (year 1000 to 9999); an empty text is
// "". A day that does not exist, a time after the date or any other text
// throws kh::Invalid naming the field.
std::string fremdDatum(std::string_view text, std::string_view feld);

// ---- building blocks of the above ----

// NaN and infinities become 0.
double finiteOrZero(double x);
// A number stored as text: plain notation first («1234.56»), then German
// («1.234,56»); anything unreadable is 0.
double parseStoredFloatString(std::string_view s);
// German number text with d decimals; a value that rounds to zero never
// carries a minus sign.
std::string germanThousands(double x, int d);
// The number a value of any kind stands for (0 when it stands for none).
double toFloat(const Arg& v);
// The point in time a value stands for, if any.
std::optional<Time> toTime(const Arg& v);

}  // namespace kh::fmtde
