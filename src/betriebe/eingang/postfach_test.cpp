// The mailbox intake against Dovecot: mails made with Python's email
// package, e-invoices from our own writer, S/MIME by openssl cms.
#include "betriebe/eingang/postfach.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "finance/pop3_accounts.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/dovecot.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_postfach {

namespace fs = std::filesystem;

// Runs the mailbox intake against a real Dovecot server and checks the result texts, the database
// rows and the raw copies on disk. The fixture Postfach saves one account for the server's user,
// builds mails with a Python script and starts runs with abruf; a test first delivers its mails to
// the server and then fetches. The helpers dreiNachrichten and emailSeite take the database from
// outside, so that the same checks run on SQLite and on MariaDB. Tests that need the server skip
// when it is not running. The account's password is saved and read with this one key.
const std::string kKey = "5e2b8d1f4a7c0e3b6d9f2a5c8e1b4d7f0a3c6e9b2d5f8a1c4e7b0d3f6a9c2e51";

// Arguments are the output file, subject and sender, then one "name|path|type" for each
// attachment; a name must therefore hold no "|". The SMTP policy writes CRLF line ends. The date
// is fixed because the tests check the stored mail date and the 2026/11 folder.
const char* kPython = R"(import sys
from email.message import EmailMessage
import email.policy
out, subj, frm = sys.argv[1:4]
m = EmailMessage(policy=email.policy.SMTP)
m['From'] = frm
m['To'] = 'rechnungen@werkstatt.example'
m['Subject'] = subj
m['Date'] = 'Fri, 20 Nov 2026 10:15:02 +0100'
m.set_content('Anbei unsere Rechnung.')
for a in sys.argv[4:]:
    name, path, typ = a.split('|')
    haupt, unter = typ.split('/')
    m.add_attachment(open(path, 'rb').read(), maintype=haupt, subtype=unter, filename=name)
open(out, 'wb').write(bytes(m))
)";

// Only the number differs between the invoices; seller, buyer and amounts stay the same.
std::string ubl(const std::string& nr) {
  auto d = erechnung::testbasis::rechnung();
  d.DocumentNumber = nr;
  return erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "");
}

// Holds references to the server and the business, so both must outlive it. Members are
// initialised in the order declared: up has to stand before repo, which is built from its path.
struct Postfach {
  testutil::Dovecot& dc;
  Eingang& e;
  testutil::TempDir up, werk;
  IncomingInvoiceRepository repo;
  int64_t konto = 0;

  // Only mode "ssl" uses the TLS port; the others connect to the plain one. SSL_CERT_FILE makes
  // OpenSSL accept the server's own certificate, and it has to be set before the first connection.
  Postfach(testutil::Dovecot& d, Eingang& ein, const std::string& mode = "ssl")
      : dc(d), e(ein), repo(NeuesIncomingInvoiceRepository(ein.db, up.path().string())) {
    ::setenv("SSL_CERT_FILE", dc.zertifikat().c_str(), 1);
    // Dovecot listens on loopback: the administrators allow inside hosts.
    settings::Set(ein.db, "outbound_internal_hosts", "1");
    finance::Pop3AccountInput in;
    in.BetriebID = e.betrieb;
    in.Name = "Rechnungseingang";
    in.Host = "127.0.0.1";
    in.Port = mode == "ssl" ? dc.portTLS : dc.port;
    in.Encryption = mode;
    in.Username = dc.benutzer;
    in.Password = dc.passwort;
    in.IsActive = true;
    konto = finance::SavePop3Account(e.db, kKey, 0, in);
    testutil::writeFile(werk.path() / "mail.py", kPython);
  }
  // The variable belongs to the whole process; left set, later tests would still look for their
  // root certificates in this server's file.
  ~Postfach() { ::unsetenv("SSL_CERT_FILE"); }

  // A mail made by Python's email package; attachments as name → content.
  std::string mail(const std::string& betreff, const std::vector<std::pair<std::string, std::string>>& anhaenge,
                   const std::string& von = "Lieferant <rechnung@lieferant.example>") {
    // Static, so the attachment files a1, a2 and so on keep distinct names across calls.
    static int n = 0;
    // The arguments are only wrapped in single quotes for the shell, so subject, sender and
    // attachment names must not contain one.
    std::string cmd = "python3 '" + (werk.path() / "mail.py").string() + "' '" + werk.file("m.eml") + "' '" +
                      betreff + "' '" + von + "'";
    for (const auto& [name, inhalt] : anhaenge) {
      const std::string pfad = werk.file("a" + std::to_string(++n));
      testutil::writeFile(pfad, inhalt);
      // The type follows from the name: "r.xml" is sent as application/xml, any other ending as
      // application/pdf.
      cmd += " '" + name + "|" + pfad + "|" + (endsWith(name, ".xml") ? "application/xml" : "application/pdf") + "'";
    }
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The next call overwrites m.eml, so the content is handed back rather than the path.
    return testutil::readFile(werk.file("m.eml"));
  }
  // Fetches as user 7, while 0 would stand for a job without a user.
  Pop3FetchResult abruf(const Pop3Grenzen& g = {}) {
    return FetchPop3Account(e.db, kKey, up.path().string(), repo, konto, 7, g);
  }
  // Sorted by the status text, so expected lists are written alphabetically and do not depend on
  // the order in which mails were read.
  std::vector<std::string> logStatus() {
    std::vector<std::string> s;
    for (const auto& r : e.db.query("SELECT `status` FROM `pop3_fetch_log` ORDER BY `status`"))
      s.push_back(r.get<std::string>(0));
    return s;
  }
};

