// A refused value stands beside its field: whether the form is drawn again
// by its handler or the answer leads back to the page it was sent from, the
// field is marked (aria-invalid) with the message, the input is kept,
// nothing is stored and the answer is never a bare 400 or a 500.
#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;

struct FeldStand : testbasis::Umgebung {
  Browser chef{*this};
  int64_t firma = 0;
  explicit FeldStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_meldung_am_feld");
    firma = betrieb("Feld GmbH");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

class MeldungAmFeld : public AufBeidenDatenbanken<FeldStand> {};

// The tag of the field that `kennung` (an attribute as it stands in the
// page, such as id="x") names, from its "<" to its ">".
std::string feldTag(const std::string& html, const std::string& kennung) {
  const size_t p = html.find(kennung);
  if (p == std::string::npos) return "";
  const size_t a = html.rfind('<', p);
  return html.substr(a, html.find('>', p) - a + 1);
}

TEST_P(MeldungAmFeld, AbgelehnterWertStehtAmFeld) {
  FeldStand& s = stand();
  const std::string kunde = std::to_string(
      s.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Kunde')").lastInsertId);
  const std::string lang201(201, 'x'), lang300(300, 'z');
  struct Fall {
    std::string von, pfad, felder, feld, wert, label, stand;  // von: the page the form is sent from;
                                                              // stand: a query whose answer must not change
  };
  // an asset to dispose of: a refused disposal comes back on its page
  const std::string anlage = std::to_string(
      s.db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
                "`useful_life_years`, `depreciation_method`, `current_book_value`, `status`, `betrieb_id`) VALUES "
                "('INV-1', 'Drucker', '2026-01-05', 100, 1, 'linear', 100, 'active', ?)",
                {s.firma})
          .lastInsertId);
  const std::string anlagenseite = "/finance/assets/" + anlage;
  // a project to measure: a measurement's unit price is not below 0
  const std::string aufmass =
      "/projects/" +
      std::to_string(s.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-1', "
                               "'Halle', ?)",
                               {s.firma})
                         .lastInsertId) +
      "/aufmass";
  // a warehouse whose code the next one repeats: the rule names the column
  // „Lagerkürzel“, the form its field „Code“
  s.db.exec("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`) VALUES (?, 'HL', 'Hauptlager')", {s.firma});
  const std::string kundenseite = "/betriebe/customers/" + kunde + "/edit";
  const std::string kreditlimit = "SELECT COALESCE(`credit_limit`, 0) FROM `customers`";
  const std::vector<Fall> faelle = {
      {kundenseite, kundenseite, "company_name=Kunde&credit_limit=-5", "id=\"credit_limit\"", "-5", "Kreditlimit",
       kreditlimit},
      {kundenseite, kundenseite, "company_name=Kunde&credit_limit=abc", "id=\"credit_limit\"", "abc", "Kreditlimit",
       kreditlimit},
      {"/costcenters/new", "/costcenters/new", "number=K1&name=" + lang201, "id=\"kf-name\"", lang201, "Bezeichnung",
       "SELECT COUNT(*) FROM `cost_centers`"},
      {"/betriebe/newsletter/einstellungen", "/betriebe/newsletter/einstellungen",
       "eigenes=1&host=smtp.example.org&port=abc&from_email=a@example.org", "id=\"nl-port\"", "abc", "Port",
       "SELECT COUNT(*) FROM `settings`"},
      {"/betriebe/newsletter/einstellungen", "/betriebe/newsletter/einstellungen",
       "eigenes=1&host=smtp.example.org&port=70000&from_email=a@example.org", "id=\"nl-port\"", "70000", "Port",
       "SELECT COUNT(*) FROM `settings`"},
      {"/betriebe/" + std::to_string(s.firma) + "/edit", "/betriebe/" + std::to_string(s.firma) + "/edit",
       "name=Feld+GmbH&payment_method_label%5B0%5D=" + lang300 + "&payment_method_key%5B0%5D=bar",
       "name=\"payment_method_label[0]\"", lang300, "Bezeichnung", "SELECT COUNT(*) FROM `betrieb_payment_methods`"},
      {"/finance/sepa-export", "/finance/sepa-queue/export", "name=" + lang300, "id=\"sepa-ct-name\"", lang300,
       "Exportname", "SELECT COUNT(*) FROM `sepa_exports`"},
      {aufmass, aufmass + "/new", "title=Putz&unit_code=MTK&unit_price=-5&tax_rate=19", "id=\"am-preis\"", "-5",
       "Einzelpreis netto", "SELECT COUNT(*) FROM `project_measurements`"},
      {anlagenseite, anlagenseite + "/dispose", "disposed_date=2026-03-01&disposed_value=zwanzig",
       "id=\"ab-erloes\"", "zwanzig", "Erlös (brutto)", "SELECT `status` FROM `assets`"},
      {"/finance/belegexport", "/finance/belegexport",
       "betrieb_id=" + std::to_string(s.firma) + "&vorschau=1&zeitraum=frei&von_tag=31.02.2026&bis_tag=2026-03-31",
       "id=\"beleg-von-tag\"", "31.02.2026", "Von", "SELECT COUNT(*) FROM `settings`"},
      {"/betriebe/warehouses", "/betriebe/warehouses/save", "code=HL&name=Zweites", "id=\"l-code\"", "HL", "„Code“: ",
       "SELECT COUNT(*) FROM `warehouses`"},
      // the rules of a vehicle and of a premise name the field they concern
      {"/betriebe/vehicles/new", "/betriebe/vehicles/new",
       "name=Transporter&acquisition_type=purchase&private_use_method=one_percent&gross_list_price=0",
       "id=\"fs-gross_list_price\"", "0", "„Bruttolistenpreis (€)“: ", "SELECT COUNT(*) FROM `betrieb_vehicles`"},
      {"/betriebe/vehicles/new", "/betriebe/vehicles/new",
       "name=Transporter&acquisition_type=purchase&private_use_method=none&commute_days=400",
       "id=\"fs-commute_days\"", "400", "„Fahrttage Wohnung–Betriebsstätte je Jahr“: ",
       "SELECT COUNT(*) FROM `betrieb_vehicles`"},
      {"/betriebe/premises/new", "/betriebe/premises/new",
       "name=B%C3%BCro&premise_type=office&ownership=rented&deduction_method=area_share&total_sqm=20&business_sqm=30",
       "id=\"rs-business_sqm\"", "30", "„betrieblich m²“: ", "SELECT COUNT(*) FROM `betrieb_premises`"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.feld + " " + f.wert.substr(0, 20));
    const std::string vorher = s.db.queryRow(f.stand).at(0).asString();
    if (!s.chef.cookies.count(auth::kCSRFCookie)) s.chef.get("/login");
    auto a = s.chef.anfrage("POST", f.pfad, "csrf_token=" + s.chef.cookies[auth::kCSRFCookie] + "&" + f.felder,
                            {{"Referer", "http://127.0.0.1" + f.von}});
    // the form again, or the page it was sent from
    ASSERT_TRUE(a.status == 200 || a.status == 422 || a.status == 303) << a.status << " " << a.body.substr(0, 200);
    if (a.status == 303) a = s.chef.get(a.location());
    const std::string tag = feldTag(a.body, f.feld);
    EXPECT_NE(tag.find("aria-invalid=\"true\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("value=\"" + f.wert + "\""), std::string::npos) << tag;
    EXPECT_NE(a.body.find(f.label), std::string::npos);
    EXPECT_EQ(s.db.queryRow(f.stand).at(0).asString(), vorher);
  }
}

