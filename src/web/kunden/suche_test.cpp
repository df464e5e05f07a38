#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/kunden.h"
#include "betriebe/zugriff.h"
#include "web/kunden/suche.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

TEST(LiveSucheHilfen, apiSearchLikeParts) {
  struct Fall {
    std::string ein;
    std::vector<std::string> aus;
  } faelle[] = {{"   ", {}},
                {" Meier   Bau  ", {"Meier", "Bau"}},
                {"bau Bau bau", {"bau", "Bau"}},
                {"a b c d e f", {"a", "b", "c", "d"}},
                {"a\tb\nc", {"a", "b", "c"}},
                {"x\xC2\xA0y", {"x\xC2\xA0y"}}};
  for (const auto& f : faelle) EXPECT_EQ(apiSearchLikeParts(f.ein), f.aus) << f.ein;
}

TEST(LiveSucheHilfen, apiBuildWhere) {
  auto [sql, p] = apiBuildWhere({"c1", "c2"}, {"w1", "5%_"});
  EXPECT_EQ(sql, "(c1 LIKE ? OR c2 LIKE ?) AND (c1 LIKE ? OR c2 LIKE ?)");
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].asString(), "%w1%");
  EXPECT_EQ(p[3].asString(), "%5%_%");
  auto [leer, keine] = apiBuildWhere({"c1"}, {});
  EXPECT_EQ(leer, "");
  EXPECT_TRUE(keine.empty());
}

TEST(LiveSucheHilfen, nameOrCompanyUndFormatDeNumber) {
  struct Fall {
    std::string firma, nach, vor, aus;
  } faelle[] = {{" Muster GmbH", "Meier", "Roda", " Muster GmbH"},
                {" ", " Meier ", " Roda ", "Meier, Roda"},
                {"", "Meier", "", "Meier"},
                {"", "", "Roda", "Roda"},
                {"", "", "", ""}};
  for (const auto& f : faelle) EXPECT_EQ(nameOrCompany(f.firma, f.nach, f.vor), f.aus);
  EXPECT_EQ(formatDeNumber(0), "0,00");
  EXPECT_EQ(formatDeNumber(1234.5), "1234,50");
  EXPECT_EQ(formatDeNumber(-0.1), "-0,10");
  EXPECT_EQ(formatDeNumber(1234567.891), "1234567,89");
}

