/*
 * Checks how debitor and creditor numbers are handed out, validated and tied to their personal
 * accounts, and that parallel assignments stay distinct. The two scenario functions take only a
 * database, so the tests at the end run the same expectations against SQLite and MariaDB. Both
 * scenarios expect numbering to begin at the bottom of the range, so each test starts with its own
 * database. Expected refusals are compared by their exact message text.
 */
#include "betriebe/kunden/personenkonten.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "finance/kontenrahmen.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Turns a throw into a comparable text: the exception's message, or "" when the call went through.
// An expected "" in the checks below therefore means "accepted".
std::string kontoFehler(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

int64_t neuerKontakt(const db::DB& db, const std::string& number, const std::string& company) {
  return db
      .exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`) VALUES (?, ?, '', '')",
            {number, company})
      .lastInsertId;
}

// The steps share one database and build on each other: numbers and accounts set early decide the
// results expected later, so reordering or removing a step shifts the following expectations.
void debitoren(const db::DB& db) {
  DebitorRepository deb(db);
  CreditorRepository kred(db);
  EXPECT_EQ(deb.NextDebitorNumber(), "10000");
  EXPECT_EQ(kred.NextKreditorNumber(), "70000");

  const int64_t k1 = neuerKunde(db, "K1", "", " Erika ", "");
  db.exec("UPDATE `customers` SET `debitor_number` = '10005' WHERE `id` = ?", {k1});
  const int64_t k2 = neuerKunde(db, "K2");
  // A present number that is not numeric must not disturb the search for the next free one; it is
  // used again below, where assigning k2 without a wanted number fails on it.
  db.exec("UPDATE `customers` SET `debitor_number` = 'A123' WHERE `id` = ?", {k2});
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('10010', 'Alt', 'asset')");
  // The largest number counts across customers and accounts alike: 0020000 reads as 20000 and
  // gives 20001. Once it is deleted, account 10010 outranks customer number 10005, which gives
  // 10011.
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('0020000', 'Null', 'asset')");
  EXPECT_EQ(deb.NextDebitorNumber(), "20001");  // leading zeros count as the number
  db.exec("DELETE FROM `chart_of_accounts` WHERE `account_number` = '0020000'");
  EXPECT_EQ(deb.NextDebitorNumber(), "10011");

  // Surrounding blanks and an empty number are accepted, inner blanks and signs are not. The
  // twenty-digit number does not fit into 64 bits and still has to end in the range message.
  struct {
    const char* number;
    const char* err;
  } cases[] = {
      {" 12345 ", ""},
      {"", ""},
      {"12 345", "die Debitorennummer darf nur Ziffern enthalten"},
      {"-12345", "die Debitorennummer darf nur Ziffern enthalten"},
      {"9999", "die Debitorennummer muss im Bereich 10000–69999 liegen (SKR-Standard)"},
      {"70000", "die Debitorennummer muss im Bereich 10000–69999 liegen (SKR-Standard)"},
      {"99999999999999999999", "die Debitorennummer muss im Bereich 10000–69999 liegen (SKR-Standard)"},
      {"69999", ""},
      {"10005", "diese Debitorennummer ist bereits einem anderen Kunden zugewiesen"},
  };
  // All cases are checked for k2, so 10005, held by k1, counts as taken.
  for (const auto& c : cases) EXPECT_EQ(kontoFehler([&] { deb.ValidateDebitorNumber(c.number, k2); }), c.err) << c.number;
  EXPECT_EQ(kontoFehler([&] { deb.ValidateDebitorNumber("10005", k1); }), "");  // its own number

  // assignment: the next free number with a personal account under 1400
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  // With no wanted number the present one is kept, but it is validated first: k2 still carries
  // A123.
  EXPECT_EQ(kontoFehler([&] { deb.AssignDebitor(k2, ""); }), "die Debitorennummer darf nur Ziffern enthalten");
  const int64_t k3 = neuerKunde(db, "K3");
  auto a = deb.AssignDebitor(k3, "");
  EXPECT_EQ(a.Number, "10011");
  auto acc = db.queryRow("SELECT `name`, `parent_id`, `report_key`, `is_cash_effective` FROM `chart_of_accounts` WHERE `id` = ?",
                         {a.AccountID});
  EXPECT_EQ(acc.get<std::string>(0), "Debitor 10011");
  EXPECT_EQ(acc.get<int64_t>(1),
            db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'").get<int64_t>(0));
  EXPECT_EQ(acc.get<std::string>(2), "trade_receivables");
  EXPECT_EQ(acc.get<int64_t>(3), 0);
  auto again = deb.AssignDebitor(k3, "");  // keeps its number and account
  EXPECT_EQ(again.Number, "10011");
  EXPECT_EQ(again.AccountID, a.AccountID);
  auto own = deb.AssignDebitor(k1, "");
  EXPECT_EQ(own.Number, "10005");
  EXPECT_EQ(db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `id` = ?", {own.AccountID}).get<std::string>(0),
            "Debitor 10005 – Erika");
  // a number that exists as an account is taken over
  auto taken = deb.AssignDebitor(k1, "10010");
  EXPECT_EQ(taken.AccountID,
            db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '10010'").get<int64_t>(0));
  // rfind with position 0 tests for a prefix only, as the text after the colon is left open.
  EXPECT_EQ(kontoFehler([&] { deb.AssignDebitor(999999, ""); }).rfind("Kunde nicht gefunden: ", 0), 0u);
  // 10010 has belonged to k1 since the takeover above, so k3 is refused.
  EXPECT_EQ(kontoFehler([&] { deb.AssignDebitor(k3, "10010"); }),
            "diese Debitorennummer ist bereits einem anderen Kunden zugewiesen");

  // creditor side under SKR04: parent 3300, long names cut to 200 characters
  settings::Set(db, "chart_frame", "skr04");
  const int64_t c = neuerKontakt(db, "KT-1", std::string(200, 'y'));
  auto k = kred.AssignKreditor(c, "");
  EXPECT_EQ(k.Number, "70000");
  auto kacc = db.queryRow("SELECT `name`, `parent_id`, `chart_frame` FROM `chart_of_accounts` WHERE `id` = ?", {k.AccountID});
  // size() counts bytes: of the 200 characters 199 take one byte and the dash three, 202 in all.
  EXPECT_EQ(kacc.get<std::string>(0).size(), 200u + 2u);  // the en dash takes three bytes
  EXPECT_EQ(kacc.get<int64_t>(1),
            db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3300'").get<int64_t>(0));
  EXPECT_EQ(kacc.get<std::string>(2), "skr04");
  EXPECT_EQ(kontoFehler([&] { kred.ValidateKreditorNumber("69999", c); }),
            "Die Kreditorennummer muss im Bereich 70000–99999 liegen (SKR-Standard).");
  // Holding the top number exhausts the range although nearly all numbers below are free, because
  // gaps are not reused.
  db.exec("UPDATE `contacts` SET `creditor_number` = '99999' WHERE `id` = ?", {c});
  EXPECT_EQ(kontoFehler([&] { kred.NextKreditorNumber(); }), "Kreditoren-Nummernbereich erschöpft.");
  db.exec("UPDATE `customers` SET `debitor_number` = '69999' WHERE `id` = ?", {k1});
  EXPECT_EQ(kontoFehler([&] { deb.NextDebitorNumber(); }), "Debitoren-Nummernbereich (10000–69999) erschöpft");
}

// Assignments at the same time never hand out one number twice.
void kontenGleichzeitig(const db::DB& db) {
  // One repository is shared by all threads, so the calls really compete for the same next number.
  DebitorRepository deb(db);
  std::vector<int64_t> kunden;
  for (int i = 0; i < 40; ++i) kunden.push_back(neuerKunde(db, "P" + std::to_string(i)));
  std::mutex mu;
  std::set<std::string> numbers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread takes every eighth customer from its own start, e.g. thread 3 gets 3, 11, 19,
      // 27 and 35, so no customer is assigned twice.
      for (int i = t; i < 40; i += 8) {
        auto a = deb.AssignDebitor(kunden[i], "");
        // The lock covers only the set; the assignment above stays outside it, or the calls would
        // run one after another and prove nothing.
        std::lock_guard<std::mutex> l(mu);
        numbers.insert(a.Number);
      }
    });
  for (auto& t : threads) t.join();
  // The set swallows duplicates, so 40 entries mean 40 distinct numbers. With 10000 as smallest
  // and 10039 as largest there is no gap either; text order equals number order here as all have
  // five digits.
  EXPECT_EQ(numbers.size(), 40u);
  EXPECT_EQ(*numbers.begin(), "10000");
  EXPECT_EQ(*numbers.rbegin(), "10039");
}

}  // namespace

TEST(Personenkonten, SQLite) {
  Frisch f;
  debitoren(f.db);
}

TEST(Personenkonten, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  debitoren(f.db);
}

TEST(Personenkonten, GleichzeitigSQLite) {
  Frisch f;
  kontenGleichzeitig(f.db);
}

TEST(Personenkonten, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  kontenGleichzeitig(f.db);
}
