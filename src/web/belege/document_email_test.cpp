/*
 * Tests the sending of documents by mail through real HTTP requests and a local SMTP sink,
 * covering the mail form, the one-click button and the bulk run. MailStand supplies the
 * environment and a mail account pointing at the sink. The tests create documents, post requests,
 * and then compare three things: the redirect with its message, what the sink received, and what
 * was stored on the document. Mails in the sink are numbered from 1 and accumulate within a test,
 * so the expected counts depend on the order of the steps.
 */
#include <gtest/gtest.h>

#include "mail/mail.h"
#include "pdfa/pdfa.h"
#include "web/belege/finalisieren.h"
#include "settings/settings.h"
#include "mail/testserver.h"
#include "testutil/testutil.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/belegmail.h"
#include "web/belege/belegmail_testbasis.h"
#include "web/belege/versandformat.h"

namespace kh::web {
namespace {

using belegmailtest::Multipart;
using belegmailtest::multipartSenden;

// The document environment with a real SMTP sink behind the mail account.
struct MailStand : testbasis::BelegBasis {
  // The order of these three members matters: the certificate is built in the directory and the
  // server from the certificate. Members are constructed in declaration order and destroyed in
  // reverse.
  testutil::TempDir zdir;
  mail::test::ServerZertifikat zert{zdir.path()};
  mail::test::SmtpServer smtp{"plain", zert};

