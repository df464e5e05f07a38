// The project times and vehicles the calendar reads, limited to the
// businesses a user may see.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "calendar/fixture_test.h"
#include "calendar/kalender_leistungen.h"

namespace kh::calendar::testing {
namespace {

using Betriebe = std::optional<std::vector<int64_t>>;

// Gives each test three projects, one in business 1, one in business 2 and one without a business,
// so that every kind of access list has something to let through or hold back.
class KalenderLeistungen : public KalenderTest {
 protected:
  void SetUp() override {
    KalenderTest::SetUp();
    // A skip or fatal failure in the base SetUp ends only that function; without this check the
    // inserts below would run without a prepared database.
    if (HasFatalFailure() || IsSkipped()) return;
    // The ids are fixed because the tests name businesses 1 and 2 directly in their filters.
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'a', 'Bau'), (2, 'b', 'Garten')");
    pa = projektIn("A", 1);
    pb = projektIn("B", 2);
    pohne = projektIn("C", 0);
  }
  // With 0 the project's business is never set, which makes it the case that passes every business
  // filter.
  int64_t projektIn(const std::string& nr, int64_t betrieb) {
    const int64_t p = projekt(nr);
    if (betrieb > 0) db.exec("UPDATE `erp_projects` SET `betrieb_id` = ? WHERE `id` = ?", {betrieb, p});
    return p;
  }
  // Every entry falls on the same day inside the range of filter() and has neither appointment nor
  // parent, so only the travel flag can keep it out of ProjektzeitenOhneTermin.
  void zeit(int64_t projekt, const std::string& titel, double stunden, double betrag, bool anfahrt = false,
            bool abrechenbar = true) {
    db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`amount`, `is_travel`, `billable`) VALUES (?, 'time', '2026-03-10', ?, ?, ?, ?, ?)",
            {projekt, titel, stunden, betrag, anfahrt ? 1 : 0, abrechenbar ? 1 : 0});
  }
  ProjektzeitFilter filter(Betriebe b) const {
    ProjektzeitFilter f;
    f.Von = "2026-03-01";
    f.Bis = "2026-03-31";
    f.Betriebe = std::move(b);
    return f;
  }
  // Puts the day before the title so that one comparison covers both. As all entries share a day,
  // the order is that of their ids, hence of insertion.
  std::vector<std::string> titel(const ProjektzeitFilter& f) const {
    std::vector<std::string> out;
    for (const auto& z : ProjektzeitenOhneTermin(db, f)) out.push_back(z.Tag + " " + z.Title);
    return out;
  }
  int64_t pa = 0, pb = 0, pohne = 0;
};

TEST_P(KalenderLeistungen, ProjektzeitenNurDerFreigegebenenBetriebeUndOhneBetrieb) {
  zeit(pa, "Bau", 2, 100);
  zeit(pb, "Garten", 3, 150);
  zeit(pohne, "Ohne", 1, 50);
  zeit(pa, "Fahrt", 1, 25, true);  // travel is shown with its appointment only
  struct Fall {
    Betriebe betriebe;
    std::vector<std::string> erwartet;
  };
  // The empty list still shows the entry without a business. In a failure message 99 stands for
  // nullopt, other numbers for the length of the list.
  for (const auto& f : std::vector<Fall>{
           {std::nullopt, {"2026-03-10 Bau", "2026-03-10 Garten", "2026-03-10 Ohne"}},
           {std::vector<int64_t>{1}, {"2026-03-10 Bau", "2026-03-10 Ohne"}},
           {std::vector<int64_t>{1, 2}, {"2026-03-10 Bau", "2026-03-10 Garten", "2026-03-10 Ohne"}},
           {std::vector<int64_t>{}, {"2026-03-10 Ohne"}},
       })
    EXPECT_EQ(titel(filter(f.betriebe)), f.erwartet) << (f.betriebe ? f.betriebe->size() : 99);
  // All businesses are open here, so the project id alone narrows the result.
  auto nurB = filter(std::nullopt);
  nurB.ProjectID = pb;
  EXPECT_EQ(titel(nurB), std::vector<std::string>{"2026-03-10 Garten"});
}

TEST_P(KalenderLeistungen, LeistungJeTagTrenntAnfahrtUndArbeit) {
  zeit(pa, "Bau", 2, 100);
  zeit(pa, "Fahrt", 1, 25, true);
  zeit(pa, "Intern", 5, 0, false, false);  // not billable
  zeit(pb, "Garten", 3, 150);
  // Business 1 alone: the 5 hours that are not billable stay out, leaving 2 hours for 100, and the
  // journey is counted apart as 1 for 25.
  const auto nurA = AbrechenbareLeistungJeTag(db, filter(std::vector<int64_t>{1}));
  ASSERT_EQ(nurA.size(), 1u);
  EXPECT_EQ(nurA[0].Tag, "2026-03-10");
  EXPECT_DOUBLE_EQ(nurA[0].Stunden, 2);
  EXPECT_DOUBLE_EQ(nurA[0].StundenBetrag, 100);
  EXPECT_DOUBLE_EQ(nurA[0].Anfahrten, 1);
  EXPECT_DOUBLE_EQ(nurA[0].AnfahrtenBetrag, 25);
  // With every business the work adds up across projects into one row: 2 + 3 = 5 hours and 100 +
  // 150 = 250.
  const auto alle = AbrechenbareLeistungJeTag(db, filter(std::nullopt));
  ASSERT_EQ(alle.size(), 1u);
  EXPECT_DOUBLE_EQ(alle[0].Stunden, 5);
  EXPECT_DOUBLE_EQ(alle[0].StundenBetrag, 250);
  // Only projects without a business remain, and this test gave theirs no entry, so there is no
  // row rather than one of zeros.
  EXPECT_TRUE(AbrechenbareLeistungJeTag(db, filter(std::vector<int64_t>{})).empty());
}

// The inactive vehicle must be missing even when every business is open.
TEST_P(KalenderLeistungen, FahrzeugeDerFreigegebenenBetriebe) {
  db.exec("INSERT INTO `betrieb_vehicles` (`betrieb_id`, `name`, `license_plate`, `is_active`) VALUES "
          "(1, 'Transporter', 'B-KH 1', 1), (2, 'Anhänger', NULL, 1), (1, 'Alt', NULL, 0)");
  auto namen = [&](const Betriebe& b) {
    std::vector<std::string> out;
    for (const auto& f : AktiveFahrzeuge(db, b)) out.push_back(f.Bezeichnung);
    return out;
  };
  EXPECT_EQ(namen(std::nullopt), (std::vector<std::string>{"Anhänger", "Transporter (B-KH 1)"}));
  EXPECT_EQ(namen(std::vector<int64_t>{1}), std::vector<std::string>{"Transporter (B-KH 1)"});
  // Unlike the project times, an empty list leaves no vehicle at all.
  EXPECT_TRUE(namen(std::vector<int64_t>{}).empty());
}

// Runs every test once per backend; the names are the parameter that maria() compares, and
// anything but "mariadb" means SQLite.
INSTANTIATE_TEST_SUITE_P(Dialekte, KalenderLeistungen, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::calendar::testing