// The Part's mailbox of three: an e-invoice, a plain PDF, no attachment;
// then the same box again; then the log as the e-mail tab lists it.
void dreiNachrichten(Eingang& e) {
  testutil::Dovecot dc;
  // The skip returns from this helper only; the calling tests do nothing after it.
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  Postfach p(dc, e);
  // The umlaut and the blanks in subject and file name exercise the header decoding and the
  // cleaning of stored names.
  dc.einliefern(p.mail("Rechnung März", {{"Rechnung März 2026.xml", ubl("RE-4711")}}));
  // A PDF without an embedded invoice: it is stored as an attachment, but no invoice can be read
  // from it.
  dc.einliefern(p.mail("Lieferschein", {{"lieferschein.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"}}));
  dc.einliefern(p.mail("Nur Text", {}));

  Pop3FetchResult r = p.abruf();
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "1 Rechnung(en) importiert, 0 bereits bekannt, 3 geprüft.");
  // In this order: the e-invoice, the mail with text only, and the PDF that gave no invoice.
  EXPECT_EQ(p.logStatus(), (std::vector<std::string>{"imported", "no_attachment", "processed"}));
  auto inv = e.db.queryRow("SELECT `id`, `invoice_number` FROM `incoming_invoices`");
  EXPECT_EQ(inv.get<std::string>(1), "RE-4711");
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'upload' AND `entity_type` = "
                                 "'incoming_invoice'"),
            1);
  // Subject decoded, date in the header's offset, raw copies only where
  // an attachment was, with the hash of what was received.
  auto l = e.db.queryRow("SELECT `subject`, `email_date`, `eml_path`, `eml_sha256`, `smime_status` FROM "
                         "`pop3_fetch_log` WHERE `status` = 'imported'");
  EXPECT_EQ(l.get<std::string>(0), "Rechnung März");
  // The header says 10:15:02 +0100; converted to UTC it would read 09:15:02. normalizeDateTime
  // brings the column values of both databases to one text form.
  EXPECT_EQ(betriebe::normalizeDateTime(l.at(1)), "2026-11-20 10:15:02");
  // Year and month come from the mail's date, so the folder does not depend on the day the test
  // runs.
  EXPECT_TRUE(l.get<std::string>(2).starts_with("uploads/betriebe/incoming_emails/2026/11/"));
  EXPECT_EQ(sha256Hex(testutil::readFile(uploadpath::Resolve(p.up.path(), l.get<std::string>(2)))),
            l.get<std::string>(3));
  EXPECT_EQ(l.get<std::string>(4), "none");
  // The mail with text only has no raw copy. The log listing requires one, which is why the
  // expected lists below name two mails and not three.
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `pop3_fetch_log` WHERE `eml_path` IS NOT NULL"), 2);
  // "ok" sorts before "unparsed", so att[0] is the XML and att[1] the PDF.
  auto att = e.db.query("SELECT `status`, `auto_processed`, `incoming_invoice_id`, `file_path` FROM "
                        "`pop3_fetch_attachments` ORDER BY `status`");
  ASSERT_EQ(att.size(), 2u);
  EXPECT_EQ(att[0].get<std::string>(0), "ok");
  EXPECT_EQ(att[0].get<int64_t>(1), 1);
  EXPECT_EQ(att[0].get<int64_t>(2), inv.get<int64_t>(0));
  // The two bytes of "ä" become one "_" and each blank becomes another: "Rechnung März 2026.xml"
  // is stored as "Rechnung_M_rz_2026.xml" behind a prefix.
  EXPECT_TRUE(endsWith(att[0].get<std::string>(3), "_Rechnung_M_rz_2026.xml")) << att[0].get<std::string>(3);
  EXPECT_EQ(att[1].get<std::string>(0), "unparsed");
  // No invoice is linked, yet the file is kept, so that one can still be created from it by hand.
  EXPECT_TRUE(att[1].opt<int64_t>(2) == std::nullopt);
  EXPECT_TRUE(fs::exists(uploadpath::Resolve(p.up.path(), att[1].get<std::string>(3))));
  auto konto = e.db.queryRow("SELECT `last_status`, `last_message` FROM `pop3_accounts`");
  EXPECT_EQ(konto.get<std::string>(0), "ok");
  EXPECT_EQ(konto.get<std::string>(1), r.Message);

  // All three count as known, also the mail without an attachment, because it got a log row too.
  r = p.abruf();
  EXPECT_EQ(r.Message, "0 Rechnung(en) importiert, 3 bereits bekannt, 3 geprüft.");

  // The log as the e-mail tab lists it.
  EmailLogFilter f;
  f.BetriebID = e.betrieb;
  // Each case gives a search text, a status filter and the subjects expected. "lieferschein.pdf"
  // is found through the attachment's name, "%" acts as a wildcard and matches both mails.
  // "manual" finds nothing, as the only "ok" attachment was processed automatically. An unknown
  // status such as "irgendwas" adds no condition, so both mails are listed.
  struct Fall {
    std::string suche, status;
    std::vector<std::string> betreffe;
  } faelle[] = {{"", "", {"Rechnung März", "Lieferschein"}},
                {"lieferschein.pdf", "", {"Lieferschein"}},
                {"%", "", {"Rechnung März", "Lieferschein"}},
                {"", "auto", {"Rechnung März"}},
                {"", "unparsed", {"Lieferschein"}},
                {"", "manual", {}},
                {"", "irgendwas", {"Rechnung März", "Lieferschein"}}};
  for (const auto& fall : faelle) {
    f.Suche = fall.suche;
    f.Status = fall.status;
    EmailLogSeite s = p.repo.ListIncomingEmailLogs(f);
    std::vector<std::string> betreffe;
    for (const auto& row : s.Rows) betreffe.push_back(row.Subject.value_or(""));
    // Both sides are sorted because these cases test the filter; emailSeite tests the order.
    std::sort(betreffe.begin(), betreffe.end());
    std::vector<std::string> soll = fall.betreffe;
    std::sort(soll.begin(), soll.end());
    EXPECT_EQ(betreffe, soll) << fall.suche << "/" << fall.status;
    EXPECT_EQ(s.Total, int64_t(soll.size()));
  }
  f.Suche.clear();
  f.Status.clear();
  // The lower bound becomes 2026-11-21 00:00:00, later than the mails of the 20th at 10:15:02.
  f.Von = "2026-11-21";
  EXPECT_EQ(p.repo.ListIncomingEmailLogs(f).Total, 0);
  f.Von = "2026-11-20";
  // With the same day at both ends the range runs from 00:00:00 to 23:59:59, so a whole day is
  // covered.
  f.Bis = "2026-11-20";
  EmailLogSeite s = p.repo.ListIncomingEmailLogs(f);
  ASSERT_EQ(s.Total, 2);
  // Foreign businesses see nothing of it.
  EmailLogFilter fremd;
  fremd.BetriebID = e.betrieb + 1;
  EXPECT_EQ(p.repo.ListIncomingEmailLogs(fremd).Total, 0);
  // The hash check of the raw copy: intact, changed, gone.
  const auto& zeile = s.Rows[0];
  // Both mails have the same date, so the newer id comes first. The later calls use the same
  // filter, so Rows[0] stays this mail.
  EXPECT_EQ(zeile.EmlHashStatus, "ok");
  const fs::path roh = uploadpath::Resolve(p.up.path(), *zeile.EmlPath);
  // One byte more changes the size and the change time, so a hash kept from the listing before can
  // no longer match.
  testutil::writeFile(roh, testutil::readFile(roh) + "x");
  EXPECT_EQ(p.repo.ListIncomingEmailLogs(f).Rows[0].EmlHashStatus, "mismatch");
  fs::remove(roh);
  EXPECT_EQ(p.repo.ListIncomingEmailLogs(f).Rows[0].EmlHashStatus, "missing");
  // Without a path or a hash there is nothing to compare, which gives "unknown" rather than
  // "missing".
  EXPECT_EQ(p.repo.verifyEmailArchive(std::nullopt, std::string("ab")), "unknown");
  // The signature box of the invoice, and the manual creation's bookkeeping.
  auto sig = p.repo.MailSignatur(inv.get<int64_t>(0));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->first, "none");
  // An invoice that no attachment row links to has no signature entry.
  EXPECT_FALSE(p.repo.MailSignatur(inv.get<int64_t>(0) + 100));
  const int64_t unparsedID =
      testutil::zahl(e.db, "SELECT `id` FROM `pop3_fetch_attachments` WHERE `status` = 'unparsed'");
  auto a = p.repo.AttachmentForCreate(unparsedID);
  ASSERT_TRUE(a);
  // The second value is the business that owns the mailbox, so a caller can check whom the
  // attachment belongs to.
  EXPECT_EQ(a->second, e.betrieb);
  EXPECT_FALSE(p.repo.AttachmentForCreate(unparsedID + 100));
  // Invoice id 0 must be stored as NULL, and the 300 characters must be cut to 255.
  p.repo.MarkAttachmentProcessed(unparsedID, 0, "error", std::string(300, 'x'));
  // LENGTH counts bytes on MariaDB and characters on SQLite; with plain ASCII both give 255.
  auto m = e.db.queryRow("SELECT `incoming_invoice_id`, LENGTH(`message`) FROM `pop3_fetch_attachments` WHERE `id` = ?",
                         {unparsedID});
  EXPECT_TRUE(m.at(0).isNull());
  EXPECT_EQ(m.get<int64_t>(1), 255);
}

