// Every amount a form, a line editor or an import writes is held to its
// column: at the column's maximum it is stored, one cent above it is
// refused beside its field with the input kept and nothing stored, the same
// on both engines. Numbers and dates of the bank account and measurement
// forms are read as the booking form reads them.
#include <gtest/gtest.h>

#include <regex>

#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "gaeb/gaeb.h"
#include "betriebe/stamm/nummernkreise.h"
#include "dataimport/dataimport.h"
#include "schema/spalten.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::formular;

// Posts forms through a logged-in browser, or calls repositories directly, with figures at and
// past a column's limit, then checks three things: the wording of the refusal, the row count
// before and after, and the stored value. The tests share one kind of prepared state, a fresh
// environment with a business and a user, which exists once per engine, so each test body runs
// against both. Most tests are tables of cases walked by one loop; a case that is refused must
// leave its table as it was, because later cases and queries count on that. Amounts are typed in
// German notation, with points for thousands and a comma for decimals, while the stored values are
// compared as doubles.
constexpr const char* kMaximum = "9.999.999.999,99";
// Exactly 0,01 more than kMaximum, and the first amount with eleven digits before the comma.
constexpr const char* kCentDarueber = "10.000.000.000,00";
// The text has no closing full stop, so it can be searched for inside a page; the import test adds
// the stop itself, where it compares whole messages.
constexpr const char* kMeldung = "Der Betrag ist zu groß (höchstens 9.999.999.999,99 €)";

// The starting state of each test: an environment with one business and the user chef, already
// logged in. The browser is bound to this object itself, so it works on the same server and
// database as the direct SQL of the tests.
struct GrenzStand : testbasis::Umgebung {
  Browser chef{*this};
  int64_t firma = 0;
  explicit GrenzStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // The switch to MariaDB has to come before the business and the user are created, otherwise
    // their rows would land in the database used before it. With a null pointer the environment
    // keeps its default database.
    if (mariadb) aufMariaDB(*mariadb, "kh_betragsgrenzen");
    firma = betrieb("Grenz GmbH");
    benutzer("chef", R"({"*":true})");
    // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor. A failed login is reported here, and the posts that follow would then fail as
    // well.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // A supplier's invoice of 100 net and 19 VAT, as it is taken down.
  static betriebe::eingang::IncomingInvoiceInput eingangsrechnung(const std::string& nummer) {
    // The three totals agree with each other (100 + 19 = 119), so a test that changes one thing
    // about this invoice is refused for that thing and not for its sums.
    betriebe::eingang::IncomingInvoiceInput in;
    in.VendorName = "Lieferant";
    in.InvoiceNumber = nummer;
    in.InvoiceDate = "2026-03-02";
    in.TotalNet = 100;
    in.TotalTax = 19;
    in.TotalGross = 119;
    return in;
  }
  // A draft invoice of the business to a new customer.
  int64_t entwurf() {
    // The draft needs a customer's id, so the customer is inserted first and its generated id is
    // carried into the input.
    const int64_t kunde =
        db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-G', 'Grenzkunde')").lastInsertId;
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-02";
    in.TaxRate = 19;
    betriebe::DocumentItemInput p;
    p.Name = "Erste Position";
    p.Quantity = 1;
    p.UnitPriceNet = 10;
    p.TaxRate = 19;
    in.Items.push_back(p);
    // Returns the id of the new document, which the caller puts into the address of the line
    // editor. The draft already holds one line, so a test that adds another must count from there
    // and not from zero.
    return betriebe::NeuesDocumentRepository(db, dir.file("uploads")).createTyped(firma, "invoice", in);
  }
};

// Ties the tests to GrenzStand: stand() hands each test body its prepared state, on the engine
// chosen by the test parameter.
class Betragsgrenzen : public AufBeidenDatenbanken<GrenzStand> {};

// Reads a single number. NULL becomes -1, which no expected amount here equals, so a column left
// empty fails the comparison instead of passing as 0.
double wert(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  auto r = db.queryRow(sql, p);
  return r.at(0).isNull() ? -1 : r.get<double>(0);
}

