#include "finance/accounts.h"

#include <gtest/gtest.h>

#include <thread>

#include <map>
#include <tuple>

#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::finance;

namespace {

struct Fresh : testutil::SQLiteScratch {
  Fresh() : SQLiteScratch("a.db") {
    pruefung::Install(db);
  }
};

std::string createError(const AccountRepository& repo, const AccountInput& in) {
  try {
    repo.Create(in);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

AccountInput konto(std::string nr, std::string name = "Testkonto", std::string typ = "asset") {
  AccountInput in;
  in.AccountNumber = nr;
  in.Name = name;
  in.AccountType = typ;
  return in;
}

}  // namespace

TEST(Accounts, CreateChecks) {
  Fresh f;
  AccountRepository repo(f.db);
  struct {
    AccountInput in;
    std::string err;
  } cases[] = {
      {konto("", ""), "bitte eine Kontonummer angeben"},
      {konto("9000", ""), "bitte eine Kontobezeichnung angeben"},
      {konto("9000", "X", "Asset"), "ungültiger Kontotyp"},
  };
  for (const auto& c : cases) EXPECT_EQ(createError(repo, c.in), c.err);
  auto bad = konto("9001");
  for (auto [key, err] : std::vector<std::pair<std::string, std::string>>{
           {"12345", "der DATEV-Steuerschlüssel hat höchstens vier Stellen"},
           {"1a", "der DATEV-Steuerschlüssel besteht nur aus Ziffern"},
           {"½", "der DATEV-Steuerschlüssel besteht nur aus Ziffern"}}) {
    bad.DatevTaxKey = key;
    EXPECT_EQ(createError(repo, bad), err) << key;
  }
  auto ok = konto("9002");
  ok.DatevTaxKey = " 12 ";
  int64_t id = repo.Create(ok);
  EXPECT_EQ(repo.Get(id).DatevTaxKey, "12");
  int64_t id2 = repo.Create(konto("9003"));
  EXPECT_FALSE(f.db.queryRow("SELECT `datev_tax_key` FROM `chart_of_accounts` WHERE `id` = ?", {id2}).opt<std::string>(0));
  EXPECT_EQ(createError(repo, konto("9002")), "die Kontonummer 9002 ist bereits vergeben");
  EXPECT_THROW(repo.Get(999999), db::NoRows);
}

TEST(Accounts, ListParentsAssignmentsAndBlocking) {
  Fresh f;
  AccountRepository repo(f.db);
  int64_t parent = repo.Create(konto("1000", "Kasse"));
  auto kind = konto("1001", "Nebenkasse");
  kind.ParentID = parent;
  int64_t child = repo.Create(kind);
  repo.UpdateNameActive(parent, "Kasse", false, false, 0, "");
  auto active = repo.List(true);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].ID, child);
  EXPECT_EQ(active[0].ParentName, std::optional<std::string>("1000 Kasse"));
  EXPECT_EQ(repo.List(false).size(), 2u);

  repo.SetAssignedBetriebe(child, {3, 3, 0, -1, 5});
  auto assigned = repo.AssignedBetriebe(child);
  std::sort(assigned.begin(), assigned.end());
  EXPECT_EQ(assigned, (std::vector<int64_t>{3, 5}));
  repo.SetAssignedBetriebe(child, {});
  EXPECT_TRUE(repo.AssignedBetriebe(child).empty());

  repo.SetBlocked(child, true);
  repo.SetBlocked(child, true);
  EXPECT_TRUE(repo.IsBlocked(child));
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `betrieb_blocked_accounts`").get<int>(0), 1);
  repo.SetBlocked(parent, false);
  repo.SetBlocked(child, false);
  EXPECT_FALSE(repo.IsBlocked(child));
}