// The e-mail tab's page of the log: newest first by mail date, else by
// fetch time, ties by the newer id; attachments in the order they came;
// the number of all mails also on a page past the end; a raw copy that is
// a link out of the uploads folder is never called intact.
void emailSeite(Eingang& e) {
  // The uploads folder is a subfolder here, so that "draussen" can lie beside it, outside the root
  // but in the same temporary folder.
  testutil::TempDir up;
  auto repo = NeuesIncomingInvoiceRepository(e.db, (up.path() / "uploads").string());
  // The account is inserted directly and no server is asked; this test reads only the log.
  const int64_t konto = e.db.exec("INSERT INTO `pop3_accounts` (`betrieb_id`, `name`, `host`, `username`) VALUES "
                                  "(?, 'Rechnungen', 'pop.example', 're')",
                                  {e.betrieb})
                            .lastInsertId;
  fs::create_directories(up.path() / "uploads" / "mails");
  fs::create_directories(up.path() / "draussen");
  testutil::writeFile(up.path() / "uploads" / "mails" / "a.eml", "roh");
  testutil::writeFile(up.path() / "draussen" / "b.eml", "roh");
  // The file behind the link has the very content whose hash is stored. If the link were followed,
  // the check would say "ok", so the expected "unknown" shows that it was not.
  fs::create_symlink(up.path() / "draussen" / "b.eml", up.path() / "uploads" / "mails" / "b.eml");
  const std::string hash = sha256Hex("roh");
  // The sort key is the mail date, else the fetch time. M2 has no date and counts as 2026-11-04
  // 09:00, ahead of M4 on the 3rd. M1 and M3 share 2026-11-02 08:00, and M3 goes first because it
  // is inserted later and has the higher id. M5 is the oldest. "ohne Kopie" would be the newest of
  // all, but without a path it is left out of both rows and total.
  struct Mail {
    const char* betreff;
    std::optional<std::string> datum;
    const char* abgerufen;
    const char* pfad;
  } mails[] = {
      {"M1", "2026-11-02 08:00:00", "2026-11-05 10:00:00", "uploads/mails/a.eml"},
      {"M2", std::nullopt, "2026-11-04 09:00:00", "uploads/mails/a.eml"},
      {"M3", "2026-11-02 08:00:00", "2026-11-06 10:00:00", "uploads/mails/b.eml"},
      {"M4", "2026-11-03 12:00:00", "2026-11-03 12:00:00", "uploads/mails/c.eml"},
      {"M5", "2026-10-30 07:00:00", "2026-11-01 07:00:00", "uploads/mails/a.eml"},
      {"ohne Kopie", "2026-12-01 00:00:00", "2026-12-01 00:00:00", nullptr},
  };
  std::map<std::string, int64_t> id;
  int uid = 0;
  for (const auto& m : mails) {
    // An empty Value is stored as NULL.
    db::Value datum = m.datum ? db::Value(*m.datum) : db::Value();
    db::Value pfad = m.pfad ? db::Value(std::string(m.pfad)) : db::Value();
    id[m.betreff] = e.db.exec("INSERT INTO `pop3_fetch_log` (`pop3_account_id`, `message_uid`, `subject`, "
                              "`email_date`, `fetched_at`, `eml_path`, `eml_sha256`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                              {konto, "u" + std::to_string(++uid), std::string(m.betreff), datum,
                               std::string(m.abgerufen), pfad, hash})
                        .lastInsertId;
  }
  // M1's attachments are stored with the later id first.
  for (const auto& [anh, nr] : std::vector<std::pair<std::string, int>>{{"zwei.pdf", 20}, {"eins.pdf", 10}})
    e.db.exec("INSERT INTO `pop3_fetch_attachments` (`id`, `pop3_fetch_log_id`, `filename`) VALUES (?, ?, ?)",
              {nr, id["M1"], anh});
  e.db.exec("INSERT INTO `pop3_fetch_attachments` (`id`, `pop3_fetch_log_id`, `filename`, `status`) VALUES "
            "(30, ?, 'm4.xml', 'error')",
            {id["M4"]});
  EmailLogFilter f;
  f.BetriebID = e.betrieb;
  // Five mails at two per page fill three pages; the fourth is past the end.
  f.PerPage = 2;
  const std::vector<std::vector<std::string>> seiten{{"M2", "M4"}, {"M3", "M1"}, {"M5"}, {}};
  for (size_t i = 0; i < seiten.size(); ++i) {
    f.Page = int64_t(i) + 1;
    const EmailLogSeite s = repo.ListIncomingEmailLogs(f);
    std::vector<std::string> betreffe;
    for (const auto& l : s.Rows) betreffe.push_back(l.Subject.value_or(""));
    EXPECT_EQ(betreffe, seiten[i]) << "Seite " << f.Page;
    // On MariaDB the total travels with the rows. Page 4 has none, so there the number comes from
    // a separate count.
    EXPECT_EQ(s.Total, 5) << "Seite " << f.Page;
    for (const auto& l : s.Rows) {
      std::vector<std::string> anh;
      for (const auto& a : l.Attachments) {
        anh.push_back(a.Filename);
        EXPECT_EQ(a.Pop3FetchLogID, l.ID);
      }
      // "eins.pdf" has id 10 and "zwei.pdf" id 20; they were inserted the other way round, so the
      // listing has to sort them by id.
      const std::map<std::string, std::vector<std::string>> soll{{"M1", {"eins.pdf", "zwei.pdf"}}, {"M4", {"m4.xml"}}};
      const auto it = soll.find(*l.Subject);
      EXPECT_EQ(anh, it == soll.end() ? std::vector<std::string>{} : it->second) << *l.Subject;
      // M3 points to the link that leaves the folder, and c.eml of M4 was never written; the
      // others share the intact a.eml.
      const std::string hashSoll = *l.Subject == "M3" ? "unknown" : *l.Subject == "M4" ? "missing" : "ok";
      EXPECT_EQ(l.EmlHashStatus, hashSoll) << *l.Subject;
    }
  }
}

