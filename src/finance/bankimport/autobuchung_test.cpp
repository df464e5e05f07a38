// The unattended booking run: released rules book open lines once, every
// other line is skipped with its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "finance/bankimport/autobuchung.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Rules match on these IBANs, and the lines carry them as creditor. A line with another IBAN finds
// no rule.
constexpr const char* kStrom = "DE89370400440532013000";
constexpr const char* kMiete = "DE02120300000000202051";

// A ledger of its own for each test, with one bank account tied to chart account 1200. Rules and
// lines are written straight to the database, and a run then picks up whatever is open there.
struct AutoLauf {
  explicit AutoLauf(bool maria = false) : l(maria) {
    bank = l.konto("1200");
    aufwand = l.konto("4930");
    konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                      "('Hausbank', 'DE44500105175407324931', 'Ich', ?)",
                      {bank})
                .lastInsertId;
  }
  // The hit count starts at 1, so a test reads the bookings made by a rule as the count minus one.
  // Without `mitBetrieb` the column is NULL, which makes a released rule unusable.
  int64_t regel(const std::string& iban, bool frei, int64_t soll, const std::string& label = "Strom",
                bool mitBetrieb = true) {
    return l.db
        .exec("INSERT INTO `bank_import_rules` (`match_iban`, `direction`, `betrieb_id`, `debit_account_id`, "
              "`label`, `auto_book`, `hit_count`) VALUES (?, 'debit', ?, ?, ?, ?, 1)",
              {iban, mitBetrieb ? db::Value(l.betrieb("a")) : db::Value(), soll, label, frei ? 1 : 0})
        .lastInsertId;
  }
  // Stores one line through the real import, which compares it with the lines already there. The
  // running number keeps the purposes apart: an identical line of the same day and amount would
  // count as a copy, would not be stored, and the id returned would be that of an older line. From
  // the tenth line on, "Abschlag 1" is the beginning of "Abschlag 10", so equal amounts would then
  // be marked as possible duplicates.
  int64_t zeile(double betrag, const std::string& iban, const std::string& zweck = "Abschlag") {
    BankImportTx t;
    t.Date = "2026-03-05";
    t.Amount = betrag;
    t.CreditorName = "Stadtwerke";
    t.CreditorIBAN = iban;
    t.Reference = zweck + " " + std::to_string(++n);
    BankImportRepository(l.db).SaveDetailed(konto, "camt053", "a.xml", {t}, 0);
    return l.db.queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").get<int64_t>(0);
  }
  AutoBookResult lauf(const std::vector<AutoBookExclusion>& ex = {}) const {
    return AutoBookPendingTransactions(l.db, BankImportRepository(l.db), BookingRepository(l.db), 0, ex);
  }
  std::string status(int64_t id) const {
    return l.db.queryRow("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {id}).get<std::string>(0);
  }
  Ledger l;
  int64_t bank = 0, aufwand = 0, konto = 0;
  int n = 0;
};

// Five lines, one for each outcome: one is booked, and the four skipped ones each raise a
// different counter.
TEST(AutoBuchung, BuchtFreigegebeneUndUeberspringtDenRest) {
  AutoLauf x;
  int64_t strom = x.regel(kStrom, true, x.aufwand);
  x.regel(kMiete, false, x.aufwand, "Miete");
  int64_t gebucht = x.zeile(-12.5, kStrom);
  int64_t nichtFrei = x.zeile(-700, kMiete);
  int64_t ohneRegel = x.zeile(-5, "DE75512108001245126199");
  int64_t dublette = x.zeile(-12.5, kStrom, "Zweiter");
  // Set by hand, because the differing purposes keep the import from marking the line itself.
  x.l.db.exec("UPDATE `bank_import_transactions` SET `match_type` = 'possible_duplicate' WHERE `id` = ?", {dublette});
  int64_t beleg = x.zeile(-12.5, kStrom, "Dritter");

  // The empty function in the list must be passed over: calling it would throw
  // std::bad_function_call.
  auto r = x.lauf({nullptr, [&](const BankImportTransaction& t) { return t.ID == beleg ? "offene Rechnung RE-7" : ""; }});
  EXPECT_EQ(r.Booked, 1);
  EXPECT_EQ(r.Skipped, 4);
  EXPECT_EQ(r.NotReleased, 1);
  EXPECT_EQ(r.NoSuggestion, 1);
  EXPECT_EQ(r.PossibleDuplicates, 1);
  EXPECT_EQ(r.DocumentReferenced, 1);
  EXPECT_EQ(r.NotBookedNotes, (std::vector<std::string>{"Position vom 05.03.2026 (-12.50 €): offene Rechnung RE-7"}));
  EXPECT_TRUE(r.Hints.empty()) << (r.Hints.empty() ? "" : r.Hints[0]);
  EXPECT_EQ(x.status(gebucht), "booked");
  // Skipped lines keep their state, so a later run considers them again.
  for (int64_t id : {nichtFrei, ohneRegel, dublette, beleg}) EXPECT_EQ(x.status(id), "new") << id;
  auto b = x.l.db.queryRow("SELECT b.`debit_account_id`, b.`credit_account_id`, b.`amount`, b.`source_type`, "
                           "t.`match_type` FROM `bookings` b JOIN `bank_import_transactions` t ON t.`booking_id` = b.`id` "
                           "WHERE t.`id` = ?",
                           {gebucht});
  // Money going out: -12.5 becomes a positive 12.5, debited to the rule's account and credited to
  // the bank's.
  EXPECT_EQ(b.get<int64_t>(0), x.aufwand);
  EXPECT_EQ(b.get<int64_t>(1), x.bank);
  EXPECT_DOUBLE_EQ(b.get<double>(2), 12.5);
  EXPECT_EQ(b.get<std::string>(3), "bank_import");
  EXPECT_EQ(b.get<std::string>(4), "auto_rule");
  EXPECT_EQ(testutil::zahl(x.l.db, "SELECT `hit_count` FROM `bank_import_rules` WHERE `id` = ?", {strom}), 2);

  // A second run books nothing again.
  auto zweiter = x.lauf({[&](const BankImportTransaction& t) { return t.ID == beleg ? "offen" : ""; }});
  // The booked line has left the pending list. The excluded one is still "new" and fits the
  // released rule, so the exclusion has to be passed again.
  EXPECT_EQ(zweiter.Booked, 0);
  EXPECT_EQ(x.l.count("`source_type` = 'bank_import'"), 1);
}

