/*
 * Writes numbers, times, durations and whole template values as text, following the forms of Go's
 * fmt and strconv. Text is appended to a string the caller owns, so pieces build up in place.
 * appendSprintf parses each directive into a Spec and hands it with one argument to formatOne,
 * which picks a formatter by kind and verb, recurses into containers, and lets pad or padNumber
 * apply the width. Floats go from a quick few-digit path to a general shortest-digit search, both
 * also reachable without a Spec. Times are split into calendar fields once and shared by two
 * layouts. No state is kept between calls.
 */
#include "tmpl/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "common/strings.h"
#include "common/utf8.h"

namespace kh::tmpl::detail {

namespace {

// Shortest round-trip digits of |f| and the decimal exponent of the first
// digit: f = d[0].d[1..] * 10^exp.
struct Digits {
  bool neg = false;
  std::string d;
  int exp = 0;
};

// Gets the digits by letting to_chars write the shortest scientific form and taking it apart. For
// 1.5e-07 the result is d = "15" and exp = -7; zero gives d = "0" and exp = 0. f must be finite,
// since the text of an infinity or NaN has no digits to pick out; callers test with
// appendNonFinite first.
Digits shortestDigits(double f) {
  Digits r;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t i = 0;
  if (!s.empty() && s[0] == '-') {
    r.neg = true;
    i = 1;
  }
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') r.d += s[i];
  }
  if (i < s.size()) {
    int e = 0;
    // from_chars accepts a leading '-' but not a '+', so the plus sign of "e+22" has to be stepped
    // over or the exponent would stay 0.
    std::from_chars(s.data() + i + 1 + (s[i + 1] == '+' ? 1 : 0), s.data() + s.size(), e);
    r.exp = e;
  }
  while (r.d.size() > 1 && r.d.back() == '0') r.d.pop_back();
  return r;
}

// The exponent has a sign and at least two digits: d = "15" with exp = -7 gives "1.5e-07", and a
// single digit d = "1" drops the point, as in "1e+22".
void appendExpForm(std::string& out, const Digits& g, char e) {
  if (g.neg) out += '-';
  out += g.d[0];
  if (g.d.size() > 1) {
    out += '.';
    out.append(g.d, 1, std::string::npos);
  }
  out += e;
  int x = g.exp;
  out += x < 0 ? '-' : '+';
  if (x < 0) x = -x;
  if (x < 10) out += '0';
  out += std::to_string(x);
}

// Places the decimal point by exp alone. With d = "15", exp = -3 gives "0.0015" (two filler zeros)
// and exp = 3 gives "1500"; d = "12345" with exp = 1 gives "12.345".
void appendFixedForm(std::string& out, const Digits& g) {
  if (g.neg) out += '-';
  if (g.d == "0") {
    out += '0';
    return;
  }
  if (g.exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-g.exp - 1), '0');
    out += g.d;
    return;
  }
  // The digits before the point. exp is not negative here, so the cast cannot wrap; when d is
  // shorter than this, zeros fill the gap and no point is written.
  size_t intDigits = static_cast<size_t>(g.exp) + 1;
  if (g.d.size() <= intDigits) {
    out += g.d;
    out.append(intDigits - g.d.size(), '0');
  } else {
    out.append(g.d, 0, intDigits);
    out += '.';
    out.append(g.d, intDigits, std::string::npos);
  }
}