  MailStand() {
    mail::Config c;
    c.Enabled = true;
    c.Host = "127.0.0.1";
    // The port comes from the running sink, which is why the account can only be stored once smtp
    // has been constructed.
    c.Port = smtp.portText();
    c.Encryption = "none";
    c.FromEmail = "rechnung@holzwurm.example";
    c.FromName = "Tischlerei Holzwurm";
    c.BccCopy = "archiv@holzwurm.example";
    settings::Set(db, "outbound_internal_hosts", "1");  // the test relay listens on loopback
    mail::Speichern(db, std::nullopt, false, c);
  }
  // Reads one decoded parameter from a redirect target. A location without a query, an absent key
  // and an empty value all give "", so comparing with "" cannot tell them apart.
  std::string query(const std::string& location, const std::string& key) {
    auto q = location.find('?');
    if (q == std::string::npos) return "";
    auto v = httpd::parseQuery(location.substr(q + 1));
    auto it = v.find(key);
    return it == v.end() || it->second.empty() ? "" : it->second[0];
  }
};

// The field must yield exactly one address. A comma is accepted inside a quoted name, as in
// "Muster, Erika" with quotes, but without them it separates two entries and the input is refused.
// Semicolon lists, group syntax, line breaks that would start a new header, and a domain without a
// dot are refused too.
TEST(DokumentMail, EinzelneAdresse) {
  struct Fall {
    const char* text;
    const char* adresse;  // nullptr: refused
    const char* name;
  } faelle[] = {
      {" kunde@example.test ", "kunde@example.test", ""},
      {"Erika Muster <erika@example.test>", "erika@example.test", "Erika Muster"},
      {"\"Muster, Erika\" <erika@example.test>", "erika@example.test", "Muster, Erika"},
      {"a@example.test, b@example.test", nullptr, nullptr},
      {"a@example.test; b@example.test", nullptr, nullptr},
      {"Gruppe: a@example.test;", nullptr, nullptr},
      {"Muster, Erika <erika@example.test>", nullptr, nullptr},
      {"a@example.test\r\nBcc: boese@example.test", nullptr, nullptr},
      {"<a@example.test>, <b@example.test>", nullptr, nullptr},
      {"kein-at.example.test", nullptr, nullptr},
      {"a@localhost", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& f : faelle) {
    auto e = einzelneMailAdresse(f.text);
    if (!f.adresse) {
      EXPECT_FALSE(e.has_value()) << f.text;
      // Refused inputs have no name or address to compare, and reading the empty optional below
      // would be undefined.
      continue;
    }
    ASSERT_TRUE(e.has_value()) << f.text;
    EXPECT_EQ(e->Adresse, f.adresse);
    EXPECT_EQ(e->Name, f.name);
  }
}

TEST(DokumentMail, FormularUndVersand) {
  MailStand u;
  // The space and slash in the number are deliberate: the attachment is expected as
  // Rechnung_RE_2026_17.pdf, with both replaced by underscores.
  int64_t id = u.beleg("invoice", "RE 2026/17", true);
  u.anhang(id, "plan.pdf", "%PDF-1.7\n%%EOF\n");
  u.setzen("email_signature", "Tischlerei Holzwurm\nWerkstattweg 3");

  // The form has to offer the customer's address and list the attachment already stored on the
  // document.
  auto form = u.chef.get("/betriebe/documents/" + std::to_string(id) + "/email");
  ASSERT_EQ(form.status, 200) << form.body;
  EXPECT_NE(form.body.find("buchhaltung@mueller.example"), std::string::npos);
  EXPECT_NE(form.body.find("plan.pdf"), std::string::npos);

  // A list of receivers is refused before anything is made or sent.
  auto liste = multipartSenden(u.chef, "/betriebe/documents/email/send",
                               Multipart()
                                   .feld("document_id", std::to_string(id))
                                   .feld("to_email", "a@example.test, b@example.test")
                                   .feld("versandformat", "pdf"));
  EXPECT_EQ(liste.status, 303);
  EXPECT_EQ(u.query(liste.ziel(), "mail_error"), "Ungültige Empfänger-Adresse.");
  EXPECT_EQ(u.smtp.anzahl(), 0);

  // This request combines the awkward inputs: a receiver with a display name, a subject with a
  // line break followed by a Bcc header, a body with a signature separator, and a freshly uploaded
  // file next to the stored plan.pdf.
  auto a = multipartSenden(u.chef, "/betriebe/documents/email/send",
                           Multipart()
                               .feld("document_id", std::to_string(id))
                               .feld("to_email", "Buchhaltung Müller <buchhaltung@mueller.example>")
                               .feld("subject", "Ihre Rechnung\r\nBcc: boese@example.test")
                               .feld("body", "Guten Tag,\r\nanbei die Rechnung.\r\n\r\nGruß\r\n-- \r\nHolzwurm")
                               .feld("versandformat", "pdf")
                               .feld("anhang_versand", "separat")
                               .datei("extra_attachments[]", "agb.txt", "AGB"));
  ASSERT_EQ(a.status, 303) << a.body;
  // rfind with position 0 matches only at the start, so this checks the prefix of the target; the
  // message itself is compared decoded below.
  EXPECT_EQ(a.ziel().rfind("/betriebe/invoices/" + std::to_string(id) + "?mail_success=1&mail_info=", 0), 0u)
      << a.ziel();
  EXPECT_EQ(u.query(a.ziel(), "mail_info"),
            "Buchhaltung Müller <buchhaltung@mueller.example> (Nur PDF (ohne E-Rechnung))");
  ASSERT_EQ(u.smtp.anzahl(), 1);
  // The envelope: the one receiver and the account's blind copy, nothing else.
  EXPECT_EQ(u.smtp.umschlag(1),
            "MAIL FROM rechnung@holzwurm.example\nRCPT TO buchhaltung@mueller.example\nRCPT TO archiv@holzwurm.example\n");
  // The line break in the subject must have become a space, leaving the Bcc text as harmless
  // subject content. The account's blind copy appears in the envelope only, so no Bcc header may
  // show up either.
  const std::string kopf = mail::test::lesen(u.smtp.mail(1));
  EXPECT_EQ(kopf.find("\nBcc:"), std::string::npos) << kopf;
  EXPECT_NE(kopf.find("Subject: Ihre Rechnung Bcc: boese@example.test"), std::string::npos) << kopf;
  const std::string baum = mail::test::struktur(u.smtp.mail(1));
  EXPECT_NE(baum.find("name=Rechnung_RE_2026_17.pdf"), std::string::npos) << baum;
  EXPECT_NE(baum.find("name=plan.pdf"), std::string::npos) << baum;
  EXPECT_NE(baum.find("name=agb.txt"), std::string::npos) << baum;
  const std::string html = mail::test::teilText(u.smtp.mail(1), "text/html");
  // The list of attachments is inserted before the "-- " line, so it belongs to the message and
  // not to the signature. Its order is the document, the stored attachment, then the upload.
  EXPECT_NE(html.find("Gruß<br><br>Anlagen:<br>- Rechnung_RE_2026_17.pdf<br>- plan.pdf<br>- agb.txt<br>-- <br>Holzwurm"),
            std::string::npos)
      << html;
  EXPECT_EQ(u.feld(id, "email_sent_count"), "1");
  // The receiver is stored with the display name, although the envelope carried the bare address.
  EXPECT_EQ(u.feld(id, "email_sent_to"), "Buchhaltung Müller <buchhaltung@mueller.example>");
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'email' AND `entity_id` = ?",
                          {std::to_string(id)})
                .get<int64_t>(0),
            1);
}

// The customer's default is the ZUGFeRD-PDF, the mail goes as "Nur PDF":
// the page's words for the attachment follow the choice, the text that was
// written for the default is sent with the chosen format's words, and the
// PDF carries no e-invoice (read by poppler), though the one issued does.
TEST(DokumentMail, GewaehltesFormatNichtDieVorgabe) {
  MailStand u;
  u.verkaeufer(u.a);
  int64_t id = u.beleg("invoice", "RE-9", true);
  u.db.exec("UPDATE `customers` SET `invoice_format` = 'zugferd' WHERE `id` = ?", {u.kunde});
  // Makes the later check meaningful: the issued PDF does contain the XRechnung, so its absence in
  // the mailed one comes from the chosen format.
  ASSERT_TRUE(pdfa::HatXRechnung(finalesBelegPDF(*u.srv, id))) << "issued as ZUGFeRD-PDF";

  auto form = u.chef.get("/betriebe/documents/" + std::to_string(id) + "/email");
  ASSERT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("als ZUGFeRD-PDF (mit eingebetteter XRechnung)"), std::string::npos);
  EXPECT_NE(form.body.find("<option value=\"pdf\" title=\"Z. B. für Privatkunden; im Inland zwischen Unternehmen nur "
                           "noch übergangsweise zulässig\" data-beschreibung=\"als PDF-Datei\">"),
            std::string::npos);
  // This field tells the server which format the body text was written for. It starts as the
  // customer's default and is posted back along with the choice.
  EXPECT_NE(form.body.find("name=\"versandformat_text\" id=\"versandformat-text\" value=\"zugferd\""),
            std::string::npos);

