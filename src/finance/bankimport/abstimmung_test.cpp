// Reconciling statement lines with booked movements: exact, combined and
// slightly different amounts within the day tolerance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finance/bankimport/abstimmung.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Only the day and the signed amount are set, so the cases turn on these two values; a negative
// amount is money leaving the account.
BankImportTx zeile(const std::string& datum, double betrag) {
  BankImportTx t;
  t.Date = datum;
  t.Amount = betrag;
  return t;
}
// The braces fill BookedMovement in the order its fields are declared, so reordering that struct
// changes what is set here. Parts is 1, a movement made of a single posting.
BookedMovement bewegung(int64_t id, const std::string& datum, double betrag) {
  return {id, "BU-" + std::to_string(id), datum, "", betrag, 1};
}

TEST(Abstimmung, Runden) {
  struct Fall {
    const char* name;
    std::vector<BankImportTx> zeilen;
    std::vector<BookedMovement> gebucht;
    int64_t toleranz;
    std::vector<std::vector<int64_t>> treffer;  // booking ids per match
    size_t fehlend, extra;
    std::vector<double> differenzen;
  } faelle[] = {
      {"zwei Tage", {zeile("2026-01-10", -119)}, {bewegung(1, "2026-01-12", -119)}, 5, {{1}}, 0, 0, {}},
      {"außerhalb der Toleranz", {zeile("2026-01-10", -119)}, {bewegung(1, "2026-01-12", -119)}, 1, {}, 1, 1, {}},
      {"gleicher Tag zuerst",
       {zeile("2026-01-01", 50), zeile("2026-01-05", 50)},
       {bewegung(1, "2026-01-01", 50), bewegung(2, "2026-01-05", 50)},
       5,
       {{1}, {2}},
       0,
       0,
       {}},
      {"60 + 40", {zeile("2026-01-10", 100)}, {bewegung(1, "2026-01-09", 60), bewegung(2, "2026-01-11", 40)}, 5,
       {{1, 2}}, 0, 0, {}},
      {"60 + 30 + 10",
       {zeile("2026-01-10", 100)},
       {bewegung(1, "2026-01-10", 60), bewegung(2, "2026-01-10", 30), bewegung(3, "2026-01-11", 10)},
       5,
       {{1, 2, 3}},
       0,
       0,
       {}},
      {"60 + 30 allein", {zeile("2026-01-10", 100)}, {bewegung(1, "2026-01-10", 60), bewegung(2, "2026-01-10", 30)}, 5,
       {}, 1, 2, {}},
      {"ein Prozent", {zeile("2026-01-10", 100)}, {bewegung(1, "2026-01-10", 99.40)}, 5, {}, 0, 0, {0.60}},
      {"mehr als ein Prozent", {zeile("2026-01-10", 100)}, {bewegung(1, "2026-01-10", 98.90)}, 5, {}, 1, 1, {}},
      {"zehn Cent mindestens", {zeile("2026-01-10", 5)}, {bewegung(1, "2026-01-10", 4.92)}, 5, {}, 0, 0, {0.08}},
      {"unlesbares Datum", {zeile("10.01.2026", 5)}, {bewegung(1, "2026-01-10", 5)}, 5, {}, 1, 1, {}},
  };
  for (const auto& f : faelle) {
    auto r = Reconcile(f.zeilen, f.gebucht, f.toleranz);
    std::vector<std::vector<int64_t>> ids;
    for (const auto& m : r.Matched) {
      ids.emplace_back();
      for (const auto& p : m.Parts) ids.back().push_back(p.BookingID);
    }
    // Nested vectors compare element by element, so the order of the matches and of the parts
    // inside each match is tested along with the ids.
    EXPECT_EQ(ids, f.treffer) << f.name;
    EXPECT_EQ(r.MissingBookings.size(), f.fehlend) << f.name;
    EXPECT_EQ(r.ExtraBookings.size(), f.extra) << f.name;
    std::vector<double> d;
    for (const auto& a : r.Abweichungen) d.push_back(a.Differenz);
    // The doubles are compared exactly. Subtracting 99.40 from 100 in floating point does not give
    // the literal 0.60; sixty whole cents divided by 100 does, so this also holds the difference
    // to cent arithmetic.
    EXPECT_EQ(d, f.differenzen) << f.name;
  }
  // The statement sums to 100 - 20 = 80 against 99.4 booked, which leaves -19.4. The line of 100
  // pairs with 99.4 as a deviation of 0.6 and is therefore not missing; only the -20 is.
  auto r = Reconcile({zeile("2026-01-10", 100), zeile("2026-01-11", -20)}, {bewegung(1, "2026-01-10", 99.4)}, 5);
  EXPECT_DOUBLE_EQ(r.SumStatement, 80);
  EXPECT_DOUBLE_EQ(r.SumBooked, 99.4);
  EXPECT_DOUBLE_EQ(r.Diff, -19.4);
  EXPECT_DOUBLE_EQ(r.SumMissing, -20);
  EXPECT_DOUBLE_EQ(r.SumAbweichung, 0.6);
}

