// The turn of the year as a business meets it: an installation of 2026
// whose clock runs from 31.12. 23:59 to 01.01. 00:01 (Berlin). Invoice,
// hand booking, payment and the automatic standing order of 1 January go
// through, the first of them creates the fiscal year 2027, and the
// scheduler runs each daily job once after midnight.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "common/uhr.h"
#include "cronjobs/cronjobs.h"
#include "scheduler/scheduler.h"
#include "settings/settings.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

// Sets up the state of 31 December on top of BelegBasis. The accounts come first because the
// business, the standing order and the later hand booking refer to their ids, and the subscription
// product has to exist before the subscription that names it.
struct Jahreswechsel : testbasis::BelegBasis {
  int64_t bank = 0, miete = 0;
  explicit Jahreswechsel(const testutil::MariaDBServer* maria) : BelegBasis(maria) {
    buchhaltung();
    // Installed in 2026: that year only.
    db.exec("DELETE FROM `fiscal_years` WHERE `name` <> '2026'");
    // The account is added only where the chart of accounts lacks it; its id is then looked up by
    // number in either case.
    if (zahl("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '1200'") == 0)
      db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
              "('1200', 'Bank', 'asset', 'bank')");
    bank = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'");
    miete = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4210'");
    // The prefix and the five digits give the invoice number checked later, RE2027-00001.
    db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ?, `invoice_prefix` = 'RE', `invoice_digits` = 5 "
            "WHERE `id` = ?",
            {bank, a});
    // Money in the bank from 2026, and the rent as a standing order due on 1 January.
    db.exec("INSERT INTO `recurring_bookings` (`betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
            "`amount`, `interval_months`, `start_date`, `next_due_date`, `auto_book`) VALUES (?, 'Miete Werkstatt', ?, "
            "?, 500, 1, '2026-01-01', '2027-01-01', 1)",
            {a, miete, bank});
    // A subscription billed automatically and rental billing switched on, so
    // that every daily job is due.
    const int64_t produkt =
        db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `tax_rate`, "
                "`billing_period`) VALUES (?, 'ABO-1', 'Wartung', 10, 19, 'month')",
                {a})
            .lastInsertId;
    db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
            "`start_date`, `end_date`, `status`, `auto_billing`) VALUES (?, 'ABO-1', ?, ?, '2026-01-01', "
            "'2026-12-31', 'aktiv', 1)",
            {a, kunde, produkt});
    db.exec("INSERT INTO `rental_settings` (`betrieb_id`, `auto_interval`) VALUES (?, 'monthly')", {a});
    // Switches the scheduler on and sets all four job times to midnight, so the jobs are due as
    // soon as the new day has begun.
    for (const auto& [k, v] : std::map<std::string, std::string>{{"scheduler_enabled", "1"},
                                                                 {"scheduler_backup_time", "00:00"},
                                                                 {"scheduler_betrieb_time", "00:00"},
                                                                 {"scheduler_abo_time", "00:00"},
                                                                 {"scheduler_rental_time", "00:00"}})
      settings::Set(db, k, v);
    // Each ran on 31 December.
    for (const char* key : {"backup", "betrieb_tasks", "subscription_auto", "rental_auto"})
      settings::Set(db, std::string("scheduler_last_run_") + key, "2026-12-31 00:00:30");
  }
  // Returns the first flash, or an empty string if there is none, so a missing message fails a
  // comparison instead of breaking the test.
  std::string flashText() {
    auto m = testbasis::flashes(chef);
    return m.empty() ? "" : m.front();
  }
};

class JahreswechselBeide : public testbasis::AufBeidenDatenbanken<Jahreswechsel> {};

