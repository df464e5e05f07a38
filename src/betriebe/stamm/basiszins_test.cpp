#include "betriebe/stamm/basiszins.h"

#include <gtest/gtest.h>

#include "betriebe/mahnwesen/mahnwesen_testbasis.h"

namespace kh::betriebe {
namespace {

using testbasis::am;

// The seeded rates as listed, read back in order.
void saetze(const db::DB& db) {
  auto p = LadeBasiszinssaetze(db);
  ASSERT_EQ(p.size(), 13u);
  EXPECT_EQ(datumText(p.front().Von), "2013-01-01");
  EXPECT_DOUBLE_EQ(p.front().Satz, -0.13);
  EXPECT_EQ(datumText(p.front().Bis), "2013-07-01");
  EXPECT_EQ(datumText(p.back().Von), "2026-07-01");
  EXPECT_DOUBLE_EQ(p.back().Satz, 1.52);
  // The last known rate holds for its half-year only.
  EXPECT_EQ(datumText(p.back().Bis), "2027-01-01");
  EXPECT_DOUBLE_EQ(*BasiszinsAm(p, am("2026-12-31")), 1.52);
  EXPECT_FALSE(BasiszinsAm(p, am("2027-01-01")));
  EXPECT_DOUBLE_EQ(*BasiszinsAm(p, am("2022-12-31")), -0.88);
  EXPECT_DOUBLE_EQ(*BasiszinsAm(p, am("2024-03-15")), 3.62);
  EXPECT_FALSE(BasiszinsAm(p, am("2012-12-31")));
  EXPECT_EQ(db.queryRow("SELECT `note` FROM `base_interest_rates` WHERE `valid_from` = '2024-01-01'").get<std::string>(0),
            "bisheriger Höchstwert");
}

TEST(Basiszins, SeedSQLite) {
  testbasis::Frisch f;
  saetze(f.db);
}

TEST(Basiszins, SeedMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  saetze(m.db);
}

TEST(Basiszins, UnlesbareTabelle) {
  testbasis::Frisch f;
  f.db.exec("ALTER TABLE `base_interest_rates` RENAME TO `base_interest_rates_weg`");
  const std::string meldung = testbasis::meldungVon([&] { LadeBasiszinssaetze(f.db); });
  EXPECT_EQ(meldung.rfind("Basiszinssätze konnten nicht gelesen werden: ", 0), 0u) << meldung;
}

TEST(Basiszins, Abschnitte) {
  testbasis::Frisch f;
  const auto p = LadeBasiszinssaetze(f.db);
  struct Fall {
    const char *von, *bis;
    double betrag, aufschlag, summe;
    std::vector<double> betraege;
    std::vector<int64_t> tage;
    std::string beschreibung;
  } faelle[] = {
      {"2026-06-01", "2026-08-01", 1000, 9, 17.38, {8.44, 8.93}, {30, 31},
       "2026-06-01 bis 2026-07-01: 30 Tage zu 10.27 %; 2026-07-01 bis 2026-08-01: 31 Tage zu 10.52 %"},
      // Split at the year end although the rate stays.
      {"2025-12-01", "2026-02-01", 500, 5, 5.33, {2.66, 2.66}, {31, 31},
       "2025-12-01 bis 2026-01-01: 31 Tage zu 6.27 %; 2026-01-01 bis 2026-02-01: 31 Tage zu 6.27 %"},
      {"2026-04-01", "2026-06-01", 1000, 9, 17.16, {17.16}, {61},
       "61 Tage zu 10.27 % (Basiszinssatz 1.27 % zzgl. 9.00 Prozentpunkte)"},
      // A leap year divides by 366: 366 days at -0.88 + 5 give the full rate.
      {"2020-01-01", "2021-01-01", 1000, 5, 41.2, {41.2}, {366},
       "366 Tage zu 4.12 % (Basiszinssatz -0.88 % zzgl. 5.00 Prozentpunkte)"},
      // Negative base rates count as they stand: -0.88 + 5 = 4.12 %.
      {"2020-01-01", "2020-01-31", 3660, 5, 12.36, {12.36}, {30},
       "30 Tage zu 4.12 % (Basiszinssatz -0.88 % zzgl. 5.00 Prozentpunkte)"},
      {"2012-06-01", "2013-06-01", 1000, 5, 0, {}, {}, ""},  // no base rate at the start
      {"2026-06-01", "2026-08-01", 0, 9, 0, {}, {}, ""},
      {"2026-06-01", "2026-06-01", 1000, 9, 0, {}, {}, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.von) + " " + f.bis);
    auto z = VerzugszinsAbschnittsweise(am(f.von), am(f.bis), p, f.betrag, f.aufschlag);
    EXPECT_DOUBLE_EQ(z.Summe, f.summe);
    ASSERT_EQ(z.Abschnitte.size(), f.betraege.size());
    for (size_t i = 0; i < f.betraege.size(); ++i) {
      EXPECT_DOUBLE_EQ(z.Abschnitte[i].Betrag, f.betraege[i]);
      EXPECT_EQ(z.Abschnitte[i].Tage, f.tage[i]);
    }
    EXPECT_EQ(VerzugszinsBeschreibung(z.Abschnitte), f.beschreibung);
  }
  EXPECT_TRUE(VerzugszinsAbschnittsweise(am("2026-06-01"), am("2026-08-01"), {}, 1000, 9).Abschnitte.empty());
}

// Past the last known half-year the interest stops and says from when the
// rate is missing; the old rate is not carried on.
TEST(Basiszins, UnbekannterSatzWirdNichtFortgeschrieben) {
  testbasis::Frisch f;
  const auto p = LadeBasiszinssaetze(f.db);
  struct Fall {
    const char *von, *bis, *ohneAb;
    std::vector<int64_t> tage;
  } faelle[] = {
      {"2026-12-01", "2027-03-01", "2027-01-01", {31}},
      {"2027-02-01", "2027-03-01", "2027-02-01", {}},
      {"2026-11-01", "2027-01-01", "", {61}},
      {"2012-06-01", "2012-07-01", "", {}},  // before the first rate: nothing claimed, nothing missing
  };
  for (const auto& c : faelle) {
    SCOPED_TRACE(c.von);
    auto z = VerzugszinsAbschnittsweise(am(c.von), am(c.bis), p, 1000, 9);
    EXPECT_EQ(z.OhneBasiszinsAb, c.ohneAb);
    ASSERT_EQ(z.Abschnitte.size(), c.tage.size());
    for (size_t i = 0; i < c.tage.size(); ++i) EXPECT_EQ(z.Abschnitte[i].Tage, c.tage[i]);
  }
  EXPECT_EQ(datumText(naechstesHalbjahr(am("2026-06-30"))), "2026-07-01");
  EXPECT_EQ(datumText(naechstesHalbjahr(am("2026-07-01"))), "2027-01-01");
}

TEST(Basiszins, Datum) {
  EXPECT_EQ(datumText(*datumLesen("2028-02-29 12:00:00")), "2028-02-29");
  for (const char* s : {"2027-02-29", "2026-13-01", "05.03.2026", "", "2026-3-05"}) EXPECT_FALSE(datumLesen(s)) << s;
  EXPECT_EQ(datumTextDE(am("2026-03-05")), "05.03.2026");
  // Across the change to summer time a day is still a day.
  EXPECT_EQ((am("2026-04-01") - am("2026-03-01")).count(), 31);
}

}  // namespace
}  // namespace kh::betriebe
