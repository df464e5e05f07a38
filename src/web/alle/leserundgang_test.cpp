// Walks every page and download of the route table as an administrator,
// over the demonstration data and with a record of each kind a route
// names, on both engines: a read changes no row. A draft, a second-factor
// secret, a kept file's note or a time stamp made by opening an address
// would be made by any link another site puts before a signed-in user
// (the session cookie goes along with a top-level link). The routes come
// from the route table, the tables compared from the database, so the walk
// grows with both.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "finance/sepa/sepa_queue.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "subscriptions/subscriptions.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// The demonstration data as a running installation keeps them: the default
// accounts of every business provisioned (as start-up does), a PayPal account with
// its bank account (as its page made it on a first view) and a planned transfer in
// the SEPA queue (as the synchronisation queues it). What pages keep in step with
// their sources is then in step, and a read has nothing left to write.
struct LeseStand : rundgang::Demobestand {
  explicit LeseStand(const testutil::MariaDBServer* mariadb = nullptr) : Demobestand(mariadb, "kh_leserundgang") {
    const std::string rahmen = settings::Get(db, "chart_frame", "");
    const auto saetze = settings::VatRateRepository(db).RatePercentList(settings::heute());
    for (const int64_t id : betriebe::AlleBetriebIDs(db)) betriebe::Repository(db).ProvisionAccounts(id, rahmen, saetze);
    const auto neu = [&](const std::string& sql, const db::Params& p) { return db.exec(sql, p).lastInsertId; };
    // A shared customer's personal account, numbered after the provisioning
    // (it carries the receivables key as every debitor account does): no
    // look at a business's form binds it to that business.
    const int64_t debitor = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                "`report_key`) VALUES ('10000', 'Debitor Rundgang', 'asset', 'trade_receivables')",
                                {});
    neu("INSERT INTO `customers` (`customer_number`, `company_name`, `debitor_number`, `debitor_account_id`) VALUES "
        "('K-RUND', 'Rundgang Kunde', '10000', ?)",
        {debitor});
    const int64_t paypalKonto = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) "
                                    "VALUES ('1221', 'PayPal Rundgang', 'asset')",
                                    {});
    neu("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `chart_account_id`) VALUES ('PayPal Rundgang', ?, ?)",
        {betrieb, paypalKonto});
    const auto buchung = db.queryRow("SELECT MIN(`id`) FROM `bookings`").get<int64_t>(0);
    const auto bank = db.queryRow("SELECT MIN(`id`) FROM `bank_accounts` WHERE COALESCE(`account_type`, 'bank') = "
                                  "'bank'")
                          .get<int64_t>(0);
    neu("INSERT INTO `booking_transfers` (`booking_id`, `bank_account_id`, `account_holder`, `iban`, `amount`, "
        "`description`) VALUES (?, ?, 'Empfänger Rundgang', 'DE89370400440532013000', 12.5, 'Rundgang')",
        {buchung, bank});
    EXPECT_EQ(chef.get("/finance/paypal/import").status, 200);
    srv->SepaExports->SyncSepaRequests();
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'booking_transfer'"), 1);
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `paypal_accounts` WHERE `bank_account_id` IS NOT NULL"), 1);
  }
};

class Leserundgang : public testbasis::AufBeidenDatenbanken<LeseStand> {};

TEST_P(Leserundgang, KeineSeiteSchreibt) {
  LeseStand& s = stand();
  // One record of each kind, made before the walk.
  std::map<std::string, int64_t> datensaetze;
  for (const auto& r : s.srv->RoutenInfo)
    if (r.method == "GET" && !r.zugang.datensatz.empty() && !datensaetze.count(r.zugang.datensatz))
      datensaetze[r.zugang.datensatz] = rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb);
  // their statuses as the daily job leaves them
  subscriptions::RefreshStatuses(s.db);
  // The program's own records (the session's activity, the audit entry of a
  // download) are its bookkeeping, not what a page shows; a time stamp that
  // moves is a write.
  const rundgang::Datenbestand bestand(s.db, false, true);
  auto vorher = bestand.stand(s.db);
  size_t gelesen = 0;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty()) werte[r.zugang.datensatzParam] = std::to_string(datensaetze.at(r.zugang.datensatz));
    const std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
    SCOPED_TRACE("GET " + pfad);
    const auto a = s.chef.get(pfad);
    EXPECT_NE(a.status, 500) << a.body.substr(0, 300);
    testbasis::flashes(s.chef);
    if (a.status < 400) ++gelesen;
    const auto nachher = bestand.stand(s.db);
    EXPECT_TRUE(nachher == vorher) << "geschrieben: " << bestand.anders(vorher, nachher);
    vorher = nachher;
  }
  // The walk reached the pages (it would pass on none), and the walker
  // stayed signed in to the end.
  EXPECT_GT(gelesen, 250u);
  EXPECT_EQ(s.chef.get("/dashboard").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Leserundgang, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
