/*
 * Exercises the outgoing mail code from stored settings to delivered message, mostly against local
 * SMTP test servers. MailTest gives each test a fresh SQLite database, while the servers and their
 * certificate are shared by the suite, so message counts are compared with a count taken earlier
 * in the same test. A typical test calls server() and then konto(), sends through Testmail or
 * Send, and inspects the received file and its envelope. server() has to come first because it
 * starts the server whose port konto() stores, and sets the CA file and the permission for
 * internal hosts. Other tests stay with the settings and credential store, or check that a refusal
 * comes before anything is sent.
 */
#include "mail/mail.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>

#include "common/aussenziel.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/db.h"
#include "geheim/geheim.h"
#include "mail/smtp.h"
#include "mail/testserver.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "testutil/testutil.h"
#include "zertifikat/testmaterial.h"

namespace kh::mail {
namespace {

// 64 hex digits, that is 32 bytes. SetUp hands this key to Einrichten, and the tests that read or
// write credential sets directly pass the same one; with two different keys they could not read
// each other's sets.
const std::string kAppKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// One certificate and one server process per mode for the whole suite.
struct Gemeinsam {
  // The member order matters: destruction runs backwards, so the servers go first, then the
  // certificate they were built with, and the directory last.
  testutil::TempDir dir;
  std::unique_ptr<test::ServerZertifikat> zert;
  std::map<std::string, std::unique_ptr<test::SmtpServer>> server;
  // Starts a server at the first request for its mode and hands out the same one afterwards. The
  // certificate must exist before any server, since each constructor takes it.
  test::SmtpServer& get(const std::string& modus) {
    if (!zert) zert = std::make_unique<test::ServerZertifikat>(dir.path());
    // operator[] inserts an empty pointer for a new mode, which the next line fills. The object
    // lives on the heap, so a reference returned earlier stays valid when further modes are added.
    auto& s = server[modus];
    if (!s) s = std::make_unique<test::SmtpServer>(modus, *zert);
    return *s;
  }
};
// Valid between SetUpTestSuite and TearDownTestSuite of MailTest. The plain TEST of the suite Smtp
// runs outside that span and must not use it.
Gemeinsam* gemeinsam = nullptr;

// Fixture for one test: googletest builds a new object each time, so directory and database start
// empty, whereas the servers behind gemeinsam keep the mails of earlier tests.
class MailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gemeinsam = new Gemeinsam; }
  static void TearDownTestSuite() {
    delete gemeinsam;
    gemeinsam = nullptr;
  }

  // Einrichten takes no database, so its key is not tied to the one of this test. Some tests
  // replace the key, and calling it here again puts the usual one back for the next test.
  void SetUp() override {
    db = db::OpenSQLiteScratch(dir.file("mail.db"));
    // SQLite then does not wait for the disk on each commit. Durability after a crash does not
    // matter for a scratch file.
    db.exec("PRAGMA synchronous = OFF");
    pruefung::Install(db);
    Einrichten(kAppKey);
    unsetenv("KH_MAIL_CA_FILE");
  }
  // The environment belongs to the whole process, so a value left behind would reach the following
  // tests.
  void TearDown() override { unsetenv("KH_MAIL_CA_FILE"); }

  // The test servers listen on loopback: the relay on this machine is
  // switched on, as an administrator does for a local relay.
  test::SmtpServer& server(const std::string& modus) {
    // get() must run before the next line, because it creates the certificate whose path is read
    // there.
    auto& s = gemeinsam->get(modus);
    setenv("KH_MAIL_CA_FILE", gemeinsam->zert->cert.c_str(), 1);
    settings::Set(db, "outbound_internal_hosts", "1");
    return s;
  }

  // Stores a complete account for the server.
  void konto(const test::SmtpServer& s, const std::string& enc, const std::string& kennwort = test::kKennwort) {
    // The password is handed over anew on each call. That lets a test move from one server to
    // another, since a changed port or encryption with a stored password and no new one is
    // refused.
    Config c;
    c.Enabled = true;
    c.Host = "localhost";
    c.Port = s.portText();
    c.Encryption = enc;
    c.Username = test::kBenutzer;
    c.FromEmail = "absender@example.test";
    // The umlauts are deliberate input for the header encoding: the raw message has to stay 7-bit
    // and still decode to this name.
    c.FromName = "Müller & Söhne GmbH";
    c.ReplyTo = "antwort@example.test";
    // This address turns up in the expected envelopes as the last RCPT TO, but must not appear in
    // the message itself.
    c.BccCopy = "kopie@example.test";
    Speichern(db, kennwort, false, c);
  }

