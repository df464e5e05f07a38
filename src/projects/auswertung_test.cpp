/*
 * Checks both evaluations on sqlite and on mariadb: the one over a date range with its project,
 * customer and total rows, and the comparison of one project with its plan. The first test books a
 * few entries and a per diem and reads the sums back. The second keeps a single project and
 * changes its entries, offers and billing mode step by step. Later parts of it rely on what
 * earlier ones left in the database.
 */
#include <gtest/gtest.h>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Auswertungen : public DialektTest {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Auswertungen, ::testing::Values("sqlite", "mariadb"));

TEST_P(Auswertungen, ProjekteKundenUndSumme) {
  // Without entries the lists are empty, but the total row is still there.
  Auswertung leer = repo->Nachkalkulation("", "");
  EXPECT_TRUE(leer.Projekte.empty());
  EXPECT_EQ(leer.Summe.Label, "Gesamt");
  int64_t b = betrieb(db, "Bau"), fremd = betrieb(db, "Fremd");
  int64_t k = kunde(db, "Berg GmbH");
  // The third project belongs to another business and has to drop out through the filter passed
  // below.
  int64_t p = projekt(*repo, "Halle", b, k), q = projekt(*repo, "Ohne", b), r = projekt(*repo, "Fremd", fremd);
  eintrag(*repo, p, "time", 4, 50, 62.5);    // 200 revenue, 250 costs
  eintrag(*repo, p, "income", 1, 999, 10);   // costs only
  // Not billable: it brings its cost of 20 but no revenue.
  eintrag(*repo, q, "material", 1, 80, 20, false);
  eintrag(*repo, r, "time", 1, 10);
  // The per diem reaches the second project through this appointment and raises its costs from 20
  // to 34.
  int64_t termin = db.exec("INSERT INTO `erp_appointments` (`project_id`, `title`, `start_at`) VALUES (?, 'x', "
                           "'2026-03-01 08:00:00')",
                           {q})
                       .lastInsertId;
  db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `appointment_id`, `travel_date`, `amount`) VALUES (?, ?, "
          "'2026-03-05', 14)",
          {b, termin});
  Auswertung a = repo->Nachkalkulation("2026-01-01", "", std::vector<int64_t>{b});
  ASSERT_EQ(a.Projekte.size(), 2u);
  // Best margin first: 0 - 34 = -34 stands before 200 - 260 = -60.
  EXPECT_EQ(a.Projekte[0].Label, repo->Get(q).ProjectNumber + " Ohne");
  EXPECT_DOUBLE_EQ(a.Projekte[0].Kosten, 34);
  EXPECT_DOUBLE_EQ(a.Projekte[0].Leistung, 0);
  EXPECT_DOUBLE_EQ(a.Projekte[1].Leistung, 200);
  EXPECT_DOUBLE_EQ(a.Projekte[1].Kosten, 260);
  EXPECT_DOUBLE_EQ(a.Projekte[1].Stunden, 4);
  EXPECT_EQ(a.Projekte[1].Zusatz, "Berg GmbH");
  ASSERT_EQ(a.Kunden.size(), 2u);
  EXPECT_EQ(a.Kunden[0].Label, "\u2013 ohne Kunde \u2013");
  // 260 + 34; the other business is missing from the total as well.
  EXPECT_DOUBLE_EQ(a.Summe.Kosten, 294);
  DBZeile z{0, "x", "", 0, 200, 250};
  EXPECT_DOUBLE_EQ(z.DB(), -50);
  EXPECT_DOUBLE_EQ(z.DBProzent(), -25);
  EXPECT_DOUBLE_EQ(DBZeile{}.DBProzent(), 0);
}