  // Choice and text disagree on purpose: versandformat is pdf while versandformat_text says
  // zugferd, so the server has to swap the words in the body.
  auto a = multipartSenden(u.chef, "/betriebe/documents/email/send",
                           Multipart()
                               .feld("document_id", std::to_string(id))
                               .feld("to_email", "buchhaltung@mueller.example")
                               .feld("body", "anbei erhalten Sie unsere Rechnung RE-9 als ZUGFeRD-PDF (mit eingebetteter "
                                             "XRechnung).")
                               .feld("versandformat", "pdf")
                               .feld("versandformat_text", "zugferd"));
  ASSERT_EQ(a.status, 303) << a.body;
  ASSERT_EQ(u.smtp.anzahl(), 1) << a.ziel();
  const std::string html = mail::test::teilText(u.smtp.mail(1), "text/html");
  EXPECT_NE(html.find("anbei erhalten Sie unsere Rechnung RE-9 als PDF-Datei."), std::string::npos) << html;
  EXPECT_EQ(html.find("XRechnung"), std::string::npos) << html;
  const std::string pdf = u.dir.file("mail.pdf");
  // Takes the PDF out of the mail for inspection: the script walks the MIME parts, picks the one
  // named Rechnung_RE-9.pdf and writes its decoded bytes to the second path. If there is no such
  // part, the index fails and the exit code is not 0.
  ASSERT_EQ(mail::test::shell("/usr/bin/python3 -c 'import sys, email\nfrom email import policy\n"
                              "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=policy.default)\n"
                              "p = [x for x in m.walk() if x.get_filename() == \"Rechnung_RE-9.pdf\"][0]\n"
                              "open(sys.argv[2], \"wb\").write(p.get_payload(decode=True))\n' '" +
                              u.smtp.mail(1) + "' '" + pdf + "'"),
            0);
  EXPECT_EQ(mail::test::ausgabe("pdfdetach -list '" + pdf + "'"), "0 embedded files\n");
  EXPECT_EQ(mail::test::ausgabe("pdfdetach -list '" + pdf + "'").find("xrechnung"), std::string::npos);
}