// Returns true when it has written the value, which tells the caller to stop. plus matters only
// for NaN, because an infinity carries its sign in either case.
bool appendNonFinite(std::string& out, double f, bool plus) {
  if (std::isnan(f)) {
    out += plus ? "+NaN" : "NaN";
    return true;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

// A UTC date and time split into fields, with month and day counted from 1 and nanos in 0 to
// 999999999.
struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

// Counts days in years that begin on 1 March, so that a leap day falls at the end of a year and
// needs no special case. For unixNanos = 0, z is 719468, era 4, yoe 369, doy 306 and mp 10, which
// gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
Civil civil(int64_t unixNanos) {
  // Rounds down rather than toward zero, so that times before 1970 keep non-negative remainders:
  // -1 ns becomes second -1 with nanos 999999999, that is 1969-12-31 23:59:59.999999999.
  auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  int64_t secs = floorDiv(unixNanos, 1000000000);
  int64_t nanos = unixNanos - secs * 1000000000;
  int64_t days = floorDiv(secs, 86400);
  int64_t sod = secs - days * 86400;
  // Moves day 0 to 1 March of year 0; from there each era is 400 years of 146097 days in total.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they need one added to reach
  // the calendar year.
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>(sod / 60 % 60);
  c.second = static_cast<unsigned>(sod % 60);
  c.nanos = nanos;
  return c;
}

void appendDateTime(std::string& out, const Civil& c, char sep) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u%c%02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                c.day, sep, c.hour, c.minute, c.second);
  out += buf;
  // A zero fraction is left out together with its point. Otherwise nine digits are written and
  // trailing zeros removed, so 500000000 becomes ".5"; a nonzero digit is sure to stop that loop.
  if (c.nanos) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(c.nanos));
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
}

// Writes the fraction v / 10^prec without trailing zeros (and without the
// point when it is zero) in front of tail; returns v / 10^prec.
uint64_t fracPart(std::string& tail, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    unsigned digit = static_cast<unsigned>(v % 10);
    // Digits come from the right, and print stays on after the first nonzero one, so inner zeros
    // survive: v = 1050 with prec 3 puts ".05" before tail and returns 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) tail = "." + digits + tail;
  return v;
}

// The flags, width and precision of one directive. hasWidth and hasPrec tell an absent number from
// a zero: "%.0f" asks for no decimals, while "%f" gets the default precision.
struct Spec {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool hasWidth = false, hasPrec = false;
  size_t width = 0, prec = 0;
};


// Measures s with runeCount rather than in bytes, and only when a width was given. The early
// return also keeps the unsigned subtraction for fill from wrapping. Text longer than the width is
// never cut.
void pad(std::string& out, std::string_view s, const Spec& sp) {
  size_t n = sp.hasWidth ? runeCount(s) : 0;
  if (!sp.hasWidth || n >= sp.width) {
    out.append(s);
    return;
  }
  size_t fill = sp.width - n;
  if (sp.minus) {
    out.append(s);
    out.append(fill, ' ');
  } else {
    out.append(fill, sp.zero ? '0' : ' ');
    out.append(s);
  }
}

// A number with its sign first when zero padding is asked for.
void padNumber(std::string& out, std::string_view s, const Spec& sp) {
  // Without this split zeros would land before the sign. "-5" with width 5 writes '-' and then
  // pads "5" to the remaining width of 4, giving "-0005".
  if (sp.zero && sp.hasWidth && !sp.minus && !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) {
    out += s[0];
    Spec rest = sp;
    rest.width = sp.width > 0 ? sp.width - 1 : 0;
    pad(out, s.substr(1), rest);
    return;
  }
  pad(out, s, sp);
}

// Nil is written here as "<nil>", before appendText is reached, so printed operands and error
// texts show it alike.
void appendNestedValue(std::string& out, const Value& v) {
  if (v.isNil()) {
    out += "<nil>";
  } else {
    appendText(out, v);
  }
}

// A verb that does not suit the value becomes visible text in the output instead of an error:
// "%!", the verb, then the type name and value in parentheses, or "%!d(<nil>)" for nil.
void badVerb(std::string& out, uint32_t verb, const Value& v) {
  out += "%!";
  appendUTF8(out, verb);
  out += '(';
  if (v.isNil()) {
    out += "<nil>";
  } else {
    out += typeName(v);
    out += '=';
    appendNestedValue(out, v);
  }
  out += ')';
}

