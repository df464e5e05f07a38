/*
 * Checks the exact decimals through their printed form, so that the value and the number of
 * decimals are compared together. Most operands are made from text by D, which throws on a
 * malformed literal. Tables cover reading, dividing and German formatting, and single checks cover
 * unset operands, tolerance limits and whether the raw text is kept or dropped.
 */
#include "xrviewer/model/decimal.h"

#include <gtest/gtest.h>

namespace kh::xrviewer::model {
namespace {

Dec D(std::string_view s) { return MustDec(s); }

TEST(ParseDec, AcceptsTheWrittenForms) {
  struct Fall {
    const char* text;
    const char* wert;  // String()
    const char* raw;
  };
  for (const Fall& f : {Fall{" -0,75 ", "-0.75", "-0,75"}, Fall{"12", "12", "12"}, Fall{"+12", "12", "+12"},
                        Fall{"12.", "12", "12."}, Fall{".5", "0.5", ".5"}, Fall{"007.10", "7.10", "007.10"},
                        Fall{"-0", "0", "-0"}, Fall{"0.005", "0.005", "0.005"}}) {
    auto d = ParseDec(f.text);
    ASSERT_TRUE(d) << f.text;
    EXPECT_TRUE(d->IsSet());
    EXPECT_EQ(d->String(), f.wert) << f.text;
    // The raw text loses only the surrounding white space; sign, comma and leading zeros stay.
    EXPECT_EQ(d->Raw(), f.raw) << f.text;
  }
  // The integer has no negative zero, so the minus survives only in the raw text.
  EXPECT_EQ(ParseDec("-0")->Sign(), 0);
  EXPECT_EQ(ParseDec("-0,75")->Scale(), 2);
}

// Short numbers are read through 64 bits, longer ones as big integers: the
// values on both sides of that border and beyond 2^64 read exactly.
TEST(ParseDec, DigitsAroundSixtyFourBits) {
  struct Fall {
    const char* text;
    const char* wert;
    int scale;
  };
  // Eighteen digits are the most that go through 64 bits and nineteen the first to take the big
  // integer, with leading zeros and decimals counted in. The last two rows are long only because
  // of zeros: one must not be read as octal, the other has nothing left once its zeros are skipped
  // but keeps its scale of 3.
  for (const Fall& f : {Fall{"999999999999999999", "999999999999999999", 0},
                        Fall{"-9999999999999999.99", "-9999999999999999.99", 2},
                        Fall{"1000000000000000000", "1000000000000000000", 0},
                        Fall{"-12345678901234567,891", "-12345678901234567.891", 3},
                        Fall{"18446744073709551616", "18446744073709551616", 0},
                        Fall{"000000000000000000000001.50", "1.50", 2},
                        Fall{"0000000000000000000.000", "0.000", 3}}) {
    auto d = ParseDec(f.text);
    ASSERT_TRUE(d) << f.text;
    EXPECT_EQ(d->String(), f.wert) << f.text;
    EXPECT_EQ(d->Scale(), f.scale) << f.text;
  }
  EXPECT_EQ(D("99999999999999999.9").Add(D("0.1")).String(), "100000000000000000.0");
}

TEST(ParseDec, RefusesMalformedText) {
  // "1,234.5" is refused because the comma already separates the decimals; grouping separators are
  // not understood.
  for (const char* t : {"", "   ", "1,234.5", "1e3", "1 000", "--1", "-", ".", "1.2.3", "abc", "\xd9\xa1",
                        "+-1"}) {
    EXPECT_FALSE(ParseDec(t)) << t;
  }
  // The limit is checked from both sides: exactly MaxZiffern digits are still read, one more is
  // not.
  EXPECT_FALSE(ParseDec(std::string(MaxZiffern + 1, '9')));
  EXPECT_TRUE(ParseDec(std::string(MaxZiffern, '9')));
  EXPECT_THROW(MustDec("x"), std::exception);
}

TEST(Dec, Arithmetic) {
  EXPECT_EQ(D("1.5").Add(D("2.25")).String(), "3.75");
  EXPECT_EQ(D("1.5").Mul(D("2.25")).String(), "3.375");
  EXPECT_EQ(D("1.5").Sub(D("2.25")).String(), "-0.75");
  // Zero keeps its decimals when negated and gains no minus sign.
  EXPECT_EQ(D("0.00").Neg().String(), "0.00");
  EXPECT_EQ(D("0.00").Neg().Sign(), 0);
  // Large values keep every digit.
  EXPECT_EQ(D("123456789012345678901234567890.12").Mul(D("10")).String(), "1234567890123456789012345678901.20");
}

TEST(Dec, UnsetOperands) {
  Dec unset;
  Dec a = D(" 2,50 ");
  EXPECT_EQ(unset.Add(a).Raw(), "2,50");  // the argument unchanged, raw included
  EXPECT_EQ(a.Add(unset).Raw(), "2,50");
  // An unset minuend gives the negated subtrahend, as if it were zero, but an unset factor below
  // leaves the product unset.
  EXPECT_EQ(unset.Sub(a).String(), "-2.50");
  EXPECT_FALSE(unset.Sub(unset).IsSet());
  EXPECT_FALSE(unset.Mul(a).IsSet());
  EXPECT_FALSE(a.Mul(unset).IsSet());
  EXPECT_FALSE(a.DivRound(unset, 2).IsSet());
  EXPECT_FALSE(a.DivRound(D("0.00"), 2).IsSet());
  EXPECT_EQ(unset.Cmp(D("0")), 0);
  EXPECT_EQ(unset.String(), "");
  for (int n : {-1, 0, 2}) EXPECT_EQ(unset.FormatDE(n), "");
  EXPECT_EQ(unset.Sign(), 0);
  // A computed value has no raw text.
  EXPECT_EQ(a.Add(a).Raw(), "");
}

TEST(Dec, DivRoundAndRound) {
  struct Fall {
    const char *a, *b;
    int n;
    const char* erwartet;
  };
  // Halves go away from zero for either sign, and a negative divisor counts like a negative
  // dividend. The last row has more decimals than asked for, so the divisor is enlarged: 123456 ÷
  // 1000 gives 123, so 1.23.
  for (const Fall& f : {Fall{"10", "3", 2, "3.33"}, Fall{"1", "8", 2, "0.13"}, Fall{"-1", "8", 2, "-0.13"},
                        Fall{"-2", "3", 0, "-1"}, Fall{"1", "-8", 2, "-0.13"}, Fall{"100.00", "0.3", 1, "333.3"},
                        Fall{"1.23456", "1", 2, "1.23"}}) {
    EXPECT_EQ(D(f.a).DivRound(D(f.b), f.n).String(), f.erwartet) << f.a << "/" << f.b;
  }
  // In binary floating point 2.675 lies slightly below the half and would round to 2.67; the exact
  // value gives 2.68.
  EXPECT_EQ(D("2.675").Round(2).String(), "2.68");
  EXPECT_EQ(D("-2.675").Round(2).String(), "-2.68");
  Dec kurz = D(" 2.6");
  EXPECT_EQ(kurz.Round(2).String(), "2.6");
  // Round returns the value itself when there is nothing to cut, so the raw text is still there.
  EXPECT_EQ(kurz.Round(2).Raw(), "2.6");
  EXPECT_EQ(D("2.500").Trimmed().String(), "2.5");
  EXPECT_EQ(D("3.00").Trimmed().String(), "3");
  EXPECT_EQ(D("100").Trimmed().String(), "100");
}

TEST(Dec, CompareAndTolerance) {
  EXPECT_EQ(D("1.0").Cmp(D("1.000")), 0);
  EXPECT_EQ(D("-1").Cmp(D("0.5")), -1);
  EXPECT_EQ(D("2").Cmp(D("1.999")), 1);
  Dec tol = D("0.01");
  EXPECT_TRUE(D("100.00").AbsDiffLE(D("100.009"), tol));
  EXPECT_FALSE(D("100.00").AbsDiffLE(D("100.011"), tol));
  // The difference of 0.011 equals the tolerance and is accepted, with the larger value on the
  // left this time.
  EXPECT_TRUE(D("100.011").AbsDiffLE(D("100.00"), D("0.011")));
  EXPECT_TRUE(Dec().AbsDiffLE(Dec(), tol));
}

TEST(Dec, StringAndFormatDE) {
  // Built from the unscaled integer and the scale: 5 with three decimals is 0.005.
  EXPECT_EQ(Dec(5, 3).String(), "0.005");
  EXPECT_EQ(Dec(-1250, 2).String(), "-12.50");
  EXPECT_EQ(Dec(0, 2).String(), "0.00");
  struct Fall {
    const char* wert;
    int n;
    const char* erwartet;
  };
  // In the row "999.995" the rounding carries into a new digit before the groups are formed, so
  // the point appears in "1.000,00".
  for (const Fall& f : {Fall{"1234567.891", 2, "1.234.567,89"}, Fall{"2.5", 2, "2,50"}, Fall{"1.50", -1, "1,5"},
                        Fall{"19.00", -1, "19"}, Fall{"-1234.5", 2, "\u22121.234,50"}, Fall{"-0.004", 2, "0,00"},
                        Fall{"1234.5", 0, "1.235"}, Fall{"0.005", 2, "0,01"}, Fall{"999.995", 2, "1.000,00"},
                        Fall{"123456", 0, "123.456"}, Fall{"12", 0, "12"}}) {
    EXPECT_EQ(D(f.wert).FormatDE(f.n), f.erwartet) << f.wert << " n=" << f.n;
  }
}

}  // namespace
}  // namespace kh::xrviewer::model
