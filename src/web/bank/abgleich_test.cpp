/*
 * Tests the reading of the tolerance and then the whole page over HTTP. One booking and a
 * statement of two lines are compared under different tolerances, so that the same booking is once
 * a match and once left over. After that come the input errors, the separate check of booked lines
 * and the refused requests.
 */
#include <gtest/gtest.h>

#include "finance/ledger.h"
#include "web/bank/abgleich.h"
#include "web/bank/bank_testbasis.h"

namespace kh::web::banktest {
namespace {

TEST(BankAbgleich, Toleranz) {
  struct Fall {
    const char* text;
    int64_t tage;
  } faelle[] = {{"-1", 5}, {"abc", 5}, {"", 5}, {"45", 30}, {"0", 0}, {" 7 ", 7}, {"3.5", 5}};
  // Covers the fallback to 5, the cap at 30, the valid 0, which must not be taken for missing, and
  // spaces around a number.
  for (const auto& f : faelle) EXPECT_EQ(abgleichToleranz(f.text), f.tage) << f.text;
}

TEST(BankAbgleich, AuszugGegenBuchungen) {
  Bank u;
  const int64_t konto = u.bankkonto("Hausbank", "DE89370400440532013000", "1201");
  // The ledger account 1201 belongs to the bank account created above. The booking must use it, or
  // the comparison would not find it.
  const int64_t bank = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1201'");
  const int64_t erloes = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400'");
  finance::CreateInput in;
  in.BookingDate = "2026-03-03";  // one day after the statement
  in.Description = "Zahlung RE-1001";
  in.DebitAccountID = bank;
  in.CreditAccountID = erloes;
  in.Amount = 119;
  in.BetriebID = u.zahl("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'");
  finance::BookingRepository(u.db).Create(in);
  // The 119 of 2 March has its booking one day later, while the 45.50 paid to Stadtwerke has none.
  // The markup in the customer's name tests the escaping.
  const std::string datei = camtDokument(
      "DE89370400440532013000", camtEintrag(119, "2026-03-02", "Kunde <b>", "RE-1001") +
                                    camtEintrag(-45.5, "2026-03-05", "Stadtwerke", "Abschlag"));
  // A tolerance of one day just covers the gap between 2 and 3 March, so no booking is left over
  // and only the Stadtwerke line is open.
  auto s = mehrteilig(u.chef, "/finance/bank-reconcile", {{"bank_account_id", std::to_string(konto)}, {"tolerance", "1"}},
                      "statement", "auszug.xml", datei);
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "id=\"abgleich-abweichung\""));
  EXPECT_TRUE(enthaelt(s.body, "2026-03-02 bis 2026-03-05"));
  EXPECT_TRUE(enthaelt(s.body, "<td>Stadtwerke</td>"));  // in the statement, not booked
  EXPECT_FALSE(enthaelt(s.body, "Kunde <b>"));
  EXPECT_TRUE(enthaelt(s.body, "Zu jeder Buchung gibt es einen passenden Umsatz."));
  EXPECT_TRUE(enthaelt(s.body, "id=\"pruefung-stimmt\""));  // the check of the compared account
  // With tolerance 0 the booking a day later is no pair.
  s = mehrteilig(u.chef, "/finance/bank-reconcile", {{"bank_account_id", std::to_string(konto)}, {"tolerance", "0"}},
                 "statement", "auszug.xml", datei);
  // The booking has lost its partner and now counts as extra.
  EXPECT_TRUE(enthaelt(s.body, "id=\"abgleich-extra\""));

  struct Fehler {
    std::string konto, name, inhalt, text;
  } faelle[] = {{"0", "a.xml", datei, "Bitte ein Bankkonto auswählen."},
                {std::to_string(konto), "", "", "Bitte eine Kontoauszugsdatei auswählen"},
                {std::to_string(konto), "a.txt", "nichts", "In der Datei wurden keine Umsätze erkannt."}};
  // Input errors keep status 200, because the form is shown again with the message. The account is
  // checked before the file: the first case has a valid file and still asks for the account.
  for (const auto& f : faelle) {
    s = mehrteilig(u.chef, "/finance/bank-reconcile", {{"bank_account_id", f.konto}}, "statement", f.name, f.inhalt);
    EXPECT_EQ(s.status, 200);
    EXPECT_TRUE(enthaelt(s.body, f.text)) << f.text;
  }
  // The check of booked lines: asked for by its form; after a comparison it
  // runs for the compared account (above).
  auto p = u.chef.get("/finance/bank-reconcile?pruefen=1&bank_account_id=" + std::to_string(konto));
  EXPECT_EQ(p.status, 200);
  EXPECT_TRUE(enthaelt(p.body, "id=\"pruefung-stimmt\"")) << p.body.substr(0, 300);
  // Asking for the check without an account must give a visible error, not an empty result.
  p = u.chef.get("/finance/bank-reconcile?pruefen=1&bank_account_id=0");
  EXPECT_TRUE(enthaelt(p.body, "id=\"pruefung-fehler\""));
  EXPECT_TRUE(enthaelt(p.body, "Bitte ein Bankkonto auswählen."));
  // A bare POST with nothing but an account id is refused, and so is a user without the right to
  // this page.
  EXPECT_EQ(u.chef.post("/finance/bank-reconcile", "bank_account_id=1").status, 403);
  EXPECT_EQ(u.leser.get("/finance/bank-reconcile").status, 403);
  // A tolerance above the cap in the address is cut down and not rejected.
  EXPECT_EQ(u.chef.get("/finance/bank-reconcile?tolerance=45").status, 200);
}

}  // namespace
}  // namespace kh::web::banktest
