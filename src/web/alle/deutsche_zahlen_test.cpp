// The numbers users type, as they type them ("58,75 €", "19 %", "1.234,56",
// "0,125"), on the forms whose handlers read them: each is stored as meant
// or refused naming the page's label, nothing is stored on a refusal, and an
// edit form posted back unchanged changes nothing; the same on both
// engines. And, from the sources: every handler reads a typed number
// through the shared readers, so that a new one that parses by hand fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "settings/settings.h"
#include "testutil/testutil.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;

struct EingabeStand : testbasis::Umgebung {
  Browser chef{*this};
  int64_t firma = 0, projekt = 0, gruppe = 0, artikel = 0;
  explicit EingabeStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_deutsche_zahlen");
    firma = betrieb("Zahl GmbH");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    projekt = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `budget`, `status`) "
                      "VALUES ('P-Z', 'Zahlen', ?, 1000, 'active')",
                      {firma})
                  .lastInsertId;
    gruppe = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('Stammkunden')").lastInsertId;
    artikel = db.exec("INSERT INTO `products` (`sku`, `name`) VALUES ('Z-1', 'Schraube')").lastInsertId;
  }
  std::string wert(const std::string& sql) {
    const auto z = db.queryOpt(sql);
    return z ? z->at(0).asString() : "(keine Zeile)";
  }
  // What the user sees after a post: the page itself, or the page the
  // redirect leads to with its message.
  std::string gezeigt(const testbasis::Antwort& a) {
    std::string text = a.body;
    for (const auto& m : a.meldungen()) text += "\n" + m.Message;
    if (a.status == 303) text += "\n" + httpd::unescape(a.location(), true).value_or("");
    return text;
  }
};

class DeutscheZahlen : public AufBeidenDatenbanken<EingabeStand> {};

// A stored figure compared as a number: the engines write 58.75, 58.7500
// or 58.750000.
double zahlVon(const std::string& t) { return t.empty() ? 0 : std::stod(t); }

