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
  int64_t p = projekt(*repo, "Halle", 0, 0, 60000);
  int64_t meister = repo->SaveRate(p, 0, "Meister", false, 65);
  repo->ToggleRate(meister);
  repo->SaveRate(p, 0, "Geselle", false, 52);
  // the template takes the open task, not the one done nor the warranty
  // reminder of the acceptance with the old project's date and number
  repo->AufgabeAnlegenMitDetails(p, "Gerüst", "", "", 0, 0);
  int64_t t = repo->AufgabeAnlegenMitDetails(p, "Baustrom abmelden", "", "", 0, 0);
  repo->AufgabeUmschalten(p, t);
  repo->AbnahmeSpeichern(repo->Get(p), 0, "2026-12-30", "full", "", "", "", 5);
  ASSERT_EQ(repo->Aufgaben(p).size(), 3u);
  repo->MeilensteinSpeichern(p, "Rohbau", "", 15000, 0);
  repo->MeilensteinSpeichern(p, "Dach", "", 2000, 30);
  EXPECT_EQ(fehlerVon([&] { repo->VorlageAusProjekt(p, "  ", "", 0); }), "bitte einen Namen für die Vorlage angeben");
  int64_t v = repo->VorlageAusProjekt(p, " Halle ", "", 0);
  auto roh = db.queryRow("SELECT `rates_json`, `tasks_json`, `milestones_json`, `billing_mode` FROM "
                         "`project_templates` WHERE `id` = ?",
                         {v});
  EXPECT_EQ(roh.get<std::string>(0), R"([{"name":"Geselle","rate":5.2E1}])");
  EXPECT_EQ(roh.get<std::string>(1), R"(["Gerüst"])");
  EXPECT_EQ(roh.get<std::string>(2), R"([{"title":"Rohbau","percent":2.5E1},{"title":"Dach","percent":3E1}])");
  EXPECT_EQ(roh.get<std::string>(3), "time_material");

  int64_t q = projekt(*repo, "Neu");
  repo->SaveRate(q, 0, "geselle", false, 50);
  db.exec("UPDATE `project_templates` SET `rates_json` = '[{\"name\":\"Geselle\",\"rate\":52},{\"name\":\"Helfer\","
          "\"rate\":30},{\"name\":\"Azubi\",\"rate\":20}]' WHERE `id` = ?",
          {v});
  repo->VorlageAnwenden(q, v, 0);
  auto r = repo->ListRates(q);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].Name, "Azubi");
  EXPECT_EQ(r[2].SortOrder, 102);
  EXPECT_TRUE(r[2].IsOverridden);
  ASSERT_EQ(repo->Aufgaben(q).size(), 1u);
  EXPECT_EQ(repo->Meilensteine(q).size(), 2u);
  EXPECT_DOUBLE_EQ(repo->Meilensteine(q)[0].Netto(60000), 15000);
}

// A milestone that the template cannot add refuses the whole template.
TEST_P(Vorlagen, AbgelehnterMeilensteinFuegtNichtsHinzu) {
  int64_t p = projekt(*repo, "Halle", 0, 0, 60000);
  repo->SaveRate(p, 0, "Geselle", false, 52);
  repo->AufgabeAnlegenMitDetails(p, "Gerüst", "", "", 0, 0);
  repo->MeilensteinSpeichern(p, "Rohbau", "", 10000, 0);
  repo->MeilensteinSpeichern(p, "Zu viel", "", 80000, 0);
  int64_t v = repo->VorlageAusProjekt(p, "Halle", "", 0);
  int64_t q = projekt(*repo, "Neu");
  EXPECT_EQ(fehlerVon([&] { repo->VorlageAnwenden(q, v, 0); }),
            "Meilenstein \"Zu viel\": der Anteil darf 100 % nicht übersteigen");
  EXPECT_TRUE(repo->ListRates(q).empty());
  EXPECT_TRUE(repo->Aufgaben(q).empty());
  EXPECT_TRUE(repo->Meilensteine(q).empty());

  db.exec("UPDATE `project_templates` SET `milestones_json` = NULL, `tasks_json` = 'kaputt' WHERE `id` = ?", {v});
  repo->VorlageAnwenden(q, v, 0);
  EXPECT_EQ(repo->ListRates(q).size(), 1u);
  EXPECT_TRUE(repo->Meilensteine(q).empty());
  repo->VorlageLoeschen(v);
  EXPECT_THROW(repo->VorlageLaden(v), db::NoRows);
}
