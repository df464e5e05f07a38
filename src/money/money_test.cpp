#include "money/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kh::money {
namespace {

struct RoundCase {
  double x;
  int n;
  double want;
};

TEST(RoundN, Table) {
  const RoundCase cases[] = {
      {2.675, 2, 2.68},      // 267.49999999999997 is read as 267.5 first
      {1.005, 2, 1.01},
      {-2.675, 2, -2.68},
      {0.125, 2, 0.13},      // exact tie: away from zero
      {-0.125, 2, -0.13},
      {0.0049999, 2, 0},
      {0.005, 2, 0.01},
      {1234.56789, 4, 1234.5679},
      {1.23456785, 6, 1.234568},
      {1234, -2, 1200},
      {1250, -2, 1300},
      {-1250, -2, -1300},
      {0.5, 0, 1},
      {-0.5, 0, -1},
      {0.49999999999999994, 0, 1},  // 15 digits first: 0.5
      {2.5, 0, 3},
      {1e300, 2, 1e300},     // scaling overflows: already whole
      {4503599627370497.0, 2, 4503599627370500.0},  // only 15 digits survive
      {19.99 * 3, 2, 59.97},
      {0.1 + 0.2, 2, 0.3},
      {12.5, 2, 12.5},       // already whole when scaled
      {-7.0, 4, -7.0},
      {999999999999999.0, 0, 999999999999999.0},  // 15 digits: as it is
      {1234567890123456.0, 0, 1234567890123460.0},  // 16 digits: reduced to 15
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundN(c.x, c.n), c.want) << "RoundN(" << c.x << ", " << c.n << ")";
  }
}

TEST(RoundN, FixedPlaceForms) {
  EXPECT_EQ(Round2(10.0 / 3), 3.33);
  EXPECT_EQ(Round4(10.0 / 3), 3.3333);
  EXPECT_EQ(Round6(2.0 / 3), 0.666667);
}

TEST(RoundN, NeverNegativeZero) {
  for (double x : {-0.004, -0.0, -1e-300, -0.0049999}) {
    double r = Round2(x);
    EXPECT_EQ(r, 0.0);
    EXPECT_FALSE(std::signbit(r)) << x;
  }
  EXPECT_FALSE(std::signbit(RoundN(-0.0, 400)));
}

TEST(RoundN, NonFiniteUnchanged) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(Round2(std::nan(""))));
  EXPECT_EQ(Round2(inf), inf);
  EXPECT_EQ(Round2(-inf), -inf);
}

TEST(RoundN, CountsOutsideTheTable) {
  EXPECT_EQ(RoundN(1.23456789, 400), 1.23456789);
  EXPECT_EQ(RoundN(-1e300, -400), 0.0);
  EXPECT_FALSE(std::signbit(RoundN(-1e300, -400)));
  EXPECT_EQ(RoundN(123.0, 308), 123.0);
}

// A tie at the 15th significant digit goes to the even digit before the
// half-away step: 0.285 * 100 is 28.499999999999996447..., read as 28.5.
TEST(RoundN, FifteenDigitStepIsCorrectlyRounded) {
  EXPECT_EQ(Round2(0.285), 0.29);
  EXPECT_EQ(Round2(1.115), 1.12);
  EXPECT_EQ(Round2(8.345), 8.35);
  EXPECT_EQ(Round2(1000000.005), 1000000.01);
  // 16 significant digits in the scaled value: the 15-digit step rounds the
  // exact tie ...4.5 to the even ...4, then nothing is left to round.
  EXPECT_EQ(RoundN(123456789012344.5, 0), 123456789012344.0);
  EXPECT_EQ(RoundN(123456789012345.5, 0), 123456789012346.0);
}

}  // namespace
}  // namespace kh::money
