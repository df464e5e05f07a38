/*
 * Provisions accounts for businesses in freshly created databases and checks, by account number,
 * which accounts a business points at, which it is linked to and what its rows per VAT rate hold.
 * A chart is imported before provisioning, except where its absence is the case tested, because
 * the accounts are looked up in it. The order of businesses matters: the first takes the standard
 * accounts, a later one gets copies with numbers next to them. Two scenarios replay a schema
 * update by removing its version from `schema_migrations` and migrating again. Scenarios meant for
 * both SQLite and MariaDB are plain functions taking a database, which the tests at the end call.
 */
#include "betriebe/stamm/konten.h"

#include <gtest/gtest.h>

#include <set>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/stamm/euer.h"
#include "finance/accounts.h"
#include "finance/kontenrahmen.h"
#include "schema/migrate.h"
#include "schema/migration.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// An unset id becomes "", so an expectation can compare a missing account like any other value.
// Numbers are compared instead of ids because ids depend on the order of insertion.
std::string nummer(const db::DB& db, const std::optional<int64_t>& id) {
  if (!id) return "";
  return db.queryRow("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {*id}).get<std::string>(0);
}

// One row of `betrieb_vat_accounts` as account numbers, with "" for a NULL column. satz() fills it
// by position, so the member order has to match the column order of its SELECT; all four are
// strings and the compiler would not notice a swap.
struct Satz {
  std::string out, in, revenue, eu;
};
Satz satz(const db::DB& db, int64_t b, double rate) {
  auto r = db.queryRow(
      "SELECT `output_account_id`, `input_account_id`, `revenue_account_id`, `eu_input_account_id` "
      "FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ?",
      {b, rate});
  return {nummer(db, r.opt<int64_t>(0)), nummer(db, r.opt<int64_t>(1)), nummer(db, r.opt<int64_t>(2)),
          nummer(db, r.opt<int64_t>(3))};
}

// Looks at the link table, which is separate from the default account columns in `betriebe`. The
// result is false both for an account that is not linked and for a number the chart does not
// contain.
bool verknuepft(const db::DB& db, int64_t b, const std::string& number) {
  return db.queryRow("SELECT COUNT(*) FROM `betrieb_chart_accounts` l JOIN `chart_of_accounts` c ON c.`id` = l.`chart_account_id` "
                     "WHERE l.`betrieb_id` = ? AND c.`account_number` = ?",
                     {b, number})
             .get<int64_t>(0) > 0;
}

// The steps build on one another: the copies made for the second business decide the account
// counts and the free numbers expected further down, so a step moved or inserted can change later
// results.
void skr03(const db::DB& db) {
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  // The bank account has to exist before the first provisioning, since the first business is
  // expected to adopt it together with its ledger account 1000.
  const int64_t bankChart = accountByNumberAktiv(db, "1000");
  db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`, `is_active`) "
          "VALUES ('Giro', 'DE89370400440532013000', 'X', ?, 1)",
          {bankChart});
  // A customer's personal account carries the receivables key too; 10000
  // is a higher number than 1400, though not as text.
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
          "('10000', 'Debitor 10000', 'asset', 'trade_receivables')");
  Repository repo(db);
  const int64_t first = neuerBetrieb(db, "Erster");
  // The frame is given with blanks and in capitals to cover its normalisation. 19, 19.0 and 18.999
  // must come to one rate; with 7 and the row for 0, which is created without being asked for,
  // that makes the 3 rows counted below.
  repo.ProvisionAccounts(first, " SKR03 ", {19, 7, 19.0, 18.999});
  Betrieb b = repo.Get(first);
  EXPECT_EQ(nummer(db, b.MainDBRevenueAccountID), "8400");
  EXPECT_EQ(nummer(db, b.MainDBReceivableAccountID), "1400");
  EXPECT_EQ(nummer(db, b.MainDBPayableAccountID), "1600");
  EXPECT_EQ(nummer(db, b.MainDBExpenseAccountID), "3400");
  EXPECT_EQ(nummer(db, b.MainDBInputVatAccountID), "1576");
  EXPECT_EQ(nummer(db, b.MainDBOutputVatAccountID), "1776");
  EXPECT_EQ(nummer(db, b.MainDBBankChartAccountID), "1000");
  EXPECT_TRUE(b.MainDBBankAccountID.has_value());
  Satz s19 = satz(db, first, 19), s7 = satz(db, first, 7), s0 = satz(db, first, 0);
  EXPECT_EQ(s19.out + "/" + s19.in + "/" + s19.revenue + "/" + s19.eu, "1776/1576/8400/1574");
  EXPECT_EQ(s7.out + "/" + s7.in + "/" + s7.revenue + "/" + s7.eu, "1771/1571/8300/1572");
  // The row for 0 % carries a revenue account only: "//8125/" reads as no output, no input,
  // revenue 8125, no EU account.
  EXPECT_EQ(s0.out + "/" + s0.in + "/" + s0.revenue + "/" + s0.eu, "//8125/");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ?", {first}).get<int64_t>(0), 3);
  // 8300, 1574 and 8125 occur in the rate rows but not among the defaults, so this also shows that
  // accounts used per rate are linked to the business.
  for (const char* n : {"8400", "1400", "1600", "3400", "1576", "1776", "1000", "8300", "1574", "8125"})
    EXPECT_TRUE(verknuepft(db, first, n)) << n;

  // a further business gets own copies next to the standard accounts
  const int64_t second = neuerBetrieb(db, "Werkstatt");
  repo.ProvisionAccounts(second, "skr03", {19, 7});
  b = repo.Get(second);
  EXPECT_EQ(nummer(db, b.MainDBRevenueAccountID), "8401");
  EXPECT_EQ(nummer(db, b.MainDBReceivableAccountID), "1401");
  EXPECT_EQ(nummer(db, b.MainDBPayableAccountID), "1601");
  // Its expense and VAT defaults are its own as well, the VAT ones those
  // of its 19 % row, which its postings use: no standard account of the
  // first is bound to it.
  EXPECT_EQ(nummer(db, b.MainDBExpenseAccountID), "3401");
  // The numbers of the copied VAT accounts are not fixed here, because neighbouring numbers may be
  // taken in the chart; what counts is that the default and the 19 % row name the same account.
  const Satz zweit19 = satz(db, second, 19);
  EXPECT_EQ(nummer(db, b.MainDBInputVatAccountID), zweit19.in);
  EXPECT_EQ(nummer(db, b.MainDBOutputVatAccountID), zweit19.out);
  for (const char* n : {"8400", "1400", "1600", "3400", "1576", "1776", "1574", "8300", "8125"})
    EXPECT_FALSE(verknuepft(db, second, n)) << n;
  // no bank account, nor the first business's bank ledger, until one is
  // chosen or made for it
  EXPECT_FALSE(b.MainDBBankAccountID.has_value());
  EXPECT_FALSE(b.MainDBBankChartAccountID.has_value());
  EXPECT_FALSE(verknuepft(db, second, "1000"));
  // The copy carries the business in its name, which the LIKE count below uses to find this
  // business's copies, and it is not a system account even though its source belongs to the
  // standard chart.
  auto copy = db.queryRow("SELECT `name`, `description`, `is_system` FROM `chart_of_accounts` WHERE `account_number` = '8401'");
  EXPECT_TRUE(copy.get<std::string>(0).find(" – Werkstatt") != std::string::npos);
  EXPECT_EQ(copy.get<std::string>(1), "Eigenes Konto für Betrieb Werkstatt");
  EXPECT_EQ(copy.get<int64_t>(2), 0);
  // its main revenue account is its revenue account of 19 %: one copy of
  // 8400, no second "Erlöse 19 %" that its sales would take
  EXPECT_EQ(satz(db, second, 19).revenue, "8401");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `name` LIKE 'Erlöse 19%' AND `name` LIKE "
                        "'%Werkstatt'")
                .get<int64_t>(0),
            1);

  // repeated runs only fill gaps
  const int64_t accounts = db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0);
  // A run that copied accounts again instead of finding the existing ones would raise the total,
  // so an unchanged count shows that the earlier copies were reused.
  repo.ProvisionAccounts(second, "skr03", {19, 7});
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0), accounts);
  EXPECT_FALSE(repo.Get(second).MainDBBankChartAccountID.has_value());
  // its own bank account brings its own ledger account
  const int64_t eigenesKonto =
      db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1210', 'Bank "
              "Werkstatt', 'asset')")
          .lastInsertId;
  const int64_t eigeneBank = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`, "
                                     "`is_active`) VALUES ('Werkstatt-Giro', 'DE02120300000000202051', 'W', ?, 1)",
                                     {eigenesKonto})
                                 .lastInsertId;
  // Only the bank account is set by hand. The next run has to derive the ledger account 1210 from
  // it, store it as the default and link it, without falling back to the first business's 1000.
  db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {eigeneBank, second});
  repo.ProvisionAccounts(second, "skr03", {19, 7});
  EXPECT_EQ(nummer(db, repo.Get(second).MainDBBankChartAccountID), "1210");
  EXPECT_TRUE(verknuepft(db, second, "1210"));
  EXPECT_FALSE(verknuepft(db, second, "1000"));
  EXPECT_EQ(repo.KontenNachprovisionieren("skr03", {19, 7}), 2);  // the EÜR rows were still missing
  // The same call now returns 0, so the result counts what was filled in and not the businesses
  // looked at.
  EXPECT_EQ(repo.KontenNachprovisionieren("skr03", {19, 7}), 0);
  // a new rate without accounts of its own gets none of another rate's
  EXPECT_EQ(repo.KontenNachprovisionieren("skr03", {19, 7, 5}), 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `betrieb_vat_accounts` WHERE `vat_rate` = 5").get<int64_t>(0), 0);

  // With an empty frame the imported accounts decide; a frame that is named wins over them, which
  // is why "SKR04 " gives skr04 although the database holds skr03.
  EXPECT_EQ(ErkenneKontenrahmen(db, ""), "skr03");
  EXPECT_EQ(ErkenneKontenrahmen(db, "SKR04 "), "skr04");
  // A source that is not a number gets one from a separate range. For 8400 the neighbour 8401
  // already belongs to the second business, so 8402 is the next free one.
  EXPECT_EQ(nextAccountNumber(db, "abc"), "90001");
  EXPECT_EQ(nextAccountNumber(db, "8400"), "8402");
  EXPECT_GT(SuggestPremiseAccount(db, "home_office"), 0);
  // An unknown business is an error even with no rates to set up; it is not treated as nothing to
  // do.
  EXPECT_THROW(repo.ProvisionAccounts(999999, "skr03", {}), db::NoRows);

  // the business form's save of one rate
  VatAccountRepository vat(db);
  // The arguments run revenue, output, input, EU input, unlike the order in Satz. 5.5 has no row
  // yet and is exact in binary, so the equality lookup finds it. The second save shows that the
  // whole row is replaced: the revenue account passed as 0 is cleared and not kept from the first
  // save. The third removes the row.
  vat.Save(first, 5.5, accountByNumberAktiv(db, "8300"), 0, 0, 0);
  EXPECT_EQ(satz(db, first, 5.5).revenue, "8300");
  EXPECT_EQ(satz(db, first, 5.5).eu, "");
  vat.Save(first, 5.5, 0, accountByNumberAktiv(db, "1771"), 0, 0);
  EXPECT_EQ(satz(db, first, 5.5).out, "1771");
  EXPECT_EQ(satz(db, first, 5.5).revenue, "");
  vat.Save(first, 5.5, 0, 0, 0, 0);
  EXPECT_FALSE(db.queryOpt("SELECT 1 FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = 5.5", {first}));
}


