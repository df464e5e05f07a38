// Vehicles and premises of the business form through the router: the
// readers' rules, create and update, records of other businesses, and the
// rows and edit objects of their tabs.
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "finance/kontenrahmen.h"
#include "web/betriebe/seiten_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using namespace betriebetest;

struct FahrzeugStand : Stand {
  int64_t b = betrieb("Tischlerei Ost"), fremd = betrieb("Tischlerei West");
  FahrzeugStand() { finance::ImportChartOfAccounts(db, db.dialect(), "skr03"); }
  Antwort speichern(const std::string& art, std::vector<Teil> t, int64_t betrieb) {
    t.push_back({"betrieb_id", std::to_string(betrieb), ""});
    return senden("/betriebe/" + art + "/save", std::move(t));
  }
  std::string seite(const std::string& tab) {
    return admin.get("/betriebe/" + std::to_string(b) + "/edit?tab=" + tab).body;
  }
  int64_t konto(const std::string& nummer) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nummer}).get<int64_t>(0);
  }
  int64_t anzahl(const std::string& tabelle) {
    return testutil::zeilen(db, tabelle);
  }
};

TEST(Fahrzeuge, AnlegenAendernUndFremdeDatensaetze) {
  FahrzeugStand s;
  int64_t fremdeAnlage = s.db.exec("INSERT INTO `assets` (`betrieb_id`, `name`, `inventory_number`, "
                                   "`acquisition_date`, `acquisition_cost`, `current_book_value`) VALUES (?, 'Fremd-Kombi', 'A-9', "
                                   "'2025-01-01', 1000, 1000)",
                                   {s.fremd})
                             .lastInsertId;
  // A user restricted to this business cannot link an asset of another.
  int64_t ost = s.benutzer("ost", R"({"betriebe":true,"betriebe.settings":true,"betriebe.view":true})");
  betriebe::SetUserBetriebIDs(s.db, ost, {s.b});
  Browser o(s);
  ASSERT_EQ(o.anmelden("ost").status, 303);
  const std::vector<Teil> transporter = {{"betrieb_id", std::to_string(s.b), ""},
                                         {"id", "0", ""},
                                         {"name", "Transporter", ""},
                                         {"acquisition_type", "leasing", ""},
                                         {"private_use_method", "logbook", ""},
                                         {"logbook_private_share_pct", "12,5", ""},
                                         {"drive_type", "electric", ""},
                                         {"is_active", "1", ""}};
  // An asset of the other business is refused before the form is read.
  auto t = transporter;
  t.push_back({"asset_id", std::to_string(fremdeAnlage), ""});
  auto a = s.senden(o, "/betriebe/vehicles/save", t);
  EXPECT_EQ(a.status, 403) << a.body;
  EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
  EXPECT_EQ(s.anzahl("betrieb_vehicles"), 0);
  // A VAT key the form does not offer is refused naming the field, and
  // nothing is stored.
  t = transporter;
  t.push_back({"private_use_vat_rate_key", "erfunden", ""});
  a = s.senden(o, "/betriebe/vehicles/save", t);
  EXPECT_EQ(a.status, 303);
  EXPECT_TRUE(enthaelt(testbasis::flashText(o), "„USt auf Privatnutzung“: «erfunden» ist keiner der möglichen Werte"));
  EXPECT_EQ(s.anzahl("betrieb_vehicles"), 0);
  a = s.senden(o, "/betriebe/vehicles/save", transporter);
  ASSERT_EQ(a.status, 303) << a.body;
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-fahrzeuge");
  auto v = s.db.queryRow(
      "SELECT `id`, `private_use_vat_rate_key`, `private_use_vat_rate`, `asset_id`, `expense_account_id`, "
      "`revenue_account_id`, `logbook_private_share_pct`, `license_plate` FROM `betrieb_vehicles` WHERE `name` = "
      "'Transporter'");
  EXPECT_EQ(v.get<std::string>(1), "standard");  // the key not given is the standard rate
  EXPECT_DOUBLE_EQ(v.get<double>(2), 19);
  EXPECT_FALSE(v.opt<int64_t>(3));
  EXPECT_EQ(v.get<int64_t>(4), s.konto("4530"));
  EXPECT_EQ(v.get<int64_t>(5), s.konto("8955"));
  EXPECT_DOUBLE_EQ(v.get<double>(6), 12.5);
  EXPECT_FALSE(v.opt<std::string>(7));
  std::string id = std::to_string(v.get<int64_t>(0));

  // The tab lists it with its private use and an edit object that keeps
  // the missing plate as null.
  auto html = o.get("/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-fahrzeuge").body;
  EXPECT_TRUE(enthaelt(html, "Fahrtenbuch 12,50 %"));
  EXPECT_TRUE(enthaelt(html, "&#34;license_plate&#34;:null")) << html.substr(html.find("data-kh-objekt"), 200);
  EXPECT_TRUE(enthaelt(html, "Fahrzeug gespeichert."));

  // Update by id; a blank name is refused and changes nothing.
  s.speichern("vehicles", {{"id", id, ""}, {"name", "Transporter E", ""}, {"acquisition_type", "purchase", ""},
                           {"private_use_method", "none", ""}, {"drive_type", "combustion", ""}},
              s.b);
  s.speichern("vehicles", {{"id", id, ""}, {"name", "  ", ""}, {"acquisition_type", "purchase", ""},
                           {"private_use_method", "none", ""}, {"drive_type", "combustion", ""}},
              s.b);
  EXPECT_TRUE(enthaelt(s.seite("tab-fahrzeuge"), "bitte eine Bezeichnung für das Fahrzeug angeben"));
  EXPECT_EQ(s.db.queryRow("SELECT `name`, `is_active` FROM `betrieb_vehicles` WHERE `id` = ?", {id})
                .get<std::string>(0),
            "Transporter E");
  EXPECT_EQ(s.anzahl("betrieb_vehicles"), 1);

  // A vehicle of another business: refused by the record check for a
  // user who may not see it, and refused for anyone through the form of a
  // different business.
  int64_t west = s.benutzer("west", R"({"betriebe":true,"betriebe.settings":true,"betriebe.view":true})");
  betriebe::SetUserBetriebIDs(s.db, west, {s.fremd});
  Browser e(s);
  e.anmelden("west");
  EXPECT_EQ(s.senden(e, "/betriebe/vehicles/save",
                     {{"id", id, ""}, {"betrieb_id", std::to_string(s.fremd), ""}, {"name", "Gekapert", ""}})
                .status,
            403);
  EXPECT_EQ(s.speichern("vehicles", {{"id", id, ""}, {"name", "Gekapert", ""}}, s.fremd).status, 403);
  EXPECT_EQ(s.senden(e, "/betriebe/vehicles/save", {{"betrieb_id", std::to_string(s.b), ""}, {"name", "Neu", ""}})
                .status,
            403);
  EXPECT_EQ(s.db.queryRow("SELECT `name` FROM `betrieb_vehicles` WHERE `id` = ?", {id}).get<std::string>(0),
            "Transporter E");
}

