/*
 * Saves templates from projects and applies them to new ones, on SQLite and MariaDB. The tests
 * look at the stored JSON as well as at the resulting project, and overwrite the JSON by SQL to
 * stand in for older or broken templates. They also check that a refused milestone undoes
 * everything and that the default rate carries over.
 */
#include <gtest/gtest.h>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Vorlagen : public DialektTest {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Vorlagen, ::testing::Values("sqlite", "mariadb"));

TEST_P(Vorlagen, AusProjektUndAnwenden) {
  // The budget of 60000 is what lets the milestone amounts below be turned into percentages.
  int64_t p = projekt(*repo, "Halle", 0, 0, 60000);
  int64_t meister = repo->SaveRate(p, 0, "Meister", false, 65);
  // Switched off, so only "Geselle" may appear in the saved rates.
  repo->ToggleRate(meister);
  repo->SaveRate(p, 0, "Geselle", false, 52);
  // the template takes the open task, not the one done nor the warranty
  // reminder of the acceptance with the old project's date and number
  repo->AufgabeAnlegenMitDetails(p, "Gerüst", "", "", 0, 0);
  int64_t t = repo->AufgabeAnlegenMitDetails(p, "Baustrom abmelden", "", "", 0, 0);
  repo->AufgabeUmschalten(p, t);
  repo->AbnahmeSpeichern(repo->Get(p), 0, "2026-12-30", "full", "", "", "", 5);
  // Two tasks made by hand and one made by the acceptance. Without the third, the filter for
  // acceptance tasks would go untested.
  ASSERT_EQ(repo->Aufgaben(p).size(), 3u);
  // Only an amount: 15000 / 60000 gives the 25 expected below.
  repo->MeilensteinSpeichern(p, "Rohbau", "", 15000, 0);
  // Has both an amount and a percentage. The 30 must win, as 2000 of 60000 would give 3.33.
  repo->MeilensteinSpeichern(p, "Dach", "", 2000, 30);
  EXPECT_EQ(fehlerVon([&] { repo->VorlageAusProjekt(p, "  ", "", 0); }), "bitte einen Namen für die Vorlage angeben");
  int64_t v = repo->VorlageAusProjekt(p, " Halle ", "", 0);
  auto roh = db.queryRow("SELECT `rates_json`, `tasks_json`, `milestones_json`, `billing_mode` FROM "
                         "`project_templates` WHERE `id` = ?",
                         {v});
  // Boost.JSON writes a double with an exponent, so 52 appears as 5.2E1. The single rate has no
  // "default" key because the project had no default rate.
  EXPECT_EQ(roh.get<std::string>(0), R"([{"name":"Geselle","rate":5.2E1}])");
  EXPECT_EQ(roh.get<std::string>(1), R"(["Gerüst"])");
  EXPECT_EQ(roh.get<std::string>(2), R"([{"title":"Rohbau","percent":2.5E1},{"title":"Dach","percent":3E1}])");
  EXPECT_EQ(roh.get<std::string>(3), "time_material");

  int64_t q = projekt(*repo, "Neu");
  // Differs from the template's "Geselle" in case and price and must still keep it out.
  repo->SaveRate(q, 0, "geselle", false, 50);
  // Whole numbers instead of the exponent form, so reading them back takes the integer branch.
  db.exec("UPDATE `project_templates` SET `rates_json` = '[{\"name\":\"Geselle\",\"rate\":52},{\"name\":\"Helfer\","
          "\"rate\":30},{\"name\":\"Azubi\",\"rate\":20}]' WHERE `id` = ?",
          {v});
  repo->VorlageAnwenden(q, v, 0);
  auto r = repo->ListRates(q);
  // The project's own "geselle" plus "Helfer" and "Azubi".
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].Name, "Azubi");
  // Its index in the template is 2, and 100 is added. The skipped "Geselle" still uses up index 0.
  EXPECT_EQ(r[2].SortOrder, 102);
  EXPECT_TRUE(r[2].IsOverridden);
  ASSERT_EQ(repo->Aufgaben(q).size(), 1u);
  EXPECT_EQ(repo->Meilensteine(q).size(), 2u);
  // 25 % of 60000 gives back the amount the milestone had in the first project.
  EXPECT_DOUBLE_EQ(repo->Meilensteine(q)[0].Netto(60000), 15000);
}

