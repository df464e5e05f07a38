/*
 * Checks which accounts an invoice's revenue and VAT reach when its lines carry different tax
 * rates. The shared helper sets up a chart, a fiscal year and a business with its own revenue
 * account for 19 %, looks the accounts up directly, then finalises an invoice and compares the
 * balances of its postings. It runs on SQLite for both charts and on MariaDB for one. A separate
 * table test covers the standard account numbers without a database.
 */
#include <gtest/gtest.h>

#include <map>

#include "betriebe/belege/belege_testbasis.h"
#include "finance/kontenfindung.h"
#include "finance/kontenrahmen.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// The revenue account stored for a VAT rate wins over the chart's standard
// account at finalisation; a rate without one keeps the standard account.
// Both charts, since their numbers differ.
void proRateErloesPruefen(const db::DB& db, const std::string& rahmen) {
  using finance::Kontorolle;
  finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
  // Leaves 2026 as the sole fiscal year, which covers the invoice date used below.
  db.exec("DELETE FROM `fiscal_years`");
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
  // Each lookup runs in its own short transaction, which ends uncommitted when the lambda returns.
  auto standard = [&](Kontorolle r, double satz) {
    db::Tx tx = db.begin();
    return finance::standardKontoID(tx, rahmen, r, satz);
  };
  const int64_t erloes19 = standard(Kontorolle::Erloes, 19), erloes7 = standard(Kontorolle::Erloes, 7),
                ust19 = standard(Kontorolle::Umsatzsteuer, 19), ust7 = standard(Kontorolle::Umsatzsteuer, 7);
  // One missing account (id 0) makes the product 0, so this stops the test before later checks
  // could compare 0 with 0.
  ASSERT_GT(erloes19 * erloes7 * ust19 * ust7, 0) << rahmen;
  const int64_t sonder = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                 "`report_key`, `is_active`) VALUES ('9871', 'Erlöse Sonderbereich', 'revenue', "
                                 "'sales', 1)")
                             .lastInsertId;
  const int64_t forderung = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                    "`report_key`, `is_active`) VALUES ('9872', 'Forderungen', 'asset', "
                                    "'trade_receivables', 1)")
                                .lastInsertId;
  const int64_t betrieb = neuerBetrieb(db, "Laden GmbH");
  // The business default is the standard 19 % account, so the rate's own account has to win over
  // it as well.
  db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, "
          "`main_db_output_vat_account_id` = ? WHERE `id` = ?",
          {forderung, erloes19, ust19, betrieb});
  // Only 19 % gets an entry; 7 % stays without one to exercise the standard account.
  db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `revenue_account_id`) VALUES (?, 19, ?)",
          {betrieb, sonder});

  {
    db::Tx tx = db.begin();
    EXPECT_EQ(finance::resolveRevenueAccountID(tx, betrieb, 1, 19), sonder) << rahmen;
    EXPECT_EQ(finance::resolveRevenueAccountID(tx, betrieb, 1, 7), erloes7) << rahmen;
    // a rate without a revenue account of its own takes none of another
    // rate's: neither the business's default of 19 % nor any other
    EXPECT_EQ(finance::resolveRevenueAccountID(tx, betrieb, erloes19, 5.5), 0) << rahmen;
    EXPECT_EQ(finance::resolveRevenueAccountID(tx, betrieb, 1, 5.5), 0) << rahmen;
  }

  DocumentRepository repo = NeuesDocumentRepository(db);
  DocumentInput in;
  in.CustomerID = neuerKunde(db, "K1", "Kunde KG");
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  // 2 x 100 at 19 % gives 200.00 net and 38.00 VAT, 1 x 50 at 7 % gives 50.00 and 3.50, so the
  // receivable is 291.50.
  in.Items = {belegPos("Ware", 2, 100, 19), belegPos("Buch", 1, 50, 7)};
  const int64_t id = repo.createTyped(betrieb, "invoice", in);
  ASSERT_TRUE(repo.Finalize(id, 0).Posted) << rahmen;

  // Every account's balance of the invoice's postings, debit positive.
  std::map<int64_t, double> saldo;
  for (const auto& r : db.query("SELECT `debit_account_id`, `credit_account_id`, `amount` FROM `bookings` WHERE "
                                "`source_id` = ?",
                                {id})) {
    // Map entries start at 0, so an account without postings reads as 0 below.
    saldo[r.get<int64_t>(0)] += r.get<double>(2);
    saldo[r.get<int64_t>(1)] -= r.get<double>(2);
  }
  EXPECT_NEAR(saldo[forderung], 291.50, 0.001) << rahmen;
  EXPECT_NEAR(saldo[sonder], -200.00, 0.001) << rahmen;
  EXPECT_NEAR(saldo[erloes7], -50.00, 0.001) << rahmen;
  EXPECT_NEAR(saldo[ust19], -38.00, 0.001) << rahmen;
  EXPECT_NEAR(saldo[ust7], -3.50, 0.001) << rahmen;
  // The default account must stay untouched, otherwise revenue was posted past the override.
  EXPECT_NEAR(saldo[erloes19], 0, 0.001) << rahmen;
}

}  // namespace

TEST(Erloeskonten, ProSteuersatzBeimFinalisierenSQLite) {
  // A fresh database per chart keeps the accounts and the business of one run out of the next.
  for (const char* rahmen : {"skr03", "skr04"}) {
    Frisch f;
    proRateErloesPruefen(f.db, rahmen);
  }
}

TEST(Erloeskonten, ProSteuersatzBeimFinalisierenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  proRateErloesPruefen(f.db, "skr04");
}

TEST(Erloeskonten, StandardkontenDerRahmen) {
  using finance::Kontorolle;
  struct Fall {
    const char* rahmen;
    Kontorolle rolle;
    double satz;
    const char* nummer;
  } faelle[] = {
      {"skr03", Kontorolle::Erloes, 19, "8400"},      {"skr04", Kontorolle::Erloes, 7.004, "4300"},
      {"skr03", Kontorolle::Umsatzsteuer, 7, "1771"}, {"skr04", Kontorolle::Vorsteuer, 19, "1406"},
      {"skr04", Kontorolle::Vorsteuer, 0, ""},        {"skr05", Kontorolle::Erloes, 19, ""},
      {"skr03", Kontorolle::Erloes, 16, ""},
  };
  // A rate of 7.004 still finds the 7 % account, while an unknown chart or a rate without an
  // account yields an empty number.
  for (const auto& f : faelle) EXPECT_EQ(finance::standardKontoNummer(f.rahmen, f.rolle, f.satz), f.nummer) << f.nummer;
}
