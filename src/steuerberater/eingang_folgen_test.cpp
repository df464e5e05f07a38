// DATEV's incoming batch is what the month posted: a supplier's two down
// payments and the final invoice that deducts both, received in every order
// the days allow, each down payment paid on its own day. Every state an
// order passes through (each in a business of its own) is exported month by
// month and read back by DATEV's rules: the invoice batches with the journal
// without invoices, and the journal alone, move every account as the ledger
// does. So do a § 13b service and its credit note, and an intra-Community
// acquisition and its credit note, in the months they post. SKR03 and
// SKR04, both engines.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/uhr.h"
#include "finance/kontenrahmen.h"
#include "steuerberater/datev_leser_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "vat/lieferanten_folgen_testbasis.h"

namespace kh::steuerberater {
namespace {

using testbasis::monateWieDasHauptbuch;

struct EfBestand {
  std::optional<betriebe::testbasis::Frisch> f;
  std::optional<betriebe::testbasis::MariaFrisch> m;
  db::DB db;
  bool skr04;
  EfBestand(const testutil::MariaDBServer* srv, const std::string& rahmen) : skr04(rahmen == "skr04") {
    if (srv) {
      m.emplace(*srv);
      db = m->db;
    } else {
      f.emplace();
      db = f->db;
    }
    finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
    db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {rahmen});
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
            "'Bank', 'asset', 'bank')",
            {std::string(skr04 ? "1800" : "1200")});
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : std::set<int>{2026, static_cast<int>(uhr::heute().year())}) testutil::geschaeftsjahrAnlegen(db, y);
  }
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  int64_t betrieb(const std::string& name) const {
    const int64_t b = betriebe::testbasis::neuerBetrieb(db, name);
    db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ?, `vat_id` = 'DE811569869' WHERE `id` = ?",
            {konto(skr04 ? "3300" : "1600"), b});
    return b;
  }
};

void folgenWieDasHauptbuch(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  EfBestand s(srv, rahmen);
  const auto d = vat::testbasis::lfDateien();
  testutil::TempDir dir;
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, dir.path().string());
  const int64_t aufwand = s.konto(s.skr04 ? "5900" : "3100"), bank = s.konto(s.skr04 ? "1800" : "1200");
  // Each state an order passes through once, in a business of its own.
  std::set<std::string> zustaende;
  for (const auto& folge : vat::testbasis::lfReihenfolgen())
    for (size_t k = 1; k <= folge.size(); ++k) zustaende.insert(folge.substr(0, k));
  std::vector<std::pair<int64_t, std::vector<std::string>>> betriebe;
  for (const auto& zustand : zustaende) {
    SCOPED_TRACE(zustand);
    const int64_t b = s.betrieb("Empfang " + zustand);
    std::map<char, int64_t> id;
    for (char c : zustand) vat::testbasis::lfSchritt(s.db, repo, b, dir.path(), d, zustand, c, id, aufwand, bank);
    betriebe.push_back({b, {"2026-02", "2026-03", "2026-04"}});
  }

  // A § 13b service at home and its credit note, an intra-Community
  // acquisition and its credit note, each in a month of its own.
  const int64_t b = s.betrieb("Steuerschuldumkehr");
  auto umkehr = [&](const std::string& nr, const std::string& datum, double netto, const std::string& modus,
                    int64_t berichtigt) {
    betriebe::eingang::IncomingInvoiceInput in;
    in.VendorName = modus == "eu_acquisition" ? "Studio Nord ApS" : "Bau Süd GmbH";
    in.VendorVatID = modus == "eu_acquisition" ? "DK12345678" : "";
    in.InvoiceNumber = nr;
    in.InvoiceDate = datum;
    in.TotalNet = in.TotalGross = netto;
    in.ExpenseAccountID = aufwand;
    in.ReverseChargeMode = modus;
    in.ReverseChargeRate = 19;
    const int64_t id = repo.insertRaw(b, in);
    if (berichtigt > 0) repo.SetCancelTarget(id, berichtigt);
    repo.Book(id, 1);
    return id;
  };
  const int64_t rc = umkehr("RC-1", "2026-05-10", 1000, "rc13b_inland", 0);
  umkehr("RC-1-G", "2026-06-10", -400, "rc13b_inland", rc);
  const int64_t eu = umkehr("EU-1", "2026-07-10", 1000, "eu_acquisition", 0);
  umkehr("EU-1-G", "2026-08-10", -400, "eu_acquisition", eu);
  betriebe.push_back({b, {"2026-05", "2026-06", "2026-07", "2026-08"}});
  monateWieDasHauptbuch(s.db, s.skr04, betriebe);
}

TEST(EingangFolgen, JedeReihenfolgeWieDasHauptbuchInDatev) {
  for (const char* rahmen : {"skr03", "skr04"}) folgenWieDasHauptbuch(nullptr, rahmen);
}
TEST(EingangFolgen, JedeReihenfolgeWieDasHauptbuchInDatevAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) folgenWieDasHauptbuch(&srv, rahmen);
}

}  // namespace
}  // namespace kh::steuerberater