// A line's gross unit price comes from the net one typed: past its column
// the refusal names the net price the user typed and the gross it makes,
// for a new line as for one edited, and the line stays as it was.
TEST_P(MeldungAmFeld, BruttoAusNettoNenntDenNettopreis) {
  FeldStand& s = stand();
  betriebe::DocumentInput in;
  in.CustomerID =
      s.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-2', 'Kunde')").lastInsertId;
  in.DocumentDate = "2026-03-02";
  in.TaxRate = 19;
  betriebe::DocumentItemInput p;
  p.Name = "Erste Position";
  p.Quantity = 1;
  p.UnitPriceNet = 10;
  p.TaxRate = 19;
  in.Items.push_back(p);
  const std::string beleg = std::to_string(
      betriebe::NeuesDocumentRepository(s.db, s.dir.file("uploads")).createTyped(s.firma, "invoice", in));
  const std::string position =
      s.db.queryRow("SELECT `id` FROM `document_items` WHERE `document_id` = ?", {beleg}).at(0).asString();
  const std::string stand = "SELECT COUNT(*), SUM(`unit_price_net`) FROM `document_items`";
  for (const std::string pfad : {"/betriebe/invoices/" + beleg + "/items/new",
                                 "/betriebe/invoices/" + beleg + "/items/" + position + "/edit"}) {
    SCOPED_TRACE(pfad);
    const auto vorher = s.db.queryRow(stand);
    // 9.000.000.000 € net fit their column; at 19 % the gross does not
    const auto a = s.chef.postForm(pfad, "_ajax=1&name=Teuer&quantity=1&tax_rate=19&unit_price_net=9.000.000.000,00");
    EXPECT_TRUE(a.status == 200 || a.status == 400 || a.status == 422) << a.status;
    EXPECT_NE(a.body.find("Einzelpreis netto"), std::string::npos) << a.body.substr(0, 400);
    EXPECT_NE(a.body.find("10.710.000.000,00"), std::string::npos) << a.body.substr(0, 400);
    EXPECT_EQ(a.body.find("Einzelpreis brutto"), std::string::npos) << a.body.substr(0, 400);
    const auto nachher = s.db.queryRow(stand);
    EXPECT_EQ(nachher.at(0).asString(), vorher.at(0).asString());
    EXPECT_EQ(nachher.at(1).asString(), vorher.at(1).asString());
  }
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, MeldungAmFeld, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