TEST_P(DeutscheZahlen, WieGemeintOderMitIhremLabelAbgelehnt) {
  EingabeStand& s = stand();
  const std::string p = std::to_string(s.projekt), b = std::to_string(s.firma);
  const std::string satz = "/projects/" + p + "/rates/save", eintrag = "/projects/" + p + "/entries/new";
  const std::string vertrag = "/betriebe/contracts/new", gruppenpreis = "/betriebe/group-prices/save";
  const std::string vertragBasis = "betrieb_id=" + b + "&contract_type=other&vat_rate_key=custom&interval_months=1";
  const std::string gruppeBasis =
      "customer_group_id=" + std::to_string(s.gruppe) + "&product_id=" + std::to_string(s.artikel);
  struct Fall {
    std::string pfad, felder;
    std::string abfrage;  // the stored value, or the count that must not change
    std::optional<double> gespeichert;  // nullopt: refused
    std::string meldung;                // a refusal's words
  };
  const std::string saetze = "SELECT COUNT(*) FROM `erp_project_rates`";
  const std::string eintraege = "SELECT COUNT(*) FROM `erp_project_entries`";
  const std::string vertraege = "SELECT COUNT(*) FROM `betrieb_contracts`";
  const std::string gruppenpreise = "SELECT COUNT(*) FROM `customer_group_prices`";
  const std::string postfach = "/settings/pop3-accounts/save", postfaecher = "SELECT COUNT(*) FROM `pop3_accounts`";
  const std::string postfachBasis =
      "betrieb_id=" + b + "&host=pop.example.test&port=995&encryption=ssl&username=u&password=pw&is_active=1";
  const std::string takt = "SELECT `fetch_interval_minutes` FROM `pop3_accounts` WHERE `name` = ";
  const std::string grenze = "SELECT `value` FROM `settings` WHERE `key` = 'upload_proxy_grenze'";
  const std::string zahlart = "/betriebe/payment-methods/save", zahlarten = "SELECT COUNT(*) FROM `betrieb_payment_methods`";
  const std::string ustKonten = "/betriebe/vat-accounts/save";
  const std::string mietartikel = std::to_string(
      s.db.exec("INSERT INTO `rental_articles` (`betrieb_id`, `article_number`, `name`) VALUES (?, 'MZ-0', 'Bagger')",
                {s.firma})
          .lastInsertId);
  const std::string erloese = std::to_string(
      s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('8338', "
                "'Erlöse 7 %', 'revenue')")
          .lastInsertId);
  const std::string anfahrt = "entry_type=expense&entry_date=2026-03-02&quantity=1&unit_code=C62&unit_price=5"
                              "&add_travel=1&travel_price=10";
  const std::vector<Fall> faelle = {
      // a project's rates: with the unit, or refused naming the field
      {satz, "name=R1&hourly_rate=58%2C75+%E2%82%AC",
       "SELECT `hourly_rate` FROM `erp_project_rates` WHERE `name` = 'R1'", 58.75, ""},
      {satz, "name=R2&hourly_rate=1.234%2C56", "SELECT `hourly_rate` FROM `erp_project_rates` WHERE `name` = 'R2'",
       1234.56, ""},
      {satz, "name=R3&hourly_rate=abc", saetze, std::nullopt, "„Stundensatz“: «abc» ist keine gültige Zahl."},
      {satz, "name=R3&hourly_rate=1e20", saetze, std::nullopt, "„Stundensatz“: «1e20» ist keine gültige Zahl"},
      {satz, "name=R3&hourly_rate=5+Euro", saetze, std::nullopt, "„Stundensatz“: «5 Euro»"},
      {satz, "name=R3&hourly_rate=58%2C755", saetze, std::nullopt,
       "„Stundensatz“: «58,755» hat zu viele Nachkommastellen (höchstens 2)."},
      // a project's entries: price, own cost and income with their unit
      {eintrag,
       "entry_type=expense&title=E1&entry_date=2026-03-02&quantity=2&unit_code=C62&unit_price=12%2C50+%E2%82%AC"
       "&cost_amount=7%2C50+%E2%82%AC",
       "SELECT `unit_price` FROM `erp_project_entries` WHERE `title` = 'E1'", 12.5, ""},
      {eintrag,
       "entry_type=expense&title=E2&entry_date=2026-03-02&quantity=0%2C125&unit_code=C62&unit_price=8",
       "SELECT `quantity` FROM `erp_project_entries` WHERE `title` = 'E2'", 0.125, ""},
      {eintrag, "entry_type=income&title=I1&entry_date=2026-03-02&amount=150%2C00+%E2%82%AC",
       "SELECT `amount` FROM `erp_project_entries` WHERE `title` = 'I1'", 150, ""},
      {eintrag, "entry_type=expense&title=X&entry_date=2026-03-02&quantity=1&unit_code=C62&unit_price=NaN", eintraege,
       std::nullopt, "„Einzelpreis netto“: «NaN» ist keine gültige Zahl."},
      {eintrag, "entry_type=expense&title=X&entry_date=2026-03-02&quantity=1&unit_code=C62&unit_price=1e20", eintraege,
       std::nullopt, "„Einzelpreis netto“: «1e20»"},
      {eintrag, "entry_type=income&title=X&entry_date=2026-03-02&amount=abc", eintraege, std::nullopt,
       "„Betrag“: «abc» ist keine gültige Zahl."},
      // an income and an own cost are not negative; an own cost per unit the
      // entry's cents cannot give back is refused with the figure it would be
      {eintrag, "entry_type=income&title=X&entry_date=2026-03-02&amount=-150", eintraege, std::nullopt,
       "„Betrag“: «-150» darf nicht negativ sein."},
      {eintrag, "entry_type=expense&title=X&entry_date=2026-03-02&quantity=1&unit_code=C62&unit_price=5"
                "&cost_amount=-2",
       eintraege, std::nullopt, "„eigene Kosten“: «-2» darf nicht negativ sein."},
      {eintrag, "entry_type=expense&title=X&entry_date=2026-03-02&quantity=0%2C05&unit_code=C62&unit_price=5"
                "&cost_amount=3%2C33",
       eintraege, std::nullopt,
       "„eigene Kosten“: 3,33 € je Einheit ergeben bei der Menge 0,05 Kosten von 0,17 € (die Position hält ihre "
       "Kosten in Cent), je Einheit also 3,40 €"},
      {eintrag, "entry_type=expense&title=K1&entry_date=2026-03-02&quantity=1%2C5&unit_code=C62&unit_price=5"
                "&cost_amount=33%2C33",
       "SELECT `cost_amount` FROM `erp_project_entries` WHERE `title` = 'K1'", 50, ""},
      {eintrag, "entry_type=expense&title=X&entry_date=2026-03-02&quantity=1&unit_code=C62&cost_amount=7%2C555",
       eintraege, std::nullopt, "„eigene Kosten“: «7,555» hat zu viele Nachkommastellen (höchstens 2)."},
      {eintrag,
       "entry_type=time&title=X&entry_date=2026-03-02&start_time=08:00&end_time=12:00&unit_code=HUR&break_minutes=1.005",
       eintraege, std::nullopt, "„Pause (Min.)“: «1.005» ist keine ganze Zahl."},
      {eintrag,
       "entry_type=time&title=X&entry_date=2026-03-02&start_time=08:00&end_time=12:00&unit_code=HUR&break_minutes=NaN",
       eintraege, std::nullopt, "„Pause (Min.)“: «NaN» ist keine gültige Zahl."},
      // a business's contract: "49,90 €" and "19 %" as meant
      {vertrag, vertragBasis + "&title=V1&amount_net=49%2C90+%E2%82%AC&vat_rate=19+%25",
       "SELECT `amount_net` FROM `betrieb_contracts` WHERE `title` = 'V1'", 49.9, ""},
      {vertrag, vertragBasis + "&title=V2&amount_net=10&vat_rate=7+%25",
       "SELECT `vat_rate` FROM `betrieb_contracts` WHERE `title` = 'V2'", 7, ""},
      {vertrag, vertragBasis + "&title=V3&amount_net=1e20", vertraege, std::nullopt, "«1e20»"},
      // a group's price: four places, the unit, never a fifth place
      {gruppenpreis, gruppeBasis + "&price_net=12%2C50+%E2%82%AC",
       "SELECT `price_net` FROM `customer_group_prices` WHERE `customer_group_id` = " + std::to_string(s.gruppe),
       12.5, ""},
      {gruppenpreis, gruppeBasis + "&price_net=2%2C123456", gruppenpreise, std::nullopt,
       "„Preis netto“: «2,123456» hat zu viele Nachkommastellen (höchstens 4)."},
      // a whole-number setting with the German thousands mark is a thousand
      {"/settings/save", "_tab=numbers&_category=finance&project_number_next=1.000",
       "SELECT `value` FROM `settings` WHERE `key` = 'project_number_next'", 1000, ""},
      {"/settings/save", "_tab=numbers&_category=finance&project_number_next=1.0005",
       "SELECT COUNT(*) FROM `settings` WHERE `key` = 'project_number_next' AND `value` = '1000'", std::nullopt,
       "«1.0005»"},
      // a mailbox's interval: held to its rule whether fetched from on its
      // own or not; the German thousands mark as meant, the clamp as before
      {postfach, postfachBasis + "&name=M1&fetch_auto=1&fetch_interval=60", takt + "'M1'", 60, ""},
      {postfach, postfachBasis + "&name=M2&fetch_auto=1&fetch_interval=2", takt + "'M2'", 5, ""},
      {postfach, postfachBasis + "&name=M3&fetch_interval=30", takt + "'M3'", 0, ""},
      {postfach, postfachBasis + "&name=X&fetch_interval=1e20", postfaecher, std::nullopt,
       "„Abruf alle … Minuten“: «1e20»"},
      {postfach, postfachBasis + "&name=X&fetch_auto=1&fetch_interval=NaN", postfaecher, std::nullopt,
       "„Abruf alle … Minuten“: «NaN» ist keine gültige Zahl."},
      {postfach, postfachBasis + "&name=X&fetch_interval=1%2C005", postfaecher, std::nullopt,
       "„Abruf alle … Minuten“: «1,005»"},
      {postfach, postfachBasis + "&name=X&fetch_auto=1&fetch_interval=1.005", postfaecher, std::nullopt,
       "„Abruf alle … Minuten“: «1.005» ist keine ganze Zahl."},
      // the measured upload limit: whole bytes, never "abc" as no limit
      {"/settings/upload-grenze", "grenze=1.048.576", grenze, 1048576, ""},
      {"/settings/upload-grenze", "grenze=abc", grenze, std::nullopt, "„Gemessene Grenze“: «abc»"},
      {"/settings/upload-grenze", "grenze=2%2C5", grenze, std::nullopt,
       "„Gemessene Grenze“: «2,5» – keine ganze Zahl von 0 bis 999999999999."},
      // the trips added with an entry: a whole number, refused otherwise
      {eintrag, anfahrt + "&title=T1&travel_qty=3",
       "SELECT `quantity` FROM `erp_project_entries` WHERE `title` = 'Anfahrt'", 3, ""},
      {eintrag, anfahrt + "&title=X&travel_qty=abc", eintraege, std::nullopt, "„Anzahl Anfahrten“"},
      {eintrag, anfahrt + "&title=X&travel_qty=2%2C5", eintraege, std::nullopt, "„Anzahl Anfahrten“"},
      // a rental tariff's minimum periods: a whole number
      {"/betriebe/vermietung/artikel/neu",
       "artikelnummer=MZ-1&name=Geruest&fuehrung=unit&steuersatz=19&tarif_name=Woche&tarif_einheit=week"
       "&tarif_preis=10&tarif_mindest=3&aktiv=1",
       "SELECT `min_periods` FROM `rental_tariffs` WHERE `name` = 'Woche'", 3, ""},
      {"/betriebe/vermietung/artikel/neu",
       "artikelnummer=MZ-2&name=Leiter&fuehrung=unit&steuersatz=19&tarif_name=Tag&tarif_einheit=day"
       "&tarif_preis=10&tarif_mindest=2%2C5&aktiv=1",
       "SELECT COUNT(*) FROM `rental_articles`", std::nullopt, "„mind.“: «2,5» ist keine ganze Zahl."},
      {"/betriebe/vermietung/artikel/" + mietartikel + "/tarif", "name=Monat&einheit=month&preis=30&mindest=2",
       "SELECT `min_periods` FROM `rental_tariffs` WHERE `name` = 'Monat'", 2, ""},
      {"/betriebe/vermietung/artikel/" + mietartikel + "/tarif", "name=Jahr&einheit=month&preis=30&mindest=abc",
       "SELECT COUNT(*) FROM `rental_tariffs`", std::nullopt, "«abc» ist keine gültige Zahl."},
      {"/betriebe/vermietung/artikel/" + mietartikel + "/tarif", "name=Jahr&einheit=month&preis=30&sortierung=1%2C5",
       "SELECT COUNT(*) FROM `rental_tariffs`", std::nullopt, "«1,5» ist keine ganze Zahl."},
      // a payment method's order and account, a VAT rate's accounts
      {zahlart, "method_key=eigen&label=Eigen&sort_order=7",
       "SELECT `sort_order` FROM `betrieb_payment_methods` WHERE `method_key` = 'eigen'", 7, ""},
      {zahlart, "method_key=neu&label=Neu&sort_order=abc", zahlarten, std::nullopt,
       "„Zahlungsart, Reihenfolge“: «abc» ist keine gültige Zahl."},
      {zahlart, "method_key=neu&label=Neu&main_db_chart_account_id=abc", zahlarten, std::nullopt,
       "„Buchungskonto“: «abc» ist keine gültige Zahl."},
      {zahlart, "method_key=neu&label=Neu&main_db_chart_account_id=999999", zahlarten, std::nullopt,
       "„Buchungskonto“: «999999»"},
      {ustKonten, "vat_rate=7&revenue_account_id=" + erloese,
       "SELECT `revenue_account_id` FROM `betrieb_vat_accounts` WHERE `vat_rate` = 7", zahlVon(erloese), ""},
      {ustKonten, "vat_rate=19&output_account_id=abc", "SELECT COUNT(*) FROM `betrieb_vat_accounts`", std::nullopt,
       "„Umsatzsteuerkonto“: «abc» ist keine gültige Zahl."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.felder);
    const std::string vorher = s.wert(f.abfrage);
    const auto a = s.chef.postForm(f.pfad, f.felder);
    ASSERT_TRUE(a.status == 200 || a.status == 303 || a.status == 422) << a.status << a.body.substr(0, 300);
    const std::string text = s.gezeigt(a);
    EXPECT_EQ(text.find("SQL"), std::string::npos);
    if (f.gespeichert) {
      EXPECT_DOUBLE_EQ(zahlVon(s.wert(f.abfrage)), *f.gespeichert) << text.substr(0, 400);
    } else {
      EXPECT_NE(text.find(f.meldung), std::string::npos) << text.substr(0, 400);
      EXPECT_EQ(s.wert(f.abfrage), vorher);
    }
  }
}

