/*
 * Checks the bank account pages from outside: requests go in as users with different rights, and
 * the tests then compare the status, the returned HTML and the rows in the database. Reading both
 * sides matters, since a page can look right while the row behind it is wrong. Two tests call
 * plain functions instead, with tables of cases. Tests that need a server and database build their
 * own Bank, and none relies on rows left by another.
 */
#include <gtest/gtest.h>

#include "finance/accounts.h"
#include "web/bank/bank_testbasis.h"
#include "web/bank/konten.h"

namespace kh::web::banktest {
namespace {

TEST(Bankkonten, SachkontoAuswahl) {
  // The refused rows mark the limits of the rule. 1300 "Wechsel" has neither a fitting number nor
  // a fitting name, 12000 starts with 12 but has five digits, and 12A0 has four characters but not
  // four digits. 9200 "Hausbank" passes by name alone, so "bank" counts inside a word too. A
  // fitting number and name do not help a liability or an inactive account.
  struct Fall {
    const char *nummer, *name, *typ;
    bool aktiv, angeboten;
  } faelle[] = {{"1200", "Bank", "asset", true, true},         {"1799", "Sonstiges", "asset", true, true},
                {"1810", "X", "asset", true, true},            {"1300", "Girokonto Süd", "asset", true, true},
                {"1300", "Wechsel", "asset", true, false},     {"1200", "Bank", "liability", true, false},
                {"1200", "Bank", "asset", false, false},       {"12000", "Sparkasse", "asset", true, false},
                {"9200", "Hausbank", "asset", true, true},     {"12A0", "Kasse", "asset", true, false}};
  for (const auto& f : faelle) {
    finance::Account a;
    a.AccountNumber = f.nummer;
    a.Name = f.name;
    a.AccountType = f.typ;
    a.IsActive = f.aktiv;
    EXPECT_EQ(bankChartAccountEligible(a), f.angeboten) << f.nummer << " " << f.name;
  }
}

TEST(Bankkonten, RechteDerFuenfSeiten) {
  Bank u;
  const int64_t id = u.bankkonto("Hausbank", "DE89 3704 0044 0532 0130 00", "1201");
  const std::string bearbeiten = "/finance/bank-accounts/" + std::to_string(id) + "/edit";
  EXPECT_EQ(u.leser.get("/finance/bank-accounts").status, 200);
  for (const auto& pfad : {std::string("/finance/bank-accounts/new"), bearbeiten}) {
    EXPECT_EQ(u.leser.get(pfad).status, 403) << pfad;
    // The right to change accounts has to be checked on the POST as well as on the form, because a
    // request can be sent without opening the form first.
    EXPECT_EQ(u.leser.postForm(pfad, "name=X").status, 403) << pfad;
    EXPECT_EQ(u.kontist.get(pfad).status, 200) << pfad;
  }
  EXPECT_EQ(u.kontist.get("/finance/bank-accounts").status, 200);
  EXPECT_EQ(u.chef.post(bearbeiten, "name=X").status, 403);  // without CSRF token
  EXPECT_EQ(u.chef.get("/finance/bank-accounts/999/edit").status, 404);
  // An id that is not a number gets the same answer as an id no account has.
  EXPECT_EQ(u.chef.get("/finance/bank-accounts/abc/edit").status, 404);
}

TEST(Bankkonten, AnlegenSchlaegtNaechsteNummerVorUndVerknuepft) {
  Bank u;
  auto f = u.chef.get("/finance/bank-accounts/new");
  ASSERT_EQ(f.status, 200);
  EXPECT_TRUE(enthaelt(f.body, "Bankkonto anlegen"));
  EXPECT_TRUE(enthaelt(f.body, "value=\"1201\""));  // 1200 exists already
  EXPECT_TRUE(enthaelt(f.body, "<option value=\"1200\">"));

  // The markup in the name follows it through both stages: stored unchanged in the tables, escaped
  // only when the list is written.
  const int64_t id = u.bankkonto("Hausbank <b>", "DE89 3704 0044 0532 0130 00", "1201");
  // The join runs over chart_account_id, so a row comes back only if the bank account is linked to
  // a ledger account.
  auto k = u.db.queryRow(
      "SELECT c.`name`, c.`description`, b.`currency`, b.`is_active`, b.`is_default` FROM `bank_accounts` b "
      "JOIN `chart_of_accounts` c ON c.`id` = b.`chart_account_id` WHERE b.`id` = ?",
      {id});
  EXPECT_EQ(k.get<std::string>(0), "Bankkonto Hausbank <b>");
  EXPECT_EQ(k.get<std::string>(1), "Bankkonto DE89370400440532013000");
  EXPECT_EQ(k.get<std::string>(2), "EUR");
  EXPECT_EQ(k.get<int64_t>(3), 1);
  EXPECT_EQ(k.get<int64_t>(4), 1);  // the only account stays the default

  auto l = u.chef.get("/finance/bank-accounts");
  ASSERT_EQ(l.status, 200);
  EXPECT_TRUE(enthaelt(l.body, "Hausbank &lt;b&gt;"));
  EXPECT_FALSE(enthaelt(l.body, "Hausbank <b>"));
  EXPECT_TRUE(enthaelt(l.body, "DE89 3704 0044 0532 0130 00"));
  EXPECT_TRUE(enthaelt(l.body, "Kontenplan: 1201"));

  // A failed save shows the form again with the posted values.
  auto a = u.chef.postForm("/finance/bank-accounts/new",
                           formular({{"name", "Zweitbank"}, {"account_holder", ""}, {"iban", "DE02120300000000202051"},
                                     {"chart_account_number", "1202"}}));
  // A rejected save answers 200 with the form, whereas a successful one redirects with 303.
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "id=\"bankkonto-fehler\""));
  EXPECT_TRUE(enthaelt(a.body, "value=\"Zweitbank\""));
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bank_accounts` WHERE `name` = 'Zweitbank'"), 0);
}

TEST(Bankkonten, BearbeitenBehaeltWaehrungUndUmbenennungErreichtDasSachkonto) {
  Bank u;
  const int64_t id = u.bankkonto("Hausbank", "DE89370400440532013000", "1201");
  const std::string pfad = "/finance/bank-accounts/" + std::to_string(id) + "/edit";
  auto f = u.chef.get(pfad);
  ASSERT_EQ(f.status, 200);
  EXPECT_TRUE(enthaelt(f.body, "Bankkonto bearbeiten"));
  EXPECT_TRUE(enthaelt(f.body, "value=\"1201\""));
  // The currency is set behind the form's back and not posted below, so a save that wrote a
  // default would turn CHF into something else.
  u.db.exec("UPDATE `bank_accounts` SET `currency` = 'CHF' WHERE `id` = ?", {id});
  auto a = u.chef.postForm(pfad, formular({{"name", "Volksbank"}, {"account_holder", "Muster GmbH"},
                                           {"iban", "DE89370400440532013000"}, {"opening_balance", "1.234,50"},
                                           {"chart_account_number", "1201"}}));
  ASSERT_EQ(a.status, 303) << a.body;
  auto k = u.db.queryRow("SELECT `currency`, `opening_balance`, `is_default` FROM `bank_accounts` WHERE `id` = ?", {id});
  EXPECT_EQ(k.get<std::string>(0), "CHF");
  // German notation: the dot groups thousands and the comma starts the decimals, so "1.234,50" is
  // read as 1234.5.
  EXPECT_DOUBLE_EQ(k.get<double>(1), 1234.5);
  EXPECT_EQ(k.get<int64_t>(2), 1);  // unchecked, but the only active account
  auto l = u.chef.get("/finance/bank-accounts");
  EXPECT_TRUE(enthaelt(l.body, "Kontenplan: 1201 Bankkonto Volksbank"));
}

TEST(Bankkonten, PaypalKontoWirdUmgeleitetOhneZuSpeichern) {
  Bank u;
  // PayPal accounts come from their own pages.
  const int64_t pp = u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `account_type`) "
                               "VALUES ('PayPal Shop', '', 'Muster', 'paypal')")
                         .lastInsertId;
  const std::string pfad = "/finance/bank-accounts/" + std::to_string(pp) + "/edit";
  // The token is wrong on purpose: a 303 instead of a 403 shows that the redirect for PayPal
  // accounts comes before the token check.
  auto a = u.chef.post(pfad, "name=Neu&csrf_token=falsch");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/finance/paypal/accounts");
  EXPECT_EQ(u.db.queryRow("SELECT `name` FROM `bank_accounts` WHERE `id` = ?", {pp}).get<std::string>(0), "PayPal Shop");
}

}  // namespace
}  // namespace kh::web::banktest

#include "web/bank/dienste.h"

namespace kh::web::banktest {
namespace {

TEST(Bankkonten, KontoBezeichnung) {
  Bank u;
  const int64_t id = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'");
  // Ids of zero or below mean no account and give an empty text, while a positive id without a row
  // stays visible as "#987654".
  struct Fall {
    int64_t id;
    std::string text;
  } faelle[] = {{id, "1200 Bank"}, {0, ""}, {-3, ""}, {987654, "#987654"}};
  for (const auto& f : faelle) EXPECT_EQ(kontoBezeichnung(*u.srv, f.id), f.text) << f.id;
}

}  // namespace
}  // namespace kh::web::banktest