// Takes sign and magnitude apart, so that one digit loop covers both int64_t and uint64_t. The
// order of steps matters: precision zeros come first, then the prefix, which looks at them, and
// last the zeros that fill the width.
void fmtInteger(std::string& out, uint64_t mag, bool neg, uint32_t verb, const Spec& sp) {
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'b': base = 2; break;
    case 'o': case 'O': base = 8; break;
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    default: break;
  }
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Zero with an explicit precision of 0 has no digits at all; in other cases the do loop runs at
  // least once, so zero gives "0".
  if (!(sp.hasPrec && sp.prec == 0 && mag == 0)) {
    do {
      digits += set[mag % static_cast<uint64_t>(base)];
      mag /= static_cast<uint64_t>(base);
    } while (mag);
    std::reverse(digits.begin(), digits.end());
  }
  if (sp.hasPrec && digits.size() < sp.prec) digits.insert(0, sp.prec - digits.size(), '0');
  std::string prefix;
  if (verb == 'O') {
    prefix = "0o";
  } else if (sp.sharp) {
    // The octal prefix is skipped when the digits already begin with 0, so zero with '#' stays "0"
    // and does not become "00".
    if (base == 8 && (digits.empty() || digits[0] != '0')) prefix = "0";
    if (base == 16) prefix = upper ? "0X" : "0x";
    if (base == 2) prefix = "0b";
  }
  std::string sign = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  // Zeros for the width go between prefix and digits: 255 with "%#08x" has a total of 4, gets four
  // zeros and becomes "0x0000ff". A precision switches this off, and the width is then filled with
  // spaces.
  if (sp.zero && sp.hasWidth && !sp.minus && !sp.hasPrec) {
    size_t total = sign.size() + prefix.size() + digits.size();
    if (total < sp.width) digits.insert(0, sp.width - total, '0');
  }
  Spec p = sp;
  // Zero fill has been settled above; left on, pad would put zeros before the sign or prefix.
  p.zero = false;
  pad(out, sign + prefix + digits, p);
}

// Writes the rune in single quotes, with short escapes for the common control characters and \x
// plus two hex digits for the remaining ones below 0x20 and for 0x7f.
void quoteRune(std::string& out, uint32_t r) {
  out += '\'';
  switch (r) {
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (r < 0x20 || r == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", r);
        out += buf;
      } else {
        appendUTF8(out, r);
      }
  }
  out += '\'';
}

void formatOne(std::string& out, const Spec& sp, uint32_t verb, const Value& v, int depth);