TEST_P(Auswertungen, NachkalkulationAmpeln) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Halle", b);
  // A bare project still has its six rows and five kinds of cost, but no plan and no light.
  auto k = repo->ProjektNachkalkulation(repo->Get(p));
  EXPECT_EQ(k.SollQuelle, "");
  EXPECT_EQ(k.Zeilen.size(), 6u);
  EXPECT_EQ(k.Kosten.size(), 5u);
  EXPECT_EQ(k.Gesamt, "");

  // only entries: the margin light by the actual percent
  struct Fall {
    double erloes, kosten, prozent;
    std::string ampel;
  } faelle[] = {{1000, 700, 30, "gruen"}, {1000, 900, 10, "gelb"}, {0, 50, 0, "gelb"}, {1000, 1200, -20, "rot"}};
  for (const auto& f : faelle) {
    // Clears the previous case, whose amounts would otherwise add up with the next.
    db.exec("DELETE FROM `erp_project_entries` WHERE `project_id` = ?", {p});
    // Costs without revenue are booked as an expense that is not billable. The percentage is then
    // 0, which is yellow without a plan.
    if (f.erloes > 0) eintrag(*repo, p, "time", 1, f.erloes, f.kosten);
    else eintrag(*repo, p, "expense", 1, 0, f.kosten, false);
    auto x = repo->ProjektNachkalkulation(repo->Get(p));
    EXPECT_DOUBLE_EQ(x.Zeilen[5].Ist, f.prozent) << f.erloes << "/" << f.kosten;
    EXPECT_EQ(x.Zeilen[5].Ampel, f.ampel) << f.erloes << "/" << f.kosten;
  }

  // a fixed price of 10000 against an accepted offer of 12000
  db.exec("DELETE FROM `erp_project_entries` WHERE `project_id` = ?", {p});
  db.exec("UPDATE `erp_projects` SET `billing_mode` = 'fixed_price', `budget` = 10000 WHERE `id` = ?", {p});
  int64_t an = beleg(db, b, "offer", "AN-1", 12000, false, p);
  db.exec("UPDATE `documents` SET `status` = 'accepted' WHERE `id` = ?", {an});
  // The plan expected from these lines is 20 hours and 100 × 5 = 500 of material; the discount
  // line must not add its 99.
  db.exec("INSERT INTO `document_items` (`document_id`, `name`, `quantity`, `unit_code`, `purchase_price_net`) VALUES "
          "(?, 'Arbeit', 20, 'HUR', 30), (?, 'Stein', 100, 'C62', 5), (?, 'Rabatt', 1, 'C62', 99)",
          {an, an, an});
  db.exec("UPDATE `document_items` SET `item_type` = 'discount' WHERE `name` = 'Rabatt'");
  beleg(db, b, "offer", "AN-2", 500, false, p);  // open: ignored beside the accepted one
  eintrag(*repo, p, "time", 10, 1100, 100);
  // Ten hours at 1100 are worth 11000, above the fixed price, and cost 1000. The margin is 10000 -
  // 1000 = 9000 because the price is the base.
  k = repo->ProjektNachkalkulation(repo->Get(p));
  EXPECT_EQ(k.SollQuelle, "Festpreis des Projekts");
  ASSERT_EQ(k.Angebote.size(), 1u);
  EXPECT_DOUBLE_EQ(k.Zeilen[0].Soll, 10000);
  EXPECT_DOUBLE_EQ(k.Zeilen[0].Ist, 11000);
  EXPECT_EQ(k.Zeilen[0].Ampel, "rot");
  EXPECT_EQ(k.Zeilen[0].Hinweis, "Festpreis: Leistung über dem Preis wird nicht vergütet");
  EXPECT_DOUBLE_EQ(k.Zeilen[1].Soll, 20);
  EXPECT_EQ(k.Zeilen[1].Hinweis, "Soll aus den Stunden-Positionen der Angebote");
  EXPECT_DOUBLE_EQ(k.Zeilen[3].Soll, 500);
  EXPECT_DOUBLE_EQ(k.Zeilen[2].Soll, 2000);  // 20 planned hours at 100 per hour
  EXPECT_DOUBLE_EQ(k.DBIst, 9000);
  EXPECT_EQ(k.Gesamt, "rot");

  // a time-and-material project over its offer
  db.exec("UPDATE `erp_projects` SET `billing_mode` = 'time_material' WHERE `id` = ?", {p});
  // The accepted offer of 12000 from above is still in place and now sets the plan, as the budget
  // counts after offers in this mode. The two values lie on either side of the limit of 12001.20.
  for (auto [erloes, hinweis] : std::vector<std::pair<double, std::string>>{
           {12001, ""}, {12002, "über dem Angebot \u2013 Nachtrag mit dem Kunden abstimmen"}}) {
    db.exec("DELETE FROM `erp_project_entries` WHERE `project_id` = ?", {p});
    eintrag(*repo, p, "time", 1, erloes, 0);
    EXPECT_EQ(repo->ProjektNachkalkulation(repo->Get(p)).Zeilen[0].Hinweis, hinweis) << erloes;
  }
  KalkZeile z{"x", "h", 10, 9, true, "", ""};
  EXPECT_DOUBLE_EQ(z.Prozent(), 90);
  EXPECT_DOUBLE_EQ(z.Abweichung(), -1);
}