TEST(AutoBuchung, HinweiseDerRegel) {
  struct Fall {
    const char* name;
    bool mitBetrieb;
    bool sollIstBank;
    std::string label, hinweis;
  } faelle[] = {
      {"ohne Betrieb", false, false, "Strom",
       "Regel „Strom“ ist für die Vollautomatik freigegeben, hat aber keinen Betrieb hinterlegt - übersprungen."},
      {"Soll gleich Haben", true, true, "", "Regel „#1“ würde Soll und Haben auf dasselbe Konto buchen - übersprungen."},
  };
  for (const auto& f : faelle) {
    // A fresh ledger per case: the rule without a label is named by its id, and "#1" holds only
    // for the first rule.
    AutoLauf x;
    x.regel(kStrom, true, f.sollIstBank ? x.bank : x.aufwand, f.label, f.mitBetrieb);
    int64_t id = x.zeile(-12.5, kStrom);
    auto r = x.lauf();
    EXPECT_EQ(r.Booked, 0) << f.name;
    EXPECT_EQ(r.Skipped, 1) << f.name;
    EXPECT_EQ(r.Hints, std::vector<std::string>{f.hinweis}) << f.name;
    EXPECT_EQ(x.status(id), "new") << f.name;
  }
  // A not released rule in front of a released one is named with it.
  AutoLauf y;
  // Both rules fit the line; "Neu" leads in hits, 9 against 1, and has the lower id.
  y.l.db.exec("INSERT INTO `bank_import_rules` (`match_iban`, `direction`, `betrieb_id`, `debit_account_id`, `label`, "
              "`auto_book`, `hit_count`) VALUES (?, 'debit', ?, ?, 'Neu', 0, 9), (?, 'debit', ?, ?, 'Alt', 1, 1)",
              {kStrom, y.l.betrieb("a"), y.aufwand, kStrom, y.l.betrieb("a"), y.aufwand});
  y.zeile(-12.5, kStrom);
  auto r = y.lauf();
  // Stops the test here, as the next check reads the first element.
  ASSERT_EQ(r.Hints.size(), 1u);
  EXPECT_NE(r.Hints[0].find("Regel „Neu“ (nicht für die Vollautomatik freigegeben), nicht aus der freigegebenen Regel „Alt“"),
            std::string::npos);
  // A leading blank and the time of day are dropped; text in another form comes back unchanged.
  EXPECT_EQ(fmtDatumKurz(" 2026-03-05 10:00"), "05.03.2026");
  EXPECT_EQ(fmtDatumKurz("2026-3-5"), "2026-3-5");
}

// Sixteen runs compete for the same six lines. The sum of what they report must be six, as must
// the bookings stored, so a line booked twice shows up, and so does one reported twice.
void zweiLaeufeAchtThreads(AutoLauf& x) {
  x.regel(kStrom, true, x.aufwand);
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(x.zeile(-10 - i, kStrom));
  std::atomic<int64_t> gebucht{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&] {
      for (int k = 0; k < 2; ++k) gebucht += x.lauf().Booked;
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(gebucht.load(), 6);
  EXPECT_EQ(x.l.count("`source_type` = 'bank_import'"), 6);
  for (int64_t id : ids) EXPECT_EQ(x.status(id), "booked");
  // The starting 1 plus six bookings; an increment lost between threads would leave less.
  EXPECT_EQ(testutil::zahl(x.l.db, "SELECT `hit_count` FROM `bank_import_rules`"), 7);
}

TEST(AutoBuchung, AchtThreadsZweiLaeufeSQLite) {
  AutoLauf x;
  zweiLaeufeAchtThreads(x);
}

// Unlike SQLite with its one writer, MariaDB lets the runs' transactions overlap.
TEST(AutoBuchung, AchtThreadsZweiLaeufeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  AutoLauf x(true);
  zweiLaeufeAchtThreads(x);
}

}  // namespace
}  // namespace kh::finance
