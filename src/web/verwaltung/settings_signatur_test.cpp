/*
 * Drives the signature and S/MIME settings pages through a test server the way a browser would and
 * checks what each request leaves behind. A test posts a multipart form as the signed-in admin,
 * follows the redirect target and reads the flash message, then compares the encrypted credential
 * record, the plain settings, the audit count and the rendered page. Success and refusal both
 * answer 303 here, so the flash text is what tells them apart. Inside a test the steps share one
 * database and build on each other, so moving a step changes what the later ones find.
 * Certificates are made fresh for each test, and the openssl command line produces the PKCS#12
 * file and the encrypted key.
 */
#include "web/verwaltung/settings_signatur.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <ctime>

#include "geheim/geheim.h"
#include "settings/settings.h"
#include "web/verwaltung/settings_testbasis.h"
#include "zertifikat/testmaterial.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using namespace einstellungstest;
namespace zt = zertifikat::test;

// One part of a multipart form. The last member may be left out of the braces, which makes the
// part a plain text field.
struct Teil {
  std::string name;
  std::string wert;
  std::string dateiname;  // non-empty: a file part
};

// Builds the request body by hand, with CRLF line ends as multipart requires. Name, value and file
// name go in unescaped, so a quote in a name or the boundary inside a value would break the body.
// The boundary text must be the same as in the Content-Type header the callers send. Example:
// {"a", "1"} becomes the boundary line, the disposition line with name="a", an empty line, and 1.
std::string multipart(const std::vector<Teil>& teile) {
  std::string out;
  for (const auto& t : teile) {
    out += "--GRENZE-7f3a\r\nContent-Disposition: form-data; name=\"" + t.name + "\"";
    // The filename attribute is what makes the server treat a part as an upload instead of a form
    // value, so it must be missing for text fields.
    if (!t.dateiname.empty())
      out += "; filename=\"" + t.dateiname + "\"\r\nContent-Type: application/x-pkcs12";
    // The empty line ends the part's headers; the CRLF after the value belongs to the next
    // boundary and is not part of the value. That lets a PKCS#12 file arrive byte for byte.
    out += "\r\n\r\n" + t.wert + "\r\n";
  }
  // The two dashes at the end mark the last boundary; without them the body counts as cut off.
  return out + "--GRENZE-7f3a--\r\n";
}

// The common test stand plus helpers for the two signature forms: sending, reading back decrypted
// records and calling openssl in the stand's own folder.
struct Signaturstand : Stand {
  Antwort senden(const std::string& pfad, std::vector<Teil> teile, bool mitToken = true) {
    // The token is taken from the admin's cookie at the moment of sending, so it fits the current
    // session. The parts are passed by value, so the insertion does not reach the caller's list.
    // With mitToken false the field is missing altogether, which is how the tests provoke the
    // refusal.
    if (mitToken) teile.insert(teile.begin(), {"csrf_token", admin.cookies[auth::kCSRFCookie], ""});
    return admin.anfrage("POST", pfad, multipart(teile),
                         {{"Content-Type", "multipart/form-data; boundary=GRENZE-7f3a"}});
  }
  // Sends and returns the flash message as "type: text".
  std::string pdf(std::vector<Teil> teile) {
    // Both outcomes must lead back to the signature sub-tab, so status and target are checked here
    // once for every caller.
    auto a = senden("/settings/pdf-signatur/material", std::move(teile));
    // EXPECT and not ASSERT, because a gtest ASSERT may only stand in a function returning void.
    // The body is printed since a wrong status usually comes with its reason there.
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(a.location(), "/settings?tab=pdf&pdftab=signature");
    return meldung(admin);
  }
  // The counterpart for the S/MIME form. It carries settings and certificate material in one
  // request, so its message can hold several sentences.
  std::string smime(std::vector<Teil> teile) {
    auto a = senden("/settings/email/smime", std::move(teile));
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(a.location(), "/settings?tab=email&emailtab=smime");
    return meldung(admin);
  }
  // Reads a credential record back with the stand's own key; comparing its entries therefore also
  // proves that the server encrypted with that key.
  geheim::Set satz(const std::string& name) { return geheim::Lesen(db, testbasis::kSchluessel, name).first; }
  std::string eintrag(const std::string& name, const std::string& key) { return geheim::Text(satz(name), key); }
  // Runs the openssl command line in the test folder.
  std::string openssl(const std::string& args) {
    // The arguments go through the shell unquoted, so anything the shell would interpret needs its
    // own quotes. The cd lets callers use bare file names, and stderr is kept in a file so that a
    // failure can show it.
    std::string cmd = "cd '" + dir.path().string() + "' && openssl " + args + " 2>openssl.err";
    // A failed call is reported but does not stop the test; later checks then fail on the missing
    // file.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << args << testutil::readFile(dir.file("openssl.err"));
    return "";
  }
};

