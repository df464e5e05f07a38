#include "money/money.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kh::money {

namespace {

// Powers of ten as written literals: each is the correctly rounded double.
constexpr double kPow10[32] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
    1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
    1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31,
};
constexpr double kPow10Pos32[] = {1e0, 1e32, 1e64, 1e96, 1e128, 1e160, 1e192, 1e224, 1e256, 1e288};
constexpr double kPow10Neg32[] = {1e-0,   1e-32,  1e-64,  1e-96,  1e-128, 1e-160,
                                  1e-192, 1e-224, 1e-256, 1e-288, 1e-320};

// 10^n as the nearest double for -323 <= n <= 308 (the product or quotient
// of two tabulated powers; 10^0 .. 10^22 are exact).
double pow10(int n) {
  if (n >= 0) return kPow10Pos32[n / 32] * kPow10[n % 32];
  int m = -n;
  return kPow10Neg32[m / 32] / kPow10[m % 32];
}

// s reduced to 15 significant decimal digits (correctly rounded from the
// exact binary value, then read back as the nearest double). Values whose
// 15-digit form lies beyond the largest double stay as they are.
double to15Digits(double s) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, s, std::chars_format::scientific, 14);
  if (res.ec != std::errc{}) return s;
  double back = 0;
  auto parsed = std::from_chars(buf, res.ptr, back, std::chars_format::scientific);
  if (parsed.ec != std::errc{} || std::isinf(back)) return s;
  return back;
}

}  // namespace

double RoundN(double x, int n) {
  if (!std::isfinite(x)) return x;
  if (n > 308) return x == 0 ? 0.0 : x;
  if (n < -323) return 0.0;
  const double f = pow10(n);
  double s = x * f;
  // A value so large that scaling overflows has no decimals left to round.
  if (!std::isfinite(s)) return x;
  // A whole number of at most 15 digits comes through both steps as it is:
  // amounts that already have their places (most of them) skip the
  // decimal round trip.
  if (!(std::abs(s) < 1e15 && s == std::trunc(s))) {
    s = to15Digits(s);
    // Halves away from zero; |s| >= 2^52 is already whole.
    s = std::round(s);
  }
  double r = s / f;
  if (r == 0) return 0.0;  // never hand out -0
  return r;
}

}  // namespace kh::money
