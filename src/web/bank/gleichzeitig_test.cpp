// Eight requests confirm one statement line at the same moment on MariaDB:
// one payment and one booking survive, the others book nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "betriebe/kunden/kunden.h"
#include "finance/bankimport/bankkonten.h"
#include "web/bank/bank_testbasis.h"

namespace kh::web::banktest {
namespace {

TEST(BankGleichzeitig, AchtBestaetigungenEinerZeileBuchenEinmalMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_bankgl");
  finance::testbasis::prepare(u.db);
  auto konto = [&](const char* nr) {
    return u.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  const int64_t a = u.db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
  // The three accounts are found by number because their ids come from the database; they are set
  // on business a before the invoice and the statement line exist.
  u.db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, "
            "`main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {konto("1400"), konto("8400"), konto("1776"), a});
  betriebe::CustomerInput k;
  k.Type = "company";
  k.CompanyName = "Müller KG";
  k.IsActive = true;
  const int64_t kunde = u.srv->Customers->Create(a, "K", 5, k);
  // Net 100 plus tax 19 gives 119 gross, the same amount as the statement line below, so a single
  // confirmation settles the invoice in full.
  const int64_t rechnung =
      u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`customer_id`, `status`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, "
                "'invoice', 'RE-7001', '2026-03-02', ?, 'open', 1, 100, 19, 119)",
                {a, kunde})
          .lastInsertId;
  const int64_t lauf = hausbankMitLauf(u, "m.xml", "2026-03-05 09:00:00").Lauf;
  const int64_t zeile = u.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, "
                                  "`debtor_name`, `reference`, `status`) VALUES (?, '2026-03-04', 119, 'Müller KG', "
                                  "'RE-7001', 'new')",
                                  {lauf})
                            .lastInsertId;
  u.benutzer("chef", R"({"*":true})");
  Browser chef(u);
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  // The page is fetched before the body is built, because the body copies the CSRF token out of
  // the cookie jar.
  chef.get("/finance/bank-import");
  const std::string body = "csrf_token=" + chef.cookies[auth::kCSRFCookie] +
                           "&kind=receivable&target_id=" + std::to_string(rechnung) + "&import_id=" + std::to_string(lauf);
  const std::string pfad = "/finance/bank-import/transactions/" + std::to_string(zeile) + "/confirm-match";

  std::atomic<int> bereit{0};
  // Sized before the threads start and written at one index per thread, so the vector needs no
  // lock.
  std::vector<int> status(8);
  std::vector<std::thread> faeden;
  // The index is captured by value since the loop changes it; the rest is captured by reference
  // and outlives the threads, which are joined below.
  for (int i = 0; i < 8; ++i)
    faeden.emplace_back([&, i] {
      // Copied before the thread reports ready, so the logged-in session is in place and the
      // copying stays outside the race.
      Browser b = chef;  // own cookie jar per thread
      // Start barrier: each thread counts itself and yields until all eight have arrived, so the
      // posts leave close together.
      ++bereit;
      while (bereit < 8) std::this_thread::yield();
      status[size_t(i)] = b.post(pfad, body).status;
    });
  for (auto& f : faeden) f.join();
  // The losers get the same redirect as the winner, so the status codes cannot show who booked;
  // the database counts below decide.
  for (int s : status) EXPECT_EQ(s, 303);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {rechnung}).get<int64_t>(0), 1);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` = ? AND `is_cancelled` = 0",
                          {konto("1201")})
                .get<int64_t>(0),
            1);
  EXPECT_EQ(u.db.queryRow("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {zeile}).get<std::string>(0),
            "booked");
  auto d = u.db.queryRow("SELECT `status`, `paid_amount` FROM `documents` WHERE `id` = ?", {rechnung});
  EXPECT_EQ(d.get<std::string>(0), "paid");
  // A second payment would show here as 238 instead of 119.
  EXPECT_DOUBLE_EQ(d.get<double>(1), 119.0);
}

}  // namespace
}  // namespace kh::web::banktest
