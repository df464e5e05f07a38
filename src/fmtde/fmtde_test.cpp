/*
 * Checks the display functions, the decimal readers and the date conversions, mostly through
 * tables that pair an input with the exact text or value wanted. Number formatting is also
 * compared with a second path, nachToChars, over chosen edge values and thousands of generated
 * ones. Date output is compared with snprintf in the same way. The generators have fixed seeds, so
 * a failing value turns up again on the next run.
 */
#include "fmtde/fmtde.h"

#include <gtest/gtest.h>

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <limits>

#include "fmtde/text.h"
#include "common/uhr.h"

namespace kh::fmtde {
namespace {

using namespace std::chrono;

// Money must show this and kNaN as 0,00 €.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// 0.125 and 2.5 are exact in binary and so are true ties, which go to the even digit, while
// 999.999 carries into a new group. A value that rounds to zero loses its minus, and a negative
// count of places prints none.
TEST(GermanThousands, Table) {
  struct Case {
    double x;
    int d;
    const char* want;
  } cases[] = {
      {1234.5, 2, "1.234,50"},
      {-0.004, 2, "0,00"},
      {-0.0, 2, "0,00"},
      {-1234567.891, 2, "-1.234.567,89"},
      {999.999, 2, "1.000,00"},
      {0.125, 2, "0,12"},  // exact tie: even digit
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.4, 0, "0"},
      {123, 0, "123"},
      {1234, 0, "1.234"},
      {123456, 1, "123.456,0"},
      {1e21, 0, "1.000.000.000.000.000.000.000"},
      {5, -1, "5"},
      // either side of the places written on the stack
      {0.1, 16, "0,1000000000000000"},
      {0.1, 17, "0,10000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(germanThousands(c.x, c.d), c.want) << c.x << " / " << c.d;
  // the longest figure there is, with the most places the stack takes
  const std::string groesste = germanThousands(-std::numeric_limits<double>::max(), 16);
  EXPECT_EQ(groesste.substr(0, 12), "-179.769.313");
  // One minus, 309 digits before the comma, (309 - 1) / 3 = 102 dots, the comma and 16 places make
  // 429 characters.
  EXPECT_EQ(groesste.size(), 1 + 309 + 102 + 1 + 16u);
  EXPECT_EQ(groesste.substr(groesste.size() - 17), ",0000000000000000");
}

// The figures as to_chars rounds them (exactly, ties to the even digit),
// grouped by hand: what every page showed before the figures were rounded
// in integers.
std::string nachToChars(double x, int d) {
  // 400 characters hold even the largest double at 16 places, 309 + 1 + 16 = 326, which is why the
  // error code in `res` is not looked at.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, d);
  std::string t(buf, res.ptr);
  // With d = 0 there is no point; find then returns npos and substr takes the whole text.
  std::string ganz = t.substr(0, t.find('.')), out;
  // The sign was removed by fabs and comes back only if a digit other than 0 is left: -0.004 at
  // two places is "0.00" and gets no minus.
  if (x < 0 && t.find_first_not_of("0.") != std::string::npos) out = "-";
  for (size_t i = 0; i < ganz.size(); ++i) {
    // A dot goes before a digit when the digits still to come, itself included, are a multiple of
    // three. For 1234567 that is at i = 1 (six left) and i = 4 (three left), giving 1.234.567.
    if (i > 0 && (ganz.size() - i) % 3 == 0) out += '.';
    out += ganz[i];
  }
  if (d > 0) out += "," + t.substr(ganz.size() + 1);
  return out;
}

TEST(GermanThousands, AgreesWithToChars) {
  // 9223372036854775808 is 2^63 and the value before it is the next smaller double. 1.005 looks
  // like a tie but is stored slightly below it and gives 1,00. The loop below adds real ties: k /
  // 2^(d+1) times 10^d is an odd number of halves, for example 1/8 = 0.125 at two places.
  std::vector<double> werte = {0.5, 1.5, 2.5, -2.5, 0.005, 0.015, 0.025, 1.005, 2.675, 1.125, 0.375, 1e15 + 0.5,
                               9007199254740993.0, 4503599627370495.5, 9223372036854774784.0, 9223372036854775808.0,
                               1.8446744073709552e19, 5e-324, 2.2250738585072014e-308, 1e-20, 0.049999999999999996,
                               999999.995, 99.995, -99.995, 0.0000005, 123456789.123456789};
  // exact ties at every count of places: odd multiples of half a last place
  for (int d = 0; d <= 6; ++d)
    for (int k = 1; k < 40; k += 2) werte.push_back(k / std::pow(2.0, d + 1));
  std::mt19937_64 zufall(97);
  // Each round takes one draw as the raw bits of a double, which reaches very small and very large
  // exponents, and drops it if it is infinite or NaN. The second value has 53 random bits, as many
  // as a double holds exactly, scaled down by up to 2^79; it is negative in odd rounds.
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = zufall();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x)) werte.push_back(x);
    // and figures of the size of a page's amounts
    werte.push_back(std::ldexp(double(zufall() >> 11), -int(zufall() % 80)) * (i % 2 ? -1 : 1));
  }
  for (double x : werte)
    for (int d : {0, 1, 2, 3, 4, 6, 15, 16}) {
      if (std::fabs(x) > 1e30) continue;  // to_chars' digits of the huge are checked in the table
      // ASSERT ends the test at the first difference, so one rounding error does not print
      // thousands of failures.
      ASSERT_EQ(germanThousands(x, d), nachToChars(x, d)) << x << " / " << d;
    }
  for (double x : werte) {
    if (std::fabs(x) > 1e30) continue;
    ASSERT_EQ(Money(x), nachToChars(x, 2) + " €") << x;
    ASSERT_EQ(Pct(x), nachToChars(x, 2) + " %") << x;
    // Qty shows whole numbers without grouping, so the dots are erased from the expected text:
    // 1234 gives "1.234" and then "1234". No decimals are printed, so no comma has to be handled.
    const double ganz = std::trunc(x);
    std::string t = nachToChars(ganz, 0);
    t.erase(std::remove(t.begin(), t.end(), '.'), t.end());
    ASSERT_EQ(Qty(ganz), t) << ganz;
  }
}