  // Runs f and turns a thrown Error into its text; an empty string means that nothing was thrown.
  // Exceptions not derived from Error pass through and fail the test.
  std::string fehler(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  // Declared before db, so the database object is destroyed before the directory that holds its
  // file.
  testutil::TempDir dir;
  db::DB db;
};

// The default port follows from the encryption: ssl gives 465, none 25, tls 587. An empty
// encryption counts as tls, and a port that was entered wins over the default.
TEST_F(MailTest, LoadConfigVorgaben) {
  Config c = LoadConfig(db);
  EXPECT_FALSE(c.Enabled);
  EXPECT_EQ(c.Encryption, "tls");
  EXPECT_EQ(c.Port, "587");
  EXPECT_FALSE(c.PasswortGespeichert);
  EXPECT_EQ(c.Password, "");
  struct Fall {
    std::string enc, port, erwartetEnc, erwartetPort;
  } faelle[] = {
      {"ssl", "", "ssl", "465"},
      {"none", "", "none", "25"},
      {"tls", "", "tls", "587"},
      {"", "", "tls", "587"},
      {"  ssl ", " 2525 ", "ssl", "2525"},
  };
  // The values go in through settings::Set and not Speichern, so that LoadConfig itself has to
  // trim them: "  ssl " with " 2525 " must come out as "ssl" and "2525".
  for (const auto& f : faelle) {
    settings::Set(db, "mail_encryption", f.enc);
    settings::Set(db, "mail_port", f.port);
    Config k = LoadConfig(db);
    EXPECT_EQ(k.Encryption, f.erwartetEnc) << f.enc;
    EXPECT_EQ(k.Port, f.erwartetPort) << f.enc;
  }
  settings::Set(db, "mail_enabled", "1");
  settings::Set(db, "mail_host", "  smtp.example.de ");
  c = LoadConfig(db);
  EXPECT_TRUE(c.Enabled);
  EXPECT_EQ(c.Host, "smtp.example.de");
}

// LoadConfig does more than read here: it moves a password found in the settings table into the
// credential set "mail_smtp" and removes the old row.
TEST_F(MailTest, AltesKennwortWirdVerschoben) {
  settings::Set(db, "mail_password", "alt-geheim");
  Config c = LoadConfig(db);
  EXPECT_EQ(c.Password, "alt-geheim");
  EXPECT_TRUE(c.PasswortGespeichert);
  // The row itself has to be gone; an emptied value would not be enough.
  EXPECT_FALSE(db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'mail_password'").has_value());
  auto [set, meldung] = geheim::Lesen(db, kAppKey, "mail_smtp");
  EXPECT_EQ(meldung, "");
  EXPECT_EQ(geheim::Text(set, "password"), "alt-geheim");
  // Nothing of it is left in the clear anywhere in the database.
  auto zeile = db.queryRow("SELECT `credentials` FROM `encrypted_credentials` WHERE `service_name` = 'mail_smtp'");
  EXPECT_EQ(zeile.get<std::string>(0).find("alt-geheim"), std::string::npos);
  // The second load finds no old row any more, so this password comes from the credential set.
  EXPECT_EQ(LoadConfig(db).Password, "alt-geheim");
}

// The old row may go only after the credential set has been written. Deleting it first would lose
// the password when the write fails, as it does here.
TEST_F(MailTest, AltesKennwortBleibtWennSpeichernScheitert) {
  Einrichten("");  // no key: the credential set cannot be written
  settings::Set(db, "mail_password", "alt-geheim");
  Config c = LoadConfig(db);
  EXPECT_EQ(c.Password, "alt-geheim");
  EXPECT_EQ(settings::Get(db, "mail_password", ""), "alt-geheim");
}

// The second argument of Speichern is the new password, the third asks for deletion. Starting from
// "pw-1", nullopt and "" both keep it, "pw-2" replaces it, and "pw-3" together with deletion
// leaves none.
TEST_F(MailTest, SpeichernUndKennwort) {
  Config c;
  c.Enabled = true;
  c.Host = " smtp.example.de ";
  c.Port = "587";
  c.Encryption = "tls";
  c.Username = "u";
  c.FromEmail = "a@b.de";
  c.FromName = " Firma ";
  Speichern(db, std::string("pw-1"), false, c);
  // Read from the table directly, because the category is checked as well as the trimmed value.
  auto r = db.queryRow("SELECT `value`, `category` FROM `settings` WHERE `key` = 'mail_host'");
  EXPECT_EQ(r.get<std::string>(0), "smtp.example.de");
  EXPECT_EQ(r.get<std::string>(1), "email");
  EXPECT_EQ(settings::Get(db, "mail_enabled", ""), "1");
  EXPECT_EQ(settings::Get(db, "mail_from_name", ""), "Firma");
  EXPECT_EQ(LoadConfig(db).Password, "pw-1");

  c.Enabled = false;
  Speichern(db, std::nullopt, false, c);  // keeps the password
  EXPECT_EQ(settings::Get(db, "mail_enabled", ""), "0");
  EXPECT_EQ(LoadConfig(db).Password, "pw-1");
  Speichern(db, std::string(""), false, c);  // an empty one too
  EXPECT_EQ(LoadConfig(db).Password, "pw-1");
  Speichern(db, std::string("pw-2"), false, c);
  EXPECT_EQ(LoadConfig(db).Password, "pw-2");
  Speichern(db, std::string("pw-3"), true, c);  // delete wins over a new one
  Config nachher = LoadConfig(db);
  EXPECT_EQ(nachher.Password, "");
  EXPECT_FALSE(nachher.PasswortGespeichert);
  // Deletion removes the whole credential set, so a later load cannot mistake an empty password
  // for a stored one.
  EXPECT_FALSE(geheim::Vorhanden(db, "mail_smtp"));
}

// A stored password is sent only to the server and account it was
// entered for: a change of either without a new password stores nothing.
TEST_F(MailTest, KennwortFolgtKeinemNeuenServer) {
  Config c;
  c.Host = "smtp.example.de";
  c.Port = "587";
  c.Encryption = "tls";
  c.Username = "u";
  c.FromEmail = "a@b.de";
  Speichern(db, std::string("pw-1"), false, c);
  // Each copy differs from the stored account in exactly one field: host, port, encryption or user
  // name. One changed field has to be enough for the refusal.
  Config fremd[4] = {c, c, c, c};
  fremd[0].Host = "mail.angreifer.example";
  fremd[1].Port = "2525";
  fremd[2].Encryption = "none";
  fremd[3].Username = "anderer";
  for (auto& f : fremd) {
    // The sender name is no part of the sign-in and serves as a probe: it must still be empty
    // after the refusal, which shows that the check comes before the first write.
    f.FromName = "Neu";
    try {
      Speichern(db, std::nullopt, false, f);
      // Reached only if Speichern did not throw; the text names the variant that got through.
      ADD_FAILURE() << f.Host << ":" << f.Port << " " << f.Encryption << " " << f.Username;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), kZugangGeaendert);
    }
    Config jetzt = LoadConfig(db);
    EXPECT_EQ(jetzt.Host, "smtp.example.de");
    EXPECT_EQ(jetzt.Port, "587");
    EXPECT_EQ(jetzt.Encryption, "tls");
    EXPECT_EQ(jetzt.Username, "u");
    EXPECT_EQ(jetzt.FromName, "");
  }
  // with the password entered again, or the stored one deleted, it saves
  Speichern(db, std::string("pw-2"), false, fremd[0]);
  EXPECT_EQ(LoadConfig(db).Host, "mail.angreifer.example");
  EXPECT_EQ(LoadConfig(db).Password, "pw-2");
  // At this point fremd[0] is stored, so both host and user name change without a new password.
  // Deletion makes that acceptable, as no password remains that could go to another server.
  Speichern(db, std::nullopt, true, fremd[3]);
  EXPECT_EQ(LoadConfig(db).Username, "anderer");
  EXPECT_FALSE(LoadConfig(db).PasswortGespeichert);
  // without a stored password any change saves
  Speichern(db, std::nullopt, false, c);
  EXPECT_EQ(LoadConfig(db).Username, "u");
}