// Gives the local calendar date that lies the given number of seconds from now, in the form the
// validity hint uses. Example: 10 * 86400 on 3 May gives 13.05. and the year.
std::string datumIn(long sekunden) {
  std::time_t t = uhr::jetztSekunden() + sekunden;
  std::tm tm = uhr::lokal(t);
  // Ten characters for the date and the terminating null fit into 16.
  char buf[16];
  std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
  return buf;
}

// Follows one PKCS#12 file from upload over storage and display to removal, with failed uploads in
// between that must not touch the stored record.
TEST(SignaturSeiten, PKCS12DateiFuerDiePDFSignatur) {
  Signaturstand s;
  zt::Ausweis ca = zt::erzeugen({.CN = "Muster-CA", .CA = true});
  // The leaf is issued by the CA made above, which gives the file a chain of one certificate to
  // carry.
  zt::Ausweis blatt = zt::erzeugen({.CN = "Muster GmbH", .Serie = 5}, &ca);
  testutil::writeFile(s.dir.file("b.pem"), blatt.CertPEM);
  testutil::writeFile(s.dir.file("k.pem"), blatt.KeyPEM);
  testutil::writeFile(s.dir.file("ca.pem"), ca.CertPEM);
  // The -certfile option packs the CA into the container; it has to come back out as the chain
  // below.
  s.openssl("pkcs12 -export -inkey k.pem -in b.pem -certfile ca.pem -passout pass:Datei-Kw -out m.p12");
  std::string p12 = testutil::readFile(s.dir.file("m.p12"));

  // The file counts alone: pasted texts in the same request are ignored.
  EXPECT_EQ(s.pdf({{"pdf_signature_p12", p12, "m.p12"},
                   {"pdf_signature_p12_kennwort", "Datei-Kw"},
                   {"pdf_signature_cert_pem", "kein Zertifikat"}}),
            "success: Zertifikat „Muster GmbH“ gespeichert (verschlüsselt).");
  // Certificate, key and chain must equal the generated PEM text exactly, so the import has to
  // take the container apart and write each piece in the same PEM form.
  EXPECT_EQ(s.eintrag("pdf_signature", "cert_pem"), blatt.CertPEM);
  EXPECT_EQ(s.eintrag("pdf_signature", "key_pem"), blatt.KeyPEM);
  EXPECT_EQ(s.eintrag("pdf_signature", "chain_pem"), ca.CertPEM);
  // The key is stored already unlocked inside the encrypted record, so no passphrase is left to
  // keep.
  EXPECT_EQ(s.eintrag("pdf_signature", "passphrase"), "");
  EXPECT_EQ(s.audits("update", "credentials", "pdf_signature"), 1);
  // Neither the file's password nor the key appears in the clear.
  auto roh = s.db.queryRow("SELECT `credentials` FROM `encrypted_credentials` WHERE `service_name` = 'pdf_signature'");
  // This looks at the raw column, not through the decrypting reader: a key stored as plain text
  // would show its PEM header here.
  EXPECT_EQ(roh.get<std::string>(0).find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `settings` WHERE `value` LIKE '%Datei-Kw%'").get<int64_t>(0), 0);

  EXPECT_EQ(s.pdf({{"pdf_signature_p12", p12, "m.p12"}, {"pdf_signature_p12_kennwort", "falsch"}}),
            "error: Zertifikat nicht gespeichert: Das Kennwort der PKCS#12-Datei ist falsch.");
  // The size limit: exactly 512 KiB is read, one byte more is refused.
  EXPECT_EQ(s.pdf({{"pdf_signature_p12", std::string(524288, 'x'), "gross.p12"}}).rfind(
                "error: Zertifikat nicht gespeichert: Die PKCS#12-Datei ließ sich nicht lesen: ", 0),
            0u);
  // 512 * 1024 = 524288. The file of exactly that size gets past the limit and fails only because
  // a run of x is no PKCS#12; its message ends in the reader's own reason, so just the beginning
  // is compared. With 524289 bytes the size message must come instead.
  EXPECT_EQ(s.pdf({{"pdf_signature_p12", std::string(524289, 'x'), "gross.p12"}}),
            "error: Zertifikat nicht gespeichert: Die PKCS#12-Datei ist zu groß.");
  // Blanks alone count as an empty field, so this is the same as sending nothing.
  EXPECT_EQ(s.pdf({{"pdf_signature_cert_pem", "  "}}),
            "error: Zertifikat nicht gespeichert: Bitte eine PKCS#12-Datei wählen oder Zertifikat und Schlüssel als "
            "PEM-Text einfügen.");
  // Failed attempts left the stored material alone.
  EXPECT_EQ(s.eintrag("pdf_signature", "cert_pem"), blatt.CertPEM);

  // The page shows the stored certificate and the chain.
  settings::Set(s.db, "pdf_signature_enabled", "1");
  // The switch was set directly in the store, so the page now sees signing enabled together with
  // usable material.
  auto seite = s.admin.get("/settings?tab=pdf&pdftab=signature");
  // ASSERT, because the text checks below mean nothing on an error page.
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Die Belege werden beim Erzeugen elektronisch signiert.")) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "Muster-CA (+ 1 Zertifikat(e) der Kette)"));
  EXPECT_TRUE(enthaelt(seite.body, "Zertifikat ersetzen"));
  EXPECT_TRUE(enthaelt(seite.body, "Neues Zertifikat: PKCS#12-Datei (.p12 / .pfx)"));
  EXPECT_TRUE(enthaelt(seite.body, "name=\"pdf_signature_p12_kennwort\""));
  EXPECT_TRUE(enthaelt(seite.body, "Leere Felder behalten den hinterlegten Teil (z. B. nur die Kette ergänzen)."));
  // A bare PEM header in the page would not trip this check. Real key data follows the header on a
  // new line and starts with M, since the DER sequence byte 0x30 begins as M in base64.
  EXPECT_FALSE(enthaelt(seite.body, "BEGIN PRIVATE KEY-----\nM"));
  EXPECT_TRUE(enthaelt(seite.body, "Zertifikat und Schlüssel der PDF-Signatur wirklich entfernen?"));

  // Removing keeps the switch; the status then says it is on but not ready.
  auto a = s.senden("/settings/pdf-signatur/material", {{"aktion", "entfernen"}});
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(meldung(s.admin), "success: Zertifikat und Schlüssel der PDF-Signatur entfernt.");
  EXPECT_FALSE(geheim::Vorhanden(s.db, "pdf_signature"));
  // The switch and the material are separate: removing the certificate leaves the setting at 1,
  // which is what produces the not-ready status checked below.
  EXPECT_EQ(s.wert("pdf_signature_enabled"), "1");
  EXPECT_EQ(s.audits("delete", "credentials", "pdf_signature"), 1);
  seite = s.admin.get("/settings?tab=pdf&pdftab=signature");
  EXPECT_TRUE(enthaelt(seite.body, "Eingeschaltet, aber nicht einsatzbereit – PDFs entstehen unsigniert."));
  EXPECT_TRUE(enthaelt(seite.body, "Es sind noch kein Zertifikat und privater Schlüssel hinterlegt."));
  EXPECT_TRUE(enthaelt(seite.body, "Noch kein Zertifikat hinterlegt."));
  EXPECT_TRUE(enthaelt(seite.body, "Zertifikat speichern"));
  EXPECT_TRUE(enthaelt(seite.body, "Zertifikat: PKCS#12-Datei (.p12 / .pfx)"));
  // The hint about keeping empty fields makes sense only while something is stored, so it must be
  // gone now.
  EXPECT_FALSE(enthaelt(seite.body, "Leere Felder behalten"));
  // Removing again succeeds silently.
  s.senden("/settings/pdf-signatur/material", {{"aktion", "entfernen"}});
  EXPECT_EQ(meldung(s.admin), "success: Zertifikat und Schlüssel der PDF-Signatur entfernt.");
}

// Checks how pasted PEM fields merge with the stored record: a field that is sent replaces its
// part, a missing one keeps it, and the merged result has to fit together. Each step starts from
// the record the last successful one left.
TEST(SignaturSeiten, PEMTexteErgaenzenDasHinterlegte) {
  Signaturstand s;
  zt::Ausweis wurzel = zt::erzeugen({.CN = "Wurzel", .CA = true});
  zt::Ausweis zwischen = zt::erzeugen({.CN = "Zwischen", .CA = true, .Serie = 2}, &wurzel);
  zt::Ausweis blatt = zt::erzeugen({.CN = "Blatt", .Serie = 3}, &zwischen);

  // Without stored material a certificate alone is refused.
  EXPECT_EQ(s.pdf({{"pdf_signature_cert_pem", blatt.CertPEM}}),
            "error: Zertifikat nicht gespeichert: Zertifikat und privater Schlüssel müssen gemeinsam hinterlegt "
            "werden.");

  // An encrypted key with its passphrase is stored decrypted; repeats in the
  // chain and the signing certificate itself are dropped from it.
  testutil::writeFile(s.dir.file("k.pem"), blatt.KeyPEM);
  // Turns the plain key into a password-protected PKCS#8 file. The import must undo exactly this,
  // so the stored key is again equal to the original.
  s.openssl("pkcs8 -topk8 -in k.pem -v2 aes-256-cbc -v2prf hmacWithSHA256 -passout pass:Satz -out enc.pem");
  EXPECT_EQ(s.pdf({{"pdf_signature_cert_pem", blatt.CertPEM},
                   {"pdf_signature_key_pem", testutil::readFile(s.dir.file("enc.pem"))},
                   {"pdf_signature_passphrase", "Satz"},
                   {"pdf_signature_chain_pem", zwischen.CertPEM + blatt.CertPEM + zwischen.CertPEM}}),
            "success: Zertifikat „Blatt“ gespeichert (verschlüsselt).");
  EXPECT_EQ(s.eintrag("pdf_signature", "key_pem"), blatt.KeyPEM);
  EXPECT_EQ(s.eintrag("pdf_signature", "passphrase"), "");
  // Sent were intermediate, leaf, intermediate. The leaf is the signing certificate and the second
  // intermediate a repeat, so one certificate remains.
  EXPECT_EQ(s.eintrag("pdf_signature", "chain_pem"), zwischen.CertPEM);

  // Only a chain: it replaces the chain, certificate and key stay.
  EXPECT_EQ(s.pdf({{"pdf_signature_chain_pem", zwischen.CertPEM + wurzel.CertPEM}}),
            "success: Zertifikat „Blatt“ gespeichert (verschlüsselt).");
  EXPECT_EQ(s.eintrag("pdf_signature", "cert_pem"), blatt.CertPEM);
  // The new chain is taken in the order it was sent and is not appended to the old one.
  EXPECT_EQ(s.eintrag("pdf_signature", "chain_pem"), zwischen.CertPEM + wurzel.CertPEM);
  EXPECT_TRUE(enthaelt(s.admin.get("/settings?tab=pdf&pdftab=signature").body, "(+ 2 Zertifikat(e) der Kette)"));

  // A new certificate alone keeps the stored key and must fit it.
  EXPECT_EQ(s.pdf({{"pdf_signature_cert_pem", zt::erzeugen({.CN = "Fremd"}).CertPEM}}),
            "error: Zertifikat nicht gespeichert: Zertifikat und privater Schlüssel passen nicht zusammen.");
  // The third argument makes the new certificate with the key already stored, as in a renewal.
  // That is why it is accepted without a key field, while the foreign certificate before it was
  // refused.
  zt::Ausweis erneuert = zt::erzeugen({.CN = "Blatt erneuert", .Serie = 4}, &zwischen, blatt.KeyPEM);
  EXPECT_EQ(s.pdf({{"pdf_signature_cert_pem", erneuert.CertPEM}}),
            "success: Zertifikat „Blatt erneuert“ gespeichert (verschlüsselt).");
  EXPECT_EQ(s.eintrag("pdf_signature", "key_pem"), blatt.KeyPEM);

  // Validity hints after the success text.
  zt::Ausweis bald = zt::erzeugen({.CN = "Bald", .BisSekunden = 10L * 86400});
  // A certificate close to its end is still stored and still counts as success; the date is only
  // added as a hint.
  EXPECT_EQ(s.pdf({{"pdf_signature_cert_pem", bald.CertPEM}, {"pdf_signature_key_pem", bald.KeyPEM}}),
            "success: Zertifikat „Bald“ gespeichert (verschlüsselt). Hinweis: Das Zertifikat läuft am " +
                datumIn(10L * 86400) + " ab.");
  // Valid from 90 days ago until yesterday. An expired certificate is stored as well, with a
  // stronger word in front.
  zt::Ausweis alt = zt::erzeugen({.CN = "Alt", .VonSekunden = -90L * 86400, .BisSekunden = -86400});
  EXPECT_EQ(s.pdf({{"pdf_signature_cert_pem", alt.CertPEM}, {"pdf_signature_key_pem", alt.KeyPEM}}),
            "success: Zertifikat „Alt“ gespeichert (verschlüsselt). Achtung: Das Zertifikat ist abgelaufen.");
  auto seite = s.admin.get("/settings?tab=pdf&pdftab=signature");
  // The closing tag ties the match to the page's marker and keeps running text from satisfying it.
  EXPECT_TRUE(enthaelt(seite.body, "abgelaufen</span>"));
}

// Walks the S/MIME form through settings alone, own material, an unreadable foreign record and
// removal. The expected values depend on the mode and certificates the earlier steps stored.
TEST(SignaturSeiten, SmimeEinstellungenUndEigenesZertifikat) {
  Signaturstand s;
  // The sender address is needed for the mismatch hint further down, and the seeded last status
  // lets the test see that a save clears it.
  settings::Set(s.db, "mail_from_email", "rechnung@muster.de");
  settings::Set(s.db, "smime_last_status", "unsigniert versendet");
  zt::Ausweis wurzel = zt::erzeugen({.CN = "Vertraute Wurzel", .CA = true});

  // A mode the page does not offer is refused, not read as "aus", and
  // nothing is stored.
  EXPECT_EQ(s.smime({{"smime_sign_mode", "unbekannt"}, {"smime_reject_invalid", "1"}}),
            "error: S/MIME-Einstellungen nicht gespeichert: „Signieren“: «unbekannt» ist keiner der möglichen Werte "
            "(aus, pdf, eigenes).");
  // This field was valid on its own, yet it is missing too: one refused value stops the whole
  // form.
  EXPECT_EQ(s.wert("smime_reject_invalid"), "<fehlt>");
  EXPECT_EQ(s.audits("update", "settings", "email_smime"), 0);

  // Without material only the settings change; the trusted text is stored
  // as its readable certificates.
  EXPECT_EQ(s.smime({{"smime_sign_mode", "aus"},
                     {"smime_reject_invalid", "1"},
                     {"smime_trusted_certs", "Notiz\n" + wurzel.CertPEM + "Rest"}}),
            "success: S/MIME-Einstellungen gespeichert.");
  EXPECT_EQ(s.wert("smime_sign_mode"), "aus");
  // The form did not send this box. An unticked checkbox is not transmitted, so its absence is
  // stored as 0.
  EXPECT_EQ(s.wert("smime_verify_incoming"), "0");
  EXPECT_EQ(s.wert("smime_reject_invalid"), "1");
  // The words before and after the PEM block are dropped, leaving just the certificate.
  EXPECT_EQ(s.wert("smime_trusted_certs"), wurzel.CertPEM);
  EXPECT_EQ(s.kategorie("smime_trusted_certs"), "email");
  EXPECT_EQ(s.wert("smime_last_status"), "");
  EXPECT_EQ(s.audits("update", "settings", "email_smime"), 1);
  EXPECT_FALSE(geheim::Vorhanden(s.db, "smime_signature"));

  // An unreadable trusted text changes nothing.
  EXPECT_EQ(s.smime({{"smime_sign_mode", "pdf"}, {"smime_trusted_certs", "kein PEM"}}),
            "error: Die vertrauenswürdigen Zertifikate enthalten keinen gültigen PEM-Block.");
  // The mode pdf in this request was valid but was not stored either, so the trusted text is
  // checked before the first write.
  EXPECT_EQ(s.wert("smime_sign_mode"), "aus");
  EXPECT_EQ(s.wert("smime_trusted_certs"), wurzel.CertPEM);
  // A form without the field leaves the trusted certificates alone.
  s.smime({{"smime_sign_mode", "aus"}, {"smime_verify_incoming", "1"}});
  // Unlike a checkbox, a missing text field means no change. Otherwise a shorter form would wipe
  // the trusted roots.
  EXPECT_EQ(s.wert("smime_trusted_certs"), wurzel.CertPEM);
  EXPECT_EQ(s.wert("smime_verify_incoming"), "1");

  // Mode "eigenes" without own material: stored, with the not-ready text.
  EXPECT_EQ(s.smime({{"smime_sign_mode", "eigenes"}}),
            "warning: S/MIME-Einstellungen gespeichert. Die Signatur ist eingeschaltet, aber nicht einsatzbereit: Es "
            "ist kein Zertifikat hinterlegt. Nachrichten gehen bis dahin unsigniert hinaus.");

  // Own certificate for another address: stored, with the hint.
  zt::Ausweis eigen = zt::erzeugen({.CN = "Erika <Muster>",
                                    .EMails = {"erika@muster.de"},
                                    .KeyUsage = "digitalSignature",
                                    .ExtKeyUsage = "emailProtection"},
                                   &wurzel);
  std::string m = s.smime({{"smime_sign_mode", "eigenes"},
                           {"smime_cert_pem", eigen.CertPEM},
                           {"smime_key_pem", eigen.KeyPEM},
                           {"smime_chain_pem", wurzel.CertPEM}});
  // One request gives one message for both the certificate and the settings. The name appears here
  // unescaped; escaping is the page's task.
  EXPECT_EQ(m,
            "warning: Zertifikat „Erika <Muster>“ gespeichert (verschlüsselt). S/MIME-Einstellungen gespeichert. "
            "Hinweis: die Absenderadresse rechnung@muster.de steht nicht im Zertifikat, Mailprogramme zeigen eine "
            "Warnung.");
  EXPECT_EQ(s.audits("update", "credentials", "smime_signature"), 1);
  EXPECT_EQ(s.eintrag("smime_signature", "cert_pem"), eigen.CertPEM);

  // The sub-tab shows it, escaped, with the trusted roots and the removal.
  auto seite = s.admin.get("/settings?tab=email&emailtab=smime");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Erika &lt;Muster&gt;")) << seite.body;
  EXPECT_FALSE(enthaelt(seite.body, "Erika <Muster>"));
  EXPECT_TRUE(enthaelt(seite.body, "erika@muster.de"));
  EXPECT_TRUE(enthaelt(seite.body, " · Vertraute Wurzel (bis "));
  EXPECT_TRUE(enthaelt(seite.body, "Eigenes E-Mail-Zertifikat entfernen"));
  // The own certificate exists by now and the record pdf_signature does not, so the missing
  // certificate named here is the one for PDF signing.
  EXPECT_TRUE(enthaelt(seite.body, "noch kein Zertifikat hinterlegt"));
  EXPECT_TRUE(enthaelt(seite.body, "alert-warning\" id=\"smime-status\""));
  EXPECT_FALSE(enthaelt(seite.body, "BEGIN PRIVATE KEY-----\nM"));

  // The own material read with another application key shows the store's
  // message instead of the certificate.
  {
    // The record is written with another key than the server uses, so it is present but cannot be
    // decrypted.
    geheim::Schreiben(s.db, std::string(64, 'b'), "pdf_signature", {{"cert_pem", eigen.CertPEM}});
    std::string meldungText;
    zertifikatAnsicht a = zertifikatLesen(materialLaden(*s.srv, "pdf_signature", meldungText), meldungText);
    // An unreadable record still counts as present and carries an error text; the page must show
    // that same text and not pretend that nothing is stored.
    EXPECT_TRUE(a.Vorhanden);
    EXPECT_FALSE(a.Fehler.empty());
    EXPECT_TRUE(enthaelt(s.admin.get("/settings?tab=email&emailtab=smime").body, a.Fehler));
  }

  // Removing the own certificate in mode "eigenes" switches signing off; in
  // mode "pdf" the mode stays.
  s.senden("/settings/email/smime", {{"aktion", "entfernen"}, {"smime_sign_mode", "pdf"}});
  EXPECT_EQ(meldung(s.admin), "success: Eigenes S/MIME-Zertifikat entfernt.");
  // The request said pdf, but the stored mode was eigenes. Removal goes by the stored mode and
  // ignores the one in the form.
  EXPECT_EQ(s.wert("smime_sign_mode"), "aus");
  EXPECT_FALSE(geheim::Vorhanden(s.db, "smime_signature"));
  EXPECT_EQ(s.audits("delete", "credentials", "smime_signature"), 1);
  settings::Set(s.db, "smime_sign_mode", "pdf");
  s.senden("/settings/email/smime", {{"aktion", "entfernen"}});
  EXPECT_EQ(meldung(s.admin), "success: Eigenes S/MIME-Zertifikat entfernt.");
  // This mode does not use the own certificate, so removing it has no effect on signing. The
  // removal also succeeds with no record left.
  EXPECT_EQ(s.wert("smime_sign_mode"), "pdf");

  // A broken own certificate stores nothing and changes no setting.
  EXPECT_EQ(s.smime({{"smime_sign_mode", "aus"}, {"smime_cert_pem", "x"}, {"smime_key_pem", eigen.KeyPEM}}),
            "error: Zertifikat nicht gespeichert: Das Zertifikat ist kein gültiger PEM-Block.");
  // The request asked for aus, but the broken certificate stopped it before the mode was written.
  EXPECT_EQ(s.wert("smime_sign_mode"), "pdf");
}

// Checks the gates in front of the forms: the token, a readable body and the permission. After the
// refused S/MIME posts the mode must still be missing.
TEST(SignaturSeiten, FormularpruefungUndRecht) {
  Signaturstand s;
  // The false leaves out the token field; everything else in the request is valid, so the 403 can
  // only come from that.
  auto a = s.senden("/settings/email/smime", {{"smime_sign_mode", "pdf"}}, false);
  EXPECT_EQ(a.status, 403);
  a = s.senden("/settings/pdf-signatur/material", {{"aktion", "entfernen"}}, false);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(s.wert("smime_sign_mode"), "<fehlt>");
  // The body does not contain the announced boundary, so it cannot be split into fields. That is
  // answered with 400, apart from the 403 for a missing token.
  a = s.admin.anfrage("POST", "/settings/email/smime", "kaputt",
                      {{"Content-Type", "multipart/form-data; boundary=GRENZE-7f3a"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body.rfind("ungültige Anfrage", 0), 0u);

  // Without the permission "settings" nothing is stored.
  s.benutzer("buero", R"({"betriebe":true})");
  Browser b(s);
  b.anmelden("buero");
  // The user sends a valid token of their own, so the refusal is due to the permission and not to
  // the form check.
  a = b.anfrage("POST", "/settings/email/smime",
                multipart({{"csrf_token", b.cookies[auth::kCSRFCookie]}, {"smime_sign_mode", "pdf"}}),
                {{"Content-Type", "multipart/form-data; boundary=GRENZE-7f3a"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(s.wert("smime_sign_mode"), "<fehlt>");
}

// Runs the check of the signature box as a table first, without a server, and then once through
// the real save route.
TEST(SignaturSeiten, LageDesSignaturfelds) {
  const std::string seite = "Die Seite des Signaturfelds muss eine Zahl ab 1 sein.";
  const std::string lage = "Die Lage des Signaturfelds ist ungültig (Angaben in Punkt, A4 = 595 × 842).";
  const std::string klein =
      "Das Signaturfeld ist zu klein: rechts oben muss mindestens 20 pt rechts und 10 pt über links unten liegen.";
  // One row: an encoded form and the message expected for it, where an empty message means
  // accepted. Limits in the table: page 999 passes and 1000 does not; x from 335 to 350 is 15 pt
  // wide and below 20; y from 70 to 75 is 5 pt high and below 10; 2000 passes and 2000.5 does not.
  // The rows with nan and inf are there because C number parsing accepts those words.
  struct Fall {
    std::string form;
    std::string meldung;
  } faelle[] = {
      {"pdf_signature_page=0", seite},
      {"pdf_signature_page=1000", seite},
      {"pdf_signature_page=zwei", seite},
      {"pdf_signature_page=999", ""},
      {"pdf_signature_page=", ""},
      {"pdf_signature_x1=335&pdf_signature_y1=70&pdf_signature_x2=535&pdf_signature_y2=130", ""},
      {"pdf_signature_x1=335,5&pdf_signature_y1=70&pdf_signature_x2=535&pdf_signature_y2=130", ""},
      {"pdf_signature_x1=335&pdf_signature_y1=70&pdf_signature_x2=350&pdf_signature_y2=130", klein},
      {"pdf_signature_x1=335&pdf_signature_y1=70&pdf_signature_x2=535&pdf_signature_y2=75", klein},
      {"pdf_signature_x1=335&pdf_signature_y1=&pdf_signature_x2=abc&pdf_signature_y2=130", ""},
      {"pdf_signature_x1=-1&pdf_signature_y1=70&pdf_signature_x2=535&pdf_signature_y2=130", lage},
      {"pdf_signature_x1=2000.5&pdf_signature_y1=70&pdf_signature_x2=535&pdf_signature_y2=130", lage},
      {"pdf_signature_x1=335&pdf_signature_y1=70&pdf_signature_x2=nan&pdf_signature_y2=130", lage},
      {"pdf_signature_x1=335&pdf_signature_y1=inf&pdf_signature_x2=535&pdf_signature_y2=130", lage},
      {"pdf_signature_x1=%2010%20&pdf_signature_y1=70&pdf_signature_x2=2000&pdf_signature_y2=130", ""},
  };
  for (const auto& f : faelle) {
    // The request is built by hand, so content type and length have to be set here for the form to
    // be read as a client's post would be.
    auto r = httpd::newRequest("POST", "/settings/save", f.form);
    r->header.set("Content-Type", "application/x-www-form-urlencoded");
    r->contentLength = int64_t(f.form.size());
    // The form text is printed on failure, since the rows share this one line.
    EXPECT_EQ(pdfSignaturfeldPruefen(*r), f.meldung) << f.form;
  }

  // The generic save refuses a bad box and stores nothing.
  Signaturstand s;
  // The reason text is valid and only the box is too narrow, so a missing reason shows that the
  // check runs before any write.
  auto a = s.admin.postForm("/settings/save",
                            "_category=pdf&_tab=pdf&pdf_signature_reason=Neu&pdf_signature_x1=335&pdf_signature_y1=70&"
                            "pdf_signature_x2=350&pdf_signature_y2=130");
  EXPECT_EQ(a.location(), "/settings?tab=pdf&pdftab=signature");
  EXPECT_EQ(meldung(s.admin), "error: " + klein);
  // Compared with not equal, as the setting may be absent or hold a default; it just must not be
  // the new text.
  EXPECT_NE(s.wert("pdf_signature_reason"), "Neu");
}

}  // namespace
}  // namespace kh::web
