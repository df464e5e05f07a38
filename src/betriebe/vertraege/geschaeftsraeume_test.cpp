// The tax figures of a premise: deductible share, building depreciation,
// the business-asset test and the home-office flat rates.
#include <gtest/gtest.h>

#include "betriebe/vertraege/fahrzeuge.h"

namespace kh::betriebe {
namespace {

TEST(Geschaeftsraeume, AnteilAfaUndBetriebsvermoegen) {
  Premise p;
  p.PremiseType = "home_office_owned";
  p.Ownership = "owned";
  p.DeductionMethod = "area_share";
  p.TotalSqm = 120;
  p.BusinessSqm = 30;
  p.ActivityCenter = true;
  p.BuildingCost = 300000;
  p.LandCost = 100000;
  p.AfaRatePct = 2;
  EXPECT_DOUBLE_EQ(p.DeductibleShare(), 0.25);
  auto afa = p.BuildingAfa();
  ASSERT_TRUE(afa);
  EXPECT_DOUBLE_EQ(afa->Annual, 6000);
  EXPECT_DOUBLE_EQ(afa->Business, 1500);
  auto bv = p.BusinessAssetCheck();
  ASSERT_TRUE(bv);
  EXPECT_DOUBLE_EQ(bv->Value, 100000);  // building and land, a quarter
  EXPECT_DOUBLE_EQ(bv->SharePct, 25);
  EXPECT_TRUE(bv->ExceedsValue && bv->ExceedsShare && bv->Required);

  // Private use above a tenth, or no centre of the activity: nothing.
  p.PrivateUsePct = 12;
  EXPECT_DOUBLE_EQ(p.DeductibleShare(), 0);
  p.PrivateUsePct = 0;
  p.ActivityCenter = false;
  EXPECT_DOUBLE_EQ(p.DeductibleShare(), 0);
  // A rented premise has no depreciation and no business-asset test.
  p.Ownership = "rented";
  EXPECT_FALSE(p.BuildingAfa());
  EXPECT_FALSE(p.BusinessAssetCheck());
}

TEST(Geschaeftsraeume, Pauschalen) {
  struct Fall {
    const char* methode;
    double jahr;
    int64_t monate, tage;
    double jeTag;
    bool mittelpunkt;
    double betrag;  // < 0: none
    const char* basis;
  };
  const Fall faelle[] = {
      {"flat_rate", 0, 12, 0, 6, true, 1260, "Jahrespauschale"},
      {"flat_rate", 0, 6, 0, 6, true, 630, "Jahrespauschale 1.260,00 € × 6/12"},
      {"flat_rate", 0, 0, 0, 6, true, -1, ""},
      {"flat_rate", 0, 12, 0, 6, false, -1, ""},
      {"day_flat_rate", 0, 12, 100, 6, false, 600, "100 Tage × 6,00 €"},
      {"day_flat_rate", 0, 12, 300, 6, false, 1260, "300 Tage × 6,00 € (auf 1.260,00 € gedeckelt)"},
      {"day_flat_rate", 0, 12, 0, 6, false, -1, ""},
      {"area_share", 0, 12, 100, 6, true, -1, ""},
  };
  for (const auto& f : faelle) {
    Premise p;
    p.PremiseType = "home_office";
    p.DeductionMethod = f.methode;
    if (f.jahr > 0) p.FlatRateAnnual = f.jahr;
    p.FlatRateMonths = f.monate;
    p.DayFlatRateDays = f.tage;
    p.DayFlatRateAmount = f.jeTag;
    p.ActivityCenter = f.mittelpunkt;
    auto r = p.FlatRateAmount();
    if (f.betrag < 0) {
      EXPECT_FALSE(r) << f.methode << " " << f.monate << " " << f.tage;
      continue;
    }
    ASSERT_TRUE(r) << f.methode << " " << f.monate << " " << f.tage;
    EXPECT_DOUBLE_EQ(r->Amount, f.betrag);
    EXPECT_EQ(r->Basis, f.basis);
  }
}

}  // namespace
}  // namespace kh::betriebe