// Settings are written before the password and are not rolled back. A caller that catches this
// Error must not assume that nothing has changed, unlike with the refusal for a changed account,
// which leaves everything as it was.
TEST_F(MailTest, SpeichernMeldetFehler) {
  Einrichten("");
  Config c;
  c.Host = "smtp.example.de";
  EXPECT_THROW(Speichern(db, std::string("pw"), false, c), Error);
  EXPECT_EQ(settings::Get(db, "mail_host", ""), "smtp.example.de");  // written before the failure
  // Without the table even a save that brings no password fails, so errors from writing the
  // settings reach the caller too.
  db.exec("DROP TABLE `settings`");
  EXPECT_THROW(Speichern(db, std::nullopt, false, c), Error);
}

// A legacy [mail] section of config.toml is taken over once, with the
// password into the credential store; afterwards it only earns a hint.
TEST_F(MailTest, AbschnittAusDerKonfigurationWirdUebernommen) {
  // The return value is the message for the administrator, and an empty string means there is
  // nothing to tell.
  Config datei;
  EXPECT_EQ(UebernehmeAusDatei(db, datei), "");  // no section
  datei.Enabled = true;
  datei.Host = " smtp.example.de ";
  datei.Encryption = "ssl";
  datei.Username = "konto";
  datei.Password = "geheim-1";
  datei.FromEmail = "rechnung@example.de";
  datei.FromName = "Tischlerei Holm";
  EXPECT_EQ(UebernehmeAusDatei(db, datei),
            "Postausgang aus [mail] der config.toml in die Systemeinstellungen übernommen (Kennwort verschlüsselt). "
            "Bitte den Abschnitt jetzt aus der config.toml entfernen - er wird nicht mehr ausgewertet.");
  Config c = LoadConfig(db);
  EXPECT_TRUE(c.Enabled);
  EXPECT_EQ(c.Host, "smtp.example.de");
  // datei names no port, so the one loaded is the default for ssl.
  EXPECT_EQ(c.Port, "465");
  EXPECT_EQ(c.Username, "konto");
  EXPECT_EQ(c.Password, "geheim-1");
  EXPECT_EQ(c.FromName, "Tischlerei Holm");
  EXPECT_EQ(settings::Get(db, "mail_password", ""), "");  // never in the clear
  // Once taken over, the section is not read again, whatever it says.
  datei.Host = "anderer.example.de";
  EXPECT_EQ(UebernehmeAusDatei(db, datei),
            "[mail] in der config.toml wird nicht mehr ausgewertet - der Postausgang wird unter Einstellungen → "
            "E-Mail gepflegt. Bitte den Abschnitt (samt Kennwort) aus der config.toml entfernen.");
  EXPECT_EQ(LoadConfig(db).Host, "smtp.example.de");
  // A sender address alone does not count as a section: the answer is empty, although the complete
  // section above earns the hint by now.
  Config nurAbsender;
  nurAbsender.FromEmail = "x@example.de";
  EXPECT_EQ(UebernehmeAusDatei(db, nurAbsender), "");
  // A failure is reported, not thrown.
  db.exec("DROP TABLE `settings`");
  // rfind with position 0 compares just the start of the text, since the cause that follows comes
  // from the database error.
  EXPECT_EQ(UebernehmeAusDatei(db, datei).rfind("[mail] aus der config.toml konnte nicht übernommen werden: ", 0), 0u);
}