// Two routes: v, g and G without a precision use the shortest digits, everything else goes through
// snprintf. formatOne has already limited verb to the float letters and turned 'F' into 'f', so
// the cast to char loses nothing.
void formatFloat(std::string& out, const Spec& sp, uint32_t verb, double f) {
  std::string s;
  if (appendNonFinite(s, f, sp.plus)) {
    Spec p = sp;
    // Infinities and NaN are padded with spaces even when the '0' flag is set.
    p.zero = false;
    pad(out, s, p);
    return;
  }
  bool shortest = !sp.hasPrec && (verb == 'v' || verb == 'g' || verb == 'G');
  if (shortest) {
    if (sp.plus && f >= 0) s += '+';
    else if (sp.space && f >= 0) s += ' ';
    appendFloatG(s, f);
    if (verb == 'G') {
      for (char& c : s) {
        if (c == 'e') c = 'E';
      }
    }
  } else {
    // Builds a C format such as "%+.*f". Width, '-' and '0' are left out of it on purpose, since
    // padNumber applies them afterwards.
    char cfmt[16];
    size_t k = 0;
    cfmt[k++] = '%';
    if (sp.plus) cfmt[k++] = '+';
    if (sp.space) cfmt[k++] = ' ';
    if (sp.sharp) cfmt[k++] = '#';
    cfmt[k++] = '.';
    cfmt[k++] = '*';
    cfmt[k++] = static_cast<char>(verb == 'v' ? 'g' : verb);
    cfmt[k] = 0;
    char buf[512];
    // The precision is always passed, 6 when the directive has none, and at most 300.
    int n = std::snprintf(buf, sizeof buf, cfmt, static_cast<int>(std::min<size_t>(sp.hasPrec ? sp.prec : 6, 300)), f);
    std::string_view r(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    if (!sp.hasWidth) {
      out.append(r);
      return;
    }
    padNumber(out, r, sp);
    return;
  }
  padNumber(out, s, sp);
}

// depth counts the containers around v, 0 for an argument itself. 'T' is handled before the kind
// is looked at, so it works for nil and containers too.
void formatOne(std::string& out, const Spec& sp, uint32_t verb, const Value& v, int depth) {
  if (verb == 'T') {
    pad(out, v.isNil() ? "<nil>" : typeName(v), sp);
    return;
  }
  switch (v.kind()) {
    case Kind::Nil:
      if (verb == 'v') {
        pad(out, "<nil>", sp);
      } else {
        badVerb(out, verb, v);
      }
      return;
    case Kind::Bool:
      if (verb == 't' || verb == 'v') {
        pad(out, v.boolean() ? "true" : "false", sp);
      } else {
        badVerb(out, verb, v);
      }
      return;
    case Kind::Duration:
      if (verb == 'v' || verb == 's') {
        std::string s;
        appendDuration(s, v.integer());
        pad(out, s, sp);
        return;
      }
      // With any other verb a duration is treated as its plain count of nanoseconds, so "%d"
      // prints an integer.
      [[fallthrough]];
    case Kind::Int:
    case Kind::Uint: {
      bool neg = v.kind() != Kind::Uint && v.integer() < 0;
      // Negating after the cast to unsigned is well defined even for the smallest int64_t, whose
      // magnitude 2^63 does not fit the signed type.
      uint64_t mag = v.kind() == Kind::Uint ? v.uinteger()
                     : neg                  ? 0 - static_cast<uint64_t>(v.integer())
                                            : static_cast<uint64_t>(v.integer());
      switch (verb) {
        case 'v': case 'd': case 'b': case 'o': case 'O': case 'x': case 'X':
          fmtInteger(out, mag, neg, verb == 'v' ? 'd' : verb, sp);
          return;
        case 'c': {
          std::string s;
          // A negative number or one above the last Unicode code point is shown as U+FFFD, and the
          // range check comes before the cast, which would otherwise drop high bits.
          appendUTF8(s, neg || mag > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(mag));
          pad(out, s, sp);
          return;
        }
        case 'q': {
          std::string s;
          quoteRune(s, neg || mag > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(mag));
          pad(out, s, sp);
          return;
        }
        case 'U': {
          char buf[32];
          std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(mag));
          pad(out, buf, sp);
          return;
        }
        default: badVerb(out, verb, v); return;
      }
    }
    case Kind::Float:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          formatFloat(out, sp, verb == 'F' ? 'f' : verb, v.floating());
          return;
        default: badVerb(out, verb, v); return;
      }
    case Kind::String: {
      std::string_view s = v.str();
      switch (verb) {
        case 'v': case 's':
          if (sp.hasPrec) {
            // Precision counts runes, not bytes, so a multi-byte character is never split: "%.2s"
            // of "héllo" keeps "hé", which is three bytes.
            size_t i = 0, n = 0;
            while (i < s.size() && n < sp.prec) {
              size_t len = 0;
              decodeRune(s, i, len);
              i += len;
              ++n;
            }
            s = s.substr(0, i);
          }
          pad(out, s, sp);
          return;
        case 'q':
          pad(out, kh::quote(s), sp);
          return;
        case 'x': case 'X': {
          std::string h = sp.sharp ? (verb == 'x' ? "0x" : "0X") : "";
          const char* set = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
          for (unsigned char c : s) {
            h += set[c >> 4];
            h += set[c & 15];
          }
          pad(out, h, sp);
          return;
        }
        default: badVerb(out, verb, v); return;
      }
    }
    case Kind::Time:
      if (verb == 'v' || verb == 's') {
        std::string s;
        appendTime(s, v.integer());
        pad(out, s, sp);
      } else {
        badVerb(out, verb, v);
      }
      return;
    case Kind::List: {
      // Containers nested deeper than this write nothing, which bounds the recursion when data
      // refers back to itself. The same limit guards maps and objects.
      if (depth > 50) return;
      out += '[';
      size_t n = v.size();
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        // The whole Spec goes to each element, not to the list: "%03d" of 1 and 2 gives "[001
        // 002]". Maps and objects pass it down in the same way.
        formatOne(out, sp, verb, v.ops()->at(v.ptr(), i, v.owner()), depth + 1);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      if (depth > 50) return;
      out += "map[";
      bool first = true;
      v.ops()->each(v.ptr(), v.owner(), [&](const Value& k, const Value& val) {
        if (!first) out += ' ';
        first = false;
        formatOne(out, sp, verb, k, depth + 1);
        out += ':';
        formatOne(out, sp, verb, val, depth + 1);
        return true;
      });
      out += ']';
      return;
    }
    case Kind::Object: {
      if (depth > 50) return;
      out += '{';
      bool first = true;
      v.ops()->fields(v.ptr(), v.owner(), [&](std::string_view name, const Value& val) {
        if (!first) out += ' ';
        first = false;
        // Field names appear only for "%+v"; other forms list the bare values between the braces.
        if (sp.plus && verb == 'v') {
          out.append(name);
          out += ':';
        }
        formatOne(out, sp, verb, val, depth + 1);
      });
      out += '}';
      return;
    }
  }
}

}  // namespace

