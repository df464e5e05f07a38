/*
 * Does exact decimal arithmetic on a big integer and a count of decimals. ParseDec builds such
 * values from text; Add and Cmp bring both operands to a common scale, Mul adds the scales, and
 * DivRound and Round share one rounding helper. Results that are computed anew carry no raw text,
 * while an operand returned unchanged keeps its own. FormatDE rounds or trims first and then
 * regroups the digits that String gives.
 */
#include "xrviewer/model/decimal.h"

#include <algorithm>

#include "common/error.h"
#include "common/strings.h"

namespace kh::xrviewer::model {

namespace {

using Int = Dec::Int;

// Multiplies in steps of 10^18, which fits into 64 bits, so few big-integer operations are needed:
// n = 20 takes one step and a rest of 100. n must not be negative.
Int pow10(std::int32_t n) {
  Int r = 1;
  static const Int zehnHoch18 = Int(1000000000000000000ULL);
  while (n >= 18) {
    r *= zehnHoch18;
    n -= 18;
  }
  std::uint64_t rest = 1;
  while (n-- > 0) rest *= 10;
  return r * rest;
}

// a ÷ b rounded half away from zero; b ≠ 0.
Int divHalfUp(const Int& a, const Int& b) {
  Int q = a / b;  // truncates toward zero
  Int r = a - q * b;
  // Doubling the remainder tests for a half without fractions: 100 ÷ 8 gives q = 12 and r = 4, and
  // since 8 >= 8 the result is 13.
  if (2 * abs(r) >= abs(b)) {
    // The direction comes from the operands because q may already be 0 and have no sign: -2 ÷ 3
    // truncates to 0 and must become -1.
    if ((a.sign() < 0) == (b.sign() < 0)) {
      q += 1;
    } else {
      q -= 1;
    }
  }
  return q;
}

std::int32_t maxScale(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

}  // namespace

int Dec::Sign() const { return set_ ? unscaled_.sign() : 0; }

Dec Dec::rescaled(std::int32_t s) const {
  // The scale is only ever raised, so no digit is lost; 1.5 at scale 3 is 1500.
  if (s <= scale_) return *this;
  Dec r = *this;
  r.unscaled_ = unscaled_ * pow10(s - scale_);
  r.scale_ = s;
  // The text the value was read from no longer shows its number of decimals.
  r.raw_.clear();
  return r;
}

Dec Dec::Add(const Dec& o) const {
  if (!set_) return o;
  if (!o.set_) return *this;
  std::int32_t s = maxScale(scale_, o.scale_);
  return Dec(rescaled(s).unscaled_ + o.rescaled(s).unscaled_, s);
}

Dec Dec::Neg() const {
  if (!set_) return *this;
  return Dec(-unscaled_, scale_);
}

Dec Dec::Sub(const Dec& o) const {
  // When both are unset, Neg returns the unset operand and the difference is unset too.
  if (!set_) return o.Neg();
  if (!o.set_) return *this;
  return Add(o.Neg());
}

Dec Dec::Mul(const Dec& o) const {
  if (!set_ || !o.set_) return Dec();
  // Nothing is rounded: 1.5 × 2.25 is 15 × 225 = 3375 with scale 1 + 2 = 3, so 3.375.
  return Dec(unscaled_ * o.unscaled_, scale_ + o.scale_);
}

Dec Dec::DivRound(const Dec& o, std::int32_t n) const {
  if (!set_ || !o.set_ || o.unscaled_.is_zero()) return Dec();
  if (n < 0) n = 0;
  Int a = unscaled_;
  Int b = o.unscaled_;
  // The quotient at n decimals is a × 10^(g − scale_) ÷ b. For 1 ÷ 8 with n = 2 that is 100 ÷ 8,
  // rounded to 13, so 0.13. A negative exponent enlarges the divisor instead of shortening a, so
  // rounding happens just once.
  std::int32_t g = n + o.scale_;
  if (g < scale_) {
    b *= pow10(scale_ - g);
  } else {
    a *= pow10(g - scale_);
  }
  return Dec(divHalfUp(a, b), n);
}

Dec Dec::Round(std::int32_t n) const {
  if (!set_ || n >= scale_) return *this;
  if (n < 0) n = 0;
  return Dec(divHalfUp(unscaled_, pow10(scale_ - n)), n);
}

Dec Dec::Trimmed() const {
  if (!set_) return *this;
  Int u = unscaled_;
  std::int32_t s = scale_;
  // Stops at scale 0, so the zeros of a whole number such as 100 stay.
  while (s > 0 && Int(u % 10).is_zero()) {
    u /= 10;
    --s;
  }
  return Dec(std::move(u), s);
}

int Dec::Cmp(const Dec& o) const {
  Int a = set_ ? unscaled_ : Int(0);
  Int b = o.set_ ? o.unscaled_ : Int(0);
  std::int32_t sa = set_ ? scale_ : 0;
  std::int32_t sb = o.set_ ? o.scale_ : 0;
  if (sa < sb) a *= pow10(sb - sa);
  if (sb < sa) b *= pow10(sa - sb);
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool Dec::AbsDiffLE(const Dec& o, const Dec& tol) const {
  Dec d = Sub(o);
  if (d.Sign() < 0) d = d.Neg();
  // The limit itself still counts as within the tolerance.
  return d.Cmp(tol) <= 0;
}

std::string Dec::String() const {
  if (!set_) return "";
  std::string digits = Int(abs(unscaled_)).str();
  if (scale_ > 0) {
    if (digits.size() <= static_cast<size_t>(scale_)) {
      // Pads until one digit stands before the point: 5 at scale 3 becomes "0005" and then
      // "0.005".
      digits.insert(0, static_cast<size_t>(scale_) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<size_t>(scale_), 1, '.');
  }
  if (unscaled_.sign() < 0) digits.insert(0, 1, '-');
  return digits;
}

std::string Dec::FormatDE(int n) const {
  if (!set_) return "";
  Dec v;
  if (n < 0) {
    v = Trimmed();
  } else {
    v = Round(n);
    // Round never adds decimals, so a shorter value is filled up here: 2.5 with n = 2 becomes
    // 2.50.
    if (v.scale_ < n) v = rescaled(n);
  }
  std::string s = v.String();
  bool negativ = false;
  // The sign is read after rounding, so -0.004 with two decimals prints as "0,00" without a minus.
  if (!s.empty() && s[0] == '-') {
    negativ = true;
    s.erase(0, 1);
  }
  std::string ganz = s;
  std::string bruch;
  bool mitBruch = false;
  if (auto p = s.find('.'); p != std::string::npos) {
    ganz = s.substr(0, p);
    bruch = s.substr(p + 1);
    mitBruch = true;
  }
  std::string out;
  if (negativ) out += "\u2212";
  for (size_t i = 0; i < ganz.size(); ++i) {
    // Groups are counted from the right: in "1234567" a point goes before index 1 and index 4. The
    // test for i > 0 keeps "123456" from starting with one.
    if (i > 0 && (ganz.size() - i) % 3 == 0) out += '.';
    out += ganz[i];
  }
  if (mitBruch) {
    out += ',';
    out += bruch;
  }
  return out;
}

std::optional<Dec> ParseDec(std::string_view text) {
  std::string raw = kh::trim(text);
  if (raw.empty()) return std::nullopt;
  std::string_view rest(raw);
  bool negativ = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negativ = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // The first point or comma separates the decimals; any further one makes
  // the text no decimal.
  std::string_view ganz = rest;
  std::string_view bruch;
  if (auto p = rest.find_first_of(".,"); p != std::string_view::npos) {
    ganz = rest.substr(0, p);
    bruch = rest.substr(p + 1);
  }
  // "12." and ".5" pass, but a lone sign or separator has no digit and is refused.
  if (ganz.empty() && bruch.empty()) return std::nullopt;
  // Reading digits into a big integer costs time square in their number; no
  // real amount comes near the cap, a hostile file could.
  size_t anzahl = ganz.size() + bruch.size();
  if (anzahl > MaxZiffern) return std::nullopt;
  auto nurZiffern = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  // This also catches a second separator or sign: "1,234.5" splits into "1" and "234.5", and the
  // point in the latter is no digit.
  if (!nurZiffern(ganz) || !nurZiffern(bruch)) return std::nullopt;
  Int u;
  if (anzahl <= 18) {
    // Eighteen digits always fit into 64 bits: the usual amount needs no
    // text conversion of the big integer.
    std::uint64_t v = 0;
    // Both parts are read as one number: "12,50" gives 1250, and the two decimals become the
    // scale.
    for (std::string_view teil : {ganz, bruch}) {
      for (char ch : teil) v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    u = v;
  } else {
    std::string ziffern;
    ziffern.reserve(anzahl);
    ziffern.append(ganz).append(bruch);
    // Skip leading zeros: cpp_int reads a leading 0 as an octal prefix.
    size_t erste = ziffern.find_first_not_of('0');
    // If all digits are zero nothing is left to convert, and u keeps its initial 0.
    if (erste != std::string::npos) u = Int(ziffern.substr(erste));
  }
  if (negativ) u = -u;
  Dec d(std::move(u), static_cast<std::int32_t>(bruch.size()));
  // ganz and bruch are views into raw, so it may be moved only after their last use.
  d.raw_ = std::move(raw);
  return d;
}

Dec MustDec(std::string_view text) {
  auto d = ParseDec(text);
  if (!d) throw kh::Error(std::string(ErrKeineDezimalzahl) + ": " + std::string(text));
  return *d;
}

}  // namespace kh::xrviewer::model
