/*
 * Checks how bookings are reversed and corrected, running a BookingRepository on the database of a
 * Ledger fixture, apart from two tests that apply rule functions to plain structs. A reversal
 * passes the cancel checks, posts a mirrored booking linked in both directions, and then undoes
 * side effects on bank import lines and incoming invoices. A correction changes the booking in
 * place through BuchungKorrigieren and leaves a log that the korrektur functions read back. Steps
 * within a test build on each other: bookings must be posted before their fiscal year is closed,
 * and later expectations count the rows and log entries left by earlier steps.
 */
#include <gtest/gtest.h>

#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "finance/ledger_testbasis.h"
#include "korrektur/korrektur.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::finance;
using kh::finance::testbasis::errorOf;
using kh::finance::testbasis::Ledger;

namespace {

// Posts through Create and returns the ID of the main booking; a VAT child has to be looked up by
// its parent. With a rate, betrag is the gross amount: 119 at 19 becomes a main row of 100 and a
// child of 19.
int64_t post(BookingRepository& repo, const Ledger& l, const std::string& soll, const std::string& haben, double betrag,
             const std::string& datum, double rate = 0, const std::string& source = "") {
  CreateInput in;
  in.BookingDate = datum;
  in.Description = "Vorgang";
  in.DebitAccountID = l.konto(soll);
  in.CreditAccountID = l.konto(haben);
  in.Amount = betrag;
  in.SourceType = source;
  // A rate of 0 leaves VAT switched off, so a single row without a child is posted.
  if (rate > 0) {
    in.EnableVat = true;
    in.VatRate = rate;
  }
  return repo.Create(in);
}

std::string today() { return ledgerdetail::localNow("%Y-%m-%d"); }

}  // namespace