TEST(Display, Table) {
  // These go in both by value and by address, because Arg has an alternative for each.
  // nullNullable stays empty and must read as 0.
  std::optional<double> nullable = 12.5, nullNullable;
  std::optional<std::string> nullableText = "1.234,5";
  // A bool and a nullable integer are kinds without a numeric reading, so even 5 shows as 0,00 €.
  // Qty(1000.00001) is not whole and takes the grouped form "1.000", whereas Qty(1234) gives plain
  // digits.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Money(1234.5), "1.234,50 €"},
      {Money(-0.001), "0,00 €"},
      {Money(std::string("1.234,5")), "1.234,50 €"},
      {Money("1.234,5"), "1.234,50 €"},
      {Money(std::string_view("-3,5")), "-3,50 €"},
      {Money(std::string("1234.56")), "1.234,56 €"},
      {Money(std::string(" 7,5 ")), "7,50 €"},
      {Money(std::string("abc")), "0,00 €"},
      {Money(Bytes{'1', ',', '5'}), "1,50 €"},
      {Money(Arg{}), "0,00 €"},
      {Money(kNaN), "0,00 €"},
      {Money(kInf), "0,00 €"},
      {Money(float(2.5f)), "2,50 €"},
      {Money(42), "42,00 €"},
      {Money(std::int64_t(-1234567)), "-1.234.567,00 €"},
      {Money(nullable), "12,50 €"},
      {Money(&nullable), "12,50 €"},
      {Money(nullNullable), "0,00 €"},
      {Money(static_cast<const std::optional<double>*>(nullptr)), "0,00 €"},
      {Money(nullableText), "1.234,50 €"},
      {Money(&nullableText), "1.234,50 €"},
      {Money(true), "0,00 €"},
      {Money(std::optional<std::int64_t>(5)), "0,00 €"},
      {Money0(2.5), "2 €"},
      {Money0(3.5), "4 €"},
      {Pct(19), "19,00 %"},
      {Qty(1234), "1234"},
      {Qty(-1234), "-1234"},
      {Qty(-0.0), "0"},
      {Qty(1234.5), "1.234,5"},
      {Qty(2.1), "2,1"},
      {Qty(0.00001), "0"},
      {Qty(-0.00001), "0"},
      {Qty(1000.00001), "1.000"},
      {InputNum(1234.5, 2), "1234.50"},
      {InputNum(1234.5, 0), "1234"},
      {InputNumDE(1234.5, 2), "1234,50"},
      {InputQtyDE(100), "100"},
      {InputQtyDE(2.5), "2,5"},
      {InputQtyDE(3), "3"},
      {InputQtyDE(1234.125), "1234,125"},
      {InputQtyDE(0), "0"},
      {InputPctDE(19), "19"},
      {InputPctDE(7.5), "7,5"},
      {Num(1234567.891, 2), "1.234.567,89"},
      {Num(5, 0), "5"},
  };
  // The texts were made while the table was built, so a failure shows what came out and what was
  // wanted but not the call.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The row to keep in mind is "1.234": without a comma this reader takes the dot as the decimal
