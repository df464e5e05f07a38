#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "fmtde/fmtde.h"
#include "fmtde/text.h"

namespace kh::fmtde {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Fixed-point text of x with d decimals, correctly rounded from the exact
// binary value (exact ties to the even digit), "." as decimal point.
std::string fixed(double x, int d) {
  if (d < 0) d = 0;
  // Beyond the exact decimal expansion of any double only zeros follow.
  const int kMaxDigits = 1100;
  int direct = d > kMaxDigits ? kMaxDigits : d;
  // The usual few decimals are written on the stack: a page of thousands
  // of figures then makes one allocation of the result's size per figure.
  constexpr int kKlein = 16;
  if (direct <= kKlein) {
    char buf[320 + kKlein];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, direct);
    return std::string(buf, res.ptr);
  }
  std::string out(320 + direct, '\0');
  auto res = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, direct);
  out.resize(res.ptr - out.data());
  if (d > direct) out.append(size_t(d - direct), '0');
  return out;
}

void trimRight(std::string& s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
}

void replaceFirstDot(std::string& s) {
  auto pos = s.find('.');
  if (pos != std::string::npos) s[pos] = ',';
}

// The shared C locale for the rare out-of-range reads, so that the
// process locale can never change what a decimal point is.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

}  // namespace

std::optional<double> parsePlainDecimal(std::string_view s) {
  // [+-]? (digits ["." digits?] | "." digits) ([eE] [+-]? digits)?
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < n && isDigit(s[i])) ++i, ++intDigits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;

  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  const char* end = s.data() + n;
  double v = 0;
  auto res = std::from_chars(begin, end, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small becomes zero, too large fails.
    std::string copy(begin, end);
    v = strtod_l(copy.c_str(), nullptr, cLocale());
    if (std::isinf(v)) return std::nullopt;
    return v;
  }
  if (res.ec != std::errc{} || res.ptr != end) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

double finiteOrZero(double x) { return std::isfinite(x) ? x : 0.0; }

std::string germanThousands(double x, int d) {
  if (d < 0) d = 0;
  bool neg = x < 0;
  if (neg) x = -x;
  std::string t = fixed(x, d);
  if (!t.empty() && t[0] == '-') t.erase(0, 1);  // a negative zero
  if (neg && t.find_first_not_of("0.") == std::string::npos) neg = false;

  std::string_view intPart = t, decPart;
  if (d > 0) {
    auto dot = t.find('.');
    if (dot != std::string::npos) {
      intPart = std::string_view(t).substr(0, dot);
      decPart = std::string_view(t).substr(dot + 1);
    }
  }
  std::string out;
  out.reserve(t.size() + t.size() / 3 + 2);
  if (neg) out.push_back('-');
  for (size_t i = 0; i < intPart.size(); ++i) {
    if (i > 0 && (intPart.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(intPart[i]);
  }
  if (d > 0) {
    out.push_back(',');
    out.append(decPart);
  }
  return out;
}

std::optional<double> ParseGermanDecimalOK(std::string_view s) {
  std::string t = trimSpace(s);
  if (t.empty()) return std::nullopt;
  t = removeBlanks(t);
  if (t.find(',') != std::string::npos) {
    std::string noDots;
    noDots.reserve(t.size());
    size_t commas = 0;
    for (char c : t) {
      if (c == '.') continue;
      if (c == ',') {
        ++commas;
        c = '.';
      }
      noDots.push_back(c);
    }
    if (commas != 1) return std::nullopt;
    t = std::move(noDots);
  }
  return parsePlainDecimal(t);
}

double ParseGermanDecimal(std::string_view s) { return ParseGermanDecimalOK(s).value_or(0.0); }

namespace {

// ^-?[1-9][0-9]{0,2}(\.[0-9]{3})+$ : an integer written with "." between
// groups of three digits.
bool isGroupedInteger(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || s[i] < '1' || s[i] > '9') return false;
  size_t lead = 0;
  while (i < n && isDigit(s[i])) ++i, ++lead;
  if (lead > 3) return false;
  size_t groups = 0;
  while (i < n) {
    if (s[i] != '.' || i + 4 > n) return false;
    if (!isDigit(s[i + 1]) || !isDigit(s[i + 2]) || !isDigit(s[i + 3])) return false;
    i += 4;
    ++groups;
  }
  return groups > 0;
}

}  // namespace

std::optional<double> ParseFormDecimalOK(std::string_view s) {
  std::string t = removeBlanks(trimSpace(s));
  if (t.find(',') == std::string::npos && isGroupedInteger(t)) {
    std::string digits;
    for (char c : t)
      if (c != '.') digits.push_back(c);
    t = std::move(digits);
  }
  return ParseGermanDecimalOK(t);
}

double ParseFormDecimal(std::string_view s) { return ParseFormDecimalOK(s).value_or(0.0); }

double parseStoredFloatString(std::string_view s) {
  std::string t = trimSpace(s);
  if (t.empty()) return 0;
  if (auto v = parsePlainDecimal(t)) return *v;
  return ParseGermanDecimalOK(t).value_or(0.0);
}

namespace {

struct FloatOf {
  double operator()(std::monostate) const { return 0; }
  double operator()(double x) const { return finiteOrZero(x); }
  double operator()(float x) const { return finiteOrZero(double(x)); }
  double operator()(int x) const { return double(x); }
  double operator()(std::int64_t x) const { return double(x); }
  double operator()(const std::string& s) const { return parseStoredFloatString(s); }
  double operator()(const Bytes& b) const {
    return parseStoredFloatString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  double operator()(const std::optional<double>& o) const { return o ? finiteOrZero(*o) : 0.0; }
  double operator()(const std::optional<double>* o) const { return o ? (*this)(*o) : 0.0; }
  double operator()(const std::optional<std::string>& o) const { return o ? parseStoredFloatString(*o) : 0.0; }
  double operator()(const std::optional<std::string>* o) const { return o ? (*this)(*o) : 0.0; }
  template <class T>
  double operator()(const T&) const {
    return 0;
  }
};

}  // namespace

double toFloat(const Arg& v) { return std::visit(FloatOf{}, v); }

std::string Num(const Arg& v, int d) { return germanThousands(toFloat(v), d); }
std::string Money(const Arg& v) { return germanThousands(toFloat(v), 2) + " €"; }
std::string Money0(const Arg& v) { return germanThousands(toFloat(v), 0) + " €"; }
std::string Pct(const Arg& v) { return germanThousands(toFloat(v), 2) + " %"; }

std::string Qty(const Arg& v) {
  double x = toFloat(v);
  if (x == std::trunc(x)) {
    std::string t = fixed(x, 0);
    if (t == "-0") t = "0";
    return t;
  }
  std::string t = germanThousands(x, 4);
  trimRight(t, '0');
  if (!t.empty() && t.back() == ',') t.pop_back();
  return t;
}

std::string InputNum(const Arg& v, int d) { return fixed(toFloat(v), d); }

std::string InputNumDE(const Arg& v, int d) {
  std::string t = InputNum(v, d);
  replaceFirstDot(t);
  return t;
}

namespace {

std::string inputTrimmedDE(double x, int d) {
  std::string t = fixed(x, d);
  trimRight(t, '0');
  if (!t.empty() && t.back() == '.') t.pop_back();
  replaceFirstDot(t);
  return t;
}

}  // namespace

std::string InputQtyDE(const Arg& v) { return inputTrimmedDE(toFloat(v), 4); }
std::string InputPctDE(const Arg& v) { return inputTrimmedDE(toFloat(v), 2); }

}  // namespace kh::fmtde
