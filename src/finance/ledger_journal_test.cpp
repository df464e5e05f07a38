// The journal's export, single-booking reads, search hits, key figures and
// the notice about VAT returns a reversal changes.
#include <gtest/gtest.h>

#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "common/strings.h"
#include "settings/settings.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::finance;
using kh::finance::testbasis::Ledger;

namespace {

int64_t journalBuchen(const Ledger& l, const std::string& soll, const std::string& haben, double betrag,
                      const std::string& datum, int64_t betrieb = 0, const std::string& text = "Posten") {
  BookingRepository repo(l.db);
  CreateInput in;
  in.BookingDate = datum;
  in.Description = text;
  in.DebitAccountID = l.konto(soll);
  in.CreditAccountID = l.konto(haben);
  in.Amount = betrag;
  in.BetriebID = betrieb;
  return repo.Create(in);
}

}  // namespace

TEST(LedgerJournalReads, ExportSearchAndSingleReads) {
  Ledger l;
  BookingRepository repo(l.db);
  int64_t a = l.betrieb("a"), b = l.betrieb("b");
  int64_t x = journalBuchen(l, "1200", "8400", 50, "2026-02-01", a, "Miete Februar");
  int64_t y = journalBuchen(l, "4930", "1200", 20, "2026-03-01", b, "Papier");
  int64_t z = journalBuchen(l, "1000", "8400", 30, "2026-03-02", 0, "Miete bar");
  int64_t storno = repo.Cancel(x, "Falsch erfasst", 1);

  ListFilter f;
  f.Sort = "amount";
  f.Dir = "ASC";
  auto all = repo.ListAll(f);
  ASSERT_EQ(all.size(), 4u);
  auto page = repo.List(f);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].ID, page.Bookings[i].ID);
  EXPECT_EQ(all[0].ID, y);
  EXPECT_EQ(all[0].DebitType, "expense");
  EXPECT_EQ(all[0].CreditType, "asset");
  f.Restricted = true;
  f.AllowedBetriebe = {a};
  std::set<int64_t> seen;
  for (const auto& bk : repo.ListAll(f)) seen.insert(bk.ID);
  EXPECT_EQ(seen, (std::set<int64_t>{x, z, storno}));  // no business b

  // Search hits of one account: the reversal row of a hit counts too.
  EXPECT_EQ(repo.JournalSuchtreffer(l.konto("8400"), "Miete"), (std::set<int64_t>{x, z, storno}));
  EXPECT_EQ(repo.JournalSuchtreffer(l.konto("1200"), "20,00"), (std::set<int64_t>{y}));
  EXPECT_TRUE(repo.JournalSuchtreffer(l.konto("4930"), "Miete").empty());

  CreateInput in;
  in.BookingDate = "2026-04-01";
  in.ValueDate = "2026-04-03";
  in.Description = "Valuta";
  in.DebitAccountID = l.konto("1200");
  in.CreditAccountID = l.konto("8400");
  in.Amount = 1;
  in.BetriebID = b;
  auto v = repo.ValueDateAndBetrieb(repo.Create(in));
  EXPECT_EQ(v.ValueDate, "2026-04-03");
  EXPECT_EQ(v.BetriebID, b);
  EXPECT_EQ(v.BetriebName, "Betrieb B");
  auto none = repo.ValueDateAndBetrieb(z);
  EXPECT_EQ(none.BetriebID, 0);
  EXPECT_EQ(none.BetriebName, "");
  EXPECT_THROW(repo.ValueDateAndBetrieb(999999), db::NoRows);
}

