/*
 * Tests mailing a dunning against a real SMTP exchange on the local machine. MitPostausgang
 * extends the dunning fixture with a test server and a mail account pointing to it, so the tests
 * can post the form and then read the received message: headers, attachment order and body. Around
 * that they check the redirect, the flash text and the sent_at column, which must be set after a
 * successful mail and stay NULL otherwise. Single sending, batch sending and creation with
 * immediate mailing are all covered.
 */
#include "web/vertrieb/mahnung.h"

#include <mutex>

#include "common/log.h"
#include "mail/mail.h"
#include "settings/settings.h"
#include "mail/testserver.h"
#include "web/vertrieb/mahnung_testbasis.h"

namespace kh::web {
namespace {

using mahntest::Antwort;
using mahntest::Mahnstand;

// The dunning pages with an outgoing mail account on a local SMTP server.
struct MitPostausgang : Mahnstand {
  // The order of the three members matters: the certificate is written into the directory and the
  // server uses the certificate. They are destroyed in reverse, so the server goes first and the
  // directory last.
  testutil::TempDir sd;
  mail::test::ServerZertifikat z{sd.path()};
  mail::test::SmtpServer smtp{"starttls", z};
  MitPostausgang() {
    mail::Einrichten(testbasis::kSchluessel);
    // Makes the mail client accept the test certificate for the encrypted connection. The variable
    // belongs to the whole process, so the destructor removes it again before other tests run.
    setenv("KH_MAIL_CA_FILE", z.cert.c_str(), 1);
    konto(true);
  }
  ~MitPostausgang() { unsetenv("KH_MAIL_CA_FILE"); }
  // Saves the complete account each time and varies just the Enabled switch, so a test can turn
  // mail off midway with konto(false) and leave host, port and login as they were.
  void konto(bool an) {
    mail::Config c;
    c.Enabled = an;
    c.Host = "localhost";
    // The port is asked from the running server, so it is not fixed in the test.
    c.Port = smtp.portText();
    c.Encryption = "tls";
    c.Username = mail::test::kBenutzer;
    c.FromEmail = "rechnung@holzwurm.example";
    settings::Set(db, "outbound_internal_hosts", "1");  // the test relay listens on loopback
    mail::Speichern(db, mail::test::kKennwort, false, c);
  }
};

TEST(MahnungMail, AnhangnamenNachStufe) {
  betriebe::Dunning d;
  d.DunningNumber = "M2026/001";
  // The slash in the number becomes an underscore. Level 1 has a prefix of its own, while levels 2
  // and 3 share one.
  struct Fall {
    int64_t stufe;
    const char* name;
  } faelle[] = {{1, "zahlungserinnerung_M2026_001.pdf"}, {2, "mahnung_M2026_001.pdf"}, {3, "mahnung_M2026_001.pdf"}};
  for (const auto& f : faelle) {
    d.Level = f.stufe;
    EXPECT_EQ(mahnungAnhangName(d), f.name);
  }
  // Level is still 3 from the last turn of the loop, hence the mahnung_ prefix. The slashes at
  // both ends must vanish and not leave underscores behind.
  d.DunningNumber = "/M-7/";
  EXPECT_EQ(mahnungAnhangName(d), "mahnung_M-7.pdf");
}

TEST(MahnungMail, FormularUndVersandMitBriefUndRechnung) {
  MitPostausgang u;
  // A separate billing address lets the form check below show that it is the one prefilled.
  u.db.exec("UPDATE `customers` SET `billing_email` = 'mahnung@mueller.example' WHERE `id` = ?", {u.kunde});
  int64_t re = u.rechnung("R-100", 40);
  u.mahnung(re, 1);
  // Level 2, on top of the level 1 dunning created in the line before.
  int64_t m = u.repo.Create(re, 3 - 1, mahntest::tag(7), "", 5, 0);
  const std::string nr = u.repo.Get(m).DunningNumber.value_or("");
  const std::string id = std::to_string(m);

  Antwort f = u.chef.get("/betriebe/dunnings/" + id + "/email?zurueck=rechnung");
  ASSERT_EQ(f.status, 200) << f.body;
  EXPECT_TRUE(enthaelt(f.body, "value=\"mahnung@mueller.example\""));
  EXPECT_TRUE(enthaelt(f.body, "name=\"return_action\" value=\"document_edit\""));
  EXPECT_TRUE(enthaelt(f.body, "2. Mahnung " + nr));

  // subject=+ is a single blank, which is trimmed to nothing and so brings in the default subject
  // checked below. The body holds a < and a line break to test its conversion to HTML.
  Antwort x = u.chef.postForm("/betriebe/dunnings/email-send",
                              "dunning_id=" + id + "&return_action=document_edit&subject=+&to_email=" +
                                  mahntest::kodiert("Buchhaltung Müller <mahnung@mueller.example>") +
                                  "&body=" + mahntest::kodiert("a < b\nzweite Zeile"));
  ASSERT_EQ(x.status, 303);
  // The handler redirects with mail_success=1 alone and puts the recipient into the flash. ziel()
  // shows both as one address for the comparison, whereas location() is the bare redirect.
  EXPECT_EQ(x.ziel(), "/betriebe/invoices/" + std::to_string(re) + "?mail_success=1&mail_info=" +
                              httpd::queryEscape("Buchhaltung Müller <mahnung@mueller.example> (inkl. "
                                                 "Original-Rechnung als 2. Anhang)"));
  // The invoice page shows the recipient from the flash.
  EXPECT_TRUE(enthaelt(u.chef.get(x.location()).body, "Buchhaltung Müller &lt;mahnung@mueller.example&gt;"));
  // Must hold before mail(1) is read; the received mails are numbered from 1.
  ASSERT_EQ(u.smtp.anzahl(), 1);
  const std::string kopf = mail::test::lesen(u.smtp.mail(1));
  EXPECT_TRUE(enthaelt(kopf, "Subject: Mahnung (2. Mahnstufe) zu Rechnung R-100\n")) << kopf;
  EXPECT_TRUE(enthaelt(kopf, "mahnung@mueller.example")) << kopf;
  const std::string teile = mail::test::struktur(u.smtp.mail(1));
  const auto brief = teile.find("name=mahnung_" + nr + ".pdf"), rechnung = teile.find("name=Rechnung_R-100.pdf");
  EXPECT_NE(brief, std::string::npos) << teile;
  EXPECT_NE(rechnung, std::string::npos) << teile;
  // The position in the structure text stands for the order of the attachments. The letter must
  // come first, or the words "2. Anhang" in the message would be untrue.
  EXPECT_LT(brief, rechnung);
  EXPECT_TRUE(enthaelt(mail::test::teilText(u.smtp.mail(1), "text/html"), "a &lt; b<br>zweite Zeile"));
  EXPECT_NE(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {m}), "NULL");
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'email_sent' AND `entity_id` = ?", {id}), "1");