TEST(DokumentMail, FremderBetriebEntwurfUndAbgeschaltet) {
  MailStand u;
  // Document and customer both belong to the other business, so the refusal below cannot stem from
  // a mismatch between the two.
  int64_t fremd = u.beleg("invoice", "F-1", true, u.fremd, u.neuerKunde({.email = "x@example.test", .betrieb = u.fremd}));
  // The user holds every right but is assigned to business a alone. The 403 therefore comes from
  // the business assignment and not from a missing permission.
  u.benutzer("nur_a", R"({"*":true})");
  u.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) SELECT `id`, ? FROM `users` WHERE `username` = 'nur_a'",
            {u.a});
  belegmailtest::Browser b{u};
  b.anmelden("nur_a");
  auto f = multipartSenden(b, "/betriebe/documents/email/send",
                           Multipart()
                               .feld("document_id", std::to_string(fremd))
                               .feld("to_email", "x@example.test")
                               .feld("versandformat", "pdf"));
  EXPECT_EQ(f.status, 403);
  EXPECT_EQ(u.smtp.anzahl(), 0);
  EXPECT_EQ(u.feld(fremd, "email_sent_count"), "0");

  int64_t entwurf = u.beleg("invoice", "E-1", false);
  // Sending and opening the form check the draft separately and answer with different texts, so
  // both are tested.
  auto e = multipartSenden(u.chef, "/betriebe/documents/email/send",
                           Multipart().feld("document_id", std::to_string(entwurf)).feld("to_email", "x@example.test"));
  EXPECT_EQ(u.query(e.ziel(), "mail_error"), "Rechnung muss finalisiert sein.");
  auto ef = u.chef.get("/betriebe/documents/" + std::to_string(entwurf) + "/email");
  EXPECT_EQ(u.query(ef.ziel(), "mail_error"), "Rechnung muss zuerst finalisiert werden.");

  int64_t id = u.beleg("invoice", "RE-2", true);
  // The switch is turned off only now, after the document exists. The form path answers with a
  // general failure text, whereas the one-click path names the setting.
  u.setzen("mail_enabled", "0");
  auto aus = multipartSenden(u.chef, "/betriebe/documents/email/send",
                             Multipart()
                                 .feld("document_id", std::to_string(id))
                                 .feld("to_email", "x@example.test")
                                 .feld("versandformat", "pdf"));
  EXPECT_EQ(u.query(aus.ziel(), "mail_error"), "E-Mail-Versand fehlgeschlagen.");
  EXPECT_EQ(u.feld(id, "email_sent_count"), "0");
  EXPECT_EQ(u.smtp.anzahl(), 0);
}

TEST(DokumentMail, AngebotUeberDieAeltereAnfrage) {
  MailStand u;
  // A draft offer may be sent; without a send format the older fields
  // decide: the offer XML goes out only once the offer is final.
  int64_t entwurf = u.beleg("offer", "E-2026-0001", false);
  int64_t fin = u.beleg("offer", "AN-2026-1", true);
  for (auto [id, info, xml] : {std::tuple{entwurf, " (nur PDF)", false},
                               {fin, " (PDF + XML openTRANS 2.1 (QUOTATION))", true}}) {
    // Both offers get the same request with attach_xml set, so the difference in the result comes
    // from the draft state alone.
    auto a = multipartSenden(u.chef, "/betriebe/documents/email/send",
                             Multipart()
                                 .feld("document_id", std::to_string(id))
                                 .feld("to_email", "einkauf@example.test")
                                 .feld("attach_xml", "1")
                                 .feld("xml_format", "opentrans"));
    ASSERT_EQ(a.status, 303);
    EXPECT_EQ(a.ziel().rfind("/betriebe/offers/" + std::to_string(id) + "?mail_success=1", 0), 0u) << a.ziel();
    EXPECT_EQ(u.query(a.ziel(), "mail_info"), std::string("einkauf@example.test") + info);
    // The newest mail has the number anzahl(), which picks the one sent in this round: 1 for the
    // draft, 2 for the final offer.
    const std::string baum = mail::test::struktur(u.smtp.mail(u.smtp.anzahl()));
    EXPECT_NE(baum.find("name=Angebot_"), std::string::npos) << baum;
    // Compares presence with expectation in both directions, so an XML attached to the draft fails
    // the test just as a missing one on the final offer does.
    EXPECT_EQ(baum.find(".xml") != std::string::npos, xml) << baum;
  }
  EXPECT_EQ(u.smtp.anzahl(), 2);
}

