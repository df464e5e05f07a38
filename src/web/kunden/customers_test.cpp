/*
 * Tests the customer pages from the outside: a logged-in browser posts forms and fetches pages,
 * and the result is checked in the answer, in the page after the redirect and in the database
 * tables. A shared environment with two businesses and an administrator is built anew for each
 * test that uses it. A second, restricted user shows what is hidden or refused. Small table-driven
 * tests cover the reading of numbers, prices and names without a browser. The last part watches
 * the SQL statements behind each tab and asks the database for their query plans.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <set>

#include "betriebe/kunden/kunden.h"
#include "betriebe/artikel/rabatte.h"
#include "httpd/helpers.h"
#include "httpd/http.h"
#include "betriebe/stamm/zugriff.h"
#include "fmtde/fmtde.h"
#include "testutil/datenbank.h"
#include "web/kunden/customers.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

using Felder = std::vector<std::pair<std::string, std::string>>;

// Builds a form body from pairs, so that test values may hold umlauts, blanks, line breaks or "&".
// Order and repeated names are kept, which the tests on refused input rely on.
std::string kundenKodiert(const Felder& f) {
  std::string out;
  // The separator is left out before the first pair: a=1 and b=2 give "a=1&b=2".
  for (const auto& [k, v] : f) out += (out.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  return out;
}

// The starting point of most tests here: two businesses, the administrator "chef" and a browser
// already logged in as him. The browser is bound to this environment, and the login needs the
// user, so the constructor creates him first.
struct KundenStand : Umgebung {
  int64_t betriebA = 0, betriebB = 0;
  Browser b{*this};

  KundenStand() {
    betriebA = betrieb("Alpha GmbH");
    betriebB = betrieb("Beta KG");
    // The quick creation takes its prefix from the business, so this is what makes its numbers
    // start with K.
    db.exec("UPDATE `betriebe` SET `customer_prefix` = 'K'");
    // The star grants every right, and no businesses are assigned, so this user sees those of
    // both.
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  int64_t zahl(const std::string& sql, db::Params p = {}) { return db.queryRow(sql, p).get<int64_t>(0); }
  std::string text(const std::string& sql, db::Params p = {}) { return db.queryRow(sql, p).get<std::string>(0); }
  // Stores an active customer of the first business directly through the repository, past the form
  // and its rules. Numbers have five digits here, so the first customer of a fresh database is
  // K00001.
  int64_t kunde(const std::string& firma, const std::string& vorname = "", const std::string& nachname = "") {
    betriebe::CustomerInput in;
    in.CompanyName = firma;
    in.FirstName = vorname;
    in.LastName = nachname;
    in.IsActive = true;
    return srv->Customers->Create(betriebA, "K", 5, in);
  }
};


// --- helpers ---------------------------------------------------------------------------

TEST(KundenWerte, atoiOrZero) {
  // Blanks around the number and a single sign are accepted. Everything else gives 0 and no error:
  // a thousands dot, trailing letters, a lone sign, and a value one above the largest int64_t.
  struct Fall {
    const char* ein;
    int64_t aus;
  } faelle[] = {{"3", 3},   {" 3 ", 3}, {"+7", 7},  {"-12", -12}, {"", 0},    {"abc", 0},
                {"1.000", 0}, {"+", 0}, {"--1", 0}, {"12a", 0},   {"9223372036854775807", 9223372036854775807},
                {"9223372036854775808", 0}};
  for (const auto& f : faelle) EXPECT_EQ(atoiOrZero(f.ein), f.aus) << f.ein;
}

// The company name wins unless it is blank after trimming; otherwise first and last name are
// joined, without a stray blank when one is missing.
TEST(KundenWerte, kundenAnzeigename) {
  EXPECT_EQ(kundenAnzeigename("  Meier AG ", "Hans", "Meier"), "Meier AG");
  EXPECT_EQ(kundenAnzeigename(" ", "Hans", "Meier"), "Hans Meier");
  EXPECT_EQ(kundenAnzeigename("", "", "Meier"), "Meier");
  EXPECT_EQ(kundenAnzeigename("", "Hans", ""), "Hans");
}

// The reading rules of the posted form: untrimmed whole numbers, decimal
// comma, tax treatment with the older single switch, the EPC-QR marker.
TEST(KundenWerte, FormularLesen) {
  // Reads a body as the server would: content type and length are set by hand because no browser
  // is involved, and the form must be parsed before the values are taken from it.
  auto lesen = [](const std::string& body) {
    auto req = httpd::newRequest("POST", "/betriebe/customers/new", body);
    req->header.set("Content-Type", "application/x-www-form-urlencoded");
    req->contentLength = int64_t(body.size());
    req->parseForm();
    return customerValuesFromRequest(*req);
  };
  // The blanks around the numbers are deliberate: the payment term and the price list are still
  // read, while the customer group is not.
  auto v = lesen(kundenKodiert({{"default_payment_terms_days", " 30"},
                                {"default_skonto_pct", "-2"},
                                {"price_list_id", " 3 "},
                                {"customer_group_id", " 3 "},
                                {"tax_treatment", "standard"},
                                {"epc_qr_marker", "1"}}));
  EXPECT_EQ(v.DefaultPaymentTermsDays, 30);
  // A refused percentage leaves 0 in its field and its reason in Zahlfehler, so a caller has to
  // look at that text and not at the number.
  EXPECT_EQ(v.DefaultSkontoPct, 0);
  EXPECT_EQ(v.Zahlfehler, "„Skonto (%)“: Der Prozentsatz muss zwischen 0 und 100 liegen.");
  EXPECT_EQ(v.PriceListID, 3);
  // The same " 3 " that gives price list 3 counts as no group here.
  EXPECT_EQ(v.CustomerGroupID, 0);
  // "standard" is kept as the empty treatment.
  EXPECT_EQ(v.TaxTreatment, "");
  EXPECT_FALSE(v.ReverseCharge13b);
  // The marker came without "epc_qr_shown", which is how an unticked box looks, so the code is
  // switched off.
  EXPECT_TRUE(v.EpcQrAus);

  // With "tax_treatment" missing, the older switch decides the treatment; the EPC-QR box is ticked
  // this time.
  v = lesen(kundenKodiert({{"default_skonto_pct", "2,5"}, {"reverse_charge_13b", "1"}, {"epc_qr_marker", "1"},
                           {"epc_qr_shown", "1"}}));
  EXPECT_DOUBLE_EQ(v.DefaultSkontoPct, 2.5);
  EXPECT_EQ(v.Zahlfehler, "");
  EXPECT_EQ(v.TaxTreatment, "reverse_charge");
  EXPECT_TRUE(v.ReverseCharge13b);
  EXPECT_FALSE(v.EpcQrAus);
  // the field present, even empty, wins over the older switch
  v = lesen(kundenKodiert({{"tax_treatment", ""}, {"reverse_charge_13b", "1"}}));
  EXPECT_EQ(v.TaxTreatment, "");
}

// --- list ------------------------------------------------------------------------------

TEST(KundenListe, SeitenFilterUndMarkup) {
  // 60 plain customers, one with markup in its name and one deactivated make 62 rows, of which the
  // list counts 61.
  KundenStand u;
  for (int i = 0; i < 60; ++i) u.kunde("Firma " + std::to_string(i));
  u.kunde("<b>Fett</b> & Co");
  int64_t weg = u.kunde("Verschwunden GmbH");
  // The last customer got number K00062, so searching for it by name and by number must both find
  // nothing.
  u.srv->Customers->Deactivate(weg);

  // Pages beyond the end fall back to the last one, and 0 or unreadable pages to the first. The
  // blank before the group's 3 becomes "+" in the link and then "&#43;" in the HTML.
  struct Fall {
    std::string ziel;
    std::string erwartet;
  } faelle[] = {{"/betriebe/customers?page=7", "Seite 3 von 3 (61 Einträge)"},
                {"/betriebe/customers?page=0", "Seite 1 von 3 (61 Einträge)"},
                {"/betriebe/customers?page=abc", "Seite 1 von 3 (61 Einträge)"},
                {"/betriebe/customers?q=Verschwunden", "Keine Kunden."},
                {"/betriebe/customers?q=K00062", "Keine Kunden."},
                {"/betriebe/customers?q=zzz", "Keine Kunden."},
                {"/betriebe/customers?q=Fett", "&lt;b&gt;Fett&lt;/b&gt; &amp; Co"},
                // a group with a blank filters nothing and travels raw in the page links
                {"/betriebe/customers?group=%203", "group=&#43;3&amp;shop="}};
  for (const auto& f : faelle) {
    auto a = u.b.get(f.ziel);
    ASSERT_EQ(a.status, 200) << f.ziel;
    EXPECT_TRUE(enthaelt(a.body, f.erwartet)) << f.ziel;
  }
  // The counterpart to the escaped name above: the raw tag must not appear as well.
  EXPECT_FALSE(enthaelt(u.b.get("/betriebe/customers?q=Fett").body, "<b>Fett</b>"));
}

// --- master form: create and update ------------------------------------------------

TEST(KundenFormular, AnlegenMitNummerAuditUndMandat) {
  // One post carries the customer, a mandate and both switches, so the test covers the record and
  // the steps that follow it together.
  KundenStand u;
  auto a = u.b.postForm("/betriebe/customers/new",
                        kundenKodiert({{"type", "company"},
                                       {"company_name", "Müller Bau GmbH"},
                                       {"default_payment_terms_days", "30"},
                                       {"sepa_enabled", "1"},
                                       {"sepa_betrieb_id", std::to_string(u.betriebA)},
                                       {"sepa_iban", "DE89 3704 0044 0532 0130 00"},
                                       {"sepa_account_holder", "Müller Bau GmbH"},
                                       {"sepa_sign_date", "2026-01-15"},
                                       {"nl_marker", "1"},
                                       {"newsletter_optout", "1"},
                                       {"epc_qr_marker", "1"}}));
  // Stops here on a refusal and prints the page, since every later check needs the stored
  // customer.
  ASSERT_EQ(a.status, 303) << a.body;
  int64_t id = u.zahl("SELECT `id` FROM `customers` WHERE `company_name` = 'Müller Bau GmbH'");
  EXPECT_EQ(a.location(), "/betriebe/customers/" + std::to_string(id) + "/edit?tab=master");
  // The first customer of a fresh database, numbered by the master form with five digits.
  EXPECT_EQ(u.text("SELECT `customer_number` FROM `customers` WHERE `id` = ?", {id}), "K00001");
  EXPECT_EQ(u.zahl("SELECT `default_payment_terms_days` FROM `customers` WHERE `id` = ?", {id}), 30);
  EXPECT_EQ(u.zahl("SELECT `newsletter_optout` FROM `customers` WHERE `id` = ?", {id}), 1);
  // The marker was posted without "epc_qr_shown", so the switch must be off for this customer.
  EXPECT_TRUE(u.srv->Customers->EpcQrDeaktiviert(id));
  // Posted in groups of four, stored without the blanks.
  EXPECT_EQ(u.text("SELECT `iban` FROM `customer_sepa_mandates` WHERE `customer_id` = ?", {id}),
            "DE89370400440532013000");
  // Exactly one entry: a second one would mean the creation was logged twice. The id is bound as
  // text because the audit receives it as text.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = 'customer' "
                   "AND `entity_id` = ?",
                   {std::to_string(id)}),
            1);
  // The message is shown on the page that the redirect leads to, so it has to be fetched to be
  // seen.
  auto seite = u.b.get(a.location());
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Kunde gespeichert."));
  EXPECT_TRUE(enthaelt(seite.body, "DE89370400440532013000"));
  u.srv->Customers->SpeichereLieferadresse(id, 0, {"Lager", "", "", "", "", "Lagerweg", "4", "89073", "Ulm", "DE"});
  // the delivery addresses stand with the master data, the mandates under "other"
  EXPECT_TRUE(enthaelt(u.b.get("/betriebe/customers/" + std::to_string(id) + "/edit?tab=master").body, "Lagerweg 4"));
  auto sonst = u.b.get("/betriebe/customers/" + std::to_string(id) + "/edit?tab=other");
  ASSERT_EQ(sonst.status, 200);
  // The business name may stand elsewhere on the page too, so it is searched for just in the 600
  // bytes from the mandate section on.
  auto ab = sonst.body.find("kunden-mandate");
  // Must hold before substr, which throws when the start lies beyond the end of the text.
  ASSERT_NE(ab, std::string::npos);
  EXPECT_TRUE(enthaelt(sonst.body.substr(ab, 600), "Alpha GmbH")) << sonst.body.substr(ab, 600);
}

// A refused input is shown again with its text and stores nothing: no
// customer, no mandate, no switch, no audit entry.
TEST(KundenFormular, FehlerSpeichertNichts) {
  KundenStand u;
  // Added to every case below: were a refused customer stored after all, or its further steps run,
  // the mandate and the switches would leave traces.
  const Felder sepa = {{"sepa_enabled", "1"},          {"sepa_betrieb_id", "0"},
                       {"sepa_iban", "DE89370400440532013000"}, {"sepa_account_holder", "X"},
                       {"sepa_sign_date", "2026-01-15"}, {"epc_qr_marker", "1"},
                       {"nl_marker", "1"},               {"newsletter_optout", "1"}};
  // The wrong fields of one case and the message they must lead to.
  struct Fall {
    Felder felder;
    std::string text;
  } faelle[] = {
      {{{"first_name", " "}}, "bitte Namen oder Firmennamen angeben"},
      {{{"company_name", "A"}, {"vat_id", "DE12345678X"}}, "die USt-IdNr. ist ungültig (Prüfziffer stimmt nicht)"},
      {{{"company_name", "A"}, {"invoice_format", "fax"}}, "„Rechnungen“: «fax» ist kein bekanntes Versandformat."},
      {{{"company_name", "A"}, {"tax_treatment", "intra_eu"}},
       "„Unternehmer in einem anderen EU-Staat“ setzt eine USt-IdNr. dieses Staats voraus (z. B. ATU12345678)"},
      {{{"company_name", "A"}, {"tax_treatment", "mond"}},
       "„Umsatzsteuerliche Behandlung“: «mond» ist keine der möglichen Behandlungen."},
      // choices and codes by the rules the importer holds them to
      {{{"company_name", "A"}, {"type", "gibtsnicht"}}, "„Art“: «gibtsnicht» ist keiner der möglichen Werte"},
      {{{"company_name", "A"}, {"currency", "XYZ"}}, "„Währung“: «XYZ» ist kein Währungscode nach ISO 4217"},
      {{{"company_name", "A"}, {"addr_country", "XX"}}, "„Land“: «XX» ist kein Ländercode nach ISO 3166"},
      {{{"company_name", "A"}, {"price_list_id", "987654"}}, "„Preisliste“: «987654» gibt es nicht."},
      {{{"company_name", "A"}, {"sepa_sign_date", "2026-02-31"}}, "„Unterschrieben am“: «2026-02-31» ist kein gültiges Datum"},
      {{{"company_name", "A"}, {"sepa_betrieb_id", "987654"}}, "„Betrieb“: «987654» gibt es nicht."},
      {{{"company_name", "A"}, {"email", "info"}}, "„E-Mail“: «info» ist keine gültige E-Mail-Adresse"},
      {{{"company_name", "A"}, {"email", "info@firma.de\nBcc: alle@firma.de"}}, "ist keine gültige E-Mail-Adresse"},
      {{{"company_name", "A"}, {"billing_email", "a@b@c.de"}},
       "„Rechnungs-E-Mail“: «a@b@c.de» ist keine gültige E-Mail-Adresse"},
      {{{"company_name", "A"}, {"default_skonto_pct", "150"}},
       "„Skonto (%)“: Der Prozentsatz muss zwischen 0 und 100 liegen."},
      {{{"company_name", "A"}, {"default_skonto_pct", "-5"}},
       "„Skonto (%)“: Der Prozentsatz muss zwischen 0 und 100 liegen."},
      {{{"company_name", "A"}, {"default_skonto_pct", "NaN"}}, "„Skonto (%)“: «NaN» ist keine gültige Zahl."},
      {{{"company_name", "A"}, {"default_skonto_days", "1e20"}},
       "„Skonto (Tage)“: «1e20» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      {{{"company_name", "A"}, {"default_payment_terms_days", "abc"}},
       "„Zahlungsziel (Tage)“: «abc» ist keine gültige Zahl."},
      {{{"company_name", "A"}, {"default_payment_terms_days", "99999"}},
       "„Zahlungsziel (Tage)“: Der Wert muss zwischen 0 und 3650 liegen."},
      {{{"company_name", "A"}, {"credit_limit", "1,2,3"}}, "„Kreditlimit“: «1,2,3» ist keine gültige Zahl."},
      {{{"company_name", "A"}, {"credit_limit", "1e309"}}, "„Kreditlimit“: «1e309» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      {{{"company_name", "A"}, {"credit_limit", "100000000000"}}, "„Kreditlimit“: Der Betrag ist zu groß"},
  };
  // Taken by value because the loop appends to the fields.
  for (auto f : faelle) {
    // The common fields go to the end, so a case's own "sepa_sign_date" or "sepa_betrieb_id"
    // stands first among two of the same name. The expected messages show that the first one
    // counts.
    f.felder.insert(f.felder.end(), sepa.begin(), sepa.end());
    auto a = u.b.postForm("/betriebe/customers/new", kundenKodiert(f.felder));
    // A refused form is shown again with 200; a redirect with 303 would mean that it was stored.
    ASSERT_EQ(a.status, 200) << f.text;
    // The page escapes its messages, so the expected text has to be escaped the same way before
    // comparing.
    EXPECT_TRUE(enthaelt(a.body, httpd::htmlEscape(f.text))) << f.text;
  }
  // Checked once after all cases, as any single one that stored something would raise a count
  // above 0.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customers`"), 0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_sepa_mandates`"), 0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'customer'"), 0);

  // the same on update: the stored customer keeps its switches
  int64_t id = u.kunde("Bestand AG");
  // The empty company name is the fault here; the mandate and the switches are filled in so that a
  // step run too early would show.
  auto a = u.b.postForm("/betriebe/customers/" + std::to_string(id) + "/edit",
                        kundenKodiert({{"company_name", ""}, {"epc_qr_marker", "1"}, {"nl_marker", "1"},
                                       {"newsletter_optout", "1"}, {"sepa_enabled", "1"},
                                       {"sepa_iban", "DE89370400440532013000"}, {"sepa_account_holder", "X"},
                                       {"sepa_sign_date", "2026-01-15"}}));
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "bitte Namen oder Firmennamen angeben"));
  // Both switches were off when the customer was created and the post would have turned them on.
  EXPECT_FALSE(u.srv->Customers->EpcQrDeaktiviert(id));
  EXPECT_EQ(u.zahl("SELECT `newsletter_optout` FROM `customers` WHERE `id` = ?", {id}), 0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_sepa_mandates`"), 0);
  EXPECT_EQ(u.text("SELECT `company_name` FROM `customers` WHERE `id` = ?", {id}), "Bestand AG");
}

// Saving leads back to the tab the user came from. The name must match exactly: "prices" is kept,
// while "Prices" and the unknown "x" lead to the master tab.
TEST(KundenFormular, AendernKehrtZumReiterZurueck) {
  KundenStand u;
  int64_t id = u.kunde("Reiter GmbH");
  std::string pfad = "/betriebe/customers/" + std::to_string(id) + "/edit";
  struct Fall {
    std::string tab, ziel;
  } faelle[] = {{"prices", "?tab=prices"}, {"master", "?tab=master"}, {"Prices", "?tab=master"}, {"x", "?tab=master"}};
  for (const auto& f : faelle) {
    auto a = u.b.postForm(pfad, kundenKodiert({{"company_name", "Reiter GmbH"}, {"tab", f.tab}}));
    ASSERT_EQ(a.status, 303) << f.tab;
    EXPECT_EQ(a.location(), pfad + f.ziel);
  }
  // a post without the EPC-QR marker leaves the switch alone
  u.srv->Customers->SetzeEpcQrDeaktiviert(id, true);
  // Posts neither marker nor tab; the switch set just before must survive.
  u.b.postForm(pfad, kundenKodiert({{"company_name", "Reiter GmbH"}}));
  EXPECT_TRUE(u.srv->Customers->EpcQrDeaktiviert(id));
  // A customer that does not exist is not found for saving as well as for viewing, and so is an id
  // that is no number.
  EXPECT_EQ(u.b.postForm("/betriebe/customers/999/edit", "company_name=X").status, 404);
  EXPECT_EQ(u.b.get("/betriebe/customers/999/edit").status, 404);
  EXPECT_EQ(u.b.get("/betriebe/customers/abc/edit").status, 404);
}

// The mandate's business must be one the user may see; "alle Betriebe"
// needs a user who sees every business. Otherwise the customer is saved,
// no mandate is written and a warning says so.
TEST(KundenFormular, MandatNurFuerFreigegebeneBetriebe) {
  // The restricted user belongs to the first business alone, which gives three cases: a foreign
  // business, all businesses and his own.
  KundenStand u;
  int64_t nutzer = u.benutzer("filiale", R"({"betriebe":true,"betriebe.view":true,"betriebe.customers":true})");
  // Rights and businesses are separate: the rights above open the customer pages, this assignment
  // limits what is visible on them.
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebA});
  // A browser of its own, so the administrator's session in u.b stays as it is.
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  int64_t id = u.kunde("Mandat GmbH");
  std::string pfad = "/betriebe/customers/" + std::to_string(id) + "/edit";
  // another business is refused as every request naming it is; "für alle
  // Betriebe" saves the customer without the mandate and says so
  for (int64_t betrieb : {u.betriebB, int64_t(0)}) {
    // The fields are complete and valid except for the business, so a refusal can have no other
    // cause.
    auto a = f.postForm(pfad, kundenKodiert({{"company_name", "Mandat GmbH"},
                                             {"sepa_enabled", "1"},
                                             {"sepa_betrieb_id", std::to_string(betrieb)},
                                             {"sepa_iban", "DE89370400440532013000"},
                                             {"sepa_account_holder", "Mandat GmbH"},
                                             {"sepa_sign_date", "2026-01-15"}}));
    // The foreign business ends the whole request with 403, so there is no redirect and no page to
    // look at.
    if (betrieb == u.betriebB) {
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
      continue;
    }
    ASSERT_EQ(a.status, 303);
    // With 0 the request goes through, the customer is saved, and saveSepaFromCustomerForm returns
    // its warning because the user is restricted.
    EXPECT_TRUE(enthaelt(f.get(a.location()).body, "SEPA-Mandat wurde nicht gespeichert")) << betrieb;
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_sepa_mandates`"), 0);
  // The counterpart: the same fields with his own business do store a mandate.
  auto a = f.postForm(pfad, kundenKodiert({{"company_name", "Mandat GmbH"},
                                           {"sepa_enabled", "1"},
                                           {"sepa_betrieb_id", std::to_string(u.betriebA)},
                                           {"sepa_iban", "DE89370400440532013000"},
                                           {"sepa_account_holder", "Mandat GmbH"},
                                           {"sepa_sign_date", "2026-01-15"}}));
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_sepa_mandates` WHERE `betrieb_id` = ?", {u.betriebA}), 1);
}

// --- edit page ----------------------------------------------------------------------------

// A restricted user sees the documents and mandates of his businesses only
// (mandates for all businesses stay); names show as text.
TEST(KundenSeite, NurEigeneBetriebe) {
  // The customer's name contains markup on purpose, for the escaping checks at the end.
  KundenStand u;
  int64_t id = u.kunde("<i>Kursiv</i> GmbH");
  // Documents and mandates are inserted by SQL, because the test is about what the page shows and
  // not about how they come into being.
  auto beleg = [&](int64_t betrieb, const std::string& nr) {
    u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, "
              "`document_date`, `total_gross`) VALUES (?, 'invoice', ?, ?, '2026-02-01', 119)",
              {betrieb, nr, id});
  };
  beleg(u.betriebA, "RE-A-1");
  beleg(u.betriebB, "RE-B-1");
  auto mandat = [&](int64_t betrieb, const std::string& ref) {
    u.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
              "`account_holder`, `sign_date`) VALUES (?, ?, ?, 'DE89370400440532013000', 'X', '2026-01-01')",
              {id, betrieb, ref});
  };
  // One mandate of the foreign business and one with business 0, which counts for all and must
  // stay visible.
  mandat(u.betriebB, "MREF-B");
  mandat(0, "MREF-ALLE");
  int64_t nutzer = u.benutzer("filiale", R"({"betriebe":true,"betriebe.view":true,"betriebe.customers":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebA});
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  std::string pfad = "/betriebe/customers/" + std::to_string(id) + "/edit";
  auto hist = f.get(pfad + "?tab=history");
  ASSERT_EQ(hist.status, 200);
  EXPECT_TRUE(enthaelt(hist.body, "RE-A-1"));
  // The foreign invoice belongs to the same customer, so it is the business alone that hides it.
  EXPECT_FALSE(enthaelt(hist.body, "RE-B-1"));
  auto sonst = f.get(pfad + "?tab=other");
  EXPECT_TRUE(enthaelt(sonst.body, "MREF-ALLE"));
  EXPECT_FALSE(enthaelt(sonst.body, "MREF-B"));
  // The name must appear as text and not as an element; the next check makes sure that it is not
  // printed a second time unescaped.
  EXPECT_TRUE(enthaelt(sonst.body, "&lt;i&gt;Kursiv&lt;/i&gt; GmbH"));
  EXPECT_FALSE(enthaelt(sonst.body, "<i>Kursiv</i>"));
  // the unrestricted user sees both
  auto alle = u.b.get(pfad + "?tab=history");
  // Proves that the second invoice is on the page for others, so its absence above is due to the
  // restriction.
  EXPECT_TRUE(enthaelt(alle.body, "RE-B-1"));
}

// The subscriptions tab names each subscription's plan from the
// subscription products (an article with the same id names something else)
// and lists only those of the user's businesses.
TEST(KundenSeite, AbosMitIhremAboProdukt) {
  // Subscription product and article share the id 7 here, so a lookup in the wrong table would
  // find a name too, just the wrong one.
  KundenStand u;
  int64_t id = u.kunde("Abo GmbH");
  u.db.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`) VALUES "
            "(7, ?, 'ABO-0001', 'Wartungsvertrag'), (8, ?, 'ABO-0001', 'Fremdvertrag')",
            {u.betriebA, u.betriebB});
  // The trap: "Schraube" on the page would mean that the plan's name was taken from the articles.
  u.db.exec("INSERT INTO `products` (`id`, `sku`, `name`) VALUES (7, 'ART-7', 'Schraube')");
  // Each business has one subscription of the same customer, with a plan of its own.
  u.db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`) VALUES (?, 'A-1', ?, 7, '2026-01-01', '2026-01-31', 'aktiv'), "
            "(?, 'B-1', ?, 8, '2026-01-01', '2026-01-31', 'offen')",
            {u.betriebA, id, u.betriebB, id});
  int64_t nutzer = u.benutzer("filiale", R"({"betriebe":true,"betriebe.view":true,"betriebe.customers":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebA});
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  auto tab = f.get("/betriebe/customers/" + std::to_string(id) + "/edit?tab=subscriptions");
  ASSERT_EQ(tab.status, 200);
  EXPECT_TRUE(enthaelt(tab.body, "Wartungsvertrag"));
  EXPECT_FALSE(enthaelt(tab.body, "Schraube"));
  EXPECT_FALSE(enthaelt(tab.body, "B-1"));
  // The administrator sees the second subscription, so the row exists and was hidden from the
  // restricted user.
  EXPECT_TRUE(enthaelt(u.b.get("/betriebe/customers/" + std::to_string(id) + "/edit?tab=subscriptions").body, "B-1"));
}

// --- deletion, deactivation, debitor numbers ---------------------------------------------

TEST(KundenAktionen, LoeschenUndDeaktivieren) {
  // Runs through the three outcomes of a deletion: deactivated because of a document, removed, and
  // not found.
  KundenStand u;
  int64_t mitBeleg = u.kunde("Beleg GmbH");
  int64_t ohne = u.kunde("Leer GmbH");
  // An offer is enough to keep a customer; it does not take an invoice.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, "
            "`document_date`) VALUES (?, 'offer', 'AN-1', ?, '2026-02-01')",
            {u.betriebA, mitBeleg});
  // postForm supplies the valid token itself, while post, used further down with a wrong token,
  // sends the body as it stands.
  auto a = u.b.postForm("/betriebe/customers/" + std::to_string(mitBeleg) + "/delete");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/customers");
  EXPECT_TRUE(enthaelt(u.b.get(a.location()).body, "Kunde hat Belege – wurde deaktiviert statt gelöscht."));
  // The row is still there, just inactive, so the offer keeps its customer.
  EXPECT_EQ(u.zahl("SELECT `is_active` FROM `customers` WHERE `id` = ?", {mitBeleg}), 0);

  a = u.b.postForm("/betriebe/customers/" + std::to_string(ohne) + "/delete");
  ASSERT_EQ(a.status, 303);
  EXPECT_TRUE(enthaelt(u.b.get(a.location()).body, "Kunde gelöscht."));
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customers` WHERE `id` = ?", {ohne}), 0);
  // deleting it again, or any missing customer, is no success
  a = u.b.postForm("/betriebe/customers/" + std::to_string(ohne) + "/delete");
  // The handler looks for the customer before deleting, so the second attempt ends as 404 and
  // without a success message.
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
  // One entry for three posts: the first was logged as a deactivation and the third logged
  // nothing.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'delete' AND `entity_type` = 'customer'"), 1);
  EXPECT_EQ(u.b.postForm("/betriebe/customers/x/delete").status, 404);
  // without a valid token nothing happens
  EXPECT_EQ(u.b.post("/betriebe/customers/" + std::to_string(mitBeleg) + "/deactivate", "csrf_token=falsch").status,
            403);

  // A customer of its own, as the one with the offer is already inactive and would prove nothing.
  int64_t aktiv = u.kunde("Aktiv GmbH");
  a = u.b.postForm("/betriebe/customers/" + std::to_string(aktiv) + "/deactivate");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(u.zahl("SELECT `is_active` FROM `customers` WHERE `id` = ?", {aktiv}), 0);
}

TEST(KundenAktionen, Debitornummer) {
  // Refused numbers first, then the automatic choice on a database in which no number has been
  // taken.
  KundenStand u;
  int64_t id = u.kunde("Debitor GmbH");
  std::string pfad = "/betriebe/customers/" + std::to_string(id) + "/assign-debitor";
  // One number outside the permitted range and one with a letter; both texts come from the
  // repository and reach the user through the 400 answer.
  struct Fall {
    std::string nummer, text;
  } faelle[] = {{"1200", "die Debitorennummer muss im Bereich 10000–69999 liegen (SKR-Standard)"},
                {"12a45", "die Debitorennummer darf nur Ziffern enthalten"}};
  for (const auto& f : faelle) {
    auto a = u.b.postForm(pfad, "debitor_number=" + f.nummer);
    EXPECT_EQ(a.status, 400) << f.nummer;
    EXPECT_TRUE(enthaelt(a.body, f.text)) << a.body;
  }
  // Without this, a number could have been stored in spite of the error message.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customers` WHERE `debitor_number` IS NOT NULL"), 0);
  // No number is posted, so the repository chooses one and starts at the bottom of the range,
  // 10000.
  auto a = u.b.postForm(pfad);
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/customers/" + std::to_string(id) + "/edit");
  EXPECT_EQ(u.text("SELECT `debitor_number` FROM `customers` WHERE `id` = ?", {id}), "10000");
  // The number also needs its account in the chart of accounts, and just one.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '10000'"), 1);
}

// --- quick creation ---------------------------------------------------------------------

TEST(KundenAktionen, Schnellanlage) {
  KundenStand u;
  // Four digits instead of the five that the master form uses, to make the two ways of numbering
  // distinguishable.
  u.db.exec("UPDATE `betriebe` SET `invoice_digits` = 4");
  // Status 200 is expected for refusals as well, so each caller has to check "ok" for itself.
  auto json = [&](const Felder& f) {
    auto a = u.b.postForm("/betriebe/customers/quick-create", kundenKodiert(f));
    EXPECT_EQ(a.status, 200);
    return boost::json::parse(a.body).as_object();
  };
  // Three traps in one post: the type contradicts the company name, the name has blanks around it,
  // and the house number has no street.
  auto o = json({{"type", "person"}, {"company_name", " Nur Firma "}, {"addr_house_number", "7"}});
  ASSERT_TRUE(o.at("ok").as_bool()) << boost::json::serialize(o);
  int64_t id = o.at("id").as_int64();
  EXPECT_EQ(o.at("display").as_string(), "Nur Firma");
  // The business's prefix and its four digits.
  EXPECT_EQ(o.at("customer_number").as_string(), "K0001");
  // Posted as a person, but stored as a company because there is no personal name.
  EXPECT_EQ(u.text("SELECT `type` FROM `customers` WHERE `id` = ?", {id}), "company");
  // The lone house number was dropped, so no address was created.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_addresses` WHERE `customer_id` = ?", {id}), 0);
  // The quick creation assigns a debitor number without being asked; its value does not matter
  // here.
  EXPECT_FALSE(u.text("SELECT `debitor_number` FROM `customers` WHERE `id` = ?", {id}).empty());
  // the master form draws from the same counter with five digits
  u.b.postForm("/betriebe/customers/new", "company_name=Form+GmbH");
  // Number 2 shows the shared counter; the five digits show that the width belongs to the form and
  // not to the counter.
  EXPECT_EQ(u.text("SELECT `customer_number` FROM `customers` WHERE `company_name` = 'Form GmbH'"), "K00002");

  o = json({{"first_name", " "}});
  EXPECT_FALSE(o.at("ok").as_bool());
  EXPECT_EQ(o.at("error").as_string(), "Bitte Namen oder Firmennamen angeben.");
  // Even a wrong token is answered with 200 and a JSON error, unlike the other customer posts,
  // which answer 403.
  auto a = u.b.post("/betriebe/customers/quick-create", "csrf_token=falsch&company_name=X");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "ungültiges CSRF-Token"));
}

TEST(KundenPreise, EingabenTabelle) {
  // One type for two tables, prices and discounts. The expected value of refused input is 0.
  // Prices take up to four decimals, so "2,1234" passes and "2,12345" does not, and dots separate
  // thousands. An empty discount is valid and means 0, while an empty price is not valid.
  struct Fall {
    std::string text;
    bool gueltig;
    double wert;
  } preise[] = {{"12,50", true, 12.5},      {"12,50 €", true, 12.5},     {" 0 ", true, 0},
                {"1.000.000.000", true, 1e9}, {"2,1234", true, 2.1234},     {"2,12345", false, 0},
                {"100.000.000.000", false, 0}, {"-1", false, 0},          {"abc", false, 0},
                {"1e20", false, 0},           {"", false, 0}},
    rabatte[] = {{"7,5 %", true, 7.5}, {"100", true, 100}, {"", true, 0}, {"101", false, 0},
                 {"-1", false, 0},    {"x", false, 0},    {"1,005", false, 0}};
  for (const auto& f : preise) {
    auto e = preisEingabe(f.text, "customer_group_prices");
    // An empty price is the special case: not valid, yet without an error text, so the caller has
    // to supply its own message.
    EXPECT_EQ(e.fehler.empty(), f.gueltig || trim(f.text).empty()) << f.text;
    EXPECT_EQ(e.gueltig, f.gueltig) << f.text;
    EXPECT_DOUBLE_EQ(e.wert, f.wert) << f.text;
  }
  for (const auto& f : rabatte) {
    auto e = rabattEingabe(f.text);
    EXPECT_EQ(e.gueltig, f.gueltig) << f.text;
    EXPECT_DOUBLE_EQ(e.wert, f.wert) << f.text;
  }
}

// Price and discount posts return to their tab; refused input stores nothing.
TEST(KundenPreise, PostsUndRueckkehr) {
  // Follows a price, an overall discount and a category discount through refusal, creation, change
  // and removal.
  KundenStand u;
  int64_t kunde = u.kunde("Preis GmbH");
  int64_t artikel = u.db.exec("INSERT INTO `products` (`sku`, `name`) VALUES ('A-1', 'Schraube')").lastInsertId;
  int64_t kategorie = u.db.exec("INSERT INTO `product_categories` (`name`) VALUES ('Kleinteile')").lastInsertId;
  // Prices return to the prices tab and discounts to a sub-tab of it, which a second parameter
  // selects.
  std::string k = std::to_string(kunde), preisTab = "/betriebe/customers/" + k + "/edit?tab=prices";
  std::string rabattTab = preisTab + "&ptab=discounts";
  // Counts a whole table; that is enough because each test starts on a fresh database.
  auto anzahl = [&](const char* tabelle) {
    return u.db.queryOpt(std::string("SELECT COUNT(*) FROM `") + tabelle + "`")->get<int64_t>(0);
  };
  // Posts, checks where the redirect leads, and returns the page found there, since the message is
  // shown just on that page. The third argument is the expected target.
  auto flashNach = [&](const std::string& ziel, const std::string& body, const std::string& erwartetesZiel) {
    auto a = u.b.postForm(ziel, body);
    EXPECT_EQ(a.status, 303) << body;
    EXPECT_EQ(a.location(), erwartetesZiel) << body;
    return u.b.get(a.location()).body;
  };
  // Ends with the open price field, so each case merely appends its encoded value.
  std::string basis = "customer_id=" + k + "&product_id=" + std::to_string(artikel) + "&price_net=";
  // Negative and unreadable prices are named with their field; the empty one gets the general
  // request for a price.
  for (const auto& [p, meldung] : std::vector<std::pair<std::string, std::string>>{
           {"-1", "„Preis netto“: «-1» darf nicht negativ sein."},
           {"abc", "„Preis netto“: «abc» ist keine gültige Zahl."},
           {"", "Bitte einen gültigen Preis (0 oder größer) eingeben, z. B. 12,50."}})
    EXPECT_TRUE(enthaelt(flashNach("/betriebe/customer-prices/save", basis + httpd::queryEscape(p), preisTab), meldung))
        << p;
  EXPECT_EQ(anzahl("customer_product_prices"), 0);
  // The same customer and article are saved twice: the first save adds a row, the second changes
  // it, and the messages differ accordingly.
  EXPECT_TRUE(enthaelt(flashNach("/betriebe/customer-prices/save", basis + "12%2C50", preisTab), "Kundenpreis hinzugefügt."));
  EXPECT_TRUE(enthaelt(flashNach("/betriebe/customer-prices/save", basis + "13", preisTab), "Kundenpreis aktualisiert."));
  // 13 and not 12.5 shows that the second save replaced the price.
  EXPECT_DOUBLE_EQ(u.db.queryOpt("SELECT `price_net` FROM `customer_product_prices`")->get<double>(0), 13);

  std::string pauschal = "/betriebe/customer-discounts/pauschal";
  // One above the limit of 100 percent.
  EXPECT_TRUE(enthaelt(flashNach(pauschal, "customer_id=" + k + "&discount_pct=101", rabattTab),
                       "„Rabatt (%)“: «101» muss zwischen 0 und 100 liegen."));
  EXPECT_DOUBLE_EQ(betriebe::CustomerPauschalRabatt(u.db, kunde), 0);
  // The encoded "7,5%" has a decimal comma and a percent sign, as a user might type it, and is
  // stored as 7.5.
  EXPECT_TRUE(enthaelt(flashNach(pauschal, "customer_id=" + k + "&discount_pct=7%2C5%25", rabattTab),
                       "Pauschalrabatt gespeichert: 7,5 % auf alle neuen Angebote und Rechnungen."));
  EXPECT_DOUBLE_EQ(betriebe::CustomerPauschalRabatt(u.db, kunde), 7.5);
  // For the overall discount an empty field is a valid input that removes it.
  EXPECT_TRUE(enthaelt(flashNach(pauschal, "customer_id=" + k + "&discount_pct=", rabattTab), "Pauschalrabatt aufgehoben."));

  std::string rabatt = "/betriebe/customer-discounts/save";
  std::string kat = "customer_id=" + k + "&category_id=" + std::to_string(kategorie) + "&discount_pct=";
  // For a category an empty field is refused, in contrast to the overall discount just before.
  for (std::string p : {"", "101"})
    EXPECT_TRUE(enthaelt(flashNach(rabatt, kat + p, rabattTab),
                         p.empty() ? "Bitte einen gültigen Rabatt zwischen 0 und 100 %" : "„Rabatt (%)“: «101» muss zwischen 0 und 100 liegen."))
        << p;
  EXPECT_EQ(anzahl("customer_discounts"), 0);
  EXPECT_TRUE(enthaelt(flashNach(rabatt, kat + "5", rabattTab), "Kategorierabatt hinzugefügt."));
  EXPECT_TRUE(enthaelt(flashNach(rabatt, kat + "6", rabattTab), "Kategorierabatt aktualisiert."));
  // The two saves left one row, so its id can be read without a condition.
  int64_t id = u.db.queryOpt("SELECT `id` FROM `customer_discounts`")->get<int64_t>(0);
  std::string weg = "/betriebe/customer-discounts/" + std::to_string(id) + "/delete";
  EXPECT_TRUE(enthaelt(flashNach(weg, "", rabattTab), "Rabatt entfernt."));
  // Once the discount is gone, its customer is unknown as well, so the redirect leads to the list
  // instead of the tab.
  EXPECT_TRUE(enthaelt(flashNach(weg, "", "/betriebe/customers"), "Rabatt nicht gefunden."));
  EXPECT_EQ(u.b.postForm("/betriebe/customer-prices/x/delete").status, 404);
}

// Hourly rates and travel costs return to their sub-tab; refusals store nothing.
TEST(KundenPreise, StundensaetzeUndAnfahrt) {
  // Goes through the hourly rates first and the travel costs second; each returns to a sub-tab of
  // its own.
  KundenStand u;
  int64_t kunde = u.kunde("Satz GmbH");
  std::string k = std::to_string(kunde), tab = "/betriebe/customers/" + k + "/edit?tab=prices&ptab=";
  // As in the test before, but the failure text names the address too, because several are used
  // here.
  auto flashNach = [&](const std::string& ziel, const std::string& body, const std::string& erwartetesZiel) {
    auto a = u.b.postForm(ziel, body);
    EXPECT_EQ(a.status, 303) << ziel << " " << body;
    EXPECT_EQ(a.location(), erwartetesZiel) << ziel << " " << body;
    return u.b.get(a.location()).body;
  };
  auto anzahl = [&](const char* tabelle) {
    return u.db.queryOpt(std::string("SELECT COUNT(*) FROM `") + tabelle + "`")->get<int64_t>(0);
  };
  std::string speichern = "/betriebe/customer-hourly-rates/save";
  // The "+" is an encoded blank, so the name is present in the form but empty after trimming.
  EXPECT_TRUE(enthaelt(flashNach(speichern, "customer_id=" + k + "&name=+&hourly_rate=50", tab + "rates"),
                       "Bitte Bezeichnung und Stundensatz angeben."));
  EXPECT_TRUE(enthaelt(flashNach(speichern, "customer_id=" + k + "&name=Meister&hourly_rate=-5", tab + "rates"),
                       "Der Stundensatz darf nicht negativ sein."));
  EXPECT_EQ(anzahl("customer_hourly_rates"), 0);
  // A fresh database has no standard rates, and the message says so instead of reporting success.
  EXPECT_TRUE(enthaelt(flashNach("/betriebe/customer-hourly-rates/insert-defaults", "customer_id=" + k, tab + "rates"),
                       "Es sind keine Standard-Stundensätze hinterlegt."));
  // The decimal comma arrives encoded as %2C and is stored as 62.5.
  EXPECT_TRUE(enthaelt(flashNach(speichern, "customer_id=" + k + "&name=Meister&hourly_rate=62%2C50", tab + "rates"),
                       "Stundensatz gespeichert."));
  auto satz = u.db.queryOpt("SELECT `hourly_rate`, `is_default` FROM `customer_hourly_rates`");
  EXPECT_DOUBLE_EQ(satz->get<double>(0), 62.5);
  // The posted form says nothing about a default, yet the new rate is marked as one.
  EXPECT_EQ(satz->get<int64_t>(1), 1);
  // The same post as before now gives another message: there is a standard rate, and the customer
  // already has it.
  EXPECT_TRUE(enthaelt(flashNach("/betriebe/customer-hourly-rates/insert-defaults", "customer_id=" + k, tab + "rates"),
                       "Alle Standard-Stundensätze sind bereits als Kundensätze hinterlegt."));
  // With an unknown rate there is no customer to return to, so the target is the list; deleting
  // one behaves alike.
  EXPECT_TRUE(enthaelt(flashNach("/betriebe/customer-hourly-rates/999/update", "name=X&hourly_rate=1",
                                 "/betriebe/customers"),
                       "Stundensatz nicht gefunden."));
  EXPECT_TRUE(enthaelt(flashNach("/betriebe/customer-hourly-rates/999/delete", "", "/betriebe/customers"),
                       "Stundensatz nicht gefunden."));

  std::string fahrt = "/betriebe/customer-travel-costs/save";
  EXPECT_TRUE(enthaelt(flashNach(fahrt, "customer_id=" + k + "&cost_net=25&valid_from=2026-01-01", tab + "travel"),
                       "Anfahrtskosten gespeichert."));
  // A second price from 1 March on, without touching the first by hand.
  EXPECT_TRUE(enthaelt(flashNach(fahrt, "customer_id=" + k + "&cost_net=30&valid_from=2026-03-01", tab + "travel"),
                       "Anfahrtskosten gespeichert."));
  auto alt = u.db.queryOpt("SELECT `valid_to` FROM `customer_travel_costs` WHERE `valid_from` = '2026-01-01'");
  ASSERT_TRUE(alt);
  // Saving the second closes the first on the day before it starts: 1 March 2026 minus one day is
  // 28 February. Ten characters are compared, so a time of day after the date would not matter.
  EXPECT_EQ(alt->get<std::string>(0).substr(0, 10), "2026-02-28");
  // Customer 0 counts as none, and nothing is stored.
  EXPECT_TRUE(enthaelt(flashNach(fahrt, "customer_id=0&cost_net=30", "/betriebe/customers"), "Kein Kunde angegeben."));
  // one that is not there: nothing to delete, and nothing said done
  EXPECT_EQ(u.b.postForm("/betriebe/customer-travel-costs/999/delete").status, 404);
  // Still the two rows from above: neither the refused post nor the deletion of a missing one
  // changed the table.
  EXPECT_EQ(anzahl("customer_travel_costs"), 2);
}

// Unreadable or oversized numbers in the rate and travel-cost forms are
// refused naming the field, and nothing is stored or changed; a customer
// price out of its range gets the price message.
TEST(KundenPreise, UnlesbareZahlenSpeichernNichts) {
  // One rate of 60 and one travel cost of 25 are stored first, so that the update forms have
  // something that a bad number could spoil.
  KundenStand u;
  int64_t kunde = u.kunde("Zahl GmbH");
  int64_t artikel = u.db.exec("INSERT INTO `products` (`sku`, `name`) VALUES ('Z-1', 'Mutter')").lastInsertId;
  std::string k = std::to_string(kunde), tab = "/betriebe/customers/" + k + "/edit?tab=prices&ptab=";
  ASSERT_EQ(u.b.postForm("/betriebe/customer-hourly-rates/save", "customer_id=" + k + "&name=Meister&hourly_rate=60")
                .status,
            303);
  ASSERT_EQ(u.b.postForm("/betriebe/customer-travel-costs/save",
                         "customer_id=" + k + "&cost_net=25&valid_from=2026-01-01")
                .status,
            303);
  // One row each at this point, so no condition is needed to find the ids.
  const std::string satzID = std::to_string(u.zahl("SELECT `id` FROM `customer_hourly_rates`"));
  const std::string fahrtID = std::to_string(u.zahl("SELECT `id` FROM `customer_travel_costs`"));
  // A form to post to: its address, its fields ending with the open number field, the label
  // expected in the message, and the page it returns to.
  struct Ziel {
    std::string pfad, felder, feld, ruecksprung;
  } ziele[] = {
      {"/betriebe/customer-hourly-rates/save", "customer_id=" + k + "&name=Geselle&hourly_rate=", "„Stundensatz“",
       tab + "rates"},
      {"/betriebe/customer-hourly-rates/" + satzID + "/update", "name=Meister&hourly_rate=", "„Stundensatz“",
       tab + "rates"},
      {"/betriebe/customer-travel-costs/save", "customer_id=" + k + "&valid_from=2026-06-01&cost_net=",
       "„Betrag netto“", tab + "travel"},
      {"/betriebe/customer-travel-costs/" + fahrtID + "/update", "valid_from=2026-01-01&cost_net=",
       "„Betrag netto“", tab + "travel"},
  };
  // An input and the part of its message that follows the label; it is the same for all four
  // forms.
  struct Wert {
    std::string text, meldung;
  } werte[] = {{"abc", "«abc» ist keine gültige Zahl."},
               {"1,2,3", "«1,2,3» ist keine gültige Zahl."},
               {"NaN", "«NaN» ist keine gültige Zahl."},
               {"1e309", "«1e309» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
               {"100000000000", "Der Betrag ist zu groß"}};
  // Every form meets every value, four times five posts, each of which must come back with the
  // message of its own field.
  for (const auto& z : ziele)
    for (const auto& w : werte) {
      auto a = u.b.postForm(z.pfad, z.felder + httpd::queryEscape(w.text));
      EXPECT_EQ(a.status, 303) << z.pfad << " " << w.text;
      EXPECT_EQ(a.location(), z.ruecksprung) << z.pfad << " " << w.text;
      // Label and message are compared as one text, so a message at the wrong field would fail.
      EXPECT_TRUE(enthaelt(u.b.get(a.location()).body, z.feld + ": " + w.meldung)) << z.pfad << " " << w.text;
    }
  // The save forms must not have added a row; the next check makes sure that the update form left
  // rate and name as they were.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_hourly_rates`"), 1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `hourly_rate` = 60 AND `name` = 'Meister'"), 1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_travel_costs`"), 1);
  // The refused updates left the amount at 25.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_travel_costs` WHERE `cost_net` = 25"), 1);

  // Prices go through a reader of their own that quotes the input after the label, so label and
  // message are looked for separately.
  for (const auto& w : werte) {
    auto a = u.b.postForm("/betriebe/customer-prices/save", "customer_id=" + k + "&product_id=" +
                                                                std::to_string(artikel) +
                                                                "&price_net=" + httpd::queryEscape(w.text));
    const std::string seite = u.b.get(a.location()).body;
    EXPECT_TRUE(enthaelt(seite, "„Preis netto“: «") && enthaelt(seite, w.meldung)) << w.text;
  }
  // None of the five values became a price.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `customer_product_prices`"), 0);
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// The history tab counts the customer's parcel labels: its own and those of
// its documents, only of the businesses the user may see.
TEST(KundenSeite, PaketscheineImVerlauf) {
  // The labels are inserted by SQL, and just the number in the heading of the section is checked.
  KundenStand u;
  const int64_t id = u.kunde("Paket AG");
  // The shipments refer to a carrier, so one is created first; all of them share it, even those of
  // the second business.
  const int64_t verbindung = u.db.exec(
                                     "INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) "
                                     "VALUES (?, 'DHL', 'dhl', 'dhl_parcel_de')",
                                     {u.betriebA})
                                 .lastInsertId;
  // Only the business differs between the labels; the customer and the address stay the same.
  auto sendung = [&](int64_t betrieb) {
    u.db.exec(
        "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `customer_id`, `recipient_name1`, "
        "`recipient_street`, `recipient_zip`, `recipient_city`) VALUES (?, ?, ?, 'Paket AG', 'Weg 1', '10115', "
        "'Berlin')",
        {betrieb, verbindung, id});
  };
  // Two labels for the first business and one for the second: 3 without a restriction, 2 with it.
  sendung(u.betriebA);
  sendung(u.betriebA);
  sendung(u.betriebB);
  const std::string pfad = "/betriebe/customers/" + std::to_string(id) + "/edit?tab=history";
  auto seite = u.b.get(pfad);
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, R"(Paketscheine <span class="badge text-bg-secondary">3</span>)"));
  // Restricts the administrator himself in the middle of his session. The next page already counts
  // 2, so the assignment takes effect without a new login.
  betriebe::SetUserBetriebIDs(u.db, u.db.queryRow("SELECT `id` FROM `users` WHERE `username` = 'chef'").get<int64_t>(0),
                              {u.betriebA});
  seite = u.b.get(pfad);
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, R"(Paketscheine <span class="badge text-bg-secondary">2</span>)"));
}


// Each tab of the customer page reads its own data only: the master tab none
// of the customer's invoices' items, payments or history, the statistics tab
// its figures from the customer's invoices and offers alone, as the
// customer's statistics give them, exactly; the history its documents.
void reiterLesenIhreDaten(Umgebung& u) {
  // Builds its own business and user because the environment is passed in and can be on either
  // database engine.
  const int64_t a = u.betrieb("Alpha GmbH");
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  ASSERT_EQ(b.anmelden("chef").status, 303);
  betriebe::CustomerInput in;
  in.CompanyName = "Statistik GmbH";
  in.IsActive = true;
  const int64_t id = u.srv->Customers->Create(a, "K", 5, in);
  // A second customer with the same data, whose single invoice of 5000 must appear in none of the
  // first one's figures.
  const int64_t andere = u.srv->Customers->Create(a, "K", 5, in);
  // The paid amount is derived as total minus open: 238 with 138 open means 100 paid. The last
  // argument links an invoice to the offer it came from and is null by default.
  auto beleg = [&](int64_t kunde, const std::string& art, const std::string& nr, const std::string& status, int gesperrt,
                   double brutto, double offen, db::Value vorgaenger = nullptr) {
    return u.db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, "
              "`document_date`, `due_date`, `status`, `is_locked`, `total_gross`, `paid_amount`, `open_amount`, "
              "`parent_document_id`) VALUES (?, ?, ?, ?, '2026-02-01', '2026-02-15', ?, ?, ?, ?, ?, ?)",
              {a, art, nr, kunde, status, gesperrt, brutto, brutto - offen, offen, vorgaenger})
        .lastInsertId;
  };
  // Two offers, one accepted and one merely sent, give the 50 percent expected later.
  const int64_t angebot = beleg(id, "offer", "AN-1", "accepted", 1, 300, 0);
  beleg(id, "offer", "AN-2", "sent", 1, 80, 0);
  // The first customer's figures come from these: the gross total is 119 + 238 + 100 = 457, paid
  // is 100 + 100 = 200 and open is 119 + 138 = 257. The cancelled invoice is in the count of 4 but
  // in no sum, and the draft is in neither.
  beleg(id, "invoice", "RE-1", "overdue", 1, 119, 119, angebot);
  beleg(id, "invoice", "RE-2", "partially_paid", 1, 238, 138);
  beleg(id, "invoice", "RE-3", "paid", 1, 100, 0);
  beleg(id, "invoice", "RE-4", "cancelled", 1, 50, 0);
  beleg(id, "invoice", "RE-ENTWURF", "draft", 0, 999, 999);
  beleg(andere, "invoice", "RE-ANDERER", "open", 1, 5000, 5000);
  const std::string pfad = "/betriebe/customers/" + std::to_string(id) + "/edit";
  // What one view of a tab produced: the page and the SQL statements that ran for it.
  struct Gesehen {
    std::string body;
    std::vector<std::string> sql;
  };
  // Fetches a tab and records the statements. The observer is local to the call, so each result
  // holds those of its own request.
  auto ansehen = [&](const std::string& reiter) {
    Gesehen g;
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { g.sql.emplace_back(sql); });
    const Antwort r = b.get(pfad + "?tab=" + reiter);
    EXPECT_EQ(r.status, 200) << reiter;
    g.body = r.body;
    return g;
  };
  // The statements of a view that read the customer's invoice items, their
  // payments or the list of the customer's documents.
  auto verlaufLesend = [](const Gesehen& g) {
    std::vector<std::string> out;
    // Three table names that are typical of the history serve as its mark.
    for (const auto& q : g.sql)
      if (enthaelt(q, "`document_items`") || enthaelt(q, "JOIN `payments`") || enthaelt(q, "`erp_project_entries`"))
        out.push_back(q);
    return out;
  };
  // Compared with an empty list rather than by size, so a failure prints the statements that
  // should not have run.
  for (const char* reiter : {"master", "prices", "stats", "projects", "subscriptions", "other"})
    EXPECT_EQ(verlaufLesend(ansehen(reiter)), std::vector<std::string>{}) << reiter;
  const Gesehen historie = ansehen("history");
  // Without this, a misspelt table name in the filter would make the checks above pass for
  // nothing.
  EXPECT_FALSE(verlaufLesend(historie).empty()) << "the billed articles are the history's";
  EXPECT_TRUE(enthaelt(historie.body, "RE-3"));
  EXPECT_FALSE(enthaelt(historie.body, "RE-ANDERER"));
  EXPECT_FALSE(enthaelt(ansehen("master").body, "RE-3")) << "the history is not read for the master tab";
  // The figures as the customer's statistics give them, and as counted here.
  const auto st = u.srv->Customers->Statistics(id, betriebe::BetriebFilter::Alle());
  const std::string stats = ansehen("stats").body;
  // A figure three times over: its label on the page, the value from the statistics and the value
  // worked out by hand.
  struct Zahl {
    const char* name;
    std::string gezeigt, erwartet;
  } zahlen[] = {
      {"Rechnungen", std::to_string(st.InvoiceCount), "4"},
      {"Umsatz brutto", fmtde::Money(st.GrossTotal), "457,00 €"},
      {"bezahlt", fmtde::Money(st.PaidTotal), "200,00 €"},
      {"offen", fmtde::Money(st.OpenTotal), "257,00 €"},
      {"überfällig", fmtde::Money(st.OverdueTotal), "119,00 €"},
      {"Angebote", std::to_string(st.OfferCount) + " (50 % angenommen)", "2 (50 % angenommen)"},
      {"aktive Abonnements", std::to_string(st.ActiveSubscriptions), "0"},
  };
  // First the statistics are held against the hand-made value, then the page, so a failure tells
  // whether the calculation or the display is off.
  for (const auto& z : zahlen) {
    EXPECT_EQ(z.gezeigt, z.erwartet) << z.name;
    // Label and value are matched together with their markup, as a number like 4 or 0 alone would
    // be found anywhere.
    EXPECT_TRUE(enthaelt(stats, std::string("<dt class=\"col-sm-4\">") + z.name + "</dt><dd class=\"col-sm-8\">" +
                                    z.erwartet + "</dd>"))
        << z.name;
  }
  // The statistics tab reads by the customer's index (and an offer's
  // invoices by their parent), under statistics of 100,000 documents: no
  // table read whole on either engine.
  testutil::statistikHochrechnen(u.db, {{"documents", 100000}, {"subscriptions", 5000}});
  // On SQLite the plans are asked for on a connection opened after the statistics were scaled up,
  // since SQLite loads them together with the schema. The other engine uses the existing
  // connection.
  db::DB planer = u.db.isSQLite() ? db::OpenSQLiteScratch(u.dir.file("web.db")) : u.db;
  // Plans name a table by its alias if it has one, so the aliases are listed beside the full
  // names.
  const std::set<std::string> tabellen{"d", "i", "documents", "subscriptions"};
  // Counts the statements examined, so that the loop cannot pass without having checked anything.
  size_t geprueft = 0;
  for (const auto& q : ansehen("stats").sql) {
    // Other statements of the request, which do not start from the customer's documents or
    // subscriptions, are left out.
    if (!enthaelt(q, "FROM `documents` d") && !enthaelt(q, "FROM `subscriptions` d")) continue;
    ++geprueft;
    std::string befund;
    if (u.db.isSQLite()) {
      // The recorded text still has its placeholder, so the customer's id is bound again. The
      // plan's text is in the fourth column, index 3.
      for (const auto& r : planer.query("EXPLAIN QUERY PLAN " + q, {id})) {
        const std::string zeile = r.get<std::string>(3);
        // SCAN means reading a table or an index from end to end; SEARCH rows use an index to find
        // their place and are fine.
        if (zeile.rfind("SCAN ", 0) != 0) continue;
        // The name starts after the five characters of "SCAN " and ends at the next blank or at
        // the end of the text: "SCAN d USING INDEX x" and "SCAN d" both give "d".
        const size_t ende = zeile.find(' ', 5);
        if (tabellen.count(zeile.substr(5, ende == std::string::npos ? std::string::npos : ende - 5))) befund += zeile + "; ";
      }
    } else {
      for (const auto& r : planer.query("EXPLAIN " + q, {id})) {
        // Plan rows that belong to no table have null here and are treated as an empty name, which
        // is not in the set.
        const std::string tabelle = r.at("table").isNull() ? "" : r.at("table").asString();
        const std::string art = r.at("type").isNull() ? "" : r.at("type").asString();
        // "ALL" reads the whole table and "index" the whole index; both would grow with the number
        // of documents.
        if (tabellen.count(tabelle) && (art == "ALL" || art == "index")) befund += tabelle + " " + art + "; ";
      }
    }
    // The findings are collected as text, so a failure shows the table concerned and the
    // statement.
    EXPECT_EQ(befund, "") << q;
  }
  // If the statements were reworded so that the filter no longer caught them, this would fail
  // instead of the test passing unnoticed.
  EXPECT_GE(geprueft, 3u) << "the invoices, the offers and the subscriptions";
}

// Runs the shared checks in the ordinary test environment.
TEST(KundenSeite, ReiterLesenIhreDaten) {
  Umgebung u;
  reiterLesenIhreDaten(u);
}

// The same checks on MariaDB, whose plans are read in the other branch. The macro provides srv,
// which the environment then uses with a database name of its own.
TEST(KundenSeite, ReiterLesenIhreDatenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_kundenreiter");
  reiterLesenIhreDaten(u);
}

}  // namespace
}  // namespace kh::web
