#pragma once
// Exact decimal numbers of any size and precision for the amounts,
// quantities, prices and percentages of a read e-document. No floating point
// is used anywhere: the arithmetic checks must agree with the EN 16931 rules
// to the cent.
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kh::xrviewer::model {

// The only error of ParseDec (and the message MustDec stops with).
inline constexpr std::string_view ErrKeineDezimalzahl = "keine gültige Dezimalzahl";

// The most digits ParseDec reads; a longer text is no decimal.
inline constexpr size_t MaxZiffern = 1000;

// An exact decimal: unscaled × 10^(−scale). Remembers whether the document
// gave a value at all and the text it was read from. The zero value is the
// unset Dec. Operations never change their operands.
class Dec {
 public:
  using Int = boost::multiprecision::cpp_int;

  Dec() = default;
  // A set value (computed, no raw text); scale must not be negative.
  Dec(Int unscaled, std::int32_t scale) : unscaled_(std::move(unscaled)), scale_(scale), set_(true) {}

  bool IsSet() const { return set_; }
  int Sign() const;
  const std::string& Raw() const { return raw_; }
  std::int32_t Scale() const { return scale_; }
  const Int& Unscaled() const { return unscaled_; }

  Dec Add(const Dec& o) const;
  Dec Sub(const Dec& o) const;
  Dec Neg() const;
  Dec Mul(const Dec& o) const;
  // Receiver ÷ divisor rounded half away from zero to n decimals; unset when
  // either is unset or the divisor is zero.
  Dec DivRound(const Dec& o, std::int32_t n) const;
  // Rounds half away from zero to n decimals; never adds decimals.
  Dec Round(std::int32_t n) const;
  // Drops trailing zero decimals.
  Dec Trimmed() const;

  // Unset values count as zero.
  int Cmp(const Dec& o) const;
  bool AbsDiffLE(const Dec& o, const Dec& tol) const;

  // "." as decimal point; the empty text when unset.
  std::string String() const;
  // German display text: n ≥ 0 exactly n decimals, n < 0 the trimmed value;
  // points between groups of three, comma before the decimals, U+2212 as
  // minus sign; the empty text when unset.
  std::string FormatDE(int n) const;

 private:
  friend std::optional<Dec> ParseDec(std::string_view);
  Dec rescaled(std::int32_t s) const;

  Int unscaled_;
  std::int32_t scale_ = 0;
  bool set_ = false;
  std::string raw_;
};

// Reads a decimal as documents write it: white space around it, an optional
// sign, digits with at most one point; the first comma counts as a point.
// nullopt for anything else ("keine gültige Dezimalzahl").
std::optional<Dec> ParseDec(std::string_view text);
// ParseDec for constants written into the program; throws kh::Error when the
// text is no decimal (a programming fault, met at start-up).
Dec MustDec(std::string_view text);

}  // namespace kh::xrviewer::model