TEST(Accounts, BalanceAddsEveryPairOnBothSides) {
  Fresh f;
  AccountRepository repo(f.db);
  int64_t bank = repo.Create(konto("1200", "Bank"));
  int64_t erloes = repo.Create(konto("8400", "Erlöse", "revenue"));
  int64_t kasse = repo.Create(konto("1000", "Kasse"));
  int64_t fy = f.db.queryRow("SELECT `id` FROM `fiscal_years` LIMIT 1").get<int64_t>(0);
  int n = 0;
  // debit, credit, amount
  const std::tuple<int64_t, int64_t, double> buchungen[] = {
      {bank, erloes, 100.10}, {bank, erloes, 0.20}, {kasse, bank, 30}, {bank, kasse, 5.05}, {kasse, kasse, 7}};
  for (const auto& [soll, haben, betrag] : buchungen)
    f.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`) VALUES (?, '2026-01-02', 'x', ?, ?, ?, ?)",
              {"P" + std::to_string(++n), soll, haben, betrag, fy});
  std::map<int64_t, double> saldo;
  for (const auto& acc : repo.ListWithBalances()) saldo[acc.ID] = acc.Balance;
  EXPECT_DOUBLE_EQ(saldo[bank], 75.35);
  EXPECT_DOUBLE_EQ(saldo[erloes], -100.30);
  EXPECT_DOUBLE_EQ(saldo[kasse], 24.95);
}

TEST(Accounts, BalancesIgnoreReversedPairsAndDeleteNeedsNoBookings) {
  Fresh f;
  AccountRepository repo(f.db);
  int64_t a = repo.Create(konto("1200", "Bank"));
  int64_t b = repo.Create(konto("8400", "Erlöse", "revenue"));
  int64_t c = repo.Create(konto("1360", "Transit"));
  int64_t fy = f.db.queryRow("SELECT `id` FROM `fiscal_years` LIMIT 1").get<int64_t>(0);
  auto buche = [&](std::string nr, int64_t soll, int64_t haben, double betrag, int cancelled, int storno) {
    f.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `is_cancelled`, `is_storno`) VALUES (?, '2026-01-02', "
              "'x', ?, ?, ?, ?, ?, ?)",
              {nr, soll, haben, betrag, fy, cancelled, storno});
  };
  buche("B1", a, b, 100, 0, 0);
  buche("B2", c, b, 50, 1, 0);  // reversed booking
  buche("B3", b, c, 50, 0, 1);  // its reversal
  for (const auto& acc : repo.ListWithBalances()) {
    if (acc.ID == a) EXPECT_DOUBLE_EQ(acc.Balance, 100);
    if (acc.ID == b) EXPECT_DOUBLE_EQ(acc.Balance, -100);
    if (acc.ID == c) EXPECT_DOUBLE_EQ(acc.Balance, 0);
  }
  EXPECT_TRUE(repo.HasBookings(c));
  try {
    repo.Delete(c);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Konten mit vorhandenen Buchungen können nicht gelöscht werden");
  }
  int64_t d = repo.Create(konto("4999", "Frei", "expense"));
  repo.Delete(d);
  EXPECT_THROW(repo.Get(d), db::NoRows);
}

// Balances and row counts of the chart come from one grouped pass: every
// row counts on both its sides (twice on an account booked against
// itself), a reversed booking and its reversal count as rows but not in the
// balance, and the period takes only the rows dated within it.
void zahlenJeKonto(const finance::testbasis::Ledger& l) {
  const int64_t bank = l.konto("1200"), erloes = l.konto("8400"), kasse = l.konto("1000"), frei = l.konto("4930");
  BookingRepository repo(l.db);
  auto buche = [&](const char* datum, int64_t soll, int64_t haben, double betrag) {
    CreateInput in;
    in.BookingDate = datum;
    in.Description = "x";
    in.DebitAccountID = soll;
    in.CreditAccountID = haben;
    in.Amount = betrag;
    return repo.Create(in);
  };
  buche("2025-12-31", bank, erloes, 100.10);
  buche("2026-01-01", bank, erloes, 0.20);
  buche("2026-03-01", kasse, bank, 30);
  // The ledger refuses an account on both sides; older rows may have it.
  l.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`) VALUES ('ALT-1', '2026-12-31', 'x', ?, ?, 7, ?)",
            {kasse, kasse, l.year("2026")});
  repo.Cancel(buche("2026-06-01", bank, kasse, 5.05), "falsch", 0);  // row, its reversal
  buche("2027-01-01", erloes, bank, 1);
  std::map<int64_t, Account> k;
  for (auto& a : AccountRepository(l.db).ListWithBalances("2026-01-01", "2026-12-31")) k[a.ID] = a;
  struct Fall {
    int64_t id;
    double saldo;
    int64_t alle, jahr;
  } faelle[] = {{bank, 69.30, 6, 4}, {erloes, -99.30, 3, 1}, {kasse, 30, 5, 5}, {frei, 0, 0, 0}};
  for (const auto& f : faelle) {
    EXPECT_DOUBLE_EQ(k[f.id].Balance, f.saldo) << k[f.id].AccountNumber;
    EXPECT_EQ(k[f.id].BookingCount, f.alle) << k[f.id].AccountNumber;
    EXPECT_EQ(k[f.id].PeriodCount, f.jahr) << k[f.id].AccountNumber;
  }
  // Without a period only the counts over all years.
  for (auto& a : AccountRepository(l.db).ListWithBalances())
    if (a.ID == bank) {
      EXPECT_EQ(a.BookingCount, 6);
      EXPECT_EQ(a.PeriodCount, 0);
    }
}