struct SuchStand : Umgebung {
  Browser chef{*this};
  int64_t betriebA = 0, betriebB = 0;
  SuchStand() {
    betriebA = betrieb("Alpha");
    betriebB = betrieb("Beta");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  boost::json::object suche(Browser& b, const std::string& query, int status = 200) {
    auto a = b.get("/api/search?" + query);
    EXPECT_EQ(a.status, status) << query;
    return boost::json::parse(a.body).as_object();
  }
  std::vector<std::string> labels(Browser& b, const std::string& query) {
    std::vector<std::string> out;
    auto o = suche(b, query);
    for (const auto& v : o.at("results").as_array())
      out.push_back(std::string(v.as_object().at("label").as_string()));
    return out;
  }
  int64_t kunde(const std::string& firma, bool gesperrt = false) {
    betriebe::CustomerInput in;
    in.CompanyName = firma;
    in.IsActive = true;
    in.IsBlocked = gesperrt;
    return srv->Customers->Create(betriebA, "K", 5, in);
  }
};

// Each row of the permission table refuses a user without its keys; the
// open and unknown types answer everybody.
TEST(LiveSuche, Berechtigungen) {
  SuchStand u;
  u.benutzer("leer", R"({"dashboard":true})");
  Browser leer(u);
  ASSERT_EQ(leer.anmelden("leer").status, 303);
  for (const char* typ : {"contacts", "lieferanten", "betriebe_customers", "incoming_invoices",
                          "open_incoming_invoices", "open_outgoing_invoices", "projects", "accounts",
                          "transfer_recipients", "shipping_recipients", "assets", "open_self_billing", "products",
                          "subscription_products", "product_categories", "users"}) {
    auto o = u.suche(leer, std::string("type=") + typ + "&q=a", 403);
    EXPECT_EQ(o.at("error").as_string(), "Keine Berechtigung für diese Suche.") << typ;
    EXPECT_TRUE(o.at("results").as_array().empty());
  }
  for (const char* typ : {"euer_lines", "gibtsnicht", ""}) {
    auto o = u.suche(leer, std::string("type=") + typ + "&q=a", 200);
    EXPECT_FALSE(o.contains("error")) << typ;
  }
  // a sub-key suffices where the row names it
  u.benutzer("planer", R"({"projects.view":true})");
  Browser planer(u);
  ASSERT_EQ(planer.anmelden("planer").status, 303);
  u.suche(planer, "type=projects&q=x", 200);
  u.suche(planer, "type=users&q=x", 200);
  u.suche(planer, "type=contacts&q=x", 403);
}

TEST(LiveSuche, KontakteUndKunden) {
  SuchStand u;
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `trade_name`, `city`, "
            "`iban`) VALUES ('10012', 'Roda', 'Meier', 'Muster GmbH', 'Musterbau', 'Köln', 'DE02')");
  int64_t k = u.db.queryRow("SELECT `id` FROM `contacts` WHERE `contact_number` = '10012'").get<int64_t>(0);
  u.db.exec("INSERT INTO `contact_sepa_mandates` (`contact_id`, `sepa_creditor_id`, `mandate_reference`) "
            "VALUES (?, 'DE98ZZZ09999999999', 'M1')",
            {k});
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `trade_name`, "
            "`is_active`) VALUES ('10013', 'Alt', 'Meier', 'muster gmbh', 'MUSTER GMBH', 0)");
  const std::string label = "Muster GmbH – Meier, Roda („Musterbau“) (10012) – Köln";
  EXPECT_EQ(u.labels(u.chef, "type=contacts&q=Meier"), std::vector<std::string>{label});
  EXPECT_EQ(u.labels(u.chef, "type=contacts&q=ZZZ0999"), std::vector<std::string>{label});
  EXPECT_EQ(u.labels(u.chef, "type=contacts&q=Roda+K%C3%B6ln"), std::vector<std::string>{label});
  EXPECT_TRUE(u.labels(u.chef, "type=contacts&q=Roda+Berlin").empty());
  EXPECT_TRUE(u.labels(u.chef, "type=contacts&q=+++").empty());
  auto l = u.suche(u.chef, "type=lieferanten&q=10012").at("results").as_array();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].as_object().at("iban").as_string(), "DE02");
  EXPECT_EQ(l[0].as_object().at("name").as_string(), "Muster GmbH");
  // a "%" typed in the text matches anything
  EXPECT_EQ(u.labels(u.chef, "type=contacts&q=%25").size(), 1u);

  // customers: the empty text lists the newest, never blocked ones; markup stays text in the JSON
  for (int i = 0; i < 22; ++i) u.kunde("Kunde " + std::to_string(i));
  u.kunde("Gesperrt AG", true);
  int64_t markup = u.kunde("<script>x</script>");
  auto alle = u.suche(u.chef, "type=betriebe_customers&q=").at("results").as_array();
  ASSERT_EQ(alle.size(), 20u);
  EXPECT_EQ(alle[0].as_object().at("id").as_int64(), markup);
  EXPECT_EQ(alle[0].as_object().at("display").as_string(), "<script>x</script>");
  EXPECT_TRUE(u.labels(u.chef, "type=betriebe_customers&q=Gesperrt").empty());
  EXPECT_TRUE(u.labels(u.chef, "type=contacts&q=").empty());
  auto body = u.chef.get("/api/search?type=betriebe_customers&q=script").body;
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  // SQLite folds only A to Z: "müller" does not find "MÜLLER"
  u.kunde("MÜLLER Bau");
  EXPECT_EQ(u.labels(u.chef, "type=betriebe_customers&q=m%C3%BCller").size(), 0u);
  EXPECT_EQ(u.labels(u.chef, "type=betriebe_customers&q=M%C3%9CLLER+bau").size(), 1u);
}

// A restricted user finds no project of another business.
TEST(LiveSuche, ProjekteNurEigenerBetriebe) {
  SuchStand u;
  int64_t kunde = u.kunde("Bauherr GmbH");
  u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`) VALUES "
            "('P-1', 'Dach', ?, ?), ('P-2', 'Dach', ?, ?), ('P-3', 'Dach', NULL, NULL)",
            {u.betriebA, kunde, u.betriebB, kunde});
  EXPECT_EQ(u.labels(u.chef, "type=projects&q=Dach").size(), 3u);
  EXPECT_EQ(u.labels(u.chef, "type=projects&q=Dach&customer_id=" + std::to_string(kunde)).size(), 2u);
  EXPECT_EQ(u.labels(u.chef, "type=projects&q=Dach&customer_id=abc").size(), 3u);
  int64_t nutzer = u.benutzer("filiale", R"({"betriebe":true,"projects":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebA});
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  EXPECT_EQ(u.labels(f, "type=projects&q=Dach"), std::vector<std::string>{"P-1 – Dach · Bauherr GmbH"});
  EXPECT_FALSE(u.labels(f, "type=users&q=chef").empty());
}

}  // namespace
}  // namespace kh::web