// point and gives 1.234, while ParseFormDecimalOK gives 1234 for the same text.
TEST(ParseGermanDecimal, Table) {
  struct Case {
    const char* in;
    std::optional<double> want;
  } cases[] = {
      {"1.234,56", 1234.56},
      {"1 234,5", 1234.5},
      {"1\u00a0234,5", 1234.5},
      {"1\u202f234,5", 1234.5},
      {"1,234.56", std::nullopt},  // a dot after the comma groups nothing
      {"1.234,56", 1234.56},
      {"1.234", 1.234},       // no comma: the dot is the decimal point
      {"  -7,25\t", -7.25},
      {"+3", 3.0},
      // an exponent is no notation of the forms nor of the files
      {"1e3", std::nullopt},
      {"1,5e2", std::nullopt},
      {",5", 0.5},
      {"5,", 5.0},
      {"1e-400", std::nullopt},
      {"1,2,3", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"0x1p3", std::nullopt},
      {"0x10", std::nullopt},
      {"1e400", std::nullopt},
      {"1_000", std::nullopt},
      {"12abc", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"--1", std::nullopt},
  };
  // The optionals are compared as a whole, so a row with nullopt demands a refusal and a reader
  // returning 0 would fail.
  for (const auto& c : cases) EXPECT_EQ(ParseGermanDecimalOK(c.in), c.want) << c.in;
  // The variant without OK turns a refusal into 0, so its result cannot tell "1,2,3" from a typed
  // 0.
  EXPECT_EQ(ParseGermanDecimal("1,2,3"), 0.0);
  EXPECT_EQ(ParseGermanDecimal("2,5"), 2.5);
}