TEST(DokumentMail, GrenzeVon15MB) {
  MailStand u;
  int64_t id = u.beleg("invoice", "RE-3", true);
  // The size of the XRechnung this format sends, made the same way.
  auto d = u.laden(id);
  auto b = betriebForPdf(*u.srv, d);
  auto k = u.srv->Customers->Get(u.kunde, betriebe::BetriebFreigabe::Alle());
  auto e = betriebe::ResolveDocumentRecipient(&d, &k);
  // This format yields the XML as the first attachment, and only its size is of interest here. The
  // upload is later cut to fill up exactly what the XML leaves of the limit.
  const size_t xml = rechnungsAnhaenge(*u.srv, d, b, &e.Recipient, e.AddressBlock, "xrechnung_ubl", "x.pdf")[0].Data.size();
  const size_t grenze = 15 * 1024 * 1024;
  // With an XML of 20000 bytes, for example, the upload has 15728640 - 20000 = 15708640 bytes and
  // fits exactly, while one byte more is refused. The refused case runs first and must leave no
  // mail behind, so the final count is 1.
  for (auto [mehr, ok] : {std::pair{size_t(1), false}, {size_t(0), true}}) {
    auto a = multipartSenden(u.chef, "/betriebe/documents/email/send",
                             Multipart()
                                 .feld("document_id", std::to_string(id))
                                 .feld("to_email", "x@example.test")
                                 .feld("versandformat", "xrechnung_ubl")
                                 .datei("extra_attachments[]", "gross.txt", std::string(grenze - xml + mehr, 'a')));
    ASSERT_EQ(a.status, 303);
    if (ok) {
      EXPECT_EQ(u.query(a.ziel(), "mail_success"), "1") << a.ziel();
    } else {
      // One byte over the limit still rounds to 15,00 MB, which is why the text shows the same
      // figure twice.
      EXPECT_EQ(u.query(a.ziel(), "mail_error"),
                "Die Anhänge sind zusammen 15,00 MB groß und überschreiten das Limit von 15 MB.");
    }
  }
  EXPECT_EQ(u.smtp.anzahl(), 1);
  const std::string baum = mail::test::struktur(u.smtp.mail(1));
  EXPECT_NE(baum.find("name=xrechnung_RE-3_ubl.xml"), std::string::npos) << baum;
  // The pure XRechnung format sends the XML without a PDF beside it.
  EXPECT_EQ(baum.find(".pdf"), std::string::npos) << baum;
}