// The business form: a fee with its unit, a rate with "%", the form's own
// decimals kept.
TEST_P(DeutscheZahlen, BetriebsformularMitEinheiten) {
  EingabeStand& s = stand();
  auto a = s.chef.postForm("/betriebe/new",
                           "name=Einheiten+GmbH&slug=einheiten&is_active=1&tax_scheme=standard"
                           "&dunning_fee_level2=5%2C00+%E2%82%AC&dunning_interest_pct=9+%25&default_skonto_pct=2+%25");
  ASSERT_EQ(a.status, 303) << a.body.substr(0, 600);
  const auto z = s.db.queryRow(
      "SELECT `dunning_fee_level2`, `dunning_interest_pct`, `default_skonto_pct` FROM `betriebe` WHERE `slug` = "
      "'einheiten'");
  EXPECT_DOUBLE_EQ(z.get<double>(0), 5);
  EXPECT_DOUBLE_EQ(z.get<double>(1), 9);
  EXPECT_DOUBLE_EQ(z.get<double>(2), 2);
}

// An entry's edit form shows what is stored: posted back unchanged it
// changes nothing, not 0,125 to 0,12 nor its amount.
TEST_P(DeutscheZahlen, EintragUnveraendertZurueckGeschickt) {
  EingabeStand& s = stand();
  const std::string p = std::to_string(s.projekt);
  auto neu = s.chef.postForm("/projects/" + p + "/entries/new",
                             "entry_type=expense&title=Fein&entry_date=2026-03-02&quantity=0%2C125&unit_code=C62"
                             "&unit_price=12%2C3456&cost_amount=7%2C20");
  ASSERT_EQ(neu.status, 303) << s.gezeigt(neu).substr(0, 400);
  const std::string id = s.wert("SELECT `id` FROM `erp_project_entries` WHERE `title` = 'Fein'");
  const std::string zeile =
      "SELECT `quantity`, `unit_price`, `amount`, `cost_amount`, `tax_rate`, `break_minutes`, `billable` FROM "
      "`erp_project_entries` WHERE `id` = " + id;
  auto stand = [&] {
    const auto z = s.db.queryRow(zeile);
    std::vector<double> v;
    for (size_t i = 0; i < z.size(); ++i) v.push_back(zahlVon(z.at(i).asString()));
    return v;
  };
  const auto vorher = stand();
  ASSERT_DOUBLE_EQ(vorher[0], 0.125);
  const std::string pfad = "/projects/" + p + "/entries/" + id + "/edit";
  auto seite = s.chef.get(pfad);
  ASSERT_EQ(seite.status, 200);
  std::string felder;
  bool gefunden = false;
  for (const auto& f : rundgang::formulare(seite.body, pfad)) {
    if (f.action != pfad) continue;
    gefunden = true;
    for (const auto& x : f.felder) {
      if (x.name == "csrf_token") continue;
      felder += (felder.empty() ? "" : "&") + httpd::queryEscape(x.name) + "=" + httpd::queryEscape(x.wert);
    }
  }
  ASSERT_TRUE(gefunden) << seite.body.substr(0, 300);
  EXPECT_NE(felder.find("quantity=0%2C125"), std::string::npos) << felder;
  auto zurueck = s.chef.postForm(pfad, felder);
  EXPECT_EQ(zurueck.status, 303) << s.gezeigt(zurueck).substr(0, 400);
  EXPECT_EQ(stand(), vorher);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, DeutscheZahlen, ::testing::Bool(), testbasis::datenbankName);