// A milestone that the template cannot add refuses the whole template.
TEST_P(Vorlagen, AbgelehnterMeilensteinFuegtNichtsHinzu) {
  int64_t p = projekt(*repo, "Halle", 0, 0, 60000);
  repo->SaveRate(p, 0, "Geselle", false, 52);
  repo->AufgabeAnlegenMitDetails(p, "Gerüst", "", "", 0, 0);
  repo->MeilensteinSpeichern(p, "Rohbau", "", 10000, 0);
  // 80000 of 60000 is 133.33 %. Saving the template accepts that; applying it does not.
  repo->MeilensteinSpeichern(p, "Zu viel", "", 80000, 0);
  int64_t v = repo->VorlageAusProjekt(p, "Halle", "", 0);
  int64_t q = projekt(*repo, "Neu");
  EXPECT_EQ(fehlerVon([&] { repo->VorlageAnwenden(q, v, 0); }),
            "Meilenstein \"Zu viel\": der Anteil darf 100 % nicht übersteigen");
  // Rates and tasks are written before the milestones, so finding none of them shows that the
  // transaction was undone.
  EXPECT_TRUE(repo->ListRates(q).empty());
  EXPECT_TRUE(repo->Aufgaben(q).empty());
  EXPECT_TRUE(repo->Meilensteine(q).empty());

  // A NULL column and one that is not JSON both read as empty lists, while the intact rates are
  // still applied.
  db.exec("UPDATE `project_templates` SET `milestones_json` = NULL, `tasks_json` = 'kaputt' WHERE `id` = ?", {v});
  repo->VorlageAnwenden(q, v, 0);
  EXPECT_EQ(repo->ListRates(q).size(), 1u);
  EXPECT_TRUE(repo->Meilensteine(q).empty());
  repo->VorlageLoeschen(v);
  EXPECT_THROW(repo->VorlageLaden(v), db::NoRows);
}

// The rate a project books its time at goes with its template; a project
// made from it books at that rate, and one without a usable default rate
// says so before time is booked at 0,00.
TEST_P(Vorlagen, StandardsatzGehtMit) {
  int64_t p = projekt(*repo, "Steildach", 0, 0, 0);
  repo->SaveRate(p, 0, "Geselle", false, 52);
  repo->SaveRate(p, 0, "Meister", true, 65);
  int64_t v = repo->VorlageAusProjekt(p, "Steildach-Sanierung Standard", "", 0);
  EXPECT_EQ(db.queryRow("SELECT `rates_json` FROM `project_templates` WHERE `id` = ?", {v}).get<std::string>(0),
            R"([{"name":"Geselle","rate":5.2E1},{"name":"Meister","rate":6.5E1,"default":true}])");

  // Gives the default rate as name and whole amount, such as "Meister 65", or an empty text if
  // there is none.
  auto standard = [&](int64_t projekt) {
    for (const auto& r : repo->ListRates(projekt))
      if (r.IsDefault) return r.Name + " " + std::to_string(int(r.HourlyRate));
    return std::string();
  };
  // The check wants a transaction. It is not committed, as the message is all that is needed.
  auto fehlt = [&](int64_t projekt) {
    db::Tx tx = db.begin();
    return StandardsatzFehlt(tx, projekt);
  };
  struct Fall {
    const char* name;
    std::string satzJSON;          // empty: as saved above
    std::string eigenerStandard;   // the project's own default rate, made before
    std::string erwartet;
  };
  // The cases share template v, and a case with its own JSON overwrites it for those after it. The
  // two that rely on the saved rates therefore have to come first.
  const std::vector<Fall> faelle = {
      {"aus dem Projekt gespeichert", "", "", "Meister 65"},
      {"eigener Standard bleibt", "", "Chef", "Chef 90"},
      {"ältere Vorlage mit einem Satz", R"([{"name":"Geselle","rate":52}])", "", "Geselle 52"},
      {"ältere Vorlage mit zwei Sätzen", R"([{"name":"Geselle","rate":52},{"name":"Meister","rate":65}])", "", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    if (!f.satzJSON.empty())
      db.exec("UPDATE `project_templates` SET `rates_json` = ? WHERE `id` = ?", {f.satzJSON, v});
    const int64_t q = projekt(*repo, std::string("Neu ") + f.name);
    // Made before the template is applied, so the project already has a usable default and
    // "Meister" must not replace it.
    if (!f.eigenerStandard.empty()) repo->SaveRate(q, 0, f.eigenerStandard, true, 90);
    repo->VorlageAnwenden(q, v, 0);
    EXPECT_EQ(standard(q), f.erwartet);
    const std::string meldung = fehlt(q);
    // With two unmarked rates there is no telling which one is meant, so none is chosen and the
    // message must name the project.
    if (f.erwartet.empty())
      EXPECT_EQ(meldung, "Für das Projekt " + repo->Get(q).ProjectNumber +
                             " ist kein Standard-Stundensatz hinterlegt – bitte im Projekt einen Stundensatz als "
                             "Standard festlegen, damit die Zeit nicht mit 0,00 € gebucht wird");
    else
      EXPECT_EQ(meldung, "");
  }
  // A default rate switched off names no rate; a fixed price needs none.
  const int64_t q = projekt(*repo, "Abgeschaltet");
  // The rate is saved as default first and then switched off, which leaves the project without a
  // usable one.
  repo->ToggleRate(repo->SaveRate(q, 0, "Meister", true, 65));
  EXPECT_NE(fehlt(q), "");
  db.exec("UPDATE `erp_projects` SET `billing_mode` = 'fixed_price' WHERE `id` = ?", {q});
  EXPECT_EQ(fehlt(q), "");
}
