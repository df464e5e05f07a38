/*
 * Posts returned payments on SQLite and on MariaDB and compares the resulting bookings, payments,
 * statuses and account balances with expected cents. Both tests run the same three scenarios one
 * after another on a single Bestand: successful returns on sales documents, refused returns, and
 * returned supplier transfers. Because they share customer, chart of accounts and fiscal years, a
 * scenario that changes one of these for a case has to set it back before the next case runs.
 * Money is compared in whole cents through fzCent, so floating-point noise does not matter.
 */
#include "betriebe/zahlungen/rueckbuchung.h"

#include <gtest/gtest.h>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace fz_rb {

// Runs one return in its own transaction and gives back the id of the return posting, not of the
// fee posting. Label and reason end up in the posting text, the notes on the posting itself.
int64_t zurueck(Bestand& k, int64_t id, double betrag, double gebuehr) {
  RueckbuchungMeta m;
  m.UserID = 1;
  m.Bezeichnung = "Rücklastschrift";
  m.Grund = "MD06";
  m.Notes = "Auszug 12";
  return k.db.transaction([&](db::Tx& tx) {
    return ZahlungsrueckbuchungTx(k.repo, tx, id, "2026-04-10", k.bank, betrag, gebuehr, m);
  });
}

struct Zeile {
  int64_t soll, haben;
  double betrag;
  std::string nummer, text;
};
// Reads a posting back with its debit and credit accounts, so that the tests can check the sides
// as well as the amount.
Zeile zeile(Bestand& k, int64_t id) {
  auto r = k.db.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount`, `booking_number`, `description` "
                         "FROM `bookings` WHERE `id` = ?",
                         {id});
  return {r.get<int64_t>(0), r.get<int64_t>(1), r.get<double>(2), r.get<std::string>(3), r.get<std::string>(4)};
}

void rueckbuchungen(Bestand& k) {
  const int64_t forderung = k.konto("1400"), gebuehr = k.konto("4970");
  // One invoice of 119 gross per case: what was paid, what comes back, the fee and the status
  // afterwards. "overdue" instead of "open" is expected for a full return because the invoice's
  // due date lies before the current day.
  struct Fall {
    std::string name;
    double zahlung, rueck, gebuehr;
    std::string status;
    // the customer was given a receivable account of their own since
    bool eigenerDebitor = false;
  };
  // An account for one customer, assigned only after the invoice was posted to 1400. The return
  // must still go to 1400.
  const int64_t debitor =
      k.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
                "('10007', 'Kunde KG', 'asset', 'receivables')")
          .lastInsertId;
  for (const auto& f : std::vector<Fall>{{"ganz, ohne Gebühr", 119, 119, 0, "overdue"},
                                         {"ganz, mit Gebühr", 119, 119, 3, "overdue"},
                                         {"teilweise", 119, 50, 0, "partially_paid"},
                                         {"ganz, Kunde seither mit eigenem Debitor", 119, 119, 0, "overdue", true}}) {
    SCOPED_TRACE(f.name);
    const int64_t id = k.rechnung({{100, 19}});
    k.repo.RecordPayment(id, "2026-03-20", f.zahlung, k.bank, 1, PaymentMeta{.Method = "direct_debit"});
    // the money returned is owed again where the invoice stands
    if (f.eigenerDebitor) k.db.exec("UPDATE `customers` SET `debitor_account_id` = ? WHERE `id` = ?", {debitor, k.kunde});
    // Taken after the payment was recorded, so the difference further down is the effect of the
    // return and its fee alone.
    const double bankVorher = k.saldo(k.bank);
    // The amount is passed as a negative number here and as a positive one for the credit note
    // below; both must post the same way round as the document demands.
    const int64_t b = zurueck(k, id, -f.rueck, f.gebuehr);
    // All cases share the customer. Left in place, the account would also be used by the invoices
    // that follow.
    k.db.exec("UPDATE `customers` SET `debitor_account_id` = NULL WHERE `id` = ?", {k.kunde});
    const Zeile z = zeile(k, b);
    EXPECT_EQ(z.soll, forderung);
    EXPECT_EQ(z.haben, k.bank);
    EXPECT_EQ(fzCent(z.betrag), fzCent(f.rueck));
    EXPECT_EQ(z.text, "Rücklastschrift " + k.repo.Get(id).DocumentNumber + " – MD06");
    // The newest payment of the document is the return. It must be negative and point to the
    // return posting, even when a fee posting was made after it.
    const auto p = k.db.queryRow("SELECT `id`, `amount`, `method`, `main_db_source_id` FROM `payments` WHERE "
                                 "`document_id` = ? ORDER BY `id` DESC LIMIT 1",
                                 {id});
    EXPECT_EQ(fzCent(p.get<double>(1)), -fzCent(f.rueck));
    EXPECT_EQ(p.get<std::string>(2), "sepa_return");
    EXPECT_EQ(p.get<int64_t>(3), b);
    char nr[64];
    // The number ends in the id of the return's payment, not of the posting, so it can be built
    // only after that payment was read.
    std::snprintf(nr, sizeof nr, "RB-%lld-2026-%06lld-P%04lld", (long long)k.betrieb, (long long)id,
                  (long long)p.get<int64_t>(0));
    EXPECT_EQ(z.nummer, nr);
    // The bank loses amount and fee together: 119 and 3 lower it by 122.
    EXPECT_EQ(fzCent(bankVorher - k.saldo(k.bank)), fzCent(f.rueck + f.gebuehr));
    // The fee posting is found by its suffix. Searching in the cases without a fee as well proves
    // that none was made there.
    auto g = k.db.queryOpt("SELECT `id` FROM `bookings` WHERE `booking_number` = ?", {std::string(nr) + "-G"});
    EXPECT_EQ(g.has_value(), f.gebuehr > 0);
    if (g) {
      const Zeile gz = zeile(k, g->get<int64_t>(0));
      EXPECT_EQ(gz.soll, gebuehr);
      EXPECT_EQ(gz.haben, k.bank);
      EXPECT_EQ(fzCent(gz.betrag), fzCent(f.gebuehr));
    }
    EXPECT_EQ(k.status(id), f.status);
    // The partial case leaves 119 - 50 = 69 as paid, which is why it expects "partially_paid".
    EXPECT_EQ(fzCent(k.spalte(id, "paid_amount")), fzCent(f.zahlung - f.rueck));
    EXPECT_EQ(k.db.queryRow("SELECT `notes` FROM `bookings` WHERE `id` = ?", {b}).get<std::string>(0), "Auszug 12");
  }

  // A refund transfer of a credit note comes back with a fee.
  const int64_t inv = k.rechnung({{100, 19}});
  k.repo.RecordPayment(inv, "2026-03-20", 119, k.bank, 1);
  // Cancelling yields a credit note with a negative total; paying out its 119 makes it "refunded".
  const int64_t gutschrift = k.repo.Cancel(inv, 1);
  k.repo.RecordPayment(gutschrift, "2026-04-01", 119, k.bank, 1);
  EXPECT_EQ(k.status(gutschrift), "refunded");
  const int64_t b = zurueck(k, gutschrift, 119, 2.50);
  const Zeile z = zeile(k, b);
  EXPECT_EQ(z.soll, k.bank);
  EXPECT_EQ(z.haben, forderung);
  // The bank gets back 119 less the 2.50 kept as a fee, so 116.50.
  EXPECT_EQ(fzCent(z.betrag), 11650);
  // The fee is posted right after the return in the same transaction, so it is expected under the
  // next id. It is credited to the receivable, which brings that side to the full 119.
  EXPECT_EQ(zeile(k, b + 1).soll, gebuehr);
  EXPECT_EQ(zeile(k, b + 1).haben, forderung);
  // Nothing is paid out any more. A document with a negative total becomes "open" and not
  // "overdue", whatever its due date.
  EXPECT_EQ(k.status(gutschrift), "open");
  // The cancelled invoice keeps its status while its direct debit returns.
  zurueck(k, inv, 119, 0);
  EXPECT_EQ(k.status(inv), "cancelled");

  // A down payment's direct debit comes back: what its receipt put on the
  // down-payment account and on output VAT goes back from there, not from
  // a receivable it never had; the return deleted restores the receipt.
  const int64_t abschlag = k.entwurf({{100, 19}});
  RechnungsartSetzen(k.repo, abschlag, "down_payment");
  k.repo.Finalize(abschlag, 1);
  k.repo.RecordPayment(abschlag, "2026-03-20", 119, k.bank, 1, PaymentMeta{.Method = "direct_debit"});
  // Puts the balances of down-payment account, output VAT, receivable and bank into one string, so
  // a single comparison covers all four and shows each value on failure.
  const auto stand = [&] {
    return std::to_string(fzCent(k.saldo("1718"))) + " " + std::to_string(fzCent(k.saldo("1776"))) + " " +
           std::to_string(fzCent(k.saldo(forderung))) + " " + std::to_string(fzCent(k.saldo(k.bank)));
  };
  const std::string empfangen = stand();
  // The balances expected after the return. The receipt had credited 100 and 19 and debited the
  // bank with 119; balances count debit as positive, so taking it back adds 10000 and 1900 cents
  // and subtracts 11900 from the bank. The receivable must not move.
  const std::string vorher = std::to_string(fzCent(k.saldo("1718")) + 10000) + " " +
                             std::to_string(fzCent(k.saldo("1776")) + 1900) + " " +
                             std::to_string(fzCent(k.saldo(forderung))) + " " +
                             std::to_string(fzCent(k.saldo(k.bank)) - 11900);
  const int64_t rb = zurueck(k, abschlag, -119, 0);
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(fzCent(k.spalte(abschlag, "paid_amount")), 0);
  // A down payment's return is posted with a source type of its own, not with the
  // "invoice_payment" of other invoices.
  EXPECT_EQ(k.db.queryRow("SELECT `source_type` FROM `bookings` WHERE `id` = ?", {rb}).get<std::string>(0),
            "invoice_down_payment_refund");
  // Deleting the return's payment has to undo its posting too: all four balances and the paid
  // amount must be back where the receipt left them.
  k.repo.DeletePaymentMitErgebnis(
      k.db.queryRow("SELECT `id` FROM `payments` WHERE `document_id` = ? AND `method` = 'sepa_return'", {abschlag})
          .get<int64_t>(0),
      1);
  EXPECT_EQ(stand(), empfangen);
  EXPECT_EQ(fzCent(k.spalte(abschlag, "paid_amount")), 11900);
}

void ablehnungen(Bestand& k) {
  const int64_t id = k.rechnung({{100, 19}});
  k.repo.RecordPayment(id, "2026-03-20", 50, k.bank, 1);
  // Adds 69 as a credit, so the invoice has 119 settled but just 50 received as money. The first
  // case asks for 60 and must be refused.
  k.db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, '2026-03-21', 69, "
            "'credit')",
            {id});
  const std::string nummer = k.repo.Get(id).DocumentNumber;
  // A refused return: its input, the exact message, and steps that prepare the database for the
  // case and set it back afterwards.
  struct Fall {
    double betrag, gebuehr;
    std::string datum, meldung;
    std::function<void()> vorher, nachher;
  };
  const auto nichts = [] {};
  const std::vector<Fall> faelle = {
      {60, 0, "2026-04-10",
       "zu " + nummer +
           " ist keine Zahlung über 60,00 € erfasst – zuerst die ursprüngliche Zahlung (Einzug bzw. Überweisung) "
           "zuordnen",
       nichts, nichts},
      {0, 0, "2026-04-10", "Betrag fehlt", nichts, nichts},
      {50, 0, "05.03.2026", "ungültiges Zahlungsdatum \"05.03.2026\" (erwartet JJJJ-MM-TT)", nichts, nichts},
      {50, 3, "2026-04-10", "Konto „Nebenkosten des Geldverkehrs“ für die Rücklastschriftgebühr fehlt im Kontenplan",
       [&] { k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `report_key` = 'geldverkehr'"); },
       [&] { k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 1 WHERE `report_key` = 'geldverkehr'"); }},
      {50, 0, "2025-06-10", "das Geschäftsjahr 2025 ist abgeschlossen; Buchungsvorgänge mit dem Datum 10.06.2025 sind "
                            "nicht mehr möglich",
       [&] { k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2025'"); },
       [&] { k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 0 WHERE `name` = '2025'"); }},
  };
  RueckbuchungMeta m;
  m.Bezeichnung = "Rücklastschrift";
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.meldung);
    f.vorher();
    // Taken after the case's own preparation and compared before it is undone, so any difference
    // comes from the refused return. The missing fee account matters most here: that error is
    // thrown after payment and posting were written, and the rollback has to remove both.
    const std::string vorher = k.stand();
    EXPECT_EQ(fzMeldung([&] {
                k.db.transaction([&](db::Tx& tx) {
                  ZahlungsrueckbuchungTx(k.repo, tx, id, f.datum, k.bank, f.betrag, f.gebuehr, m);
                });
              }),
              f.meldung);
    EXPECT_EQ(k.stand(), vorher);
    f.nachher();
  }
  // Without a fee the missing fee account does not matter.
  k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `report_key` = 'geldverkehr'");
  k.db.transaction([&](db::Tx& tx) { ZahlungsrueckbuchungTx(k.repo, tx, id, "2026-04-10", k.bank, 50, 0, m); });
  k.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 1 WHERE `report_key` = 'geldverkehr'");
}

void lieferant(Bestand& k) {
  // The test invoices have no contact, so the creditor account has to come from the business.
  k.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {k.konto("1600"), k.betrieb});
  // Creates a paid supplier invoice over 119, with or without a payment posting of its own. The
  // flag also ends the number: "ER-1" with the posting, "ER-0" without.
  auto eingang = [&](bool mitBuchung) {
    const int64_t id =
        k.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
                  "`vendor_name`, `status`, `paid_amount`, `payment_date`) VALUES (?, ?, '2026-03-01', 'manual', "
                  "'Holz AG', 'paid', 119, '2026-03-05')",
                  {k.betrieb, "ER-" + std::to_string(mitBuchung)})
            .lastInsertId;
    if (mitBuchung) {
      ExactBookingInput in;
      in.BetriebID = k.betrieb;
      in.DebitAccountID = k.konto("1600");
      in.CreditAccountID = k.bank;
      in.BookingDate = in.ValueDate = "2026-03-05";
      in.Description = "Zahlung ER";
      in.Reference = "ER";
      in.Amount = 119;
      // Source type and id are what RueckueberweisungTx searches for to find the payment it hangs
      // the return on.
      in.SourceType = "incoming_invoice_payment";
      in.SourceID = id;
      in.CreatedBy = 1;
      k.db.transaction([&](db::Tx& tx) { k.repo.Bookings->CreateExactBookingTx(tx, in); });
    }
    return id;
  };
  const int64_t id = eingang(true);
  RueckbuchungMeta m;
  m.Bezeichnung = "Rückläufer Überweisung";
  m.UserID = 1;
  const int64_t b = k.db.transaction(
      [&](db::Tx& tx) { return RueckueberweisungTx(k.repo, tx, id, "2026-03-12", k.bank, 100, 2, m); });
  const Zeile z = zeile(k, b);
  EXPECT_EQ(z.soll, k.bank);
  EXPECT_EQ(z.haben, k.konto("1600"));
  // 100 came back less a fee of 2, so the bank is debited with 98.
  EXPECT_EQ(fzCent(z.betrag), 9800);
  EXPECT_EQ(z.text, "Rückläufer Überweisung ER-1 – Holz AG");
  EXPECT_EQ(zeile(k, b + 1).soll, k.konto("4970"));
  auto e = k.db.queryRow("SELECT `status`, `paid_amount`, `payment_date` FROM `incoming_invoices` WHERE `id` = ?", {id});
  // 19 of the 119 are still paid: the status falls back to "booked" nevertheless, while the
  // payment date stays.
  EXPECT_EQ(e.get<std::string>(0), "booked");
  EXPECT_EQ(fzCent(e.get<double>(1)), 1900);
  EXPECT_FALSE(e.at(2).isNull());
  // Returns the remaining 19. The original payment must be found again although a return was
  // already posted, and with nothing left paid the payment date is cleared.
  k.db.transaction([&](db::Tx& tx) { RueckueberweisungTx(k.repo, tx, id, "2026-03-12", k.bank, 19, 0, m); });
  e = k.db.queryRow("SELECT `status`, `paid_amount`, `payment_date` FROM `incoming_invoices` WHERE `id` = ?", {id});
  EXPECT_EQ(fzCent(e.get<double>(1)), 0);
  EXPECT_TRUE(e.at(2).isNull());
  // Marked as paid but without a payment posting: the return has nothing to hang on and must be
  // refused.
  const int64_t sofort = eingang(false);
  EXPECT_EQ(fzMeldung([&] {
              k.db.transaction([&](db::Tx& tx) { RueckueberweisungTx(k.repo, tx, sofort, "2026-03-12", k.bank, 19, 0, m); });
            }),
            "keine eigene Zahlungsbuchung zu ER-0 gefunden (bei der Buchung sofort bezahlt) – den Rückläufer bitte "
            "manuell buchen");
}

void alles(Bestand& k) {
  rueckbuchungen(k);
  ablehnungen(k);
  lieferant(k);
}

}  // namespace fz_rb

TEST(Rueckbuchung, SQLite) {
  Frisch f;
  Bestand k(f.db);
  fz_rb::alles(k);
}
// Also runs the row lock on the supplier invoice, which RueckueberweisungTx takes on MariaDB
// alone.
TEST(Rueckbuchung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  fz_rb::alles(k);
}