// Each case changes one field of a default Booking, so a refusal can be traced to that field. The
// first four states block both ways of cancelling; the VAT flag and the listed source types block
// the public way, while the internal one still accepts them.
TEST(LedgerStorno, CanCancelRules) {
  struct Case {
    std::function<void(Booking&)> set;
    // Expected verdicts of CanCancel and canCancelIntern, in this order.
    bool pub, intern;
    std::string msg;
  } cases[] = {
      {[](Booking& b) { b.IsStorno = true; }, false, false, "Stornobuchungen können nicht erneut storniert werden."},
      {[](Booking& b) { b.IsCancelled = true; }, false, false, "Diese Buchung wurde bereits aufgehoben."},
      {[](Booking& b) { b.CancelBookingID = 4; }, false, false, "Zu dieser Buchung existiert bereits eine Stornobuchung."},
      {[](Booking& b) { b.ParentBookingID = 4; }, false, false, "Bitte die Hauptbuchung stornieren, nicht die zugehörige Unterbuchung."},
      {[](Booking& b) { b.IsVatBooking = true; }, false, true, "Umsatzsteuer-Unterbuchungen werden zusammen mit der Hauptbuchung storniert."},
      {[](Booking& b) { b.SourceType = "invoice_receivable"; }, false, true, "Rechnungsbuchungen bitte über die Rechnung im Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      {[](Booking& b) { b.SourceType = "invoice_receivable_reverse"; }, false, true, "Rechnungsbuchungen bitte über die Rechnung im Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      {[](Booking& b) { b.SourceType = "invoice_down_payment_release"; }, false, true, "Die Verrechnung einer Anzahlung bitte über die Schlussrechnung im Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      {[](Booking& b) { b.SourceType = "invoice_down_payment_release_reverse"; }, false, true, "Die Verrechnung einer Anzahlung bitte über die Schlussrechnung im Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      {[](Booking& b) { b.SourceType = "invoice_payment"; }, false, true, "Zahlungsbuchungen bitte über das Zahlungswesen des Betriebe-Moduls korrigieren."},
      {[](Booking& b) { b.SourceType = "incoming_invoice"; }, false, true, "Eingangsrechnungs-Buchungen bitte über die Eingangsrechnung korrigieren."},
      {[](Booking& b) { b.SourceType = "asset_depreciation"; }, false, true, "AfA-Buchungen bitte über die Anlagenverwaltung korrigieren."},
      {[](Booking& b) { b.SourceType = "liability_payment"; }, false, true, "Ausgleichsbuchungen offener Posten können nicht einzeln storniert werden."},
      {[](Booking& b) { b.SourceType = "rental_deposit"; }, false, true, "Kautionsbuchungen bitte im Mietvorgang stornieren (Vermietung → Mietvorgang → Kaution)."},
      {[](Booking& b) { b.SourceType = "incoming_invoice_expense"; }, true, true, ""},
  };
  for (const auto& c : cases) {
    Booking b;
    c.set(b);
    EXPECT_EQ(b.CanCancel(), std::make_pair(c.pub, c.pub ? std::string() : c.msg));
    // For the internal check just the verdict is compared; the message is printed to tell which
    // case failed.
    EXPECT_EQ(b.canCancelIntern().first, c.intern) << c.msg;
  }
}

TEST(LedgerStorno, ReversesWithVatChildrenAndReleasesStatementLines) {
  Ledger l;
  BookingRepository repo(l.db);
  int64_t id = post(repo, l, "1200", "8400", 119, "2026-03-10", 19);
  l.db.exec("UPDATE `bookings` SET `bank_import_match_key` = 'k1' WHERE `id` = ?", {id});
  // The statement line belongs to an import run of a bank account.
  l.db.exec("INSERT INTO `bank_accounts` (`id`, `name`, `iban`, `account_holder`) "
            "VALUES (1, 'Bank', 'DE02120300000000202051', 'A')");
  l.db.exec("INSERT INTO `bank_imports` (`id`, `bank_account_id`, `import_type`, `file_name`) VALUES (1, 1, 'camt', 'a.xml')");
  // The line counts as booked against the main booking, which gives the reversal exactly one line
  // to release and set back to "new".
  l.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `status`, `booking_id`, "
            "`match_type`) VALUES (1, '2026-03-10', 119, 'booked', ?, 'auto')",
            {id});
  // The year of the original is open, so the reversal takes over the original's date instead of
  // today's.
  auto res = repo.CancelMitErgebnis(id, "Fehlbuchung", 0);
  EXPECT_EQ(res.Datum, "2026-03-10");
  EXPECT_EQ(res.Bankimport.Freigegeben, 1);
  EXPECT_EQ(l.db.queryRow("SELECT `status` FROM `bank_import_transactions`").get<std::string>(0), "new");
  auto s = repo.Get(res.ID);
  auto o = repo.Get(id);
  EXPECT_TRUE(s.IsStorno);
  // A reversal swaps the two accounts and keeps amounts positive, which is why the child below is
  // expected with 19 and not -19.
  EXPECT_EQ(s.DebitAccountID, o.CreditAccountID);
  EXPECT_EQ(s.CreditAccountID, o.DebitAccountID);
  EXPECT_EQ(*s.CancelBookingID, id);
  EXPECT_EQ(*o.CancelBookingID, res.ID);
  EXPECT_EQ(*s.Reference, o.BookingNumber);
  // The note begins with a date that changes from day to day, so its fixed start and the reason
  // line are checked separately.
  EXPECT_EQ(s.Notes->rfind("Storniert am ", 0), 0u);
  EXPECT_NE(s.Notes->find("\nGrund: Fehlbuchung"), std::string::npos);
  // The VAT child gets a reversal of its own, attached to the reversing main booking. Without it
  // only 100 of the 119 would be taken back.
  auto kids = repo.Unterbuchungen(res.ID);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_TRUE(kids[0].IsStorno && kids[0].IsVatBooking);
  EXPECT_DOUBLE_EQ(kids[0].Amount, 19);
  // Balances of all touched accounts are back to zero.
  EXPECT_NEAR(l.db.queryRow("SELECT SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END) - SUM(CASE WHEN "
                            "`credit_account_id` = ? THEN `amount` ELSE 0 END) FROM `bookings`",
                            {l.konto("1200"), l.konto("1200")})
                  .get<double>(0),
              0, 0.001);
  EXPECT_EQ(errorOf([&] { repo.Cancel(id, "", 0); }), "Zu dieser Buchung existiert bereits eine Stornobuchung.");
  // The reversing booking also carries a CancelBookingID, yet the message is the one for IsStorno,
  // so that check has to come first. Likewise the reversed child below has a parent, but its
  // existing link is reported before the parent rule.
  EXPECT_EQ(errorOf([&] { repo.Cancel(res.ID, "", 0); }), "Stornobuchungen können nicht erneut storniert werden.");
  // The reversed VAT child carries its link to the storno child.
  EXPECT_EQ(errorOf([&] { repo.Cancel(repo.Unterbuchungen(id)[0].ID, "", 0); }),
            "Zu dieser Buchung existiert bereits eine Stornobuchung.");
  // This child has not been reversed, so the parent rule is what stops it. The internal path
  // ignores the VAT flag but still refuses to reverse a child without its main booking.
  int64_t other = post(repo, l, "1200", "8400", 11.9, "2026-03-11", 19);
  EXPECT_EQ(errorOf([&] { repo.CancelInvoiceBooking(repo.Unterbuchungen(other)[0].ID, "", 0); }),
            "Bitte die Hauptbuchung stornieren, nicht die zugehörige Unterbuchung.");
}

TEST(LedgerStorno, ClosedYearsAndInternalPath) {
  Ledger l;
  BookingRepository repo(l.db);
  // Both bookings have to exist before 2025 is closed, since a closed year takes no new postings.
  int64_t alt = post(repo, l, "1200", "8400", 10, "2025-06-01");
  int64_t alt2 = post(repo, l, "1200", "8400", 10, "2025-06-02");
  repo.CloseFiscalYear(l.year("2025"), 1);
  EXPECT_EQ(errorOf([&] { repo.Cancel(alt, "Grund", 0); }),
            "das Geschäftsjahr der Buchung (2025-06-01) ist abgeschlossen; die Buchung kann nicht mehr storniert werden – "
            "bitte eine Korrekturbuchung im laufenden Geschäftsjahr erfassen");
  // The internal path may reverse a booking of a closed year, but it posts the reversal with
  // today's date, so the closed year itself stays unchanged.
  repo.CancelInvoiceBooking(alt, "intern", 0);
  // The reversal is found by source_id, which holds the ID of the booking it reverses.
  EXPECT_EQ(normalizeDate(l.db.queryRow("SELECT `booking_date` FROM `bookings` WHERE `source_id` = ? AND `is_storno` = 1", {alt}).at(0)),
            today());
  // No year for the booking's own date: today, with a note.
  testutil::ohneKorrekturschutz(
      l.db, [&] { l.db.exec("UPDATE `bookings` SET `booking_date` = '2024-05-05' WHERE `id` = ?", {alt2}); });
  // With 2025 open again, the missing year for 2024-05-05 is the condition left to test: the
  // reversal moves to today and says so in Hinweis.
  l.db.exec("UPDATE `fiscal_years` SET `is_closed` = 0 WHERE `name` = '2025'");
  auto r = repo.CancelMitErgebnis(alt2, "", 0);
  EXPECT_EQ(r.Datum, today());
  EXPECT_EQ(r.Hinweis, "Das Geschäftsjahr der Original-Buchung (2024-05-05) ist nicht angelegt – der Storno wurde mit dem "
                       "heutigen Datum im laufenden Geschäftsjahr gebucht.");
  // An empty reason adds no "Grund" line to the notes.
  EXPECT_EQ(l.db.queryRow("SELECT `notes` FROM `bookings` WHERE `id` = ?", {r.ID}).get<std::string>(0).find("Grund"),
            std::string::npos);
}

TEST(LedgerStorno, IncomingInvoicePaymentIsTakenBack) {
  Ledger l;
  BookingRepository repo(l.db);
  // The invoice starts out fully paid, 100 of 100, so taking back the payment must bring
  // paid_amount to 0 and the open amount to 100.
  int64_t inv = l.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
                          "`total_gross`, `total_tax`, `status`, `paid_amount`, `payment_date`) VALUES (?, 'ER-7', "
                          "'2026-02-01', 'manual', 100, 0, 'paid', 100, '2026-02-10')",
                          {l.betrieb("a")})
                    .lastInsertId;
  ExactBookingInput in;
  in.BookingDate = in.ValueDate = "2026-02-10";
  in.Description = "Zahlung";
  in.DebitAccountID = l.konto("1600");
  in.CreditAccountID = l.konto("1200");
  in.Amount = 100;
  // Source type and source ID together tie the payment to its invoice; the reversal uses them to
  // find the row it has to reopen.
  in.SourceType = "incoming_invoice_payment";
  in.SourceID = inv;
  int64_t pay = l.db.transaction([&](db::Tx& tx) { return repo.CreateExactBookingTx(tx, in); });
  auto r = repo.CancelMitErgebnis(pay, "zurück", 0);
  // An assertion that ends the test, because the next lines dereference the optional result.
  ASSERT_TRUE(r.Eingangsrechnung);
  EXPECT_TRUE(r.Eingangsrechnung->Unbezahlt);
  EXPECT_DOUBLE_EQ(r.Eingangsrechnung->Offen, 100);
  auto row = l.db.queryRow("SELECT `status`, `paid_amount`, `payment_date` FROM `incoming_invoices` WHERE `id` = ?", {inv});
  // The invoice returns to "booked", the state before payment, and its payment date becomes NULL
  // rather than an empty text.
  EXPECT_EQ(row.get<std::string>(0), "booked");
  EXPECT_DOUBLE_EQ(row.get<double>(1), 0);
  EXPECT_FALSE(row.opt<std::string>(2));
}