TEST(Accounts, ZahlenJeKontoSQLite) {
  finance::testbasis::Ledger l(false, false);  // no guards: they refuse the older row
  zahlenJeKonto(l);
}

TEST(Accounts, ZahlenJeKontoMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  finance::testbasis::Ledger l(true, false);
  zahlenJeKonto(l);
}

// A user's automatic account keeps the rate its name stated when it became
// automatic; renaming it later moves nothing.
TEST(Accounts, AutomatikkontoBehaeltSeinenSatz) {
  Fresh f;
  AccountRepository repo(f.db);
  auto in = konto("9004", "Kursverluste 19 %", "expense");
  in.DatevAutomatic = true;
  const int64_t id = repo.Create(in);
  const int64_t ohne = repo.Create(konto("9005", "Wareneingang 7 %", "expense"));
  EXPECT_EQ(repo.Get(id).VatRate, std::optional<double>(19));
  EXPECT_FALSE(repo.Get(ohne).VatRate.has_value());
  auto bearbeiten = [&](int64_t konto, const std::string& name, bool automatik) {
    AccountEdit e;
    e.ID = konto;
    e.Name = name;
    e.Active = true;
    e.DatevAutomatic = automatik;
    repo.SaveEdit(e);
  };
  bearbeiten(id, "Kursverluste Regelsatz 7 %", true);
  bearbeiten(ohne, "Wareneingang 7 %", true);
  bearbeiten(ohne, "Wareneingang ermäßigt", true);
  EXPECT_EQ(repo.Get(id).VatRate, std::optional<double>(19));
  EXPECT_EQ(repo.Get(ohne).VatRate, std::optional<double>(7));
  EXPECT_EQ(SteuerDesKontos(repo.Get(ohne))->Satz, 7);
}