TEST(DokumentMail, EinKlickUndSammelversand) {
  MailStand u;
  // Billing address wins over the general one.
  int64_t zwei = u.neuerKunde({.email = "info@zwei.example", .rechnungsEmail = "rechnung@zwei.example"});
  int64_t ohne = u.neuerKunde({.email = ""});
  // The 0 stands in the place of the business and leaves it at the default; the document is tied
  // to the customer with two addresses.
  int64_t re = u.beleg("invoice", "RE-10", true, 0, zwei);
  int64_t entwurf = u.beleg("invoice", "E-11", false);
  int64_t keinMail = u.beleg("invoice", "RE-12", true, 0, ohne);

  // The draft is refused before its customer is looked at, and the customer without an address
  // before any attachment is built. The sink still holds no mail when the first real sending
  // follows.
  auto e = u.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/send-email");
  EXPECT_EQ(u.query(e.ziel(), "mail_error"), "E-Mail-Versand ist nur für finalisierte Belege möglich.");
  auto k = u.chef.postForm("/betriebe/invoices/" + std::to_string(keinMail) + "/send-email");
  EXPECT_EQ(u.query(k.ziel(), "mail_error"), "Für diesen Kunden ist keine E-Mail-Adresse hinterlegt.");
  auto a = u.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/send-email");
  EXPECT_EQ(a.ziel(), "/betriebe/invoices/" + std::to_string(re) + "?mail_success=1");
  ASSERT_EQ(u.smtp.anzahl(), 1);
  EXPECT_NE(u.smtp.umschlag(1).find("RCPT TO rechnung@zwei.example\n"), std::string::npos);
  EXPECT_EQ(u.smtp.umschlag(1).find("info@zwei.example"), std::string::npos);
  // One-click mails name the PDF after the number alone, unlike the form, which puts "Rechnung_"
  // in front.
  EXPECT_NE(mail::test::struktur(u.smtp.mail(1)).find("name=RE-10.pdf"), std::string::npos);
  EXPECT_EQ(u.feld(re, "email_sent_to"), "rechnung@zwei.example");

  // A mail that went out but cannot be recorded: success with a warning.
  u.db.exec("CREATE TRIGGER `test_kein_vermerk` BEFORE UPDATE OF `email_sent_count` ON `documents` "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // The trigger aborts the update of the counter, so MarkEmailSent fails after the mail has left.
  // The sink now holds two mails while the document still counts one.
  auto w = u.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/send-email");
  EXPECT_EQ(u.query(w.ziel(), "mail_success"), "1");
  EXPECT_NE(u.query(w.ziel(), "mail_info").find("nicht am Beleg vermerkt"), std::string::npos) << w.ziel();
  EXPECT_EQ(u.smtp.anzahl(), 2);
  // The trigger has to go before the bulk run, whose sending is expected to be recorded again.
  u.db.exec("DROP TRIGGER `test_kein_vermerk`");

  // RE-10 is sent, the draft is skipped without a text, and RE-12 fails with one. That gives two
  // unsent documents but a single entry in Fehler.
  auto erg = bulkSendInvoiceEmails(*u.srv, {re, entwurf, keinMail}, u.a, 1, "Chef", nullptr, "invoice");
  EXPECT_EQ(erg.Gesendet, 1);
  EXPECT_EQ(erg.NichtGesendet, 2);
  EXPECT_EQ(erg.Fehler, std::vector<std::string>{"RE-12: keine E-Mail beim Kunden hinterlegt"});
  EXPECT_EQ(u.smtp.anzahl(), 3);

  // A failure before the mail goes out is a failure, never "sent".
  u.db.exec("ALTER TABLE `document_attachments` RENAME TO `document_attachments_weg`");
  // With the attachment table gone, building the mail fails with an error that is passed on raw,
  // so the single path answers with 500 instead of a redirect.
  auto kaputt = u.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/send-email");
  EXPECT_EQ(kaputt.status, 500) << kaputt.location();
  auto kaputtSammel = bulkSendInvoiceEmails(*u.srv, {re}, u.a, 1, "Chef", nullptr, "invoice");
  EXPECT_EQ(kaputtSammel.Gesendet, 0);
  // The bulk run replaces the raw error with a general text and keeps the details for the log.
  EXPECT_EQ(kaputtSammel.Fehler, std::vector<std::string>{"RE-10: E-Mail konnte nicht versendet werden"});
  EXPECT_EQ(u.smtp.anzahl(), 3);
  // Three mails went out but only two were recorded: the first click and the bulk run. The one
  // blocked by the trigger and the failed attempts add nothing.
  EXPECT_EQ(u.feld(re, "email_sent_count"), "2");
  // The table must be back before the next case; otherwise the attachments would fail first and
  // the switched-off mail would never be reached.
  u.db.exec("ALTER TABLE `document_attachments_weg` RENAME TO `document_attachments`");

  u.setzen("mail_enabled", "0");
  auto aus = u.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/send-email");
  EXPECT_EQ(u.query(aus.ziel(), "mail_error"), "E-Mail-Versand ist in den Einstellungen nicht aktiviert.");
  // The counter is unchanged because einklickSenden throws before the recording when Send did not
  // try.
  EXPECT_EQ(u.feld(re, "email_sent_count"), "2");
}

}  // namespace
}  // namespace kh::web