// Here the total is counted by a statement of its own on every page, and the sort keys are
// compared as the text SQLite stores.
TEST(Postfach, EmailSeiteSQLite) {
  Frisch f;
  Eingang e(f.db);
  emailSeite(e);
}

// Covers the other branch of the listing, where the total comes from a window count inside the
// page's statement.
TEST(Postfach, EmailSeiteMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  emailSeite(e);
}

TEST(Postfach, DreiNachrichtenSQLite) {
  Frisch f;
  Eingang e(f.db);
  dreiNachrichten(e);
}

TEST(Postfach, DreiNachrichtenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  dreiNachrichten(e);
}

// An invalid signature with "reject" set: raw copy kept, nothing taken
// over; an opaque-signed mail gives its attachments from the signed content.
TEST(Postfach, SmimeAblehnungUndOpakeSignatur) {
  testutil::Dovecot dc;
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  Frisch fr;
  Eingang e(fr.db);
  // The third mode, beside "ssl" and "none" in the other tests.
  Postfach p(dc, e, "tls");
  // The parentheses make the redirection hold for the whole command, also when it is a chain with
  // "&&".
  auto sh = [&](const std::string& c) {
    return std::system(("cd '" + p.werk.path().string() + "' && (" + c + ") >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Test CA' -keyout ca.key -out ca.pem"), 0);
  // The signer's certificate names the address that the mails below give as sender.
  testutil::writeFile(p.werk.path() / "ext.cnf", "subjectAltName=email:rechnung@lieferant.example\n");
  ASSERT_EQ(sh("openssl req -newkey rsa:2048 -nodes -subj '/CN=Lieferant' -keyout s.key -out s.csr && openssl x509 "
               "-req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile ext.cnf -out s.pem"),
            0);
  // The signer's certificate is issued by this CA, so trusting the CA is what lets the intact
  // signature count as valid.
  settings::Set(e.db, "smime_trusted_certs", testutil::readFile(p.werk.path() / "ca.pem"));
  settings::Set(e.db, "smime_reject_invalid", "1");
  // The inner entity: the body of a mail made by Python, with its headers.
  auto signiert = [&](const std::string& nr, const std::string& flags) {
    // Cutting at the first Content-Type drops From, To, Subject and Date, so only the MIME entity
    // itself is signed. The sender and subject are put in front again after signing.
    std::string m = p.mail("Signiert", {{"rechnung.xml", ubl(nr)}});
    size_t ct = m.find("Content-Type:");
    testutil::writeFile(p.werk.path() / "teil.eml", m.substr(ct));
    // Without flags openssl writes multipart/signed, where the content stays readable beside the
    // signature; with -nodetach the content lies inside the CMS object and has to be taken out of
    // it first.
    EXPECT_EQ(sh("openssl cms -sign -signer s.pem -inkey s.key " + flags + " -in teil.eml -out sig.eml"), 0);
    return "From: rechnung@lieferant.example\r\nSubject: Signiert " + nr + "\r\n" +
           testutil::readFile(p.werk.path() / "sig.eml");
  };
  std::string veraendert = signiert("RE-1", "");
  size_t pos = veraendert.find("Anbei unsere");
  ASSERT_NE(pos, std::string::npos);
  // One letter changes after signing, "Anbei" to "anbei". Length and MIME structure stay intact,
  // so only the signature check can notice it.
  veraendert[pos] = 'a';
  dc.einliefern(veraendert);
  dc.einliefern(signiert("RE-2", "-nodetach"));
  Pop3FetchResult r = p.abruf();
  // A rejected mail does not make the run fail: the dialogue ended properly and the other mail was
  // imported.
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Imported, 1);
  // The subjects end in RE-1 and RE-2, so row 0 is the altered mail and row 1 the opaque one.
  auto rows = e.db.query("SELECT `status`, `smime_status`, `eml_path`, `message`, `smime_info` FROM `pop3_fetch_log` "
                         "ORDER BY `subject`");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get<std::string>(0), "rejected");
  EXPECT_EQ(rows[0].get<std::string>(1), "invalid");
  EXPECT_FALSE(rows[0].at(2).isNull());
  EXPECT_TRUE(rows[0].get<std::string>(3).starts_with("Nicht übernommen: S/MIME-Signatur ungültig – "));
  EXPECT_EQ(rows[1].get<std::string>(0), "imported");
  EXPECT_EQ(rows[1].get<std::string>(1), "valid");
  EXPECT_TRUE(rows[1].get<std::string>(4).starts_with("Unterzeichner: Lieferant <rechnung@lieferant.example>"));
  // The one row belongs to RE-2; attachments of a rejected mail are not recorded.
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `pop3_fetch_attachments`"), 1);
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices` WHERE `invoice_number` = 'RE-2'"), 1);
}

// Failures of the account itself are stamped "error"; the password never
// shows in the message.
TEST(Postfach, KontoFehler) {
  testutil::Dovecot dc;
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  Frisch fr;
  Eingang e(fr.db);
  Postfach p(dc, e, "none");
  // An empty box with the right password comes first, so the failures below stem from the changed
  // credentials and not from the setup.
  EXPECT_EQ(p.abruf().Message, "0 Rechnung(en) importiert, 0 bereits bekannt, 0 geprüft.");
  // The account itself stays; only its stored password goes.
  e.db.exec("DELETE FROM `encrypted_credentials`");
  Pop3FetchResult r = p.abruf();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Kein Passwort hinterlegt.");
  EXPECT_EQ(e.db.queryRow("SELECT `last_status` FROM `pop3_accounts`").get<std::string>(0), "error");
  // A wrong password under the account's own service name lets the run get as far as the login,
  // which the server refuses.
  geheim::Set set;
  set["password"] = "falsch";
  geheim::Schreiben(e.db, kKey, finance::Pop3CredentialServiceName(p.konto), set);
  r = p.abruf();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message.find("falsch"), std::string::npos) << r.Message;
  // The message still names the command that failed, with its argument masked.
  EXPECT_NE(r.Message.find("PASS ***"), std::string::npos) << r.Message;
  // An id that belongs to no account gives a result with a message, not an exception.
  EXPECT_EQ(FetchPop3Account(e.db, kKey, "", p.repo, p.konto + 5).Message, "POP3-Konto nicht gefunden.");
}

// Two runs of one box at the same time take each message once; a message
// above the limit is skipped with a hint and not read again.
TEST(Postfach, ParalleleLaeufeUndGrosseNachricht) {
  testutil::Dovecot dc;
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  Frisch fr;
  Eingang e(fr.db);
  Postfach p(dc, e);
  for (int i = 1; i <= 6; ++i) dc.einliefern(p.mail("R" + std::to_string(i), {{"r.xml", ubl("RE-P" + std::to_string(i))}}));
  // Base64 turns 300000 bytes into about 400000, well above the limit of 200000 set below.
  dc.einliefern(p.mail("Gross", {{"gross.pdf", "%PDF-1.4\n" + std::string(300000, 'x')}}));
  Pop3Grenzen g;
  g.NachrichtMax = 200000;
  Pop3FetchResult a, b;
  std::thread t1([&] { a = p.abruf(g); });
  std::thread t2([&] { b = p.abruf(g); });
  t1.join();
  t2.join();
  // Either thread may win the claim, so both outcomes count. The runs have to overlap for this,
  // and the winner has seven mails to go through while the other one starts.
  const bool einerLief = (a.OK && b.Message == "Der Abruf dieses Kontos läuft bereits.") ||
                         (b.OK && a.Message == "Der Abruf dieses Kontos läuft bereits.");
  EXPECT_TRUE(einerLief) << a.Message << " / " << b.Message;
  const Pop3FetchResult& lief = a.OK ? a : b;
  EXPECT_EQ(lief.Imported, 6);
  EXPECT_NE(lief.Message.find("Hinweise: Nachricht #"), std::string::npos) << lief.Message;
  EXPECT_NE(lief.Message.find("größer als"), std::string::npos) << lief.Message;
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`"), 6);
  // Six invoices but seven rows: the oversized mail is logged as well, which is why the next run
  // counts it as known.
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `pop3_fetch_log`"), 7);
  Pop3FetchResult c = p.abruf(g);
  EXPECT_EQ(c.Message, "0 Rechnung(en) importiert, 7 bereits bekannt, 7 geprüft.");
}