TEST(LedgerJournalReads, KeyFigures) {
  Ledger l;
  BookingRepository repo(l.db);
  int64_t bank = l.konto("1200");
  l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`, `opening_balance`, "
            "`opening_balance_date`) VALUES ('Giro', 'DE00', 'Inhaber', ?, 100, '2026-01-01')",
            {bank});
  journalBuchen(l, "1200", "8400", 1000, "2025-12-30");  // before the opening balance
  journalBuchen(l, "1200", "8400", 50, "2026-02-01");
  journalBuchen(l, "4930", "1200", 20, "2026-03-01");
  repo.Cancel(journalBuchen(l, "1200", "8400", 30, "2026-03-05"), "doppelt erfasst", 1);
  journalBuchen(l, "1200", "8400", 7, "2027-01-10");  // after the end date

  ListFilter f;
  f.DateFrom = "2026-01-01";
  f.DateTo = "2026-12-31";
  f.AccountID = bank;
  auto k = repo.JournalKPIsFor(f);
  EXPECT_DOUBLE_EQ(k.TotalRevenue, 50);  // reversed pair left out
  EXPECT_DOUBLE_EQ(k.TotalExpenses, 20);
  EXPECT_TRUE(k.IsBalanceSheetAccount);
  EXPECT_TRUE(k.HasCumulative);
  EXPECT_DOUBLE_EQ(k.OpeningBalance, 100);
  EXPECT_EQ(k.OpeningBalanceDate, "2026-01-01");
  EXPECT_EQ(k.LinkedBankName, "Giro");
  EXPECT_DOUBLE_EQ(k.CumulativeBalance, 130);
  EXPECT_EQ(k.OverviewBasis, "");

  f.AccountID = l.konto("8400");
  k = repo.JournalKPIsFor(f);
  EXPECT_FALSE(k.IsBalanceSheetAccount);
  EXPECT_FALSE(k.HasCumulative);
  EXPECT_DOUBLE_EQ(k.TotalExpenses, 50);

  // Without account: revenue and expenses of the filtered rows on the basis.
  f.AccountID = 0;
  for (const char* basis : {"soll", " ist "}) {
    settings::Set(l.db, "finance_overview_basis", basis);
    k = repo.JournalKPIsFor(f);
    EXPECT_EQ(k.OverviewBasis, trim(basis));
    EXPECT_DOUBLE_EQ(k.TotalRevenue, 50) << basis;
    EXPECT_DOUBLE_EQ(k.TotalExpenses, 20) << basis;
  }
  // Business scope narrows the figures as it narrows the list.
  f.Restricted = true;
  f.AllowedBetriebe = {l.betrieb("a")};
  journalBuchen(l, "1200", "8400", 500, "2026-06-01", l.betrieb("b"));
  EXPECT_DOUBLE_EQ(repo.JournalKPIsFor(f).TotalRevenue, 50);
}

// Without a basis set, the overview's figures take every posting by the
// taxation type its business had on the posting's day, never by the type
// new businesses are given: business a switches from Soll to Ist on
// 15 April (a month the kept monthly totals cannot divide), b is under Ist
// all year. Under Soll revenue and expense count with the invoice, under
// Ist with the money.
void uebersichtJeBetrieb(Ledger& l) {
  BookingRepository repo(l.db);
  const int64_t a = l.betrieb("a"), b = l.betrieb("b");
  settings::Set(l.db, "vat_taxation_type", "soll");
  settings::Set(l.db, "finance_overview_basis", "");
  l.db.exec("UPDATE `betrieb_tax_schemes` SET `taxation_type` = 'ist' WHERE `betrieb_id` = ?", {b});
  l.db.exec("INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`) VALUES "
            "(?, '2026-04-15', 'standard', 'ist')",
            {a});
  journalBuchen(l, "1400", "8400", 100, "2026-03-10", a);  // Soll: 100
  journalBuchen(l, "1400", "8400", 200, "2026-04-10", a);  // Soll: 200
  journalBuchen(l, "1400", "8400", 400, "2026-04-20", a);  // Ist: nothing yet
  journalBuchen(l, "1200", "1400", 50, "2026-04-25", a);   // Ist: 50
  journalBuchen(l, "1200", "1400", 70, "2026-06-01", a);   // Ist: 70
  journalBuchen(l, "4930", "1600", 80, "2026-05-05", a);   // Ist: no expense before it is paid
  journalBuchen(l, "1400", "8400", 1000, "2026-02-01", b);  // Ist: nothing yet
  journalBuchen(l, "1200", "1400", 300, "2026-02-10", b);   // Ist: 300
  journalBuchen(l, "4930", "1200", 20, "2026-03-01", b);    // Ist: 20
  journalBuchen(l, "1200", "8400", 30, "2026-03-01", 0);    // no business: 30 either way
  struct Fall {
    const char* basis;
    std::string start;
    double erloes, aufwand;
  };
  const Fall faelle[] = {
      {"", "2026-01-01", 750, 20},      // the kept totals, April of a from its postings
      {"", "2026-01-05", 750, 20},      // the postings
      {"", "2026-05-01", 70, 0},
      {"soll", "2026-01-01", 1730, 100},
      {"ist", "2026-01-01", 450, 20},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.basis) + " ab " + f.start);
    settings::Set(l.db, "finance_overview_basis", f.basis);
    EXPECT_EQ(AccountingBasis(l.db), f.basis);
    const auto [erloes, aufwand] = repo.YearRevenueExpense(f.start, AccountingBasis(l.db));
    EXPECT_DOUBLE_EQ(erloes, f.erloes);
    EXPECT_DOUBLE_EQ(aufwand, f.aufwand);
    ListFilter lf;
    lf.DateFrom = f.start;
    lf.DateTo = "2026-12-31";
    const auto k = repo.JournalKPIsFor(lf);
    EXPECT_DOUBLE_EQ(k.TotalRevenue, f.erloes);
    EXPECT_DOUBLE_EQ(k.TotalExpenses, f.aufwand);
  }
  // the label names the basis the figures stand on
  settings::Set(l.db, "finance_overview_basis", "");
  struct Label {
    std::string von, bis;
    std::vector<int64_t> betriebe;
    const char* basis;
  };
  const Label labels[] = {{"2026-01-01", "2026-12-31", {}, "gemischt"},
                          {"2026-01-01", "2026-12-31", {b}, "ist"},
                          {"2026-01-01", "2026-04-14", {a}, "soll"},
                          {"2026-04-01", "2026-04-30", {a}, "gemischt"},
                          {"2026-05-01", "", {a}, "ist"}};
  for (const auto& x : labels) {
    SCOPED_TRACE(x.von + " " + x.bis);
    EXPECT_EQ(UebersichtsbasisImZeitraum(l.db, x.von, x.bis, {!x.betriebe.empty(), x.betriebe}), x.basis);
    ListFilter lf;
    lf.DateFrom = x.von;
    lf.DateTo = x.bis.empty() ? "2026-12-31" : x.bis;
    lf.Restricted = !x.betriebe.empty();
    lf.AllowedBetriebe = x.betriebe;
    if (!x.bis.empty()) EXPECT_EQ(repo.JournalKPIsFor(lf).OverviewBasis, x.basis);
  }
  // a basis the setting fixes is named as it is
  settings::Set(l.db, "finance_overview_basis", "ist");
  EXPECT_EQ(UebersichtsbasisImZeitraum(l.db, "2026-01-01", "2026-03-31", {true, {a}}), "ist");
}