// An installation updated with one business whose accounts were still
// shared: the update keeps them for it, and a business made afterwards gets
// a chart of its own, with no account of the first one's, while the first
// keeps all of its own.
void zweiterNachUpdate(db::DB db, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
  Repository repo(db);
  const int64_t first = neuerBetrieb(db, "Erster");
  repo.ProvisionAccounts(first, rahmen, {19, 7});
  // Collects the linked account ids of a business as a set, so that states before and after can be
  // compared whatever order the rows come in.
  auto seine = [&](int64_t b) {
    std::set<int64_t> out;
    for (const auto& r : db.query("SELECT `chart_account_id` FROM `betrieb_chart_accounts` WHERE `betrieb_id` = ?", {b}))
      out.insert(r.get<int64_t>(0));
    return out;
  };
  const std::set<int64_t> vorher = seine(first);
  // Without this, comparing two empty sets after the update would pass and prove nothing.
  ASSERT_FALSE(vorher.empty());
  // Emptying the link table restores the state before the update, in which no account was marked
  // as belonging to a business. Removing the version makes Migrate run that one migration again,
  // and it must be the only one applied.
  db.exec("DELETE FROM `betrieb_chart_accounts`");
  const std::string version = "2027-01-10_erstbetrieb_konten";
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_EQ(seine(first), vorher);

  const int64_t second = neuerBetrieb(db, "Werkstatt");
  repo.ProvisionAccounts(second, rahmen, {19, 7});
  EXPECT_EQ(seine(first), vorher);
  const std::set<int64_t> eigene = seine(second);
  for (int64_t id : eigene) EXPECT_FALSE(vorher.count(id)) << id;
  // Every default and rate account of each business is one it may book on.
  for (int64_t b : {first, second}) {
    // Checked from both sides: the second business must not use accounts of the first, and the
    // update must not have left the first with accounts that now count as another's.
    const auto fremd = finance::KontenAndererBetriebe(db, {b});
    const auto r = db.queryRow(
        "SELECT `main_db_revenue_account_id`, `main_db_receivable_account_id`, `main_db_payable_account_id`, "
        "`main_db_expense_account_id`, `main_db_input_vat_account_id`, `main_db_output_vat_account_id` FROM "
        "`betriebe` WHERE `id` = ?",
        {b});
    for (size_t i = 0; i < 6; ++i) {
      // Has to stop here on NULL, because the next line reads the column as an id.
      ASSERT_FALSE(r.at(i).isNull()) << b << " " << i;
      EXPECT_FALSE(fremd.count(r.get<int64_t>(i))) << b << " " << i;
    }
    // Inside this loop `satz` is the rate and hides the function of that name, so the row is
    // queried directly, which also gives the ids needed for the comparison.
    for (double satz : {19.0, 7.0}) {
      const auto v = db.queryRow("SELECT `output_account_id`, `input_account_id`, `revenue_account_id` FROM "
                                 "`betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ?",
                                 {b, satz});
      for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(fremd.count(v.get<int64_t>(i))) << b << " " << satz << " " << i;
    }
  }
  // With two businesses the update marks nothing.
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  // Counted before the first business's links are deleted. If the update marked accounts for it
  // again, the count would climb back to this value; staying below it shows that nothing was
  // restored.
  const int64_t anzahl = db.queryRow("SELECT COUNT(*) FROM `betrieb_chart_accounts`").get<int64_t>(0);
  db.exec("DELETE FROM `betrieb_chart_accounts` WHERE `betrieb_id` = ?", {first});
  schema::Migrate(db, schema::Migrations());
  EXPECT_LT(db.queryRow("SELECT COUNT(*) FROM `betrieb_chart_accounts`").get<int64_t>(0), anzahl);
}