// The peak resident memory of this process since the last reset, in KiB;
// the reset goes through /proc/self/clear_refs.
long spitzeKiB(bool zuruecksetzen) {
  // Writing "5" sets the peak back to the memory resident at this moment.
  if (zuruecksetzen) testutil::writeFile("/proc/self/clear_refs", "5");
  std::istringstream in(testutil::readFile("/proc/self/status"));
  // The line reads "VmHWM:", blanks, a number and "kB". stol skips the blanks and stops at the
  // unit.
  for (std::string z; std::getline(in, z);)
    if (z.starts_with("VmHWM:")) return std::stol(z.substr(6));
  // No such line was found; the caller's check for a value above 0 fails then.
  return -1;
}

// Python writes n mails straight into the maildir (on every core: the
// email package takes some 30 ms for each), each with the e-invoice
// rechnung-<i>.xml of the folder and a photo of random bytes, about 1 MB
// in all.
const char* kGrossePython = R"(import multiprocessing, os, sys, time
from email.message import EmailMessage
import email.policy
ordner, maildir, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
def mail(i):
    m = EmailMessage(policy=email.policy.SMTP)
    m['From'] = 'Lieferant <rechnung@lieferant.example>'
    m['To'] = 'rechnungen@werkstatt.example'
    m['Subject'] = 'Rechnung %d' % i
    m['Date'] = 'Fri, 20 Nov 2026 10:15:02 +0100'
    m.set_content('Anbei unsere Rechnung und ein Foto der Lieferung.')
    m.add_attachment(open(os.path.join(ordner, 'rechnung-%d.xml' % i), 'rb').read(), maintype='application',
                     subtype='xml', filename='rechnung-%d.xml' % i)
    m.add_attachment(os.urandom(740000), maintype='image', subtype='jpeg', filename='lieferung.jpg')
    name = '%d.M%dP%d.gross:2,' % (int(time.time()), i, os.getpid())
    tmp = os.path.join(maildir, 'tmp', name)
    with open(tmp, 'wb') as f:
        f.write(bytes(m))
    os.chown(tmp, 65534, 65534)
    os.rename(tmp, os.path.join(maildir, 'cur', name))
