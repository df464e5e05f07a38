// A mailbox run (`FetchPop3Account`: listing, retrieval, S/MIME check, MIME
// reading, log rows) over plain POP3 from a private Dovecot on loopback,
// beside curl retrieving the same messages on one connection in the same
// run. Goal: half of curl's rate. Root only (Dovecot).
// Usage: postfach_abruf [messages, default 1000] [KB each, default 1024]
//        ["rechnung": each message with an e-invoice attachment]
#include <chrono>
#include <cstdio>
#include <string>

#include "betriebe/eingang/postfach.h"
#include "betriebe/stamm/betrieb.h"
#include "common/base64.h"
#include "db/db.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "finance/pop3_accounts.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "testutil/dovecot.h"

using namespace kh;
using Uhr = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int kb = argc > 2 ? std::atoi(argv[2]) : 1024;
  const bool mitRechnung = argc > 3 && std::string(argv[3]) == "rechnung";
  testutil::Dovecot dc;
  if (!dc.laeuft) {
    std::fprintf(stderr, "%s\n", dc.grund.c_str());
    return 1;
  }
  // Messages of the given size: a text body in lines of 76 characters;
  // with "rechnung", a multipart with the text and an e-invoice of its own
  // number as XML attachment, so that every message becomes an invoice and
  // leaves its raw copy.
  std::string zeile(76, 'x');
  zeile += "\r\n";
  std::string rumpf;
  while (rumpf.size() < size_t(kb) * 1024) rumpf += zeile;
  for (int i = 0; i < n; ++i) {
    std::string kopf = "From: a@lieferant.example\r\nSubject: Nachricht " + std::to_string(i) +
                       "\r\nDate: Fri, 20 Nov 2026 10:15:02 +0100\r\n";
    if (!mitRechnung) {
      dc.einliefern(kopf + "\r\n" + rumpf);
      continue;
    }
    auto d = erechnung::testbasis::rechnung();
    d.DocumentNumber = "P-" + std::to_string(i);
    const std::string xml =
        erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "");
    dc.einliefern(kopf +
                  "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=g\r\n\r\n--g\r\nContent-Type: "
                  "text/plain\r\n\r\n" +
                  rumpf + "--g\r\nContent-Type: application/xml; name=r.xml\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                  base64Encode(xml) + "\r\n--g--\r\n");
  }

  // The anchor: curl reads every message once on one connection. First,
  // untimed, it must give the first and the last message whole (counted
  // through a pipe: its own size counter stays 0 for POP3).
  const std::string curl = "curl -s -u " + dc.benutzer + ":" + dc.passwort + " 'pop3://127.0.0.1:" +
                           std::to_string(dc.port) + "/";
  for (int nr : {1, n}) {
    FILE* aus = ::popen((curl + std::to_string(nr) + "'").c_str(), "r");
    long long bytes = 0;
    static char puffer[1 << 16];
    for (size_t m; aus && (m = std::fread(puffer, 1, sizeof puffer, aus)) > 0;) bytes += static_cast<long long>(m);
    const int ende = aus ? ::pclose(aus) : -1;
    if (ende != 0 || bytes < static_cast<long long>(rumpf.size())) {
      std::fprintf(stderr, "curl scheiterte an Nachricht %d (%d, %lld Bytes)\n", nr, ende, bytes);
      return 1;
    }
  }
  const std::string anker = curl + "[1-" + std::to_string(n) + "]' -o /dev/null";
  const auto a0 = Uhr::now();
  if (std::system(anker.c_str()) != 0) {
    std::fprintf(stderr, "curl scheiterte\n");
    return 1;
  }
  const double ankerS = std::chrono::duration<double>(Uhr::now() - a0).count();

  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("b.db"));
  pruefung::Install(db);
  settings::Set(db, "outbound_internal_hosts", "1");  // the server listens on loopback
  betriebe::BetriebInput bi;
  bi.Name = "Bench GmbH";
  bi.IsActive = true;
  bi.TaxScheme = "standard";
  finance::Pop3AccountInput in;
  in.BetriebID = betriebe::Repository(db).Create(bi);
  in.Name = "Eingang";
  in.Host = "127.0.0.1";
  in.Port = dc.port;
  in.Encryption = "none";
  in.Username = dc.benutzer;
  in.Password = dc.passwort;
  in.IsActive = true;
  const std::string key(64, 'b');
  const int64_t konto = finance::SavePop3Account(db, key, 0, in);
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(db, dir.file("up"));
  const auto t0 = Uhr::now();
  const auto r = betriebe::eingang::FetchPop3Account(db, key, dir.file("up"), repo, konto);
  const double ichS = std::chrono::duration<double>(Uhr::now() - t0).count();
  if (!r.OK || r.Checked != n || (mitRechnung && r.Imported != n)) {
    std::fprintf(stderr, "Abruf: %s\n", r.Message.c_str());
    return 1;
  }
  std::printf("%d Nachrichten zu %d KB%s\n", n, kb, mitRechnung ? ", je eine E-Rechnung im Anhang" : "");
  std::printf("Postfachabruf: %.2f s, %.0f Nachrichten/s\n", ichS, n / ichS);
  std::printf("curl POP3:     %.2f s, %.0f Nachrichten/s\n", ankerS, n / ankerS);
  std::printf("Anteil: %.2f (Ziel 0.5)\n", ankerS / ichS);
  return 0;
}
