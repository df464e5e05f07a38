/*
 * Sends forms to the settings pages through a test browser and checks the answer, the flash
 * message and what the database holds afterwards. Every test builds its own Stand, and restricted
 * users log in through a second Browser beside s.admin. Reading messages with meldung or meldungen
 * uses them up, so a test must collect or discard those of one step before it checks the next.
 * Message texts are mostly compared word for word and have to be changed together with the
 * handlers. The VAT part also calls some helpers directly.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>

#include "betriebe/stamm/zugriff.h"
#include "cronjobs/cronjobs.h"
#include "finance/pop3_accounts.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "web/verwaltung/settings.h"
#include "web/verwaltung/settings_testbasis.h"
#include "web/server.h"

namespace kh::web {
namespace {

using namespace einstellungstest;

// ---- cron token ---------------------------------------------------------------------

TEST(EinstellungenCronToken, ErneuernUndSichtbarkeit) {
  Stand s;
  // Removes a token the set-up may have left, so the test can see which page view creates one.
  s.db.exec("DELETE FROM `settings` WHERE `key` = 'backup_cron_token'");
  int64_t b = s.betrieb("Betrieb A");
  (void)b;
  // A reader of the settings neither creates nor sees the token.
  s.benutzer("leser", R"({"settings.view":true})");
  Browser leser(s);
  leser.anmelden("leser");
  auto a = leser.get("/settings?tab=email&emailtab=pop3");
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(enthaelt(a.body, "token="));
  // "<fehlt>" is what wert gives for a setting that has no row: the reader's view has not created
  // the token.
  EXPECT_EQ(s.wert("backup_cron_token"), "<fehlt>");

  // The first view by an administrator stores a token under "backup".
  a = s.admin.get("/settings?tab=email&emailtab=pop3");
  // TokenLesen opens the sealed value with the test key. The page view alone must have stored it,
  // as no form was sent yet.
  std::string token = cronjobs::TokenLesen(s.db, testbasis::kSchluessel);
  // 48 digits are the 24 random bytes at two hex digits each.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{48}"))) << token;
  EXPECT_EQ(s.kategorie("backup_cron_token"), "backup");
  // stored sealed, never in the clear (the settings go into backups)
  EXPECT_FALSE(enthaelt(s.wert("backup_cron_token"), token));
  EXPECT_TRUE(enthaelt(a.body, "http://127.0.0.1/cron/pop3_fetch?token=" + token));
  // Asked again now that a token exists. The earlier check passed while there was none, so this
  // one shows that the token is hidden from the reader.
  EXPECT_FALSE(enthaelt(leser.get("/settings?tab=email&emailtab=pop3").body, token));

  // Renewal replaces it; the reader may not renew.
  EXPECT_EQ(leser.postForm("/settings/cron-token/regenerate").status, 403);
  a = s.admin.postForm("/settings/cron-token/regenerate");
  EXPECT_EQ(a.location(), "/settings");
  EXPECT_EQ(meldung(s.admin),
            "success: Neues Cron-Token erzeugt. Bisherige Cronjob-URLs mit dem alten Token funktionieren nicht mehr.");
  std::string neu = cronjobs::TokenLesen(s.db, testbasis::kSchluessel);
  EXPECT_TRUE(std::regex_match(neu, std::regex("[0-9a-f]{48}")));
  EXPECT_FALSE(enthaelt(s.wert("backup_cron_token"), neu));
  // The old token would match the pattern as well, so the two are compared to prove that it was
  // replaced.
  EXPECT_NE(neu, token);

  // A token that cannot be stored is reported as a failure.
  s.db.exec("CREATE TRIGGER `test_gesperrt` BEFORE UPDATE ON `settings` BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // The trigger makes the update fail with a database error. The handler rethrows it, which gives
  // status 500 in place of a redirect, and the trigger's text must not reach the page.
  auto fehler = s.admin.postForm("/settings/cron-token/regenerate");
  EXPECT_EQ(fehler.status, 500);
  EXPECT_FALSE(enthaelt(fehler.body, "gesperrt")) << fehler.body;
  // After the failed update the previous token is still the stored one.
  EXPECT_EQ(cronjobs::TokenLesen(s.db, testbasis::kSchluessel), neu);
}

// ---- stored access data --------------------------------------------------------------------

TEST(EinstellungenZugangsdaten, SpeichernOhneKlartext) {
  Stand s;
  // This service is not among the two offered, so the form is refused before its port or password
  // is looked at.
  auto a = s.admin.postForm("/settings/credentials", "service=backup_sftp&password=x");
  EXPECT_EQ(a.location(), "/settings/credentials");
  EXPECT_EQ(meldung(s.admin), "error: „Dienst“: «backup_sftp» ist keiner der angebotenen Dienste – nichts gespeichert.");
  // a port that is none is named, nothing stored
  a = s.admin.postForm("/settings/credentials", "service=backup_ftps&port=1e6&password=x");
  EXPECT_EQ(meldung(s.admin),
            "error: „Port“: «1e6» ist keine gültige Zahl (bitte ohne Exponent angeben). Nichts gespeichert.");
  // Has to come before the valid form below, which does create an entry for backup_ftps.
  EXPECT_FALSE(geheim::Vorhanden(s.db, "backup_ftps"));
  EXPECT_FALSE(geheim::Vorhanden(s.db, "backup_sftp"));

  // A complete form. "note" is a field the handler does not know by name; finding it again below
  // shows that further fields are stored as they come.
  a = s.admin.postForm("/settings/credentials",
                       "service=backup_ftps&host=ftp.example.test&port=21&username=u&password=Sehr-Geheim-42&path=%2F&"
                       "note=Notiz");
  EXPECT_EQ(meldung(s.admin), "success: Zugangsdaten gespeichert (verschlüsselt).");
  auto [set, warnung] = geheim::Lesen(s.db, testbasis::kSchluessel, "backup_ftps");
  EXPECT_EQ(geheim::Text(set, "password"), "Sehr-Geheim-42");
  EXPECT_EQ(geheim::Text(set, "note"), "Notiz");
  // Token and service name steer the request and must not end up among the stored credentials.
  EXPECT_EQ(set.count("csrf_token"), 0u);
  EXPECT_EQ(set.count("service"), 0u);
  EXPECT_EQ(geheim::Text(set, "port"), "21");
  EXPECT_EQ(s.audits("update", "credentials", "backup_ftps"), 1);
  // Reads the column directly, past geheim::Lesen, to show that the password is not there in plain
  // text.
  auto roh = s.db.queryRow("SELECT `credentials` FROM `encrypted_credentials` WHERE `service_name` = 'backup_ftps'")
                 .get<std::string>(0);
  EXPECT_FALSE(enthaelt(roh, "Sehr-Geheim-42"));
  // the port kept as the number read, as the service reads it
  for (const auto& [getippt, gespeichert] : {std::pair{"2.125", "2125"}, std::pair{" 990 ", "990"}}) {
    s.admin.postForm("/settings/credentials", std::string("service=backup_ftps&host=ftp.example.test&port=") +
                                                  httpd::queryEscape(getippt) + "&password=x");
    EXPECT_EQ(meldung(s.admin), "success: Zugangsdaten gespeichert (verschlüsselt).");
    EXPECT_EQ(geheim::Text(geheim::Lesen(s.db, testbasis::kSchluessel, "backup_ftps").first, "port"), gespeichert)
        << getippt;
  }

  a = s.admin.get("/settings/credentials");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "backup_ftps"));
  EXPECT_FALSE(enthaelt(a.body, "Sehr-Geheim-42"));
  // The list does not show the host either, although it is less secret than the password.
  EXPECT_FALSE(enthaelt(a.body, "ftp.example.test"));

  // post sends the body without the token that postForm adds. The form is refused with 403, and
  // the entry for backup_webdav must not come into being.
  EXPECT_EQ(s.admin.post("/settings/credentials", "service=backup_webdav&password=y").status, 403);
  EXPECT_FALSE(geheim::Vorhanden(s.db, "backup_webdav"));
}

// ---- chart of accounts ---------------------------------------------------------------------------

TEST(EinstellungenKontenrahmen, EinspielenUndZweitesMal) {
  Stand s;
  // The name of the chart is compared exactly, so capitals are refused although the messages write
  // it that way.
  auto a = s.admin.postForm("/settings/import-chart", "chart_frame=SKR04");
  EXPECT_EQ(a.location(), "/settings?tab=finance");
  EXPECT_EQ(meldung(s.admin), "error: Unbekannter Kontenrahmen.");

  s.admin.postForm("/settings/import-chart", "chart_frame=skr04");
  auto erste = meldung(s.admin);
  // Both wordings are accepted, so the test does not depend on whether the test database already
  // holds the chart.
  EXPECT_TRUE(std::regex_match(erste, std::regex("success: SKR04 (eingespielt: \\d+ neue Konten angelegt\\. Bestehende "
                                                 "Konten blieben unverändert\\.( \\d+ ungenutzte Konten des anderen "
                                                 "Kontenrahmens wurden deaktiviert\\.)?|bereits vollständig "
                                                 "eingespielt\\. Keine neuen Konten nötig\\.)")))
      << erste;
  EXPECT_EQ(s.wert("chart_frame"), "skr04");
  EXPECT_EQ(s.audits("import_chart", "settings", "skr04"), 1);
  // After the first run the chart is complete, so the second must take the branch that creates
  // nothing.
  s.admin.postForm("/settings/import-chart", "chart_frame=skr04");
  EXPECT_EQ(meldung(s.admin), "success: SKR04 bereits vollständig eingespielt. Keine neuen Konten nötig.");
  EXPECT_TRUE(enthaelt(s.admin.get("/settings?tab=finance").body, "<strong>SKR04</strong>"));
}

// A business keeps an account of its own under a number of the chart (made
// by a user restricted to it): the standard account is left out, and the
// answer names the number, not only a count.
TEST(EinstellungenKontenrahmen, AusgelasseneNummerWirdGenannt) {
  Stand s;
  const int64_t b = s.betrieb("Betrieb A");
  const int64_t eigenes = s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                    "('4400', 'Erlöse Werkstatt', 'revenue')")
                              .lastInsertId;
  // This row ties the account to the business and makes 4400 that business's own number. The
  // import then has to leave out its standard account 4400.
  s.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {b, eigenes});
  s.admin.postForm("/settings/import-chart", "chart_frame=skr04");
  const auto m = meldungen(s.admin);
  // Stops the test here if a message is missing, as m[1] would otherwise read past the end. The
  // handler puts the success first and the warning second.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Type, "success");
  EXPECT_EQ(m[1].Type + ": " + m[1].Message,
            "warning: Nicht angelegt, weil ein Betrieb unter der Nummer ein eigenes Konto führt: 4400. Bitte im "
            "Kontenplan prüfen, ob das eigene Konto das Standardkonto ersetzt.");
  // One row means that the business's own account is still there and no standard account was added
  // beside it.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '4400'").get<int64_t>(0), 1);
}

// ---- POP3 mailboxes ---------------------------------------------------------------------------------

struct Postfach : Stand {
  // The two businesses are created while the object is built. That works because the base Stand,
  // whose betrieb() is called, is complete by then.
  int64_t b1 = betrieb("Erster Betrieb");
  int64_t b2 = betrieb("Zweiter Betrieb");
  // A valid form without an id, so it creates a new mailbox. rest is appended as it is and must
  // begin with "&".
  std::string formular(int64_t betrieb, const std::string& rest) {
    return "betrieb_id=" + std::to_string(betrieb) + "&name=Eingang&host=pop.example.test&port=995&encryption=ssl&"
           "username=rechnungen&password=pw&is_active=1" + rest;
  }
  // Returns the last mailbox of the list. ASSERT cannot be used in a function that returns a
  // value, so an empty list is recorded as a failure and an empty account is returned in place of
  // calling back() on nothing.
  finance::Pop3Account konto() {
    auto alle = finance::ListPop3Accounts(db, 0);
    EXPECT_FALSE(alle.empty());
    return alle.empty() ? finance::Pop3Account{} : alle.back();
  }
};

// The interval is kept between 5 and 10080 minutes: 2 is raised to 5 and 20000 lowered to 10080.
// An empty field gives 15. Without fetch_auto the result is 0, even though 30 was sent.
TEST(EinstellungenPop3, AbruftaktAusDemFormular) {
  struct Fall {
    const char* rest;
    int64_t takt;
  } faelle[] = {{"&fetch_auto=1&fetch_interval=2", 5},
                {"&fetch_auto=1&fetch_interval=20000", 10080},
                {"&fetch_auto=1&fetch_interval=", 15},
                {"&fetch_interval=30", 0}};
  for (const auto& f : faelle) {
    // A new database per case, so that konto() and the count of audit entries concern this mailbox
    // alone.
    Postfach p;
    auto a = p.admin.postForm("/settings/pop3-accounts/save", p.formular(p.b1, f.rest));
    EXPECT_EQ(a.location(), "/settings?tab=email&emailtab=pop3");
    EXPECT_EQ(meldung(p.admin), "success: POP3-Konto gespeichert.");
    auto k = p.konto();
    EXPECT_EQ(k.FetchIntervalMinutes, f.takt) << f.rest;
    EXPECT_TRUE(k.HasPassword);
    EXPECT_EQ(p.audits("update", "pop3_account", std::to_string(k.ID)), 1);
  }
}

TEST(EinstellungenPop3, RuecksprungFehlerUndListe) {
  Postfach p;
  // The target is escaped because it contains "?" and "=" itself. It starts with /einrichtung and
  // is therefore kept.
  auto a = p.admin.postForm("/settings/pop3-accounts/save",
                            p.formular(p.b1, "&return_to=" + httpd::queryEscape("/einrichtung?schritt=4")));
  EXPECT_EQ(a.location(), "/einrichtung?schritt=4");
  // Called to discard the success message, so that a later meldung() reads its own step's text.
  meldungen(p.admin);
  // The path would fit, but the address leads to another site, so the handler falls back to the
  // mailbox tab.
  a = p.admin.postForm("/settings/pop3-accounts/save",
                       p.formular(p.b1, "&return_to=" + httpd::queryEscape("https://example.org/einrichtung")));
  EXPECT_EQ(a.location(), "/settings?tab=email&emailtab=pop3");
  meldungen(p.admin);

  // A refusal of the store is shown as it is.
  auto id = std::to_string(p.konto().ID);
  // The host differs from the stored one and no password is sent. The store refuses this with an
  // exception, whose text the handler passes on.
  p.admin.postForm("/settings/pop3-accounts/save", "id=" + id +
                                                       "&betrieb_id=" + std::to_string(p.b1) +
                                                       "&name=Eingang&host=anders.example.test&username=rechnungen");
  EXPECT_EQ(meldung(p.admin),
            "error: Server, Port, Verschlüsselung oder Benutzer wurden geändert – bitte das Passwort erneut eingeben.");

  // The list shows the mailbox; the password never appears.
  auto seite = p.admin.get("/settings?tab=email&emailtab=pop3");
  EXPECT_TRUE(enthaelt(seite.body, "pop.example.test:995 SSL"));
  // No fetch has run in this test, so the list must say "never yet" for the last one.
  EXPECT_TRUE(enthaelt(seite.body, "noch nie"));
  // Looks for the password as the value of an input, the place where an edit form could give it
  // away.
  EXPECT_FALSE(enthaelt(seite.body, "value=\"pw\""));
}

// A user restricted to the first business tries to save, delete and fetch a mailbox of the second.
// The attempts must end with 403 however id and business are written.
TEST(EinstellungenPop3, FremderBetriebAbrufUndLoeschen) {
  Postfach p;
  p.admin.postForm("/settings/pop3-accounts/save", p.formular(p.b2, "&fetch_auto=1&fetch_interval=15"));
  meldungen(p.admin);
  const std::string id = std::to_string(p.konto().ID);

  // An administrator restricted to the first business.
  int64_t eing = p.benutzer("eingeschraenkt", R"({"settings":true})");
  // The permission alone would open the settings; this list limits the user to the first business.
  betriebe::SetUserBetriebIDs(p.db, eing, {p.b1});
  Browser e(p);
  e.anmelden("eingeschraenkt");
  for (const char* pfad : {"/settings/pop3-accounts/save", "/settings/pop3-accounts/delete",
                           "/settings/pop3-accounts/fetch"}) {
    // The form names the user's own business, so the check of betrieb_id has nothing to object to.
    // The refusal must come from the business of the mailbox behind the id.
    auto a = e.postForm(pfad, "id=" + id + "&betrieb_id=" + std::to_string(p.b1) + "&name=x&host=h&username=u");
    EXPECT_EQ(a.status, 403) << pfad;
    EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
    // The id written so that only the handler's lenient reading sees it.
    for (const std::string& anders : {"%2B" + id, "%C2%A0" + id, id + "%C2%A0"}) {
      a = e.postForm(pfad, "id=" + anders + "&betrieb_id=" + std::to_string(p.b1) + "&name=x&host=h&username=u");
      EXPECT_EQ(a.status, 403) << pfad << " " << anders;
    }
    // The same trick with the business: a plus sign stands before the id of the second one.
    a = e.postForm(pfad, "id=" + id + "&betrieb_id=%2B" + std::to_string(p.b2) + "&name=x&host=h&username=u");
    EXPECT_EQ(a.status, 403) << pfad;
  }
  // Deleting was among the refused attempts, so the one mailbox must still be there.
  EXPECT_EQ(finance::ListPop3Accounts(p.db, 0).size(), 1u);
  // Not listed for that user at all; the administrator sees it.
  auto seite = e.get("/settings?tab=email&emailtab=pop3");
  // The page itself opens for this user, so the missing row below is not the effect of an error
  // page.
  EXPECT_EQ(seite.status, 200);
  EXPECT_FALSE(enthaelt(seite.body, "<td>Eingang</td>")) << seite.body;
  EXPECT_TRUE(enthaelt(p.admin.get("/settings?tab=email&emailtab=pop3").body, "<td>Eingang</td>"));

  // "Fetch now" reports the run's result as it is (here a server that
  // refuses the connection) and is audited.
  p.db.exec("UPDATE `pop3_accounts` SET `host` = '127.0.0.1', `port` = 1 WHERE `id` = ?", {id});
  auto a = p.admin.postForm("/settings/pop3-accounts/fetch", "id=" + id);
  EXPECT_EQ(a.location(), "/settings?tab=email&emailtab=pop3");
  auto m = meldungen(p.admin);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Type, "error");
  // Checks the beginning alone, since the rest of the text comes from the failed connection and
  // may vary.
  EXPECT_TRUE(m[0].Message.starts_with("POP3-Verbindung fehlgeschlagen: ")) << m[0].Message;
  EXPECT_EQ(p.audits("fetch", "pop3_account", id), 1);
  // An id without a mailbox comes back as a message on the page and not as an error status.
  p.admin.postForm("/settings/pop3-accounts/fetch", "id=987654");
  EXPECT_EQ(meldung(p.admin), "error: POP3-Konto nicht gefunden.");

  p.admin.postForm("/settings/pop3-accounts/delete", "id=" + id);
  EXPECT_EQ(meldung(p.admin), "success: POP3-Konto gelöscht.");
  EXPECT_TRUE(finance::ListPop3Accounts(p.db, 0).empty());
  // The mailbox password is kept in the credential store under this name and must disappear
  // together with the mailbox.
  EXPECT_FALSE(geheim::Vorhanden(p.db, "pop3_account_" + id));
  // "abc" gives no usable id: the handler deletes nothing, leaves no message and simply redirects.
  p.admin.postForm("/settings/pop3-accounts/delete", "id=abc");
  EXPECT_TRUE(meldungen(p.admin).empty());
}

// ---- mail text (older form) -------------------------------------------------------------------------------

TEST(EinstellungenVorlage, NurBekannteSchluessel) {
  Stand s;
  auto a = s.admin.postForm("/settings/pdf-templates/save", "template_key=gibtsnicht&subject=x&body=y");
  EXPECT_EQ(a.location(), "/settings?tab=email&emailtab=texte");
  EXPECT_EQ(meldung(s.admin), "error: Unbekannte Vorlage – nichts gespeichert.");
  // The plus sign stands for a blank in a form body, so the subject is "Ihr Angebot".
  s.admin.postForm("/settings/pdf-templates/save", "template_key=offer_email&subject=Ihr+Angebot&body=Hallo");
  EXPECT_EQ(meldung(s.admin), "success: Vorlage gespeichert.");
  // The audit entry runs under mail_template although the path speaks of pdf-templates.
  EXPECT_EQ(s.audits("update", "mail_template", "offer_email"), 1);
}

// ---- VAT rates ---------------------------------------------------------------------------------------------

TEST(EinstellungenUst, SatzText) {
  // The decimal sign is a comma and needless zeros are dropped: 10 gives "10 %", not "10,00 %",
  // while 5.55 keeps both places.
  const std::pair<double, const char*> faelle[] = {{19, "19 %"}, {7.5, "7,5 %"}, {10, "10 %"}, {0, "0 %"}, {5.55, "5,55 %"}};
  for (const auto& [r, t] : faelle) EXPECT_EQ(vatFormatRate(r), t);
}

TEST(EinstellungenUst, AnlegenAendernDeaktivieren) {
  Stand s;
  // Emptied so that the code DE19 is free and the query by code below finds the row made here.
  s.db.exec("DELETE FROM `tax_rates`");
  // Sends the same code and name each time and returns the resulting message. With an id in rest
  // it edits that rate, without one it tries to create another.
  auto satz = [&](const std::string& rest) {
    s.admin.postForm("/settings/vat-rates/save", "code=DE19&name=Regelsatz&rate_key=standard&is_active=1" + rest);
    return meldung(s.admin);
  };
  // 100 is the upper limit and still allowed; 100.01 below is the first step beyond it.
  EXPECT_EQ(satz("&rate=100"), "success: Steuersatz gespeichert.");
  int64_t id = s.db.queryRow("SELECT `id` FROM `tax_rates` WHERE `code` = 'DE19'").get<int64_t>(0);
  // No id, so this is a second rate with the code DE19, which the store does not accept.
  EXPECT_TRUE(enthaelt(satz("&rate=19"), "(Code bereits vergeben?)"));
  EXPECT_EQ(satz("&id=" + std::to_string(id) + "&rate=100.01"),
            "error: „Satz (%)“: «100.01» muss zwischen 0 und 100 liegen.");
  EXPECT_EQ(satz("&id=" + std::to_string(id) + "&rate=abc"), "error: „Satz (%)“: «abc» ist keine gültige Zahl.");
  EXPECT_EQ(satz("&id=" + std::to_string(id) + "&rate=NaN"), "error: „Satz (%)“: «NaN» ist keine gültige Zahl.");
  // The refused edits in between must have left the first value untouched.
  EXPECT_EQ(s.db.queryRow("SELECT `rate` FROM `tax_rates` WHERE `id` = ?", {id}).get<double>(0), 100);
  // "7,5" with a decimal comma is read as 7.5.
  EXPECT_EQ(satz("&id=" + std::to_string(id) + "&rate=7,5&betrieb_id=0"), "success: Steuersatz gespeichert.");
  EXPECT_EQ(s.db.queryRow("SELECT `rate` FROM `tax_rates` WHERE `id` = ?", {id}).get<double>(0), 7.5);

  s.admin.postForm("/settings/vat-rates/save", "code=&name=X&rate=5&rate_key=standard");
  EXPECT_EQ(meldung(s.admin), "error: Code und Bezeichnung sind Pflichtfelder");
  s.admin.postForm("/settings/vat-rates/save", "code=X1&name=X&rate=5&rate_key=hoch");
  EXPECT_EQ(meldung(s.admin), "error: „Rolle“: «hoch» ist keiner der möglichen Werte (standard, reduced, free, other).");

  // Editing keeps the business.
  int64_t b = s.betrieb("Betrieb B");
  // Set directly in the table, so the form that follows meets a rate that already belongs to a
  // business.
  s.db.exec("UPDATE `tax_rates` SET `betrieb_id` = ? WHERE `id` = ?", {b, id});
  // The form says betrieb_id=0, yet the rate must stay with business B.
  satz("&id=" + std::to_string(id) + "&rate=19&betrieb_id=0");
  EXPECT_EQ(s.db.queryRow("SELECT `betrieb_id` FROM `tax_rates` WHERE `id` = ?", {id}).get<int64_t>(0), b);

  auto a = s.admin.postForm("/settings/vat-rates/" + std::to_string(id) + "/delete", "id=" + std::to_string(id));
  EXPECT_EQ(a.location(), "/settings?tab=vat");
  EXPECT_EQ(meldung(s.admin), "success: Steuersatz gelöscht.");
  // Deleting clears is_active and keeps the row, which is why the page below can still list the
  // rate as inactive.
  EXPECT_EQ(s.db.queryRow("SELECT `is_active` FROM `tax_rates` WHERE `id` = ?", {id}).get<int64_t>(0), 0);
  auto seite = s.admin.get("/settings?tab=vat");
  EXPECT_TRUE(enthaelt(seite.body, "inaktiv"));
  EXPECT_TRUE(enthaelt(seite.body, "Betrieb B"));
  // An id in the path that is no number is answered with 404.
  EXPECT_EQ(s.admin.postForm("/settings/vat-rates/abc/delete").status, 404);
}

// Each field of the form by its column's rule: the message names it as the
// form labels it, the form comes back with the value and the field marked,
// and no rate is stored.
TEST(EinstellungenUst, FelderNachDerRegelIhrerSpalten) {
  Stand s;
  // Counted beforehand, as the set-up may bring rates of its own; the number must be the same
  // after every case.
  const int64_t vorher = s.db.queryRow("SELECT COUNT(*) FROM `tax_rates`").get<int64_t>(0);
  const std::pair<const char*, const char*> faelle[] = {
      {"rate=1e6", "„Satz (%)“: «1e6»"},
      {"valid_from=2026-02-31", "„Gültig ab“: «2026-02-31»"},
      {"valid_to=abc", "„Gültig bis“: «abc»"},
      {"sort=1e6", "„Sortierung“: «1e6»"},
      {"tax_category=gibtsnicht", "„Steuerkategorie (XRechnung)“: «gibtsnicht»"},
      {"betrieb_id=987654321", "„Betrieb“: «987654321»"},
  };
  // Each case spoils one field and leaves the others valid, so the message can be traced to that
  // field.
  for (const auto& [feld, text] : faelle) {
    SCOPED_TRACE(feld);
    std::string body = "code=XR7&name=Probe&rate_key=reduced&is_active=1&";
    body += feld;
    // Adds a valid rate unless the case is about the rate itself, which would otherwise be sent
    // twice.
    if (!enthaelt(feld, "rate=")) body += "&rate=7";
    auto a = s.admin.postForm("/settings/vat-rates/save", body);
    EXPECT_EQ(a.location(), "/settings?tab=vat");
    // Reads the page after the redirect instead of calling meldung(), because message and marked
    // field must both appear there.
    auto seite = s.admin.get(a.location());
    EXPECT_TRUE(enthaelt(seite.body, text)) << seite.body.substr(0, 300);
    const std::string name = std::string(feld).substr(0, std::string(feld).find('='));
    // Finds the input by its name, goes back to the "<" that opens its tag and on to the ">" that
    // ends it. The mark is looked for between the two, so one on another field does not count.
    const size_t p = seite.body.find("name=\"" + name + "\"");
    ASSERT_NE(p, std::string::npos);
    const size_t anfang = seite.body.rfind('<', p);
    EXPECT_TRUE(enthaelt(seite.body.substr(anfang, seite.body.find('>', p) - anfang), "aria-invalid=\"true\""));
    EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `tax_rates`").get<int64_t>(0), vorher);
  }
}

TEST(EinstellungenUst, FremderBetriebBleibtUnberuehrt) {
  Stand s;
  int64_t b1 = s.betrieb("Eigener"), b2 = s.betrieb("Fremder");
  // Written straight into the table, so that the rate of the other business exists without any
  // form or access check.
  int64_t id = s.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `rate_key`) VALUES "
                         "(?, 'FREMDSATZ19', 'Fremd', 19, 'standard')",
                         {b2})
                   .lastInsertId;
  int64_t u = s.benutzer("eigen", R"({"settings":true})");
  betriebe::SetUserBetriebIDs(s.db, u, {b1});
  Browser e(s);
  e.anmelden("eigen");
  // The form leaves out betrieb_id. The refusal must therefore rest on the business stored with
  // the rate, not on what was sent.
  EXPECT_EQ(e.postForm("/settings/vat-rates/save",
                       "id=" + std::to_string(id) + "&code=FREMDSATZ19&name=Fremd&rate=0&rate_key=standard&is_active=1")
                .status,
            403);
  EXPECT_EQ(e.postForm("/settings/vat-rates/" + std::to_string(id) + "/delete").status, 403);
  // Rate 19 and is_active 1 show that neither the save with rate 0 nor the delete took effect.
  auto row = s.db.queryRow("SELECT `rate`, `is_active` FROM `tax_rates` WHERE `id` = ?", {id});
  EXPECT_EQ(row.get<double>(0), 19);
  EXPECT_EQ(row.get<int64_t>(1), 1);
  // Nor is it listed for that user (a code long enough that no random
  // token of the page can contain it), with or without the other business's name.
  auto seite = e.get("/settings?tab=vat");
  EXPECT_EQ(seite.status, 200);
  EXPECT_FALSE(enthaelt(seite.body, "FREMDSATZ19")) << seite.body;
  EXPECT_FALSE(enthaelt(seite.body, "Fremder"));
  // The administrator does see the rate, so its absence above is due to the restriction.
  EXPECT_TRUE(enthaelt(s.admin.get("/settings?tab=vat").body, "FREMDSATZ19"));
}

TEST(EinstellungenUst, WarnungenUndGueltigeSaetze) {
  Stand s;
  s.db.exec("DELETE FROM `tax_rates`");
  // Inserts a rate directly, past the checks of the form. Unless stated otherwise it is active,
  // not the default, and has sort 0.
  auto neu = [&](int64_t betrieb, const std::string& code, double rate, db::Value rolle, db::Value von,
                 db::Value bis, int64_t aktiv = 1, int64_t standard = 0, int64_t sort = 0) {
    s.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `rate_key`, `valid_from`, `valid_to`, "
              "`is_active`, `is_default`, `sort`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {betrieb, code, "Satz " + code, rate, rolle, von, bis, aktiv, standard, sort});
  };
  neu(0, "A", 19, "standard", "2026-01-01", "2026-12-31");
  // Open-ended from July, so it overlaps with A, which runs until December; this is the pair the
  // first warning names.
  neu(0, "B", 16, "standard", "2026-07-01", db::Null{});
  neu(5, "C", 19, "standard", "2026-07-01", db::Null{});  // another business: no overlap
  neu(0, "X", 7, "reduced", "2020-01-01", db::Null{}, 0);   // inactive: counts for nothing
  auto w = settingsVatConfigWarnings(s.db);
  // Three warnings are due: A and B overlap, the one reduced rate is inactive, and no rate is
  // marked as default. C must not add a fourth.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0],
            "Beim Regelsatz überschneiden sich zwei Gültigkeitszeiträume (A und B) – für den überlappenden Zeitraum ist "
            "nicht eindeutig, welcher Satz gilt.");
  EXPECT_EQ(w[1], "Es ist kein ermäßigter Satz hinterlegt – betroffene Buchungen fallen auf einen Ersatzwert zurück.");
  EXPECT_EQ(w[2], "Es ist kein Standardsatz markiert – Vorbelegungen greifen dann auf den höchsten Satz zurück.");

  s.db.exec("DELETE FROM `tax_rates`");
  neu(0, "S1", 19, "standard", db::Null{}, db::Null{}, 1, 1, 1);
  neu(0, "S2", 20, "standard", db::Null{}, db::Null{}, 1, 0, 2);
  neu(0, "O1", 10, "other", db::Null{}, db::Null{});
  neu(0, "O2", 13, "other", db::Null{}, db::Null{});
  neu(0, "R", 7, "reduced", "2099-01-01", db::Null{});  // not yet valid
  auto badges = settingsActiveVatRates(s.db);
  // Five rates give three badges. S1 and S2 share the standard role, and S1, the default with the
  // lower sort, stands for it although S2 is higher. Both "other" rates are shown, the higher
  // first, and R is left out until 2099.
  ASSERT_EQ(badges.size(), 3u);
  EXPECT_EQ(badges[0].Label, "Sonstiger Satz");
  EXPECT_EQ(badges[0].RateFmt, "13 %");
  EXPECT_EQ(badges[1].RateFmt, "10 %");
  EXPECT_EQ(badges[2].Label, "Regelsatz");
  EXPECT_EQ(badges[2].RateFmt, "19 %");
  EXPECT_TRUE(badges[2].IsDefault);

  // Alle() sets no limit to certain businesses. Unlike the badges, the rows also contain S2 and
  // the rate that is not yet valid, hence five.
  auto zeilen = settingsVatRows(s.db, betriebe::BetriebFreigabe::Alle());
  ASSERT_EQ(zeilen.size(), 5u);
  auto j = boost::json::parse(zeilen[0].JSON).as_object();
  EXPECT_TRUE(j.contains("valid_from"));
  // None of the five has an end date, so this holds whichever row comes first. An open end must
  // arrive as a JSON null and the business id as a string.
  EXPECT_TRUE(j.at("valid_to").is_null());
  EXPECT_EQ(j.at("betrieb_id").as_string(), "0");
  EXPECT_EQ(s.admin.get("/settings?tab=vat").status, 200);
}

}  // namespace
}  // namespace kh::web