  // Any other return goes to the dunning page, which names the recipient.
  Antwort y = u.chef.postForm("/betriebe/dunnings/email-send",
                              "dunning_id=" + id + "&subject=Hallo&body=x&to_email=mahnung%40mueller.example");
  ASSERT_EQ(y.status, 303);
  EXPECT_EQ(y.ziel().rfind("/betriebe/dunnings/" + id + "?mail_success=1&mail_info=", 0), 0u);
  EXPECT_TRUE(enthaelt(u.chef.get(y.location()).body,
                       "Per E-Mail versendet an mahnung@mueller.example (inkl. Original-Rechnung als 2. Anhang)."));
  EXPECT_TRUE(enthaelt(mail::test::lesen(u.smtp.mail(2)), "Subject: Hallo\n"));
}

TEST(MahnungMail, RechnungImVersandformatDesKunden) {
  MitPostausgang u;
  // A customer's format is used for locked invoices only, so this test also relies on the
  // fixture's invoice being locked. With an unlocked one, the PDF would be attached without the
  // XML file.
  u.db.exec("UPDATE `customers` SET `invoice_format` = 'pdf+xrechnung_ubl' WHERE `id` = ?", {u.kunde});
  int64_t m = u.mahnung(u.rechnung("R-100", 40), 1);
  const std::string nr = u.repo.Get(m).DunningNumber.value_or("");
  Antwort x = u.chef.postForm("/betriebe/dunnings/email-send",
                              "dunning_id=" + std::to_string(m) + "&subject=S&body=B&to_email=a%40b.example");
  ASSERT_EQ(x.status, 303);
  EXPECT_TRUE(enthaelt(x.ziel(), "mail_success=1"));
  const std::string teile = mail::test::struktur(u.smtp.mail(1));
  const auto brief = teile.find("name=zahlungserinnerung_" + nr + ".pdf"),
             pdf = teile.find("name=Rechnung_R-100.pdf"), xml = teile.find("name=xrechnung_R-100_ubl.xml");
  ASSERT_NE(brief, std::string::npos) << teile;
  ASSERT_NE(pdf, std::string::npos) << teile;
  ASSERT_NE(xml, std::string::npos) << teile;
  EXPECT_LT(brief, pdf);
  // Letter, then PDF, then XML: rechnungsAnhaenge returns the invoice files in this order and they
  // are appended after the letter.
  EXPECT_LT(pdf, xml);
}

TEST(MahnungMail, FehlerBleibenAmFormular) {
  MitPostausgang u;
  int64_t m = u.mahnung(u.rechnung("R-100", 40), 1);
  const std::string id = std::to_string(m);
  const std::string formular = "/betriebe/dunnings/" + id + "/email?mail_error=";
  // No @ at all, two addresses in one field, an empty field, and text after the closing bracket.
  // The field takes exactly one address, so the list is refused as a whole and not cut down to its
  // first entry.
  struct Fall {
    std::string an;
    std::string fehler;
  } faelle[] = {{"ohne-at-zeichen", "Ungültige Empfänger-Adresse."},
                {"a@b.example, c@d.example", "Ungültige Empfänger-Adresse."},
                {"", "Ungültige Empfänger-Adresse."},
                {"Name <a@b.example> x", "Ungültige Empfänger-Adresse."}};
  for (const auto& f : faelle) {
    Antwort x = u.chef.postForm("/betriebe/dunnings/email-send",
                                "dunning_id=" + id + "&to_email=" + mahntest::kodiert(f.an));
    EXPECT_EQ(x.ziel(), formular + httpd::queryEscape(f.fehler)) << f.an;
  }
  // Outgoing mail switched off: nothing sent, the dunning stays unsent.
  u.konto(false);
  // The address is valid this time, so the request gets as far as Send, which returns without
  // trying.
  Antwort aus = u.chef.postForm("/betriebe/dunnings/email-send", "dunning_id=" + id + "&to_email=a%40b.example");
  EXPECT_EQ(aus.ziel(), formular + httpd::queryEscape("E-Mail-Versand fehlgeschlagen - Logs prüfen."));
  EXPECT_TRUE(enthaelt(u.chef.get(aus.location()).body, "E-Mail-Versand fehlgeschlagen - Logs prüfen."));
  // Covers the whole test so far: the four bad addresses and the switched-off account together
  // produced no mail.
  EXPECT_EQ(u.smtp.anzahl(), 0);
  EXPECT_EQ(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {m}), "NULL");

