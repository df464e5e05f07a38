#include <gtest/gtest.h>

#include "betriebe/kunden/kunden.h"
#include "httpd/http.h"
#include "web/kunden/customers.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

struct GruppenStand : Umgebung {
  Browser b{*this};
  GruppenStand() {
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  int64_t zahl(const std::string& sql, db::Params p = {}) { return db.queryRow(sql, p).get<int64_t>(0); }
  std::string text(const std::string& sql, db::Params p = {}) { return db.queryRow(sql, p).get<std::string>(0); }
};

TEST(KundenGruppen, SammleStundensaetzeOhneStandard) {
  std::string body =
      "x_name%5B%5D=A&x_name%5B%5D=B&x_name%5B%5D=C&x_value%5B%5D=50&x_value%5B%5D=60%2C5&x_from%5B%5D=2026-01-01"
      "&x_to%5B%5D=+";
  auto req = httpd::newRequest("POST", "/x", body);
  req->header.set("Content-Type", "application/x-www-form-urlencoded");
  req->contentLength = int64_t(body.size());
  req->parseForm();
  auto rows = sammleStundensaetze(*req, "x", "customer_group_hourly_rates");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].IsDefault);
  EXPECT_FALSE(rows[1].IsDefault);
  EXPECT_DOUBLE_EQ(rows[1].HourlyRate, 60.5);
  EXPECT_DOUBLE_EQ(rows[2].HourlyRate, 0);
  EXPECT_EQ(rows[0].ValidFrom, "2026-01-01");
  EXPECT_FALSE(rows[0].ValidTo.has_value());

  // An amount that is no number names its row instead of becoming 0.
  body = "x_name%5B%5D=A&x_name%5B%5D=B&x_value%5B%5D=50&x_value%5B%5D=1%2C2%2C3&x_note%5B%5D=";
  auto req2 = httpd::newRequest("POST", "/x", body);
  req2->header.set("Content-Type", "application/x-www-form-urlencoded");
  req2->contentLength = int64_t(body.size());
  req2->parseForm();
  try {
    sammleStundensaetze(*req2, "x", "customer_group_hourly_rates");
    ADD_FAILURE() << "unlesbarer Stundensatz angenommen";
  } catch (const Invalid& e) {
    EXPECT_STREQ(e.what(), "„Stundensatz in Zeile 2“: «1,2,3» ist keine gültige Zahl.");
  }
  try {
    sammleAnfahrt(*req2, "x", "customer_group_travel_costs");
    ADD_FAILURE() << "unlesbarer Anfahrtspreis angenommen";
  } catch (const Invalid& e) {
    EXPECT_STREQ(e.what(), "„Anfahrtspreis in Zeile 2“: «1,2,3» ist keine gültige Zahl.");
  }
}

