/*
 * Checks fiscal years, booking numbers, postings with VAT, cash limits, the exact posting
 * interface and the budget advice of the ledger. Most tests build an input, pass it to a
 * BookingRepository and then read the stored rows back with plain SQL, so that the result is not
 * judged by the repository alone. Refusals are compared by their full message or a telling part of
 * it, often together with the row count or the number counter, since a refused posting must leave
 * both untouched. The tests on numbers and cash depend on the order of their postings, because
 * each one builds on the stock left by those before it.
 */
#include "finance/ledger.h"

#include <gtest/gtest.h>

#include "finance/ledger_testbasis.h"

using namespace kh;
using namespace kh::finance;
using kh::finance::testbasis::errorOf;
using kh::finance::testbasis::Ledger;

namespace {

// Builds an input without VAT, which the tests extend as needed. The default date lies in a year
// that the fixture provides; once VAT is enabled, betrag is read as gross.
CreateInput buchung(const Ledger& l, const std::string& soll, const std::string& haben, double betrag,
                    const std::string& datum = "2026-03-10") {
  CreateInput in;
  in.BookingDate = datum;
  in.Description = "Test";
  in.DebitAccountID = l.konto(soll);
  in.CreditAccountID = l.konto(haben);
  in.Amount = betrag;
  return in;
}

}  // namespace

TEST(LedgerYears, CreateOverlapAndClose) {
  Ledger l;
  BookingRepository repo(l.db);
  EXPECT_EQ(errorOf([&] { repo.CreateFiscalYear("", "2028-01-01", "2028-12-31"); }), "bitte Name, Von- und Bis-Datum angeben");
  EXPECT_EQ(errorOf([&] { repo.CreateFiscalYear("X", "2028-02-01", "2028-01-01"); }),
            "das Von-Datum muss vor dem Bis-Datum liegen");
  // Both ends of a year belong to it, so sharing the single day 2027-12-31 is already an overlap.
  EXPECT_EQ(errorOf([&] { repo.CreateFiscalYear("X", "2027-12-31", "2028-12-30"); }),
            "der Zeitraum überschneidet sich mit dem bestehenden Geschäftsjahr „2027“");
  // A year may consist of one day: equal dates pass, only a reversed order is refused. The next
  // year can start on the following day.
  repo.CreateFiscalYear("Tag", "2028-01-01", "2028-01-01");
  repo.CreateFiscalYear("2028", "2028-01-02", "2028-12-31");
  auto all = repo.FiscalYears();
  // Three years come from the fixture and two from this test. The list starts with the latest one.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].Name, "2028");
  EXPECT_EQ(repo.FiscalYearFor("2028-01-01").Name, "Tag");
  // A date without a year is reported by an exception, not by an empty result.
  EXPECT_THROW(repo.FiscalYearFor("2030-01-01"), db::NoRows);

  int64_t y = l.year("2025");
  // User 0 stands for no user and is stored as NULL in closed_by.
  repo.CloseFiscalYear(y, 0);
  auto first = l.db.queryRow("SELECT `is_closed`, `closed_at`, `closed_by` FROM `fiscal_years` WHERE `id` = ?", {y});
  EXPECT_EQ(first.get<int>(0), 1);
  EXPECT_FALSE(first.opt<int64_t>(2));
  repo.CloseFiscalYear(y, 7);  // already closed: unchanged
  auto again = l.db.queryRow("SELECT `closed_at`, `closed_by` FROM `fiscal_years` WHERE `id` = ?", {y});
  // The second call names user 7, yet neither time nor user changes: the first closing remains on
  // record.
  EXPECT_EQ(again.get<std::string>(0), first.get<std::string>(1));
  EXPECT_FALSE(again.opt<int64_t>(1));
  EXPECT_NE(errorOf([&] { repo.CloseFiscalYear(99999, 1); }).find("Geschäftsjahr nicht gefunden: "), std::string::npos);
}