TEST(LedgerKorrektur, SwapsCostCentreTextAndTheLog) {
  Ledger l;
  BookingRepository repo(l.db);
  // The second cost centre has an empty number, which shows that its label in the log is the bare
  // name, while the first one reads "10 Werkstatt".
  l.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('10', 'Werkstatt'), ('', 'Laden')");
  int64_t cc1 = l.db.queryRow("SELECT `id` FROM `cost_centers` WHERE `number` = '10'").get<int64_t>(0);
  int64_t cc2 = l.db.queryRow("SELECT `id` FROM `cost_centers` WHERE `name` = 'Laden'").get<int64_t>(0);
  int64_t id = post(repo, l, "4980", "1200", 119, "2026-03-10", 19);
  int64_t child = l.db.queryRow("SELECT `id` FROM `bookings` WHERE `parent_booking_id` = ?", {id}).get<int64_t>(0);
  // Main booking and VAT child start on the same cost centre, so the correction below has to move
  // both rows.
  testutil::ohneKorrekturschutz(
      l.db, [&] { l.db.exec("UPDATE `bookings` SET `cost_center_id` = ? WHERE `id` IN (?, ?)", {cc1, id, child}); });

  // The same request is reused and altered step by step. The refused attempts must leave no trace,
  // which the single log operation further down confirms.
  BuchungsKorrektur k;
  k.BuchungID = id;
  // Four characters, one short of the minimum.
  k.Grund = "kurz";
  k.Text = "neu";
  EXPECT_EQ(errorOf([&] { repo.BuchungKorrigieren(k); }),
            "Bitte die Korrektur begründen (mindestens 5 Zeichen) – die Begründung steht im Korrekturprotokoll.");
  k.Grund = "  falsches Konto  ";
  k.Text.reset();
  // The credit side is the bank account 1200, and an account that is neither expense nor revenue
  // cannot be swapped in place.
  k.HabenKontoID = l.konto("1000");
  EXPECT_EQ(errorOf([&] { repo.BuchungKorrigieren(k); }), "Dieses Konto der Buchung lässt sich nicht direkt korrigieren.");
  // For the accounts 0 means "leave unchanged". For Kostenstelle 0 is a real value that removes
  // the cost centre, as used further down.
  k.HabenKontoID = 0;
  k.SollKontoID = l.konto("8400");
  EXPECT_EQ(errorOf([&] { repo.BuchungKorrigieren(k); }),
            "4980 Betriebsbedarf kann nur gegen ein Aufwandskonto getauscht werden (8400 Erlöse 19 % USt gewählt) – sonst "
            "bitte stornieren und neu buchen");
  k.SollKontoID = l.konto("4930");
  k.Kostenstelle = cc2;
  // Too long by 100 characters; the correction cuts the text to 500 instead of refusing it.
  k.Text = std::string(600, 'y');
  k.UserID = 3;
  k.UserName = "Prüferin";
  auto res = repo.BuchungKorrigieren(k);
  EXPECT_EQ(res.Anzahl, 4);  // debit, cost centre of main and child, text
  auto b = repo.Get(id);
  EXPECT_EQ(b.DebitAccountID, l.konto("4930"));
  EXPECT_EQ(*b.CostCenterID, cc2);
  EXPECT_EQ(b.Description, std::string(500, 'y'));
  auto ops = korrektur::FuerBuchung(l.db, id);
  ASSERT_EQ(ops.size(), 1u);
  // The reason is stored without its surrounding blanks.
  EXPECT_EQ(ops[0].Grund, "falsches Konto");
  // Four changes were made, but the main booking lists three: the child's cost centre change is
  // filed under the child, which therefore has an operation of its own. Entries come in the order
  // debit account, cost centre, text.
  ASSERT_EQ(ops[0].Eintraege.size(), 3u);
  EXPECT_EQ(ops[0].Eintraege[0].AltLabel, "4980 Betriebsbedarf");
  EXPECT_EQ(ops[0].Eintraege[1].NeuLabel, "Laden");
  EXPECT_EQ(ops[0].Eintraege[1].AltLabel, "10 Werkstatt");
  EXPECT_EQ(korrektur::FuerBuchung(l.db, child).size(), 1u);
  // Removing the cost centre logs an empty new value.
  BuchungsKorrektur weg;
  weg.BuchungID = id;
  weg.Grund = "keine Kostenstelle";
  weg.Kostenstelle = 0;
  repo.BuchungKorrigieren(weg);
  EXPECT_FALSE(repo.Get(id).CostCenterID);
  auto all = korrektur::FuerBuchung(l.db, id);
  // The newest operation comes first, so index 0 is the removal of the cost centre.
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Eintraege[0].Neu, "");
  EXPECT_EQ(all[0].Eintraege[0].NeuAnzeige(), "–");
  // Repeating the request finds nothing left to change and is refused, so no empty operation
  // enters the log.
  EXPECT_EQ(errorOf([&] { repo.BuchungKorrigieren(weg); }), "Es wurde nichts geändert.");
  BuchungsKorrektur leer;
  leer.BuchungID = id;
  leer.Grund = "Text leeren";
  // Blanks alone count as an empty text.
  leer.Text = "   ";
  EXPECT_EQ(errorOf([&] { repo.BuchungKorrigieren(leer); }), "Der Buchungstext darf nicht leer sein.");
  EXPECT_TRUE(korrektur::KettePruefen(l.db).OK);
  // Returns those of the given IDs that have log entries. The child is among them because its cost
  // centre moved along; the unknown ID is dropped without an error.
  EXPECT_EQ(korrektur::Korrigiert(l.db, {id, child, 99999}), (std::set<int64_t>{id, child}));

  // Closed year: nothing can be corrected.
  int64_t alt = post(repo, l, "4980", "1200", 10, "2025-03-10");
  repo.CloseFiscalYear(l.year("2025"), 1);
  // Reason and text are valid now, which leaves the closed year as the ground for refusal.
  leer.BuchungID = alt;
  leer.Text = "neu";
  EXPECT_EQ(errorOf([&] { repo.BuchungKorrigieren(leer); }),
            "Das Geschäftsjahr ist abgeschlossen – Korrekturen sind nur noch über eine Buchung im laufenden Jahr möglich.");
}