TEST(KundenGruppen, AnlegenAendernLoeschen) {
  GruppenStand u;
  // a tax mode of no list is named and nothing stored
  auto a = u.b.postForm("/betriebe/customer-groups/save", "id=0&name=H%C3%A4ndler&discount_pct=5%2C5&tax_mode=brutto");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "«brutto» ist keiner der möglichen Werte")) << a.body.substr(0, 300);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_groups` WHERE `name` = 'Händler'"), 0);
  // a new group stores the group only, even with rate fields in the post
  a = u.b.postForm("/betriebe/customer-groups/save",
                   "id=0&name=H%C3%A4ndler&discount_pct=5%2C5&tax_mode=gross&grp_rate_name%5B%5D=Meister"
                   "&grp_rate_value%5B%5D=80");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/customer-groups");
  int64_t id = u.zahl("SELECT `id` FROM `customer_groups` WHERE `name` = 'Händler'");
  EXPECT_EQ(u.text("SELECT `tax_mode` FROM `customer_groups` WHERE `id` = ?", {id}), "gross");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_hourly_rates`"), 0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'customer_group' AND `entity_id` = '0' "
                   "AND `action` = 'create'"),
            1);

  // rates and travel costs of a stored group: the first named row becomes the default,
  // an amount of 0 is dropped, an empty start date is kept as 1900-01-01
  std::string g = std::to_string(id);
  a = u.b.postForm("/betriebe/customer-groups/save",
                   "id=" + g +
                       "&name=H%C3%A4ndler&tax_mode=net&grp_rate_name%5B%5D=Meister&grp_rate_value%5B%5D=80"
                       "&grp_rate_name%5B%5D=Geselle&grp_rate_value%5B%5D=60"
                       "&grp_travel_value%5B%5D=0&grp_travel_value%5B%5D=25&grp_travel_from%5B%5D=2026-01-01"
                       "&grp_travel_from%5B%5D=");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_hourly_rates` WHERE `group_id` = ?", {id}), 2);
  EXPECT_EQ(u.text("SELECT `name` FROM `customer_group_hourly_rates` WHERE `group_id` = ? AND `is_default` = 1",
                   {id}),
            "Meister");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_travel_costs` WHERE `group_id` = ?", {id}), 1);
  EXPECT_EQ(u.text("SELECT `valid_from` FROM `customer_group_travel_costs` WHERE `group_id` = ?", {id}),
            "1900-01-01");
  // a post without rate rows leaves them; the edit form shows them
  u.b.postForm("/betriebe/customer-groups/save", "id=" + g + "&name=H%C3%A4ndler&tax_mode=net");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_hourly_rates` WHERE `group_id` = ?", {id}), 2);
  auto seite = u.b.get("/betriebe/customer-groups?edit=" + g);
  EXPECT_TRUE(enthaelt(seite.body, "value=\"Geselle\""));
  for (const char* q : {"?edit=0", "?edit=abc", "?edit=%20" "1"})
    EXPECT_TRUE(enthaelt(u.b.get(std::string("/betriebe/customer-groups") + q).body, "Neue Kundengruppe")) << q;

  // a refused save shows the page with its text and keeps nothing
  auto f = u.b.postForm("/betriebe/customer-groups/save", "id=0&name=");
  EXPECT_EQ(f.status, 200);
  EXPECT_TRUE(enthaelt(f.body, "bitte einen Namen für die Kundengruppe angeben"));
  for (const char* pct : {"150", "-5", "abc", "NaN"}) {
    f = u.b.postForm("/betriebe/customer-groups/save", std::string("id=0&name=Neu&discount_pct=") + pct);
    EXPECT_EQ(f.status, 200) << pct;
    EXPECT_TRUE(enthaelt(f.body, "„Rabatt (%)“: ")) << pct;
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_groups` WHERE `name` = 'Neu'"), 0);

  // deleting a group leaves its customers without a group
  betriebe::CustomerInput in;
  in.CompanyName = "Mitglied GmbH";
  in.CustomerGroupID = id;
  int64_t betrieb = u.betrieb("Alpha");
  int64_t kunde = u.srv->Customers->Create(betrieb, "K", 5, in);
  EXPECT_TRUE(enthaelt(u.b.get("/betriebe/customer-groups").body, "/betriebe/customers?group=" + g + "\">1</a>"));
  a = u.b.postForm("/betriebe/customer-groups/" + g + "/delete");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customers` WHERE `id` = ? AND `customer_group_id` IS NULL", {kunde}), 1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_groups` WHERE `id` = ?", {id}), 0);
  EXPECT_EQ(u.b.postForm("/betriebe/customer-groups/x/delete").status, 404);
}

