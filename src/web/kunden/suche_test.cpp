/*
 * Exercises the live search and its neighbours from two sides: pure helpers are called directly
 * with tables of cases, and the endpoints are asked over HTTP by logged-in test browsers whose
 * JSON answers are compared. SuchStand carries the shared state, namely a database, two businesses
 * and a logged-in user with full rights. A test first inserts its rows by SQL or through the
 * customer service, then asks, so its counts and orders depend on which rows it added and in what
 * sequence. Further users with narrow rights are created and logged in inside the tests to show
 * what permissions and business assignments take away. The last test leaves the search and checks
 * how line prices become customer prices and how the article history sums documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <optional>

#include "betriebe/belege/beleg.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/artikel/standardsaetze.h"
#include "betriebe/stamm/zugriff.h"
#include "common/strings.h"
#include "testutil/testutil.h"
#include "db/woertersuche.h"
#include "web/kunden/suche.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// The search text is split at spaces, tabs and line breaks, and blank text gives no words. Repeats
// are dropped byte for byte, so "bau Bau bau" keeps "bau" and "Bau" but not the third word. At
// most four words survive: "a b c d e f" ends at "d", which bounds the size of the condition built
// from them. A non-breaking space (bytes C2 A0) does not separate words.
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

// Every word becomes one OR group over the columns, and the groups are joined by AND, so each word
// must match somewhere but not all in the same column. Parameters run word by word, once per
// column: two words on two columns give four, where p[0] is the first word and p[3] the second
// word for c2. A typed "%" or "_" goes through unescaped and acts as a LIKE wildcard.
TEST(LiveSucheHilfen, woerterBedingung) {
  auto [sql, p] = db::woerterBedingung({"c1", "c2"}, {"w1", "5%_"});
  EXPECT_EQ(sql, "(c1 LIKE ? OR c2 LIKE ?) AND (c1 LIKE ? OR c2 LIKE ?)");
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].asString(), "%w1%");
  EXPECT_EQ(p[3].asString(), "%5%_%");
  // An empty word list yields neither condition nor parameters, so a caller has to decide for
  // itself whether a blank search lists everything or nothing; the endpoint tests below show both
  // choices.
  auto [leer, keine] = db::woerterBedingung({"c1"}, {});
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

// The base Umgebung is fully built before the member chef, which is why the browser may take *this
// in its initialiser. The constructor body then creates the businesses and the user, and logs in
// last because the login needs the user to exist. It uses EXPECT instead of ASSERT since a fatal
// GoogleTest assertion cannot be used in a constructor.
struct SuchStand : Umgebung {
  Browser chef{*this};
  int64_t betriebA = 0, betriebB = 0;
  SuchStand() {
    betriebA = betrieb("Alpha");
    betriebB = betrieb("Beta");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // The body is parsed whatever the status is, so refusals asked for through this method must
  // carry a JSON object too; plain text makes the parser throw and fails the test. Endpoints that
  // refuse with plain text are therefore asked through Browser::get directly.
  boost::json::object suche(Browser& b, const std::string& query, int status = 200) {
    auto a = b.get("/api/search?" + query);
    EXPECT_EQ(a.status, status) << query;
    return boost::json::parse(a.body).as_object();
  }
  // Keeps the order of the answer, so comparing the returned list checks sorting as well as
  // content. A hit without a text "label" throws instead of being skipped.
  std::vector<std::string> labels(Browser& b, const std::string& query) {
    std::vector<std::string> out;
    auto o = suche(b, query);
    for (const auto& v : o.at("results").as_array())
      out.push_back(std::string(v.as_object().at("label").as_string()));
    return out;
  }
  // Goes through the customer service instead of plain SQL and always files the customer under
  // betriebA. Tests that need a customer in the other business call Create themselves.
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
  // The refusal is checked in three places: status 403, the error text, and a "results" list that
  // is present but empty, so a picker can read the same key in both cases.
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
  // The one key projects.view opens the project search and also the user search, while contacts
  // stay closed. Changing the keys accepted for users would thus also affect people who merely
  // plan projects.
  u.suche(planer, "type=projects&q=x", 200);
  u.suche(planer, "type=users&q=x", 200);
  u.suche(planer, "type=contacts&q=x", 403);
}

TEST(LiveSuche, KontakteUndKunden) {
  SuchStand u;
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `trade_name`, `city`, "
            "`iban`) VALUES ('10012', 'Roda', 'Meier', 'Muster GmbH', 'Musterbau', 'Köln', 'DE02')");
  // The id is read back by the contact number because the mandate row below has to point at this
  // contact.
  int64_t k = u.db.queryRow("SELECT `id` FROM `contacts` WHERE `contact_number` = '10012'").get<int64_t>(0);
  u.db.exec("INSERT INTO `contact_sepa_mandates` (`contact_id`, `sepa_creditor_id`, `mandate_reference`) "
            "VALUES (?, 'DE98ZZZ09999999999', 'M1')",
            {k});
  // This second Meier matches the same words as the first and differs in being inactive. The
  // single label expected below therefore shows that is_active = 0 keeps a contact out, while the
  // first contact, inserted without that column, counts as active.
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `trade_name`, "
            "`is_active`) VALUES ('10013', 'Alt', 'Meier', 'muster gmbh', 'MUSTER GMBH', 0)");
  // The parts come in the order company, person, trade name in quotes, contact number, city. The
  // trade name "Musterbau" is shown here beside a company with a different name.
  const std::string label = "Muster GmbH – Meier, Roda („Musterbau“) (10012) – Köln";
  EXPECT_EQ(u.labels(u.chef, "type=contacts&q=Meier"), std::vector<std::string>{label});
  // The text is found in the middle of the creditor id, which is stored in contact_sepa_mandates
  // and not in the contact itself, so the search has to reach into that table.
  EXPECT_EQ(u.labels(u.chef, "type=contacts&q=ZZZ0999"), std::vector<std::string>{label});
  // "+" decodes to a space, giving two words that match in different columns: "Roda" in the first
  // name, "Köln" in the city. In the next line "Berlin" matches nowhere, and that one word is
  // enough to lose the hit.
  EXPECT_EQ(u.labels(u.chef, "type=contacts&q=Roda+K%C3%B6ln"), std::vector<std::string>{label});
  EXPECT_TRUE(u.labels(u.chef, "type=contacts&q=Roda+Berlin").empty());
  // Three spaces leave no words, and the contact search then answers with nothing rather than with
  // every contact. The customer search further down treats empty text the other way.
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
  // 22 numbered customers, one blocked and one with markup make 24 rows, 23 of them not blocked,
  // yet 20 come back: the list is capped. The customer created last stands first, which shows the
  // order is newest first.
  auto alle = u.suche(u.chef, "type=betriebe_customers&q=").at("results").as_array();
  ASSERT_EQ(alle.size(), 20u);
  EXPECT_EQ(alle[0].as_object().at("id").as_int64(), markup);
  EXPECT_EQ(alle[0].as_object().at("display").as_string(), "<script>x</script>");
  EXPECT_TRUE(u.labels(u.chef, "type=betriebe_customers&q=Gesperrt").empty());
  EXPECT_TRUE(u.labels(u.chef, "type=contacts&q=").empty());
  // The raw body is examined because parsing turns JSON escapes back into characters. The parsed
  // "display" above holds the angle brackets, while the bytes sent must not contain the tag
  // literally.
  auto body = u.chef.get("/api/search?type=betriebe_customers&q=script").body;
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  // SQLite folds only A to Z: "müller" does not find "MÜLLER"
  u.kunde("MÜLLER Bau");
  EXPECT_EQ(u.labels(u.chef, "type=betriebe_customers&q=m%C3%BCller").size(), 0u);
  // "MÜLLER" is typed exactly as stored, so the umlaut needs no folding, and "bau" against "Bau"
  // differs in an ASCII letter, which SQLite does fold.
  EXPECT_EQ(u.labels(u.chef, "type=betriebe_customers&q=M%C3%9CLLER+bau").size(), 1u);
}

// Parcel recipients: customers first (the shipping address, else the main
// one; names on two lines; the house number split off the street), then
// contacts with their kind; country names as codes.
TEST(LiveSuche, Versandempfaenger) {
  SuchStand u;
  betriebe::CustomerInput ki;
  ki.Type = "company";
  ki.CompanyName = "Paket Holz AG";
  ki.FirstName = "Eva";
  ki.LastName = "Ast";
  // The blanks around this value are gone in the expected answer, so the address block trims it.
  // The street below carries its house number in the same field and comes back as "Ringstraße" and
  // "5a".
  ki.Email = " eva@holz.example ";
  ki.Street = "Ringstraße 5a";
  ki.ZipCode = "34117";
  ki.City = "Kassel";
  ki.AddrCountry = "Deutschland";
  ki.IsActive = true;
  const int64_t haupt = u.srv->Customers->Create(u.betriebA, "K", 5, ki);
  // The input object is reused, so the second customer still has the main address in Kassel and
  // the contact Eva Ast. The answer expected for it names Otto Kern in Wien, which proves that the
  // enabled shipping address replaces those fields. With the email cleared, the expected address
  // has no "email" key at all.
  ki.CompanyName = "Paket Lager GmbH";
  ki.Email.clear();
  ki.ShippingEnabled = true;
  ki.ShipCompany = "Lager Wien";
  ki.ShipFirstName = "Otto";
  ki.ShipLastName = "Kern";
  ki.ShipStreet = "Hafenweg";
  ki.ShipHouseNumber = "9";
  ki.ShipZipCode = "1010";
  ki.ShipCity = "Wien";
  ki.ShipAddrCountry = "Österreich";
  const int64_t liefer = u.srv->Customers->Create(u.betriebB, "K", 5, ki);
  // The two contacts cover both kinds: type "Lieferant" becomes "supplier", type "kunde" becomes
  // "contact". Ina has no company, so her name moves up to name1 and there is no name2; Udo's
  // company takes name1 and pushes him to name2. Udo is found because "Paketbote" contains the
  // searched "Paket".
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `street`, `zip_code`, "
            "`city`, `country`, `contact_type`, `phone`) VALUES ('L-1', 'Ina', 'Paket', '', 'Am Markt 2', '80331', "
            "'München', 'de', 'Lieferant', '089 1'), ('L-2', 'Udo', 'Paketbote', 'Bote KG', 'Weg', '1000', 'Bruxelles', "
            "'be', 'kunde', '')");

  auto r = u.suche(u.chef, "type=shipping_recipients&q=Paket").at("results").as_array();
  std::vector<boost::json::value> zeilen(r.begin(), r.end());
  // Expected rows are parsed and compared as JSON values, so the order of keys inside an object
  // does not matter, but the order of rows does. The set of keys must match exactly: an empty
  // "phone" or "house_no" in the answer would fail where the expected text leaves the key out.
  auto json = [](const std::vector<std::string>& texte) {
    std::vector<boost::json::value> v;
    for (const auto& t : texte) v.push_back(boost::json::parse(t));
    return v;
  };
  const std::string k1 = std::to_string(haupt), k2 = std::to_string(liefer);
  EXPECT_EQ(zeilen,
            json({
                R"({"kind":"customer","id":)" + k1 + R"(,"label":"Paket Holz AG","number":")" +
                    u.db.queryRow("SELECT `customer_number` FROM `customers` WHERE `id` = ?", {haupt}).get<std::string>(0) +
                    R"(","sub":"Ringstraße 5a, 34117 Kassel","address":{"name1":"Paket Holz AG","street":"Ringstraße","zip":"34117","city":"Kassel","country":"DE","name2":"Eva Ast","house_no":"5a","email":"eva@holz.example"}})",
                R"({"kind":"customer","id":)" + k2 + R"(,"label":"Paket Lager GmbH","number":")" +
                    u.db.queryRow("SELECT `customer_number` FROM `customers` WHERE `id` = ?", {liefer}).get<std::string>(0) +
                    R"(","sub":"Hafenweg 9, 1010 Wien","address":{"name1":"Lager Wien","street":"Hafenweg","zip":"1010","city":"Wien","country":"AT","name2":"Otto Kern","house_no":"9"}})",
                R"({"kind":"supplier","id":)" + std::to_string(u.db.queryRow("SELECT `id` FROM `contacts` WHERE `contact_number` = 'L-1'").get<int64_t>(0)) +
                    R"(,"label":"Paket, Ina","number":"L-1","sub":"Am Markt 2, 80331 München","address":{"name1":"Ina Paket","street":"Am Markt","zip":"80331","city":"München","country":"DE","house_no":"2","phone":"089 1"}})",
                R"({"kind":"contact","id":)" + std::to_string(u.db.queryRow("SELECT `id` FROM `contacts` WHERE `contact_number` = 'L-2'").get<int64_t>(0)) +
                    R"(,"label":"Bote KG","number":"L-2","sub":"Weg , 1000 Bruxelles","address":{"name1":"Bote KG","street":"Weg","zip":"1000","city":"Bruxelles","country":"BE","name2":"Udo Paketbote"}})"}));
  EXPECT_TRUE(u.suche(u.chef, "type=shipping_recipients&q=+").at("results").as_array().empty());
  u.benutzer("versand", R"({"betriebe.shipping":true})");
  Browser versand(u);
  ASSERT_EQ(versand.anmelden("versand").status, 303);
  // This user holds no other key, so betriebe.shipping alone opens the recipient search although
  // it reads customers and contacts.
  EXPECT_EQ(u.suche(versand, "type=shipping_recipients&q=Lager").at("results").as_array().size(), 1u);
}

// A restricted user finds no project of another business.
TEST(LiveSuche, ProjekteNurEigenerBetriebe) {
  SuchStand u;
  int64_t kunde = u.kunde("Bauherr GmbH");
  // Three projects of the same name differ in their owner: P-1 belongs to Alpha, P-2 to Beta, both
  // for the same customer, and P-3 has neither business nor customer. The name thus finds three,
  // and adding the customer narrows it to two.
  u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`) VALUES "
            "('P-1', 'Dach', ?, ?), ('P-2', 'Dach', ?, ?), ('P-3', 'Dach', NULL, NULL)",
            {u.betriebA, kunde, u.betriebB, kunde});
  EXPECT_EQ(u.labels(u.chef, "type=projects&q=Dach").size(), 3u);
  EXPECT_EQ(u.labels(u.chef, "type=projects&q=Dach&customer_id=" + std::to_string(kunde)).size(), 2u);
  // A customer_id that is not a number is ignored as a filter: all three projects come back, not
  // an empty list or an error.
  EXPECT_EQ(u.labels(u.chef, "type=projects&q=Dach&customer_id=abc").size(), 3u);
  int64_t nutzer = u.benutzer("filiale", R"({"betriebe":true,"projects":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebA});
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  // Being assigned to Alpha hides P-2 of the other business and also P-3, which has no business at
  // all. An unassigned project is therefore not common property for restricted users.
  EXPECT_EQ(u.labels(f, "type=projects&q=Dach"), std::vector<std::string>{"P-1 – Dach · Bauherr GmbH"});
  EXPECT_FALSE(u.labels(f, "type=users&q=chef").empty());
}

// The number directly before a percent sign counts, with a space or tab allowed between, and the
// first such place wins: "7 % und 19 %" gives 7. A non-breaking space in between prevents the
// match. No match gives nullopt, which differs from the present value 0 that "Anteil 100%" yields,
// so callers must test for presence and not for zero.
TEST(LiveSucheHilfen, steuersatzAusKontoname) {
  struct Fall {
    std::string name;
    std::optional<int> satz;
  } faelle[] = {{"Umsatzsteuer 19 %", 19},
                {"Vorsteuer 7%", 7},
                {"Erlöse", std::nullopt},
                {"Anteil 100%", 0},
                {"USt 19\xC2\xA0%", std::nullopt},
                {"Erlöse 7 % und 19 %", 7},
                {"Konto 5\t%", 5}};
  for (const auto& f : faelle) EXPECT_EQ(steuersatzAusKontoname(f.name), f.satz) << f.name;
}

// Accounts, assets and EÜR lines: the filters and keys the pickers rely on.
TEST(LiveSuche, KontenAnlagenUndEuerZeilen) {
  SuchStand u;
  u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('99001', 'Testaufwand', 'expense', NULL), ('99002', 'Testmaschinen', 'asset', 'fixed_equipment'), "
            "('99003', 'Testbank', 'asset', 'bank'), ('99004', 'Testerlöse 19 %', 'revenue', NULL), "
            "('99005', 'Testverbindlichkeit', 'liability', NULL)");
  // The accounts are inserted without a tax rate. 99004 has "19 %" in its name and answers 19,
  // just as steuersatzAusKontoname reads it, while 99001 has none and answers null with the key
  // still present.
  auto alle = u.suche(u.chef, "type=accounts&q=Test").at("results").as_array();
  ASSERT_EQ(alle.size(), 5u);
  EXPECT_EQ(alle[3].as_object().at("label").as_string(), "99004 Testerlöse 19 %");
  EXPECT_EQ(alle[3].as_object().at("tax_rate").as_int64(), 19);
  EXPECT_TRUE(alle[0].as_object().at("tax_rate").is_null());
  // The filter for expense keeps more than the account type says: 99002 is an asset but stays
  // because of its report key fixed_equipment. The bank account, an asset too, drops out together
  // with revenue and liability.
  EXPECT_EQ(u.labels(u.chef, "type=accounts&q=Test&konten=aufwand"),
            (std::vector<std::string>{"99001 Testaufwand", "99002 Testmaschinen"}));

  u.db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`current_book_value`, `betrieb_id`, `status`) VALUES ('INV-1', 'Bagger', '2026-01-01', 100, 80, ?, "
            "'active'), ('INV-2', 'Bagger alt', '2020-01-01', 100, 0, ?, 'disposed'), ('INV-3', 'Bagger B', "
            "'2026-01-01', 100, 50, ?, 'active')",
            {u.betriebA, u.betriebA, u.betriebB});
  // "Bagger alt" matches the word but is disposed, so it is not offered. The user with full rights
  // sees the assets of both businesses; the accountant below is assigned to Alpha and is left with
  // INV-1 and its book value of 80.
  EXPECT_EQ(u.labels(u.chef, "type=assets&q=Bagger"),
            (std::vector<std::string>{"INV-1 – Bagger", "INV-3 – Bagger B"}));
  int64_t nutzer = u.benutzer("buchhalter", R"({"betriebe":true,"finance":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebA});
  Browser b(u);
  ASSERT_EQ(b.anmelden("buchhalter").status, 303);
  auto eigene = u.suche(b, "type=assets&q=Bagger").at("results").as_array();
  ASSERT_EQ(eigene.size(), 1u);
  EXPECT_EQ(eigene[0].as_object().at("current_book_value").to_number<double>(), 80.0);

  // EÜR lines: upper case and umlauts, the line number and the Kennzahl find a
  // line; the text is one phrase, not words
  auto ids = [&](const std::string& q) {
    std::vector<std::string> out;
    auto antwort = u.suche(u.chef, "type=euer_lines&q=" + q);
    for (const auto& v : antwort.at("results").as_array())
      out.push_back(std::string(v.as_object().at("id").as_string()));
    return out;
  };
  // Here "Ä" does match "ä", whereas the customer search on the same SQLite database does not fold
  // umlauts. Moving this comparison into a LIKE would lose the hit.
  EXPECT_EQ(ids("GESCH%C3%84FTSR%C3%84UME"), std::vector<std::string>{"raumkosten"});
  EXPECT_EQ(ids("Gesch%C3%A4ftsr%C3%A4ume+und"), std::vector<std::string>{"raumkosten"});
  EXPECT_TRUE(ids("und+Gesch%C3%A4ftsr%C3%A4ume").empty());
  EXPECT_EQ(ids("150"), std::vector<std::string>{"raumkosten"});
  // This one looks for membership instead of an exact list, because "zeile 40" may rightly bring
  // up other lines as well.
  auto zeile40 = ids("zeile+40");
  EXPECT_NE(std::find(zeile40.begin(), zeile40.end(), "raumkosten"), zeile40.end());
  EXPECT_TRUE(ids("gibt+es+nicht").empty());
}

// Incoming invoices for a credit note and open ones for a bank line.
TEST(LiveSuche, Eingangsrechnungen) {
  SuchStand u;
  // Inserts one invoice and returns its id. The parameters follow the placeholders, with the
  // exchange rate pushed last so that an absent rate is stored as NULL and not as 0. MAX(id) names
  // the new row because nothing else inserts in between.
  auto ein = [&](const std::string& nr, double brutto, const std::string& status, const std::string& waehrung,
                 std::optional<double> kurs, double bezahlt, int64_t betrieb) {
    db::Params p{betrieb, nr, brutto, status, waehrung, bezahlt};
    p.push_back(kurs ? db::Value(*kurs) : db::Value());
    u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
              "`vendor_name`, `total_gross`, `status`, `currency`, `paid_amount`, `exchange_rate`) VALUES (?, ?, "
              "'2026-03-01', 'manual', 'Lieferant', ?, ?, ?, ?, ?)",
              p);
    return u.db.queryRow("SELECT MAX(`id`) FROM `incoming_invoices`").get<int64_t>(0);
  };
  int64_t a = ein("ER-1", 119, "booked", "EUR", std::nullopt, 0, u.betriebA);
  ein("ER-2", 0, "booked", "EUR", std::nullopt, 0, u.betriebA);
  ein("ER-3", 50, "cancelled", "EUR", std::nullopt, 0, u.betriebA);
  int64_t storniert = ein("ER-4", 70, "booked", "EUR", std::nullopt, 0, u.betriebA);
  int64_t gutschrift = ein("ER-5", -70, "booked", "EUR", std::nullopt, 0, u.betriebA);
  // Makes ER-5 the reversal of ER-4. From here on ER-4 is no longer offered for a credit note,
  // though the search for open invoices below still lists it with its 70 euros.
  u.db.exec("UPDATE `incoming_invoices` SET `cancels_invoice_id` = ? WHERE `id` = ?", {storniert, gutschrift});
  ein("ER-6", 125, "new", "USD", 1.25, 0, u.betriebA);
  ein("ER-7", 125, "booked", "CHF", std::nullopt, 0, u.betriebA);
  ein("ER-8", 100, "booked", "", std::nullopt, 99.996, u.betriebA);
  ein("ER-9", 10, "booked", "EUR", std::nullopt, 0, u.betriebB);
  // Of nine invoices three remain. ER-1 goes through "exclude", ER-2 has a zero total, ER-3 is
  // cancelled, ER-4 has been reversed, ER-5 is the negative reversal, and ER-9 belongs to the
  // other business. ER-8 was stored without a currency and is shown in EUR. Being paid does not
  // matter here, since ER-8 is paid almost to the cent.
  EXPECT_EQ(u.labels(u.chef, "type=incoming_invoices&q=ER&betrieb=" + std::to_string(u.betriebA) + "&exclude=" +
                                 std::to_string(a)),
            (std::vector<std::string>{"ER-8 · 100,00 EUR · 2026-03-01 · Lieferant",
                                      "ER-7 · 125,00 CHF · 2026-03-01 · Lieferant",
                                      "ER-6 · 125,00 USD · 2026-03-01 · Lieferant"}));
  // Open amounts are given in euros: ER-6 is 125 USD at a rate of 1.25, so 125 / 1.25 = 100,00 €,
  // with the foreign amount behind it. ER-7 is in CHF without a rate and is left out. ER-8 has 100
  // − 99.996 = 0.004 open, less than a cent, and counts as settled. ER-6 has the status "new",
  // hence the note that it is not booked.
  auto offen = u.labels(u.chef, "type=open_incoming_invoices&q=ER");
  EXPECT_EQ(offen, (std::vector<std::string>{"ER-9 vom 01.03.2026 · Lieferant · offen 10,00 €",
                                             "ER-6 vom 01.03.2026 · Lieferant · offen 100,00 € (125,00 USD) (nicht "
                                             "gebucht)",
                                             "ER-4 vom 01.03.2026 · Lieferant · offen 70,00 €",
                                             "ER-1 vom 01.03.2026 · Lieferant · offen 119,00 €"}));
}

// Recipients of transfers, the mandate lookup, self-billing credit notes,
// product categories and the business of a set of accounts.
TEST(LiveSuche, EmpfaengerMandateGutschriftenKategorienUndBetrieb) {
  SuchStand u;
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `iban`, `bank_name`) VALUES "
            "('K7', 'Roda', 'Zander', 'DE11', 'Sparkasse')");
  int64_t kunde = u.kunde("Zander Bau");
  u.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `mandate_reference`, `iban`, `account_holder`, "
            "`sign_date`, `status`) VALUES (?, 'M-1', 'DE21', 'Zander', '2026-01-01', 'active'), (?, 'M-2', 'DE22', "
            "'Zander', '2026-02-01', 'active'), (?, 'M-0', 'DE20', 'Zander', '2025-01-01', 'revoked')",
            {kunde, kunde, kunde});
  // One contact with an IBAN and two active mandates of one customer make three hits, contacts
  // first; the revoked mandate is absent. Both customer hits carry the same id, so the id does not
  // tell the two bank accounts apart.
  auto empf = u.suche(u.chef, "type=transfer_recipients&q=Zander").at("results").as_array();
  ASSERT_EQ(empf.size(), 3u);
  EXPECT_EQ(empf[0].as_object().at("label").as_string(), "Zander, Roda (K7) · Kontakt");
  EXPECT_EQ(empf[0].as_object().at("bank_name").as_string(), "Sparkasse");
  EXPECT_EQ(empf[1].as_object().at("id").as_string(), "customer:" + std::to_string(kunde));
  EXPECT_EQ(empf[2].as_object().at("id").as_string(), "customer:" + std::to_string(kunde));

  // Of the two active mandates the one signed later, M-2, is returned. M-0 was inserted last but
  // is revoked, so neither the highest row id nor the mere existence of a mandate decides.
  auto mandat = u.suche(u.chef, "type=mandate_lookup&ref=customer:" + std::to_string(kunde));
  EXPECT_EQ(mandat.at("mandate").as_object().at("mandate_reference").as_string(), "M-2");
  // A reference to a contact and one without the colon and id both answer 200 with a null mandate,
  // so a form can ask for whatever recipient is selected without handling an error.
  EXPECT_TRUE(u.suche(u.chef, "type=mandate_lookup&ref=contact:1").at("mandate").is_null());
  EXPECT_TRUE(u.suche(u.chef, "type=mandate_lookup&ref=customer").at("mandate").is_null());
  u.benutzer("leer", R"({"dashboard":true})");
  Browser leer(u);
  ASSERT_EQ(leer.anmelden("leer").status, 303);
  EXPECT_EQ(u.suche(leer, "type=mandate_lookup&ref=customer:1", 403).at("error").as_string(), "Keine Berechtigung.");

  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `company`, `last_name`) VALUES ('K8', '', 'Zulieferer GmbH', 'Z')");
  int64_t kontakt = u.db.queryRow("SELECT MAX(`id`) FROM `contacts`").get<int64_t>(0);
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`contact_id`, `is_locked`, `status`, `total_gross`, `paid_amount`) VALUES "
            "(?, 'self_billing', 'GS-1', '2026-04-02', ?, 1, 'open', -100, 40), "
            "(?, 'self_billing', 'GS-2', '2026-04-03', ?, 1, 'paid', -100, 100), "
            "(?, 'self_billing', 'GS-3', '2026-04-04', ?, 0, 'draft', -100, 0)",
            {u.betriebA, kontakt, u.betriebA, kontakt, u.betriebA, kontakt});
  // Self-billing totals are stored negative, but the open amount is shown positive: 100 owed less
  // 40 paid leaves 60,00 €. GS-2 is paid and GS-3 is an unlocked draft, so neither appears.
  EXPECT_EQ(u.labels(u.chef, "type=open_self_billing&q=GS"),
            std::vector<std::string>{"GS-1 vom 02.04.2026 · Zulieferer GmbH · offen 60,00 €"});

  u.db.exec("INSERT INTO `product_categories` (`name`, `slug`) VALUES ('Werkzeug', 'werkzeug')");
  int64_t eltern = u.db.queryRow("SELECT MAX(`id`) FROM `product_categories`").get<int64_t>(0);
  u.db.exec("INSERT INTO `product_categories` (`parent_id`, `name`, `slug`) VALUES (?, 'Hammer', 'hammer')", {eltern});
  // "Hammer" does not contain the searched word; it is found through its parent, whose name is
  // part of the path shown in the label.
  EXPECT_EQ(u.labels(u.chef, "type=product_categories&q=Werkzeug"),
            (std::vector<std::string>{"Werkzeug", "Werkzeug › Hammer"}));

  // Business of accounts: an account of one business decides; one of two does not,
  // then the default revenue account of two businesses gives the smaller id.
  u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('99101', 'A', "
            "'revenue'), ('99102', 'B', 'revenue')");
  int64_t k2 = u.db.queryRow("SELECT MAX(`id`) FROM `chart_of_accounts`").get<int64_t>(0);
  // Relies on the two accounts of the single INSERT above having consecutive ids. An insert placed
  // between that statement and the MAX query would break this.
  int64_t k1 = k2 - 1;
  // Clears existing assignments so that the three rows below alone decide: k1 belongs to both
  // businesses, k2 to Beta only.
  u.db.exec("DELETE FROM `betrieb_chart_accounts`");
  u.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?), (?, ?), (?, ?)",
            {u.betriebA, k1, u.betriebB, k1, u.betriebB, k2});
  auto b = u.suche(u.chef, "type=betrieb_for_accounts&debit=" + std::to_string(k2));
  EXPECT_EQ(b.at("betrieb_id").as_int64(), u.betriebB);
  EXPECT_EQ(b.at("name").as_string(), "Beta");
  // There is no WHERE, so every business gets k1 as its default revenue account. That creates the
  // tie on purpose, and the smaller business id has to win it.
  u.db.exec("UPDATE `betriebe` SET `main_db_revenue_account_id` = ?", {k1});
  EXPECT_EQ(u.suche(u.chef, "type=betrieb_for_accounts&debit=" + std::to_string(k1)).at("betrieb_id").as_int64(),
            std::min(u.betriebA, u.betriebB));
  // Neither 0 nor "x" names an account. The answer still has both keys, set to null, so the form
  // can read them without checking for their presence.
  auto nichts = u.suche(u.chef, "type=betrieb_for_accounts&debit=0&credit=x");
  EXPECT_TRUE(nichts.at("betrieb_id").is_null());
  EXPECT_TRUE(nichts.at("name").is_null());
}

// Open outgoing invoices with billing recipient and shop order, subscription
// products, and projects found by the place of one of their appointments.
TEST(LiveSuche, AusgangsrechnungenAboProdukteUndTerminorte) {
  SuchStand u;
  int64_t kunde = u.kunde("Kunde Nord");
  u.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `company`, `first_name`, `last_name`) "
            "VALUES (?, 'billing', 'Rechnung GmbH', 'Eva', 'Ost')",
            {kunde});
  int64_t adresse = u.db.queryRow("SELECT MAX(`id`) FROM `customer_addresses`").get<int64_t>(0);
  // RE-1 is partly paid and has a billing address, RE-2 is in a foreign currency with status
  // "sent", RE-3 is paid and RE-4 is an unlocked draft. The first two count as open, the others do
  // not.
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`customer_id`, `billing_address_id`, `is_locked`, `status`, `total_gross`, `paid_amount`, `currency`) "
            "VALUES (?, 'invoice', 'RE-1', '2026-05-02', ?, ?, 1, 'open', 119, 19, 'EUR'), "
            "(?, 'invoice', 'RE-2', '2026-05-03', ?, NULL, 1, 'sent', 50, 0, 'USD'), "
            "(?, 'invoice', 'RE-3', '2026-05-04', ?, NULL, 1, 'paid', 50, 50, 'EUR'), "
            "(?, 'invoice', 'RE-4', '2026-05-05', ?, NULL, 0, 'draft', 50, 0, 'EUR')",
            {u.betriebA, kunde, adresse, u.betriebA, kunde, u.betriebA, kunde, u.betriebA, kunde});
  int64_t re1 = u.db.queryRow("SELECT `id` FROM `documents` WHERE `document_number` = 'RE-1'").get<int64_t>(0);
  u.db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, 'Shop', "
            "'other', 'https://shop.invalid')",
            {u.betriebA});
  u.db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`, "
            "`document_id`) VALUES ((SELECT MAX(`id`) FROM `shop_connections`), 'X9', NULL, '2026-05-01 10:00:00', ?)",
            {re1});
  // The billing address replaces the customer's name: RE-1 shows "Rechnung GmbH (Eva Ost)" while
  // RE-2 falls back to "Kunde Nord". The order has no external_number, so its external_id X9 is
  // shown. The open amount of RE-1 is 119 − 19 = 100, and RE-2 stays in USD.
  EXPECT_EQ(u.labels(u.chef, "type=open_outgoing_invoices&q=RE"),
            (std::vector<std::string>{"RE-2 vom 03.05.2026 · Kunde Nord · offen 50,00 USD",
                                      "RE-1 vom 02.05.2026 · Rechnung GmbH (Eva Ost) · Bestellnr. X9 vom 01.05.2026 · "
                                      "offen 100,00 €"}));
  EXPECT_EQ(u.labels(u.chef, "type=open_outgoing_invoices&q=X9").size(), 1u);
  // The ledger keeps 40 open on RE-1 and nothing on RE-2 (credit notes made
  // of them): the hits name and filter by the kept figure.
  u.db.exec("UPDATE `documents` SET `open_amount` = CASE `document_number` WHEN 'RE-1' THEN 40 ELSE 0 END WHERE "
            "`document_number` IN ('RE-1', 'RE-2')");
  // Total and paid amount are unchanged, so total less paid would still give 100 for RE-1 and 50
  // for RE-2. A stored open_amount goes before that calculation, and a stored 0 is a real value
  // that removes RE-2 from the list, not a sign to calculate again.
  EXPECT_EQ(u.labels(u.chef, "type=open_outgoing_invoices&q=RE"),
            (std::vector<std::string>{"RE-1 vom 02.05.2026 · Rechnung GmbH (Eva Ost) · Bestellnr. X9 vom 01.05.2026 · "
                                      "offen 40,00 €"}));

  u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `tax_rate`, "
            "`billing_period`) VALUES (?, 'ABO-7', 'Wartung', 49, 19, 'month'), (?, 'ABO-8', 'Wartung klein', 0.125, "
            "19, 'irgendwas'), (?, 'ABO-9', 'Wartung B', 10, 19, 'year')",
            {u.betriebA, u.betriebA, u.betriebB});
  auto abo = u.suche(u.chef, "type=subscription_products&q=Wartung&betrieb_id=" + std::to_string(u.betriebA))
                 .at("results")
                 .as_array();
  ASSERT_EQ(abo.size(), 2u);
  EXPECT_EQ(abo[0].as_object().at("label").as_string(), "ABO-7 – Wartung (49,00 € netto / monatlich)");
  EXPECT_EQ(abo[0].as_object().at("unit_code").as_string(), "C62");
  // The price 0.125 lies exactly between two cents, so the label is checked by its ending and
  // leaves the rounding open. The unknown billing period "irgendwas" is worded as "monatlich" in
  // the label, while the field itself hands the stored text through.
  EXPECT_TRUE(abo[1].as_object().at("label").as_string().ends_with(" € netto / monatlich)"));
  EXPECT_EQ(abo[1].as_object().at("billing_period").as_string(), "irgendwas");
  // The gross price of a subscription is rounded to cents: 0.125 × 1.19 = 0.14875 becomes 0.15.
  EXPECT_EQ(abo[1].as_object().at("price_gross").to_number<double>(), 0.15);

  u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-7', 'Halle', ?)",
            {u.betriebA});
  int64_t projekt = u.db.queryRow("SELECT MAX(`id`) FROM `erp_projects`").get<int64_t>(0);
  // Two appointments share the same street, so a plain join would return the project twice; the
  // expected list holds it once. The project's own name does not contain "Hafen".
  u.db.exec("INSERT INTO `erp_appointments` (`project_id`, `title`, `location`, `start_at`) VALUES (?, 'A', "
            "'Hafenstraße 1', '2026-05-01 08:00:00'), (?, 'B', 'Hafenstraße 1', '2026-05-02 08:00:00')",
            {projekt, projekt});
  EXPECT_EQ(u.labels(u.chef, "type=projects&q=Hafen"), std::vector<std::string>{"P-7 – Halle"});
}

// The article hits: order, labels, words, the price and discount of the
// customer or project, the article list, and the rates behind the articles.
TEST(LiveSuche, ArtikelPreiseRabatteUndSaetze) {
  SuchStand u;
  auto artikel = [&](const std::string& sku, const std::string& name, double netto) {
    u.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `tax_rate`, `is_active`) VALUES (?, ?, ?, 19, 1)",
              {sku, name, netto});
    return u.db.queryRow("SELECT MAX(`id`) FROM `products`").get<int64_t>(0);
  };
  auto variante = [&](int64_t a, const std::string& sku, const std::string& zusatz, int standard) {
    u.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `is_default`, `is_active`) VALUES "
              "(?, ?, ?, ?, 1)",
              {a, sku, zusatz, int64_t(standard)});
    return u.db.queryRow("SELECT MAX(`id`) FROM `product_variants`").get<int64_t>(0);
  };
  int64_t hammer = artikel("H-1", "Hammer", 9.99);
  // The blue variant is inserted before the standard one, yet the list must show the standard
  // variant first, so insertion order does not decide. The blanks around "blau" are trimmed in the
  // label, and the suffix of one blank below adds nothing to "Hammer".
  variante(hammer, "H-1-B", "  blau ", 0);
  int64_t hStd = variante(hammer, "H-1", " ", 1);
  int64_t zange = artikel("Z-1", "Zange", 5);
  int64_t zStd = variante(zange, "Z-1", "", 1);
  int64_t zRot = variante(zange, "Z-1-R", "rot", 0);
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`) VALUES ('L1', '', 'Lieferant')");
  u.db.exec("INSERT INTO `product_suppliers` (`product_id`, `variant_id`, `supplier_contact_id`, `supplier_name`, `supplier_sku`) "
            "VALUES (?, ?, (SELECT MAX(`id`) FROM `contacts`), 'Lieferant', 'LIEF-77')",
            {zange, zRot});
  int64_t alt = artikel("A-1", "Altware", 1);
  variante(alt, "A-1", "", 1);
  // The article is switched off while its variant stays active. The list still has four hits, two
  // each for hammer and pliers, so the state of the article counts as well.
  u.db.exec("UPDATE `products` SET `is_active` = 0 WHERE `id` = ?", {alt});

  auto liste = boost::json::parse(u.chef.get("/betriebe/products/artikelliste?q=").body).as_object();
  auto treffer = liste.at("results").as_array();
  ASSERT_EQ(treffer.size(), 4u);
  std::vector<std::string> namen;
  for (const auto& t : treffer) namen.push_back(std::string(t.as_object().at("label").as_string()));
  EXPECT_EQ(namen, (std::vector<std::string>{"Hammer", "Hammer – blau", "Zange", "Zange – rot"}));
  const auto& h = treffer[0].as_object();
  // The id of an article hit is that of the variant, not of the product. Code that takes over a
  // hit must not use it as a product id.
  EXPECT_EQ(h.at("id").as_int64(), hStd);
  // The gross price of an article is not rounded: 9.99 × 1.19 = 11.8881 is expected exactly, in
  // contrast to subscription products, whose gross price is rounded to cents.
  EXPECT_EQ(h.at("price_gross").to_number<double>(), 9.99 * 1.19);
  EXPECT_EQ(h.at("sku").as_string(), "H-1");
  // Fixes the number of keys in a hit, so adding or removing a field fails here and the number has
  // to be changed along with it.
  EXPECT_EQ(h.size(), 25u);

  // both words must match; a supplier number of another variant does not count
  EXPECT_EQ(u.labels(u.chef, "type=products&q=Zange+LIEF-77"), std::vector<std::string>{"Zange – rot"});
  EXPECT_TRUE(u.labels(u.chef, "type=products&q=Hammer+LIEF").empty());
  (void)zStd;

  // a group price makes a customer price, a group discount its label
  u.db.exec("INSERT INTO `customer_groups` (`name`, `discount_pct`) VALUES ('Handwerk', 10)");
  int64_t gruppe = u.db.queryRow("SELECT MAX(`id`) FROM `customer_groups`").get<int64_t>(0);
  int64_t kunde = u.kunde("Meister GmbH");
  u.db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` = ?", {gruppe, kunde});
  u.db.exec("INSERT INTO `customer_group_prices` (`customer_group_id`, `product_id`, `price_net`) VALUES (?, ?, 4)",
            {gruppe, zange});
  // Asks as this customer and returns the first hit; at(0) throws when nothing was found, so a
  // lost article fails the test instead of comparing empty values.
  auto mitKunde = [&](const std::string& q, const std::string& extra = "") {
    auto a = u.suche(u.chef, "type=products&q=" + q + "&customer_id=" + std::to_string(kunde) + extra);
    return a.at("results").as_array().at(0).as_object();
  };
  // The group has both a price of 4 for the pliers and a general discount of 10 percent. The
  // special price stands alone: the discount reads 0, so the two are not combined. The hammer has
  // no group price, keeps its normal one and reports the 10 percent beside it.
  auto z = mitKunde("Z-1");
  EXPECT_TRUE(z.at("is_customer_price").as_bool());
  EXPECT_EQ(z.at("price_net").to_number<double>(), 4.0);
  EXPECT_EQ(z.at("customer_discount_pct").to_number<double>(), 0.0);
  auto hm = mitKunde("Hammer");
  EXPECT_FALSE(hm.at("is_customer_price").as_bool());
  EXPECT_EQ(hm.at("customer_discount_pct").to_number<double>(), 10.0);
  EXPECT_EQ(hm.at("customer_discount_label").as_string(), "Rabatt der Kundengruppe Handwerk");
  // the customer's article discount comes before the group's, on every
  // variant of the article, in one answer of the article list
  u.db.exec("INSERT INTO `customer_discounts` (`customer_id`, `product_id`, `discount_pct`) VALUES (?, ?, 4)",
            {kunde, hammer});
  auto alle = boost::json::parse(u.chef.get("/betriebe/products/artikelliste?customer_id=" + std::to_string(kunde)).body)
                  .as_object()
                  .at("results")
                  .as_array();
  std::vector<std::string> rabatte;
  for (const auto& t : alle)
    rabatte.push_back(std::string(t.as_object().at("customer_discount_label").as_string()) + " " +
                      std::to_string(t.as_object().at("customer_discount_pct").to_number<double>()));
  // Both hammer variants show the customer's own 4 percent although the group would give 10, so
  // the nearer rule wins and not the larger discount. The pliers have their group price and
  // therefore neither label nor discount. The six decimals come from std::to_string.
  EXPECT_EQ(rabatte, (std::vector<std::string>{"Artikelrabatt des Kunden 4.000000", "Artikelrabatt des Kunden 4.000000",
                                               " 0.000000", " 0.000000"}));

  // a project price beats the customer's and drops the discount; a project
  // of another business gives nothing to a restricted user
  u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-1', 'Bau', ?), ('P-2', "
            "'Bau B', ?)",
            {u.betriebA, u.betriebB});
  int64_t pB = u.db.queryRow("SELECT MAX(`id`) FROM `erp_projects`").get<int64_t>(0);
  int64_t pA = pB - 1;
  u.db.exec("INSERT INTO `erp_project_product_prices` (`project_id`, `product_id`, `price_net`) VALUES (?, ?, 8)",
            {pA, hammer});
  // The customer has an article discount of 4 percent on the hammer, yet the answer shows the
  // project price of 8 with a discount of 0, and the price is flagged as the project's and not the
  // customer's.
  auto hp = mitKunde("Hammer", "&project_id=" + std::to_string(pA));
  EXPECT_TRUE(hp.at("is_project_price").as_bool());
  EXPECT_FALSE(hp.at("is_customer_price").as_bool());
  EXPECT_EQ(hp.at("price_net").to_number<double>(), 8.0);
  EXPECT_EQ(hp.at("customer_discount_pct").to_number<double>(), 0.0);
  int64_t nutzer = u.benutzer("filiale", R"({"betriebe":true,"betriebe.view":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebA});
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  // another business's project is refused, in the search as in the list
  for (const std::string ziel : {"/api/search?type=products&q=Hammer&project_id=" + std::to_string(pB),
                                 "/betriebe/products/artikelliste?project_id=" + std::to_string(pB)}) {
    // Uses Browser::get instead of suche because this refusal is a line of plain text, which the
    // JSON parser would reject.
    auto a = f.get(ziel);
    EXPECT_EQ(a.status, 403) << ziel;
    EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n") << ziel;
  }

  // rates: the customer's rate hides the business rate of the same name; the
  // travel cost answers a beginning of "Anfahrt"
  u.db.exec("INSERT INTO `betrieb_hourly_rates` (`betrieb_id`, `name`, `hourly_rate`) VALUES (?, 'Meisterstunde', "
            "80), (?, 'Gesellenstunde', 60)",
            {u.betriebA, u.betriebA});
  u.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`) VALUES (?, 'MEISTERSTUNDE', 70)",
            {kunde});
  u.db.exec("INSERT INTO `betrieb_travel_costs` (`betrieb_id`, `cost_net`) VALUES (?, 25)", {u.betriebA});
  auto saetze = u.suche(u.chef, "type=products&q=stunde&customer_id=" + std::to_string(kunde) +
                                    "&betrieb_id=" + std::to_string(u.betriebA))
                    .at("results")
                    .as_array();
  // Three rates contain "stunde", but "MEISTERSTUNDE" of the customer and "Meisterstunde" of the
  // business count as the same name regardless of case. The customer's entry remains, followed by
  // "Gesellenstunde" as the default of the business.
  ASSERT_EQ(saetze.size(), 2u);
  EXPECT_EQ(saetze[0].as_object().at("name").as_string(), "MEISTERSTUNDE");
  EXPECT_EQ(saetze[0].as_object().at("quelle").as_string(), "Kunde");
  EXPECT_TRUE(saetze[0].as_object().at("is_customer_price").as_bool());
  EXPECT_TRUE(saetze[0].as_object().at("tax_rate").is_null());
  EXPECT_EQ(saetze[1].as_object().at("quelle").as_string(), "Betriebsvorgabe");
  auto anfahrt = u.suche(u.chef, "type=products&q=ANF&customer_id=" + std::to_string(kunde) + "&betrieb_id=" +
                                     std::to_string(u.betriebA))
                     .at("results")
                     .as_array();
  ASSERT_EQ(anfahrt.size(), 1u);
  EXPECT_EQ(anfahrt[0].as_object().at("id").as_string(), "travel");
  EXPECT_EQ(anfahrt[0].as_object().at("unit_code").as_string(), "LS");
  // The whole typed text has to be a beginning of "Anfahrt". "ANF" is one, "ANF xyz" is not, so a
  // further word removes the travel cost.
  EXPECT_TRUE(u.suche(u.chef, "type=products&q=ANF+xyz&betrieb_id=" + std::to_string(u.betriebA))
                  .at("results")
                  .as_array()
                  .empty());
}

// Reverse geocoding against a local HTTPS stand-in of the map service.
TEST(LiveSuche, Rueckwaertsgeocodierung) {
  SuchStand u;
  testutil::TempDir dir;
  std::string cert = dir.file("c.pem"), key = dir.file("k.pem"), log = dir.file("log.txt");
  // Creates a self-signed certificate valid for one day, with the IP address as alternative name
  // because TLS clients check an IP host against that field. The same file is later handed to the
  // client as the certificate to trust. Needs the openssl program on the machine.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                         "subjectAltName=IP:127.0.0.1 -days 1 -keyout " + key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  std::string skript = (testutil::sourceDir() / "src/web/kunden/testdata/karten_fake.py").string();
  // Two lines are read from the pipe: first the process id echoed by the shell, then the port
  // printed by the script. Because of exec the id is that of Python itself, so the later kill
  // reaches it and not a shell around it.
  FILE* p = popen(("exec python3 " + skript + " " + cert + " " + key + " " + log + " & echo $!").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char zeile[64] = {0};
  ASSERT_NE(fgets(zeile, sizeof zeile, p), nullptr);
  std::string pid = trim(zeile);
  ASSERT_NE(fgets(zeile, sizeof zeile, p), nullptr);
  std::string port = trim(zeile);
  // Cleans up also when a fatal assertion leaves the test early. Being declared after dir and u,
  // the guard runs before those are destroyed. It also sets the service back to the public
  // address, because that setting is not tied to this test's environment and would stay in force
  // for later tests.
  struct Ende {
    FILE* p;
    std::string pid;
    ~Ende() {
      std::system(("kill " + pid).c_str());
      pclose(p);
      setzeGeocodeDienst("https://nominatim.openstreetmap.org", "");
    }
  } ende{p, pid};
  // written with a closing slash, as an administrator may write it
  setzeGeocodeDienst("https://127.0.0.1:" + port + "/", cert);
  auto adresse = [&](const std::string& q) { return u.suche(u.chef, "type=reverse_geocode&" + q).at("address"); };
  EXPECT_EQ(adresse("lat=50.1&lon=9.99").as_string(), "Hafenstraße 1a, 20457 Hamburg");
  EXPECT_EQ(adresse("lat=51&lon=10").as_string(), "Kleinstadt");
  EXPECT_EQ(adresse("lat=52&lon=10").as_string(), "Irgendwo im Meer");
  EXPECT_TRUE(adresse("lat=53&lon=10").is_null());
  EXPECT_TRUE(adresse("lat=54&lon=10").is_null());
  // This and the next two cases give null for different reasons: the point 0,0 is taken as no
  // position, 91 exceeds the highest latitude of 90, and text is no number. A single zero is still
  // valid, as the case after them shows.
  EXPECT_TRUE(adresse("lat=0&lon=0").is_null());
  EXPECT_TRUE(adresse("lat=91&lon=10").is_null());
  EXPECT_TRUE(adresse("lat=abc&lon=x").is_null());
  EXPECT_TRUE(adresse("lat=0&lon=10").is_null());  // asked, the stand-in knows no address there
  std::string protokoll = testutil::readFile(log);
  // rfind with position 0 tests for a beginning. It also proves that the closing slash of the
  // configured address does not end up as a double slash in the request path.
  EXPECT_EQ(protokoll.rfind("/reverse?", 0), 0u) << protokoll;
  EXPECT_NE(protokoll.find("/reverse?format=jsonv2&zoom=18&addressdetails=1&lat=50.1&lon=9.99|KontorBuchhaus/1.0 "
                           "(Terminverwaltung, Standort-Ermittlung)|de"),
            std::string::npos)
      << protokoll;
  // The log tells "asked and got nothing" apart from "not asked", which the null answer alone
  // cannot: latitude 0 with longitude 10 was sent, while 0,0 and latitude 91 caused no request.
  EXPECT_NE(protokoll.find("lat=0&lon=10|"), std::string::npos);
  EXPECT_EQ(protokoll.find("lat=0&lon=0|"), std::string::npos);
  EXPECT_EQ(protokoll.find("lat=91"), std::string::npos);
  // a certificate the client does not trust gives no address
  setzeGeocodeDienst("https://127.0.0.1:" + port, "");
  // The same coordinates gave an address above, so the null comes from the untrusted certificate.
  // It also shows that the earlier answer is not reused.
  EXPECT_TRUE(adresse("lat=50.1&lon=9.99").is_null());
}

// The name of a rate is the trimmed text in the last pair of parentheses: "Arbeit (A) (B)" gives
// "B". Without a closed pair, or with only blanks inside, the whole name is kept. A date must
// begin with the full ten characters after trimming; "2026-3-5" gives an empty text, which callers
// take as no usable date.
TEST(LiveSucheHilfen, itemRateNameUndDocumentDateOnly) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {{" Arbeit (Meister) ", "Meister"}, {"Meisterstunde", "Meisterstunde"}, {"Arbeit ( )", "Arbeit ( )"},
                {"Arbeit (A) (B)", "B"}, {"(x", "(x"}};
  for (const auto& f : faelle) EXPECT_EQ(itemRateName(f.ein), f.aus) << f.ein;
  EXPECT_EQ(documentDateOnly(" 2026-03-05 10:00:00"), "2026-03-05");
  EXPECT_EQ(documentDateOnly("2026-3-5"), "");
}

// Line prices taken over as the customer's own prices, and the history of
// one article of one customer.
TEST(Kundenpreise, AusBelegpositionenUndArtikelHistorie) {
  SuchStand u;
  int64_t kunde = u.kunde("Stammkunde GmbH");
  u.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `tax_rate`) VALUES ('A-1', 'Fliese', 10, 19)");
  int64_t artikel = u.db.queryRow("SELECT MAX(`id`) FROM `products`").get<int64_t>(0);
  u.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`) VALUES (?, 'A-1', 1), (?, 'A-1-G', 0)",
            {artikel, artikel});
  int64_t grau = u.db.queryRow("SELECT MAX(`id`) FROM `product_variants`").get<int64_t>(0);

  httpd::Request an, aus;
  // Prices are saved only on request: this query parameter carries the wish, and the request "aus"
  // goes without it. The function returns true when it has written a price, so the false results
  // below mean that nothing was stored.
  an.rawQuery = "save_customer_price=1";
  betriebe::Document d;
  d.ID = 77;
  d.CustomerID = kunde;
  d.DocumentNumber = "RE-1";
  d.DocumentDate = "2026-03-05 10:00:00";
  betriebe::DocumentItem zeile;
  zeile.Name = "Fliese grau";
  zeile.ProductID = artikel;
  zeile.VariantID = grau;
  zeile.UnitPriceNet = 10.004;  // the list price within half a cent
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, an, &d, zeile));
  zeile.UnitPriceNet = 12.5;
  // The price now differs from the list, so the two refusals here have a single cause each: first
  // no wish to save, then no document. The call after them changes just that and succeeds.
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, aus, &d, zeile));
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, an, nullptr, zeile));
  EXPECT_TRUE(saveCustomerPriceFromItem(*u.srv, an, &d, zeile));
  auto preis = u.db.queryRow("SELECT `price_net`, `note` FROM `customer_product_prices` WHERE `customer_id` = ? AND "
                             "`product_id` = ?",
                             {kunde, artikel});
  EXPECT_EQ(preis.get<double>(0), 12.5);
  EXPECT_EQ(preis.get<std::string>(1), "aus Beleg RE-1");
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, an, &d, zeile));  // now the customer's own price
  // The note is "aus Beleg " with 10 characters plus this number with 195, together 205, and is
  // cut to 200. The price moves to 13 because an unchanged 12.5 would not be written again. The 13
  // remains the customer's price and returns in the history below.
  d.DocumentNumber = std::string(195, 'N');
  zeile.UnitPriceNet = 13;
  EXPECT_TRUE(saveCustomerPriceFromItem(*u.srv, an, &d, zeile));
  EXPECT_EQ(u.db.queryRow("SELECT `note` FROM `customer_product_prices` WHERE `customer_id` = ?", {kunde})
                .get<std::string>(0)
                .size(),
            200u);
  d.DocumentNumber = "RE-1";

  betriebe::DocumentItem rabatt = zeile;
  rabatt.ItemType = "discount";
  rabatt.UnitPriceNet = 99;
  // At 99 the price differs clearly from the stored one, so the item type alone keeps the discount
  // line from becoming a customer price.
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, an, &d, rabatt));

  // A line without a product is recognised as travel cost by its name and unit, whatever their
  // case: "ANFAHRT Zone 2" with "ls" is enough. It is stored as valid from the date of the
  // document, not from today.
  betriebe::DocumentItem anfahrt;
  anfahrt.Name = "ANFAHRT Zone 2";
  anfahrt.UnitCode = "ls";
  anfahrt.UnitPriceNet = 30;
  EXPECT_TRUE(saveCustomerPriceFromItem(*u.srv, an, &d, anfahrt));
  EXPECT_EQ(u.db.queryRow("SELECT `valid_from`, `cost_net` FROM `customer_travel_costs` WHERE `customer_id` = ?",
                          {kunde})
                .get<std::string>(0)
                .substr(0, 10),
            "2026-03-05");
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, an, &d, anfahrt));  // same amount on that day

  betriebe::DocumentItem stunde;
  stunde.Name = "Arbeit (Meister)";
  stunde.UnitCode = "HUR";
  stunde.UnitPriceNet = -1;
  // A negative rate is refused. The next refusal has a proper rate of 55 but a document date that
  // documentDateOnly cannot use.
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, an, &d, stunde));
  stunde.UnitPriceNet = 55;
  betriebe::Document kurz = d;
  kurz.DocumentDate = "2026-3-5";
  EXPECT_FALSE(saveCustomerPriceFromItem(*u.srv, an, &kurz, stunde));
  EXPECT_TRUE(saveCustomerPriceFromItem(*u.srv, an, &d, stunde));
  // The stored name is the part in parentheses, as itemRateName extracts it, so that the rate is
  // called "Meister" and not "Arbeit (Meister)".
  EXPECT_EQ(u.db.queryRow("SELECT `name`, `hourly_rate` FROM `customer_hourly_rates` WHERE `customer_id` = ?", {kunde})
                .get<std::string>(0),
            "Meister");

  // History: an invoice of 3 and a credit note of 2 this year in business A,
  // a line without variant found by the article number, one with none not.
  std::string jahr = std::to_string(std::stoi(betriebe::todayStr().substr(0, 4)));
  // Every document is inserted as locked, the draft too, so RE-12 drops out of the history because
  // of its status alone.
  auto beleg = [&](int64_t betrieb, const std::string& typ, const std::string& nr, const std::string& status) {
    u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`customer_id`, `status`, `is_locked`) VALUES (?, ?, ?, ?, ?, ?, 1)",
              {betrieb, typ, nr, jahr + "-02-01", kunde, status});
    return u.db.queryRow("SELECT MAX(`id`) FROM `documents`").get<int64_t>(0);
  };
  // All lines share the name "Fliese" and the price 10, so the net amount is ten times the
  // quantity. As RE-11 has that name but neither variant nor article number and is not counted,
  // the name does not link a line to an article.
  auto position = [&](int64_t doc, std::optional<int64_t> variante, const std::string& sku, double menge) {
    db::Params p{doc, sku, menge, menge * 10};
    p.push_back(variante ? db::Value(*variante) : db::Value());
    u.db.exec("INSERT INTO `document_items` (`document_id`, `name`, `sku`, `quantity`, `unit_price_net`, `line_net`, "
              "`variant_id`) VALUES (?, 'Fliese', ?, ?, 10, ?, ?)",
              p);
  };
  position(beleg(u.betriebA, "invoice", "RE-10", "open"), grau, "", 3);
  position(beleg(u.betriebA, "credit_note", "GS-10", "open"), std::nullopt, "A-1", 2);
  position(beleg(u.betriebA, "invoice", "RE-11", "open"), std::nullopt, "", 5);
  position(beleg(u.betriebA, "invoice", "RE-12", "draft"), grau, "", 7);
  std::string url = "/betriebe/customers/" + std::to_string(kunde) + "/article-history/" + std::to_string(artikel);
  auto a = u.chef.get(url);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header.get("Cache-Control"), "no-store");
  auto h = boost::json::parse(a.body).as_object();
  EXPECT_EQ(h.at("customer_name").as_string(), "Stammkunde GmbH");
  // The credit note is subtracted: 3 − 2 = 1 piece and 30 − 20 = 10 net, from two documents. The 5
  // of RE-11 and the 7 of the draft RE-12 would show up at once in these sums.
  EXPECT_EQ(h.at("current_qty").to_number<double>(), 1.0);
  EXPECT_EQ(h.at("current_net").to_number<double>(), 10.0);
  EXPECT_EQ(h.at("current_docs").as_int64(), 2);
  EXPECT_EQ(h.at("total_invoices").as_int64(), 2);
  EXPECT_EQ(h.at("customer_price").to_number<double>(), 13.0);
  EXPECT_EQ(h.at("standard_price").to_number<double>(), 10.0);
  auto zeilen = h.at("invoices").as_array();
  ASSERT_EQ(zeilen.size(), 2u);
  // The credit note was inserted after RE-10 with the same date and comes first. Its line shows
  // the quantity as a positive 2, although the sum above subtracts it, so a display has to go by
  // the document type and not by the sign.
  EXPECT_EQ(zeilen[0].as_object().at("document_number").as_string(), "GS-10");
  EXPECT_EQ(zeilen[0].as_object().at("quantity").to_number<double>(), 2.0);
  EXPECT_EQ(u.chef.get("/betriebe/customers/0/article-history/" + std::to_string(artikel)).status, 400);

  int64_t nutzer = u.benutzer("filiale", R"({"betriebe":true,"betriebe.view":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {u.betriebB});
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  // A user of the other business still gets the customer's name and price, but none of the
  // documents, which all belong to Alpha. The restriction filters the figures and does not refuse
  // the request.
  auto fremd = boost::json::parse(f.get(url).body).as_object();
  EXPECT_EQ(fremd.at("customer_name").as_string(), "Stammkunde GmbH");
  EXPECT_EQ(fremd.at("customer_price").to_number<double>(), 13.0);
  EXPECT_EQ(fremd.at("current_docs").as_int64(), 0);
  EXPECT_TRUE(fremd.at("invoices").as_array().empty());
}

}  // namespace
}  // namespace kh::web
