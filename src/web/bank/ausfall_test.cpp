// A statement import that fails in its middle (the disk under the database
// full, the connection to the database server cut): once there is space or
// the server again, without a restart, the page says that the import broke
// off and asks for the file again, its hidden lines are gone, and the next
// upload of the account runs at once.
#include <gtest/gtest.h>

#include "finance/bankimport/bankimport.h"
#include "finance/ledger_testbasis.h"
#include "web/ausfall_testbasis.h"
#include "web/bank/bank_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::Ausfall;
using testbasis::Ausfallschalter;

struct BankWelt : testbasis::Umgebung {
  Browser chef{*this};
  int64_t konto = 0;
  explicit BankWelt(const std::optional<testutil::MariaDBServer>& server) {
    if (server) aufMariaDB(*server, "kh_bankausfall");
    finance::testbasis::prepare(db);
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    konto = eigenesKonto(*this, "Hausbank", "DE89370400440532013000", "1201");
  }
  int64_t zahl(const std::string& sql) const { return db.queryRow(sql).get<int64_t>(0); }
};

// A statement of three parts of the import (5,000 lines each at most).
std::string grosserAuszug() {
  std::string e;
  for (int i = 0; i < 10500; ++i)
    e += camtEintrag(-(i % 900 + 1) / 100.0, "2026-02-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1),
                     "Lieferant", "Position " + std::to_string(i));
  return camtDokument("DE89370400440532013000", e);
}

class BankimportAusfall : public ::testing::TestWithParam<Ausfall> {};

TEST_P(BankimportAusfall, SeiteSagtEsUndDerNaechsteLaeuft) {
  KH_AUSFALL(schalter, ziel);
  BankWelt u(ziel);
  schalter.fuer(u.db, {"bank_import_transactions", "bank_imports", "bank_import_laeufe"});
  const std::string auszug = grosserAuszug();
  const std::vector<std::pair<std::string, std::string>> felder{{"bank_account_id", std::to_string(u.konto)}};

  // The failure comes once the first part is stored.
  schalter.bei("bankimport_teil_gespeichert");
  Antwort erst = mehrteilig(u.chef, "/finance/bank-import/upload", felder, "import_file", "camt-voll.xml", auszug);
  haltepunktAusloesen("", nullptr);
  ASSERT_TRUE(schalter.aktiv()) << "the import ended before its second part: " << erst.status;
  EXPECT_NE(erst.status, 200);
  EXPECT_FALSE(enthaelt(erst.ziel(), "importiert")) << erst.ziel();
  schalter.aus();

  Antwort seite = u.chef.get("/finance/bank-import");
  ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 1000);
  EXPECT_TRUE(enthaelt(seite.body, "„camt-voll.xml“ (Hausbank): Import abgebrochen – bitte die Datei erneut hochladen."))
      << seite.body.substr(0, 3000);
  EXPECT_FALSE(enthaelt(seite.body, "Import läuft:"));
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_transactions`"), 0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_imports`"), 0);

  // A run taken as alive would keep this one waiting, then refuse it.
  Antwort zweit = mehrteilig(u.chef, "/finance/bank-import/upload", felder, "import_file", "camt-voll.xml", auszug);
  ASSERT_EQ(zweit.status, 303) << zweit.body.substr(0, 1000);
  EXPECT_TRUE(enthaelt(zweit.ziel(), "success=10500+Transaktionen+importiert.")) << zweit.ziel();
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_transactions`"), 10500);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_laeufe`"), 0);
  Antwort danach = u.chef.get("/finance/bank-import");
  EXPECT_FALSE(enthaelt(danach.body, "Import abgebrochen")) << danach.body.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Ausfaelle, BankimportAusfall, ::testing::ValuesIn(testbasis::ausfaelle()),
                         testbasis::ausfallName);

// An import silent for more than a minute is taken over by the next upload
// of the account, which discards its run and the lines stored so far; the
// first import's next part then finds its run gone and ends its user's
// request with "Import abgebrochen", not with the failed key of the
// discarded run. The takeover is the next upload itself, started at the
// point where the first has committed its first part (no transaction
// open), after the first's sign of life was put back by two minutes: no
// waiting on time, and the first import waits for nothing the takeover
// holds.
class BankimportUebernahme : public ::testing::TestWithParam<bool> {};

TEST_P(BankimportUebernahme, ErsterHoertImportAbgebrochen) {
  std::optional<testutil::MariaDBServer> server;
  if (GetParam()) {
    KH_REQUIRE_MARIADB(m);
    server = m;
  }
  BankWelt u(server);
  int uebernahmen = 0;
  finance::SaveResult zweiter;
  haltepunktAusloesen("bankimport_teil_gespeichert", [&] {
    // Only the first import's first part; the takeover's own parts pass.
    if (uebernahmen++ > 0) return;
    u.db.exec("UPDATE `bank_import_laeufe` SET `heartbeat` = `heartbeat` - 120");
    finance::BankImportTx t;
    t.Date = "2026-03-01";
    t.Amount = 12.34;
    t.DebtorName = "Kunde";
    t.Reference = "Nach der Übernahme";
    zweiter = finance::BankImportRepository(u.db).SaveDetailed(u.konto, "camt053", "zweit.xml", {t}, 0);
  });
  Antwort erst = mehrteilig(u.chef, "/finance/bank-import/upload", {{"bank_account_id", std::to_string(u.konto)}},
                            "import_file", "camt-lang.xml", grosserAuszug());
  haltepunktAusloesen("", nullptr);
  ASSERT_GE(uebernahmen, 1) << "the import ended before its first part: " << erst.status;
  EXPECT_EQ(zweiter.Stored, 1);
  ASSERT_EQ(erst.status, 303) << erst.body.substr(0, 2000);
  Antwort seite = u.chef.get(erst.ziel());
  EXPECT_TRUE(enthaelt(seite.body, "Import abgebrochen: der Lauf wurde als verwaist verworfen"))
      << seite.body.substr(0, 3000);
  EXPECT_FALSE(enthaelt(seite.body, "FOREIGN KEY")) << seite.body.substr(0, 3000);
  // The takeover's line alone stands; nothing of the first is left.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_transactions`"), 1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_import_laeufe`"), 0);
  EXPECT_EQ(finance::testbasis::bankZaehlerAbweichung(u.db), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, BankimportUebernahme, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "MariaDB" : "SQLite"; });

}  // namespace
}  // namespace kh::web::banktest