TEST(LedgerJournalReads, UebersichtJeBetriebSQLite) {
  Ledger l;
  uebersichtJeBetrieb(l);
}

TEST(LedgerJournalReads, UebersichtJeBetriebMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  uebersichtJeBetrieb(l);
}

TEST(LedgerJournalReads, VatReturnNoticeAfterReversal) {
  Ledger l;
  BookingRepository repo(l.db);
  int64_t a = l.betrieb("a");
  CreateInput in;
  in.BookingDate = "2026-03-10";
  in.Description = "Verkauf";
  in.DebitAccountID = l.konto("1200");
  in.CreditAccountID = l.konto("8400");
  in.Amount = 119;
  in.EnableVat = true;
  in.VatRate = 19;
  in.BetriebID = a;
  int64_t split = repo.Create(in);
  in.EnableVat = false;
  in.SourceType = "invoice_payment";
  int64_t zahlung = repo.Create(in);  // a payment: its own VAT share does not count
  in.SourceType = "";
  in.BetriebID = 0;
  int64_t ohneBetrieb = repo.Create(in);

  auto ret = [&](const char* type, std::optional<int> month, std::optional<int> quarter, const char* status) {
    l.db.exec("INSERT INTO `vat_returns` (`betrieb_id`, `return_type`, `period_year`, `period_month`, `period_quarter`, "
              "`status`) VALUES (?, ?, 2026, ?, ?, ?)",
              {a, type, month, quarter, status});
  };
  std::string text = " ist die Umsatzsteuer-Voranmeldung bereits abgeschlossen bzw. übermittelt – der Storno ändert "
                     "diesen Zeitraum; bitte eine berichtigte Voranmeldung abgeben.";
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(split, "2026-03-10"), "");
  ret("monthly", 3, std::nullopt, "draft");
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(split, "2026-03-10"), "");
  ret("annual", std::nullopt, std::nullopt, "submitted");
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(split, "2026-07-01"), "Für 2026" + text);
  ret("quarterly", std::nullopt, 1, "final");
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(split, "2026-03-10"), "Für Q1/2026" + text);
  ret("monthly", 2, std::nullopt, "final");
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(split, "2026-02-27"), "Für 02/2026" + text);
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(split, "2026"), "");
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(zahlung, "2026-03-10"), "");
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(ohneBetrieb, "2026-03-10"), "");
  EXPECT_EQ(repo.VoranmeldungBerichtigenHinweis(999999, "2026-03-10"), "");
}