// Any fmt other than 'e' means the fixed form, whatever the size of the number: 1e21 is then
// written as a 1 followed by 21 zeros.
void appendFloatShortest(std::string& out, double f, char fmt) {
  if (appendNonFinite(out, f, false)) return;
  Digits g = shortestDigits(f);
  if (fmt == 'e') {
    appendExpForm(out, g, 'e');
  } else {
    appendFixedForm(out, g);
  }
}

// The fixed form of |f| from 1e-4 up to below 1e6 with at most 15
// significant digits (quantities and prices, many per page), found without
// the general digit search: the fewest decimals k for which the integer
// nearest f * 10^k, divided back, gives f again. Each such decimal reads
// back as f, and at 15 digits or fewer no two of them read back alike, so
// the first k found gives the shortest digits. False when f is outside that
// range or needs more digits.
bool appendFixedFewDigits(std::string& out, double f) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr uint64_t kPow10Int[] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL};
  const double a = std::fabs(f);
  // Written as a negated test so that NaN, for which both comparisons are false, is refused as
  // well. Zero is refused too and takes the general path.
  if (!(a >= 1e-4 && a < 1e6)) return false;
  for (size_t k = 0; k < std::size(kPow10); ++k) {
    const double scaled = a * kPow10[k];
    // From here on m could need more than 15 digits. scaled only grows with k, so there is no
    // point in trying further.
    if (scaled >= 1e15) return false;
    const double m = std::nearbyint(scaled);
    // m and the power of ten are both exact doubles, so this single division rounds just as
    // reading the decimal would. For 0.25, k = 0 tries 0, k = 1 tries 2 / 10, and k = 2 finds 25 /
    // 100.
    if (m / kPow10[k] != a) continue;
    const uint64_t digits = static_cast<uint64_t>(m);
    char buf[40];
    char* p = buf;
    if (std::signbit(f)) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, digits / kPow10Int[k]).ptr;
    if (k > 0) {
      *p++ = '.';
      uint64_t frac = digits % kPow10Int[k];
      // Fills exactly k places from the right, so zeros after the point are kept: digits = 105
      // with k = 2 gives "1.05".
      for (size_t i = k; i-- > 0;) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      p += k;
    }
    out.append(buf, static_cast<size_t>(p - buf));
    return true;
  }
  return false;
}

void appendFloatG(std::string& out, double f) {
  // The quick path goes first because it refuses whatever it cannot write, and appends nothing
  // when it does.
  if (appendFixedFewDigits(out, f)) return;
  if (appendNonFinite(out, f, false)) return;
  Digits g = shortestDigits(f);
  // With the shortest digits Go takes the exponent form for exponents below
  // -4 or from 6 on, whatever the number of digits.
  if (g.exp < -4 || g.exp >= 6) {
    appendExpForm(out, g, 'e');
  } else {
    appendFixedForm(out, g);
  }
}

// The fraction appears only when there is one: 1500000000 gives "1970-01-01 00:00:01.5 +0000 UTC".
void appendTime(std::string& out, int64_t unixNanos) {
  appendDateTime(out, civil(unixNanos), ' ');
  out += " +0000 UTC";
}

void appendTimeRFC3339(std::string& out, int64_t unixNanos) {
  appendDateTime(out, civil(unixNanos), 'T');
  out += 'Z';
}