// Runs tauschPassend without a database. The expense accounts differ in their classification ("a"
// and "b") and may still be swapped, whereas the revenue accounts "sales" and "sales7" may not.
TEST(LedgerKorrektur, SwapRules) {
  korrektur::Konto aufwand{1, "4980", "Betriebsbedarf", "expense", "a", false, true, "", false};
  korrektur::Konto aufwand2{2, "4930", "Bürobedarf", "expense", "b", true, true, "", false};
  korrektur::Konto erloes{3, "8400", "Erlöse", "revenue", "sales", true, true, "", false};
  korrektur::Konto erloes2{4, "8300", "Erlöse 7", "revenue", "sales7", true, true, "", false};
  korrektur::Konto bank{5, "1200", "Bank", "asset", "", false, true, "", false};
  auto inaktiv = aufwand2;
  inaktiv.Aktiv = false;
  // For accounts with DatevAuto the rate is read from the name. Both "19 %" and "5,5%" are
  // understood, with or without a blank and with a decimal comma.
  auto auto19 = aufwand2;
  auto19.DatevAuto = true;
  auto19.Name = "Wareneingang 19 % Vorsteuer";
  auto auto55 = aufwand2;
  auto55.DatevAuto = true;
  auto55.Name = "Einkauf 5,5% VSt";
  auto schluessel = aufwand2;
  schluessel.DatevSchluessel = "9";
  struct {
    // The account now on the booking, then the one chosen to replace it.
    korrektur::Konto a, g;
    // The rate of the booking; -1 means that it has no single rate, so it matches no account with
    // a fixed one.
    double satz;
    std::string msg;
  } cases[] = {
      {aufwand, aufwand2, 19, ""},
      {erloes, erloes2, 19, "8400 Erlöse und 8300 Erlöse 7 sind unterschiedlich eingeordnet (EÜR-Zeile bzw. Steuerbezug) – ein solcher Wechsel bitte über Storno und Neubuchung"},
      {erloes, aufwand, 19, "8400 Erlöse kann nur gegen ein Erlöskonto getauscht werden (4980 Betriebsbedarf gewählt) – sonst bitte stornieren und neu buchen"},
      {bank, aufwand, 0, "Konto 1200 Bank ist kein Aufwands- oder Erlöskonto und lässt sich nicht direkt korrigieren – bitte stornieren und neu buchen"},
      {aufwand, inaktiv, 0, "Konto 4930 Bürobedarf ist nicht aktiv"},
      {aufwand, auto19, 19, ""},
      {aufwand, auto19, -1, "4930 Wareneingang 19 % Vorsteuer ist ein Konto mit Steuerautomatik für 19 % – die Buchung trägt einen anderen Steuersatz"},
      {aufwand, auto19, 0, "4930 Wareneingang 19 % Vorsteuer ist ein Konto mit Steuerautomatik für 19 % – die Buchung trägt einen anderen Steuersatz"},
      {aufwand, auto55, 5.5, ""},
      {aufwand, auto55, 7, "4930 Einkauf 5,5% VSt ist ein Konto mit Steuerautomatik für 5.5 % – die Buchung trägt einen anderen Steuersatz"},
      {aufwand, schluessel, 0, "4930 Bürobedarf hat einen festen DATEV-Steuerschlüssel (9) – ein Wechsel dorthin bitte über Storno und Neubuchung"},
  };
  for (const auto& c : cases) EXPECT_EQ(korrektur::tauschPassend(c.satz, c.a, c.g), c.msg);
  // The name "Bürobedarf" contains no rate, so an automatic account of that name cannot be matched
  // to the booking and is refused.
  auto ohneSatz = aufwand2;
  ohneSatz.DatevAuto = true;
  EXPECT_NE(korrektur::tauschPassend(0, aufwand, ohneSatz).find("ohne festen Steuersatz"), std::string::npos);
}

