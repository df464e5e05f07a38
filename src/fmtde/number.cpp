#include <charconv>
#include <cstdint>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "common/error.h"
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

namespace {

// A figure rounded to d decimals as two integers: the whole part and the
// decimals (ganz * 10^d + bruch is the rounded value times 10^d).
struct Gerundet {
  uint64_t ganz = 0;
  uint64_t bruch = 0;
};

constexpr uint64_t kZehner[] = {1ull,
                                10ull,
                                100ull,
                                1000ull,
                                10000ull,
                                100000ull,
                                1000000ull,
                                10000000ull,
                                100000000ull,
                                1000000000ull,
                                10000000000ull,
                                100000000000ull,
                                1000000000000ull,
                                10000000000000ull,
                                100000000000000ull,
                                1000000000000000ull};
constexpr int kKurzStellen = 15;

// |x| rounded to d decimals from its exact binary value, ties to the even
// digit (as to_chars rounds), in integer arithmetic: the usual figures of a
// page need neither to_chars' long tables nor a text to take apart. Only for
// finite |x| < 2^63 and d <= kKurzStellen; false for anything else.
bool runden(double x, int d, Gerundet& g) {
  if (d < 0 || d > kKurzStellen || !std::isfinite(x)) return false;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int roh = int((bits >> 52) & 0x7ff);
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  if (roh == 0 && m == 0) {
    g = Gerundet{};
    return true;
  }
  int e;  // |x| = m * 2^e
  if (roh == 0) {
    e = -1074;
  } else {
    m |= uint64_t(1) << 52;
    e = roh - 1075;
  }
  if (e >= 0) {
    if (e > 10) return false;  // 2^63 and more
    g.ganz = m << e;
    g.bruch = 0;
    return true;
  }
  const int s = -e;
  const uint64_t zehn = kZehner[d];
  if (s >= 128) {
    // m * 10^d < 2^103, far below half of 2^s: rounds to zero.
    g = Gerundet{};
    return true;
  }
  using u128 = unsigned __int128;
  uint64_t ganz = s >= 64 ? 0 : m >> s;
  const u128 rest = s >= 64 ? u128(m) : u128(m & ((uint64_t(1) << s) - 1));
  const u128 f = rest * zehn;  // < 2^s * 10^d
  uint64_t q = uint64_t(f >> s);
  const u128 r = f & ((u128(1) << s) - 1);
  const u128 halb = u128(1) << (s - 1);
  const bool ungerade = d == 0 ? (ganz & 1) : (q & 1);
  if (r > halb || (r == halb && ungerade)) {
    if (d == 0) {
      ++ganz;
    } else if (++q == zehn) {
      q = 0;
      ++ganz;
    }
  }
  g.ganz = ganz;
  g.bruch = q;
  return true;
}

// The digits of v backwards from end; their start.
char* ziffernVor(char* end, uint64_t v) {
  do {
    *--end = char('0' + v % 10);
    v /= 10;
  } while (v);
  return end;
}

// "[-]1.234,56" of a rounded figure into out (room for 48 characters); its end.
char* deutschIn(char* out, bool neg, const Gerundet& g, int d) {
  char ziffern[24];
  char* const ende = ziffern + sizeof ziffern;
  const char* z = ziffernVor(ende, g.ganz);
  const size_t n = size_t(ende - z);
  if (neg && (g.ganz != 0 || g.bruch != 0)) *out++ = '-';
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) *out++ = '.';
    *out++ = z[i];
  }
  if (d > 0) {
    *out++ = ',';
    uint64_t b = g.bruch;
    for (int i = d - 1; i >= 0; --i) {
      out[i] = char('0' + b % 10);
      b /= 10;
    }
    out += d;
  }
  return out;
}

// The German figure with a unit behind it, built in one piece.
std::string deutschMit(double x, int d, std::string_view einheit) {
  Gerundet g;
  if (runden(x, d, g)) {
    char buf[64];
    char* p = deutschIn(buf, x < 0, g, d);
    std::memcpy(p, einheit.data(), einheit.size());
    return std::string(buf, p + einheit.size());
  }
  std::string t = germanThousands(x, d);
  t.append(einheit);
  return t;
}

}  // namespace

std::string germanThousands(double x, int d) {
  if (d < 0) d = 0;
  if (Gerundet g; runden(x, d, g)) {
    char buf[64];
    return std::string(buf, deutschIn(buf, x < 0, g, d));
  }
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

namespace {

// nullopt for an empty text and for one that is no number: these readers
// leave the message to their callers.
std::optional<double> zahlOhneEinheit(std::string_view s, Zahlquelle q) {
  try {
    const auto z = ZahlLesen(s, q);
    if (!z || z->einheit != Zahleinheit::Keine) return std::nullopt;
    return z->wert;
  } catch (const Invalid&) {
    // no number: these readers leave the message to their callers
    return std::nullopt;
  }
}

}  // namespace

std::optional<double> ParseGermanDecimalOK(std::string_view s) {
  // The one reader of numbers, in the notation of a file: no exponent, no
  // unit, "1.234" with its dot as the decimal point.
  return zahlOhneEinheit(s, Zahlquelle::Austausch);
}

double ParseGermanDecimal(std::string_view s) { return ParseGermanDecimalOK(s).value_or(0.0); }

std::optional<double> ParseFormDecimalOK(std::string_view s) { return zahlOhneEinheit(s, Zahlquelle::Formular); }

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
std::string Money(const Arg& v) { return deutschMit(toFloat(v), 2, " €"); }
std::string Money0(const Arg& v) { return deutschMit(toFloat(v), 0, " €"); }
std::string Pct(const Arg& v) { return deutschMit(toFloat(v), 2, " %"); }

std::string Qty(const Arg& v) {
  double x = toFloat(v);
  if (x == std::trunc(x)) {
    if (Gerundet g; runden(x, 0, g)) {
      char buf[24];
      char* const ende = buf + sizeof buf;
      char* p = ziffernVor(ende, g.ganz);
      if (x < 0) *--p = '-';
      return std::string(p, ende);
    }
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