// Builds the text from the smallest unit to the largest by putting each new part in front.
// 3723500000000 leaves ".5s" and 3723 seconds, then "3.5s", "2m3.5s" and "1h2m3.5s".
void appendDuration(std::string& out, int64_t nanos) {
  bool neg = nanos < 0;
  // The magnitude is taken in unsigned arithmetic so that the smallest int64_t can be negated.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  std::string s;
  // Below one second a single unit is used, with the fraction attached to it: 1500000 has prec 6
  // and gives "1.5ms".
  if (u < 1000000000ULL) {
    if (u == 0) {
      out += "0s";
      return;
    }
    std::string tail;
    int prec = 0;
    if (u < 1000ULL) {
      tail = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      tail = "\xC2\xB5s";
    } else {
      prec = 6;
      tail = "ms";
    }
    u = fracPart(tail, u, prec);
    s = std::to_string(u) + tail;
  } else {
    std::string tail = "s";
    u = fracPart(tail, u, 9);
    s = std::to_string(u % 60) + tail;
    u /= 60;
    // Minutes appear only once there is a full one, but stay as "0m" below hours, so an hour reads
    // "1h0m0s".
    if (u > 0) {
      s = std::to_string(u % 60) + "m" + s;
      u /= 60;
      if (u > 0) s = std::to_string(u) + "h" + s;
    }
  }
  if (neg) out += '-';
  out += s;
}

void appendSprint(std::string& out, Args args) {
  bool prevString = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool isString = args[i].kind() == Kind::String;
    // A space goes only between two neighbours that are both not strings: "a", 1, 2, "b" gives "a1
    // 2b".
    if (i > 0 && !isString && !prevString) out += ' ';
    appendNestedValue(out, args[i]);
    prevString = isString;
  }
}

// Reads each directive in the fixed order flags, width, precision, verb, and takes arguments from
// left to right. Mistakes in the format are reported inside the output, and formatting goes on
// where it can.
void appendSprintf(std::string& out, std::string_view fmt, Args args) {
  size_t argi = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    size_t j = fmt.find('%', i);
    if (j == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, j - i));
    i = j + 1;
    Spec sp;
    // Leading zeros are taken here as a flag, so "%08d" means zero fill with width 8.
    for (; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (c == '+') sp.plus = true;
      else if (c == '-') sp.minus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = true;
      else break;
    }
    // Fill on the right must be spaces, since zeros there would change the number; '-' therefore
    // wins over '0' in whatever order they came.
    if (sp.minus) sp.zero = false;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      sp.hasWidth = true;
      // The cap is applied after each digit, so a long run of digits cannot overflow, and the
      // padding stays bounded. Precision below is treated alike.
      sp.width = std::min<size_t>(sp.width * 10 + static_cast<size_t>(fmt[i] - '0'), 100000);
      ++i;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      // A point with no digits after it counts as precision 0.
      sp.hasPrec = true;
      ++i;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        sp.prec = std::min<size_t>(sp.prec * 10 + static_cast<size_t>(fmt[i] - '0'), 100000);
        ++i;
      }
    }
    if (i >= fmt.size()) {
      // The format ended inside a directive. The break leaves the outer loop, so unused arguments
      // are still reported below.
      out += "%!(NOVERB)";
      break;
    }
    size_t len = 0;
    // The verb is decoded as a rune, so that a non-ASCII one is skipped and echoed whole.
    uint32_t verb = decodeRune(fmt, i, len);
    i += len;
    // "%%" uses up no argument, hence the test before the one for missing arguments.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      appendUTF8(out, verb);
      out += "(MISSING)";
      continue;
    }
    formatOne(out, sp, verb, args[argi++], 0);
  }
  // Arguments that no directive used are listed at the end with their types, nil as a bare
  // "<nil>".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      if (args[k].isNil()) {
        out += "<nil>";
      } else {
        out += typeName(args[k]);
        out += '=';
        appendNestedValue(out, args[k]);
      }
    }
    out += ')';
  }
}

// For a string buf is not touched. In either case the result is a view, so keep both v and buf
// alive and unchanged while it is in use.
std::string_view stringify(const Value& v, std::string& buf) {
  if (v.kind() == Kind::String) return v.str();
  buf.clear();
  appendText(buf, v);
  return buf;
}


// nextRune moves j past the sequence, and len is the distance it moved. Callers check i < s.size()
// first and add len to i to get on.
uint32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  size_t j = i;
  const char32_t r = nextRune(s, j);
  len = j - i;
  return r;
}

}  // namespace kh::tmpl::detail