// Every handler that reads a number, an amount, a quantity, a percentage or
// a time typed into a form reads it through the shared readers (by the rule
// of its column: spaltenZahl, feldZahl, regelnPruefen, schema::FormBetrag /
// FormMenge, the fmtde form readers), never by a reader of its own. The
// readers of loose notation remain only where what they read is no typed
// value to be stored: the listed files, each for its reason.
TEST(Zahlenleser, KeinHandlerLiestZahlenSelbst) {
  namespace fs = std::filesystem;
  const fs::path web = testutil::sourceDir() / "src" / "web";
  const std::regex selbst(
      R"(ParseFormDecimal(OK)?\s*\(|ParseGermanDecimal(OK)?\s*\(|parseStoredFloatString\s*\(|std::sto[dfl]d?\s*\(|\bstrto[dfl]d?\s*\(|\bato[fil]\s*\()");
  const std::map<std::string, std::string> erlaubt = {
      {"anfrage.cpp", "the shared reader itself: a rate already read by its column's rule"},
      {"statisch.cpp", "the weight of an Accept-Encoding header"},
      {"kunden/geocode.cpp", "the coordinates the map script sends, and the shortest text of one"},
      {"buchhaltung/buchung_neu.cpp", "the amount a link fills into the new booking's form, read again on its post"},
      {"buchhaltung/buchung_ansicht.cpp", "the figures a redirect shows in its notice, never stored"},
      {"belege/pdf_vorschau.cpp", "the figures of a preview, never stored"},
      {"belege/liquiditaet.cpp", "the floor of the liquidity preview, never stored"},
      {"bank/schnell.cpp", "the amount of a bank line as the import wrote it"},
      {"belege/rechnung_aufteilen.cpp", "the shares of a split, refused when no number and checked to add up"},
      {"projekte/aufmass.cpp", "the rate of a measurement, refused unless one of the rates the form offers"},
      {"kunden/customers_werte.cpp", "the value that fills the form again; the post is read strictly"},
      {"artikel/products_form.cpp", "the values that fill the form again; the post is read strictly"},
      {"bank/zeilen.cpp", "the year and month of a booking day already checked as YYYY-MM-DD"},
  };
  std::set<std::string> gefunden;
  for (const auto& e : fs::recursive_directory_iterator(web)) {
    const std::string pfad = fs::relative(e.path(), web).generic_string();
    if (!e.is_regular_file() || e.path().extension() != ".cpp" || pfad.ends_with("_test.cpp")) continue;
    if (std::regex_search(testutil::readFile(e.path()), selbst)) gefunden.insert(pfad);
  }
  for (const auto& datei : gefunden)
    EXPECT_TRUE(erlaubt.count(datei)) << datei << " liest eine Zahl selbst statt durch die gemeinsamen Leser";
  // a file that no longer reads by hand leaves the list
  for (const auto& [datei, grund] : erlaubt) EXPECT_TRUE(gefunden.count(datei)) << datei << ": " << grund;
}

}  // namespace
}  // namespace kh::web
