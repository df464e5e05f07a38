/*
 * Saves, finishes and deletes appointments through the repository and then checks the rows in the
 * database itself. The suite is parameterised, so every case runs against SQLite and MariaDB
 * alike. Most cases build an input with the fixture's helpers, save it, change one thing and save
 * again, because the interesting rules concern what happens to entries that already exist. The
 * later cases cover the address taken from a location, the proposals for the form, saves from
 * several threads and a project without a default rate.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "calendar/fixture_test.h"
#include "projects/projects.h"
#include "testutil/testutil.h"

namespace kh::calendar::testing {
namespace {

class Projektzeit : public KalenderTest {
 protected:
  // The appointment's entries: main first, then travel, then the employee
  // entries by employee.
  db::Rows eintraege(int64_t termin) const {
    // A travel entry carries no appointment id of its own, so it is found through its parent h.
    // The first sort key is 0 for the main entry and 1 for its children, which puts the main entry
    // at index 0 and the travel entry, if there is one, at index 1.
    return db.query(
        "SELECT e.`id`, e.`project_id`, e.`is_travel`, e.`employee_id`, e.`quantity`, e.`unit_code`, e.`unit_price`, "
        "e.`amount`, e.`cost_amount`, e.`tax_rate`, e.`billable`, e.`start_time`, e.`end_time`, e.`title` "
        "FROM `erp_project_entries` e LEFT JOIN `erp_project_entries` h ON h.`id` = e.`parent_entry_id` "
        "WHERE e.`appointment_id` = ? OR h.`appointment_id` = ? "
        "ORDER BY e.`parent_entry_id` IS NOT NULL, e.`is_travel` DESC, e.`employee_id`",
        {termin, termin});
  }
  // Counts without looking at the link to the appointment, so rows left behind unlinked are
  // noticed too.
  int64_t alleEintraege() const { return zahl("SELECT COUNT(*) FROM `erp_project_entries`"); }
  // Without ma an empty list is passed, not nullopt, so such a call clears the employees of the
  // appointment.
  Gespeichert speichern(int64_t id, const AppointmentInput& in, std::vector<int64_t> ma = {}) const {
    return repo->Speichern(id, in, ma, std::vector<int64_t>{}, 1);
  }
};

TEST_P(Projektzeit, ErledigterTerminMitZweiMitarbeiternUndAnfahrt) {
  const int64_t k = kunde("Kunde");
  // The travel cost of 25 expected below has to come from this customer row.
  db.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `cost_net`, `valid_from`) VALUES (?, 25, "
          "'2026-01-01')",
          {k});
  const int64_t p = projekt("P1", 65, "time_material", k);
  const int64_t a = mitarbeiter("A", 30), b = mitarbeiter("B", 28);
  auto in = termin("2026-03-09", "09:00", "11:30", p);
  in.HasTravel = true;
  in.Location = "Baustelle";
  // The employees are passed as B, A on purpose: the main entry must still go to A, the first by
  // name.
  const auto g = speichern(0, in, {b, a});
  EXPECT_FALSE(g.PositionFest);
  const auto e = eintraege(g.ID);
  ASSERT_EQ(e.size(), 3u);
  // 09:00 to 11:30 is 2.5 hours: 2.5 times 65 is 162.5, and A's cost is 2.5 times 30, which is 75.
  EXPECT_EQ(e[0].get<double>("quantity"), 2.5);
  EXPECT_EQ(e[0].get<double>("unit_price"), 65);
  EXPECT_EQ(e[0].get<double>("amount"), 162.5);
  EXPECT_EQ(e[0].get<int64_t>("employee_id"), a);
  EXPECT_EQ(e[0].get<std::string>("start_time") + "-" + e[0].get<std::string>("end_time"), "09:00-11:30");
  EXPECT_EQ(e[0].get<double>("cost_amount"), 75);
  EXPECT_EQ(e[0].get<int64_t>("billable"), 1);
  EXPECT_EQ(e[0].get<std::string>("title"), "Montage (Baustelle)");
  EXPECT_EQ(e[1].get<std::string>("title"), "Anfahrt");
  EXPECT_EQ(e[1].get<std::string>("unit_code"), "LS");
  EXPECT_EQ(e[1].get<double>("quantity"), 1);
  EXPECT_EQ(e[1].get<double>("amount"), 25);
  EXPECT_EQ(e[1].get<double>("tax_rate"), 19);
  EXPECT_EQ(e[2].get<int64_t>("employee_id"), b);
  // B's hours are charged at the same project price, but cost 2.5 times 28, which is 70.
  EXPECT_EQ(e[2].get<double>("amount"), 162.5);
  EXPECT_EQ(e[2].get<double>("cost_amount"), 70);
  EXPECT_EQ(e[2].get<std::string>("end_time"), "11:30");

  // An appointment that is no longer done loses its entries, the travel entry included.
  in.Status = "planned";
  speichern(g.ID, in, {a, b});
  EXPECT_EQ(alleEintraege(), 0);

  EXPECT_FALSE(repo->Erledigt(g.ID, 1));
  ASSERT_EQ(eintraege(g.ID).size(), 3u);
  // Approves B's child entry alone, which must fix the whole group. The input is still "planned"
  // and would otherwise remove the three entries; the new title and the status are saved all the
  // same.
  db.exec("UPDATE `erp_project_entries` SET `approved_at` = '2026-03-16 10:00:00' WHERE `employee_id` = ?", {b});
  in.Title = "Montage neu";
  EXPECT_TRUE(speichern(g.ID, in, {a, b}).PositionFest);
  EXPECT_EQ(alleEintraege(), 3);
  EXPECT_EQ(repo->Get(g.ID).Title, "Montage neu");
  EXPECT_EQ(repo->Get(g.ID).Status, "planned");
}

TEST_P(Projektzeit, FestpreisUndAnfahrtsmenge) {
  const int64_t p = projekt("P2", 50, "fixed_price");
  const int64_t a = mitarbeiter("A"), b = mitarbeiter("B");
  auto in = termin("2026-03-09", "08:00", "09:00", p);
  in.HasTravel = true;
  in.TravelCostSet = true;
  // A typed cost of 0 is a value and not "nothing typed": the travel entry is written with amount
  // 0.
  in.TravelCost = 0;
  const auto g = speichern(0, in, {a, b});
  auto e = eintraege(g.ID);
  ASSERT_EQ(e.size(), 3u);
  // The main entry is not billable because of the fixed price, and its two children take that
  // over.
  for (const auto& r : e) EXPECT_EQ(r.get<int64_t>("billable"), 0);
  EXPECT_EQ(e[1].get<double>("amount"), 0);

  // Two trips entered by hand must survive the next save: 2 times 10 is 20.
  db.exec("UPDATE `erp_project_entries` SET `quantity` = 2 WHERE `id` = ?", {e[1].get<int64_t>("id")});
  in.TravelCost = 10;
  speichern(g.ID, in, {a, b});
  e = eintraege(g.ID);
  EXPECT_EQ(e[1].get<double>("quantity"), 2);
  EXPECT_EQ(e[1].get<double>("amount"), 20);
  EXPECT_EQ(e[1].get<double>("unit_price"), 10);
}

TEST_P(Projektzeit, ErsterMitarbeiterNachNamen) {
  const int64_t p = projekt("P3", 60);
  const int64_t e3 = mitarbeiter("E3"), e1 = mitarbeiter("E1"), e2 = mitarbeiter("E2");
  const auto in = termin("2026-03-09", "08:00", "10:00", p);
  const auto g = speichern(0, in, {e3, e1, e2});
  auto e = eintraege(g.ID);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].get<int64_t>("employee_id"), e1);
  // The helper sorts children by employee id and not by name, hence min and max.
  EXPECT_EQ(e[1].get<int64_t>("employee_id"), std::min(e2, e3));
  EXPECT_EQ(e[2].get<int64_t>("employee_id"), std::max(e2, e3));
  // Without E1 the main entry passes to E2, and E2's former child entry must disappear, which
  // leaves two rows.
  speichern(g.ID, in, {e3, e2});
  e = eintraege(g.ID);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].get<int64_t>("employee_id"), e2);
  EXPECT_EQ(e[1].get<int64_t>("employee_id"), e3);
}

TEST_P(Projektzeit, ProjektwechselZeitenGanztagsOhneProjekt) {
  const int64_t p = projekt("P4", 65), q = projekt("P5", 80);
  db.exec("UPDATE `erp_projects` SET `default_tax_rate` = 7 WHERE `id` = ?", {q});
  auto in = termin("2026-03-09", "08:00", "10:00", p);
  in.HasTravel = true;
  in.TravelCostSet = true;
  in.TravelCost = 15;
  const auto g = speichern(0, in);
  const int64_t haupt = eintraege(g.ID)[0].get<int64_t>("id");

  // A price changed by hand stays when only the time changes: one hour at 70 gives 70, not 65.
  db.exec("UPDATE `erp_project_entries` SET `unit_price` = 70 WHERE `id` = ?", {haupt});
  in.TimeTo = "09:00";
  speichern(g.ID, in);
  auto e = eintraege(g.ID);
  EXPECT_EQ(e[0].get<double>("unit_price"), 70);
  EXPECT_EQ(e[0].get<double>("amount"), 70);

  // The change of project keeps the row but brings the new price and tax, and the travel entry
  // moves along.
  in.ProjectID = q;
  speichern(g.ID, in);
  e = eintraege(g.ID);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].get<int64_t>("id"), haupt);
  EXPECT_EQ(e[0].get<int64_t>("project_id"), q);
  EXPECT_EQ(e[0].get<double>("unit_price"), 80);
  EXPECT_EQ(e[0].get<double>("tax_rate"), 7);
  EXPECT_EQ(e[1].get<int64_t>("project_id"), q);
  EXPECT_EQ(e[1].get<double>("tax_rate"), 7);

  // All-day means no hours, so both entries go. They come back with the times, and go again when
  // the project is taken away.
  in.AllDay = true;
  speichern(g.ID, in);
  EXPECT_EQ(alleEintraege(), 0);
  in.AllDay = false;
  speichern(g.ID, in);
  EXPECT_EQ(alleEintraege(), 2);
  in.ProjectID = 0;
  speichern(g.ID, in);
  EXPECT_EQ(alleEintraege(), 0);
}

// A failure in the middle of the save leaves the appointment, its
// assignments and its entries as they were.
TEST_P(Projektzeit, FehlerMittendrinLaesstAllesWieEsWar) {
  const int64_t p = projekt("P6", 65);
  const int64_t a = mitarbeiter("A"), b = mitarbeiter("B");
  // Starts as planned, so there are no entries yet and the failing save is the first to insert
  // any.
  auto in = termin("2026-03-09", "08:00", "10:00", p, "planned");
  in.HasTravel = true;
  const auto g = speichern(0, in, {a});
  db.exec("DROP TRIGGER IF EXISTS `trg_test_anfahrt`");
  // The trigger refuses the travel entry. By then the save has already written the appointment,
  // the assignment and the main entry, so the checks below show whether these are undone. The two
  // databases need different statements to raise the error.
  if (maria())
    db.exec("CREATE TRIGGER `trg_test_anfahrt` BEFORE INSERT ON `erp_project_entries` FOR EACH ROW BEGIN IF "
            "NEW.`is_travel` = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Anfahrt verweigert'; END IF; END");
  else
    db.exec("CREATE TRIGGER `trg_test_anfahrt` BEFORE INSERT ON `erp_project_entries` WHEN NEW.`is_travel` = 1 BEGIN "
            "SELECT RAISE(ABORT, 'Anfahrt verweigert'); END");
  in.Status = "done";
  in.Title = "Geändert";
  const std::string fehler = testutil::fehlerText([&] { speichern(g.ID, in, {b}); });
  // Dropped before the checks, so the trigger does not disturb anything that follows.
  db.exec("DROP TRIGGER IF EXISTS `trg_test_anfahrt`");
  EXPECT_NE(fehler.find("Anfahrt verweigert"), std::string::npos) << fehler;
  const auto t = repo->Get(g.ID);
  EXPECT_EQ(t.Title, "Montage");
  EXPECT_EQ(t.Status, "planned");
  EXPECT_EQ(repo->TerminMitarbeiterIDs(g.ID), std::vector<int64_t>{a});
  EXPECT_EQ(alleEintraege(), 0);
}

TEST_P(Projektzeit, LoeschenUndAbgesagt) {
  const int64_t p = projekt("P7", 65);
  const int64_t a = mitarbeiter("A"), b = mitarbeiter("B");
  auto in = termin("2026-03-09", "08:00", "10:00", p);
  in.HasTravel = true;
  const auto g1 = speichern(0, in, {a, b});
  const auto g2 = speichern(0, in, {a, b});
  // Marks the main entry and B's entry as billed, but not the travel entry, which has no
  // appointment id. It must stay nevertheless, as part of a fixed group.
  db.exec("UPDATE `erp_project_entries` SET `billed` = 1 WHERE `appointment_id` = ?", {g2.ID});
  repo->Delete(g1.ID);
  repo->Delete(g2.ID);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_appointments`"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `appointment_employees`"), 0);
  // The first appointment's three entries are deleted; the three left are the second one's main,
  // travel and B entries.
  EXPECT_EQ(alleEintraege(), 3);  // the billed appointment's entries stay, unlinked
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `appointment_id` IS NOT NULL"), 0);

  in.Status = "cancelled";
  const auto g3 = speichern(0, in);
  // The refused call must leave the status alone; an unknown id is reported as NotFound.
  EXPECT_EQ(testutil::fehlerText([&] { repo->Erledigt(g3.ID, 1); }),
            "Ein abgesagter Termin kann nicht als erledigt markiert werden.");
  EXPECT_EQ(repo->Get(g3.ID).Status, "cancelled");
  EXPECT_THROW(repo->Erledigt(99999, 1), NotFound);
}

TEST_P(Projektzeit, BaustellenanschriftAusDemOrt) {
  // An empty string stands for a column that is null or empty, as the query below reads both the
  // same. The fifth case has its number in the middle of the street part, so it is not split off.
  struct {
    const char* ort;
    const char* strasse;
    const char* nr;
    const char* plz;
    const char* stadt;
  } faelle[] = {{"Hauptstr. 5, 12345 Berlin", "Hauptstr.", "5", "12345", "Berlin"},
                {"Berlin", "", "", "", "Berlin"},
                {"12345 Berlin", "", "", "12345", "Berlin"},
                {"Am Markt, Berlin", "Am Markt", "", "", "Berlin"},
                {"Lange Straße 12 a, Nord, 1234  Wien", "Lange Straße 12 a, Nord", "", "1234", "Wien"},
                {"Weg 7b, 01067 Dresden", "Weg", "7b", "01067", "Dresden"}};
  int n = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ort);
    // Each case needs a fresh project, because the address is written only while it is blank.
    const int64_t p = projekt("B-" + std::to_string(++n));
    repo->BackfillProjectLocation(p, f.ort);
    const auto r = db.queryRow("SELECT COALESCE(`project_street`, ''), COALESCE(`project_house_number`, ''), "
                               "COALESCE(`project_zip`, ''), COALESCE(`project_city`, '') FROM `erp_projects` WHERE "
                               "`id` = ?",
                               {p});
    EXPECT_EQ(r.get<std::string>(0), f.strasse);
    EXPECT_EQ(r.get<std::string>(1), f.nr);
    EXPECT_EQ(r.get<std::string>(2), f.plz);
    EXPECT_EQ(r.get<std::string>(3), f.stadt);
  }
  const int64_t p = projekt("B-stadt");
  // A city alone already counts as an address, so the street must stay empty.
  db.exec("UPDATE `erp_projects` SET `project_city` = 'Potsdam' WHERE `id` = ?", {p});
  repo->BackfillProjectLocation(p, "Hauptstr. 5, 12345 Berlin");
  EXPECT_EQ(db.queryRow("SELECT COALESCE(`project_street`, '') FROM `erp_projects` WHERE `id` = ?", {p})
                .get<std::string>(0),
            "");
}

TEST_P(Projektzeit, Ortsvorschlag) {
  const projects::Repository projekte(db);
  const int64_t k = kunde("Kunde");
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, `house_number`, "
          "`zip_code`, `city`) VALUES (?, 'billing', 1, 'Rechnungsweg', '1', '10115', 'Berlin'), "
          "(?, 'shipping', 0, 'Lieferweg', '2', '14467', 'Potsdam')",
          {k, k});
  const int64_t p = projekt("O1", 0, "time_material", k);
  // The sources are tested from the weakest to the strongest. With no appointment and no project
  // address the customer's counts, and the shipping address wins although the billing one is the
  // default.
  EXPECT_EQ(repo->LocationSuggestion(projekte, p), "Lieferweg 2, 14467 Potsdam");
  auto in = termin("2026-03-01", "08:00", "09:00", p, "planned");
  in.Location = "Alter Ort";
  repo->SaveWithID(0, in);
  in.Date = "2026-03-02";
  in.Location = "Neuer Ort";
  repo->SaveWithID(0, in);
  // The later start decides, and planned appointments count as well.
  EXPECT_EQ(repo->LocationSuggestion(projekte, p), "Neuer Ort");
  db.exec("UPDATE `erp_projects` SET `project_city` = 'Berlin' WHERE `id` = ?", {p});
  // The project's own address comes first, even if it is no more than a city.
  EXPECT_EQ(repo->LocationSuggestion(projekte, p), "Berlin");
  db.exec("UPDATE `erp_projects` SET `project_street` = 'Hauptstr.', `project_house_number` = '5', `project_zip` = "
          "'12345' WHERE `id` = ?",
          {p});
  EXPECT_EQ(repo->LocationSuggestion(projekte, p), "Hauptstr. 5, 12345 Berlin");
  EXPECT_EQ(repo->LocationSuggestion(projekte, 0), "");
  // No cost is set anywhere yet, so the answer is nullopt and not 0.
  EXPECT_EQ(TravelCostSuggestion(projekte, p, "2026-03-01"), std::nullopt);
  db.exec("UPDATE `erp_projects` SET `travel_cost` = 30 WHERE `id` = ?", {p});
  EXPECT_EQ(TravelCostSuggestion(projekte, p, "2026-03-01"), 30.0);
}

// Eight saves of one done appointment at once, each with other employees:
// afterwards one of the sets is assigned and the entries belong to it.
TEST_P(Projektzeit, AchtGleichzeitigeSpeicherungenBleibenStimmig) {
  const int64_t p = projekt("PG", 60);
  // Nine employees whose names M0 to M8 rise with their ids, so the order by name and the order by
  // id are the same.
  std::vector<int64_t> ma;
  for (int i = 0; i < 9; ++i) ma.push_back(mitarbeiter("M" + std::to_string(i), 20));
  auto in = termin("2026-03-09", "08:00", "10:00", p);
  in.HasTravel = true;
  const int64_t id = speichern(0, in, {ma[0]}).ID;
  std::vector<std::thread> faeden;
  std::atomic<int> fehler{0};
  for (int i = 0; i < 8; ++i)
    faeden.emplace_back([&, i] {
      try {
        // Thread i takes the employees i, i+1 and (i+4) mod 9, which are three different ones each
        // time: thread 5 takes 5, 6 and 0, thread 7 takes 7, 8 and 2. Any mixture of two sets
        // would show in the comparison below.
        repo->Speichern(id, in, std::vector<int64_t>{ma[i], ma[i + 1], ma[(i + 4) % 9]}, std::vector<int64_t>{}, 1);
      } catch (const std::exception& e) {
        // An exception that leaves a thread's function ends the whole program, so it is caught and
        // counted here.
        ++fehler;
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& f : faeden) f.join();
  EXPECT_EQ(fehler.load(), 0);
  const auto zugeordnet = repo->TerminMitarbeiterIDs(id);
  ASSERT_EQ(zugeordnet.size(), 3u);
  std::vector<int64_t> inEintraegen;
  for (const auto& r : eintraege(id))
    if (r.get<int64_t>("is_travel") == 0) inEintraegen.push_back(r.get<int64_t>("employee_id"));
  std::sort(inEintraegen.begin(), inEintraegen.end());
  EXPECT_EQ(inEintraegen, zugeordnet);  // by name, which here is the id order
  // Saves that did not see each other's travel entry would leave more than one.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `is_travel` = 1"), 1);
  // the main entry and each further employee's entry, all linked to it
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `appointment_id` = ? AND `is_travel` = 0", {id}), 3);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `appointment_id` = ? AND `parent_entry_id` IS "
                 "NULL",
                 {id}),
            1);
}


// A project billed by time that names no default rate books no time at
// 0,00: the appointment is not done until the project names its rate, and
// then its time is booked at that rate.
TEST_P(Projektzeit, OhneStandardsatzKeineZeitZuNull) {
  // Created without a price, so the project has no default rate.
  const int64_t p = projekt("T1");
  const std::string meldung = "Für das Projekt T1 ist kein Standard-Stundensatz hinterlegt – bitte im Projekt einen "
                              "Stundensatz als Standard festlegen, damit die Zeit nicht mit 0,00 € gebucht wird";
  auto in = termin("2026-03-09", "08:00", "10:00", p);
  EXPECT_EQ(testutil::fehlerText([&] { speichern(0, in); }), meldung);
  // The refusal comes after the appointment was written, so the count of 0 shows that the whole
  // save was undone.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_appointments`"), 0);
  in.Status = "planned";
  const auto g = speichern(0, in);
  EXPECT_EQ(testutil::fehlerText([&] { repo->Erledigt(g.ID, 1); }), meldung);
  // The same holds for Erledigt: the status set just before the failure must be back to "planned".
  EXPECT_EQ(repo->Get(g.ID).Status, "planned");
  EXPECT_EQ(alleEintraege(), 0);
  const int64_t satz = db.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`) VALUES (?, "
                               "'Meister', 65)",
                               {p})
                           .lastInsertId;
  db.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {satz, p});
  repo->Erledigt(g.ID, 1);
  const auto e = eintraege(g.ID);
  ASSERT_EQ(e.size(), 1u);
  // Two hours at the rate named in the meantime: 2 times 65 is 130.
  EXPECT_EQ(e[0].get<double>("amount"), 130);
}

INSTANTIATE_TEST_SUITE_P(Dialekte, Projektzeit, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::calendar::testing
