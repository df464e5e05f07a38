// Template arithmetic, German number, size, duration and date texts.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "fmtde/fmtde.h"
#include "fmtde/text.h"
#include "schema/regel.h"
#include "tlsx/tlsx.h"
#include "web/funcs.h"
#include "web/funcs_intern.h"

namespace kh::web {

using tmpl::fn;
using tmpl::Kind;
using tmpl::Value;

namespace {

// Rounds to one decimal and keeps a zero there: 2 gives 2.0, 0.96 gives 1.0. Callers wanting
// German text pass the result through commaFor.
std::string printf1(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

// Replaces every point, so it fits only plain printf output; a text with points between thousands
// would have those turned into commas too. Works on its own copy.
std::string commaFor(std::string s) {
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

// The argument as the German formatters read it.
fmtde::Arg argOf(const Value& v) {
  // Nil is tested before the kind, because a nil value has nothing to read. A nullable one of
  // these three types becomes an empty optional of its type, so the formatter still learns which
  // type was missing.
  if (v.isNil()) {
    if (v.isNullable()) {
      switch (v.innerKind()) {
        case Kind::String: return std::optional<std::string>();
        case Kind::Float: return std::optional<double>();
        case Kind::Time: return std::optional<fmtde::Time>();
        // Nullables of other kinds leave the switch and end as the empty Arg below, like a plain
        // nil.
        default: break;
      }
    }
    return fmtde::Arg();
  }
  switch (v.kind()) {
    case Kind::Bool: return v.boolean();
    case Kind::Int: return static_cast<std::int64_t>(v.integer());
    // An unsigned value can exceed int64_t, so it travels as a double, which is exact up to 2^53.
    case Kind::Uint: return static_cast<double>(v.uinteger());
    case Kind::Float: return v.floating();
    case Kind::String: return std::string(v.str());
    case Kind::Time:
      // The integer of a time value is read as nanoseconds since the epoch; the cast drops what
      // the system clock's own tick can't hold.
      return fmtde::Time::local(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(v.integer()))));
    default: return fmtde::Arg();
  }
}

// A date written as "YYYY-MM-DD", nothing else, and a real day.
std::optional<std::chrono::year_month_day> isoDate(std::string_view s) {
  // The length test must come first: it keeps every fixed index below, up to 9, inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  for (size_t i : {0, 1, 2, 3}) {
    // Digits are checked one by one, so signs and blanks fail instead of being skipped as a
    // library parser might do.
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    y = y * 10 + (s[i] - '0');
  }
  for (size_t i : {5, 6}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    m = m * 10 + (s[i] - '0');
  }
  for (size_t i : {8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    d = d * 10 + (s[i] - '0');
  }
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{unsigned(m)}, std::chrono::day{unsigned(d)}};
  // Digits alone don't make a day: month 13, day 0 or 30 February get this far and are refused
  // here.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Two is a minimum width, not a limit: 5 gives 05, 123 stays 123, and -5 already fills both
// places.
std::string pad2Int(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

}  // namespace

std::string hoursDE(double x) {
  // Written as a negated comparison so that NaN, like zero and negative hours, gives the dash.
  if (!(x > 0)) return "–";
  // The fraction in whole minutes: 2.5 gives 30. It only decides whether decimals are shown; the
  // text itself comes from x, so 2.5 reads 2,50 h.
  double m = std::round((x - std::floor(x)) * 60);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string t = buf;
  if (m == 0) {  // a whole hour: no decimals
    while (!t.empty() && t.back() == '0') t.pop_back();
    // The point has stopped the loop above, so 10.00 is now "10." and becomes 10, not 1.
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return commaFor(t) + " h";
}

std::string mbText(int64_t n) {
  constexpr int64_t MiB = 1048576;
  // Below one MiB the size is cut to whole KB but never under 1, so 500 bytes read 1 KB.
  if (n < MiB) return std::to_string(std::max<int64_t>(1, n >> 10)) + " KB";
  // Exact multiples go without a decimal: 2097152 gives 2 MB, while 1572864 falls through to 1,5
  // MB.
  if (n % MiB == 0) return std::to_string(n / MiB) + " MB";
  return commaFor(printf1(static_cast<double>(n) / MiB)) + " MB";
}

std::string groesseLesbar(uint64_t n) {
  if (n == 0) return "";
  if (n < 1024) return std::to_string(n) + " Bytes";
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1024;
  int u = 0;
  // The bound on u keeps the index inside units: beyond TB the number just grows. 1536 bytes never
  // enter the loop and give 1,5 KB.
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  return commaFor(printf1(v)) + " " + units[u];
}

std::string dauerLesbar(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d <= nanoseconds::zero()) return "";
  // Each part is the remainder of the next larger unit, cut to whole numbers: 25 hours 30 minutes
  // split into 1, 1 and 30, and seconds are dropped.
  int64_t days = d / hours(24);
  int64_t h = (d % hours(24)) / hours(1);
  int64_t m = (d % hours(1)) / minutes(1);
  std::string out;
  if (days > 0) out = days == 1 ? "1 Tag" : std::to_string(days) + " Tage";
  // Hours appear after days even when zero, so that no unit is skipped: 24 hours 5 minutes give "1
  // Tag, 0 Std., 5 Min.". Minutes are always written, so 30 seconds give "0 Min.".
  if (h > 0 || days > 0) {
    if (!out.empty()) out += ", ";
    out += std::to_string(h) + " Std.";
  }
  if (!out.empty()) out += ", ";
  out += std::to_string(m) + " Min.";
  return out;
}

std::string dauerKurz(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Under a second the milliseconds are cut, not rounded, so 999.9 ms stays 999 ms and doesn't
  // turn into 1000 ms.
  if (d < seconds(1)) return std::to_string(d / milliseconds(1)) + " ms";
  int64_t ns = d.count();
  int64_t s = ns / 1000000000;
  if (ns % 1000000000 >= 500000000) ++s;  // d is positive here: halves go up
  return std::to_string(s) + " s";
}

namespace funcs {

// Writes by name into the caller's map, replacing an entry that already has the name. The lambdas
// capture nothing, so the map may outlive this call.
void registerZahlen(tmpl::FuncMap& fm) {
  // Integer arithmetic. The engine has one signed integer kind, so the
  // conversions between "integer" and "64-bit integer" are identities.
  fm["add"] = fn([](int64_t a, int64_t b) { return a + b; });
  fm["sub2"] = fn([](int64_t a, int64_t b) { return a - b; });
  fm["addOne"] = fn([](int64_t n) { return n + 1; });
  fm["subOne"] = fn([](int64_t n) { return n - 1; });
  fm["sub1"] = fn([](int64_t n) { return n - 1; });
  // The remainder takes the sign of n, -3 % 2 being -1, so the test is against 0.
  fm["isOdd"] = fn([](int64_t n) { return n % 2 != 0; });
  fm["mod2"] = fn([](int64_t n) { return n % 2 == 1; });
  fm["int"] = fn([](int64_t n) { return n; });
  fm["int64"] = fn([](int64_t n) { return n; });
  fm["int64Of"] = fn([](int64_t n) { return n; });
  // Both ends are included: 3 and 5 give 3, 4, 5. An end below the start gives an empty list, not
  // an error.
  fm["seq"] = fn([](int64_t a, int64_t b) {
    std::vector<int64_t> out;
    if (b >= a) {
      // Checked before the loop, so an oversized range throws without filling memory first.
      if (b - a > 1000000) throw kh::Error("seq: zu viele Elemente");
      for (int64_t i = a; i <= b; ++i) out.push_back(i);
    }
    return out;
  });
  fm["backupTeile"] = fn([](int64_t n) {
    if (n < 0) throw kh::Error("backupTeile: negative Anzahl");
    if (n > 1000000) throw kh::Error("backupTeile: zu viele Teile");
    std::vector<int64_t> out;
    for (int64_t i = 1; i <= n; ++i) out.push_back(i);
    return out;
  });
  fm["maxTeilrechnungen"] = fn([] { return int64_t(10); });
  fm["kbSize"] = fn([](int64_t n) {
    // Rounds up to whole KB: 1024 gives 1, 1025 gives 2. Near the type's maximum adding 1023 would
    // overflow, so there it divides first and adds one. Zero and negative sizes end as 1.
    int64_t k = n > std::numeric_limits<int64_t>::max() - 1023 ? n / 1024 + 1 : (n + 1023) / 1024;
    return k <= 0 ? int64_t(1) : k;
  });

  // Floating-point arithmetic.
  fm["mul"] = fn([](double a, double b) { return a * b; });
  // A zero divisor gives 0 rather than infinity, so a template can divide without testing first.
  fm["div"] = fn([](double a, double b) { return b == 0 ? 0.0 : a / b; });
  fm["sub"] = fn([](double a, double b) { return a - b; });
  fm["addf"] = fn([](double a, double b) { return a + b; });
  fm["addFloat"] = fn([](double a, double b) { return a + b; });
  fm["absFloat"] = fn([](double x) { return std::fabs(x); });
  fm["pctOf"] = fn([](double x) { return x * 100; });
  fm["shareOf"] = fn([](double a, double b) { return b == 0 ? 0.0 : std::fabs(a) / b * 100; });
  fm["divFloat"] = fn([](int64_t a, double x) { return static_cast<double>(a) / x; });
  fm["mietePct"] = fn([](double a, double b) {
    // Also catches NaN. With a positive b the share is held within 0 to 100: 300 of 1200 gives 25,
    // 1500 of 1200 gives 100.
    if (!(b > 0)) return 0.0;
    return std::clamp(a * 100 / b, 0.0, 100.0);
  });
  // Rounds to whole cents: 9.99 at a rate of 19 is 11.8881, then 1188.81 cents, so 11.89.
  fm["bruttoPreis"] = fn([](double net, double rate) { return std::round((1 + rate / 100) * net * 100) / 100; });
  fm["kb"] = fn([](int64_t n) { return static_cast<double>(n) / 1024; });

  // German formatting of the foundation.
  fm["money"] = fn([](const Value& v) { return fmtde::Money(argOf(v)); });
  fm["money0"] = fn([](const Value& v) { return fmtde::Money0(argOf(v)); });
  fm["num"] = fn([](const Value& v, int d) { return fmtde::Num(argOf(v), d); });
  fm["qty"] = fn([](const Value& v) { return fmtde::Qty(argOf(v)); });
  fm["pct"] = fn([](const Value& v) { return fmtde::Pct(argOf(v)); });
  fm["inputNum"] = fn([](const Value& v, int d) { return fmtde::InputNum(argOf(v), d); });
  fm["inputNumDE"] = fn([](const Value& v, int d) { return fmtde::InputNumDE(argOf(v), d); });
  // A stored number in its edit field, with the places its column keeps,
  // so that the form posted back unchanged stores the same value.
  fm["eingabezahl"] = fn([](const Value& v, const std::string& table, const std::string& column) {
    return schema::Eingabezahl(table, column, fmtde::toFloat(argOf(v)));
  });
  // The same for an amount: its cents at least.
  fm["eingabebetrag"] = fn([](const Value& v, const std::string& table, const std::string& column) {
    return schema::Eingabezahl(table, column, fmtde::toFloat(argOf(v)), 2);
  });
  fm["inputQtyDE"] = fn([](const Value& v) { return fmtde::InputQtyDE(argOf(v)); });
  fm["pctDE"] = fn([](const Value& v) { return fmtde::InputPctDE(argOf(v)); });
  fm["date"] = fn([](const Value& v) { return fmtde::Date(argOf(v)); });
  fm["datetime"] = fn([](const Value& v) { return fmtde::DateTime(argOf(v)); });
  fm["datetimeSec"] = fn([](const Value& v) { return fmtde::DateTimeSeconds(argOf(v)); });

  fm["moneyCur"] = fn([](double amount, const std::string& cur) { return moneyCur(amount, cur); });
  fm["betriebeMoney"] = fn([](double amount, const std::string& cur) {
    // Normalised before the comparison, so " eur " counts as EUR and " chf " is shown as CHF.
    std::string code = upperU(fmtde::trimSpace(cur));
    if (code.empty() || code == "EUR") return fmtde::Money(amount);
    return moneyCur(amount, code);
  });
  fm["hoursDE"] = fn([](double x) { return hoursDE(x); });
  fm["mbText"] = fn([](int64_t n) { return mbText(n); });
  fm["kib"] = fn([](int64_t n) { return tlsx::KiB(n); });
  fm["groesseLesbar"] = fn([](uint64_t n) { return groesseLesbar(n); });
  fm["dauerLesbar"] = fn([](std::chrono::nanoseconds d) { return dauerLesbar(d); });
  fm["dauerKurz"] = fn([](std::chrono::nanoseconds d) { return dauerKurz(d); });

  fm["weekdayNameDE"] = fn([](const std::string& s) -> std::string {
    static const char* const names[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
    auto ymd = isoDate(s);
    if (!ymd) return "";
    // c_encoding counts from Sunday as 0, so names must start with Sonntag; a Monday picks index
    // 1.
    return names[std::chrono::weekday(std::chrono::sys_days(*ymd)).c_encoding()];
  });
  fm["dayMonthDE"] = fn([](const std::string& s) -> std::string {
    auto ymd = isoDate(s);
    if (!ymd) return "";
    return std::to_string(unsigned(ymd->day())) + "." + std::to_string(unsigned(ymd->month())) + ".";
  });
  fm["pad2"] = fn([](const Value& v) -> std::string {
    switch (v.kind()) {
      case Kind::Int: return pad2Int(v.integer());
      case Kind::Uint: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02llu", static_cast<unsigned long long>(v.uinteger()));
        return buf;
      }
      case Kind::Float: {
        double t = std::trunc(v.floating());
        // Casting NaN, infinity or a value outside int64_t is undefined; the limit lies just under
        // 2^63. Such values keep their plain text, while 7.9 becomes 07.
        if (!std::isfinite(t) || std::fabs(t) >= 9.2e18) return tmpl::toText(v);
        return pad2Int(static_cast<int64_t>(t));
      }
      default: return tmpl::toText(v);
    }
  });
  fm["pctWidth"] = fn([](double x) {
    // clamp would let NaN through, as its comparisons are false. The result keeps the decimal
    // point, so 12.5 stays 12.5 and 130 becomes 100.0.
    if (std::isnan(x)) x = 0;
    return printf1(std::clamp(x, 0.0, 100.0));
  });
}

}  // namespace funcs

std::string moneyCur(double amount, std::string_view currency) {
  std::string s = fmtde::Money(amount);
  static const std::string euro = "€";
  // Compares the sign's whole UTF-8 byte sequence; the size test keeps the subtraction from
  // wrapping. Only the sign is cut, so "12,00 €" with CHF becomes "12,00 CHF". A text without it
  // just gets the currency appended.
  if (s.size() >= euro.size() && s.compare(s.size() - euro.size(), euro.size(), euro) == 0) {
    s.resize(s.size() - euro.size());
  }
  s += currency;
  return s;
}

}  // namespace kh::web