// A further business set up by the previous version has two copies of
// "Erlöse 19 %": its main revenue account and, beside it, the revenue
// account of its 19 % row, which its sales went to. The update points the
// business at one of them where the other carries no posting, and leaves a
// pair that both carry postings, or that a user told apart, as it is; no
// posting changes.
void doppeltesErloeskontoNachUpdate(db::DB db, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
  Repository repo(db);
  // This business takes the standard accounts, so those created for the cases below are further
  // businesses with copies of their own.
  repo.ProvisionAccounts(neuerBetrieb(db, "Erster"), rahmen, {19, 7});
  const std::string bank = rahmen == "skr04" ? "1800" : "1200";
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
          "'Bank', 'asset', 'bank')",
          {bank});
  const int64_t bankID = accountByNumberAktiv(db, bank);
  const int64_t jahr = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', "
                               "'2026-01-01', '2026-12-31')")
                           .lastInsertId;
  int64_t nr = 0;
  // Posts 100 from the bank account to the given revenue account. The counter keeps booking
  // numbers distinct across the cases: B1 for the second, B2 and B3 for the third, B4 for the
  // fourth.
  auto buchen = [&](int64_t betrieb, int64_t konto) {
    ++nr;
    db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`) VALUES (?, '2026-03-10', 'Erlös', ?, ?, "
            "100, ?, ?)",
            {"B" + std::to_string(nr), bankID, konto, betrieb, jahr});
  };
  struct Fall {
    const char* name;
    bool aufSatzkonto, aufHauptkonto, umbenannt;
    // what the business points at afterwards: its main account ("H") or
    // the rate's copy ("S"), as main / 19 % row
    const char* danach;
  };
  // Each case starts as "H/S". With no postings the row moves to the main account. With postings
  // on the rate's copy only, the main account is the unused one and the default moves to the copy.
  // Postings on both leave the pair alone, and so does a rename, although the fourth case
  // otherwise equals the second.
  const Fall faelle[] = {
      {"ohne Buchungen", false, false, false, "H/H"},
      {"Erlöse auf dem Satzkonto", true, false, false, "S/S"},
      {"Buchungen auf beiden", true, true, false, "H/S"},
      {"umbenannt", true, false, true, "H/S"},
  };
  // The ids as they were before the update, kept because the update may change what the business
  // points at and the result is judged against them.
  struct Stand {
    int64_t betrieb, haupt, satz;
  };
  std::vector<Stand> staende;
  for (const auto& f : faelle) {
    const int64_t b = neuerBetrieb(db, f.name);
    repo.ProvisionAccounts(b, rahmen, {19, 7});
    const int64_t haupt = repo.Get(b).MainDBRevenueAccountID.value_or(0);
    ASSERT_GT(haupt, 0);
    // the previous version's second copy of the same account for the rate
    const std::string nummerNeu = nextAccountNumber(db, nummer(db, haupt));
    // Copies name, description and classification from the main account, so that the two differ in
    // nothing but number and id; the rename below is what tells a pair apart.
    const int64_t satz =
        db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, "
                "`report_section`, `account_group`, `tax_relevant`, `is_system`, `is_active`, `description`, "
                "`vat_rate`, `account_kind`) SELECT ?, `name`, `account_type`, `report_key`, `report_section`, "
                "`account_group`, `tax_relevant`, 0, 1, `description`, `vat_rate`, `account_kind` FROM "
                "`chart_of_accounts` WHERE `id` = ?",
                {nummerNeu, haupt})
            .lastInsertId;
    // Only the rate row is redirected; the main account of the business stays, which produces the
    // split the update has to deal with.
    db.exec("UPDATE `betrieb_vat_accounts` SET `revenue_account_id` = ? WHERE `betrieb_id` = ? AND `vat_rate` = 19",
            {satz, b});
    if (f.umbenannt) db.exec("UPDATE `chart_of_accounts` SET `name` = 'Erlöse Filiale' WHERE `id` = ?", {satz});
    if (f.aufSatzkonto) buchen(b, satz);
    if (f.aufHauptkonto) buchen(b, haupt);
    staende.push_back({b, haupt, satz});
  }
  // A text snapshot of the postings with both accounts, amount and business, ordered by id. Moving
  // a posting from one copy to the other would change it, so equality shows that the update
  // redirected the business only.
  const auto buchungen = [&] {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT `id`, `debit_account_id`, `credit_account_id`, `amount`, `betrieb_id` FROM "
                                  "`bookings` ORDER BY `id`"))
      out.push_back(r.at(0).asString() + ":" + r.at(1).asString() + ":" + r.at(2).asString() + ":" +
                    r.at(3).asString() + ":" + r.at(4).asString());
    return out;
  };
  const auto vorher = buchungen();
  const std::string version = "2027-01-22_erloeskonto_doppelt";
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  // The version is recorded again by the first run, so a second one finds nothing to apply.
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
  EXPECT_EQ(buchungen(), vorher);
  for (size_t i = 0; i < std::size(faelle); ++i) {
    SCOPED_TRACE(faelle[i].name);
    const Stand& st = staende[i];
    // Turns an id into the letter used in `danach`. "?" stands for an account that is neither of
    // the pair, for instance 0 when the main account is unset, and so fails the comparison.
    auto zeichen = [&](int64_t id) { return id == st.haupt ? "H" : id == st.satz ? "S" : "?"; };
    const int64_t haupt = repo.Get(st.betrieb).MainDBRevenueAccountID.value_or(0);
    const int64_t satz = db.queryRow("SELECT `revenue_account_id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? "
                                     "AND `vat_rate` = 19",
                                     {st.betrieb})
                             .get<int64_t>(0);
    EXPECT_EQ(std::string(zeichen(haupt)) + "/" + zeichen(satz), faelle[i].danach);
  }
}

}  // namespace

