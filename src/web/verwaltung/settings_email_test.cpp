/*
 * Tests the outgoing mail settings end to end: a logged-in browser posts forms to the real routes,
 * and the tests then look at the redirect, the flash message, the settings rows, the stored
 * password and the audit log. Each MailSeite brings its own environment, so rows left by one test
 * do not reach the next. Within a test, posts build on each other, and many checks rely on what
 * the post before has stored. The flash message is taken out of the browser by meldung, which has
 * to be called after a post before the next message is checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/aussenziel.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "mail/mail.h"
#include "mail/testserver.h"
#include "flash/flash.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::formular;

// The one flash message of the last answer as "type: text"; taken from the
// browser so that the next check sees only its own.
std::string meldung(testbasis::Browser& b) {
  // Builds a request with the browser's cookies joined as "a=1; b=2", so that flash::peek reads
  // the message from the cookie without a further call to the server.
  auto req = httpd::newRequest("GET", "/");
  std::string c;
  for (auto& [k, v] : b.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
  req->header.set("Cookie", c);
  auto m = flash::peek(*req);
  // The message is already in m; without this the next check could read the old one again.
  b.cookies.erase("kh_flash");
  // None or several messages become a text such as "<0 Meldungen>", so the comparison in the test
  // fails and shows the count.
  if (m.size() != 1) return "<" + std::to_string(m.size()) + " Meldungen>";
  return m[0].Type + ": " + m[0].Message;
}

// Where both handlers redirect when return_to does not lead into the wizard.
const std::string kZiel = "/settings?tab=email&emailtab=postausgang";

// A complete, valid account. Tests change entries by position: 0 is the switch, 1 the host, 2 the
// encryption, 3 the port, 4 the user name, 5 the password, 7 the sender name. Add new fields at
// the end, or those tests change the wrong one.
std::vector<std::pair<std::string, std::string>> vollesKonto() {
  return {{"mail_enabled", "1"},           {"mail_host", "smtp.example.de"},
          {"mail_encryption", "tls"},      {"mail_port", "587"},
          {"mail_username", "konto"},      {"mail_password", "Kennwort-1"},
          {"mail_from_email", "info@firma.de"}, {"mail_from_name", "Firma GmbH"},
          {"mail_reply_to", "antwort@firma.de"}, {"email_bcc_copy", "archiv@firma.de"}};
}

// The test environment with an administrator already logged in. The browser is bound to the
// environment it is a member of, which as the base class is constructed first.
struct MailSeite : testbasis::Umgebung {
  testbasis::Browser admin{*this};
  MailSeite() {
    // The user has to exist before the login in the next line.
    benutzer("postmeister", R"({"*":true})");
    admin.anmelden("postmeister");
  }
  // The stored value, or "<fehlt>" when there is no row.
  std::string wert(const std::string& key) {
    // COALESCE turns a NULL value into an empty string, so "<fehlt>" stands for a missing row and
    // nothing else.
    auto row = db.queryOpt("SELECT COALESCE(`value`, '') FROM `settings` WHERE `key` = ?", {key});
    return row ? row->get<std::string>(0) : "<fehlt>";
  }
  std::string kategorie(const std::string& key) {
    auto row = db.queryOpt("SELECT `category` FROM `settings` WHERE `key` = ?", {key});
    return row ? row->get<std::string>(0) : "<fehlt>";
  }
  // Counts the matching audit rows, so a test can prove both that an action was logged once and
  // that a refused one was not logged.
  int64_t audits(const std::string& action, const std::string& art, const std::string& id) {
    return db
        .queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = ? AND `entity_type` = ? AND `entity_id` = ?",
                  {action, art, id})
        .get<int64_t>(0);
  }
  // Goes through postForm, because a plain post to this route is answered with 403 for want of the
  // CSRF token.
  testbasis::Antwort smtp(const std::vector<std::pair<std::string, std::string>>& felder) {
    return admin.postForm("/settings/email/smtp", formular(felder));
  }
  // Read through mail::LoadConfig, as the password has no row in settings that wert could find.
  std::string kennwort() { return mail::LoadConfig(db).Password; }
};

TEST(MailSeite, KontoSpeichern) {
  MailSeite u;
  auto a = u.smtp(vollesKonto());
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), kZiel);
  EXPECT_EQ(meldung(u.admin), "success: Postausgang gespeichert.");
  EXPECT_EQ(u.wert("mail_enabled"), "1");
  EXPECT_EQ(u.wert("mail_host"), "smtp.example.de");
  EXPECT_EQ(u.wert("mail_from_name"), "Firma GmbH");
  EXPECT_EQ(u.wert("email_bcc_copy"), "archiv@firma.de");
  EXPECT_EQ(u.kategorie("mail_reply_to"), "email");
  // The password must not land in the settings table; it is kept in the credential store under
  // "mail_smtp".
  EXPECT_EQ(u.wert("mail_password"), "<fehlt>");
  EXPECT_EQ(u.kennwort(), "Kennwort-1");
  EXPECT_EQ(u.audits("update", "settings", "email_smtp"), 1);

  // Empty password field: the stored one stays; the switch goes off.
  auto ohne = vollesKonto();
  ohne[0].second = "0";
  // Entry 5 is the password; sent empty, it must leave "Kennwort-1" in place.
  ohne[5].second = "";
  u.smtp(ohne);
  EXPECT_EQ(meldung(u.admin), "success: Postausgang gespeichert.");
  EXPECT_EQ(u.wert("mail_enabled"), "0");
  EXPECT_EQ(u.kennwort(), "Kennwort-1");

  // The delete box wins over a password typed in the same request.
  auto loeschen = vollesKonto();
  loeschen[5].second = "Neu-2";
  loeschen.push_back({"mail_password_delete", "1"});
  u.smtp(loeschen);
  EXPECT_EQ(u.kennwort(), "");
  // Deleting removes the entry itself from the credential store, it does not just store an empty
  // password.
  EXPECT_FALSE(geheim::Vorhanden(u.db, "mail_smtp"));
}

TEST(MailSeite, VerschluesselungUndPort) {
  // The cases run in this order on one environment. "1.005" is read with its dot as a thousands
  // separator and stored as "1005"; " 2525 " is trimmed. The last case leaves ssl and 2525, which
  // the refused cases below expect to find unchanged, so a new case belongs before it.
  struct Fall {
    std::string enc, port, erwartetEnc, erwartetPort;
  } faelle[] = {
      {"ssl", "", "ssl", "465"}, {"none", "", "none", "25"}, {"tls", "", "tls", "587"},
      {"", "", "tls", "587"},    {"tls", "1.005", "tls", "1005"}, {"ssl", " 2525 ", "ssl", "2525"},
  };
  MailSeite u;
  for (const auto& f : faelle) {
    u.smtp({{"mail_encryption", f.enc}, {"mail_port", f.port}});
    EXPECT_EQ(meldung(u.admin), "success: Postausgang gespeichert.");
    EXPECT_EQ(u.wert("mail_encryption"), f.erwartetEnc) << f.enc;
    EXPECT_EQ(u.wert("mail_port"), f.erwartetPort) << f.enc << "/" << f.port;
  }
  // a port that is none and an encryption of no list are named, nothing
  // changes
  const struct {
    const char *enc, *port, *meldung;
  } falsch[] = {
      {"tls", "1e6", "„Port“: «1e6» – keine ganze Zahl von 1 bis 65535."},
      {"tls", "abc", "„Port“: «abc» – keine ganze Zahl von 1 bis 65535."},
      {"tls", "70000", "„Port“: «70000» – keine ganze Zahl von 1 bis 65535."},
      {"xyz", "", "„Verschlüsselung“: «xyz» – nicht in der Auswahl (erlaubt: tls, ssl, none)."},
  };
  // The "xyz" case sends no port, so the encryption is the one thing named; the handler's default
  // of 587 must not be stored either.
  for (const auto& f : falsch) {
    u.smtp({{"mail_encryption", f.enc}, {"mail_port", f.port}});
    EXPECT_EQ(meldung(u.admin), std::string("error: Postausgang nicht gespeichert: ") + f.meldung);
    EXPECT_EQ(u.wert("mail_port"), "2525") << f.port;
    EXPECT_EQ(u.wert("mail_encryption"), "ssl") << f.enc;
  }
}

// A text beyond what its field takes is refused by the field's label, and
// nothing of the post is stored.
TEST(MailSeite, ZuLangeFelderSpeichernNichts) {
  const struct {
    const char *feld, *label;
    size_t hoechstens;
  } felder[] = {{"mail_host", "Server", 253}, {"mail_username", "Benutzername", 255}, {"mail_from_name", "Absendername", 200}};
  MailSeite u;
  // The starting state that each refused post below must leave untouched.
  u.smtp(vollesKonto());
  meldung(u.admin);
  for (const auto& f : felder) {
    SCOPED_TRACE(f.feld);
    // One character over the limit, 254 for the host, tests the boundary; 10000 tests a value too
    // long for the flash to carry whole.
    for (const size_t n : {f.hoechstens + 1, size_t(10000)}) {
      auto post = vollesKonto();
      for (auto& [k, v] : post) {
        if (k == f.feld) v = std::string(n, 'x');
        // A valid port that differs from the stored 587. If 587 is still there afterwards, the
        // whole post was dropped and not just the long field.
        if (k == "mail_port") v = "2525";
      }
      u.smtp(post);
      // the message names the field; a long value is cut with the flash
      const std::string m = meldung(u.admin);
      const std::string erwartet = "error: Postausgang nicht gespeichert: „" + std::string(f.label) + "“: «" +
                                   std::string(n, 'x') + "» – höchstens " + std::to_string(f.hoechstens) + " Zeichen.";
      // Up to 256 characters the message is compared in full. For 10000 the flash has cut it, so
      // its beginning is compared, 500 bytes long, which still covers the label and the start of
      // the value.
      if (n < 1000) EXPECT_EQ(m, erwartet);
      else EXPECT_TRUE(startsWith(m, erwartet.substr(0, 500))) << m.substr(0, 100);
      EXPECT_EQ(u.wert("mail_port"), "587");
      EXPECT_EQ(u.wert("mail_host"), "smtp.example.de");
      EXPECT_EQ(u.wert("mail_username"), "konto");
      EXPECT_EQ(u.wert("mail_from_name"), "Firma GmbH");
    }
    // at its length it is taken
    auto post = vollesKonto();
    for (auto& [k, v] : post)
      if (k == f.feld) v = std::string(f.hoechstens, 'y');
    u.smtp(post);
    EXPECT_EQ(meldung(u.admin), "success: Postausgang gespeichert.");
    EXPECT_EQ(u.wert(f.feld), std::string(f.hoechstens, 'y'));
    // Puts the full account back, since the "yyy…" value just stored would break the checks for
    // the next field.
    u.smtp(vollesKonto());
    meldung(u.admin);
  }
}

// Posts CRLF, a lone LF and a lone CR in each checked field; either character alone is enough for
// a refusal.
TEST(MailSeite, ZeilenumbruecheSpeichernNichts) {
  for (const char* feld : {"mail_host", "mail_username", "mail_from_email", "mail_reply_to", "email_bcc_copy",
                           "mail_port"}) {
    for (const char* bruch : {"\r\n", "\n", "\r"}) {
      // A new environment for each combination, so that "<fehlt>" and the audit count of 0 speak
      // for this post alone.
      MailSeite u;
      auto f = vollesKonto();
      for (auto& [k, v] : f)
        if (k == feld) v = "a@b.de" + std::string(bruch) + "Bcc: x@y.de";
      auto a = u.smtp(f);
      EXPECT_EQ(a.status, 303);
      EXPECT_EQ(meldung(u.admin), "error: Zeilenumbrüche sind in diesen Feldern nicht erlaubt.") << feld;
      EXPECT_EQ(u.wert("mail_host"), "<fehlt>") << feld;
      EXPECT_FALSE(geheim::Vorhanden(u.db, "mail_smtp")) << feld;
      EXPECT_EQ(u.audits("update", "settings", "email_smtp"), 0);
    }
  }
  // The sender name is not part of the check; the mail builder cleans it.
  MailSeite u;
  auto f = vollesKonto();
  // Entry 7 is the sender name; it is stored with its line break as typed.
  f[7].second = "Firma\r\nGmbH";
  u.smtp(f);
  EXPECT_EQ(meldung(u.admin), "success: Postausgang gespeichert.");
  EXPECT_EQ(u.wert("mail_from_name"), "Firma\r\nGmbH");
}

TEST(MailSeite, ProblemeWerdenGemeldet) {
  MailSeite u;
  // An address that is none is refused by its field's label, nothing stored;
  // what is only missing is reported.
  u.smtp({{"mail_enabled", "on"}, {"mail_from_email", "keine-adresse"}, {"mail_reply_to", "x"},
          {"email_bcc_copy", "keine-mail"}});
  EXPECT_EQ(meldung(u.admin),
            "error: Postausgang nicht gespeichert: „Kopie an (optional)“: «keine-mail» – keine gültige E-Mail-Adresse.; "
            "„Absenderadresse“: «keine-adresse» – keine gültige E-Mail-Adresse.; „Antwortadresse (optional)“: «x» – "
            "keine gültige E-Mail-Adresse.");
  // The refusal covers the post as a whole: the switch was valid, yet its row is missing too.
  EXPECT_EQ(u.wert("mail_from_email"), "<fehlt>");
  EXPECT_EQ(u.wert("mail_enabled"), "<fehlt>");
  // Without addresses there is nothing malformed to refuse. The account is stored, and the gaps
  // are named because it is switched on.
  u.smtp({{"mail_enabled", "on"}});
  EXPECT_EQ(meldung(u.admin),
            "success: Postausgang gespeichert. Bitte prüfen: Kein SMTP-Server eingetragen. Keine gültige "
            "Absenderadresse eingetragen.");
  EXPECT_EQ(u.wert("mail_enabled"), "1");

  // The switch with its hidden "0": any value that says on counts.
  u.smtp({{"mail_enabled", "0"}, {"mail_enabled", "true"}, {"mail_host", "h"}, {"mail_from_email", "a@b.de"}});
  EXPECT_EQ(meldung(u.admin), "success: Postausgang gespeichert.");
  EXPECT_EQ(u.wert("mail_enabled"), "1");
  // With no mail_enabled field in the post the switch counts as off. Host and sender are missing
  // here as well, but an account that is off gets no "Bitte prüfen".
  u.smtp({{"mail_from_email", ""}});
  EXPECT_EQ(meldung(u.admin), "success: Postausgang gespeichert.");
  EXPECT_EQ(u.wert("mail_enabled"), "0");

  // A connection test after storing, with the problems as its cause.
  u.smtp({{"mail_enabled", "1"}, {"aktion", "testen"}});
  EXPECT_EQ(meldung(u.admin),
            "error: Postausgang gespeichert. Bitte prüfen: Kein SMTP-Server eingetragen. Keine gültige "
            "Absenderadresse eingetragen. Verbindungstest fehlgeschlagen: Kein SMTP-Server eingetragen. Keine "
            "gültige Absenderadresse eingetragen.");
  // Five posts, of which the first was refused before storing; the failed connection test still
  // counts, as its account was stored.
  EXPECT_EQ(u.audits("update", "settings", "email_smtp"), 4);
}

// Checks return_to on three ways out: a successful save, a failed test message and a refused line
// break. Foreign hosts are tried with a scheme, with "//" and with "/\"; these, "/settings" and an
// empty value all lead to the default page.
TEST(MailSeite, Ruecksprung) {
  struct Fall {
    std::string ruecksprung, ziel;
  } faelle[] = {
      {"/einrichtung?schritt=4", "/einrichtung?schritt=4"},
      {" /einrichtung ", "/einrichtung"},
      {"/settings", kZiel},
      {"https://fremd.example/einrichtung", kZiel},
      {"//fremd.example/einrichtung", kZiel},
      {"/\\fremd.example/einrichtung", kZiel},
      {"", kZiel},
  };
  MailSeite u;
  for (const auto& f : faelle) {
    EXPECT_EQ(u.smtp({{"return_to", f.ruecksprung}}).location(), f.ziel) << f.ruecksprung;
    EXPECT_EQ(u.admin.postForm("/settings/email/testmail", formular({{"return_to", f.ruecksprung}})).location(),
              f.ziel);
    // A refused line break returns there too.
    EXPECT_EQ(u.smtp({{"return_to", f.ruecksprung}, {"mail_host", "a\nb"}}).location(), f.ziel);
  }
}

TEST(MailSeite, SpeicherfehlerIstKeinErfolg) {
  MailSeite u;
  // Makes the database fail in the middle of saving: the insert of mail_username is aborted, while
  // rows written before it go through.
  u.db.exec("CREATE TRIGGER `sperre` BEFORE INSERT ON `settings` WHEN NEW.`key` = 'mail_username' "
            "BEGIN SELECT RAISE(ABORT, 'Schreibsperre'); END");
  auto a = u.smtp(vollesKonto());
  // A failing database is a failure of the system: 500 with our words, the
  // database's only in the log.
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(enthaelt(a.body, "Interner Fehler bei „Postausgang konnte nicht gespeichert werden“")) << a.body;
  EXPECT_FALSE(enthaelt(a.body, "Schreibsperre")) << a.body;
  EXPECT_EQ(u.wert("mail_host"), "smtp.example.de");  // written before the failure
  EXPECT_EQ(u.wert("mail_username"), "<fehlt>");
  // The failure ends the save before the password reaches the credential store, and the handler
  // returns before its audit entry.
  EXPECT_FALSE(geheim::Vorhanden(u.db, "mail_smtp"));
  EXPECT_EQ(u.audits("update", "settings", "email_smtp"), 0);
}

TEST(MailSeite, FormularUndRechte) {
  MailSeite u;
  // Without a CSRF token.
  auto a = u.admin.post("/settings/email/smtp", formular(vollesKonto()));
  EXPECT_EQ(a.status, 403);
  a = u.admin.post("/settings/email/testmail", "an=a%40b.de");
  EXPECT_EQ(a.status, 403);
  // A body that cannot be read.
  a = u.admin.anfrage("POST", "/settings/email/smtp", "--x\r\nkaputt",
                      {{"Content-Type", "multipart/form-data; boundary=x"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(enthaelt(a.body, "ungültige Anfrage"));
  EXPECT_EQ(u.wert("mail_host"), "<fehlt>");

  // Without the permission "settings".
  u.benutzer("gast", R"({"dashboard":true})");
  // A second browser with its own cookies, so the administrator's session plays no part.
  testbasis::Browser gast(u);
  gast.anmelden("gast");
  // postForm supplies the token, so this 403 comes from the missing permission.
  a = gast.postForm("/settings/email/smtp", formular(vollesKonto()));
  EXPECT_EQ(a.status, 403);
  a = gast.postForm("/settings/email/testmail", "an=a%40b.de");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(u.wert("mail_host"), "<fehlt>");
}

TEST(MailSeite, TestnachrichtFehler) {
  MailSeite u;
  // The recipient is valid but no account is stored, so the account's problems are reported.
  u.admin.postForm("/settings/email/testmail", "an=a%40b.de");
  EXPECT_EQ(meldung(u.admin),
            "error: Testnachricht nicht versendet: Kein SMTP-Server eingetragen. Keine gültige Absenderadresse "
            "eingetragen.");
  u.smtp(vollesKonto());
  meldung(u.admin);
  // With a complete account in place the recipient is what fails: " keine" is trimmed and is no
  // address.
  u.admin.postForm("/settings/email/testmail", "an=%20keine");
  EXPECT_EQ(meldung(u.admin), "error: Testnachricht nicht versendet: Bitte eine gültige Empfängeradresse angeben.");
  EXPECT_EQ(u.audits("email", "settings", "testmail"), 0);
}

// A relay on this machine only with the administrators' switch: without it
// both tests are refused before any connection; with it neither message
// nor page repeats what the server said.
TEST(MailSeite, DieserRechnerNurMitFreigabe) {
  // Listens on this machine and counts its connections, which shows whether a refusal came before
  // or after connecting.
  mail::test::BannerLauscher l;
  MailSeite u;
  auto f = vollesKonto();
  f[1].second = "127.0.0.1";
  // No encryption, user name or password, so the account stays plain and the internal address is
  // what the tests are refused for.
  f[2].second = "none";
  f[3].second = l.portText();
  f[4].second = "";
  f[5].second = "";
  // Each smtp(f) from here on saves and then runs the connection test.
  f.push_back({"aktion", "testen"});
  const std::string abgelehnt = netz::innenzielText("127.0.0.1");
  u.smtp(f);
  EXPECT_EQ(meldung(u.admin), "error: Postausgang gespeichert. Verbindungstest fehlgeschlagen: " + abgelehnt);
  u.admin.postForm("/settings/email/testmail", "an=empfaenger%40example.test");
  EXPECT_EQ(meldung(u.admin), "error: Testnachricht nicht versendet: " + abgelehnt);
  EXPECT_EQ(l.verbindungen.load(), 0);

  // The administrators' switch; the same two requests are repeated with it on.
  u.db.exec("INSERT INTO `settings` (`key`, `value`, `category`) VALUES ('outbound_internal_hosts', '1', 'security')");
  u.smtp(f);
  const std::string test = meldung(u.admin);
  u.admin.postForm("/settings/email/testmail", "an=empfaenger%40example.test");
  const std::string mail = meldung(u.admin);
  // One connection from the connection test and one from the test message.
  EXPECT_EQ(l.verbindungen.load(), 2);
  for (const auto& m : {test, mail}) {
    EXPECT_TRUE(startsWith(m, "error: ")) << m;
    EXPECT_FALSE(enthaelt(m, mail::test::BannerLauscher::Banner)) << m;
    // The server's reply code, not the digits of the port the message names.
    std::string ohnePort = m;
    // Removes each ":port" from the message before the search for 599, as a port such as 45990
    // would contain these digits by chance. The + 1 covers the colon.
    for (size_t p = ohnePort.find(":" + l.portText()); p != std::string::npos; p = ohnePort.find(":" + l.portText()))
      ohnePort.erase(p, l.portText().size() + 1);
    EXPECT_FALSE(enthaelt(ohnePort, "599")) << m;
  }
}

TEST(MailSeite, TestnachrichtUndVerbindungstest) {
  testutil::TempDir dir;
  // The certificate is written to the temporary directory, which has to exist first and outlive
  // the server.
  mail::test::ServerZertifikat zert(dir.path());
  mail::test::SmtpServer srv("starttls", zert);
  // Points the mail code at the test certificate. The variable holds for the whole process, so it
  // is removed at the end of the test.
  setenv("KH_MAIL_CA_FILE", zert.cert.c_str(), 1);
  MailSeite u;
  u.db.exec("INSERT INTO `settings` (`key`, `value`, `category`) VALUES ('outbound_internal_hosts', '1', 'security')");
  auto f = vollesKonto();
  f[0].second = "0";  // sent also while switched off
  f[1].second = "localhost";
  // The encryption stays "tls" from vollesKonto, which fits the server's "starttls" mode.
  f[3].second = srv.portText();
  f[4].second = mail::test::kBenutzer;
  f[5].second = mail::test::kKennwort;
  f.push_back({"aktion", "testen"});
  u.smtp(f);
  EXPECT_EQ(meldung(u.admin),
            "success: Postausgang gespeichert. Verbindungstest erfolgreich: Server erreicht, Verschlüsselung und "
            "Anmeldung in Ordnung.");
  // "+" stands for a space in form data, so the address arrives with a space on both sides and is
  // trimmed before sending.
  auto a = u.admin.postForm("/settings/email/testmail", "an=+empfaenger%40example.test+");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), kZiel);
  EXPECT_EQ(meldung(u.admin), "success: Testnachricht an empfaenger@example.test versendet.");
  EXPECT_EQ(u.audits("email", "settings", "testmail"), 1);
  // Just the test message was delivered; the connection test before it logged in without sending
  // mail.
  ASSERT_EQ(srv.anzahl(), 1);
  // The blind copy address of the account is a second recipient in the envelope, so test messages
  // go to the archive as well.
  EXPECT_TRUE(enthaelt(srv.umschlag(1), "RCPT TO empfaenger@example.test\nRCPT TO archiv@firma.de\n"));

  // A wrong password: the account is stored, the test reports the refusal.
  f[5].second = "falsches-Kennwort-9";
  u.smtp(f);
  std::string m = meldung(u.admin);
  EXPECT_TRUE(enthaelt(m, "error: Postausgang gespeichert. Verbindungstest fehlgeschlagen: Anmeldung am "
                          "SMTP-Server abgelehnt")) << m;
  // The refusal is reported without repeating the password that was tried.
  EXPECT_FALSE(enthaelt(m, "falsches-Kennwort-9"));
  unsetenv("KH_MAIL_CA_FILE");
}

TEST(MailSeite, Anzeige) {
  MailSeite u;
  // Loads the page anew on each call, so every block below sees what was stored last.
  auto seite = [&] { return u.admin.get(kZiel); };
  auto a = seite();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Der Postausgang ist ausgeschaltet – Rechnungen, Mahnungen und Benachrichtigungen"));
  // Nothing is stored yet, so port 587 and the selected STARTTLS are the defaults for an empty
  // account.
  EXPECT_TRUE(enthaelt(a.body, "value=\"587\""));
  EXPECT_TRUE(enthaelt(a.body, "<option value=\"tls\" selected>STARTTLS (Port 587)</option>"));
  EXPECT_TRUE(enthaelt(a.body, "placeholder=\"Kennwort des Postfachs\""));
  // The delete box is missing while no password is stored; further down, with one stored, it
  // appears.
  EXPECT_FALSE(enthaelt(a.body, "mail_password_delete"));
  EXPECT_TRUE(enthaelt(a.body, "value=\"postmeister@example.test\""));  // test recipient preset
  EXPECT_TRUE(enthaelt(a.body, "S/MIME-Signatur: aus"));
  EXPECT_TRUE(enthaelt(a.body, "Es ist kein Zusatzschlüssel geladen"));

  // Switched on but without a host: saving works, and the page lists the gap.
  u.smtp({{"mail_enabled", "1"}, {"mail_from_email", "x@example.de"}});
  a = seite();
  EXPECT_TRUE(enthaelt(a.body, "Der Postausgang ist eingeschaltet, aber unvollständig:"));
  EXPECT_TRUE(enthaelt(a.body, "<li>Kein SMTP-Server eingetragen.</li>"));

  auto f = vollesKonto();
  // Markup in the host must come out escaped on the page. The port is left empty with "ssl", hence
  // the 465 in the text expected below.
  f[1].second = "smtp.<b>example</b>.de";
  f[2].second = "ssl";
  f[3].second = "";
  u.smtp(f);
  a = seite();
  EXPECT_TRUE(enthaelt(a.body, "<strong>smtp.&lt;b&gt;example&lt;/b&gt;.de:465</strong> (SSL/TLS)")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "<strong>info@firma.de</strong>"));
  EXPECT_TRUE(enthaelt(a.body, "•••••••• hinterlegt – leer lassen zum Beibehalten"));
  EXPECT_TRUE(enthaelt(a.body, "name=\"mail_password_delete\""));
  EXPECT_FALSE(enthaelt(a.body, "Kennwort-1"));  // the password never reaches the page

  // A stored password that cannot be opened is shown, not a failure.
  mail::Einrichten("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
  a = seite();
  // Restored right after the request and before the checks, since the key is set outside of u and
  // would otherwise stay changed for later tests.
  mail::Einrichten(testbasis::kSchluessel);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "id=\"smtp-kennwort-fehler\""));
}

}  // namespace
}  // namespace kh::web