with multiprocessing.Pool() as pool:
    pool.map(mail, range(1, n + 1))
)";

// 500 mails of about 1 MB in one run: each becomes what a single mail
// becomes (one invoice, one log row with its raw copy, one attachment row),
// and the run holds one mail at a time, not the box.
TEST(Postfach, FuenfhundertGrosseNachrichtenInEinemLauf) {
  testutil::Dovecot dc;
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  Frisch fr;
  Eingang e(fr.db);
  Postfach p(dc, e);
  constexpr int kMails = 500;
  const auto t0 = std::chrono::steady_clock::now();
  // The script reads one file per mail, so mail 17 carries the invoice RE-G17 from
  // rechnung-17.xml.
  for (int i = 1; i <= kMails; ++i)
    testutil::writeFile(p.werk.path() / ("rechnung-" + std::to_string(i) + ".xml"), ubl("RE-G" + std::to_string(i)));
  testutil::writeFile(p.werk.path() / "gross.py", kGrossePython);
  // The script writes each mail under tmp and then renames it into cur, so the server does not see
  // a half-written one.
  const std::string cmd = "python3 '" + (p.werk.path() / "gross.py").string() + "' '" + p.werk.path().string() +
                          "' '" + dc.maildir().string() + "' " + std::to_string(kMails);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // What was delivered, read before the run (the server renames the files
  // when it marks them seen).
  std::set<std::string> geliefert;
  for (const auto& f : fs::directory_iterator(dc.maildir() / "cur"))
    geliefert.insert(sha256Hex(testutil::readFile(f.path())));
  // The random photo makes each mail unique, so 500 different hashes also show that 500 files
  // arrived.
  ASSERT_EQ(geliefert.size(), size_t(kMails));

  // The measure itself: 32 MiB touched after a reset show in the peak.
  const long leer = spitzeKiB(true);
  ASSERT_GT(leer, 0);
  {
    // Filling the vector touches all its pages; memory merely reserved would not count as
    // resident.
    std::vector<char> probe(32u << 20, 1);
    // The bound is 32768 - 256 = 32512 KiB, which leaves some slack for pages released meanwhile.
    // Printing an element keeps the vector in use, so it cannot be optimised away.
    EXPECT_GE(spitzeKiB(false) - leer, 32 * 1024 - 256) << int(probe[probe.size() / 2]);
  }
  // A second reset, after the probe has been freed, keeps its 32 MiB out of the measurement.
  const long vorher = spitzeKiB(true);
  const auto start = std::chrono::steady_clock::now();
  Pop3FetchResult r = p.abruf();
  const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read right after the run, before the checks below allocate memory of their own. The limit they
  // apply is 64 MiB above the level before the run, while the whole box would need about 500.
  const long spitze = spitzeKiB(false);
  // The times are only printed; no limit is set on them, as they depend on the machine.
  std::printf("500 Nachrichten: %.1f s, Spitze %.1f MiB über dem Stand vorher; Aufbau %.1f s\n", sekunden,
              double(spitze - vorher) / 1024.0, std::chrono::duration<double>(start - t0).count());
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "500 Rechnung(en) importiert, 0 bereits bekannt, 500 geprüft.");
  // One mail of a megabyte in its copies at a time, far from the 500 MB of the box.
  EXPECT_LT(spitze - vorher, 64 * 1024) << "KiB";

  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`"), kMails);
  // Counting distinct numbers shows that no invoice was doubled in place of a lost one.
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(DISTINCT `invoice_number`) FROM `incoming_invoices` WHERE "
                                 "`invoice_number` LIKE 'RE-G%'"),
            kMails);
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'upload' AND `entity_type` = "
                                 "'incoming_invoice'"),
            kMails);
  // Each log row: imported, its own raw copy as received, one attachment
  // row naming the invoice made from its XML (the photo is no invoice).
  auto logs = e.db.query(
      "SELECT l.`subject`, l.`status`, l.`eml_path`, l.`eml_sha256`, COUNT(a.`id`), MIN(a.`status`), "
      "MIN(a.`filename`), MIN(i.`invoice_number`) FROM `pop3_fetch_log` l LEFT JOIN `pop3_fetch_attachments` a ON "
      "a.`pop3_fetch_log_id` = l.`id` LEFT JOIN `incoming_invoices` i ON i.`id` = a.`incoming_invoice_id` GROUP BY "
      "l.`id`, l.`subject`, l.`status`, l.`eml_path`, l.`eml_sha256`");
  ASSERT_EQ(logs.size(), size_t(kMails));
  std::set<std::string> pfade;
  for (const auto& l : logs) {
    // "Rechnung 17" gives "17", which ties the row to its file name and its invoice number.
    const std::string nr = l.get<std::string>(0).substr(std::string("Rechnung ").size());
    SCOPED_TRACE(l.get<std::string>(0));
    EXPECT_EQ(l.get<std::string>(1), "imported");
    // With exactly one attachment row the MIN columns of the query are simply that row's values.
    EXPECT_EQ(l.get<int64_t>(4), 1);
    EXPECT_EQ(l.get<std::string>(5), "ok");
    EXPECT_EQ(l.get<std::string>(6), "rechnung-" + nr + ".xml");
    EXPECT_EQ(l.opt<std::string>(7).value_or(""), "RE-G" + nr);
    const fs::path roh = uploadpath::Resolve(p.up.path(), l.get<std::string>(2));
    // The photo's 740000 bytes alone take about 1012600 in base64 with line ends, so a truncated
    // copy would fall below the bound.
    EXPECT_GT(fs::file_size(roh), 1000000u);
    EXPECT_EQ(sha256Hex(testutil::readFile(roh)), l.get<std::string>(3));
    // The hash in the row matches the stored file, and here also one of the files delivered, so
    // nothing was altered on the way through the server.
    EXPECT_TRUE(geliefert.count(l.get<std::string>(3))) << "nicht byte für byte wie geliefert";
    pfade.insert(l.get<std::string>(2));
  }
  // A path used twice would mean that one raw copy had overwritten another.
  EXPECT_EQ(pfade.size(), size_t(kMails));

  r = p.abruf();
  EXPECT_EQ(r.Message, "0 Rechnung(en) importiert, 500 bereits bekannt, 500 geprüft.");
}

// Two processes fetching the same box on MariaDB: each mail becomes one
// invoice and one log row, whichever process took it.
TEST(Postfach, ZweiProzesseMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::Dovecot dc;
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  MariaFrisch fr(srv);
  Eingang e(fr.db);
  Postfach p(dc, e);
  constexpr int kMails = 20;
  for (int i = 1; i <= kMails; ++i)
    dc.einliefern(p.mail("R" + std::to_string(i), {{"r.xml", ubl("RE-Z" + std::to_string(i))}}));
  // Created before the fork, so that both processes hold its ends; the child sends its result back
  // through it.
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    // Its own connection: the parent's is not shared across the fork.
    ::close(rohr[0]);
    // Starts as a complete failure answer. If an exception is thrown, its text is appended as the
    // third field and the parent can still split the answer.
    std::string antwort = "0|0|";
    try {
      db::DB eigene = fr.open();
      auto repo = NeuesIncomingInvoiceRepository(eigene, p.up.path().string());
      Pop3FetchResult r = FetchPop3Account(eigene, kKey, p.up.path().string(), repo, p.konto, 7, {});
      // For example "1|20|" followed by the message of the run.
      antwort = std::string(r.OK ? "1" : "0") + "|" + std::to_string(r.Imported) + "|" + r.Message;
    } catch (const std::exception& ex) {
      antwort += ex.what();
    }
    // The child then leaves through _exit, which runs no destructors: the temporary folders and
    // the server still belong to the parent. A short write gives exit code 2.
    const ssize_t n = ::write(rohr[1], antwort.data(), antwort.size());
    ::_exit(n == ssize_t(antwort.size()) ? 0 : 2);
  }
  ::close(rohr[1]);
  // Runs while the child is fetching, so both processes compete for the claim in the database.
  Pop3FetchResult hier = p.abruf();
  std::string dort;
  char puffer[4096];
  // read reports the end only once all write ends are closed, so the parent had to close its own
  // before this loop.
  for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) dort.append(puffer, size_t(n));
  ::close(rohr[0]);
  int st = 0;
  ::waitpid(kind, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  const auto teile = split(dort, '|');
  ASSERT_GE(teile.size(), 3u) << dort;
  const bool dortOK = teile[0] == "1";
  const int dortImportiert = std::stoi(teile[1]);
  // The message is cut out by position because it may contain "|" itself: in "1|20|..." it starts
  // at 1 + 2 + 2 = 5.
  const std::string dortText = dort.substr(teile[0].size() + teile[1].size() + 2);
  // Each run either worked or found the other one running.
  const std::string laeuft = "Der Abruf dieses Kontos läuft bereits.";
  EXPECT_TRUE(hier.OK || hier.Message == laeuft) << hier.Message;
  EXPECT_TRUE(dortOK || dortText == laeuft) << dortText;
  EXPECT_TRUE(hier.OK || dortOK) << hier.Message << " / " << dortText;
  // If the runs overlap, one imports 20 and the other is skipped and counts 0. If they follow each
  // other, both are OK and the second imports 0. The sum is 20 either way.
  EXPECT_EQ((hier.OK ? hier.Imported : 0) + (dortOK ? dortImportiert : 0), kMails) << hier.Message << " / " << dortText;
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`"), kMails);
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(DISTINCT `invoice_number`) FROM `incoming_invoices`"), kMails);
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `pop3_fetch_log`"), kMails);
  // By now no claim of either process may be left, or this run would be skipped.
  Pop3FetchResult danach = p.abruf();
  EXPECT_EQ(danach.Message, "0 Rechnung(en) importiert, " + std::to_string(kMails) + " bereits bekannt, " +
                                std::to_string(kMails) + " geprüft.");
}

}  // namespace ein_postfach