  // A dunning of another business is refused before it is read.
  int64_t fremd = u.mahnung(u.rechnung("R-F", 40, u.fremd), 1);
  Antwort f = u.chef.postForm("/betriebe/dunnings/email-send",
                              "dunning_id=" + std::to_string(fremd) + "&to_email=a%40b.example");
  EXPECT_EQ(f.status, 403);
  EXPECT_EQ(u.chef.get("/betriebe/dunnings/" + std::to_string(fremd) + "/email").status, 403);
  // An id that does not exist is not a question of access: it passes the first check, is not found
  // on loading and leads to the list instead of a 403.
  EXPECT_EQ(u.chef.postForm("/betriebe/dunnings/email-send", "dunning_id=999999&to_email=a%40b.example").location(),
            "/betriebe/dunnings");
}

// A dunning that cannot be read (its row, past the access check) leads back to the list like a missing one,
// but stands in the log; the missing one does not.
TEST(MahnungMail, UnlesbareMahnungStehtImLog) {
  Mahnstand u;
  const std::string id = std::to_string(u.mahnung(u.rechnung("R-L", 40), 1));
  // The sink may be called from a thread other than the test's, so the list is guarded.
  std::mutex m;
  std::vector<std::string> zeilen;
  log::setSink([&](std::string_view l) {
    std::lock_guard lock(m);
    zeilen.emplace_back(l);
  });
  const std::string fehlt = u.chef.get("/betriebe/dunnings/999999/email").location();
  // With the column renamed the row still exists but reading it fails, which is the case that must
  // be logged. The name is restored right after the request.
  u.db.exec("ALTER TABLE `dunnings` RENAME COLUMN `level` TO `stufe_weg`");
  const std::string unlesbar = u.chef.get("/betriebe/dunnings/" + id + "/email").location();
  u.db.exec("ALTER TABLE `dunnings` RENAME COLUMN `stufe_weg` TO `level`");
  // The sink refers to the local list and mutex, so it has to be removed before they go out of
  // scope.
  log::setSink(nullptr);
  EXPECT_EQ(fehlt, "/betriebe/dunnings");
  EXPECT_EQ(unlesbar, "/betriebe/dunnings");
  auto zaehlen = [&](const std::string& text) {
    int n = 0;
    // The comparison yields 0 or 1, so n counts the lines that contain the text.
    for (const auto& z : zeilen) n += z.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(zaehlen("Mahnmail: Mahnung " + id + " laden"), 1);
  EXPECT_EQ(zaehlen("Mahnung 999999"), 0);
}

TEST(MahnungMail, VersendetAberNichtVermerktWarnt) {
  MitPostausgang u;
  int64_t m = u.mahnung(u.rechnung("R-100", 40), 1);
  const std::string nr = u.repo.Get(m).DunningNumber.value_or("");
  // The database refuses the mark: the mail goes out all the same.
  u.db.exec("CREATE TRIGGER `mahn_vermerk_sperre` BEFORE UPDATE OF `sent_at` ON `dunnings` "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  const std::string warnung = "Die E-Mail zur Mahnung " + nr +
                              " ist versendet, der Versand konnte aber nicht an der Mahnung vermerkt werden – bitte "
                              "als versendet vermerken.";
  Antwort x = u.chef.postForm("/betriebe/dunnings/email-send",
                              "dunning_id=" + std::to_string(m) + "&subject=S&body=B&to_email=a%40b.example");
  EXPECT_EQ(x.ziel().rfind("/betriebe/dunnings/" + std::to_string(m) + "?mail_success=1", 0), 0u);
  EXPECT_EQ(testbasis::flashText(u.chef), "mail_info: a@b.example (inkl. Original-Rechnung als 2. Anhang) | warning: " + warnung);
  // Batch sending runs into the same trigger and must append the same sentence to its own summary,
  // again as a warning.
  u.chef.postForm("/betriebe/dunnings/batch-email", "dunning_ids=" + std::to_string(m));
  EXPECT_EQ(testbasis::flashText(u.chef), "warning: 1 per E-Mail versendet (mit der Rechnung als Anhang). " + warnung);
  // Two requests, two mails: the failed mark neither stops a mail nor takes one back, yet sent_at
  // stays NULL after both.
  EXPECT_EQ(u.smtp.anzahl(), 2);
  EXPECT_EQ(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {m}), "NULL");
}

TEST(MahnungMail, StapelversandMitUndOhneAdresse) {
  MitPostausgang u;
  // A customer with an empty address, so that its dunning cannot be mailed while the other one in
  // the same batch can.
  int64_t ohne = u.neuerKunde({.firma = "Ohne Post GmbH", .email = ""});
  int64_t m1 = u.mahnung(u.rechnung("R-1", 40), 1);
  int64_t m2 = u.mahnung(u.rechnung("R-2", 40, 0, ohne), 1);
  int64_t fremd = u.mahnung(u.rechnung("R-F", 40, u.fremd), 1);
  const std::string n2 = u.repo.Get(m2).DunningNumber.value_or("");

  // One unusable dunning must not hold up the rest: m1 is mailed and marked, while m2 stays unsent
  // and is named with its customer so that it can go by post.
  u.chef.postForm("/betriebe/dunnings/batch-email", "dunning_ids=" + std::to_string(m1) + "," + std::to_string(m2));
  EXPECT_EQ(testbasis::flashText(u.chef), "warning: 1 per E-Mail versendet (mit der Rechnung als Anhang). Nicht versendet: " +
                                   n2 + " (Ohne Post GmbH): keine E-Mail-Adresse – bitte drucken und per Post senden.");
  EXPECT_EQ(u.smtp.anzahl(), 1);
  EXPECT_NE(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {m1}), "NULL");
  EXPECT_EQ(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {m2}), "NULL");

  // Only another business's dunnings: nothing sent, reported as success.
  u.chef.postForm("/betriebe/dunnings/batch-email", "dunning_ids=" + std::to_string(fremd));
  // The other business's dunning is left out without being mentioned, so the summary counts 0. An
  // empty selection is a different case and asks the user to choose something.
  EXPECT_EQ(testbasis::flashText(u.chef), "success: 0 per E-Mail versendet (mit der Rechnung als Anhang).");
  u.chef.postForm("/betriebe/dunnings/batch-email", "dunning_ids=");
  EXPECT_EQ(testbasis::flashText(u.chef), "warning: Bitte mindestens eine Mahnung auswählen.");
  EXPECT_EQ(u.smtp.anzahl(), 1);

  // Created and mailed in one go.
  int64_t re = u.rechnung("R-3", 20);
  // versand=email chains creation and mailing in one request. The flash joins both results, and
  // the new dunning is already marked as sent when the redirect arrives.
  Antwort x = u.chef.postForm("/betriebe/dunnings/batch", "versand=email&document_ids=" + std::to_string(re));
  EXPECT_EQ(testbasis::flashText(u.chef),
            "success: 1 Mahnung erstellt. 1 per E-Mail versendet (mit der Rechnung als Anhang).");
  EXPECT_EQ(u.smtp.anzahl(), 2);
  EXPECT_NE(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `document_id` = ?", {re}), "NULL");
  // The rest of the address after neu= depends on the run, so just the beginning is compared.
  EXPECT_EQ(x.location().rfind("/betriebe/dunnings?tab=history&neu=", 0), 0u);
}

}  // namespace
}  // namespace kh::web
