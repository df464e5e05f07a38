#include "common/uhr.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace kh::uhr {
namespace {

// The business day is Berlin's, whatever zone the process runs in: half an
// hour before midnight UTC is already the next day there, in winter (+1)
// and in summer (+2).
TEST(Uhr, GeschaeftstagIstDerTagDerEingestelltenZone) {
  struct Fall {
    const char* utc;
    const char* zone;
    const char* tag;
    const char* text;
  } faelle[] = {
      {"2026-03-04 23:30:00", "Europe/Berlin", "2026-03-05", "2026-03-05 00:30:00"},
      {"2026-07-31 22:30:00", "Europe/Berlin", "2026-08-01", "2026-08-01 00:30:00"},
      {"2026-12-31 23:30:00", "Europe/Berlin", "2027-01-01", "2027-01-01 00:30:00"},
      {"2026-03-04 22:59:59", "Europe/Berlin", "2026-03-04", "2026-03-04 23:59:59"},
      {"2026-03-04 10:00:00", "Pacific/Kiritimati", "2026-03-05", "2026-03-05 00:00:00"},
      {"2026-03-04 23:30:00", "UTC", "2026-03-04", "2026-03-04 23:30:00"},
  };
  for (const auto& f : faelle) {
    FesteZeit zeit(f.utc, f.zone);
    EXPECT_EQ(heuteISO(), f.tag) << f.utc << " " << f.zone;
    EXPECT_EQ(jetztText(), f.text) << f.utc << " " << f.zone;
  }
}

TEST(Uhr, TageWeiterZaehlenKalendertageNichtStunden) {
  // The night of the change to summer time has 23 hours: 14 days from
  // 00:30 on the 20th of March are the 3rd of April all the same.
  FesteZeit zeit("2026-03-19 23:30:00");
  EXPECT_EQ(heuteISO(), "2026-03-20");
  EXPECT_EQ(heuteISO(14), "2026-04-03");
  EXPECT_EQ(heuteISO(-20), "2026-02-28");
}

TEST(Uhr, VersatzUndUnbekannteZone) {
  FesteZeit zeit("2026-07-01 12:00:00");
  EXPECT_EQ(versatzSekunden(jetzt()), 7200);
  EXPECT_EQ(lokal(jetzt()).tm_isdst, 1);
  EXPECT_FALSE(zoneSetzen("Mars/Olympus"));
  EXPECT_FALSE(zoneSetzen("../../etc/passwd"));
  EXPECT_EQ(zone(), "Europe/Berlin");
  EXPECT_THROW(FesteZeit("2026-07-01 12:00:00", "Mars/Olympus"), Invalid);
}

TEST(Uhr, FesteZeitGibtDieUhrZurueck) {
  {
    FesteZeit zeit("2001-02-03 04:05:06", "UTC");
    EXPECT_EQ(jetztSekunden(), 981173106);
    zeit.setzen(jetzt() + std::chrono::hours(24));
    EXPECT_EQ(heuteISO(), "2001-02-04");
  }
  EXPECT_EQ(zone(), "Europe/Berlin");
  EXPECT_GT(jetztSekunden(), 1700000000);
}

}  // namespace
}  // namespace kh::uhr