TEST(Geschaeftsraeume, LeserRegelnUndRuecksprung) {
  FahrzeugStand s;
  struct Fall {
    std::string name, typ, monate, tage, tagessatz;
    int64_t erwMonate, erwTage;
    double erwTagessatz;
    std::string erwKonto;
  };
  for (const auto& f : std::vector<Fall>{
           {"Büro", "office", "", "", "", 12, 0, 6, "4210"},
           {"Arbeitszimmer", "home_office", "12", "0", "4,50", 12, 0, 4.5, "4288"},
           {"Lager", "storage", "7", "20", "", 7, 20, 6, "4210"},
       }) {
    auto a = s.speichern("premises",
                         {{"name", f.name, ""},
                          {"premise_type", f.typ, ""},
                          {"ownership", "rented", ""},
                          // a home office deducts by a flat rate, never in full
                          {"deduction_method", f.typ == "home_office" ? "day_flat_rate" : "full", ""},
                          {"flat_rate_months", f.monate, ""},
                          {"day_flat_rate_days", f.tage, ""},
                          {"day_flat_rate_amount", f.tagessatz, ""},
                          {"is_active", "1", ""}},
                         s.b);
    auto r = s.db.queryRow(
        "SELECT `id`, `flat_rate_months`, `day_flat_rate_days`, `day_flat_rate_amount`, `expense_account_id` FROM "
        "`betrieb_premises` WHERE `name` = ?",
        {f.name});
    EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-raeume&open_premise=" +
                                std::to_string(r.get<int64_t>(0)))
        << f.name;
    EXPECT_EQ(r.get<int64_t>(1), f.erwMonate) << f.name;
    EXPECT_EQ(r.get<int64_t>(2), f.erwTage) << f.name;
    EXPECT_DOUBLE_EQ(r.get<double>(3), f.erwTagessatz) << f.name;
    EXPECT_EQ(r.get<int64_t>(4), s.konto(f.erwKonto)) << f.name;
  }
  // Months past a year and negative days are refused naming the field, not
  // bent into the range.
  for (const auto& [feld, wert, meldung] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"flat_rate_months", "15", "„Monate“: «15» muss zwischen 0 und 12 liegen."},
           {"day_flat_rate_days", "-3", "„Tage“: «-3» darf nicht negativ sein."}}) {
    s.speichern("premises", {{"name", "Zu viel", ""}, {"premise_type", "office", ""}, {feld, wert, ""}}, s.b);
    EXPECT_TRUE(enthaelt(testbasis::flashText(s.admin), meldung)) << feld;
  }
  EXPECT_EQ(s.anzahl("betrieb_premises"), 3);
  // A failed save returns to the tab without opening a premise.
  auto a = s.speichern("premises", {{"name", "", ""}, {"premise_type", "office", ""}}, s.b);
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-raeume");
  EXPECT_EQ(s.anzahl("betrieb_premises"), 3);

  // The tab opens the premise named in the address, and the contract form
  // offers the premises.
  std::string lager = std::to_string(
      s.db.queryRow("SELECT `id` FROM `betrieb_premises` WHERE `name` = 'Lager'").get<int64_t>(0));
  auto html = s.seite("tab-raeume&open_premise=" + lager);
  EXPECT_TRUE(enthaelt(html, "id=\"raum-" + lager + "\" open"));
  EXPECT_TRUE(enthaelt(html, "Häusliches Arbeitszimmer (Miete)"));
  EXPECT_TRUE(enthaelt(html, "<option value=\"" + lager + "\">Lager</option>"));
}

}  // namespace
}  // namespace kh::web
