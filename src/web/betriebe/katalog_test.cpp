// Tax rates and units: saving, refusing, the business scope of rates.
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "finance/kontenrahmen.h"
#include "web/betriebe/seiten_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using namespace betriebetest;

// Drives the pages through logged-in browsers against a test database and then reads the tables to
// see what was really stored. A case usually posts a form, checks the status, redirect target or
// message, and compares rows or counts with those before. The first tests cover tax rates and
// units, the later ones the global settings and the VAT accounts of the current business. Steps
// within a test build on each other, since they share one database. The helper here returns the
// single number a query yields, be it a count, an id or a flag.
int64_t anzahl(Stand& s, const std::string& sql, const db::Params& p = {}) { return testutil::zahl(s.db, sql, p); }

// Gives the parameterised tests one Stand for each database kind, so their SQL has to run on both.
class SteuersatzDoppelt : public AufBeidenDatenbanken<Stand> {};

// A rate whose code and country another rate of the same businesses has is
// refused with a message, new or changed, and changes nothing.
TEST_P(SteuersatzDoppelt, CodeUndLandEinmal) {
  Stand& s = stand();
  // Kept in a variable because the same form is sent again below as the exact duplicate.
  const std::string neu = "code=D7&name=Erster&rate=7&tax_category=S&country=DE&is_active=1";
  ASSERT_EQ(s.admin.postForm("/betriebe/tax-rates/save", neu).ziel(),
            "/betriebe/tax-rates?success=Steuersatz+gespeichert.");
  // This second rate exists only to be changed to the first one's code later.
  ASSERT_EQ(s.admin.postForm("/betriebe/tax-rates/save", "code=D8&name=Zweiter&rate=8&country=DE&is_active=1").status,
            303);
  const int64_t zweiter = anzahl(s, "SELECT `id` FROM `tax_rates` WHERE `code` = 'D8'");
  const int64_t vorher = anzahl(s, "SELECT COUNT(*) FROM `tax_rates`");
  // Three ways to collide with D7 in DE: the same form again, a new rate in lower case (d7, de),
  // and D8 changed to D7. The second shows that case makes no difference.
  for (const std::string& form :
       {neu, std::string("code=d7&name=Klein&rate=7&country=de&is_active=1"),
        "id=" + std::to_string(zweiter) + "&code=D7&name=Zweiter&rate=8&country=DE&is_active=1"}) {
    SCOPED_TRACE(form);
    auto a = s.admin.postForm("/betriebe/tax-rates/save", form);
    ASSERT_EQ(a.status, 303);
    // The redirect looks the same for success and refusal, so the target is opened and its page
    // searched for the message.
    EXPECT_TRUE(enthaelt(s.admin.get(a.location()).body, "besteht bereits")) << a.location();
  }
  // The equal count shows that the two new forms added nothing; the D8 row still being there shows
  // that the change was not made either.
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates`"), vorher);
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates` WHERE `code` = 'D8'"), 1);
  // Another country keeps the code.
  EXPECT_EQ(s.admin.postForm("/betriebe/tax-rates/save", "code=D7&name=Osterreich&rate=10&country=AT&is_active=1")
                .ziel(),
            "/betriebe/tax-rates?success=Steuersatz+gespeichert.");
  // A business, rate or order of no rule is named, not stored as all
  // businesses, 0 or the order before.
  const int64_t bisher = anzahl(s, "SELECT COUNT(*) FROM `tax_rates`");
  // The bad field is appended to a form that is otherwise valid. For the rate this means the field
  // comes twice, 5 and then 1e6, so the check has to look past the first value. "abc" is no
  // number, while 987654 is one that no business has.
  for (const auto& [feld, meldung] : std::initializer_list<std::pair<std::string, std::string>>{
           {"betrieb_id=abc", "„Betrieb“: «abc» ist keine gültige Zahl."},
           {"betrieb_id=987654", "„Betrieb“: «987654» gibt es nicht."},
           {"sort=1e6", "„Sortierung“: «1e6» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
           {"rate=1e6", "„Satz %“: «1e6» ist keine gültige Zahl (bitte ohne Exponent angeben)."}}) {
    auto a = s.admin.postForm("/betriebe/tax-rates/save", "code=N1&name=Neu&rate=5&country=DE&is_active=1&" + feld);
    const auto m = a.meldungen();
    // Must stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(m.size(), 1u) << feld;
    EXPECT_EQ(m[0].Message, meldung) << feld;
  }
  // Compared with a count taken after the Austrian rate was added, so that rate does not count as
  // a change.
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates`"), bisher);
}

// Bool() supplies false and true, so each test of the fixture runs twice; datenbankName labels the
// runs.
INSTANTIATE_TEST_SUITE_P(Datenbanken, SteuersatzDoppelt, ::testing::Bool(), testbasis::datenbankName);

// A new rate comes with its own accounts: output and input VAT and revenue
// of the rate, given to every business (a further one its copies), so that
// every door can book it; a second save makes none again.
TEST_P(SteuersatzDoppelt, NeuerSatzBringtSeineKonten) {
  Stand& s = stand();
  finance::ImportChartOfAccounts(s.db, s.db.dialect(), "skr03");
  // Both businesses exist before the rate is saved, so the test shows that existing ones are given
  // the new accounts.
  const int64_t erster = s.betrieb("Erster"), zweiter = s.betrieb("Zweiter");
  // 5%2C5 is the typed "5,5" in form encoding. It has to arrive as 5.5 in the tables and come back
  // as "5,5 %" in the message.
  auto a = s.admin.postForm("/betriebe/tax-rates/save", "code=P55&name=Pauschal&rate=5%2C5&country=DE&is_active=1");
  EXPECT_EQ(a.ziel(), "/betriebe/tax-rates?success=Steuersatz+gespeichert.+Konten+f%C3%BCr+5%2C5+%25+angelegt.");
  // Three accounts are expected for the three report keys: output VAT, input VAT and revenue.
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `vat_rate` = 5.5 AND `is_system` = 1 AND "
                      "`report_key` IN ('vat', 'input_vat', 'sales')"),
            3);
  // The inner joins drop the row if one of its three accounts is missing, and the conditions
  // demand 5.5 on the row and on every account. A count of 1 therefore proves the full set,
  // without a double.
  for (int64_t b : {erster, zweiter})
    EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `betrieb_vat_accounts` v JOIN `chart_of_accounts` o ON o.`id` = "
                        "v.`output_account_id` JOIN `chart_of_accounts` i ON i.`id` = v.`input_account_id` JOIN "
                        "`chart_of_accounts` e ON e.`id` = v.`revenue_account_id` WHERE v.`betrieb_id` = ? AND "
                        "v.`vat_rate` = 5.5 AND o.`vat_rate` = 5.5 AND i.`vat_rate` = 5.5 AND e.`vat_rate` = 5.5",
                        {b}),
              1)
        << b;
  // Another country makes this a new rate, but 5.5 already has its accounts. The message without
  // the part about accounts shows that none were made.
  a = s.admin.postForm("/betriebe/tax-rates/save", "code=P55B&name=Pauschal+B&rate=5%2C5&country=AT&is_active=1");
  EXPECT_EQ(a.ziel(), "/betriebe/tax-rates?success=Steuersatz+gespeichert.");
}

TEST(Steuersaetze, SpeichernLoeschenUndBetriebsgrenzen) {
  Stand s;
  int64_t b1 = s.betrieb("Eins"), b2 = s.betrieb("Zwei");
  // The later comparison uses this count, so the rates a new database may bring along do not
  // matter.
  int64_t vorher = anzahl(s, "SELECT COUNT(*) FROM `tax_rates`");

  auto a = s.admin.postForm("/betriebe/tax-rates/save", "code=&name=Ohne+Code&rate=7&country=DE&is_active=1");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.ziel(), "/betriebe/tax-rates?error=Code+und+Name+sind+Pflicht");
  EXPECT_TRUE(enthaelt(s.admin.get(a.location()).body, "Code und Name sind Pflicht"));
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates`"), vorher);

  a = s.admin.postForm("/betriebe/tax-rates/save", "code=S16&name=Sonder&rate=16&tax_category=S&country=DE&is_active=1");
  EXPECT_EQ(a.ziel(), "/betriebe/tax-rates?success=Steuersatz+gespeichert.");
  // Saved by the administrator without a business, so this rate belongs to all of them. The
  // restricted user must not change or delete it below.
  int64_t global = s.db.query("SELECT `id` FROM `tax_rates` WHERE `code` = 'S16'")[0].get<int64_t>(0);

  // A user limited to the first business keeps its rates only.
  int64_t eng = s.benutzer("eng", R"({"betriebe":true})");
  // The right given above opens the pages; this separate list limits the user to the first
  // business.
  betriebe::SetUserBetriebIDs(s.db, eng, {b1});
  Browser e(s);
  e.anmelden("eng");
  // The cases run in order in one login. X1 and X3 are saved; X2 names the other business and is
  // refused, as are renaming and deleting the shared rate. X3 is deleted again at the end.
  struct Fall {
    std::string pfad, body;
    int status;
  } faelle[] = {
      // without a business: his only one, not all
      {"/betriebe/tax-rates/save", "code=X1&name=Alle&rate=5&country=DE", 303},
      {"/betriebe/tax-rates/save", "code=X2&name=Fremd&rate=5&country=DE&betrieb_id=" + std::to_string(b2), 403},
      {"/betriebe/tax-rates/save", "id=" + std::to_string(global) + "&code=S16&name=Umbenannt&rate=16&country=DE", 403},
      {"/betriebe/tax-rates/" + std::to_string(global) + "/delete", "", 403},
      {"/betriebe/tax-rates/save", "code=X3&name=Eigen&rate=5&country=DE&betrieb_id=" + std::to_string(b1), 303},
  };
  for (const auto& f : faelle) {
    auto x = e.postForm(f.pfad, f.body);
    EXPECT_EQ(x.status, f.status) << f.pfad << " " << f.body;
    if (f.status == 403) EXPECT_TRUE(enthaelt(x.body, "Keine Berechtigung für diesen Betrieb.")) << f.body;
  }
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates` WHERE `code` = 'X2'"), 0);
  // The form named no business, so this shows that X1 was given to the user's only one instead of
  // to all.
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates` WHERE `code` = 'X1' AND `betrieb_id` = ?", {b1}), 1);
  // One row with the old name proves both that the shared rate was not renamed and that it was not
  // deleted.
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates` WHERE `name` = 'Sonder'"), 1);
  int64_t eigen = s.db.query("SELECT `id` FROM `tax_rates` WHERE `code` = 'X3'")[0].get<int64_t>(0);
  auto liste = e.get("/betriebe/tax-rates");
  EXPECT_TRUE(enthaelt(liste.body, ">X3<"));

  // A rate of another business is refused by its id.
  s.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `country`) VALUES (?, 'F1', 'Fremd', 5, "
            "'DE')",
            {b2});
  int64_t fremd = s.db.query("SELECT `id` FROM `tax_rates` WHERE `code` = 'F1'")[0].get<int64_t>(0);
  // The address carries nothing but the id, so the server has to find out the rate's business for
  // itself.
  EXPECT_EQ(e.postForm("/betriebe/tax-rates/" + std::to_string(fremd) + "/delete").status, 403);
  EXPECT_FALSE(enthaelt(liste.body, ">F1<"));

  // Deleting his own rate succeeds, so the refusals before come from the business and not from a
  // missing right.
  EXPECT_EQ(e.postForm("/betriebe/tax-rates/" + std::to_string(eigen) + "/delete").ziel(),
            "/betriebe/tax-rates?success=Steuersatz+gel%C3%B6scht.");
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `tax_rates` WHERE `id` = ?", {eigen}), 0);
}

TEST(Einheiten, FilterSchalterUndFalscheCodes) {
  Stand s;
  auto a = s.admin.get("/betriebe/units");
  ASSERT_EQ(a.status, 200);
  auto neu = s.admin.postForm("/betriebe/units/save", "code=QQQ&name=Unsinn");
  ASSERT_EQ(neu.status, 303);
  // rfind with position 0 tests for a prefix: the address must start with the error, whose wording
  // is left open.
  EXPECT_EQ(neu.ziel().rfind("/betriebe/units?error=", 0), 0u);
  // The message contains text for people, so a raw space here would mean it was not encoded for
  // the header.
  EXPECT_EQ(neu.location().find(' '), std::string::npos);
  EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM `units` WHERE `code` = 'QQQ'"), 0);

  // Relies on a new database already holding the unit C62.
  int64_t id = s.db.query("SELECT `id` FROM `units` WHERE `code` = 'C62'")[0].get<int64_t>(0);
  // The form decoding turns "back" into the path with q=Stück. The redirect must encode the ü
  // again while leaving the path and the query mark intact.
  auto aus = s.admin.postForm("/betriebe/units/" + std::to_string(id) + "/active",
                              "active=0&back=%2Fbetriebe%2Funits%3Fq%3DSt%C3%BCck");
  EXPECT_EQ(aus.location(), "/betriebe/units?q=St%C3%BCck");
  EXPECT_EQ(anzahl(s, "SELECT `is_active` FROM `units` WHERE `id` = ?", {id}), 0);
  // The foreign target is replaced by the list, yet the switch itself is still carried out. It
  // also makes C62 active again for the check below.
  aus = s.admin.postForm("/betriebe/units/" + std::to_string(id) + "/active", "active=1&back=https%3A%2F%2Fboese.test");
  EXPECT_EQ(aus.location(), "/betriebe/units");
  EXPECT_EQ(anzahl(s, "SELECT `is_active` FROM `units` WHERE `id` = ?", {id}), 1);

  // With status=alle no unit is hidden for being inactive, so C62 can be absent only because of
  // the list filter.
  auto rec21 = s.admin.get("/betriebe/units?liste=rec21&status=alle");
  EXPECT_TRUE(enthaelt(rec21.body, "Rec. 21</span>"));
  EXPECT_FALSE(enthaelt(rec21.body, "<td>C62</td>"));
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

TEST(GlobaleEinstellungen, StandardwerteSpeichernUndFehler) {
  betriebetest::Stand s;
  auto a = s.admin.get("/betriebe/global-settings");
  ASSERT_EQ(a.status, 200);
  for (const char* t : {"value=\"EUR\"", "value=\"5.00\"", "value=\"10.00\"", "value=\"20.00\"",
                        "<option value=\"UBL\" selected>", "id=\"g-vies\" name=\"vies_check_enabled\" value=\"1\" checked"})
    EXPECT_TRUE(enthaelt(a.body, t)) << t;
  // Tells a missing row, "(fehlt)", from a stored empty value. NULL and empty text both give "".
  auto wert = [&](const char* k) {
    auto rows = s.db.query("SELECT `value` FROM `settings` WHERE `key` = ?", {std::string(k)});
    return rows.empty() ? std::string("(fehlt)") : rows[0].opt<std::string>(0).value_or("");
  };
  // a standard offers are not written in is named, and nothing is stored
  auto nein = s.admin.postForm("/betriebe/global-settings/save",
                               "dunning_fee_2=&angebot_xml_standard=peppol&lieferschein_xml_standard=peppol");
  const auto meldungen = nein.meldungen();
  ASSERT_EQ(meldungen.size(), 1u);
  EXPECT_EQ(meldungen[0].Type, "error");
  EXPECT_TRUE(enthaelt(meldungen[0].Message, "„XML-Standard Angebote“: «peppol»")) << meldungen[0].Message;
  // This value is valid, as the next save shows. It is missing because one bad field stops the
  // whole form.
  EXPECT_EQ(wert("lieferschein_xml_standard"), "(fehlt)");
  auto ok = s.admin.postForm("/betriebe/global-settings/save", "dunning_fee_2=&lieferschein_xml_standard=peppol");
  EXPECT_EQ(ok.ziel(), "/betriebe/global-settings?success=Einstellungen+gespeichert.");
  // A field sent empty is stored as empty, while one not sent, like dunning_fee_1, gets no row.
  EXPECT_EQ(wert("dunning_fee_2"), "");
  EXPECT_EQ(wert("dunning_fee_1"), "(fehlt)");
  // Browsers send nothing for an unticked box, so the missing field has to be stored as "0" and
  // not be skipped.
  EXPECT_EQ(wert("vies_check_enabled"), "0");
  EXPECT_EQ(wert("angebot_xml_standard"), "(fehlt)");
  EXPECT_EQ(wert("lieferschein_xml_standard"), "peppol");

  // A write that fails is reported and stores nothing.
  const std::string waehrung = wert("default_currency");
  // The trigger blocks only the update of vies_check_enabled, whose row the save above created.
  // The currency sent in the same form has no obstacle of its own, so it shows whether the writes
  // stand or fall together.
  s.db.exec("CREATE TRIGGER `kein_aendern` BEFORE UPDATE ON `settings` WHEN NEW.`key` = 'vies_check_enabled' BEGIN "
            "SELECT RAISE(ABORT, 'gesperrt'); END");
  auto fehler = s.admin.postForm("/betriebe/global-settings/save", "default_currency=USD&vies_check_enabled=1");
  EXPECT_EQ(fehler.status, 500);
  EXPECT_TRUE(enthaelt(fehler.body, "Interner Fehler bei „Betriebs-Einstellungen speichern“")) << fehler.body;
  EXPECT_EQ(wert("default_currency"), waehrung);
  // Had the currency been USD already, the comparison before would prove nothing.
  EXPECT_NE(waehrung, "USD");
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

TEST(UmsatzsteuerKonten, DesAktuellenBetriebs) {
  betriebetest::Stand s;
  // No business has been created yet, so there is no current one to save for. This must come
  // before the next line.
  EXPECT_EQ(s.admin.postForm("/betriebe/vat-accounts/save", "vat_rate=19").status, 400);
  int64_t b = s.betrieb("Konten");
  auto konto = [&](const char* nr) {
    return s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, 'K', "
                     "'liability')",
                     {std::string(nr)})
        .lastInsertId;
  };
  int64_t k1 = konto("1776"), k2 = konto("1576"), k3 = konto("1574");
  // Returns the output and the EU input account. {-1, -1} means no row, while 0 means a row
  // without that account.
  auto zeile = [&] {
    auto rows = s.db.query("SELECT COALESCE(`output_account_id`, 0), COALESCE(`eu_input_account_id`, 0) FROM "
                           "`betrieb_vat_accounts` WHERE `betrieb_id` = ?",
                           {b});
    return rows.empty() ? std::pair<int64_t, int64_t>{-1, -1}
                        : std::pair{rows[0].get<int64_t>(0), rows[0].get<int64_t>(1)};
  };
  auto a = s.admin.postForm("/betriebe/vat-accounts/save", "vat_rate=19%2C00&output_account_id=" + std::to_string(k1) +
                                                               "&input_account_id=" + std::to_string(k2) +
                                                               "&eu_input_account_id=" + std::to_string(k3));
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(b) + "/edit#tab-buch");
  EXPECT_EQ(zeile(), (std::pair{k1, k3}));
  // Without the EU field the stored one stays; present and empty clears it.
  s.admin.postForm("/betriebe/vat-accounts/save", "vat_rate=19&output_account_id=" + std::to_string(k2));
  // k3 is still there although this form wrote the rate as 19 and the first as 19,00, so both
  // reached the same row.
  EXPECT_EQ(zeile(), (std::pair{k2, k3}));
  s.admin.postForm("/betriebe/vat-accounts/save", "vat_rate=19&output_account_id=" + std::to_string(k2) +
                                                      "&eu_input_account_id=");
  EXPECT_EQ(zeile(), (std::pair{k2, int64_t(0)}));
  // An output or input account that is not sent counts as empty, unlike the EU one. With the EU
  // field cleared as well no account is left, and the row goes.
  s.admin.postForm("/betriebe/vat-accounts/save", "vat_rate=19&eu_input_account_id=");
  EXPECT_EQ(zeile(), (std::pair<int64_t, int64_t>{-1, -1}));
  // A rate that is no number or beyond 100 is refused naming the field; nothing is stored.
  for (const char* satz : {"abc", "150", "1%2C2%2C3"}) {
    a = s.admin.postForm("/betriebe/vat-accounts/save",
                         std::string("vat_rate=") + satz + "&output_account_id=" + std::to_string(k1));
    EXPECT_EQ(a.status, 303) << satz;
    EXPECT_TRUE(enthaelt(a.ziel(), "vat_error=")) << satz << " " << a.ziel();
    // The label holds a space and a percent sign, so the address is decoded before it is searched.
    EXPECT_TRUE(enthaelt(httpd::unescape(a.ziel(), true).value_or(""), "„Satz (%)“")) << satz;
    EXPECT_EQ(zeile(), (std::pair<int64_t, int64_t>{-1, -1})) << satz;
  }
}

}  // namespace
}  // namespace kh::web