TEST(Konten, DoppeltesErloeskontoNachUpdateSQLite) {
  // A new database for each chart, since accounts and businesses of the first would otherwise be
  // found while setting up the second.
  for (const char* rahmen : {"skr03", "skr04"}) {
    Frisch f;
    doppeltesErloeskontoNachUpdate(f.db, rahmen);
  }
}

TEST(Konten, DoppeltesErloeskontoNachUpdateMariaDB) {
  // Provides `srv`, from which the databases below are created, so it has to come first.
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) {
    MariaFrisch f(srv);
    doppeltesErloeskontoNachUpdate(f.db, rahmen);
  }
}

TEST(Konten, ZweiterBetriebNachUpdateSQLite) {
  for (const char* rahmen : {"skr03", "skr04"}) {
    Frisch f;
    zweiterNachUpdate(f.db, rahmen);
  }
}

TEST(Konten, ZweiterBetriebNachUpdateMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) {
    MariaFrisch f(srv);
    zweiterNachUpdate(f.db, rahmen);
  }
}

TEST(Konten, SKR03SQLite) {
  Frisch f;
  skr03(f.db);
}

TEST(Konten, SKR03MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  skr03(f.db);
}

TEST(Konten, KleinunternehmerSKR04) {
  Frisch f;
  finance::ImportChartOfAccounts(f.db, f.db.dialect(), "skr04");
  Repository repo(f.db);
  const int64_t b = neuerBetrieb(f.db, "Klein", "small_business");
  // No frame is passed, so skr04 has to be recognised from the imported accounts. The
  // small-business scheme leaves the two VAT defaults unset, while the 19 % row still receives its
  // output account.
  repo.ProvisionAccounts(b, "", {19});
  Betrieb k = repo.Get(b);
  EXPECT_EQ(nummer(f.db, k.MainDBRevenueAccountID), "4400");
  EXPECT_FALSE(k.MainDBInputVatAccountID.has_value());
  EXPECT_FALSE(k.MainDBOutputVatAccountID.has_value());
  EXPECT_EQ(nummer(f.db, k.MainDBExpenseAccountID), "5400");  // 5200 is not part of the chart
  EXPECT_EQ(satz(f.db, b, 0).revenue, "4200");                 // nor is 4185
  EXPECT_EQ(satz(f.db, b, 19).out, "3806");                    // rate rows are the same for every scheme
}