// The steps build on each other and their order matters: the clock passes midnight, the
// scheduler's standing order opens the fiscal year 2027, and the invoice, hand booking and payment
// then post into it. The payment needs the finalised invoice.
TEST_P(JahreswechselBeide, ErsterJanuarBuchtUndDerZeitplanLaeuftEinmal) {
  // The time is given in UTC. Berlin is one hour ahead in winter, so this is one minute before
  // midnight there.
  uhr::FesteZeit zeit("2026-12-31 22:59:00");  // 23:59 in Berlin
  Jahreswechsel& u = stand();
  ASSERT_EQ(u.chef.anmelden("chef").status, 303);

  // The scheduler: the business tasks for real (they book the standing
  // order), the other daily jobs counted.
  scheduler::Scheduler plan;
  plan.DB = u.db;
  plan.Dialect = u.db.dialect();
  // The scheduler reads the same fixed clock as the rest of the program, so moving it with setzen
  // moves both.
  plan.Now = [] { return uhr::jetzt(); };
  std::mutex mu;
  std::map<std::string, int> gelaufen;
  plan.Ausfuehren = [&](const std::string& aktion, int64_t slot) {
    {
      // The lock covers only the counting and is released before the job itself runs.
      std::lock_guard lock(mu);
      ++gelaufen[aktion];
    }
    // under the job's lease, which the scheduler holds
    if (aktion == "betrieb_tasks")
      return cronjobs::DispatchGesperrt(u.db, u.db.dialect(), u.dir.file("sicherung"), "", "", u.dir.file("uploads"),
                                        aktion, slot);
    // Reported as a success without doing anything, so backup, subscription and rental billing are
    // checked for being started once and not for their results.
    return cronjobs::Ergebnis{"=== " + aktion + " ===\nerledigt\n", true};
  };
  plan.Tick();
  // At 23:59 nothing is due, since the fixture recorded a run of every job for 31 December at
  // 00:00:30.
  EXPECT_TRUE(gelaufen.empty());

  zeit.setzen(uhr::jetzt() + std::chrono::minutes(2));  // 00:01 on 1 January
  // In UTC it is 23:01 on 31 December at this point. The check fails if the current day is taken
  // from UTC instead of Berlin time, and the rest of the test would then make no sense.
  ASSERT_EQ(uhr::heuteISO(), "2027-01-01");
  plan.Tick();
  // Comparing the whole map proves both that the four jobs ran exactly once and that no other job
  // was started.
  EXPECT_EQ(gelaufen, (std::map<std::string, int>{
                          {"backup", 1}, {"betrieb_tasks", 1}, {"rental_auto", 1}, {"subscription_auto", 1}}));
  // The stored result has to show success and the standing order of 500,00 €. Only the beginning
  // is compared, so further text may follow.
  const std::string ergebnis = settings::Get(u.db, "scheduler_last_result_betrieb_tasks", "");
  EXPECT_EQ(ergebnis.rfind("ok: === Betriebliche Aufgaben === Überfällige Rechnungen markiert: 0 Wiederkehrende "
                           "Buchungen: 1 gebucht (500,00 €)",
                           0),
            0u)
      << ergebnis;
  zeit.setzen(uhr::jetzt() + std::chrono::minutes(1));
  // At 00:02 the jobs have run for 1 January, and a further tick must not start them again; a
  // second run of the business tasks could book the rent twice.
  plan.Tick();
  EXPECT_EQ(gelaufen.size(), 4u);
  for (const auto& [aktion, n] : gelaufen) EXPECT_EQ(n, 1) << aktion;
  // The fixture left only 2026, so this year was created by the standing order's posting, before
  // any invoice of the new year.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `fiscal_years` WHERE `name` = '2027' AND `start_date` = '2027-01-01' AND "
                   "`end_date` = '2027-12-31'"),
            1);

  // An invoice of 1 January.
  betriebe::DocumentInput in;
  in.DocumentDate = "2027-01-01";
  in.DueDate = "2027-01-15";
  // One table at 1000 net with 19 % VAT, so 1190 gross, which is the amount paid below.
  const int64_t re = u.entwurf("invoice", {{"Tisch aus Eiche", 1, 1000, "", "", 19}}, 0, 0, in);
  auto f = u.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/finalize");
  EXPECT_EQ(f.status, 303);
  u.flashText();
  EXPECT_EQ(u.feld(re, "document_number"), "RE2027-00001");
  // Finalising has to post the receivable exactly once.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'invoice_receivable' AND `source_id` = ?", {re}),
            1);

  // A hand booking of the day.
  auto h = u.chef.postForm("/finance/bookings/new",
                           testbasis::formular({{"booking_date", "2027-01-01"},
                                                {"description", "Neujahrseinlage"},
                                                {"debit_account_id", std::to_string(u.bank)},
                                                {"credit_account_id", std::to_string(u.zahl(
                                                                          "SELECT `id` FROM `chart_of_accounts` "
                                                                          "WHERE `account_number` = '1890'"))},
                                                {"amount", "300"},
                                                {"betrieb_id", std::to_string(u.a)}}));
  EXPECT_EQ(h.status, 303) << h.body;
  // Fetches the message of the hand booking, as was done after finalising, so that the flash read
  // after the payment is the payment's own.
  u.flashText();
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `description` = 'Neujahrseinlage'"), 1);

  // Its payment.
  auto z = u.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/payment",
                           "amount=1190%2C00&payment_date=2027-01-01&method=bank_transfer");
  EXPECT_EQ(z.status, 303);
  const std::string zahlung = u.flashText();
  EXPECT_EQ(zahlung.rfind("success:", 0), 0u) << zahlung;
  // The full 1190,00 € are paid with one payment, which gives one payment booking.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'invoice_payment'"), 1);

  // Everything of 1 January lies in the year the first posting created.
  const int64_t jahr = u.zahl("SELECT `id` FROM `fiscal_years` WHERE `name` = '2027'");
  // Both counts being equal means that no booking of the day lies in another fiscal year.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `booking_date` = '2027-01-01' AND `fiscal_year_id` = ?",
                   {jahr}),
            u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `booking_date` = '2027-01-01'"));
  // Keeps the comparison above from holding with nothing booked: rent, invoice, hand booking and
  // payment make at least four. It is a lower bound because one business event may post several
  // bookings.
  EXPECT_GE(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `booking_date` = '2027-01-01'"), 4);
  // Although several postings fall into 2027, the year may be created automatically only once.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'auto_create' AND `entity_type` = 'fiscal_year'"),
            1);
}

// The two values of Bool run the test once on each of the two databases, with datenbankName giving
// the readable suffix.
INSTANTIATE_TEST_SUITE_P(Datenbanken, JahreswechselBeide, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