// The hash check of a raw copy read before: any change after the reading is
// seen, also one of the same size, right after the reading or later.
TEST(Postfach, RohkopieGepruefteAenderungenBleibenSichtbar) {
  Frisch fr;
  Eingang e(fr.db);
  testutil::TempDir up;
  auto repo = NeuesIncomingInvoiceRepository(e.db, up.path().string());
  const std::string pfad = "uploads/betriebe/incoming_emails/a.eml";
  const std::filesystem::path datei = uploadpath::Resolve(up.path(), pfad);
  // No run has stored anything here, so the folders of the raw copy do not exist yet.
  std::filesystem::create_directories(datei.parent_path());
  // Both texts have 4096 bytes and differ only in the last one, so the size cannot give the change
  // away.
  const std::string a(4096, 'a'), b = std::string(4095, 'a') + "b";
  testutil::writeFile(datei, a);
  // The file is less than two seconds old, so its hash is not kept and the next check reads the
  // file again.
  EXPECT_EQ(repo.verifyEmailArchive(pfad, sha256Hex(a)), "ok");
  testutil::writeFile(datei, b);
  EXPECT_EQ(repo.verifyEmailArchive(pfad, sha256Hex(a)), "mismatch") << "gleich groß, gleich danach";
  // A file unchanged for a while is read once and then known.
  testutil::writeFile(datei, a);
  // A hash is kept once the whole seconds of change and reading differ by at least 2. After 2.1
  // seconds that holds at any fraction: changed at 10.95 and read at 13.05 gives 10 + 2 <= 13.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // This check reads the file and keeps the hash; the next one answers from the kept entry.
  EXPECT_EQ(repo.verifyEmailArchive(pfad, sha256Hex(a)), "ok");
  EXPECT_EQ(repo.verifyEmailArchive(pfad, sha256Hex(a)), "ok");
  // Rewriting changes the file's change time, so the kept entry no longer matches and is dropped.
  testutil::writeFile(datei, b);
  EXPECT_EQ(repo.verifyEmailArchive(pfad, sha256Hex(a)), "mismatch") << "gleich groß, nach dem Merken";
  // The new hash has to be that of the present content, not merely different from the old one.
  EXPECT_EQ(repo.verifyEmailArchive(pfad, sha256Hex(b)), "ok");
  std::filesystem::remove(datei);
  // The look at the file comes before any kept hash is used, so a deleted copy is reported as
  // missing.
  EXPECT_EQ(repo.verifyEmailArchive(pfad, sha256Hex(b)), "missing");
}