// The tax a hand booking proposes comes from the account's own key, or for
// an automatic account from its stored rate, never from its name.
TEST(Accounts, SteuerNurAusDemEigenenSchluessel) {
  struct Fall {
    const char* name;
    const char* typ;
    bool automatik;
    const char* bu;
    double gespeichert;  // the stored rate; -1: none
    double satz;         // 0: none
    const char* art;
  } faelle[] = {
      {"Wareneingang 19 % Vorsteuer", "expense", true, "", 19, 19, "input"},
      {"Erlöse 19 % USt", "revenue", true, "", 19, 19, "output"},
      {"Erlöse 5,5 % USt", "revenue", true, "", 5.5, 5.5, "output"},
      {"Kursverluste 19 %", "expense", true, "", 19, 19, "input"},
      // renamed: the stored rate holds
      {"Wareneingang Regelsatz", "expense", true, "", 19, 19, "input"},
      {"Erlöse ermäßigt", "revenue", true, "", 7, 7, "output"},
      {"Erlöse 7 % USt", "revenue", true, "", 19, 19, "output"},
      // a rate in the name alone is none
      {"Erlöse 19 % USt", "revenue", true, "", -1, 0, ""},
      {"Porto", "expense", false, "", -1, 0, ""},
      {"Versicherungen", "expense", false, "", -1, 0, ""},
      {"Abziehbare Vorsteuer 19 %", "asset", false, "", 19, 0, ""},
      {"Wareneingang", "expense", true, "", -1, 0, ""},
      {"Fremdleistungen", "expense", false, "9", -1, 19, "input"},
      {"Erlöse", "revenue", false, "2", -1, 7, "output"},
      {"Erlöse steuerfrei", "revenue", false, "40", -1, 0, ""},
  };
  for (const auto& f : faelle) {
    Account a;
    a.Name = f.name;
    a.AccountType = f.typ;
    a.DatevAutomatic = f.automatik;
    a.DatevTaxKey = f.bu;
    if (f.gespeichert >= 0) a.VatRate = f.gespeichert;
    const auto s = SteuerDesKontos(a);
    if (f.satz == 0) {
      EXPECT_FALSE(s.has_value()) << f.name;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << f.name;
    EXPECT_DOUBLE_EQ(s->Satz, f.satz) << f.name;
    EXPECT_EQ(s->Art, f.art) << f.name;
  }
}

// Businesses keep accounts of one number as their own; a shared number
// stays the only one. Every way to write an account or its businesses
// keeps the rule, and a lookup by number finds the business's own account,
// else the shared one, never another business's.
void eigeneNummern(const finance::testbasis::Ledger& l) {
  AccountRepository repo(l.db);
  const int64_t a = 1, b = 2, c = 3;
  const int64_t vonA = repo.Create(konto("4999", "Eigen A", "expense"), {a});
  const int64_t vonB = repo.Create(konto("4999", "Eigen B", "expense"), {b});
  const int64_t geteilt = l.konto("4980");
  const auto fehler = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const auto bearbeitet = [&](int64_t id, std::vector<int64_t> betriebe) {
    AccountEdit e;
    e.ID = id;
    e.Name = repo.Get(id).Name;
    e.Active = true;
    e.Betriebe = std::move(betriebe);
    repo.SaveEdit(e);
  };
  struct Fall {
    const char* was;
    std::function<void()> tun;
    std::string nummer;
  } faelle[] = {
      {"A ein zweites 4999", [&] { repo.Create(konto("4999", "Noch eins", "expense"), {a, c}); }, "4999"},
      {"4999 für alle", [&] { repo.Create(konto("4999", "Für alle", "expense")); }, "4999"},
      {"die geteilte 4980 für C", [&] { repo.Create(konto("4980", "Eigen C", "expense"), {c}); }, "4980"},
      {"A's 4999 auch für B", [&] { repo.SetAssignedBetriebe(vonA, {a, b}); }, "4999"},
      {"A's 4999 für alle", [&] { repo.SetAssignedBetriebe(vonA, {}); }, "4999"},
      {"B's 4999 im Formular auch für A", [&] { bearbeitet(vonB, {a, b}); }, "4999"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(fehler(f.tun), "die Kontonummer " + f.nummer + " ist bereits vergeben") << f.was;
  EXPECT_EQ(repo.AssignedBetriebe(vonA), std::vector<int64_t>{a});
  EXPECT_EQ(repo.AssignedBetriebe(vonB), std::vector<int64_t>{b});
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` IN ('4999', '4980')"), 3);
  // moved to another business, or to a second one, where no 4999 is
  bearbeitet(vonA, {a, c});
  EXPECT_EQ(repo.AssignedBetriebe(vonA), (std::vector<int64_t>{a, c}));

  struct Suche {
    int64_t betrieb;
    std::string nummer;
    std::optional<int64_t> id;
  } suchen[] = {{a, "4999", vonA}, {b, "4999", vonB}, {c, "4999", vonA}, {4, "4999", std::nullopt},
                {a, "4980", geteilt}, {4, "4980", geteilt}, {0, "4980", geteilt}};
  for (const auto& s : suchen) {
    EXPECT_EQ(KontoIDNachNummer(l.db, s.betrieb, s.nummer), s.id) << s.betrieb << " " << s.nummer;
    l.db.transaction([&](db::Tx& tx) { EXPECT_EQ(KontoIDNachNummer(tx, s.betrieb, s.nummer), s.id); });
  }
  // The last business let go, its account is shared again: refused while
  // B keeps its own, then allowed once B's is gone.
  EXPECT_EQ(fehler([&] { bearbeitet(vonA, {}); }), "die Kontonummer 4999 ist bereits vergeben");
  repo.Delete(vonB);
  bearbeitet(vonA, {});
  EXPECT_TRUE(repo.AssignedBetriebe(vonA).empty());
  EXPECT_EQ(KontoIDNachNummer(l.db, b, "4999"), vonA);
  EXPECT_EQ(fehler([&] { repo.Create(konto("4999", "Eigen B", "expense"), {b}); }),
            "die Kontonummer 4999 ist bereits vergeben");
}

TEST(Accounts, EigeneNummernSQLite) {
  finance::testbasis::Ledger l(false);
  eigeneNummern(l);
}

// One number written at the same moment as two businesses' own accounts
// and as a shared one: a shared number stays the only one of its number,
// and whoever loses hears that the number is taken (a deadlock is run
// again, never an error of its own).
TEST(Accounts, EigeneNummernGleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  finance::testbasis::Ledger l(true);
  AccountRepository repo(l.db);
  for (int runde = 0; runde < 10; ++runde) {
    SCOPED_TRACE(runde);
    const std::string nummer = std::to_string(49100 + runde);
    ASSERT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '" + nummer + "'"),
              0);
    std::vector<std::string> fehler(3);
    std::vector<std::thread> ts;
    const std::vector<std::vector<int64_t>> fuer = {{1}, {2}, {}};
    for (size_t i = 0; i < fuer.size(); ++i)
      ts.emplace_back([&, i] {
        try {
          repo.Create(konto(nummer, "Gleichzeitig " + std::to_string(i), "expense"), fuer[i]);
        } catch (const std::exception& e) {
          fehler[i] = e.what();
        }
      });
    for (auto& t : ts) t.join();
    const int64_t geteilt = testutil::zahl(
        l.db, "SELECT COUNT(*) FROM `chart_of_accounts` c WHERE c.`account_number` = '" + nummer +
                  "' AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = c.`id`)");
    const int64_t alle = testutil::zahl(
        l.db, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '" + nummer + "'");
    EXPECT_TRUE(geteilt == 0 ? alle == 2 : alle == 1) << geteilt << " geteilt, " << alle << " in allem";
    int abgelehnt = 0;
    for (const auto& f : fehler)
      if (!f.empty()) {
        ++abgelehnt;
        EXPECT_NE(f.find("die Kontonummer " + nummer + " ist bereits vergeben"), std::string::npos) << f;
      }
    EXPECT_EQ(abgelehnt, 3 - alle);
  }
}

TEST(Accounts, EigeneNummernMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  finance::testbasis::Ledger l(true);
  eigeneNummern(l);
}

// An account of a standard number takes the kind of its number, also one of
// the user's own (kept for a business beside the chart's); only a number
// of the user's own takes the kind the user gives, and offers it. A number
// is standard in the installation's chart: one only the other chart holds
// is the user's.
TEST(Accounts, KontoartNachNummer) {
  Fresh f;
  f.db.exec("UPDATE `settings` SET `value` = 'skr03' WHERE `key` = 'chart_frame'");
  AccountRepository repo(f.db);
  auto fremd = konto("4731", "Forderungsausfälle Filiale", "expense");
  fremd.AccountKind = "bad_debt";
  const int64_t anderer = repo.Create(fremd);
  EXPECT_EQ(repo.Get(anderer).AccountKind, "bad_debt");
  EXPECT_TRUE(repo.Get(anderer).Eigen);
  auto verlust = konto("2400", "Ausfälle Filiale", "expense");
  const int64_t standard = repo.Create(verlust);
  EXPECT_EQ(repo.Get(standard).AccountKind, "bad_debt");
  EXPECT_FALSE(repo.Get(standard).Eigen);
  auto eigen = konto("9400", "Ausfälle Filiale", "expense");
  eigen.AccountKind = "bad_debt";
  const int64_t frei = repo.Create(eigen);
  EXPECT_EQ(repo.Get(frei).AccountKind, "bad_debt");
  EXPECT_TRUE(repo.Get(frei).Eigen);
  AccountEdit e;
  e.ID = standard;
  e.Name = "Ausfälle";
  e.Active = true;
  e.AccountKind = "";
  try {
    repo.SaveEdit(e);
    ADD_FAILURE() << "the kind of a standard number changed";
  } catch (const Invalid& x) {
    EXPECT_STREQ(x.what(), "„Funktion“: ein Konto des Kontenrahmens behält die Funktion seiner Nummer");
  }
  EXPECT_EQ(repo.Get(standard).AccountKind, "bad_debt");
  e.ID = frei;
  repo.SaveEdit(e);
  EXPECT_EQ(repo.Get(frei).AccountKind, "");
}