// The next number is taken from the stored counter or from the highest number already used,
// whichever is further on. Each call uses up the number it returns.
TEST(LedgerNumbers, ContinueAfterHighestAndIgnoreOtherForms) {
  Ledger l;
  BookingRepository repo(l.db);
  EXPECT_EQ(repo.generateBookingNumber(), "BU-2026-0000001");
  auto in = buchung(l, "1200", "8400", 10);
  // The surrounding blanks do not keep this number from being counted: the next one drawn is 101,
  // although the counter had only reached 2.
  in.BookingNumber = " BU-2026-0000100 ";
  repo.Create(in);
  // A letter after the digits keeps this entry out of the search for the highest number.
  in.BookingNumber = "BU-2026-12A";
  repo.Create(in);
  in.BookingNumber = "BU-2026-99999999999999999999";  // too long for a number: ignored
  repo.Create(in);
  EXPECT_EQ(repo.generateBookingNumber(), "BU-2026-0000101");
  EXPECT_EQ(repo.generateBookingNumber(), "BU-2026-0000102");
  // The digit setting is a minimum width. With 3 digits the number 1000 is printed in full and not
  // cut.
  l.db.exec("UPDATE `settings` SET `value` = '3' WHERE `key` = 'booking_number_digits'");
  l.db.exec("UPDATE `settings` SET `value` = '1000' WHERE `key` = 'booking_number_next'");
  EXPECT_EQ(repo.generateBookingNumber(), "BU-2026-1000");
  // Without a prefix the bare number remains, and the counter runs on from 1000 to 1001.
  l.db.exec("UPDATE `settings` SET `value` = '' WHERE `key` = 'booking_number_prefix'");
  EXPECT_EQ(repo.generateBookingNumber(), "1001");
  // A stored number one digit longer than the counter's predecessor sorts
  // below it as text; it is still stepped over.
  in.BookingNumber = "BU-2026-10000";
  repo.Create(in);
  // The predecessor of the counter is 9999. Compared as text, "10000" sorts before "9999" because
  // "1" is less than "9", so a search by text order alone would miss the stored number and hand
  // out 10000 twice.
  l.db.exec("UPDATE `settings` SET `value` = '10000' WHERE `key` = 'booking_number_next'");
  l.db.exec("UPDATE `settings` SET `value` = 'BU-2026-' WHERE `key` = 'booking_number_prefix'");
  EXPECT_EQ(repo.generateBookingNumber(), "BU-2026-10001");
}