// A group's post is stored whole or not at all: a refused rate row names
// its field and leaves the group's own fields as they were; a rate with
// every place its column keeps is taken, and shown and saved again as it
// is; a saved group says so; a hand-made id names no group to create.
TEST(KundenGruppen, GanzOderGarNicht) {
  GruppenStand u;
  const int64_t id = u.db.exec("INSERT INTO `customer_groups` (`name`, `discount_pct`) VALUES ('Stamm', 0)").lastInsertId;
  const std::string g = std::to_string(id);
  auto post = [&](const std::string& satz) {
    return u.b.postForm("/betriebe/customer-groups/save",
                        "id=" + g + "&name=Stamm&description=Neu&discount_pct=3%2C5&tax_mode=gross"
                                    "&grp_rate_name%5B%5D=Meister&grp_rate_value%5B%5D=" + satz);
  };
  for (const auto& [satz, meldung] : std::vector<std::pair<std::string, std::string>>{
           {"65%2C12345", "„Stundensatz in Zeile 1“: «65,12345» hat zu viele Nachkommastellen (höchstens 4)."},
           {"abc", "„Stundensatz in Zeile 1“: «abc» ist keine gültige Zahl."}}) {
    const auto a = post(satz);
    EXPECT_EQ(a.status, 200) << satz;
    EXPECT_TRUE(enthaelt(a.body, meldung)) << satz;
    // the form of this group again, not a new one
    EXPECT_TRUE(enthaelt(a.body, "Kundengruppe bearbeiten")) << satz;
    EXPECT_EQ(u.text("SELECT COALESCE(`description`, '') FROM `customer_groups` WHERE `id` = ?", {id}), "");
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_groups` WHERE `id` = ? AND `discount_pct` = 0", {id}), 1);
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_hourly_rates`"), 0);
  }
  const auto a = post("65%2C125");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(testbasis::flashes(u.b), std::vector<std::string>{"success: Kundengruppe gespeichert."});
  EXPECT_EQ(u.text("SELECT `description` FROM `customer_groups` WHERE `id` = ?", {id}), "Neu");
  const auto seite = u.b.get("/betriebe/customer-groups?edit=" + g);
  EXPECT_TRUE(enthaelt(seite.body, "name=\"grp_rate_value[]\" value=\"65,125\"")) << seite.body;
  // the form as it shows the rate, saved again
  ASSERT_EQ(post("65%2C125").status, 303);
  EXPECT_EQ(testbasis::flashes(u.b), std::vector<std::string>{"success: Kundengruppe gespeichert."});
  EXPECT_DOUBLE_EQ(
      u.db.queryRow("SELECT `hourly_rate` FROM `customer_group_hourly_rates` WHERE `group_id` = ?", {id}).get<double>(0),
      65.125);
  // an id that is none, or names no group, creates nothing
  const int64_t gruppen = u.zahl("SELECT COUNT(*) FROM `customer_groups`");
  for (const char* falsch : {"abc", "999999", "-3"})
    EXPECT_EQ(u.b.postForm("/betriebe/customer-groups/save", std::string("id=") + falsch + "&name=Hand").status, 404)
        << falsch;
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_groups`"), gruppen);
}

// The group-price page: first group by name without a choice, empty state,
// no embedded article list, save and update of one row, refusals back on
// the page.
TEST(GruppenPreise, SeiteSpeichernLoeschen) {
  GruppenStand u;
  u.db.exec("DELETE FROM `customer_groups`");  // the installation's sample groups
  auto leer = u.b.get("/betriebe/group-prices");
  ASSERT_EQ(leer.status, 200);
  EXPECT_TRUE(enthaelt(leer.body, "Es sind noch keine Kundengruppen angelegt."));
  EXPECT_FALSE(enthaelt(leer.body, "gp-neu"));
  for (std::string n : {"Zwischenhandel", "Aerzte"})
    ASSERT_EQ(u.b.postForm("/betriebe/customer-groups/save", "id=0&tax_mode=net&name=" + n).status, 303);
  int64_t a = u.zahl("SELECT `id` FROM `customer_groups` WHERE `name` = 'Aerzte'");
  int64_t artikel =
      u.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`) VALUES ('S-1', '<i>Schraube</i>', 2)").lastInsertId;
  auto seite = u.b.get("/betriebe/group-prices");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "<option value=\"" + std::to_string(a) + "\" selected>Aerzte</option>"));
  EXPECT_TRUE(enthaelt(seite.body, "Für diese Gruppe sind noch keine Artikelpreise hinterlegt."));
  // The article picker asks the live search: no article is embedded in the
  // page, in whatever form, so the page stays small for any catalogue.
  EXPECT_FALSE(enthaelt(seite.body, "Schraube")) << seite.body;
  EXPECT_FALSE(enthaelt(seite.body, "S-1")) << seite.body;

  std::string g = std::to_string(a), p = std::to_string(artikel);
  std::string basis = "customer_group_id=" + g + "&product_id=" + p + "&price_net=";
  // refused by the rule of the price's column, named by its label
  for (const auto& [falsch, meldung] : std::vector<std::pair<std::string, std::string>>{
           {"abc", "„Preis netto“: «abc» ist keine gültige Zahl."},
           {"-1", "„Preis netto“: «-1» darf nicht negativ sein."},
           {"2%2C123456", "„Preis netto“: «2,123456» hat zu viele Nachkommastellen (höchstens 4)."},
           {"", "Bitte einen gültigen Preis (0 oder größer) eingeben, z. B. 12,50."}}) {
    auto x = u.b.postForm("/betriebe/group-prices/save", basis + falsch);
    ASSERT_EQ(x.status, 303);
    EXPECT_TRUE(enthaelt(u.b.get(x.location()).body, meldung)) << falsch;
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_prices`"), 0);
  ASSERT_EQ(u.b.postForm("/betriebe/group-prices/save", basis + "1%2C50&note=eins").location(),
            "/betriebe/group-prices?group=" + g);
  ASSERT_EQ(u.b.postForm("/betriebe/group-prices/save", basis + "1%2C75&note=zwei").status, 303);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_prices`"), 1);
  EXPECT_EQ(u.text("SELECT `note` FROM `customer_group_prices`"), "zwei");
  auto mitPreis = u.b.get("/betriebe/group-prices?group=" + g).body;
  EXPECT_TRUE(enthaelt(mitPreis, "&lt;i&gt;Schraube&lt;/i&gt;")) << mitPreis;
  EXPECT_FALSE(enthaelt(mitPreis, "<i>Schraube</i>"));
  EXPECT_EQ(u.text("SELECT `entity_id` FROM `audit_log` WHERE `entity_type` = 'group_price' ORDER BY `id` DESC"), p);
  int64_t id = u.zahl("SELECT `id` FROM `customer_group_prices`");
  std::string weg = "/betriebe/group-prices/" + std::to_string(id) + "/delete";
  EXPECT_EQ(u.b.postForm(weg, "group_id=" + g).location(), "/betriebe/group-prices?group=" + g);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_group_prices`"), 0);
  // deleted once: a second post finds nothing to delete
  EXPECT_EQ(u.b.postForm(weg, "group_id=" + g).status, 404);
}

}  // namespace
}  // namespace kh::web
