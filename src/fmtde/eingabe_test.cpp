/*
 * Checks the strict readers from both sides: accepted text must give the expected value, and
 * refused text must throw Invalid. For amounts and outside dates the message must also contain the
 * quoted field label. The amount tests walk through tables of text, verdict and value, with
 * SCOPED_TRACE naming the row that failed. Percentages, whole numbers and dates are checked with
 * single calls and short lists.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/error.h"
#include "fmtde/fmtde.h"

namespace kh::fmtde {
namespace {

TEST(FormZahl, RefusesWhatIsNoNumberOrOutOfBound) {
  struct Fall {
    const char* text;
    bool ok;
    double wert;
  };
  // The empty row expects 7 because the loop passes 7 as `leer`. The row -99999999999,99 lies just
  // inside the bound of 1e11, and 100000000000 lies exactly on it and is refused. The 0 in refused
  // rows is not read.
  for (const Fall& f : std::initializer_list<Fall>{{"", true, 7},
                                                   {" 12,50 ", true, 12.5},
                                                   {"1.234,5", true, 1234.5},
                                                   {"-99999999999,99", true, -99999999999.99},
                                                   {"100000000000", false, 0},
                                                   {"1e14", false, 0},
                                                   {"1e309", false, 0},
                                                   {"NaN", false, 0},
                                                   {"abc", false, 0},
                                                   {"1,2,3", false, 0}}) {
    SCOPED_TRACE(f.text);
    if (f.ok) {
      EXPECT_DOUBLE_EQ(formBetrag(f.text, "Preis", 7), f.wert);
    } else {
      try {
        formBetrag(f.text, "Preis");
        // Reached when the call returned instead of throwing. ADD_FAILURE records the failure and
        // lets the remaining rows run.
        ADD_FAILURE() << "angenommen";
      } catch (const Invalid& e) {
        EXPECT_NE(std::string(e.what()).find("„Preis“"), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_DOUBLE_EQ(formMenge("999999999", "Menge"), 999999999);
  EXPECT_THROW(formMenge("1000000000", "Menge"), Invalid);
}

TEST(FormZahl, PercentAndWholeNumbers) {
  EXPECT_DOUBLE_EQ(formProzent("2,5", "Skonto"), 2.5);
  EXPECT_THROW(formProzent("-5", "Skonto"), Invalid);
  EXPECT_THROW(formProzent("150", "Skonto"), Invalid);
  // 1,005 lies within 0 to 100, so it is the limit of two decimals that refuses it.
  EXPECT_THROW(formProzent("1,005", "Skonto"), Invalid);
  EXPECT_DOUBLE_EQ(formProzent("1,05 %", "Skonto"), 1.05);
  EXPECT_EQ(formGanzzahlImBereich("14", "Skontotage", 0, 3650), 14);
  EXPECT_EQ(formGanzzahlImBereich("", "Skontotage", 0, 3650, 3), 3);
  // The exponent is refused as notation, before the range is looked at; -1 below does reach the
  // range check.
  EXPECT_THROW(formGanzzahlImBereich("1e20", "Skontotage", 0, 3650), Invalid);
  EXPECT_THROW(formGanzzahlImBereich("1,5", "Skontotage", 0, 3650), Invalid);
  EXPECT_THROW(formGanzzahlImBereich("-1", "Skontotage", 0, 3650), Invalid);
}

TEST(FormDatum, TakesRealDaysOnly) {
  EXPECT_EQ(formDatum("", "Datum"), "");
  EXPECT_EQ(formDatum("2024-02-29", "Datum"), "2024-02-29");
  EXPECT_EQ(formDatum("5.3.2026", "Datum"), "2026-03-05");
  EXPECT_EQ(formDatum(" 31.12.2026 ", "Datum"), "2026-12-31");
  // The list mixes German and ISO forms: days that do not exist, a two-digit year, a one-digit
  // month in ISO form and a trailing character. None may pass isoDatumGueltig either.
  for (const char* falsch : {"31.02.2025", "0000-00-00", "abc", "2026-13-01", "2025-02-29", "2026-1-01", "1.1.26",
                             "2026-01-01x", "32.01.2026"}) {
    SCOPED_TRACE(falsch);
    EXPECT_THROW(formDatum(falsch, "Datum"), Invalid);
    EXPECT_FALSE(isoDatumGueltig(falsch));
  }
}

TEST(FremdeWerte, AmountsAndDatesOfOutsideFiles) {
  struct Fall {
    const char* text;
    bool ok;
    double wert;
  };
  // The grouped 1.234,56 fails here although formBetrag takes such text, because a second mark is
  // refused. 0.001 and -0.004 are readable but would book as 0,00, while -0.00 is a true zero and
  // passes.
  for (const Fall& f : std::initializer_list<Fall>{{"", true, 7},
                                                   {"1234.56", true, 1234.56},
                                                   {"100,", true, 100},
                                                   {"+0,50", true, 0.5},
                                                   {"-0.00", true, 0},
                                                   {"99999999999.99", true, 99999999999.99},
                                                   {"100000000000000000000.00", false, 0},
                                                   {"92233720368547758.08", false, 0},
                                                   {"0.001", false, 0},
                                                   {"-0.004", false, 0},
                                                   {"1e3", false, 0},
                                                   {"1.234,56", false, 0},
                                                   {"abc", false, 0},
                                                   {"NaN", false, 0},
                                                   {".5", false, 0},
                                                   {"-", false, 0}}) {
    SCOPED_TRACE(f.text);
    if (f.ok) {
      EXPECT_DOUBLE_EQ(fremdBetrag(f.text, "Buchung 3, Amt", 7), f.wert);
    } else {
      try {
        fremdBetrag(f.text, "Buchung 3, Amt");
        ADD_FAILURE() << "angenommen";
      } catch (const Invalid& e) {
        EXPECT_NE(std::string(e.what()).find("„Buchung 3, Amt“"), std::string::npos) << e.what();
      }
    }
  }
  // EXPECT_DOUBLE_EQ holds -0.0 and 0.0 to be equal, so the table cannot notice a leftover sign.
  EXPECT_FALSE(std::signbit(fremdBetrag("-0.00", "Amt")));
  EXPECT_EQ(fremdDatum(" 2024-02-29 ", "Dt"), "2024-02-29");
  EXPECT_EQ(fremdDatum("", "Dt"), "");
  // 11.12.2026 is a real day and formDatum would take it, but outside files must use the ISO form
  // with nothing after the day.
  for (const char* falsch : {"2026-02-31", "2026-13-01", "abc", "2026-12-11T00:00", "11.12.2026", "20261211"}) {
    SCOPED_TRACE(falsch);
    try {
      fremdDatum(falsch, "Fälligkeit");
      ADD_FAILURE() << "angenommen";
    } catch (const Invalid& e) {
      EXPECT_NE(std::string(e.what()).find("„Fälligkeit“"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kh::fmtde