// A set written under one key and read under another yields an empty password plus an error text,
// while PasswortGespeichert stays true. Callers can thus tell "unreadable" from "none stored".
TEST_F(MailTest, UnlesbaresKennwort) {
  Config c;
  Speichern(db, std::string("pw"), false, c);
  Einrichten("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
  Config k = LoadConfig(db);
  EXPECT_EQ(k.Password, "");
  EXPECT_NE(k.PasswortFehler, "");
  EXPECT_TRUE(k.PasswortGespeichert);
}

// Pruefen collects all problems instead of stopping at the first, in a fixed order: server,
// sender, reply address, copy address, encryption. Screens and error texts that join the list
// depend on that order.
TEST_F(MailTest, Pruefen) {
  const std::string ohneTLS =
      "Ohne Verschlüsselung wird das Kennwort nicht übertragen - bitte STARTTLS oder SSL/TLS wählen.";
  // An address needs something before the @, no space, and a dot in the part after it: "a@b"
  // fails, and so does "a.b@c", whose dot is on the wrong side. Empty reply and copy addresses are
  // allowed. "none" is a problem only with a user name and a host other than this machine, because
  // only then would a password cross the network in the clear.
  struct Fall {
    std::string host, from, reply, bcc, enc, user;
    std::vector<std::string> probleme;
  } faelle[] = {
      {"smtp.x.de", "a@b.de", "", "", "tls", "u", {}},
      {"", "", "", "", "tls", "", {"Kein SMTP-Server eingetragen.", "Keine gültige Absenderadresse eingetragen."}},
      {"h", "a@b", "", "", "tls", "", {"Keine gültige Absenderadresse eingetragen."}},
      {"h", "@b.de", "", "", "tls", "", {"Keine gültige Absenderadresse eingetragen."}},
      {"h", "a b@c.de", "", "", "tls", "", {"Keine gültige Absenderadresse eingetragen."}},
      {"h", "a.b@c", "", "", "tls", "", {"Keine gültige Absenderadresse eingetragen."}},
      {"h", "a@b.de", "x", "y@", "tls", "",
       {"Die Antwortadresse ist ungültig.", "Die Adresse für E-Mail-Kopien ist ungültig."}},
      {"smtp.x.de", "a@b.de", "", "", "none", "u", {ohneTLS}},
      {"smtp.x.de", "a@b.de", "", "", "none", "", {}},
      {"localhost", "a@b.de", "", "", "none", "u", {}},
      {"127.0.0.1", "a@b.de", "", "", "none", "u", {}},
      {"::1", "a@b.de", "", "", "none", "u", {}},
      {"", "x", "x", "x", "none", "u",
       {"Kein SMTP-Server eingetragen.", "Keine gültige Absenderadresse eingetragen.",
        "Die Antwortadresse ist ungültig.", "Die Adresse für E-Mail-Kopien ist ungültig.", ohneTLS}},
  };
  for (const auto& f : faelle) {
    Config c;
    c.Host = f.host;
    c.FromEmail = f.from;
    c.ReplyTo = f.reply;
    c.BccCopy = f.bcc;
    c.Encryption = f.enc;
    c.Username = f.user;
    EXPECT_EQ(c.Pruefen(), f.probleme) << f.host << " " << f.from;
  }
  EXPECT_EQ(VerschluesselungText("ssl"), "SSL/TLS");
  EXPECT_EQ(VerschluesselungText("none"), "keine Verschlüsselung");
  EXPECT_EQ(VerschluesselungText("tls"), "STARTTLS");
  // An unknown value reads as STARTTLS, in line with LoadConfig, which takes an empty one as tls.
  EXPECT_EQ(VerschluesselungText("irgendwas"), "STARTTLS");
}

TEST_F(MailTest, TestmailKommtAn) {
  auto& s = server("starttls");
  konto(s, "tls");
  // The server is shared, so earlier tests may have left mails. They are numbered from 1, hence
  // the new one is vorher + 1.
  int vorher = s.anzahl();
  Testmail(db, "empfaenger@example.test");
  ASSERT_EQ(s.anzahl(), vorher + 1);
  // Both views are needed: the bytes as received for the encoding, and the decoded text for what a
  // reader sees.
  std::string roh = testutil::readFile(s.mail(vorher + 1));
  std::string gelesen = test::lesen(s.mail(vorher + 1));
  // The leading line break makes sure that the header starts a line and is not just quoted
  // somewhere in the text.
  EXPECT_NE(gelesen.find("\nSubject: Testnachricht von KontorBuchhaus\n"), std::string::npos) << gelesen;
  EXPECT_NE(gelesen.find("From: Müller & Söhne GmbH <absender@example.test>\n"), std::string::npos) << gelesen;
  EXPECT_NE(gelesen.find("To: empfaenger@example.test\n"), std::string::npos);
  EXPECT_NE(gelesen.find("Reply-To: antwort@example.test\n"), std::string::npos);
  EXPECT_NE(gelesen.find("Message-ID: <"), std::string::npos);
  EXPECT_NE(gelesen.find("Date: "), std::string::npos);
  EXPECT_EQ(gelesen.find("Bcc"), std::string::npos);
  // Searched in the raw bytes, so that the copy address is found under whatever header it might
  // stand.
  EXPECT_EQ(roh.find("kopie@"), std::string::npos);
  EXPECT_NE(gelesen.find("Server: localhost:" + s.portText() + " (STARTTLS)\n"), std::string::npos) << gelesen;
  EXPECT_NE(gelesen.find("Absender: Müller & Söhne GmbH <absender@example.test>\n"), std::string::npos);
  EXPECT_NE(gelesen.find("S/MIME-Signatur: aus\n"), std::string::npos);
  // The raw message is 7-bit: the name as an encoded word.
  EXPECT_NE(roh.find("From: =?UTF-8?B?"), std::string::npos);
  // unsigned char matters here: where char is signed, a byte of 0x80 or above would be negative
  // and pass the comparison.
  for (unsigned char ch : roh) ASSERT_LT(ch, 0x80);
  EXPECT_EQ(s.umschlag(vorher + 1),
            "MAIL FROM absender@example.test\nRCPT TO empfaenger@example.test\nRCPT TO kopie@example.test\n");
}

// Covers the two modes besides STARTTLS. The second konto() call changes port and encryption of a
// stored account, which works because it brings the password along.
TEST_F(MailTest, ImpliziteTLSUndOhneVerschluesselung) {
  auto& ssl = server("ssl");
  konto(ssl, "ssl");
  int n = ssl.anzahl();
  Testmail(db, "e@example.test");
  EXPECT_EQ(ssl.anzahl(), n + 1);
  EXPECT_NE(test::lesen(ssl.mail(n + 1)).find("(SSL/TLS)"), std::string::npos);

  auto& plain = server("plain");
  konto(plain, "none");  // sign-in in the clear is allowed towards localhost
  n = plain.anzahl();
  Testmail(db, "e@example.test");
  EXPECT_EQ(plain.anzahl(), n + 1);
  EXPECT_NE(test::lesen(plain.mail(n + 1)).find("(keine Verschlüsselung)"), std::string::npos);
}

TEST(Smtp, KennwortNurVerschluesseltZuFremdenServern) {
  // Refused before any connection: the name does not even resolve.
  Verbindung v{"mail.example.invalid", "25", "none", "benutzer", "geheim-123", "", 5};
  // Senden gets a bare Verbindung without a Config, so Pruefen has no part in this. The rule is
  // kept a second time in the SMTP layer, with the same wording.
  try {
    Senden(v, "a@example.test", {"b@example.test"}, "Subject: x\r\n\r\ny\r\n");
    ADD_FAILURE() << "gesendet";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Ohne Verschlüsselung wird das Kennwort nicht übertragen - bitte STARTTLS oder SSL/TLS wählen.");
  }
  // The connection test must refuse on the same ground as sending does.
  EXPECT_THROW(Verbinden(v), Error);
}

TEST_F(MailTest, DieserRechnerNurMitFreigabeUndOhneTextDesServers) {
  test::BannerLauscher l;
  // Without a user name the rule about unencrypted passwords does not apply, so the refusal can
  // only come from the host. No password is stored either, which is why the host may change from
  // round to round.
  auto kontoAuf = [&](const std::string& host) {
    Config c;
    c.Enabled = true;
    c.Host = host;
    c.Port = l.portText();
    c.Encryption = "none";
    c.FromEmail = "a@example.test";
    Speichern(db, std::nullopt, false, c);
  };
  // Without the administrators' switch: refused before any connection,
  // for every way of writing this machine or its link.
  for (const char* host : {"127.0.0.1", "localhost", "127.1", "0.0.0.0", "::1", "169.254.169.254", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    kontoAuf(host);
    // Refused is caught by its own type; a plain connection error would leave the try block and
    // fail the test.
    try {
      Testmail(db, "e@example.test");
      ADD_FAILURE() << "versendet";
    } catch (const Refused& e) {
      EXPECT_EQ(std::string(e.what()), netz::innenzielText(host));
    }
    // Verbindungstest gets no database, so the missing permission has to travel inside the loaded
    // Config.
    EXPECT_THROW(Verbindungstest(LoadConfig(db)), Refused);
  }
  // Two attempts for each of the seven spellings, and none may have reached the listener.
  EXPECT_EQ(l.verbindungen.load(), 0);
  // With it the relay is reached, and its answer stays out of the message.
  settings::Set(db, "outbound_internal_hosts", "1");
  kontoAuf("127.0.0.1");
  const std::string e1 = fehler([&] { Testmail(db, "e@example.test"); });
  const std::string e2 = fehler([&] { Verbindungstest(LoadConfig(db)); });
  EXPECT_EQ(l.verbindungen.load(), 2);
  for (const auto& e : {e1, e2}) {
    // An empty text would mean success and would also pass the two searches below, so the failure
    // itself is checked first.
    EXPECT_FALSE(e.empty());
    EXPECT_EQ(e.find(test::BannerLauscher::Banner), std::string::npos) << e;
    EXPECT_EQ(e.find("599"), std::string::npos) << e;
  }
}

// Each case names a part of the expected text, and sending and the connection test must both
// report it. Every round saves with a password, so the change of port or encryption is accepted.
TEST_F(MailTest, Sendefehler) {
  auto& starttls = server("starttls");
  auto& plain = server("plain");
  int geschlossen = test::geschlossenerPort();
  struct Fall {
    std::string name, port, enc, kennwort, enthaelt;
    // When set, the round runs without the CA file: the server is the same as in the first case,
    // but its certificate has no known issuer.
    bool ohneCA = false;
  } faelle[] = {
      {"falsches Kennwort", starttls.portText(), "tls", "falsches-pw-7", "Anmeldung am SMTP-Server abgelehnt"},
      {"STARTTLS ohne TLS", plain.portText(), "tls", test::kKennwort, "bietet kein STARTTLS an"},
      {"TLS zu Klartext", plain.portText(), "ssl", test::kKennwort, "TLS-Verbindung zum SMTP-Server"},
      {"geschlossener Port", std::to_string(geschlossen), "tls", test::kKennwort,
       "Keine Verbindung zum SMTP-Server localhost:" + std::to_string(geschlossen)},
      {"fremdes Zertifikat", starttls.portText(), "tls", test::kKennwort, "nicht vertrauenswürdig", true},
  };
  for (const auto& f : faelle) {
    Config c;
    c.Host = "localhost";
    c.Port = f.port;
    c.Encryption = f.enc;
    c.Username = test::kBenutzer;
    c.FromEmail = "a@example.test";
    Speichern(db, f.kennwort, false, c);
    if (f.ohneCA) unsetenv("KH_MAIL_CA_FILE");
    std::string e1 = fehler([&] { Testmail(db, "e@example.test"); });
    std::string e2 = fehler([&] { Verbindungstest(LoadConfig(db)); });
    EXPECT_NE(e1.find(f.enthaelt), std::string::npos) << f.name << ": " << e1;
    EXPECT_NE(e2.find(f.enthaelt), std::string::npos) << f.name << ": " << e2;
    // The text may be shown or logged, so the password used must not be part of it.
    EXPECT_EQ(e1.find(f.kennwort), std::string::npos) << f.name;
    // Puts back what a round with ohneCA removed, so that the result does not depend on the order
    // of the cases.
    setenv("KH_MAIL_CA_FILE", gemeinsam->zert->cert.c_str(), 1);
  }
}

TEST_F(MailTest, VerbindungstestUndVorpruefung) {
  auto& s = server("starttls");
  konto(s, "tls");
  int n = s.anzahl();
  EXPECT_NO_THROW(Verbindungstest(LoadConfig(db)));
  EXPECT_EQ(s.anzahl(), n);  // signs in and quits, sends nothing

  // The receiver is checked before any connection, as the unchanged count further down confirms. A
  // line break in the address fails the same rule as a missing @.
  EXPECT_EQ(fehler([&] { Testmail(db, "kein-adresse"); }), "Bitte eine gültige Empfängeradresse angeben.");
  EXPECT_EQ(fehler([&] { Testmail(db, "a@b.de\nBcc: x@y.de"); }), "Bitte eine gültige Empfängeradresse angeben.");
  // Passes the simple address rule but could change the envelope.
  EXPECT_EQ(fehler([&] { Testmail(db, "a@b.de>,<x@y.de"); }), "Ungültige E-Mail-Adresse: „a@b.de>,<x@y.de“");
  EXPECT_EQ(s.anzahl(), n);

  // Written past Speichern to get an incomplete account into the table. Both entry points then
  // report the texts of Pruefen, joined by a blank: one for the empty host, one for the sender
  // "x".
  settings::Set(db, "mail_host", "");
  settings::Set(db, "mail_from_email", "x");
  const std::string probleme = "Kein SMTP-Server eingetragen. Keine gültige Absenderadresse eingetragen.";
  EXPECT_EQ(fehler([&] { Testmail(db, "e@example.test"); }), probleme);
  EXPECT_EQ(fehler([&] { Verbindungstest(LoadConfig(db)); }), probleme);
}

TEST_F(MailTest, VerbindungstestVerlangtAngenommeneAnmeldung) {
  // Over plain SMTP the STARTTLS server offers no sign-in; libcurl would
  // skip it silently.
  auto& s = server("starttls");
  // Built by hand and passed to Verbinden directly. Host localhost is exempt from the rule about
  // unencrypted passwords, so the connection gets as far as the sign-in.
  Config c;
  c.Host = "localhost";
  c.Port = s.portText();
  c.Encryption = "none";
  c.Username = test::kBenutzer;
  c.Password = test::kKennwort;
  c.FromEmail = "a@example.test";
  // With LoadConfig out of the picture, the permission for internal hosts has to be set here, or
  // the loopback address would be refused first.
  c.InnenErlaubt = true;
  std::string e = fehler([&] { Verbinden(verbindungAus(c)); });
  EXPECT_NE(e.find("keine Anmeldung angeboten"), std::string::npos) << e;
}

TEST_F(MailTest, EingeschleusteKopfzeilenKommenNichtAn) {
  auto& s = server("starttls");
  konto(s, "tls");
  // The sender name is stored as entered, line breaks included.
  settings::Set(db, "mail_from_name", "Firma\r\nBcc: opfer@example.test\r\nX-Evil: 1");
  int n = s.anzahl();
  Testmail(db, "e@example.test");
  ASSERT_EQ(s.anzahl(), n + 1);
  std::string gelesen = test::lesen(s.mail(n + 1));
  // Keeps the part before the separator line. The body of a test mail repeats the sender, so a
  // search through the whole text could hit there. Without a separator find returns npos and
  // substr keeps everything.
  std::string kopf = gelesen.substr(0, gelesen.find("\n--\n"));
  EXPECT_EQ(kopf.find("\nBcc"), std::string::npos) << kopf;
  EXPECT_EQ(kopf.find("\nX-Evil"), std::string::npos) << kopf;
  EXPECT_EQ(s.umschlag(n + 1).find("opfer"), std::string::npos);
}

// The issuing test CA and the signing certificate issued by it, each with its key.
struct SmimeMaterial {
  zertifikat::test::Ausweis ca, leaf;
};

// bis is the end of validity in seconds from now, and a negative value makes an expired
// certificate.
SmimeMaterial smimeMaterial(const std::string& email, long bis = 86400, const std::string& eku = "emailProtection") {
  zertifikat::test::Vorgabe ca;
  ca.CN = "Test-CA";
  ca.CA = true;
  ca.KeyUsage = "critical,keyCertSign,cRLSign";
  SmimeMaterial m;
  m.ca = zertifikat::test::erzeugen(ca);
  zertifikat::test::Vorgabe v;
  v.CN = "Max Muster";
  v.EMails = {email};
  v.KeyUsage = "critical,digitalSignature";
  v.ExtKeyUsage = eku;
  v.BisSekunden = bis;
  // The start has to lie before the end. For bis = -86400 the span runs from two days ago to one
  // day ago; with the usual start of one hour ago it would end before it began.
  v.VonSekunden = bis < 0 ? -2 * 86400 : -3600;
  v.Serie = 7;
  // m.ca must be filled by now, as it signs this certificate.
  m.leaf = zertifikat::test::erzeugen(v, &m.ca);
  return m;
}

// Stores the material under the name satz: "smime_signature" serves the mode "eigenes",
// "pdf_signature" the mode "pdf". A second call for the same name replaces the set. It is written
// with kAppKey, the key from SetUp, so that LadeSignatur can open it.
void materialSpeichern(const db::DB& db, const std::string& satz, const SmimeMaterial& m) {
  geheim::Set set;
  set["cert_pem"] = m.leaf.CertPEM;
  set["key_pem"] = m.leaf.KeyPEM;
  set["chain_pem"] = m.ca.CertPEM;
  set["passphrase"] = "";
  geheim::Schreiben(db, kAppKey, satz, set);
}

// The openssl program acts as an independent check: it must accept the mail as received, and
// reject it after one changed byte.
TEST_F(MailTest, SignierteTestmailIstPruefbar) {
  auto& s = server("starttls");
  konto(s, "tls");
  SmimeMaterial m = smimeMaterial("absender@example.test");
  materialSpeichern(db, "smime_signature", m);
  settings::Set(db, "smime_sign_mode", "eigenes");
  Signatur sig = LadeSignatur(db);
  ASSERT_TRUE(sig.Einsatzbereit()) << sig.Problem;
  EXPECT_EQ(sig.Hinweis, "");
  EXPECT_TRUE(startsWith(sig.Beschreibung(), "aktiv mit „Max Muster“ (gültig bis ")) << sig.Beschreibung();

  int n = s.anzahl();
  Testmail(db, "e@example.test");
  ASSERT_EQ(s.anzahl(), n + 1);
  // The test CA is unknown to the system, so openssl needs it as a file to build the chain.
  std::string ca = dir.file("testca.pem");
  testutil::writeFile(ca, m.ca.CertPEM);
  // Starts at a failing value, so that success has to be reported by the command.
  int status = -1;
  // On success openssl prints the signed content, which is why the text of the mail can be
  // searched in its output.
  std::string text = test::ausgabe("openssl smime -verify -CAfile '" + ca + "' -purpose smimesign -in '" +
                                       s.mail(n + 1) + "' 2>/dev/null",
                                   &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("Dies ist eine Testnachricht von KontorBuchhaus."), std::string::npos) << text;
  // openssl prints the part still encoded: =E2=80=9E is the quoted-printable form of the opening
  // quotation mark „ in UTF-8.
  EXPECT_NE(text.find("S/MIME-Signatur: aktiv mit =E2=80=9EMax Muster"), std::string::npos) << text;
  // A changed byte breaks the signature.
  std::string roh = testutil::readFile(s.mail(n + 1));
  auto p = roh.find("Dies ist eine Testnachricht");
  ASSERT_NE(p, std::string::npos);
  // One letter is exchanged and the length stays the same, so the structure is intact and only the
  // digest no longer matches.
  roh[p] = 'X';
  std::string falsch = dir.file("falsch.eml");
  testutil::writeFile(falsch, roh);
  test::ausgabe("openssl smime -verify -CAfile '" + ca + "' -in '" + falsch + "' 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  std::string gelesen = test::lesen(s.mail(n + 1));
  EXPECT_NE(gelesen.find("Content-Type: multipart/signed"), std::string::npos) << gelesen;
  EXPECT_EQ(gelesen.find("Bcc"), std::string::npos);
}

// Problem and Hinweis have different weight: a problem makes the signature unusable, a hint leaves
// it ready and just adds a warning to the description.
TEST_F(MailTest, LadeSignatur) {
  settings::Set(db, "mail_from_email", "absender@example.test");
  Signatur s = LadeSignatur(db);
  EXPECT_EQ(s.Modus, "aus");
  EXPECT_EQ(s.Beschreibung(), "aus");
  // An unknown mode switches signing off instead of raising an error.
  settings::Set(db, "smime_sign_mode", "unsinn");
  EXPECT_EQ(LadeSignatur(db).Modus, "aus");

  settings::Set(db, "smime_sign_mode", "eigenes");
  s = LadeSignatur(db);
  EXPECT_EQ(s.Problem, "Es ist kein Zertifikat hinterlegt.");
  EXPECT_EQ(s.Beschreibung(), "eingeschaltet, aber nicht einsatzbereit: Es ist kein Zertifikat hinterlegt.");
  settings::Set(db, "smime_sign_mode", "pdf");
  EXPECT_EQ(LadeSignatur(db).Problem, "Für die PDF-Signatur ist kein Zertifikat hinterlegt.");

  // Wrong purpose and foreign address at once: both are hints, joined by "; ", and Einsatzbereit
  // stays true. The address compared is the mail_from_email set at the start.
  materialSpeichern(db, "pdf_signature", smimeMaterial("jemand@anders.test", 86400, "serverAuth"));
  s = LadeSignatur(db);
  ASSERT_TRUE(s.Einsatzbereit()) << s.Problem;
  EXPECT_EQ(s.Hinweis,
            "das Zertifikat ist nicht für E-Mail-Schutz ausgestellt, Mailprogramme zeigen eine Warnung; die "
            "Absenderadresse absender@example.test steht nicht im Zertifikat, Mailprogramme zeigen eine Warnung");
  EXPECT_NE(s.Beschreibung().find(") – das Zertifikat ist nicht"), std::string::npos);

  // The same set is replaced by one that matches the sender but has expired, which is a problem
  // and not a hint.
  materialSpeichern(db, "pdf_signature", smimeMaterial("absender@example.test", -86400));
  s = LadeSignatur(db);
  EXPECT_FALSE(s.Einsatzbereit());
  EXPECT_EQ(s.Problem, "Das Zertifikat ist abgelaufen.");

  // Neither value is PEM; the certificate is the one named in the message.
  geheim::Set kaputt;
  kaputt["cert_pem"] = "kein PEM";
  kaputt["key_pem"] = "auch keins";
  geheim::Schreiben(db, kAppKey, "pdf_signature", kaputt);
  EXPECT_EQ(LadeSignatur(db).Problem, "Das Zertifikat ist kein gültiger PEM-Block.");
}


TEST_F(MailTest, SendHTMLMitAnhaengen) {
  for (const auto& [modus, enc] :
       std::vector<std::pair<std::string, std::string>>{{"starttls", "tls"}, {"ssl", "ssl"}}) {
    SCOPED_TRACE(modus);
    auto& s = server(modus);
    konto(s, enc);
    int n = s.anzahl();
    // 9 bytes for the first line including its break plus 3000 make the 3009 expected below. The
    // other lengths follow likewise: "<p>Guten Tag</p>" has 16 bytes, its text form 9.
    std::string pdf = "%PDF-1.7\n" + std::string(3000, 'x');
    std::vector<Attachment> anh = {{"RE-2026-001.pdf", pdf},
                                   {"xrechnung.xml", "<?xml version=\"1.0\"?><Invoice/>"},
                                   {"Übersicht März.pdf", "%PDF-1.4"}};
    // The flag true marks the body as HTML. Send then adds a text/plain part derived from it, and
    // the two form the multipart/alternative inside the mixed message.
    SendErgebnis e = Send(db, "kunde@example.test", "Ihre Rechnung RE-2026-001", "<p>Guten Tag</p>", true, anh);
    EXPECT_TRUE(e.Versucht);
    EXPECT_EQ(e.Unsigniert, "");
    ASSERT_EQ(s.anzahl(), n + 1);
    EXPECT_EQ(test::struktur(s.mail(n + 1)),
              "multipart/mixed\n"
              "  multipart/alternative\n"
              "    text/plain len=9\n"
              "    text/html len=16\n"
              "  application/pdf name=RE-2026-001.pdf disp=attachment len=3009\n"
              "  application/xml name=xrechnung.xml disp=attachment len=31\n"
              "  application/pdf name=Übersicht März.pdf disp=attachment len=8\n");
    EXPECT_EQ(test::teilText(s.mail(n + 1), "text/html"), "<p>Guten Tag</p>");
    EXPECT_EQ(test::teilText(s.mail(n + 1), "text/plain"), "Guten Tag");
    // The copy address travels in the envelope only.
    EXPECT_EQ(s.umschlag(n + 1),
              "MAIL FROM absender@example.test\nRCPT TO kunde@example.test\nRCPT TO kopie@example.test\n");
    EXPECT_EQ(testutil::readFile(s.mail(n + 1)).find("kopie@"), std::string::npos);
  }
}

// Copy receivers of the call stand in "Cc" and in the envelope; an unsafe
// one refuses the mail.
TEST_F(MailTest, SendMitKopien) {
  auto& s = server("starttls");
  konto(s, "tls");
  int n = s.anzahl();
  SendOptionen o;
  // Entries are trimmed and empty ones skipped, so this list yields a single copy receiver.
  o.Kopien = {" buchhaltung@example.test ", ""};
  o.Klartext = "Guten Tag";
  Send(db, "kunde@example.test", "Rechnung", "<p>Guten <b>Tag</b></p>", true, {}, o);
  ASSERT_EQ(s.anzahl(), n + 1);
  // The envelope lists the receiver first, then the copies of this call, then the copy address of
  // the account.
  EXPECT_EQ(s.umschlag(n + 1), "MAIL FROM absender@example.test\nRCPT TO kunde@example.test\nRCPT TO "
                               "buchhaltung@example.test\nRCPT TO kopie@example.test\n");
  EXPECT_NE(testutil::readFile(s.mail(n + 1)).find("Cc: buchhaltung@example.test"), std::string::npos);
  EXPECT_EQ(test::teilText(s.mail(n + 1), "text/plain"), "Guten Tag");
  // Without the account's copy address: the envelope names the receivers only.
  o.OhneKopieAdresse = true;
  Send(db, "kunde@example.test", "Rechnung", "Text", false, {}, o);
  ASSERT_EQ(s.anzahl(), n + 2);
  EXPECT_EQ(s.umschlag(n + 2), "MAIL FROM absender@example.test\nRCPT TO kunde@example.test\nRCPT TO "
                               "buchhaltung@example.test\n");
  // One bad entry stops the whole mail; it is not dropped while the rest goes out, as the
  // unchanged count shows.
  o.Kopien = {"a@example.test\r\nRCPT TO:<opfer@example.test>"};
  EXPECT_EQ(fehler([&] { Send(db, "kunde@example.test", "Rechnung", "Text", false, {}, o); }), "ungültige Kopieadresse");
  EXPECT_EQ(s.anzahl(), n + 2);
}

TEST_F(MailTest, SendFehlerUndAusgeschaltet) {
  auto& s = server("starttls");
  konto(s, "tls");
  // vorher damages the stored account just before sending. A "?" as the expected text stands for
  // whatever LoadConfig reports in PasswortFehler.
  struct Fall {
    std::string an;
    std::function<void()> vorher;
    std::string fehler;
  };
  std::vector<Fall> faelle = {
      {"kunde@example.test\r\nRCPT TO:<opfer@example.test>", [] {}, "ungültige Empfängeradresse"},
      {"kunde@example.test, opfer@example.test", [] {}, "ungültige Empfängeradresse"},
      {"ohne-at-zeichen", [] {}, "ungültige Empfängeradresse"},
      {"kunde@example.test", [&] { settings::Set(db, "mail_host", ""); },
       "SMTP ist aktiviert, aber Host oder Absenderadresse fehlen"},
      {"kunde@example.test", [&] { db.exec("UPDATE `encrypted_credentials` SET `credentials` = 'kaputt'"); }, "?"},
  };
  for (auto& f : faelle) {
    // Saves a complete account again in each round, which repairs what vorher did in the round
    // before.
    konto(s, "tls");
    f.vorher();
    int n = s.anzahl();
    // The local variable hides the method of the same name from its own initializer on, hence
    // this->.
    std::string fehler = this->fehler([&] { Send(db, f.an, "Betreff", "Text", false, {}); });
    if (f.fehler == "?") {
      EXPECT_EQ(fehler, LoadConfig(db).PasswortFehler);
      EXPECT_NE(fehler, "");
    } else {
      EXPECT_EQ(fehler, f.fehler) << f.an;
    }
    EXPECT_EQ(s.anzahl(), n);
  }
  // Switched off: nothing sent, no error.
  konto(s, "tls");
  settings::Set(db, "mail_enabled", "0");
  int n = s.anzahl();
  // Versucht is how a caller tells "mail is switched off" from "sent", as neither case throws.
  EXPECT_FALSE(Send(db, "kunde@example.test", "Betreff", "Text", false, {}).Versucht);
  EXPECT_EQ(s.anzahl(), n);
}

TEST_F(MailTest, SendFeindlicheKopfwerte) {
  auto& s = server("starttls");
  konto(s, "tls");
  int n = s.anzahl();
  // Subject, attachment names and receiver name all carry line breaks. Unlike a bad receiver
  // address, these do not stop the mail: it is sent with the breaks neutralised.
  Send(db, "kunde@example.test", "Rechnung\r\nBcc: opfer@example.test\r\nX-Evil: 1", "Text", false,
       {{"a.pdf\"\r\nX-Evil: 2\r\n\r\nboese", "%PDF"}, {"ä\nX-Evil: 3.pdf", "%PDF"}},
       {.EmpfaengerName = "Kunde\r\nCc: opfer@example.test"});
  ASSERT_EQ(s.anzahl(), n + 1);
  std::string roh = testutil::readFile(s.mail(n + 1));
  // The words may still stand inside a value; what counts is that none of them begins a line and
  // so becomes a header.
  EXPECT_EQ(roh.find("\nX-Evil"), std::string::npos) << roh;
  EXPECT_EQ(roh.find("\nBcc"), std::string::npos);
  EXPECT_EQ(roh.find("\nCc"), std::string::npos);
  EXPECT_EQ(s.umschlag(n + 1).find("opfer"), std::string::npos);
  std::string st = test::struktur(s.mail(n + 1));
  // Each CR and each LF turns into one blank: the CRLF after the quotation mark gives two, the
  // double CRLF before "boese" four, and the single LF in the second name one.
  EXPECT_NE(st.find("name=a.pdf\"  X-Evil: 2    boese disp=attachment"), std::string::npos) << st;
  EXPECT_NE(st.find("name=ä X-Evil: 3.pdf"), std::string::npos) << st;
}

// A signature that cannot be made must not hold the mail back, so the outcome is told through
// Unsigniert and not by an exception.
TEST_F(MailTest, SendSigniertUndUnsigniertBeiFehler) {
  auto& s = server("starttls");
  konto(s, "tls");
  SmimeMaterial m = smimeMaterial("absender@example.test");
  materialSpeichern(db, "smime_signature", m);
  settings::Set(db, "smime_sign_mode", "eigenes");
  int n = s.anzahl();
  SendErgebnis e = Send(db, "kunde@example.test", "Signiert", "<b>Hallo</b>", true, {{"rechnung.pdf", "%PDF-1.7"}});
  EXPECT_EQ(e.Unsigniert, "");
  ASSERT_EQ(s.anzahl(), n + 1);
  std::string ca = dir.file("ca.pem");
  testutil::writeFile(ca, m.ca.CertPEM);
  int status = -1;
  std::string inhalt = test::ausgabe("openssl smime -verify -CAfile '" + ca + "' -purpose smimesign -in '" +
                                         s.mail(n + 1) + "' 2>/dev/null",
                                     &status);
  EXPECT_EQ(status, 0);
  // The signed content is the complete multipart/mixed with its own headers, so the attachment is
  // covered by the signature as well.
  EXPECT_NE(inhalt.find("Content-Type: multipart/mixed"), std::string::npos) << inhalt;
  EXPECT_NE(inhalt.find("filename=\"rechnung.pdf\""), std::string::npos) << inhalt;

  // An expired certificate: the mail goes out unsigned and says so.
  materialSpeichern(db, "smime_signature", smimeMaterial("absender@example.test", -86400));
  e = Send(db, "kunde@example.test", "Unsigniert", "Text", false, {});
  EXPECT_TRUE(e.Versucht);
  EXPECT_EQ(e.Unsigniert, "S/MIME-Signatur fehlgeschlagen, unsigniert versendet: Das Zertifikat ist abgelaufen.");
  // The same text is kept in the settings, where it can be read after the result of the call is
  // gone.
  EXPECT_EQ(settings::Get(db, "smime_last_status", ""), e.Unsigniert);
  ASSERT_EQ(s.anzahl(), n + 2);
  // A single text part without a multipart/signed wrapper: no half-finished signature is left in
  // the mail.
  EXPECT_EQ(test::struktur(s.mail(n + 2)), "text/plain len=5\n");
}

}  // namespace
}  // namespace kh::mail