// Dots group only when one to three digits stand before the first dot and three follow each dot.
// "1234.567" has four in front and "0.500" starts with 0, so in both the dot is the decimal point.
TEST(ParseFormDecimal, Table) {
  struct Case {
    const char* in;
    std::optional<double> want;
  } cases[] = {
      {"1.234", 1234.0},
      {"0.500", 0.5},  // leading 0: no grouping
      {"-12.345.678", -12345678.0},
      {"+1.234", 1234.0},  // grouped as with a minus sign
      {"1.234.56", std::nullopt},
      {"1.2345", 1.2345},
      {"1234.567", 1234.567},
      {" 1 234.567 ", 1234.567},  // four leading digits: no grouping
      {" -12.345 ", -12345.0},
      {"1.234,5", 1234.5},
      {"19", 19.0},
      {"Inf", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFormDecimalOK(c.in), c.want) << c.in;
  EXPECT_EQ(ParseFormDecimal("x"), 0.0);
}

TEST(ParseStoredFloatString, PlainThenGerman) {
  EXPECT_EQ(parseStoredFloatString("1234.56"), 1234.56);
  // This is no plain number because of its comma, so the German reading decides.
  EXPECT_EQ(parseStoredFloatString("1.234,56"), 1234.56);
  EXPECT_EQ(parseStoredFloatString(" 3.5\n"), 3.5);
  EXPECT_EQ(parseStoredFloatString(""), 0.0);
  EXPECT_EQ(parseStoredFloatString("NaN"), 0.0);
  EXPECT_EQ(parseStoredFloatString("inf"), 0.0);
}

// The inner reader is strict: blanks around the number, hex and the
// special values are refused; trimming belongs to the callers.
TEST(ParsePlainDecimal, Strict) {
  // "1,5" is refused because the comma belongs to the German notation, which this reader does not
  // know.
  for (const char* s : {" 1", "1 ", "\t1", "0x1A", "0x1p-2", "Inf", "inf", "NaN", "nan", "1.2.3", "1,5", ""})
    EXPECT_FALSE(parsePlainDecimal(s).has_value()) << '"' << s << '"';
  // An exponent is accepted at this level, although ParseGermanDecimalOK refuses "1e3"; the
  // refusal must therefore come from elsewhere than this reader.
  EXPECT_EQ(parsePlainDecimal("-0.5e1"), -5.0);
  EXPECT_EQ(parsePlainDecimal("1."), 1.0);
  EXPECT_EQ(parsePlainDecimal(".25"), 0.25);
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  // Blanks at both ends go, including the wide ones outside ASCII, but the one between x and y
  // stays.
  EXPECT_EQ(trimSpace("\u00a0\u2009 x y\u3000\n"), "x y");
  // In UTF-8 both ä and the no-break space take two bytes, so blanks must be recognised as whole
  // characters and not byte by byte.
  EXPECT_EQ(trimSpace("\u00e4"), "\u00e4");  // ä is no space
  EXPECT_EQ(trimSpace(" \u00a0 "), "");
}

TEST(Dates, Table) {
  Time zero;
  // The same zero time gives two results: as a Time or a pointer it means no time and shows
  // nothing, while inside an optional it is a stored value and shows 01.01.0001.
  std::optional<Time> nullableZero = zero;
  // The offset moves the display, not the instant: 14:30 UTC shows as 16:30 at two hours, and at
  // ten hours it is 00:30 on the next day, 06.03.2025.
  Time t = Time::utc(sys_days{year{2025} / 3 / 5} + hours{14} + minutes{30} + seconds{59});
  std::optional<std::string> text = "2025-03-05";
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Date(std::string("2025-03-05")), "05.03.2025"},
      {Date("2025-03-05"), "05.03.2025"},
      {Date(std::string("2025-03-05T10:00:00+01:00")), "05.03.2025"},
      {DateTime(std::string("2025-03-05T23:30:00-02:00")), "05.03.2025 23:30"},  // own zone, no conversion
      {DateTime(std::string("2025-03-05T23:30:00Z")), "05.03.2025 23:30"},
      {DateTime(std::string("2025-03-05 14:30:59")), "05.03.2025 14:30"},
      {DateTimeSeconds(std::string("2025-03-05 14:30:59.123456789")), "05.03.2025 14:30:59"},
      {DateTimeSeconds(std::string("2025-03-05T14:30:59")), "05.03.2025 14:30:59"},
      {DateTimeSeconds(std::string("2025-03-05T14:30:59.5+05:30")), "05.03.2025 14:30:59"},
      {DateTime(std::string("2025-03-05 14:30")), "05.03.2025 14:30"},
      {DateTime(std::string("2025-03-05T14:30")), "05.03.2025 14:30"},
      {Date(std::string(" 2025-03-05")), ""},
      {Date(std::string("2025-03-05 ")), ""},
      {Date(std::string("   ")), ""},
      {Date(std::string("2025-02-30")), ""},
      {Date(std::string("2025-3-5")), ""},
      {Date(std::string("2025-03-05 24:00:00")), ""},
      {Date(std::string("05.03.2025")), ""},
      {Date(zero), ""},
      {Date(&zero), ""},
      {Date(static_cast<const Time*>(nullptr)), ""},
      {Date(nullableZero), "01.01.0001"},
      {Date(std::optional<Time>{}), ""},
      {Date(text), "05.03.2025"},
      {Date(std::optional<std::string>{}), ""},
      {Date(Arg{}), ""},
      {Date(20250305), ""},
      {DateTimeSeconds(t), "05.03.2025 14:30:59"},
      {DateTimeSeconds(&t), "05.03.2025 14:30:59"},
      {DateTime(Time{t.instant, hours{2}}), "05.03.2025 16:30"},
      {Date(Time{t.instant, hours{10}}), "06.03.2025"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Every field written with its leading zeros, as printf's %02u and %04d
// wrote them: instants from the year 1 to the year 9999, any second.
TEST(Dates, DigitsOfEveryField) {
  std::mt19937_64 zufall(97);
  const auto von = sys_days{year{1} / 1 / 1}, bis = sys_days{year{9999} / 12 / 31};
  // Draws are taken modulo this count of seconds, so they start at the first second of year 1 and
  // end just before 31.12.9999 begins.
  const int64_t spanne = duration_cast<seconds>(bis - von).count();
  for (int i = 0; i < 5000; ++i) {
    // The sum is formed in microseconds, the unit of Instant; 64 bits hold about 292,000 years of
    // them on either side of 1970.
    Time t = Time::utc(Time::Instant{duration_cast<microseconds>(von.time_since_epoch()) +
                                     seconds{int64_t(zufall() % uint64_t(spanne))}});
    // floor is needed for instants before 1970, whose count is negative: cutting toward zero would
    // give the following day and a negative time of day.
    auto tag = floor<days>(t.instant);
    year_month_day ymd{tag};
    auto s = duration_cast<seconds>(t.instant - tag).count();
    char want[48];
    std::snprintf(want, sizeof want, "%02u.%02u.%04d %02ld:%02ld:%02ld", unsigned(ymd.day()), unsigned(ymd.month()),
                  int(ymd.year()), long(s / 3600), long(s / 60 % 60), long(s % 60));
    ASSERT_EQ(DateTimeSeconds(t), want);
    // `want` has the form DD.MM.YYYY HH:MM:SS, so its first 16 characters end with the minutes and
    // its first 10 with the year.
    ASSERT_EQ(DateTime(t), std::string(want, 16));
    ASSERT_EQ(Date(t), std::string(want, 10));
  }
}

TEST(Dates, ZoneKeepsTheInstant) {
  auto t = toTime(std::string("2025-03-05T10:00:00+01:00"));
  ASSERT_TRUE(t);
  // 10:00 at +01:00 is 09:00 UTC. The instant is kept in UTC and the 60 minutes are stored beside
  // it for display.
  EXPECT_EQ(t->instant, sys_days{year{2025} / 3 / 5} + hours{9});
  EXPECT_EQ(t->offset, minutes{60});
  auto u = toTime(std::string("2025-03-05"));
  ASSERT_TRUE(u);
  // Text without a zone gets offset 0, so its date is shown as written.
  EXPECT_EQ(u->offset, minutes{0});
}

TEST(Dates, LocalTimeUsesTheBusinessZone) {
  // The clock is read once and both sides use that reading, so midnight passing during the test
  // cannot make the two dates differ.
  auto now = system_clock::now();
  Time t = Time::local(now);
  std::time_t secs = system_clock::to_time_t(now);
  std::tm tm = uhr::lokal(secs);
  char want[16];
  std::strftime(want, sizeof want, "%d.%m.%Y", &tm);
  EXPECT_EQ(Date(t), want);
}

}  // namespace
// Refused text comes back as it was: 2026-02-29 stays unchanged because 2026 is no leap year,
// while 29 February 2024 is converted. A caller cannot see from the result alone that a date was
// refused.
TEST(FormatDateDE, Table) {
  struct Fall {
    std::string ein, aus;
  };
  std::vector<Fall> faelle = {
      {"2026-03-05", "05.03.2026"}, {"2024-02-29", "29.02.2024"}, {"2026-02-29", "2026-02-29"},
      {"2026-13-01", "2026-13-01"}, {"2026-3-5", "2026-3-5"},     {"05.03.2026", "05.03.2026"},
      {"", ""},                     {"2026-03-05 10:00", "2026-03-05 10:00"}, {"2026-00-10", "2026-00-10"},
  };
  for (const auto& f : faelle) EXPECT_EQ(formatDateDE(f.ein), f.aus) << f.ein;
}


// Every month by its German short name, and what is no month.
TEST(MonatKurzJahr, Table) {
  const char* const kurz[] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  for (int m = 1; m <= 12; ++m) {
    // "2026-01" has seven characters, and the eighth place takes the terminating zero.
    char ym[8];
    std::snprintf(ym, sizeof ym, "2026-%02d", m);
    EXPECT_EQ(MonatKurzJahr(ym), std::string(kurz[m - 1]) + " 26") << ym;
  }
  // A full date is accepted too; the day plays no part and the year is cut to its last two digits.
  EXPECT_EQ(MonatKurzJahr("2027-01-15"), "Jan 27");
  // What is no month gives an empty text instead of an exception: month 13 or 0, a slash as
  // separator, or a two-digit year.
  for (const char* kein : {"", "2026-13", "2026-00", "2026/03", "26-03"}) EXPECT_EQ(MonatKurzJahr(kein), "") << kein;
}

}  // namespace kh::fmtde
