// The payroll month on both engines: month texts, employees of the month,
// absences, paid holidays, surcharge hours, overtime and the order.
#include <gtest/gtest.h>

#include "lohn/lohn.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"

namespace kh::lohn {
namespace {

TEST(Periode, MonateUndLabel) {
  for (const char* falsch : {"2026-13", "2026-1", "26-01", "abc"})
    EXPECT_EQ(testutil::fehlerText([&] { Periode(falsch); }),
              std::string("ungültiger Abrechnungsmonat \"") + falsch + "\" (erwartet JJJJ-MM)");
  EXPECT_EQ(Periode(" 2026-02 "), std::make_pair(std::string("2026-02-01"), std::string("2026-02-28")));
  EXPECT_EQ(MonatLabel("2026-03"), "März 2026");
  EXPECT_EQ(MonatLabel("abc"), "abc");
  EXPECT_EQ(hhmm("7:05"), 425);
  EXPECT_EQ(hhmm("24:00"), std::nullopt);
  EXPECT_EQ(hhmm(""), std::nullopt);
}

class MonatDB : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      db = pruefung::geleerteMariaDB(srv, "kh_lohnmonat",
                                     {"payroll_wage_types", "payroll_settings", "employee_absences", "time_clock_entries",
                                      "employees", "erp_project_entries", "erp_projects", "betriebe"},
                                     true);
    } else {
      dir_ = std::make_unique<testutil::TempDir>();
      const auto v = pruefung::vorlageMit("lohnmonat", [](const db::DB& d) {
        for (const char* t : {"cost_centers", "shipping_carriers", "shop_orders", "shop_connections"})
          d.exec(std::string("CREATE TABLE IF NOT EXISTS `") + t + "` (`id` INTEGER PRIMARY KEY)");
      });
      db::DB::backupSQLite(v.string(), dir_->file("lohn.db"));
      db = db::openSQLite(dir_->file("lohn.db"));
    }
    repo = std::make_unique<Repository>(db);
    betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`, `holiday_state`) VALUES ('nord', 'Nord GmbH', 'NW')")
                  .lastInsertId;
    projekt = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P1', 'Dach', ?)",
                      {betrieb})
                  .lastInsertId;
  }
  void TearDown() override {
    repo.reset();
    if (GetParam() != "mariadb") db.close();
  }
  int64_t mitarbeiter(const std::string& name, double wochenstunden = 40, const std::string& nr = "") {
    personal::Repository p(db);
    personal::EmployeeInput in;
    in.Name = name;
    in.BetriebID = betrieb;
    in.WeeklyHours = wochenstunden;
    const int64_t id = p.Save(0, in);
    if (!nr.empty()) p.LohnSpeichern(id, nr, "", 15, 0, "");
    return id;
  }
  void zeit(int64_t ma, const std::string& datum, const std::string& von, const std::string& bis, double h) {
    db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`employee_id`, `start_time`, `end_time`) VALUES (?, 'time', ?, 'Arbeit', ?, ?, ?, ?)",
            {projekt, datum, h, ma, von.empty() ? db::Value() : db::Value(von), bis.empty() ? db::Value() : db::Value(bis)});
  }
  const MitarbeiterMonat& von(const Monat& m, const std::string& name) {
    for (const auto& x : m.Mitarbeiter)
      if (x.Mitarbeiter.Name == name) return x;
    ADD_FAILURE() << name << " fehlt im Monat";
    return m.Mitarbeiter.front();
  }
  db::DB db;
  std::unique_ptr<Repository> repo;
  int64_t betrieb = 0, projekt = 0;

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

TEST_P(MonatDB, ZuschlaegeUndFeiertage) {
  const int64_t a = mitarbeiter("Anna");
  zeit(a, "2026-12-24", "12:00", "16:00", 4);  // Thursday
  zeit(a, "2026-12-07", "22:00", "06:00", 7.5);
  zeit(a, "2026-12-08", "19:00", "23:00", 4);
  zeit(a, "2026-12-25", "08:00", "11:00", 3);  // a holiday with work
  zeit(a, "2026-12-13", "", "", 2);            // a Sunday without clock times
  const Monat m = repo->Berechnen(betrieb, "2026-12", uhr::jetzt());
  ASSERT_EQ(m.Mitarbeiter.size(), 1u);
  const auto& x = m.Mitarbeiter[0];
  EXPECT_DOUBLE_EQ(x.Wert("feiertag_150").Stunden, 2 + 3);
  EXPECT_DOUBLE_EQ(x.Wert("nacht").Stunden, 7.5 + 3);
  EXPECT_DOUBLE_EQ(x.Wert("sonntag").Stunden, 2);
  EXPECT_EQ(x.OhneUhrzeit, 1);
  EXPECT_DOUBLE_EQ(x.Wert("arbeit").Stunden, 20.5);
  // 26 December is a Saturday; 1 January lies outside. No paid holiday is
  // left in December 2026 on a working day without work: 25 Dec was worked.
  EXPECT_DOUBLE_EQ(x.Wert("feiertag_bezahlt").Tage, 0);
  EXPECT_EQ(x.Arbeitstage, 23);
  EXPECT_DOUBLE_EQ(x.Soll, 184);
  EXPECT_EQ(m.MonatLabel(), "Dezember 2026");
  EXPECT_EQ(m.BetriebName, "Nord GmbH");
}

TEST_P(MonatDB, AbwesenheitenBezahlteFeiertageMehrarbeitReihenfolge) {
  lohn::Einstellungen e;
  e.BetriebID = betrieb;
  e.Mehrarbeit = true;
  repo->EinstellungenSpeichern(e);
  const int64_t a = mitarbeiter("Zora", 40, "10"), b = mitarbeiter("Bert", 40, "9");
  personal::Repository p(db);
  p.SaveAbsenceHalb(a, "2026-04-08", "", "urlaub", true, "", 0);
  zeit(a, "2026-04-08", "08:00", "12:00", 4);
  p.SaveAbsenceHalb(a, "2026-04-09", "", "unbezahlt", false, "", 0);
  p.SaveAbsenceHalb(a, "2026-04-10", "", "kind_krank", false, "", 0);
  // Bert works 135 hours and is paid the two holidays: below his target of
  // 176 hours, so no overtime.
  for (const char* d : {"2026-04-01", "2026-04-02", "2026-04-07", "2026-04-08", "2026-04-09", "2026-04-10", "2026-04-13",
                        "2026-04-14", "2026-04-15", "2026-04-16"})
    zeit(b, d, "", "", 13.5);
  const Monat m = repo->Berechnen(betrieb, "2026-04", uhr::jetzt());
  ASSERT_EQ(m.Mitarbeiter.size(), 2u);
  EXPECT_EQ(m.Mitarbeiter[0].Mitarbeiter.Name, "Bert");
  const auto& z = von(m, "Zora");
  EXPECT_DOUBLE_EQ(z.Wert("urlaub").Stunden, 4);
  EXPECT_DOUBLE_EQ(z.Wert("urlaub").Tage, 0.5);
  // Good Friday and Easter Monday are paid holidays.
  EXPECT_DOUBLE_EQ(z.Wert("feiertag_bezahlt").Tage, 2);
  EXPECT_DOUBLE_EQ(z.Wert("feiertag_bezahlt").Stunden, 16);
  // 22 working days × 8 = 176, less 8 unpaid.
  EXPECT_DOUBLE_EQ(z.Soll, 168);
  EXPECT_DOUBLE_EQ(z.Ist, 4 + 4 + 16);
  EXPECT_DOUBLE_EQ(z.Wert("kind_krank").Stunden, 8);
  const auto& bert = von(m, "Bert");
  EXPECT_DOUBLE_EQ(bert.Ist, 135 + 16);
  EXPECT_DOUBLE_EQ(bert.Wert("mehrarbeit").Stunden, 0);
  EXPECT_DOUBLE_EQ(m.Summe("feiertag_bezahlt").Tage, 4);
  EXPECT_DOUBLE_EQ(bert.Entgelt, (135 + 16) * 15.0);
}

TEST_P(MonatDB, MehrarbeitUndWerGehoertZumMonat) {
  lohn::Einstellungen e;
  e.BetriebID = betrieb;
  e.Mehrarbeit = true;
  repo->EinstellungenSpeichern(e);
  // 40 hours on Monday to Friday of February 2026: 20 days, 160 target hours.
  const int64_t a = mitarbeiter("Anna");
  for (int t = 2; t <= 27; ++t) {
    char d[16];
    std::snprintf(d, sizeof d, "2026-02-%02d", t);
    const auto wt = std::chrono::weekday{std::chrono::sys_days{std::chrono::year{2026} / 2 / t}}.c_encoding();
    if (wt >= 1 && wt <= 5) zeit(a, d, "", "", 8.5);
  }
  const int64_t ohne = mitarbeiter("Ohne Soll", 0);
  zeit(ohne, "2026-02-02", "", "", 9);
  personal::Repository p(db);
  personal::EmployeeInput weg;
  weg.Name = "Weg";
  weg.BetriebID = betrieb;
  weg.ExitDate = "2026-01-31";
  p.Save(0, weg);
  weg.Name = "Inaktiv";
  weg.ExitDate = "";
  weg.IsActive = false;
  p.Save(0, weg);
  const Monat m = repo->Berechnen(betrieb, "2026-02", uhr::jetzt());
  ASSERT_EQ(m.Mitarbeiter.size(), 2u);
  EXPECT_DOUBLE_EQ(von(m, "Anna").Ist, 170);
  EXPECT_DOUBLE_EQ(von(m, "Anna").Soll, 160);
  EXPECT_DOUBLE_EQ(von(m, "Anna").Wert("mehrarbeit").Stunden, 10);
  EXPECT_DOUBLE_EQ(von(m, "Ohne Soll").Wert("mehrarbeit").Stunden, 0);
  EXPECT_EQ(testutil::fehlerText([&] { repo->Berechnen(betrieb, "2026-13", uhr::jetzt()); }),
            "ungültiger Abrechnungsmonat \"2026-13\" (erwartet JJJJ-MM)");
}

INSTANTIATE_TEST_SUITE_P(Engines, MonatDB, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::lohn