// The paged account sheet equals the whole one cut to its newest rows:
// running balances, counts and sums of the whole account, read with LIMIT,
// before and after the opening balance's date, with a search, on both
// engines.
TEST(LedgerJournalReads, KontenblattSeiteWieGanzesKonto) {
  for (bool maria : {false, true}) {
    if (maria && !testutil::mariadbServer()) continue;
    Ledger l(maria);
    const int64_t a = l.betrieb("a"), b = l.betrieb("b");
    for (int i = 0; i < 25; ++i)
      journalBuchen(l, i % 3 ? "1200" : "4930", i % 3 ? "8400" : "1200", 10 + i, "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10),
                    i % 4 ? a : b, i % 5 ? "Posten" : "Miete");
    CashbookRepository cb(l.db);
    Anfangsbestand ab{true, "Bank", -200, "2026-04-01"};
    Betriebsbereich nurA{true, {a}};
    const int64_t bank = l.konto("1200");
    for (const auto& bereich : {Betriebsbereich{}, nurA}) {
      const auto ganz = cb.EntriesMitAnfangsbestand(bank, ab, bereich);
      const auto seite = cb.Seite(bank, ab, bereich, 4);
      std::vector<CashbookEntry> nach, vor;
      double soll = 0, haben = 0;
      for (const auto& e : ganz) {
        (e.VorAnfangsbestand ? vor : nach).push_back(e);
        if (!e.VorAnfangsbestand) (e.IsIncoming ? soll : haben) += e.Amount;
      }
      EXPECT_EQ(seite.Gesamt, int64_t(ganz.size()));
      EXPECT_EQ(seite.AnzahlVorher, int64_t(vor.size()));
      EXPECT_NEAR(seite.Soll, soll, 0.005);
      EXPECT_NEAR(seite.Haben, haben, 0.005);
      ASSERT_EQ(seite.Eintraege.size(), std::min<size_t>(4, nach.size()));
      ASSERT_EQ(seite.Vorher.size(), std::min<size_t>(4, vor.size()));
      for (size_t i = 0; i < seite.Eintraege.size(); ++i) {
        EXPECT_EQ(seite.Eintraege[i].BookingID, nach[i].BookingID) << maria << " " << i;
        EXPECT_DOUBLE_EQ(seite.Eintraege[i].RunningBalance, nach[i].RunningBalance) << maria << " " << i;
      }
      for (size_t i = 0; i < seite.Vorher.size(); ++i) EXPECT_EQ(seite.Vorher[i].BookingID, vor[i].BookingID);
    }
    // A search keeps the whole account's running balances.
    const auto treffer = BookingRepository(l.db).JournalSuchtreffer(bank, "Miete");
    const auto ganz = cb.EntriesMitAnfangsbestand(bank, ab);
    const auto gesucht = cb.Seite(bank, ab, {}, 100, "Miete");
    EXPECT_EQ(gesucht.Gesamt, int64_t(treffer.size()));
    std::vector<CashbookEntry> soll;
    for (const auto& e : ganz)
      if (treffer.count(e.BookingID) && !e.VorAnfangsbestand) soll.push_back(e);
    ASSERT_EQ(gesucht.Eintraege.size(), soll.size());
    for (size_t i = 0; i < soll.size(); ++i)
      EXPECT_DOUBLE_EQ(gesucht.Eintraege[i].RunningBalance, soll[i].RunningBalance);
  }
}
