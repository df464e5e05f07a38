#pragma once
// Rounding of amounts. Amounts are doubles in euros; every stored or printed
// figure passes through RoundN so that the same input always gives the same
// cents, on every machine.
namespace kh::money {

// x rounded to n decimals, halves away from zero. Representation error is
// removed first by reducing the scaled value to 15 significant digits, so
// 2.675 (really 2.67499999999999982236431605997495353221893310546875)
// rounds to 2.68. Not-a-number and infinities come back unchanged; a zero
// result is always +0. n may be negative (RoundN(1234, -2) is 1200); for
// n > 308 x is returned unchanged, for n < -323 the result is 0.
double RoundN(double x, int n);

// Cents.
inline double Round2(double x) { return RoundN(x, 2); }
// Unit prices, quantities, line taxes.
inline double Round4(double x) { return RoundN(x, 4); }
// Exchange rates and other ratios.
inline double Round6(double x) { return RoundN(x, 6); }

}  // namespace kh::money
