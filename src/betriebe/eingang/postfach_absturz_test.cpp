// A mailbox run killed with SIGKILL at random moments: afterwards one more
// run completes the box, and every mail has become exactly one invoice and
// one log row; no mail is lost and none is taken twice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "betriebe/eingang/eingang_testbasis.h"
#include "betriebe/eingang/postfach.h"
#include "common/base64.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "finance/pop3_accounts.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/dovecot.h"
#include "testutil/kind.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_postfach_absturz {

// A parent test delivers mails and starts KindProzess as a child process that fetches the box
// without end until it is killed. Both sides work on the same database file, uploads folder and
// account, which reach the child through environment variables. After the last round the parent
// runs one fetch itself and compares the log and invoice rows with the number of mails delivered.
// The parent saves the account with this key and the child fetches with it, so the two must use
// the same one.
const std::string kSchluessel = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

// With the default of 600 seconds, the next child and the final run would still find the killed
// run's claim and end at once without fetching.
Pop3Grenzen ohneSperrfrist() {
  Pop3Grenzen g;
  g.LaufVerfall = std::chrono::seconds(0);  // a killed run leaves no claim behind
  return g;
}

// Without the variable the test skips, since an ordinary run of the suite would otherwise never
// leave the loop below.
TEST(PostfachAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_POSTFACH_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const std::string uploads = std::getenv("KH_POSTFACH_KIND_UPLOADS");
  const int64_t konto = std::stoll(std::getenv("KH_POSTFACH_KIND_KONTO"));
  auto repo = NeuesIncomingInvoiceRepository(db, uploads);
  for (;;) FetchPop3Account(db, kSchluessel, uploads, repo, konto, 0, ohneSperrfrist());
}

TEST(PostfachAbsturz, SigkillWaehrendDesAbrufs) {
  testutil::Dovecot dc;
  if (!dc.laeuft) GTEST_SKIP() << dc.grund;
  Frisch f;
  Eingang e(f.db);
  testutil::TempDir up;
  // Dovecot listens on loopback: the administrators allow inside hosts.
  settings::Set(f.db, "outbound_internal_hosts", "1");
  finance::Pop3AccountInput in;
  in.BetriebID = e.betrieb;
  in.Name = "Eingang";
  in.Host = "127.0.0.1";
  in.Port = dc.port;
  in.Encryption = "none";
  in.Username = dc.benutzer;
  in.Password = dc.passwort;
  in.IsActive = true;
  const int64_t konto = finance::SavePop3Account(e.db, kSchluessel, 0, in);
  int n = 0;
  // Each mail carries its own invoice number, RE-K-1, RE-K-2 and so on, so a lost or doubled mail
  // can be told by number at the end.
  auto mail = [&] {
    auto d = erechnung::testbasis::rechnung();
    d.DocumentNumber = "RE-K-" + std::to_string(++n);
    const std::string xml =
        erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "");
    dc.einliefern("From: a@lieferant.example\r\nSubject: " + d.DocumentNumber +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=g\r\n\r\n--g\r\nContent-Type: "
                  "application/xml; name=r.xml\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                  base64Encode(xml) + "\r\n--g--\r\n");
  };
  const std::string datei = f.dir.file("b.db");
  // The sum grows with the first row in either table, which shows that the child has begun to take
  // over mails.
  auto stand = [&] {
    return testutil::zahl(e.db, "SELECT (SELECT COUNT(*) FROM `pop3_fetch_log`) + (SELECT COUNT(*) FROM "
                                "`incoming_invoices`)");
  };
  std::mt19937 rng(1943);
  for (int runde = 0; runde < 12; ++runde) {
    mail();
    mail();
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen(
        "PostfachAbsturz.KindProzess",
        {"KH_POSTFACH_KIND_DB=" + datei, "KH_POSTFACH_KIND_UPLOADS=" + up.path().string(),
         "KH_POSTFACH_KIND_KONTO=" + std::to_string(konto)},
        [&] { return stand() != vorher; }, std::chrono::microseconds(300000), rng);
    // A normal exit means the child ended by itself instead of by the signal, so the round would
    // not have tested a kill.
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  auto repo = NeuesIncomingInvoiceRepository(e.db, up.path().string());
  const Pop3FetchResult r = FetchPop3Account(e.db, kSchluessel, up.path().string(), repo, konto, 0, ohneSperrfrist());
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(e.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  // Twelve rounds of two mails make n = 24.
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `pop3_fetch_log`"), n);
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `pop3_fetch_log` WHERE `status` IN ('error', 'partial_error')"),
            0);
  EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices`"), n);
  // The total alone could hide one invoice missing and another one doubled.
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(testutil::zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices` WHERE `invoice_number` = ?",
                             {"RE-K-" + std::to_string(i)}),
              1)
        << i;
}

}  // namespace ein_postfach_absturz
