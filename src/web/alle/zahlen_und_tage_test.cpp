// The numbers and days of the small forms beside the large ones (fiscal
// years, milestones, measurement lines, the dissolution of a provision, the
// global dunning fees) are read by the one reader and held to their
// columns: an exponent, 1e20, "NaN", "abc", a negative fee or a day that
// does not exist is refused naming the field, nothing is stored, never a
// 500, the same on both engines.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;

struct TageStand : testbasis::Umgebung {
  Browser chef{*this};
  int64_t firma = 0;
  explicit TageStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_zahlen_tage");
    firma = betrieb("Tage GmbH");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

class ZahlenUndTage : public AufBeidenDatenbanken<TageStand> {};

TEST_P(ZahlenUndTage, KleineFormulareNachDerRegelIhrerSpalten) {
  TageStand& s = stand();
  const std::string projekt = std::to_string(
      s.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-T', 'T', ?)", {s.firma})
          .lastInsertId);
  const std::string aufmass = std::to_string(
      s.db.exec("INSERT INTO `project_measurements` (`project_id`, `title`) VALUES (?, 'Wand')", {projekt}).lastInsertId);
  const std::string rueckstellung = std::to_string(
      s.db.exec("INSERT INTO `provisions` (`label`, `amount`, `formed_date`) VALUES ('R', 100, '2026-01-05')")
          .lastInsertId);
  settings::Set(s.db, "dunning_fee_1", "5");
  struct Fall {
    std::string pfad, felder, meldung, stand;  // stand: a query whose answer must not change
  };
  const std::string jahre = "SELECT COUNT(*) FROM `fiscal_years`";
  const std::vector<Fall> faelle = {
      {"/finance/fiscal-years", "create_fy=1&name=J1&start_date=2030-01-01&end_date=99999999999999999999", "„Bis“",
       jahre},
      {"/finance/fiscal-years", "create_fy=1&name=J2&start_date=NaN&end_date=2030-12-31", "„Von“", jahre},
      {"/finance/fiscal-years", "create_fy=1&name=J3&start_date=2030-01-01&end_date=2030-02-31", "„Bis“", jahre},
      {"/projects/" + projekt + "/meilensteine/new", "title=M&amount=1e20", "„Betrag“",
       "SELECT COUNT(*) FROM `project_milestones`"},
      {"/projects/" + projekt + "/meilensteine/new", "title=M&amount=100000000000", "„Betrag“: «100000000000» – Der Betrag ist zu groß",
       "SELECT COUNT(*) FROM `project_milestones`"},
      {"/projects/" + projekt + "/meilensteine/new", "title=M&percent=abc", "„Anteil (%)“",
       "SELECT COUNT(*) FROM `project_milestones`"},
      {"/projects/" + projekt + "/aufmass/" + aufmass + "/zeile", "description=x&length=1e20", "„Länge“",
       "SELECT COUNT(*) FROM `project_measurement_lines`"},
      {"/projects/" + projekt + "/aufmass/" + aufmass + "/zeile", "description=x&length=abc", "„Länge“: «abc»",
       "SELECT COUNT(*) FROM `project_measurement_lines`"},
      {"/projects/" + projekt + "/aufmass/" + aufmass + "/zeile", "description=x&factor=99999&length=99999&width=99999",
       "„Menge (Faktor × Maße)“", "SELECT COUNT(*) FROM `project_measurement_lines`"},
      {"/finance/provisions/" + rueckstellung + "/dissolve", "dissolve_date=abc", "„Auflösungsdatum“",
       "SELECT `status` FROM `provisions`"},
      {"/finance/provisions/" + rueckstellung + "/dissolve", "dissolve_date=2028-02-31", "„Auflösungsdatum“",
       "SELECT `status` FROM `provisions`"},
      {"/finance/provisions/" + rueckstellung + "/dissolve", "dissolve_date=-5", "„Auflösungsdatum“",
       "SELECT `status` FROM `provisions`"},
      {"/betriebe/global-settings/save", "dunning_fee_1=1e20", "„Mahngebühr Stufe 1“",
       "SELECT `value` FROM `settings` WHERE `key` = 'dunning_fee_1'"},
      {"/betriebe/global-settings/save", "dunning_fee_1=abc", "„Mahngebühr Stufe 1“",
       "SELECT `value` FROM `settings` WHERE `key` = 'dunning_fee_1'"},
      {"/betriebe/global-settings/save", "dunning_fee_1=-5", "„Mahngebühr Stufe 1“",
       "SELECT `value` FROM `settings` WHERE `key` = 'dunning_fee_1'"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.felder);
    const std::string vorher = s.db.queryRow(f.stand).at(0).asString();
    const auto a = s.chef.postForm(f.pfad, f.felder);
    ASSERT_TRUE(a.status == 200 || a.status == 303) << a.status;
    // the message on the page itself or as the redirect's one-shot message
    std::string text = a.body;
    for (const auto& m : a.meldungen()) text += m.Message;
    EXPECT_NE(text.find(f.meldung), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(text.find("SQL"), std::string::npos);
    EXPECT_EQ(s.db.queryRow(f.stand).at(0).asString(), vorher);
  }
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, ZahlenUndTage, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
