// Every post of the route table that names a record, sent as an
// administrator with the id of a record that does not exist, on both
// engines: a route that names the record's kind answers 404 (or, where its
// page names the vanished record, says so as an error), and no post
// changes a row or logs anything as done to that record. A deletion or
// change of a record that never existed must not stand in the audit log
// under the name of the user. The routes come from the route table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::Browser;

struct OhneStand : testbasis::Umgebung {
  Browser chef{*this};
  int64_t betrieb = 0;
  explicit OhneStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_fehlender_datensatz");
    betrieb = Umgebung::betrieb("Alpha GmbH");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

class FehlenderDatensatz : public testbasis::AufBeidenDatenbanken<OhneStand> {};

TEST_P(FehlenderDatensatz, NichtsGeaendertNichtsProtokolliert) {
  OhneStand& s = stand();
  const std::string weg = "987654";
  // What a form would typically carry.
  const std::string felder = testbasis::formular({{"name", "Neu"}, {"title", "Neu"}, {"label", "Neu"},
                                                 {"description", "Neu"}, {"amount", "1,00"}, {"confirm", "1"}});
  const rundgang::Datenbestand bestand(s.db, false, true);
  auto vorher = bestand.stand(s.db);
  const auto eintraege = [&] {
    return testutil::zahl(s.db, "SELECT COUNT(*) FROM `audit_log` WHERE `entity_id` = ?", {weg});
  };
  // nothing changed and nothing logged for the record that is not there
  const auto nichtsGeschehen = [&] {
    const auto nachher = bestand.stand(s.db);
    EXPECT_TRUE(nachher == vorher) << "geschrieben: " << bestand.anders(vorher, nachher);
    vorher = nachher;
    const int64_t protokolliert = eintraege();
    EXPECT_EQ(protokolliert, 0) << "protokolliert";
    if (protokolliert) s.db.exec("DELETE FROM `audit_log` WHERE `entity_id` = ?", {weg});
  };
  size_t mitArt = 0;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "POST" || r.pattern.find('{') == std::string::npos || r.zugang.art == Zugang::Offen) continue;
    if (r.pattern == "/logout" || r.pattern.starts_with("/login")) continue;
    const std::string pfad = rundgang::pfadMit(r.pattern, {}, weg);
    SCOPED_TRACE("POST " + pfad);
    const auto a = s.chef.postForm(pfad, felder);
    EXPECT_NE(a.status, 500) << a.body.substr(0, 300);
    const auto meldungen = testbasis::flashes(s.chef);
    if (r.zugang.meldetFehlendes) {
      // its page names the vanished record as an error
      const bool gesagt = std::any_of(meldungen.begin(), meldungen.end(),
                                      [](const std::string& m) { return m.find("error: ") != std::string::npos; });
      EXPECT_TRUE(gesagt) << a.status << " " << a.location();
    } else {
      // a record id in the path that names nothing is answered 404, whether
      // the route table names its kind or the handler looks it up
      if (!r.zugang.datensatz.empty() || !r.zugang.kinder.empty()) ++mitArt;
      EXPECT_EQ(a.status, 404) << a.body.substr(0, 300) << " " << a.location();
    }
    nichtsGeschehen();
  }
  // The walk reached the record routes (it would pass on none).
  EXPECT_GT(mitArt, 200u);

  // A parent that is there with a child that is not (an invoice line, a
  // measurement line): 404 as well.
  size_t mitKind = 0;
  std::map<std::string, std::string> eltern;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "POST" || r.zugang.datensatz.empty() || r.zugang.art == Zugang::Offen || r.zugang.meldetFehlendes)
      continue;
    const std::string muster = rundgang::pfadMit(r.pattern, {{r.zugang.datensatzParam, "@"}}, weg);
    if (muster.find(weg) == std::string::npos) continue;
    auto [it, neu] = eltern.emplace(r.zugang.datensatz, "");
    if (neu) {
      it->second = std::to_string(rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb));
      vorher = bestand.stand(s.db);
    }
    const std::string pfad = rundgang::pfadMit(r.pattern, {{r.zugang.datensatzParam, it->second}}, weg);
    SCOPED_TRACE("POST " + pfad);
    const auto a = s.chef.postForm(pfad, felder);
    testbasis::flashes(s.chef);
    ++mitKind;
    EXPECT_EQ(a.status, 404) << a.location() << " " << a.body.substr(0, 200);
    nichtsGeschehen();
  }
  EXPECT_GT(mitKind, 10u);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, FehlenderDatensatz, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