TEST(LedgerPosting, SplitsAndVatAccounts) {
  Ledger l;
  BookingRepository repo(l.db);
  // Net is the gross divided by one plus the rate, rounded to cents, and VAT is the remainder: 10
  // at 7 % gives 9.35 and 0.65. For 0.01 at 19 % the net rounds to 0.01, nothing is left as VAT,
  // and the posting is refused.
  struct Case {
    double gross;
    double rate;
    bool manual;
    // Amounts entered by hand may miss the gross by a cent: 84.03 + 15.98 is 100.01, so VAT is
    // kept and net drops to 84.02. With 84.00 + 15.97 three cents are missing, which is refused.
    double mNet, mVat;
    std::string soll, haben;
    // Empty when the posting is expected to succeed.
    std::string err;
    double net, vat;
    // The tax account follows the direction: for revenue the child credits 1776 or 1771, for an
    // expense it debits 1576. The other side of the child is the bank account.
    std::string vatKonto, childSoll, childHaben;
  } cases[] = {
      {119, 19, false, 0, 0, "1200", "8400", "", 100, 19, "1776", "1200", "1776"},
      {10, 7, false, 0, 0, "1200", "8300", "", 9.35, 0.65, "1771", "1200", "1771"},
      {119, 19, false, 0, 0, "4980", "1200", "", 100, 19, "1576", "1576", "1200"},
      {0.01, 19, false, 0, 0, "1200", "8400", "die Umsatzsteuer muss größer 0 sein", 0, 0, "", "", ""},
      {100, 19, true, 84.03, 15.98, "1200", "8400", "", 84.02, 15.98, "", "1200", ""},
      {100, 19, true, 84.00, 15.97, "1200", "8400", "Brutto muss der Summe aus Netto und Umsatzsteuer entsprechen", 0, 0, "", "", ""},
      {50, 0, false, 0, 0, "1200", "8400", "Brutto muss der Summe aus Netto und Umsatzsteuer entsprechen", 0, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    auto in = buchung(l, c.soll, c.haben, c.gross);
    in.EnableVat = true;
    in.VatRate = c.rate;
    in.ManualVatAmounts = c.manual;
    in.ManualNetAmount = c.mNet;
    in.ManualVatAmount = c.mVat;
    // Row count and counter are taken before the attempt, to show that a refusal changes neither.
    int64_t before = l.count();
    std::string next = l.counter();
    int64_t id = 0;
    std::string err = errorOf([&] { id = repo.Create(in); });
    EXPECT_EQ(err, c.err) << c.gross;
    if (!c.err.empty()) {
      EXPECT_EQ(l.count(), before);
      EXPECT_EQ(l.counter(), next) << "a refused posting draws no number";
      continue;
    }
    auto main = l.db.queryRow("SELECT `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate` FROM `bookings` WHERE `id` = ?", {id});
    // The amount of the main row is the net; the full sum is kept in gross_amount. An account
    // balance is therefore complete only with the child row added.
    EXPECT_DOUBLE_EQ(main.get<double>(0), c.net);
    EXPECT_DOUBLE_EQ(main.get<double>(1), c.gross);
    auto child = l.db.queryRow(
        "SELECT b.`amount`, d.`account_number`, k.`account_number`, b.`source_type`, b.`is_vat_booking` FROM `bookings` b "
        "JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN `chart_of_accounts` k ON k.`id` = "
        "b.`credit_account_id` WHERE b.`parent_booking_id` = ?",
        {id});
    EXPECT_DOUBLE_EQ(child.get<double>(0), c.vat);
    EXPECT_DOUBLE_EQ(main.get<double>(0) + child.get<double>(0), c.gross) << "split rows add up to the gross";
    EXPECT_EQ(child.get<std::string>(1), c.childSoll);
    // An empty expectation skips the comparison, as in the case with amounts entered by hand.
    if (!c.childHaben.empty()) EXPECT_EQ(child.get<std::string>(2), c.childHaben);
    EXPECT_EQ(child.get<std::string>(3), "manual_vat");
    EXPECT_EQ(child.get<int>(4), 1);
  }
  // 16 % has no account of its own: none of another rate stands in.
  EXPECT_EQ(repo.ResolveDefaultVatAccount("output", 16), 0);
  // Without a configured chart frame the input tax account for 19 % is still found.
  l.db.exec("UPDATE `settings` SET `value` = '' WHERE `key` = 'chart_frame'");
  EXPECT_EQ(repo.ResolveDefaultVatAccount("input", 19), l.konto("1576"));
}

// A posting's rate is one of the table's and books on an account of that
// rate only: a rate outside the table, one of the table without accounts of
// its own (given, or found from amounts given by hand), and an account of
// another rate chosen for it are refused by the rate's label and post
// nothing; the rate's own account takes it.
TEST(LedgerPosting, RateNeedsItsOwnAccounts) {
  Ledger l;
  BookingRepository repo(l.db);
  // Adds 5.5 % to the rate table but creates no tax account for it yet, which separates "unknown
  // rate" from "known rate without an account".
  l.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`) VALUES (0, 'USt55', 'Pauschal 5,5 %', 5.5)");
  struct Case {
    double rate;
    bool manual;
    // With no rate given, it is found from the two amounts: 5.21 on 94.79 is about 5.496 % and is
    // taken as 5.5 %, while 10 on 90 is about 11.1 % and fits no rate in the table.
    double mNet, mVat;
    std::string vatKonto, soll, haben, err;
  } cases[] = {
      {12.5, false, 0, 0, "", "1200", "8400",
       "„USt-Satz“: «12,5» ist kein eingerichteter Steuersatz (eingerichtet: 19, 7, 5,5, 0 %)."},
      {5.5, false, 0, 0, "", "1200", "8400", "Für 5,5 % ist im Betrieb kein Umsatzsteuerkonto hinterlegt."},
      {5.5, false, 0, 0, "", "4980", "1200", "Für 5,5 % ist im Betrieb kein Vorsteuerkonto hinterlegt."},
      {0, true, 94.79, 5.21, "", "1200", "8400", "Für 5,5 % ist im Betrieb kein Umsatzsteuerkonto hinterlegt."},
      {0, true, 90, 10, "", "1200", "8400",
       "Die Umsatzsteuer von 10,00 € auf 90,00 € passt zu keinem Steuersatz der Tabelle – bitte den USt-Satz angeben."},
      {7, false, 0, 0, "1776", "1200", "8300",
       "Das Konto 1776 Umsatzsteuer 19 % gehört zu 19 %, nicht zu 7 %."},
  };
  for (const auto& c : cases) {
    // The gross is 100 throughout, and both pairs entered by hand add up to it, so they pass the
    // sum check and reach the rate check.
    auto in = buchung(l, c.soll, c.haben, 100);
    in.EnableVat = true;
    in.VatRate = c.rate;
    in.ManualVatAmounts = c.manual;
    in.ManualNetAmount = c.mNet;
    in.ManualVatAmount = c.mVat;
    // Left unset, the ledger looks up the account itself; a chosen account is checked against the
    // rate.
    if (!c.vatKonto.empty()) in.VatAccountID = l.konto(c.vatKonto);
    const int64_t vorher = l.count();
    EXPECT_EQ(errorOf([&] { repo.Create(in); }), c.err) << c.rate << " " << c.soll;
    EXPECT_EQ(l.count(), vorher);
  }
  // the rate's own output VAT account takes its tax
  const int64_t eigen = l.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                  "`report_key`, `is_system`, `vat_rate`) VALUES ('1773', 'Umsatzsteuer 5,5 %', "
                                  "'liability', 'vat', 1, 5.5)")
                            .lastInsertId;
  EXPECT_EQ(repo.ResolveDefaultVatAccount("output", 5.5), eigen);
  // 105.50 divided by 1.055 is 100.00, which leaves 5.50 for the child on the new account.
  auto in = buchung(l, "1200", "8400", 105.5);
  in.EnableVat = true;
  in.VatRate = 5.5;
  const int64_t id = repo.Create(in);
  EXPECT_EQ(l.db.queryRow("SELECT `credit_account_id`, `amount` FROM `bookings` WHERE `parent_booking_id` = ?", {id})
                .get<int64_t>(0),
            eigen);
}

TEST(LedgerPosting, TextsAreCutAndChildTextFits) {
  Ledger l;
  BookingRepository repo(l.db);
  auto in = buchung(l, "1200", "8400", 119);
  // The text is cut to 500 characters, well before the two-byte "ä" at the end.
  in.Description = std::string(600, 'x') + "ä";
  in.Reference = std::string(250, 'r');
  in.EnableVat = true;
  in.VatRate = 19;
  int64_t id = repo.Create(in);
  auto main = l.db.queryRow("SELECT `description`, `reference` FROM `bookings` WHERE `id` = ?", {id});
  EXPECT_EQ(main.get<std::string>(0), std::string(500, 'x'));
  EXPECT_EQ(main.get<std::string>(1).size(), 200u);
  auto child = l.db.queryRow("SELECT `description` FROM `bookings` WHERE `parent_booking_id` = ?", {id}).get<std::string>(0);
  // The suffix takes 15 characters, so the text is shortened to 485 and the whole fits into 500.
  // Cutting after appending would lose the suffix and with it the hint that this is the VAT row.
  EXPECT_EQ(child, std::string(485, 'x') + " (Umsatzsteuer)");
  in.Description = "Kurz";
  id = repo.Create(in);
  EXPECT_EQ(l.db.queryRow("SELECT `description` FROM `bookings` WHERE `parent_booking_id` = ?", {id}).get<std::string>(0),
            "Kurz (Umsatzsteuer)");
}

// Sends each bad input through Create, CreateTx and CreateExactBookingTx, which have to refuse it
// with the same words. An amount of 0.004 counts as 0 because it is rounded to cents first, and a
// date must be a real day written with leading zeros.
TEST(LedgerPosting, BadInputChangesNothing) {
  Ledger l;
  BookingRepository repo(l.db);
  // Needed for the last case, which posts into 2025.
  repo.CloseFiscalYear(l.year("2025"), 1);
  struct Case {
    std::string soll, haben;
    double betrag;
    std::string datum;
    std::string err;
  } cases[] = {
      {"1200", "8400", 0, "2026-03-01", "der Betrag muss größer als 0 sein"},
      {"1200", "8400", 0.004, "2026-03-01", "der Betrag muss größer als 0 sein"},
      {"1200", "8400", 5, "2026-02-31", "das Buchungsdatum «2026-02-31» ist kein gültiges Datum (JJJJ-MM-TT)"},
      {"1200", "8400", 5, "2026-2-3", "das Buchungsdatum «2026-2-3» ist kein gültiges Datum (JJJJ-MM-TT)"},
      {"1200", "1200", 5, "2026-03-01", "Soll- und Habenkonto dürfen nicht identisch sein"},
      {"", "8400", 5, "2026-03-01", "Bitte ein gültiges Sollkonto auswählen"},
      {"1200", "", 5, "2026-03-01", "Bitte ein gültiges Habenkonto auswählen"},
      {"1200", "8400", 5, "2031-03-01",
       "für dieses Datum existiert kein Geschäftsjahr – das Geschäftsjahr 2031 (01.01.2031–31.12.2031) ist nicht "
       "angelegt; bitte unter Buchhaltung › Geschäftsjahre anlegen"},
      {"1200", "8400", 5, "2025-03-01",
       "das Geschäftsjahr für dieses Datum ist bereits abgeschlossen (GoBD-Festschreibung) - bitte die Buchung mit dem "
       "heutigen Datum in der aktuell offenen Periode erfassen und im Buchungstext auf den ursprünglichen Vorgang verweisen"},
  };
  for (const auto& c : cases) {
    CreateInput in;
    in.BookingDate = c.datum;
    in.Description = "x";
    // An empty number stands for an account that does not exist. The two made-up IDs differ, so
    // the rule against identical accounts cannot apply in place of the one under test.
    in.DebitAccountID = c.soll.empty() ? 999999 : l.konto(c.soll);
    in.CreditAccountID = c.haben.empty() ? 999998 : l.konto(c.haben);
    in.Amount = c.betrag;
    EXPECT_EQ(errorOf([&] { repo.Create(in); }), c.err);
    // Both calls fail inside one open transaction: the first refusal must leave it usable for the
    // second.
    auto tx = l.db.begin();
    EXPECT_EQ(errorOf([&] { repo.CreateTx(tx, in); }), c.err);
    ExactBookingInput ex;
    ex.BookingDate = c.datum;
    ex.DebitAccountID = in.DebitAccountID;
    ex.CreditAccountID = in.CreditAccountID;
    ex.Amount = c.betrag;
    EXPECT_EQ(errorOf([&] { repo.CreateExactBookingTx(tx, ex); }), c.err);
    tx.rollback();
  }
  EXPECT_EQ(l.count(), 0);
  // The counter still stands at its first value, so no number was lost to the refused postings.
  EXPECT_EQ(l.counter(), "1");
}

// An account kept for one business takes postings of that business only,
// through both doors of the ledger, on both engines; another business's
// trial balance leaves it out, the business's own and the whole house's
// list it.
void kontoEinesBetriebs(Ledger& l) {
  BookingRepository repo(l.db);
  const int64_t a = l.betrieb("a"), b = l.betrieb("b");
  // Creates an expense account and reserves it for the given businesses. With an empty list there
  // is no reservation and it is open to everyone.
  const auto konto = [&](const std::string& nr, const std::vector<int64_t>& betriebe) {
    const int64_t id = l.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                 "(?, ?, 'expense')",
                                 {nr, "Konto " + nr})
                           .lastInsertId;
    for (int64_t x : betriebe)
      l.db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {x, id});
    return id;
  };
  const int64_t nurB = konto("4999", {b}), beide = konto("4998", {a, b}), geteilt = konto("4997", {});
  struct Fall {
    // Business 0 means a posting that belongs to no business; it may use a reserved account too.
    int64_t betrieb, soll;
    bool gebucht;
  } faelle[] = {
      {a, nurB, false}, {b, nurB, true}, {a, beide, true}, {b, beide, true}, {a, geteilt, true}, {0, nurB, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE("Betrieb " + std::to_string(f.betrieb) + " Konto " + std::to_string(f.soll));
    // One text is enough, since 4999 is the account refused in this table. It shows the number
    // twice because the account's name repeats it.
    const std::string erwartet = f.gebucht ? "" : "das Konto 4999 Konto 4999 ist einem anderen Betrieb vorbehalten";
    CreateInput in;
    // (the posting of no business, which every business's view counts, in
    // the year after the balances below)
    in.BookingDate = f.betrieb ? "2026-03-01" : "2027-03-01";
    in.Description = "x";
    in.DebitAccountID = f.soll;
    in.CreditAccountID = l.konto("1200");
    in.Amount = 7;
    in.BetriebID = f.betrieb;
    EXPECT_EQ(errorOf([&] { repo.Create(in); }), erwartet);
    ExactBookingInput ex;
    ex.BookingDate = in.BookingDate;
    ex.DebitAccountID = f.soll;
    ex.CreditAccountID = in.CreditAccountID;
    ex.Amount = 7;
    ex.BetriebID = f.betrieb;
    auto tx = l.db.begin();
    EXPECT_EQ(errorOf([&] { repo.CreateExactBookingTx(tx, ex); }), erwartet);
    // Committing after a refusal is intended here: the count below shows that the refused call had
    // written nothing that a commit could keep.
    tx.commit();
  }
  EXPECT_EQ(l.count("`betrieb_id` = " + std::to_string(a) + " AND `debit_account_id` = " + std::to_string(nurB)), 0);
  // The first member of the range tells whether it is limited to the listed businesses; false
  // stands for the whole house. nurBewegt restricts the list to accounts with movements.
  const auto gelistet = [&](const Betriebsbereich& bereich, bool nurBewegt) {
    for (const auto& z : repo.Balances("2026-12-31", nurBewegt, bereich))
      if (z.AccountNumber == "4999") return true;
    return false;
  };
  // Accounts without movements are included here, so 4999 is missing because of the reservation
  // and not merely for lack of postings by business a.
  EXPECT_FALSE(gelistet({true, {a}}, false));
  EXPECT_TRUE(gelistet({true, {b}}, true));
  EXPECT_TRUE(gelistet({true, {a, b}}, true));
  EXPECT_TRUE(gelistet({false, {}}, false));
}

TEST(LedgerPosting, KontoEinesBetriebsSQLite) {
  Ledger l;
  kontoEinesBetriebs(l);
}

TEST(LedgerPosting, KontoEinesBetriebsMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  // The argument selects MariaDB for the fixture; the checks themselves are shared with the SQLite
  // test.
  Ledger l(true);
  kontoEinesBetriebs(l);
}

// A cash account must not go below zero on the posting date or on a later date that already has
// postings.
TEST(LedgerCash, BalanceOnTheDateAndAfterIt) {
  Ledger l;
  BookingRepository repo(l.db);
  repo.Create(buchung(l, "1000", "8400", 50, "2026-03-01"));
  EXPECT_EQ(errorOf([&] { repo.Create(buchung(l, "4980", "1000", 50.01, "2026-03-01")); }),
            "Die Buchung würde den Bestand des Kassenkontos 1000 (Kasse) auf -0,01 € bringen. Ein negativer Kassenbestand "
            "ist nicht möglich – bitte zuerst die fehlende Bareinlage oder Einnahme erfassen. Bestand zum 01.03.2026: "
            "50,00 €.");
  // The refusal has a type of its own, whose message can be read from Meldung without going
  // through errorOf.
  try {
    repo.Create(buchung(l, "4980", "1000", 60, "2026-03-01"));
    FAIL() << "refused";
  } catch (const KassenbestandsFehler& e) {
    EXPECT_NE(e.Meldung.find("-10,00 €"), std::string::npos);
  }
  // Leaves 50 - 30 = 20 on the fifth, which limits what may still be taken out on the days before.
  repo.Create(buchung(l, "4980", "1000", 30, "2026-03-05"));
  // Back-dated: on 03-02 there are 50.00, but on 03-05 only 20.00 would remain.
  std::string err = errorOf([&] { repo.Create(buchung(l, "4980", "1000", 25, "2026-03-02")); });
  EXPECT_NE(err.find("auf -5,00 € bringen"), std::string::npos) << err;
  EXPECT_NE(err.find("Bestand zum 05.03.2026: 20,00 €"), std::string::npos) << err;
  // Exactly 20 is accepted: the balance reaches 0 on the fifth, and zero is not negative.
  repo.Create(buchung(l, "4980", "1000", 20, "2026-03-02"));
  EXPECT_NEAR(l.db.queryRow("SELECT SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END) FROM `bookings`",
                            {l.konto("1000")})
                  .get<double>(0),
              0, 0.001);
}

// The one posting entry writes the record as described, on the caller's
// transaction: nothing stays when the caller rolls back.
TEST(LedgerInterface, ExactBooking) {
  Ledger l;
  BookingRepository repo(l.db);
  // Posts through the interface that the repository implements, as a caller knowing only
  // BookingCreator would.
  BookingCreator& bc = repo;
  auto post = [&](const ExactBookingInput& in) { return l.db.transaction([&](db::Tx& tx) { return bc.CreateExactBookingTx(tx, in); }); };
  ExactBookingInput ex;
  ex.BookingDate = "2026-04-04";
  ex.Description = "genau";
  ex.DebitAccountID = l.konto("1200");
  ex.CreditAccountID = l.konto("1400");
  // Rounded to cents when stored, so the row holds 10.00.
  ex.Amount = 10.004;
  // A gross amount marks the split as described by the caller. The fields left out are then stored
  // as they are: net 0 and no rate, with nothing derived from the amount.
  ex.GrossAmount = 12;
  int64_t id = post(ex);
  auto e = l.db.queryRow("SELECT `amount`, `gross_amount`, `value_date`, `is_auto_generated`, `vat_rate`, `net_amount` "
                         "FROM `bookings` WHERE `id` = ?", {id});
  EXPECT_DOUBLE_EQ(e.get<double>(0), 10);
  EXPECT_DOUBLE_EQ(e.get<double>(1), 12);
  // No value date was given, so the booking date takes its place.
  EXPECT_EQ(normalizeDate(e.at(2)), "2026-04-04");
  EXPECT_EQ(e.get<int>(3), 1);
  EXPECT_FALSE(e.opt<double>(4));
  EXPECT_DOUBLE_EQ(e.get<double>(5), 0);
  // Without a described split the amount is gross and net; a user's
  // posting is marked as such.
  ExactBookingInput plain = ex;
  plain.GrossAmount = 0;
  plain.Amount = 25.5;
  plain.BookingNumber = "ZE-1";
  plain.IsAutoGenerated = false;
  id = post(plain);
  e = l.db.queryRow("SELECT `gross_amount`, `net_amount`, `vat_amount`, `is_auto_generated`, `booking_number` FROM "
                    "`bookings` WHERE `id` = ?", {id});
  EXPECT_DOUBLE_EQ(e.get<double>(0), 25.5);
  EXPECT_DOUBLE_EQ(e.get<double>(1), 25.5);
  EXPECT_DOUBLE_EQ(e.get<double>(2), 0);
  EXPECT_EQ(e.get<int>(3), 0);
  EXPECT_EQ(e.get<std::string>(4), "ZE-1");
  // A booking number in use is refused with context.
  EXPECT_NE(errorOf([&] { post(plain); }).find("Buchung konnte nicht gespeichert werden: "), std::string::npos);
  const int64_t vorher = l.count();
  {
    auto tx = l.db.begin();
    bc.CreateExactBookingTx(tx, ex);
    tx.rollback();
  }
  EXPECT_EQ(l.count(), vorher);
}

TEST(LedgerInterface, PaymentTaxShare) {
  Ledger l;
  BookingRepository repo(l.db);
  // The tax share of a payment follows the ratio of tax to gross on the invoice: 50 * 19 / 119 is
  // 7.98, and the net is the remaining 42.02.
  EXPECT_DOUBLE_EQ(ZahlungSteueranteil(50, 119, 19).second, 7.98);
  EXPECT_DOUBLE_EQ(ZahlungSteueranteil(50, 119, 19).first, 42.02);
  // The ratio would give 100 here, so the share is capped at the payment itself.
  EXPECT_DOUBLE_EQ(ZahlungSteueranteil(50, 10, 20).second, 50);
  EXPECT_DOUBLE_EQ(ZahlungSteueranteil(50, 119, 0).first, 50);
  // The source is recognised as a payment despite the "storno:" prefix and the "_reverse" ending.
  EXPECT_TRUE(ZahlungsQuelle("storno:incoming_invoice_payment_reverse"));
  EXPECT_FALSE(ZahlungsQuelle("invoice_receivable"));
  // The header stays at 119 gross and 19 tax whatever rates are passed. The share is worked out
  // from the header; the tax rows decide which rate is recorded.
  auto inv = [&](const std::vector<double>& rates) {
    int64_t id = l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
                           "`total_gross`, `total_tax`, `status`) VALUES (?, 'E', '2026-05-01', 'manual', 119, 19, 'booked')",
                           {l.betrieb("a")})
                     .lastInsertId;
    for (double r : rates)
      l.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) VALUES (?, ?, 50, 9.5)",
                {id, r});
    return id;
  };
  auto zahlung = [&](int64_t invoiceID) {
    ExactBookingInput in;
    in.BookingDate = "2026-05-01";
    in.Description = "Zahlung";
    in.DebitAccountID = l.konto("1600");
    in.CreditAccountID = l.konto("1200");
    in.Amount = 50;
    in.SourceType = "incoming_invoice_payment";
    in.SourceID = invoiceID;
    return l.db.transaction([&](db::Tx& tx) { return repo.CreateExactBookingTx(tx, in); });
  };
  // One rate is written to the booking; two different rates leave it NULL, because no single one
  // would be true. The split into 42.02 and 7.98 is the same in both cases.
  for (auto [rates, rate] : std::vector<std::pair<std::vector<double>, std::optional<double>>>{{{19}, 19}, {{7, 19}, std::nullopt}}) {
    int64_t id = zahlung(inv(rates));
    auto r = l.db.queryRow("SELECT `net_amount`, `vat_amount`, `vat_rate`, `amount` FROM `bookings` WHERE `id` = ?", {id});
    EXPECT_DOUBLE_EQ(r.get<double>(0), 42.02);
    EXPECT_DOUBLE_EQ(r.get<double>(1), 7.98);
    EXPECT_EQ(r.opt<double>(2), rate);
    // The split is kept as information beside the amount; the full payment is still posted in one
    // row.
    EXPECT_DOUBLE_EQ(r.get<double>(3), 50);
  }
  // A payment whose invoice is gone is left alone; the posting succeeds.
  int64_t id = zahlung(424242);
  EXPECT_DOUBLE_EQ(l.db.queryRow("SELECT `vat_amount` FROM `bookings` WHERE `id` = ?", {id}).get<double>(0), 0);
}

TEST(LedgerAdvice, DirectionAndBudget) {
  // The type is compared without regard to case or surrounding blanks, as "Revenue " shows. A
  // posting in the usual direction, further down, gives no advice at all.
  EXPECT_EQ(PruefeBuchungsrichtung("Revenue ", "expense", "8400 E", "4980 A")->Text,
            "Im Soll steht ein Ertragskonto (8400 E) und im Haben ein Aufwandskonto (4980 A).");
  EXPECT_EQ(PruefeBuchungsrichtung("revenue", "asset", "8400 E", "1200 B")->Vorschlag,
            "Erlöse werden üblicherweise im Haben gebucht - sind Soll und Haben vertauscht?");
  EXPECT_EQ(PruefeBuchungsrichtung("asset", "expense", "1200 B", "4980 A")->Text, "Im Haben steht ein Aufwandskonto (4980 A).");
  EXPECT_FALSE(PruefeBuchungsrichtung("asset", "revenue", "1200 B", "8400 E"));
  Ledger l;
  BookingRepository repo(l.db);
  l.db.exec("INSERT INTO `cost_centers` (`number`, `name`, `budget_annual`) VALUES ('1', 'Werkstatt', 1000), ('2', 'Ohne', NULL)");
  int64_t cc = l.db.queryRow("SELECT `id` FROM `cost_centers` WHERE `number` = '1'").get<int64_t>(0);
  auto post = [&](const std::string& soll, const std::string& haben, double betrag) {
    CreateInput in = buchung(l, soll, haben, betrag, "2026-04-01");
    in.CostCenterID = cc;
    return repo.Create(in);
  };
  post("4980", "1200", 700);
  // A credit on the expense account does not lower the total either, so 700 stays as the amount
  // spent.
  post("1200", "4980", 300);                   // expense on the credit side: not counted
  repo.Cancel(post("4980", "1200", 200), "weg", 0);  // reversed and storno: not counted
  auto w = repo.CheckCostCenterBudget(cc, "2026-05-01", 100);
  ASSERT_TRUE(w);
  // 700 spent plus 100 planned is 800, exactly 80 % of the budget of 1000. The limit itself
  // already triggers the warning, while 99.99 stays just below it.
  EXPECT_DOUBLE_EQ(w->NewTotal, 800);
  EXPECT_DOUBLE_EQ(w->Percent, 80);
  EXPECT_FALSE(repo.CheckCostCenterBudget(cc, "2026-05-01", 99.99));
  // The next ID is the cost centre without a budget, for which even a large amount gives no
  // warning.
  EXPECT_FALSE(repo.CheckCostCenterBudget(cc + 1, "2026-05-01", 5000));
}