// The message in the form's field feedback, beside the field.
bool nebenDemFeld(const std::string& seite, const std::string& id, const std::string& text) {
  // The id goes into the pattern unescaped, which holds as long as ids consist of letters and
  // hyphens. The text is captured up to the next tag and compared as it stands in the HTML, so a
  // message with escaped characters has to be searched for in its escaped form or by a part
  // without them.
  const std::regex muster("<div class=\"invalid-feedback[^\"]*\" id=\"" + id + "-fehler\">([^<]*)</div>");
  std::smatch m;
  return std::regex_search(seite, m, muster) && m[1].str().find(text) != std::string::npos;
}

// Each case posts the same form twice, first with the amount one cent too high, then at the
// maximum. The second post proves that the first was refused for the amount alone, since nothing
// else differs between them.
TEST_P(Betragsgrenzen, AmMaximumGespeichertEinenCentDarueberAbgelehnt) {
  GrenzStand& s = stand();
  // The ids of the tax rates are looked up by code, so the test does not depend on the order in
  // which the rates were created.
  const std::string ust19 = std::to_string(testutil::zahl(s.db, "SELECT `id` FROM `tax_rates` WHERE `code` = 'USt19'"));
  const std::string ust0 = std::to_string(testutil::zahl(s.db, "SELECT `id` FROM `tax_rates` WHERE `code` = 'USt0'"));
  const std::string rechnung = std::to_string(s.entwurf());
  struct Fall {
    std::string name, pfad;
    std::vector<std::pair<std::string, std::string>> felder;
    std::string feld;                  // the field carrying the amount
    std::string feldID;                // its id where the message stands beside it ("" for the line editor)
    std::string zaehlen, gespeichert;  // the rows, and the stored amount of the new one
  };
  // Each case brings a complete form except for the amount under test. The queries for the stored
  // value pick the new row by its own SKU or article number; the invoice line has none, so the
  // highest id is taken, because the draft's first line is in the same table.
  const std::vector<Fall> faelle = {
      {"Artikel netto",
       "/betriebe/products/new",
       // without VAT the gross the net gives fits beside it
       {{"sku", "G-1"}, {"name", "Grenzartikel"}, {"type", "physical"}, {"tax_rate", "0"}, {"tax_rate_id", ust0},
        {"is_active", "1"}},
       "price_net",
       "p-net",
       "SELECT COUNT(*) FROM `products`",
       "SELECT `price_net` FROM `products` WHERE `sku` = 'G-1'"},
      {"Artikel brutto",
       "/betriebe/products/new",
       // the net comes from the gross (a net given beside it must agree)
       {{"sku", "G-2"}, {"name", "Grenzartikel 2"}, {"type", "physical"}, {"tax_rate", "19"}, {"tax_rate_id", ust19},
        {"is_active", "1"}},
       "price_gross",
       "p-gross",
       "SELECT COUNT(*) FROM `products`",
       "SELECT `price_gross` FROM `products` WHERE `sku` = 'G-2'"},
      {"Artikel EK",
       "/betriebe/products/new",
       {{"sku", "G-3"}, {"name", "Grenzartikel 3"}, {"type", "physical"}, {"tax_rate", "19"}, {"tax_rate_id", ust19},
        {"price_net", "1"}, {"is_active", "1"}},
       "cost_price",
       "p-cost",
       "SELECT COUNT(*) FROM `products`",
       "SELECT `cost_price` FROM `products` WHERE `sku` = 'G-3'"},
      {"Abo-Produkt",
       "/subscriptions/products/new",
       {{"article_number", "ABO-G1"}, {"name", "Grenzabo"}, {"type", "service"}, {"tax_rate", "19"},
        {"billing_period", "month"}, {"start_date_rule", "order_date"}},
       "price_net",
       "ap-netto",
       "SELECT COUNT(*) FROM `subscription_products`",
       "SELECT `price_net` FROM `subscription_products` WHERE `article_number` = 'ABO-G1'"},
      {"Rechnungsposition",
       "/betriebe/invoices/" + rechnung + "/items/new",
       {{"_ajax", "1"}, {"name", "Grenzposition"}, {"quantity", "1"}, {"tax_rate", "0"}, {"tax_category", "Z"},
        {"unit_code", "C62"}},
       "unit_price_net",
       "",
       "SELECT COUNT(*) FROM `document_items` WHERE `document_id` = " + rechnung,
       "SELECT `unit_price_net` FROM `document_items` WHERE `document_id` = " + rechnung + " ORDER BY `id` DESC LIMIT 1"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t vorher = testutil::zahl(s.db, f.zaehlen);
    // A copy, since the case is const. The amount is appended last, and the second post relies on
    // that position when it replaces it.
    auto felder = f.felder;
    felder.emplace_back(f.feld, kCentDarueber);
    auto r = s.chef.postForm(f.pfad, formular(felder));
    // Both statuses count as a refusal, because the cases go through ordinary pages as well as the
    // line editor; the message and the row count decide.
    EXPECT_TRUE(r.status == 200 || r.status == 400) << r.status << r.body.substr(0, 400);
    EXPECT_TRUE(enthaelt(r.body, kMeldung)) << r.body.substr(0, 3000);
    if (!f.feldID.empty()) {
      EXPECT_TRUE(nebenDemFeld(r.body, f.feldID, kMeldung)) << r.body.substr(0, 3000);
      // The input must come back exactly as typed, points and comma included, not reformatted or
      // emptied.
      EXPECT_TRUE(enthaelt(r.body, std::string("value=\"") + kCentDarueber + "\""));
    }
    EXPECT_EQ(testutil::zahl(s.db, f.zaehlen), vorher);

    // The last pair is the amount appended above, so only its value changes. Anything added to the
    // list after the amount would be overwritten here instead.
    felder.back().second = kMaximum;
    r = s.chef.postForm(f.pfad, formular(felder));
    EXPECT_TRUE(r.status == 303 || r.status == 200) << r.body.substr(0, 2000);
    // Exactly one row more than before both posts: the refused one left nothing behind, and the
    // accepted one was stored once.
    EXPECT_EQ(testutil::zahl(s.db, f.zaehlen), vorher + 1) << r.body.substr(0, 2000);
    // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, which is less than
    // 0.00001 at this size, so a value one cent off still fails.
    EXPECT_DOUBLE_EQ(wert(s.db, f.gespeichert), 9999999999.99);
  }

  // A gross price derived from a net price at the limit would not fit: the
  // net field says so, and nothing is stored.
  const int64_t artikel = testutil::zahl(s.db, "SELECT COUNT(*) FROM `products`");
  auto r = s.chef.postForm("/betriebe/products/new",
                           formular({{"sku", "G-9"}, {"name", "Abgeleitet"}, {"type", "physical"}, {"tax_rate", "19"},
                                     {"tax_rate_id", ust19}, {"price_net", kMaximum}, {"is_active", "1"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(nebenDemFeld(r.body, "p-net", "der Bruttopreis daraus wären 11.899.999.999,99 €")) << r.body.substr(0, 3000);
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `products`"), artikel);

  // The article import: the same bounds for the same columns.
  testutil::TempDir ordner;
  // The import holds a pointer to the numbering, so the numbering is declared first and outlives
  // it.
  betriebe::Numbering nummern(s.db);
  dataimport::Repository imp(s.db, &nummern);
  imp.TempDir = (ordner.path() / "vorschau").string();
  // Two rows under one header: the first has both prices at the maximum, the second a net price
  // one cent above it.
  const int64_t id = imp.StartAnalysis("products", "g.ods", "", false, false, {"SKU", "Artikel", "VK netto", "VK brutto"},
                                       {{{"SKU", "GI-1"}, {"Artikel", "Import"}, {"VK netto", kMaximum}, {"VK brutto", kMaximum}},
                                        {{"SKU", "GI-2"}, {"Artikel", "Import"}, {"VK netto", kCentDarueber}}},
                                       0);
  const auto c = imp.Commit(id);
  EXPECT_EQ(c.Errors, std::vector<std::string>{"Zeile 3: Spalte „VK netto“: " + std::string(kMeldung) + "."});
  // The good row is stored although the row after it is refused, so one bad line does not undo the
  // import of the others.
  EXPECT_DOUBLE_EQ(wert(s.db, "SELECT `price_net` FROM `products` WHERE `sku` = 'GI-1'"), 9999999999.99);
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `products` WHERE `sku` = 'GI-2'"), 0);
}

// The bank account and measurement forms: what the booking form refuses is
// refused here too, beside its field, with the input kept and nothing stored.
TEST_P(Betragsgrenzen, BankkontoUndAufmassPruefenZahlenUndDaten) {
  GrenzStand& s = stand();
  ASSERT_EQ(s.chef.postForm("/projects/new", formular({{"name", "Grenzprojekt"}, {"status", "active"},
                                                       {"betrieb_id", std::to_string(s.firma)}}))
                .status,
            303);
  // The project was inserted just before, so the highest id is its id; the measurement addresses
  // below are built from it.
  const std::string projekt = std::to_string(testutil::zahl(s.db, "SELECT MAX(`id`) FROM `erp_projects`"));
  // The fields common to all bank account cases. On their own they make a valid account, so each
  // case is refused for the one field it adds.
  const std::vector<std::pair<std::string, std::string>> konto = {
      {"name", "Grenzbank"}, {"account_holder", "Grenz GmbH"}, {"iban", "DE02120300000000202051"}};
  // eingabe is a text that must stand in some value attribute of the page shown again. It need not
  // be the refused figure: the tax rate cases look for the title or the price, which shows that
  // the other fields are kept too.
  struct Fall {
    std::string name, pfad;
    std::vector<std::pair<std::string, std::string>> felder;
    std::string feldID, meldung, eingabe, zaehlen;
  };
  // Takes the list by value and returns the extended copy, so konto stays unchanged for the next
  // case and calls can be nested to add two fields.
  auto mit = [](std::vector<std::pair<std::string, std::string>> f, const std::string& k, const std::string& v) {
    f.emplace_back(k, v);
    return f;
  };
  const std::vector<Fall> faelle = {
      {"Saldo 10^20", "/finance/bank-accounts/new", mit(konto, "opening_balance", "100000000000000000000"), "bk-saldo",
       "Der Betrag ist zu groß (höchstens 99.999.999.999,99 €)", "100000000000000000000",
       "SELECT COUNT(*) FROM `bank_accounts`"},
      {"Saldo NaN", "/finance/bank-accounts/new", mit(konto, "opening_balance", "NaN"), "bk-saldo",
       "«NaN» ist keine gültige Zahl", "NaN", "SELECT COUNT(*) FROM `bank_accounts`"},
      {"Datum 31. Februar", "/finance/bank-accounts/new", mit(konto, "opening_balance_date", "2026-02-31"),
       "bk-saldodatum", "«2026-02-31» ist kein gültiges Datum", "2026-02-31", "SELECT COUNT(*) FROM `bank_accounts`"},
      {"Datum Auszeichnung", "/finance/bank-accounts/new", mit(konto, "opening_balance_date", "<b>x</b>"),
       "bk-saldodatum", "ist kein gültiges Datum", "&lt;b&gt;x&lt;/b&gt;", "SELECT COUNT(*) FROM `bank_accounts`"},
      {"Datum 1,2,3", "/finance/bank-accounts/new", mit(konto, "opening_balance_date", "1,2,3"), "bk-saldodatum",
       "«1,2,3» ist kein gültiges Datum", "1,2,3", "SELECT COUNT(*) FROM `bank_accounts`"},
      {"Aufmaß Satz 1e20", "/projects/" + projekt + "/aufmass/new",
       {{"title", "Estrich"}, {"unit_code", "MTK"}, {"unit_price", "24,90"}, {"tax_rate", "1e20"}}, "am-steuer",
       "«1e20» ist kein Steuersatz dieses Betriebs (erlaubt: ", "Estrich",
       "SELECT COUNT(*) FROM `project_measurements`"},
      {"Aufmaß Satz 1e40", "/projects/" + projekt + "/aufmass/new",
       {{"title", "Estrich"}, {"unit_code", "MTK"}, {"unit_price", "24,90"}, {"tax_rate", "1e40"}}, "am-steuer",
       "«1e40» ist kein Steuersatz dieses Betriebs", "24,90", "SELECT COUNT(*) FROM `project_measurements`"},
      {"Aufmaß Satz 5", "/projects/" + projekt + "/aufmass/new",
       {{"title", "Estrich"}, {"unit_code", "MTK"}, {"unit_price", "24,90"}, {"tax_rate", "5"}}, "am-steuer",
       "«5» ist kein Steuersatz dieses Betriebs", "Estrich", "SELECT COUNT(*) FROM `project_measurements`"},
      {"Aufmaß Preis", "/projects/" + projekt + "/aufmass/new",
       {{"title", "Estrich"}, {"unit_code", "MTK"}, {"unit_price", "100000000000000000000"}, {"tax_rate", "19"}},
       "am-preis", "Der Betrag ist zu groß (höchstens 99.999.999,99 €)", "100000000000000000000",
       "SELECT COUNT(*) FROM `project_measurements`"},
      {"Aufmaß Preis 1e20", "/projects/" + projekt + "/aufmass/new",
       {{"title", "Estrich"}, {"unit_code", "MTK"}, {"unit_price", "1e20"}, {"tax_rate", "19"}}, "am-preis",
       "«1e20» ist keine gültige Zahl (bitte ohne Exponent angeben)", "1e20",
       "SELECT COUNT(*) FROM `project_measurements`"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t vorher = testutil::zahl(s.db, f.zaehlen);
    const auto r = s.chef.postForm(f.pfad, formular(f.felder));
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 400);
    // The message must stand in the feedback of the field named by the case; the same text
    // elsewhere on the page would not do.
    EXPECT_TRUE(nebenDemFeld(r.body, f.feldID, f.meldung)) << r.body.substr(0, 4000);
    EXPECT_TRUE(enthaelt(r.body, "value=\"" + f.eingabe + "\"")) << r.body.substr(0, 4000);
    EXPECT_EQ(testutil::zahl(s.db, f.zaehlen), vorher);
  }
  // The rates the refusal names, each once however many of the business's
  // rates carry it.
  for (const char* code : {"U19A", "U19B"})
    s.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `is_active`) VALUES (?, ?, 'Auch 19', 19, 1)",
              {s.firma, code});
  {
    // The business now has two more rates of 19 percent, so a list built from the rows without
    // merging equal rates would name 19 % more than once.
    const auto a = s.chef.postForm("/projects/" + projekt + "/aufmass/new",
                                   formular({{"title", "Estrich"}, {"unit_code", "MTK"}, {"tax_rate", "5"}}));
    const size_t p = a.body.find("«5» ist kein Steuersatz dieses Betriebs (erlaubt: ");
    // ASSERT, because the position is used for substr next, which throws when given npos.
    ASSERT_NE(p, std::string::npos);
    // Cuts out the text from the message to its closing bracket, so that a 19 % elsewhere on the
    // page, such as in a select box, is not counted.
    const std::string liste = a.body.substr(p, a.body.find(')', p) - p);
    size_t neunzehn = 0;
    for (size_t i = liste.find("19 %"); i != std::string::npos; i = liste.find("19 %", i + 1)) ++neunzehn;
    EXPECT_EQ(neunzehn, 1u) << liste;
  }
  // The same forms take what the booking form takes.
  auto r = s.chef.postForm("/finance/bank-accounts/new",
                           formular(mit(mit(konto, "opening_balance", "1.234,56"), "opening_balance_date", "31.12.2025")));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 2000);
  // Looking up the account by name works because all refused cases used the same name and stored
  // nothing, leaving this one row.
  auto b = s.db.queryRow("SELECT `opening_balance`, `opening_balance_date` FROM `bank_accounts` WHERE `name` = 'Grenzbank'");
  EXPECT_DOUBLE_EQ(b.get<double>(0), 1234.56);
  // Only the first ten characters are compared, so a time after the date, if the engine gives one,
  // plays no part.
  EXPECT_EQ(b.get<std::string>(1).substr(0, 10), "2025-12-31");
  r = s.chef.postForm("/projects/" + projekt + "/aufmass/new",
                      formular({{"title", "Estrich"}, {"unit_code", "MTK"}, {"unit_price", "24,90"}, {"tax_rate", "7"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_DOUBLE_EQ(wert(s.db, "SELECT `tax_rate` FROM `project_measurements` WHERE `project_id` = ?", {std::stoll(projekt)}), 7);
}

// A figure with one place more than its column keeps, at every door that
// takes money or a measure typed by a user: refused naming the field by its
// label, nothing stored (no payment, no posting, no line); the figure
// with the places the column keeps is taken as typed.
TEST_P(Betragsgrenzen, EineStelleZuVielAnJederTuer) {
  // The records are mostly written by SQL, which puts them directly into the state each door
  // expects without going through the steps that lead there.
  GrenzStand& s = stand();
  const int64_t kunde =
      s.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-Z', 'Zahler')").lastInsertId;
  // Locked, open and with 119 to pay, so a payment of about 1,50 is plausible and only the third
  // decimal place can be the reason for the refusal.
  const std::string rechnung = std::to_string(
      s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`customer_id`, `status`, `is_locked`, `total_gross`) VALUES (?, 'invoice', 'RE-Z1', "
                "'2026-03-02', ?, 'open', 1, 119)",
                {s.firma, kunde})
          .lastInsertId);
  const std::string eingang = std::to_string(betriebe::eingang::IncomingInvoiceRepository(s.db, s.dir.file("uploads"))
                                                 .Create(s.firma, GrenzStand::eingangsrechnung("ER-Z1")));
  // Set to booked directly, so the payment form meets an invoice that is past its entry stage.
  s.db.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ?", {eingang});
  const std::string projekt = std::to_string(
      s.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `status`) VALUES ('P-Z', "
                "'Stellen', ?, 'active')",
                {s.firma})
          .lastInsertId);
  const std::string aufmass = std::to_string(
      s.db.exec("INSERT INTO `project_measurements` (`project_id`, `title`) VALUES (?, 'Estrich')", {projekt})
          .lastInsertId);
  const std::string zeile = "/projects/" + projekt + "/aufmass/" + aufmass + "/zeile";
  // Payments and bookings are added into one number, so a refused payment that still left a row in
  // either table shows up.
  const std::string zahlungen = "SELECT (SELECT COUNT(*) FROM `payments`) + (SELECT COUNT(*) FROM `bookings`)";
  const std::string zeilen = "SELECT COUNT(*) FROM `project_measurement_lines`";
  struct Fall {
    std::string name, pfad;
    std::vector<std::pair<std::string, std::string>> felder;
    std::string meldung, zaehlen;
  };
  // Each figure has exactly one place too many for its column: three where an amount keeps 2, four
  // where factor and length keep 3, five where the unit price keeps 4. All of them are small, so
  // no upper limit comes into play.
  const std::vector<Fall> faelle = {
      {"Zahlung", "/betriebe/invoices/" + rechnung + "/payment",
       {{"amount", "1,505"}, {"payment_date", "2026-03-05"}, {"method", "bank_transfer"}},
       "„Betrag“: «1,505» hat zu viele Nachkommastellen (höchstens 2).", zahlungen},
      {"Zahlung einer Eingangsrechnung", "/betriebe/incoming/" + eingang + "/payment",
       {{"amount", "1,505"}, {"payment_date", "2026-03-05"}},
       "„Betrag“: «1,505» hat zu viele Nachkommastellen (höchstens 2).", zahlungen},
      {"Aufmaßzeile Anzahl", zeile, {{"description", "Flur"}, {"factor", "1,1255"}},
       "„Faktor“: «1,1255» hat zu viele Nachkommastellen (höchstens 3).", zeilen},
      {"Aufmaßzeile Länge", zeile, {{"description", "Flur"}, {"factor", "1"}, {"length", "2,0005"}},
       "„Länge“: «2,0005» hat zu viele Nachkommastellen (höchstens 3).", zeilen},
      {"Aufmaß Einzelpreis", "/projects/" + projekt + "/aufmass/new",
       {{"title", "Putz"}, {"unit_code", "MTK"}, {"unit_price", "24,90001"}, {"tax_rate", "19"}},
       "„Einzelpreis netto“: «24,90001» hat zu viele Nachkommastellen (höchstens 4).",
       "SELECT COUNT(*) FROM `project_measurements`"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t vorher = testutil::zahl(s.db, f.zaehlen);
    const auto r = s.chef.postForm(f.pfad, formular(f.felder));
    std::string gezeigt = r.body;
    // Some doors answer with the page itself, others redirect and show the message on the next
    // page. The redirect is followed with the same browser, so that a message tied to its session
    // is found, and both bodies are searched together.
    if (r.status == 303) gezeigt += s.chef.get(r.location()).body;
    EXPECT_TRUE(enthaelt(gezeigt, f.meldung)) << r.status << " " << gezeigt.substr(0, 3000);
    EXPECT_EQ(testutil::zahl(s.db, f.zaehlen), vorher);
  }
  // the places the line keeps are taken as typed
  ASSERT_EQ(s.chef.postForm(zeile, formular({{"description", "Flur"}, {"factor", "1,125"}, {"length", "2,005"}})).status,
            303);
  // No WHERE is needed: the refused lines stored nothing, so this is the only line in the table.
  const auto z = s.db.queryRow("SELECT `factor`, `length`, `quantity` FROM `project_measurement_lines`");
  EXPECT_DOUBLE_EQ(z.get<double>(0), 1.125);
  EXPECT_DOUBLE_EQ(z.get<double>(1), 2.005);
  // 1,125 × 2,005 = 2,255625, which is stored rounded to three places as 2,256.
  EXPECT_DOUBLE_EQ(z.get<double>(2), 2.256);
}

// Vehicles and premises: each number is held to its own column (distances,
// areas and day rates are narrow) and each date is a real day, refused with
// the field named and nothing stored; at the column's maximum it is stored.
TEST_P(Betragsgrenzen, FahrzeugUndRaumHaltenIhreSpalten) {
  GrenzStand& s = stand();
  // Valid base forms for a vehicle and a room. Each case adds a single field to one of them, so
  // the refusal can only come from that field.
  const std::vector<std::pair<std::string, std::string>> wagen = {
      {"name", "Kombi"}, {"acquisition_type", "purchase"}, {"private_use_method", "none"},
      {"drive_type", "combustion"}, {"is_active", "1"}};
  const std::vector<std::pair<std::string, std::string>> raum = {
      {"name", "Werkstatt"}, {"premise_type", "workshop"}, {"ownership", "rented"}, {"deduction_method", "full"}};
  // fahrzeug chooses both the form to post to and the table whose rows are counted.
  struct Fall {
    std::string name;
    bool fahrzeug;
    std::string feld, wert, meldung;
  };
  // The point separates thousands, so 100.000 is a hundred thousand kilometres and 10.000 ten
  // thousand euros a day. The figures for distance, area and day rate are the next round number
  // above their limits, while the list price is far beyond any.
  const std::vector<Fall> faelle = {
      {"Erstnutzung 31. Februar", true, "first_use_date", "2026-02-31", "„Erstnutzung“: «2026-02-31» ist kein gültiges Datum"},
      {"Nutzungsende Text", true, "use_end_date", "1,2,3", "„Ende der Nutzung“: «1,2,3» ist kein gültiges Datum"},
      {"Entfernung über der Spalte", true, "commute_km", "100.000", "„Entfernung Wohnung–Betriebsstätte (km, einfach)“: «100.000» – Die Menge ist zu groß (höchstens 99.999,9)"},
      {"Listenpreis 10^20", true, "gross_list_price", "100000000000000000000", "„Bruttolistenpreis (€)“: «100000000000000000000» – Der Betrag ist zu groß"},
      {"Anschaffung 30. Februar", false, "acquisition_date", "30.02.2026", "„Anschaffung“: «30.02.2026» ist kein gültiges Datum"},
      {"Fläche über der Spalte", false, "total_sqm", "1.000.000", "„Gesamtfläche m²“: «1.000.000» – Die Menge ist zu groß (höchstens 999.999,99)"},
      {"Tagessatz über der Spalte", false, "day_flat_rate_amount", "10.000", "„€ je Tag“: «10.000» – Der Betrag ist zu groß (höchstens 9.999,99 €)"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string tabelle = f.fahrzeug ? "betrieb_vehicles" : "betrieb_premises";
    const int64_t vorher = testutil::zahl(s.db, "SELECT COUNT(*) FROM `" + tabelle + "`");
    auto felder = f.fahrzeug ? wagen : raum;
    felder.emplace_back(f.feld, f.wert);
    const auto r = s.chef.postForm(f.fahrzeug ? "/betriebe/vehicles/new" : "/betriebe/premises/new", formular(felder));
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 400);
    EXPECT_TRUE(enthaelt(r.body, f.meldung)) << r.body.substr(0, 4000);
    EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `" + tabelle + "`"), vorher);
  }
  // Starts again from the base form, since the cases above worked on their own copies. 2028 is a
  // leap year, so 29.02.2028 is a real day, in contrast to the 30 and 31 February refused above.
  auto felder = wagen;
  felder.insert(felder.end(), {{"commute_km", "99.999,9"}, {"first_use_date", "29.02.2028"}});
  auto r = s.chef.postForm("/betriebe/vehicles/new", formular(felder));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 3000);
  auto v = s.db.queryRow("SELECT `commute_km`, `first_use_date` FROM `betrieb_vehicles` WHERE `name` = 'Kombi'");
  EXPECT_DOUBLE_EQ(v.get<double>(0), 99999.9);
  EXPECT_EQ(v.get<std::string>(1).substr(0, 10), "2028-02-29");
  felder = raum;
  // Both narrow columns are filled to their maximum in one post, so neither limit is drawn a step
  // too low.
  felder.insert(felder.end(), {{"total_sqm", "999.999,99"}, {"day_flat_rate_amount", "9.999,99"}});
  r = s.chef.postForm("/betriebe/premises/new", formular(felder));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 3000);
  auto p = s.db.queryRow("SELECT `total_sqm`, `day_flat_rate_amount` FROM `betrieb_premises` WHERE `name` = 'Werkstatt'");
  EXPECT_DOUBLE_EQ(p.get<double>(0), 999999.99);
  EXPECT_DOUBLE_EQ(p.get<double>(1), 9999.99);
}

// The values the program derives (a document's totals from its lines, a
// GAEB item's prices from the file, an incoming line from what is read)
// are held to their columns before they are written: refused naming the
// field, nothing stored, alike on SQLite and MariaDB.
TEST_P(Betragsgrenzen, AbgeleiteteWerteAufBeidenEnginesGleich) {
  // This test calls the repositories without a form, which shows that the limits hold there too
  // and not only where typed input is read.
  GrenzStand& s = stand();
  auto zahl = [&](const char* sql) { return testutil::zahl(s.db, sql); };
  {
    const int64_t kunde =
        s.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-S', 'Summe')").lastInsertId;
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-02";
    // With a rate of 0 there is no tax on top, so the net sum alone takes the document past its
    // limit.
    in.TaxRate = 0;
    // twelve lines each within its columns, together past the document's
    for (int i = 0; i < 12; ++i) {
      betriebe::DocumentItemInput p;
      p.Name = "Groß";
      p.Quantity = 10;
      p.UnitPriceNet = 9999999999.99;
      p.TaxRate = 0;
      in.Items.push_back(p);
    }
    const int64_t vorher = zahl("SELECT COUNT(*) FROM `documents`");
    const std::string text = testutil::fehlerText(
        [&] { betriebe::NeuesDocumentRepository(s.db, s.dir.file("uploads")).createTyped(s.firma, "invoice", in); });
    EXPECT_NE(text.find("„Summe netto“: Der Betrag ist zu groß"), std::string::npos) << text;
    // The sum is known only from all lines together, so the unchanged count shows that no document
    // was left behind when it turned out too large.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents`"), vorher);
  }
  {
    gaeb::Dokument d;
    d.Phase = "84";
    gaeb::Knoten k;
    k.Art = "position";
    k.OZ = "01.0010";
    k.Kurztext = "Mauerwerk";
    k.Menge = 1;
    k.EP = 10000000000.00;
    k.HatEP = true;
    d.Knoten.push_back(k);
    const int64_t vorher = zahl("SELECT COUNT(*) FROM `gaeb_lvs`");
    const std::string text =
        testutil::fehlerText([&] { betriebe::GaebRepository(s.db).Importieren(s.firma, &d, "LV", "", "", 0, 0, 0); });
    // The item is named by its number from the file, so the user can find it in a long list.
    EXPECT_NE(text.find("„Position 01.0010, Einheitspreis“: Der Betrag ist zu groß"), std::string::npos) << text;
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM `gaeb_lvs`"), vorher);
  }
  {
    // The header totals stay at 100, 19 and 119 and fit their columns; only the price of the added
    // line is too large, and the message must name that line, counted from 1.
    betriebe::eingang::IncomingInvoiceInput in = GrenzStand::eingangsrechnung("E-1");
    betriebe::eingang::IncomingInvoiceItemInput p;
    p.Description = "Teuer";
    p.Quantity = 1;
    p.UnitPriceNet = 50000000000.00;
    p.TaxRate = 19;
    in.Items.push_back(p);
    const int64_t vorher = zahl("SELECT COUNT(*) FROM `incoming_invoices`");
    const std::string text = testutil::fehlerText(
        [&] { betriebe::eingang::IncomingInvoiceRepository(s.db, s.dir.file("uploads")).Create(s.firma, in); });
    EXPECT_NE(text.find("„Position 1, Einzelpreis netto“: Der Betrag ist zu groß"), std::string::npos) << text;
    // The invoice's header row must be absent too, not just the refused line.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM `incoming_invoices`"), vorher);
  }
}

// Bool() runs each test of the suite twice, with false and with true, and datenbankName turns the
// value into the name shown for the run. Without this line the TEST_P bodies above would not run
// at all.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Betragsgrenzen, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
