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

// The forms for new and stored records that name the record in a field
// "id": a text that is no id, or the id of a record that is not there,
// names no record to create or to report saved. Answered 404, nothing
// written and nothing logged.
TEST_P(FehlenderDatensatz, EigeneIdDesFormularsNenntKeinenNeuenDatensatz) {
  OhneStand& s = stand();
  const std::string b = std::to_string(s.betrieb);
  const int64_t artikel =
      s.db.exec("INSERT INTO `products` (`sku`, `name`) VALUES ('F-1', 'Schraube')").lastInsertId;
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> formulare = {
      {"/betriebe/customer-groups/save", {{"name", "Neu"}}},
      {"/finance/dauerbuchungen/save", {{"title", "Neu"}, {"betrieb_id", b}}},
      {"/settings/vat-rates/save", {{"name", "Neu"}, {"code", "N1"}, {"rate", "5"}}},
      {"/betriebe/tax-rates/save", {{"name", "Neu"}, {"code", "N2"}, {"rate", "5"}}},
      {"/betriebe/units/save", {{"code", "NEU"}, {"name", "Neu"}}},
      {"/betriebe/textbausteine/save", {{"title", "Neu"}, {"body", "Neu"}}},
      {"/betriebe/warehouses/save", {{"name", "Neu"}, {"code", "N"}}},
      {"/betriebe/products/categories/save", {{"name", "Neu"}}},
      {"/betriebe/incoming/pop3-accounts/save", {{"name", "Neu"}, {"host", "pop.example.test"}}},
      {"/settings/pop3-accounts/save", {{"name", "Neu"}, {"host", "pop.example.test"}, {"betrieb_id", b}}},
      {"/betriebe/incoming/buchungsvorschlaege", {{"vendor_name", "Neu"}, {"betrieb_id", b}}},
      {"/finance/paypal/accounts/save", {{"name", "Neu"}, {"betrieb_id", b}}},
      {"/betriebe/shop/save", {{"name", "Neu"}, {"platform", "other"}, {"betrieb_id", b}}},
      {"/subscriptions/categories/save", {{"name", "Neu"}, {"betrieb_id", b}}},
      {"/betriebe/contracts/save", {{"title", "Neu"}, {"contract_type", "other"}, {"betrieb_id", b}}},
      {"/betriebe/vehicles/save", {{"name", "Neu"}, {"betrieb_id", b}}},
      {"/betriebe/premises/save", {{"name", "Neu"}, {"betrieb_id", b}}},
      {"/betriebe/variants/save", {{"product_id", std::to_string(artikel)}, {"sku", "F-1-N"}}},
      {"/documents/categories", {{"name", "Neu"}}},
      {"/betriebe/versand-anhaenge/save", {{"name", "Neu"}, {"betrieb_id", b}}},
  };
  const rundgang::Datenbestand bestand(s.db, false, true);
  for (const auto& [pfad, felder] : formulare)
    for (const char* id : {"abc", "987654", "-2"}) {
      SCOPED_TRACE(pfad + " id=" + id);
      const auto vorher = bestand.stand(s.db);
      auto mitID = felder;
      mitID.emplace_back("id", id);
      // the attachment form is sent as a file form, as its page sends it
      const auto a = pfad == "/betriebe/versand-anhaenge/save"
                         ? s.chef.anfrage("POST", pfad,
                                          testbasis::mehrteiligerKoerper(s.chef.cookies[auth::kCSRFCookie], mitID, {}),
                                          {{"Content-Type", std::string("multipart/form-data; boundary=") +
                                                                testbasis::kGrenze}})
                         : s.chef.postForm(pfad, testbasis::formular(mitID));
      testbasis::flashes(s.chef);
      EXPECT_EQ(a.status, 404) << a.location() << " " << a.body.substr(0, 200);
      const auto nachher = bestand.stand(s.db);
      EXPECT_TRUE(nachher == vorher) << "geschrieben: " << bestand.anders(vorher, nachher);
    }
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, FehlenderDatensatz, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