// A default account that cannot be stored is reported, not passed over.
TEST(Konten, StandardkontoFehlerWirdGemeldet) {
  Frisch f;
  finance::ImportChartOfAccounts(f.db, f.db.dialect(), "skr03");
  const int64_t b = neuerBetrieb(f.db, "Gesperrt");
  // The trigger lets the update of this one column fail. It is written in SQLite's syntax, so the
  // test runs on SQLite only.
  f.db.exec("CREATE TRIGGER `test_konto_gesperrt` BEFORE UPDATE OF `main_db_revenue_account_id` ON `betriebe` "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  Repository repo(f.db);
  try {
    repo.ProvisionAccounts(b, "skr03", {19});
    // Reached only if provisioning returned normally. The exception is caught by hand because its
    // message is checked as well as its type.
    ADD_FAILURE() << "no error reported";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Standardkonto des Betriebs konnte nicht gesetzt werden"), std::string::npos)
        << e.what();
  }
  // The first trigger has to go before the second is tested, or the run would fail at the default
  // account again and not reach the linking of accounts on its own.
  f.db.exec("DROP TRIGGER `test_konto_gesperrt`");
  f.db.exec("CREATE TRIGGER `test_zuordnung_gesperrt` BEFORE INSERT ON `betrieb_chart_accounts` "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  EXPECT_THROW(repo.ProvisionAccounts(b, "skr03", {19}), Error);
}

TEST(Konten, OhneKontenrahmen) {
  Frisch f;
  const int64_t b = neuerBetrieb(f.db, "Leer");
  Repository repo(f.db);
  // With no chart imported there is nothing to assign: the call reports 0 and does not throw, and
  // the run after it leaves no rate rows, not even the one for 0 %.
  EXPECT_EQ(repo.KontenNachprovisionieren("skr03", {19}), 0);
  repo.ProvisionAccounts(b, "skr03", {});
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `betrieb_vat_accounts`").get<int64_t>(0), 0);
  // Neither a known frame nor accounts to detect one from, so the text comes back exactly as
  // passed, blanks included.
  EXPECT_EQ(ErkenneKontenrahmen(f.db, " Keins "), " Keins ");
}