// Shows where a booking's rate comes from: its children, its own column, or the ratio of the
// amounts when the child has no stored rate.
TEST(LedgerKorrektur, TaxRateOfABooking) {
  Ledger l;
  BookingRepository repo(l.db);
  int64_t zwei = post(repo, l, "1200", "8400", 119, "2026-03-10", 19);
  CreateInput in;
  in.BookingDate = "2026-03-10";
  in.Description = "x";
  in.DebitAccountID = l.konto("1200");
  in.CreditAccountID = l.konto("8400");
  // At 7 % this gives 10.00 net and a child of 0.70, small enough to be picked out later by an
  // amount below 1.
  in.Amount = 10.7;
  in.EnableVat = true;
  in.VatRate = 7;
  in.VatBookingMode = "output";
  testutil::ohneKorrekturschutz(l.db, [&] {
    auto tx = l.db.begin();
    int64_t sieben = repo.CreateTx(tx, in);
    // Hangs the 7 % child under the 19 % booking. That booking now has children of two rates and
    // yields -1, while the other has no child left and falls back on its own column.
    tx.exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `parent_booking_id` = ?", {zwei, sieben});
    EXPECT_EQ(korrektur::SteuersatzDerBuchung(tx, zwei), -1);
    EXPECT_EQ(korrektur::SteuersatzDerBuchung(tx, sieben), 7);  // own vat_rate
    // Only the 19 % child without a stored rate: derived from 19.00 / 100.00.
    tx.exec("UPDATE `bookings` SET `parent_booking_id` = NULL WHERE `parent_booking_id` = ? AND `amount` < 1", {zwei});
    tx.exec("UPDATE `bookings` SET `vat_rate` = NULL WHERE `parent_booking_id` = ?", {zwei});
    EXPECT_EQ(korrektur::SteuersatzDerBuchung(tx, zwei), 19);  // from 19.00 / 100.00
    tx.rollback();
  });
}