TEST(Abstimmung, GebuchteBewegungen) {
  Ledger l;
  int64_t bank = l.konto("1200"), aufwand = l.konto("4930"), ust = l.konto("1576");
  // The bank account is on the credit side, so the movements read back below are negative.
  auto buchen = [&](double betrag, const std::string& schluessel, bool mitSteuer) {
    CreateInput in;
    in.BookingDate = "2026-01-10";
    in.Description = "Büromaterial";
    in.DebitAccountID = aufwand;
    in.CreditAccountID = bank;
    in.Amount = betrag;
    in.BankImportMatchKey = schluessel;
    if (mitSteuer) {
      in.EnableVat = true;
      in.VatRate = 19;
      in.VatAccountID = ust;
      in.VatBookingMode = "input";
    }
    return l.db.transaction([&](db::Tx& tx) { return BookingRepository(l.db).CreateTx(tx, in); });
  };
  // The VAT booking touches the bank account with two postings that together make -119. The next
  // two share the key "abc" and merge into one movement of -(10 + 5) = -15.
  buchen(119, "", true);
  buchen(10, "abc", false);
  buchen(5, "abc", false);
  auto b = BookedBankMovements(l.db, bank, "2026-01-01", "2026-01-31");
  // A fatal check, because the lines after it index b[0] and b[1].
  ASSERT_EQ(b.size(), 2u);
  EXPECT_DOUBLE_EQ(b[0].Amount, -119);
  EXPECT_EQ(b[0].Parts, 2);
  EXPECT_EQ(b[0].Description, "Büromaterial (+1 weitere Teilbuchunge)");
  EXPECT_DOUBLE_EQ(b[1].Amount, -15);
  EXPECT_TRUE(BookedBankMovements(l.db, bank, "2026-02-01", "2026-02-28").empty());

  // In field :61: the D marks a debit and the R after it is the optional funds code, so 119,00 is
  // read as -119 on 10 January and fits the first movement.
  std::string mt940 = ":20:X\r\n:25:DE89370400440532013000\r\n:61:2601100110DR119,00NTRFNONREF\r\n:86:Bueromaterial\r\n";
  auto zeilen = ParseStatementFile("auszug.sta", mt940);
  ASSERT_EQ(zeilen.size(), 1u);
  auto r = Reconcile(zeilen, b, 5);
  EXPECT_EQ(r.Matched.size(), 1u);
  // The -15 has no statement line and remains as the extra booking.
  EXPECT_EQ(r.ExtraBookings.size(), 1u);
  EXPECT_TRUE(ParseStatementFile("leer.txt", "nichts davon").empty());
}

// A period with more postings than are compared at once is refused: a part
// of them would show the rest as missing from the books.
TEST(Abstimmung, ZuVieleBewegungenAbgelehnt) {
  Ledger l;
  const int64_t bank = l.konto("1200"), aufwand = l.konto("4930");
  CreateInput in;
  in.BookingDate = "2026-01-10";
  in.Description = "Gebühr";
  in.DebitAccountID = aufwand;
  in.CreditAccountID = bank;
  in.Amount = 1;
  // The first booking goes through the repository, which assigns the fiscal year that the bulk
  // insert then reuses. The recursion counts from 1 to the limit, so January holds 200000 + 1
  // postings.
  const int64_t erste = l.db.transaction([&](db::Tx& tx) { return BookingRepository(l.db).CreateTx(tx, in); });
  const int64_t jahr = l.db.queryRow("SELECT `fiscal_year_id` FROM `bookings` WHERE `id` = ?", {erste}).get<int64_t>(0);
  // The rest as many as are compared at once, so that one is too many.
  l.db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kBewegungenHoechstens) +
                ") INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`) SELECT 'BU-X' || i, '2026-01-10', 'Gebühr', ?, ?, "
                "1, ? FROM n",
            {aufwand, bank, jahr});
  // The expected text spells out the limit, so a change of kBewegungenHoechstens has to be
  // repeated here.
  EXPECT_EQ(testbasis::errorOf([&] { BookedBankMovements(l.db, bank, "2026-01-01", "2026-01-31"); }),
            "mehr als 200000 gebuchte Bewegungen im Zeitraum des Auszugs - bitte kürzere Auszüge abgleichen");
  // The limit applies to the period asked for, not to the account as a whole: February is empty
  // and is answered normally.
  EXPECT_TRUE(BookedBankMovements(l.db, bank, "2026-02-01", "2026-02-28").empty());
}

}  // namespace
}  // namespace kh::finance
