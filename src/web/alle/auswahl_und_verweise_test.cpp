// What a form offers from a list the database keeps (the business's VAT
// rates, the units), the records its pickers offer (of their kind, existing),
// the times of day and the places of a number, posted as a stale page or a
// hand-made request would: each refused naming the field, nothing stored,
// never a 500 or the database's words, the same on both engines. The form
// walk tries every field of every page; these are the posts it cannot make
// (a form it cannot fill, a field of a record it does not create).
#include <gtest/gtest.h>

#include "common/strings.h"
#include "settings/settings.h"
#include "web/betrieb_zugriff.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;

struct ListenVerweisStand : rundgang::Demobestand {
  explicit ListenVerweisStand(const testutil::MariaDBServer* mariadb = nullptr) : Demobestand(mariadb, "kh_auswahl_verweise") {}
};

// The message part of a page, for the report of a failed case.
std::string nurTextVon(const std::string& html) {
  const size_t p = html.find("alert");
  return p == std::string::npos ? html.substr(0, 300) : rundgang::nurText(html.substr(p, 600));
}

class AuswahlUndVerweise : public AufBeidenDatenbanken<ListenVerweisStand> {};

TEST_P(AuswahlUndVerweise, NurWasDieFormulareAnbieten) {
  ListenVerweisStand& s = stand();
  auto id = [&](const std::string& sql) {
    const db::Row r = s.db.queryRow(sql);
    EXPECT_FALSE(r.at(0).isNull()) << sql;
    return r.at(0).isNull() ? std::string("0") : r.at(0).asString();
  };
  // a draft invoice, and a project of a customer with a budget of 1.000 €
  const std::string entwurf = std::to_string(rundgang::datensatzAnlegen(s, "document", s.betrieb));
  const std::string projekt = std::to_string(rundgang::datensatzAnlegen(s, "project", s.betrieb));
  s.db.exec("UPDATE `erp_projects` SET `budget` = 1000, `customer_id` = (SELECT MIN(`id`) FROM `customers`) WHERE "
            "`id` = ?",
            {projekt});
  const std::string variante = id("SELECT MIN(`id`) FROM `product_variants`");
  const std::string artikel = id("SELECT MIN(`id`) FROM `products`");
  const std::string gruppe = id("SELECT MIN(`id`) FROM `customer_groups`");
  const std::string schuld = id("SELECT MIN(`id`) FROM `chart_of_accounts` WHERE `account_type` = 'liability'");
  const std::string erloes = id("SELECT MIN(`id`) FROM `chart_of_accounts` WHERE `account_type` = 'revenue'");
  const std::string kunde = id("SELECT MIN(`id`) FROM `customers`");
  // an account is named by its number, an article's variant by its article number
  const std::string erloesNr = s.db.queryRow("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {erloes})
                                   .at(0)
                                   .asString();
  const std::string anlage = id("SELECT MIN(`id`) FROM `chart_of_accounts` WHERE `account_type` = 'asset'");
  const std::string anlageNr = s.db.queryRow("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {anlage})
                                   .at(0)
                                   .asString();
  const std::string lieferant = std::to_string(
      s.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`) VALUES ('L-Z1', 'Lea', 'Lang')")
          .lastInsertId);
  const std::string fremdeVariante =
      id("SELECT MIN(`id`) FROM `product_variants` WHERE `product_id` <> " + artikel + " AND `sku` IS NOT NULL");
  const std::string fremdeSku =
      s.db.queryRow("SELECT `sku` FROM `product_variants` WHERE `id` = ?", {fremdeVariante}).at(0).asString();
  const std::string mitarbeiter = std::to_string(
      s.db.exec("INSERT INTO `employees` (`betrieb_id`, `name`) VALUES (?, 'Anna')", {s.betrieb}).lastInsertId);
  const std::string lager = std::to_string(rundgang::datensatzAnlegen(s, "warehouse", s.betrieb));
  const std::string betrieb = std::to_string(s.betrieb);
  const std::string positionen = "/betriebe/invoices/" + entwurf + "/items/new";
  // an expense account another business keeps for itself, and the
  // business the administrator works on
  const int64_t andererBetrieb = s.Umgebung::betrieb("Fremd Verweis GmbH");
  const std::string fremdesKonto = std::to_string(
      s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('4998', 'Nur "
                "Fremd', 'expense')")
          .lastInsertId);
  s.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)",
            {andererBetrieb, fremdesKonto});
  s.chef.cookies[kBetriebCookie] = betrieb;
  const std::string attribut = id("SELECT MIN(`id`) FROM `product_attributes`");
  const std::string dauer = "betrieb_id=" + betrieb + "&title=Miete&amount=100&vat_mode=none&interval_months=1&start_date=2026-03-01&is_active=1";
  // a statement line of a run, for a post that names another run
  const std::string bankLauf = std::to_string(
      s.db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) VALUES "
                "((SELECT MIN(`id`) FROM `bank_accounts`), 'camt053', 'maerz.xml', '2026-03-05 09:00:00')")
          .lastInsertId);
  const std::string bankZeile = std::to_string(
      s.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
                "`reference`, `status`) VALUES (?, '2026-03-03', -45.5, 'Stadtwerke', 'Abschlag', 'new')",
                {bankLauf})
          .lastInsertId);
  const std::string abschlag = "/projects/" + projekt + "/abschlag";
  struct Fall {
    std::string pfad, felder, meldung;
  };
  const std::vector<Fall> faelle = {
      // a rate the business does not charge, a unit of no list, an article
      // that is none, a discount of three places
      {positionen, "name=X&quantity=1&unit_price_net=10&tax_rate=16", "ist kein eingerichteter Steuersatz"},
      {positionen, "name=X&quantity=1&unit_price_net=10&tax_rate=12%2C5", "ist kein eingerichteter Steuersatz"},
      {positionen, "name=X&quantity=1&unit_price_net=10&tax_rate=19&unit_code=ZZZ", "„Einheit“: «ZZZ» ist keiner"},
      {positionen, "name=X&quantity=1&unit_price_net=10&tax_rate=19&variant_id=999999", "«999999» gibt es nicht"},
      {positionen, "name=X&quantity=1&unit_price_net=10&tax_rate=19&discount_pct=1%2C005",
       "hat zu viele Nachkommastellen"},
      // the down payment: the amount typed or the share, each by its rule
      {abschlag, "title=A&amount=1e20&percent=10", "„Betrag“: «1e20» ist keine gültige Zahl"},
      {abschlag, "title=A&amount=1%2C005", "„Betrag“: «1,005» hat zu viele Nachkommastellen"},
      {abschlag, "title=A&percent=150", "„Anteil (%)“: «150» muss zwischen 0 und 100 liegen"},
      {abschlag, "title=A&amount=NaN", "„Betrag“: «NaN» ist keine gültige Zahl"},
      {abschlag, "title=A&amount=-5", "„Betrag“: «-5» darf nicht negativ sein"},
      {abschlag, "title=A&amount=100&percent=10", "bitte entweder einen Betrag oder einen Anteil angeben"},
      {abschlag, "title=A&percent=0", "„Anteil (%)“: «0» – bitte einen Anteil über 0 oder einen Betrag angeben."},
      {"/projects/" + projekt + "/meilensteine/new", "title=M&amount=1%2C005", "„Betrag“: «1,005» hat zu viele"},
      // records that are none, or not of the kind the picker offers
      {"/betriebe/new", "name=Neu+GmbH&revenue_account_id=999999", "„Erlöskonto“: «999999» gibt es nicht"},
      {"/betriebe/new", "name=Neu+GmbH&payable_account_id=999999", "„Verbindlichkeitenkonto“: «999999» gibt es nicht"},
      {"/betriebe/new", "name=Neu+GmbH&default_due_days=1.005", "«1.005» ist keine ganze Zahl"},
      {"/betriebe/new", "name=Neu+GmbH&vat_id=DE+811+234+566",
       "„USt-IdNr.“: «DE 811 234 566» ist keine gültige USt-IdNr. (Aufbau oder Prüfziffer stimmt nicht)"},
      {"/finance/bank-import/transactions/bulk-book", "other_account_id=999999", "„Gegenkonto“: «999999» gibt es nicht"},
      {"/stock/booking", "variant_id=" + variante + "&warehouse_id=999999&quantity=1&movement_type=in",
       "«999999» gibt es nicht"},
      {"/betriebe/group-prices/save", "customer_group_id=" + gruppe + "&product_id=999999&price_net=1",
       "«999999» gibt es nicht"},
      {"/betriebe/product-suppliers/add", "product_id=" + artikel + "&supplier_contact_id=999999&purchase_price_net=1",
       "«999999» gibt es nicht"},
      {"/calendar/appointments/new", "title=T&date=2026-03-02&project_id=999999", "«999999» gibt es nicht"},
      {"/finance/assets/new",
       "name=Anlage&acquisition_date=2026-01-05&acquisition_cost=1000&useful_life_years=3&account_id=" + schuld,
       "ist kein aktives Anlagekonto"},
      {"/finance/assets/new",
       "name=Anlage&acquisition_date=2026-01-05&acquisition_cost=1000&useful_life_years=3&expense_account_id=" + erloes,
       "«" + erloesNr + "» ist kein aktives Aufwandskonto"},
      {"/settings/save", "_tab=finance&_category=finance&afa_expense_account=" + anlage,
       "„Aufwandskonto der Abschreibung“: «" + anlageNr + "» ist kein aktives Aufwandskonto."},
      {"/betriebe/product-suppliers/add",
       "product_id=" + artikel + "&variant_id=" + fremdeVariante + "&supplier_contact_id=" + lieferant +
           "&purchase_price_net=1",
       "«" + fremdeSku + "» ist keine Variante dieses Artikels."},
      {"/projects/new", "name=Neu&status=active&template_id=999999", "«999999» gibt es nicht."},
      {"/projects/" + projekt + "/rates/save", "rate_id=abc&name=X&hourly_rate=50", "Den Stundensatz «abc» gibt es nicht."},
      {"/betriebe/offers/draft", "betrieb_id=" + betrieb + "&project_id=999999", "„Projekt“: «999999» gibt es nicht"},
      {"/betriebe/invoices/" + entwurf + "/edit", "project_id=999999", "„Projekt“: «999999» gibt es nicht"},
      {"/projects/" + projekt + "/edit", "name=P&status=active&default_rate_id=999999",
       "„Stundensatz (Standard)“: «999999» gibt es nicht"},
      {"/betriebe/goods-receipts/new",
       "received_date=2026-03-02&supplier_contact_id=999999&variant_id%5B%5D=" + variante + "&quantity%5B%5D=1&warehouse_id%5B%5D=" + lager,
       "„Lieferant“: «999999» gibt es nicht"},
      {"/betriebe/" + betrieb + "/euer-mapping", "chart_account_id=999999&euer_key=", "„Konto“: «999999» gibt es nicht"},
      // a choice of the code's list
      {"/settings/pop3-accounts/save", "name=Post&host=pop.example.de&port=995&encryption=rot13",
       "«rot13» ist keiner der möglichen Werte"},
      {"/finance/assets/new",
       "name=Anlage&acquisition_date=2026-01-05&acquisition_cost=1000&useful_life_years=3&record_mode=sofort",
       "„Erfassungsart“: «sofort» ist keiner"},
      {"/projects/mitarbeiter/abwesenheiten/new", "employee_id=" + mitarbeiter + "&date_from=2026-03-02&kind=Weltreise",
       "„Art“: «Weltreise» ist keine der möglichen Abwesenheitsarten"},
      // no negative deposit, no port typed with a separator
      {"/betriebe/vermietung/neu", "betrieb_id=" + betrieb + "&customer_id=" + kunde + "&beginn=2026-03-02&kaution=-5",
       "„Kaution“: «-5» darf nicht negativ sein"},
      {"/betriebe/newsletter/einstellungen", "host=smtp.example.de&port=1.005&encryption=tls",
       "„Port“: «1.005» ist keine ganze Zahl"},
      // a time of day that is none
      {"/system/zeitplan", "scheduler_backup_time=25%3A61", "«25:61» – keine gültige Uhrzeit"},
      {"/system/zeitplan", "scheduler_abo_time=abc", "«abc» – keine gültige Uhrzeit"},
      // an account another business keeps for itself, wherever a form takes one
      {"/finance/dauerbuchungen/save", dauer + "&debit_account_id=" + fremdesKonto + "&credit_account_id=" + erloes,
       "„Sollkonto“: «4998» gehört zu einem anderen Betrieb"},
      {"/finance/dauerbuchungen/save", dauer + "&debit_account_id=" + erloes + "&credit_account_id=" + fremdesKonto,
       "„Habenkonto“: «4998» gehört zu einem anderen Betrieb"},
      {"/finance/dauerbuchungen/save", dauer + "&debit_account_id=999999&credit_account_id=" + erloes,
       "„Sollkonto“: «999999» gibt es nicht"},
      {"/settings/save", "_tab=finance&_category=finance&vat_default_account_id=" + fremdesKonto,
       "„Standard-Umsatzsteuerkonto (Bankimport)“: «" + fremdesKonto + "» – gehört zu einem anderen Betrieb."},
      {"/settings/save", "_tab=finance&_category=finance&afa_expense_account=" + fremdesKonto,
       "– gehört zu einem anderen Betrieb."},
      // a choice not on its list
      {"/betriebe/invoices/" + entwurf + "/edit", "customer_id=" + kunde + "&document_date=2026-03-02&payment_method=bitcoin",
       "„Zahlungsart“: «bitcoin» ist keine Zahlungsart des Betriebs."},
      {"/backup/profiles/1/save",
       "profile_name=Wolke&profile_type=nextcloud&profile_nc_url=https%3A%2F%2Fcloud.example.de&profile_nc_auth=token",
       "„Zugang zur Nextcloud“: «token» ist keiner der möglichen Werte"},
      {"/settings/email/smime", "smime_sign_mode=immer", "„Signieren“: «immer» ist keiner der möglichen Werte"},
      // a record that is none: a business, an article, a customer
      {"/settings/pop3-accounts/save",
       "betrieb_id=999999&name=Post&host=pop.example.de&port=995&username=u&encryption=ssl",
       "«999999» gibt es nicht"},
      {positionen, "name=X&quantity=1&unit_price_net=10&tax_rate=19&product_id=999999", "«999999» gibt es nicht"},
      {positionen, "name=X&quantity=1&unit_price_net=10&tax_rate=19&customer_id=999999", "«999999» gibt es nicht"},
      {"/betriebe/sumup/save-config", "betrieb_id=" + betrieb + "&fixed_customer_id=abc", "„Fester Kunde“: «abc» gibt es nicht."},
      {"/projects/prices/save", "project_id=" + projekt + "&product_id=999999&price_net=5", "«999999» gibt es nicht"},
      {"/projects/prices/save", "project_id=" + projekt + "&price_net=5", "bitte einen Artikel wählen"},
      {"/betriebe/platform-prices/save", "product_id=" + artikel + "&price_net=5", "bitte eine Variante wählen"},
      {"/betriebe/attribute-values/add", "product_id=" + artikel + "&attribute_id=&value=",
       "bitte ein Attribut wählen und einen Wert angeben"},
      // the record a form is on or changes that is not there, or a key that
      // names none ("abc" is no new record): 404, nothing written
      {"/betriebe/customers/" + kunde + "/kontakte", "kontakt_id=abc&name=Neu", "404 page not found"},
      {"/finance/dauerbuchungen/save", "id=abc&" + dauer + "&debit_account_id=" + schuld + "&credit_account_id=" + erloes,
       "404 page not found"},
      {"/settings/pop3-accounts/save", "id=abc&name=Post&host=pop.example.de&port=995&username=u&encryption=ssl",
       "404 page not found"},
      {"/betriebe/customers/" + kunde + "/lieferanschriften",
       "adresse_id=abc&label=L&street=Weg&zip_code=12345&city=Ort&country=DE", "404 page not found"},
      {"/betriebe/attribute-values/add", "product_id=999999&attribute_id=" + attribut + "&value=Rot", "404 page not found"},
      {"/betriebe/product-suppliers/add", "product_id=999999&supplier_contact_id=" + lieferant + "&purchase_price_net=1",
       "404 page not found"},
      {"/betriebe/products/cost-price", "product_id=999999&cost_price=5", "404 page not found"},
      {"/betriebe/variants/save", "product_id=999999&sku=NEU-404", "404 page not found"},
      {"/betriebe/variants/save", "id=abc&product_id=" + artikel + "&sku=NEU-ABC", "404 page not found"},
      {"/betriebe/platform-prices/save", "product_id=999999&variant_id=" + variante + "&price_net=5", "404 page not found"},
      {"/betriebe/goods-receipts/add",
       "product_id=999999&variant_id=" + variante + "&warehouse_id=" + lager + "&quantity=1", "404 page not found"},
      {"/projects/prices/save", "project_id=999999&product_id=" + artikel + "&price_net=5", "404 page not found"},
      {"/finance/bank-import/transactions/link-multiple", "import_id=999999", "404 page not found"},
      {"/finance/bank-import/transactions/" + bankZeile + "/ignore", "import_id=999999", "404 page not found"},
      {"/finance/bank-import/transactions/bulk-book", "import_id=999999&other_account_id=" + erloes, "404 page not found"},
      {"/finance/bank-import/transactions/bulk-book", "import_id=abc&other_account_id=" + erloes, "404 page not found"},
  };
  const rundgang::Datenbestand bestand(s.db);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.felder);
    const auto vorher = bestand.stand(s.db);
    const auto a = s.chef.postForm(f.pfad, f.felder);
    EXPECT_LT(a.status, 500) << a.body.substr(0, 300);
    // the message on the page itself or as the redirect's one-shot message
    std::string text = a.body;
    if (f.meldung == "404 page not found") EXPECT_EQ(a.status, 404);
    for (const auto& m : a.meldungen()) text += m.Message;
    EXPECT_TRUE(enthaelt(text, f.meldung)) << nurTextVon(text);
    EXPECT_FALSE(enthaelt(text, "SQL") || enthaelt(text, "interner Fehler"));
    const auto nachher = bestand.stand(s.db);
    EXPECT_TRUE(nachher == vorher) << "gespeichert: " << bestand.anders(vorher, nachher);
    testbasis::flashes(s.chef);
  }
  EXPECT_EQ(rundgang::toteVerweise(s.db), std::vector<std::string>{});
}

// The scheduler's times as a user writes them: one reader for every door,
// the stored form HH:MM; what is no time of day is refused and nothing
// stored.
TEST_P(AuswahlUndVerweise, ZeitplanLiestUhrzeitenWieGeschrieben) {
  ListenVerweisStand& s = stand();
  const std::string key = "scheduler_backup_time";
  settings::SetWithCategory(s.db, key, "02:00", "scheduler");
  for (const auto& [eingabe, gespeichert] : std::vector<std::pair<std::string, std::string>>{
           {"0:30", "00:30"},    {"07:15:00", "07:15"}, {"7:05", "07:05"},  {" 23:59 ", "23:59"},
           {"07:15:30", ""},     {"24:00", ""},         {"7:5", ""},        {"12.30", ""},
           {"1:30:00", "01:30"}, {"00:00", "00:00"}}) {
    SCOPED_TRACE("«" + eingabe + "»");
    const std::string vorher = settings::Get(s.db, key, "");
    const auto a = s.chef.postForm("/system/zeitplan", "scheduler_enabled=1&" + key + "=" + httpd::queryEscape(eingabe));
    std::string text;
    for (const auto& m : a.meldungen()) text += m.Message;
    if (gespeichert.empty()) {
      EXPECT_TRUE(enthaelt(text, "keine gültige Uhrzeit")) << text;
      EXPECT_EQ(settings::Get(s.db, key, ""), vorher);
    } else {
      EXPECT_TRUE(enthaelt(text, "Zeitplan gespeichert.")) << text;
      EXPECT_EQ(settings::Get(s.db, key, ""), gespeichert);
    }
  }
}

// A billing date that is none is refused, and the page shows it as typed.
TEST_P(AuswahlUndVerweise, StichtagBleibtStehen) {
  ListenVerweisStand& s = stand();
  const auto a = s.chef.postForm("/betriebe/vermietung/abrechnen", "stichtag=31.02.2026");
  std::string text;
  for (const auto& m : a.meldungen()) text += m.Message;
  EXPECT_TRUE(enthaelt(text, "„Stichtag“")) << text;
  const auto seite = s.chef.get(a.location());
  EXPECT_TRUE(enthaelt(seite.body, "id=\"mo-sammel-stichtag\" value=\"31.02.2026\"")) << a.location();
}

// A recurring rule saved from the list's dialog is named by the list's labels.
TEST_P(AuswahlUndVerweise, RegelAusDerListeMitDerenLabels) {
  ListenVerweisStand& s = stand();
  s.chef.get("/login");
  const std::string csrf = "csrf_token=" + s.chef.cookies[auth::kCSRFCookie];
  const std::map<std::string, std::string> vonDerListe{{"Referer", "http://127.0.0.1/finance/recurring-rules"}};
  for (const auto& [felder, meldung] : std::vector<std::pair<std::string, std::string>>{
           {"label=R&vat_booking_mode=quer", "„Steuerart“: «quer» ist keiner der möglichen Werte"},
           {"label=R&vat_account_id=999999", "„USt-/Vorsteuerkonto“: «999999» gibt es nicht"}}) {
    const auto a = s.chef.anfrage("POST", "/finance/recurring-rules/save", csrf + "&" + felder, vonDerListe);
    std::string text;
    for (const auto& m : a.meldungen()) text += m.Message;
    EXPECT_TRUE(enthaelt(text, meldung)) << felder << ": " << text;
  }
}

// The business's VAT id is stored as the contact form stores it.
TEST_P(AuswahlUndVerweise, UstIdDesBetriebsWieImKontakt) {
  ListenVerweisStand& s = stand();
  const auto a = s.chef.postForm("/betriebe/new", "name=Ust+GmbH&vat_id=de+811+234+565");
  EXPECT_LT(a.status, 400) << nurTextVon(a.body);
  const db::Row r = s.db.queryRow("SELECT `vat_id` FROM `betriebe` WHERE `name` = 'Ust GmbH'");
  EXPECT_EQ(r.at(0).asString(), "DE811234565");
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, AuswahlUndVerweise, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
