/*
 * Exercises payments, cash discount and bank-line booking of incoming invoices, on SQLite and on
 * MariaDB. Invoices are captured, booked and then paid through the repository, and the result is
 * read back from the invoice's columns as well as from the bookings, so that the two cannot drift
 * apart unnoticed. An invoice has to be booked before it takes a payment, except where booking and
 * payment are one step. Amounts are compared in cents. The routines of one test share a database
 * and keep their cases apart by the prefix of the invoice number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "betriebe/eingang/eingang_testbasis.h"
#include "finance/ledger.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_zahlen {

// Captures and books in one go, because RecordPayment refuses an invoice that is not booked yet.
int64_t gebucht(Eingang& e, const std::string& nr, double net, double tax) {
  int64_t id = e.erfasst(nr, net, tax);
  e.repo.Book(id, 1);
  return id;
}

// Adds up the payment bookings themselves, independently of the invoice's paid_amount column.
// COALESCE turns the NULL sum of an unpaid invoice into 0.
double gezahlt(Eingang& e, int64_t id) {
  return e.db
      .queryRow("SELECT COALESCE(SUM(`amount`),0) FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment' AND "
                "`source_id` = ?",
                {id})
      .get<double>(0);
}

void zahlungen(Eingang& e) {
  // Amounts against an open 100.00: rounding, parts, an overpayment the
  // user confirmed (booked as paid, never cut to the open amount).
  struct Fall {
    // One entry per payment; an empty optional means whatever is still open.
    std::vector<std::optional<double>> betraege;
    std::string status;
    // Both in cents. The open amount goes negative after an overpayment: 100.01 against 100.00
    // leaves -1.
    int64_t bezahlt, offenDanach;
    bool bestaetigt = false;
  };
  const std::vector<Fall> faelle = {
      {{100.004}, "paid", 10000, 0},
      {{100.01}, "paid", 10001, -1, true},
      {{40.0}, "booked", 4000, 6000},
      {{40.0, std::nullopt}, "paid", 10000, 0},
  };
  int n = 0;
  for (const auto& f : faelle) {
    // 84.03 net and 15.97 tax make the open 100.00. In the last case 40.00 is paid first, and the
    // empty amount then stands for the remaining 60.00.
    int64_t id = gebucht(e, "Z-" + std::to_string(++n), 84.03, 15.97);
    IncomingPaymentResult res;
    IncomingPaymentMeta m;
    m.Result = &res;
    m.UeberzahlungBestaetigt = f.bestaetigt;
    // All parts write to the same result, so the figures checked below are those after the last
    // payment.
    for (const auto& b : f.betraege) e.repo.RecordPayment(id, "2026-03-20", e.bank, false, b, m);
    EXPECT_EQ(e.status(id), f.status) << n;
    EXPECT_EQ(cent(e.spalte(id, "paid_amount")), f.bezahlt) << n;
    EXPECT_EQ(cent(gezahlt(e, id)), f.bezahlt) << n;
    EXPECT_EQ(cent(res.OpenAfter), f.offenDanach) << n;
  }
  // Refusals change nothing.
  int64_t neu = e.erfasst("Z-neu", 10, 1.9);
  int64_t voll = gebucht(e, "Z-voll", 10, 1.9);
  e.repo.RecordPayment(voll, "2026-03-20", e.bank, false, std::nullopt);
  EXPECT_EQ(meldung([&] { e.repo.RecordPayment(neu, "2026-03-20", e.bank, false, std::nullopt); }),
            "die Eingangsrechnung muss zuerst gebucht werden, bevor eine Zahlung erfasst werden kann");
  EXPECT_EQ(meldung([&] { e.repo.RecordPayment(voll, "2026-03-20", e.bank, false, std::nullopt); }),
            "Eingangsrechnung ist bereits vollständig bezahlt");
  int64_t offen = gebucht(e, "Z-offen", 10, 1.9);
  // Taken after the setup and compared once after four refusals; a booking or column changed by
  // one of them would show up there.
  const std::string vorher2 = e.stand();
  EXPECT_EQ(meldung([&] { e.repo.RecordPayment(offen, "2026-03-20", e.bank, false, -5.0); }),
            "der Zahlbetrag muss größer als 0 sein");
  // Account id 0 stands for no account chosen.
  EXPECT_EQ(meldung([&] { e.repo.RecordPayment(offen, "2026-03-20", 0, false, std::nullopt); }),
            "bitte ein Zahlungskonto (Bank/Kasse/PayPal) wählen");
  // Above what is open and not confirmed: refused with the figures, by the
  // form's door and by the bank's alike.
  const char* ueber = "Überzahlung: der Betrag von 11,91 € übersteigt den offenen Betrag von 11,90 € um 0,01 € – eine "
                      "Zahlung über den offenen Betrag wird nur nach Bestätigung erfasst; die Zahlung wurde nicht erfasst";
  EXPECT_EQ(meldung([&] { e.repo.RecordPayment(offen, "2026-03-20", e.bank, false, 11.91); }), ueber);
  EXPECT_EQ(meldung([&] {
              // The exception has to pass through transaction() to reach meldung, so the
              // comparison of the state afterwards also covers the rollback.
              e.db.transaction([&](db::Tx& tx) { e.repo.RecordPaymentBankImportTx(tx, offen, "2026-03-20", e.bank, 11.91, {}); });
            }),
            ueber);
  EXPECT_EQ(e.stand(), vorher2);

  // A supplier credit note: the refund comes in, the payment account on the debit side.
  int64_t gs = gebucht(e, "Z-GS", -100, -19);
  e.repo.RecordPayment(gs, "2026-03-20", e.bank, false, std::nullopt);
  auto r = e.db.queryRow(
      "SELECT `debit_account_id`, `description` FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment' AND "
      "`source_id` = ?",
      {gs});
  // The reverse of an ordinary payment, in which the bank is credited.
  EXPECT_EQ(r.get<int64_t>(0), e.bank);
  // rfind with position 0 matches only at the start of the text, which makes this a prefix check.
  EXPECT_EQ(r.get<std::string>(1).rfind("Lieferantengutschrift ", 0), 0u);
  EXPECT_EQ(e.status(gs), "paid");
}

void skonto(Eingang& e) {
  // Books an invoice of 1 January with 2 % for 14 days, so 15 January is the last day with
  // discount. Without tax rows the invoice carries only its net and tax totals.
  auto terms = [&](const std::string& nr, double net, double tax, std::vector<IncomingTaxInput> rows = {}) {
    auto in = e.eingabe(nr, net, tax);
    in.InvoiceDate = "2026-01-01";
    in.SkontoPct = 2;
    in.SkontoDays = 14;
    in.Taxes = std::move(rows);
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    return id;
  };
  // The state: 119.00 at 2 % → 2.38 / 0.38 / 116.62; day 15 yes, day 16 no.
  {
    auto inv = e.repo.Get(terms("K-1", 100, 19));
    auto st = e.repo.Skonto(inv, "2026-01-15");
    EXPECT_TRUE(st.Applies);
    EXPECT_EQ(cent(st.Gross), 238);
    EXPECT_EQ(cent(st.Vat), 38);
    EXPECT_EQ(cent(st.Net), 200);
    EXPECT_EQ(cent(st.Payable), 11662);
    EXPECT_EQ(st.Reason, "2 % Skonto bei Zahlung bis 15.01.2026");
    // One day late the full 119.00 is payable again. The reason given here is the text that the
    // refused payment below repeats after its own prefix.
    auto spaet = e.repo.Skonto(inv, "2026-01-16");
    EXPECT_FALSE(spaet.Applies);
    EXPECT_EQ(spaet.Reason, "Skontofrist am 15.01.2026 abgelaufen.");
    EXPECT_EQ(cent(spaet.Payable), 11900);
    const std::string vorher = e.stand();
    EXPECT_EQ(meldung([&] { e.repo.RecordPayment(inv.ID, "2026-01-16", e.bank, true, std::nullopt); }),
              "Skonto nicht möglich: Skontofrist am 15.01.2026 abgelaufen.");
    EXPECT_EQ(e.stand(), vorher);

    // The invoice counts as paid although only 116.62 went out, because the 2.38 of discount
    // closes the rest.
    e.repo.RecordPayment(inv.ID, "2026-01-15", e.bank, true, std::nullopt);
    EXPECT_EQ(e.status(inv.ID), "paid");
    EXPECT_EQ(cent(e.spalte(inv.ID, "paid_amount")), 11662);
    EXPECT_EQ(cent(e.spalte(inv.ID, "skonto_amount")), 238);
    // The LIKE pattern takes in both the discount posting and its tax correction; sorting by id
    // gives them in the order they were written.
    auto rows = e.db.query(
        "SELECT b.`booking_number`, c.`account_number`, b.`amount` FROM `bookings` b JOIN `chart_of_accounts` c ON "
        "c.`id` = b.`credit_account_id` WHERE b.`source_id` = ? AND b.`source_type` LIKE 'incoming_invoice_skonto%' "
        "ORDER BY b.`id`",
        {inv.ID});
    ASSERT_EQ(rows.size(), 2u);
    // The net part of 2.00 comes first, then the input tax of 0.38 that can no longer be claimed.
    EXPECT_EQ(rows[0].get<std::string>(1) + ":" + std::to_string(cent(rows[0].get<double>(2))), "3730:200");
    EXPECT_EQ(rows[1].get<std::string>(1) + ":" + std::to_string(cent(rows[1].get<double>(2))), "1576:38");
    EXPECT_EQ(rows[0].get<std::string>(0).substr(rows[0].get<std::string>(0).size() - 3), "-03");
    // The invoice put 119.00 on the payable account; 116.62 of payment and 2.38 of discount clear
    // it.
    EXPECT_EQ(cent(e.saldo(e.payable, inv.ID)), 0);
  }
  // A wrong amount with discount is refused naming the right one.
  {
    int64_t id = terms("K-2", 100, 19);
    EXPECT_EQ(meldung([&] { e.repo.RecordPayment(id, "2026-01-10", e.bank, true, 119.0); }),
              "mit Skonto beträgt der Zahlbetrag 116,62 € (Rechnungsbetrag abzüglich 2,38 € Skonto)");
  }
  // Two rates: two discount postings and two corrections, the rest on 7 %.
  {
    // 119.00 gross at 19 % gives a discount of 2.38 and 53.50 at 7 % gives 1.07, together the 3.45
    // checked below.
    int64_t id = terms("K-3", 150, 22.50, {{19, 100, 19, "S"}, {7, 50, 3.5, "S"}});
    e.repo.RecordPayment(id, "2026-01-10", e.bank, true, std::nullopt);
    auto rows = e.db.query(
        "SELECT `booking_number`, `amount` FROM `bookings` WHERE `source_id` = ? AND `source_type` LIKE "
        "'incoming_invoice_skonto%' ORDER BY `id`",
        {id});
    ASSERT_EQ(rows.size(), 4u);
    int64_t summe = 0;
    for (const auto& r : rows) summe += cent(r.get<double>(1));
    EXPECT_EQ(summe, 345);  // 2 % of 172.50
    // The third row opens the second rate: it repeats the number -03 with a running suffix, after
    // the net and tax rows of the first rate.
    EXPECT_EQ(rows[2].get<std::string>(0).substr(rows[2].get<std::string>(0).size() - 5), "-03-2");
    EXPECT_EQ(cent(e.saldo(e.payable, id)), 0);
  }
  // From a bank line: the discounted amount within the period takes the
  // discount; after it, the same amount is a partial payment.
  for (auto [datum, status] : std::vector<std::pair<std::string, std::string>>{{"2026-01-12", "paid"},
                                                                                {"2026-01-20", "booked"}}) {
    int64_t id = terms("K-4-" + datum, 100, 19);
    auto tx = e.db.begin();
    IncomingPaymentMeta m;
    // No discount flag is passed here. The amount and the date of the line decide: 116.62 on 12
    // January closes the invoice, on 20 January it leaves 2.38 open.
    auto res = e.repo.RecordPaymentBankImportTx(tx, id, datum, e.bank, 116.62, m);
    tx.commit();
    EXPECT_EQ(e.status(id), status);
    EXPECT_EQ(res.FullyPaid, status == "paid");
  }
  // A credit note has no discount.
  {
    int64_t id = e.erfasst("K-GS", -100, -19);
    // The percentage is written straight into the row before booking, so the refusal rests on the
    // invoice being a credit note and not on missing terms.
    e.db.exec("UPDATE `incoming_invoices` SET `skonto_pct` = 2 WHERE `id` = ?", {id});
    e.repo.Book(id, 1);
    EXPECT_EQ(meldung([&] { e.repo.RecordPayment(id, "2026-03-20", e.bank, true, std::nullopt); }),
              "Skonto nicht möglich: Gutschrift des Lieferanten");
  }
  // The rest of an invoice paid in part takes no discount: the terms are
  // the invoice's whole, paid at once.
  {
    const int64_t id = terms("K-T", 100, 19);
    e.repo.RecordPayment(id, "2026-01-05", e.bank, false, 50.0);
    const std::string vorher = e.stand();
    // 10 January lies within the period, so the earlier payment of 50.00 is the only thing in the
    // way.
    EXPECT_EQ(meldung([&] { e.repo.RecordPayment(id, "2026-01-10", e.bank, true, std::nullopt); }),
              "Skonto nicht möglich: auf die Rechnung wurde bereits gezahlt");
    EXPECT_EQ(e.stand(), vorher);
  }
  // After the supplier's credit note the discount is reckoned on what is
  // owed: 2 % of 1.190,00 less 119,00, as the supplier's side reckons it.
  {
    const int64_t id = terms("K-N", 1000, 190);
    auto gut = e.eingabe("K-N-GS", -100, -19);
    gut.InvoiceDate = "2026-01-03";
    const int64_t gs = e.repo.insertRaw(e.betrieb, gut);
    // The credit note is linked to its invoice before it is booked; the discount below depends on
    // this link.
    e.repo.SetCancelTarget(gs, id);
    e.repo.Book(gs, 1);
    const auto st = e.repo.Skonto(e.repo.Get(id), "2026-01-10");
    EXPECT_TRUE(st.Applies);
    // 1,190.00 less 119.00 is 1,071.00; 2 % of that is 21.42, which leaves 1,049.58 to pay.
    EXPECT_EQ(cent(st.Gross), 2142);
    EXPECT_EQ(cent(st.Payable), 104958);
    e.repo.RecordPayment(id, "2026-01-10", e.bank, true, 1049.58);
    EXPECT_EQ(e.status(id), "paid");
    EXPECT_EQ(cent(e.spalte(id, "skonto_amount")), 2142);
    // Neither document is balanced alone: the invoice keeps 119.00 open on the payable account and
    // the credit note offsets it. Only the sum is zero.
    EXPECT_EQ(cent(e.saldo(e.payable, id) + e.saldo(e.payable, gs)), 0);
  }

  // The posting of a payment that took the discount reversed on the ledger
  // page, paid by hand or from a bank line: the discount goes with it, in
  // the same step and on the payment's day.
  for (const bool bankzeile : {false, true}) {
    SCOPED_TRACE(bankzeile ? "Bankzeile" : "von Hand");
    const int64_t id = terms(bankzeile ? "K-S-B" : "K-S-H", 100, 19);
    if (bankzeile) {
      auto tx = e.db.begin();
      IncomingPaymentMeta m;
      e.repo.RecordPaymentBankImportTx(tx, id, "2026-01-10", e.bank, 116.62, m);
      tx.commit();
    } else {
      e.repo.RecordPayment(id, "2026-01-10", e.bank, true, std::nullopt);
    }
    ASSERT_EQ(e.status(id), "paid");
    // Without a discount taken, the checks after the reversal would pass without proving anything.
    ASSERT_GT(e.spalte(id, "skonto_amount"), 0);
    // Only the payment booking is handed to the reversal; the discount bookings have to follow
    // without being named.
    const int64_t zahlung = e.db
                                .queryRow("SELECT MAX(`id`) FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
                                          "'incoming_invoice_payment'",
                                          {id})
                                .get<int64_t>(0);
    finance::BookingRepository buch(e.db);
    const auto r = buch.CancelMitErgebnis(zahlung, "zurück", 1);
    ASSERT_TRUE(r.Eingangsrechnung);
    // The whole 119.00 is open again, not just the 116.62 that had been paid.
    EXPECT_EQ(cent(r.Eingangsrechnung->Offen), 11900);
    EXPECT_EQ(e.status(id), "booked");
    EXPECT_EQ(cent(e.spalte(id, "paid_amount")), 0);
    EXPECT_EQ(cent(e.spalte(id, "skonto_amount")), 0);
    // The ledger owes the supplier what the invoice asks, input tax whole.
    auto stand = [&](int64_t konto) {
      return e.db
          .queryRow("SELECT COALESCE(SUM(CASE WHEN b.`debit_account_id` = ? THEN b.`amount` ELSE 0 END), 0) - "
                    "COALESCE(SUM(CASE WHEN b.`credit_account_id` = ? THEN b.`amount` ELSE 0 END), 0) FROM `bookings` b "
                    "LEFT JOIN `bookings` o ON b.`source_type` = 'booking_storno' AND o.`id` = b.`source_id` WHERE "
                    "(b.`source_id` = ? AND b.`source_type` LIKE 'incoming_invoice%') OR (o.`source_id` = ? AND "
                    "o.`source_type` LIKE 'incoming_invoice%')",
                    {konto, konto, id, id})
          .get<double>(0);
    };
    // Negative because a debt stands on the credit side.
    EXPECT_EQ(cent(stand(e.payable)), -11900);
    // Back to the full 19.00, since the correction of 0.38 was reversed as well.
    EXPECT_EQ(cent(stand(e.konto("1576"))), 1900);
    // Each discount posting must point to its reversal; one left without it would make the count 1
    // or more.
    EXPECT_EQ(e.db
                  .queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` LIKE "
                            "'incoming_invoice_skonto%' AND `cancel_booking_id` IS NULL",
                            {id})
                  .get<int64_t>(0),
              0);
    // The reversals stand on the day of the reversed payment.
    EXPECT_EQ(e.db
                  .queryRow("SELECT COUNT(DISTINCT s.`booking_date`) FROM `bookings` s JOIN `bookings` o ON o.`id` = "
                            "s.`source_id` WHERE s.`source_type` = 'booking_storno' AND o.`source_id` = ? AND "
                            "o.`source_type` IN ('incoming_invoice_payment', 'incoming_invoice_skonto', "
                            "'incoming_invoice_skonto_vat') AND o.`booking_date` = '2026-01-10'",
                            {id})
                  .get<int64_t>(0),
              1);
    // Paid again, the discount is taken again while its period runs.
    e.repo.RecordPayment(id, "2026-01-12", e.bank, true, std::nullopt);
    // 12 January is still inside the period that ends on the 15th, so the earlier, reversed
    // discount does not block a new one.
    EXPECT_EQ(e.status(id), "paid");
    EXPECT_EQ(cent(stand(e.payable)), 0);
  }
}

// Eight threads at once on one invoice: payments never exceed the gross,
// a discount is taken once, an invoice is booked once.
void gleichzeitig(Eingang& e) {
  // Runs f in eight threads and returns how many calls succeeded. A refusal must be caught inside
  // the thread, since an exception leaving a thread function ends the program. The threads hold
  // references to f and the counters, so all of them are joined before the lambda returns.
  auto parallel = [](const std::function<void()>& f) {
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&] {
        try {
          f();
          ++ok;
        } catch (const std::exception&) {
          ++refused;
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ok + refused, 8);
    return ok.load();
  };
  int64_t id = e.erfasst("P-1", 84.03, 15.97);
  EXPECT_EQ(parallel([&] { e.repo.Book(id, 1); }), 1);
  // The net amount and the tax, once each; a second successful booking would have left four rows.
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ?", {id}).get<int64_t>(0), 2);

  // Three fit into what is open; the others would pay more than is open
  // and are refused, none cut down.
  EXPECT_EQ(parallel([&] { e.repo.RecordPayment(id, "2026-03-20", e.bank, false, 30.0); }), 3);
  EXPECT_EQ(cent(gezahlt(e, id)), 9000);
  EXPECT_EQ(cent(e.spalte(id, "paid_amount")), 9000);
  EXPECT_EQ(e.status(id), "booked");

  auto in = e.eingabe("P-2", 100, 19);
  in.SkontoPct = 2;
  int64_t sk = e.repo.insertRaw(e.betrieb, in);
  e.repo.Book(sk, 1);
  // The first payment settles the invoice with its discount, so the other seven find nothing left
  // to pay.
  EXPECT_EQ(parallel([&] { e.repo.RecordPayment(sk, "2026-03-20", e.bank, true, std::nullopt); }), 1);
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
                          "'incoming_invoice_skonto'",
                          {sk})
                .get<int64_t>(0),
            1);

  auto datei = e.eingabe("P-3", 10, 1.9);
  datei.FileHash = std::string(64, 'a');
  // All eight threads insert the same invoice number with the same file hash, and just one may get
  // through.
  EXPECT_EQ(parallel([&] { e.repo.insertRaw(e.betrieb, datei); }), 1);
}

}  // namespace ein_zahlen

// The concurrent part uses the same database as the two before it, so its counts are always
// limited to one invoice id.
TEST(EingangZahlen, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_zahlen::zahlungen(e);
  ein_zahlen::skonto(e);
  ein_zahlen::gleichzeitig(e);
}
TEST(EingangZahlen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_zahlen::zahlungen(e);
  ein_zahlen::skonto(e);
  ein_zahlen::gleichzeitig(e);
}

namespace ein_bank {

// Renders the bookings as the end of the number and the cents, such as "-01:10000 -02:1900 ". The
// trailing space is part of the expected texts. Only the part after the last hyphen is kept, so a
// number ending in -03-2 would show as -2.
std::string nummern(Eingang& e, int64_t id) {
  std::string s;
  for (const auto& r : e.db.query("SELECT `booking_number`, `amount` FROM `bookings` WHERE `source_id` = ? AND "
                                  "`source_type` LIKE 'incoming_invoice%' ORDER BY `id`",
                                  {id})) {
    const std::string nr = r.get<std::string>(0);
    s += nr.substr(nr.rfind('-')) + ":" + std::to_string(cent(r.get<double>(1))) + " ";
  }
  return s;
}

void bank(Eingang& e) {
  struct Fall {
    std::string nr;
    // 0 means that no partial amount is given and the invoice is paid as a whole.
    double teil;
    bool skonto;
    std::string buchungen, status;
    int64_t bezahlt, offen;
  };
  // The payment keeps the number -05 even when no discount is posted; -03 and -04 then stay
  // unused. B-3 has discount terms, but 50.00 is an ordinary part payment and leaves 69.00 open.
  // B-4 rounds 118.999 up to the full 119.00.
  const std::vector<Fall> faelle = {
      {"B-1", 0, false, "-01:10000 -02:1900 -05:11900 ", "paid", 11900, 0},
      {"B-2", 0, true, "-01:10000 -02:1900 -03:200 -04:38 -05:11662 ", "paid", 11662, 0},
      {"B-3", 50, true, "-01:10000 -02:1900 -05:5000 ", "booked", 5000, 6900},
      {"B-4", 118.999, false, "-01:10000 -02:1900 -05:11900 ", "paid", 11900, 0},
      // the line of the amount less the discount takes the discount
      {"B-7", 116.62, true, "-01:10000 -02:1900 -03:200 -04:38 -05:11662 ", "paid", 11662, 0},
  };
  for (const auto& f : faelle) {
    auto in = e.eingabe(f.nr, 100, 19);
    if (f.skonto) {
      in.SkontoPct = 2;
      in.SkontoDays = 14;
    }
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    IncomingPaymentResult res;
    IncomingPaymentMeta m;
    m.PartialAmount = f.teil;
    m.Result = &res;
    m.DescriptionSuffix = " (Bank-Import \xC2\xB7 Lieferant KG)";
    auto tx = e.db.begin();
    // Books and pays within the caller's transaction, so the invoice must not be booked
    // beforehand, and nothing lasts until the commit.
    e.repo.BookAndPayBankImportTx(tx, id, "2026-03-20", e.bank, m);
    tx.commit();
    EXPECT_EQ(nummern(e, id), f.buchungen) << f.nr;
    EXPECT_EQ(e.status(id), f.status) << f.nr;
    EXPECT_EQ(cent(e.spalte(id, "paid_amount")), f.bezahlt) << f.nr;
    EXPECT_EQ(cent(res.OpenAfter), f.offen) << f.nr;
  }
  EXPECT_EQ(e.db.queryRow("SELECT `description` FROM `bookings` WHERE `booking_number` LIKE '%-05' ORDER BY `id` LIMIT 1")
                .get<std::string>(0),
            "Eingangsrechnung B-1 \xE2\x80\x93 Lieferant KG (Zahlung \xE2\x80\x93 Bank-Import)");

  // Refusals in the caller's transaction, which then rolls back.
  int64_t gs = e.erfasst("B-GS", -100, -19);
  int64_t gebucht = e.erfasst("B-5", 100, 19);
  e.repo.Book(gebucht, 1);
  const std::string vorher = e.stand();
  for (auto [id, text] : std::vector<std::pair<int64_t, std::string>>{
           {gs, "Storno-/Gutschriftsrechnungen bitte zuerst regulär zuordnen und buchen"},
           {gebucht, "diese Eingangsrechnung ist bereits gebucht"}}) {
    // Each refusal gets its own transaction, which ends without a commit at the close of the loop
    // body.
    auto tx = e.db.begin();
    EXPECT_EQ(meldung([&] { e.repo.BookAndPayBankImportTx(tx, id, "2026-03-20", e.bank, {}); }), text);
  }
  EXPECT_EQ(e.stand(), vorher);

  // Without any payable account: straight against the bank, and no parts.
  e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = NULL WHERE `id` = ?", {e.betrieb});
  int64_t direkt = e.erfasst("B-6", 100, 19);
  {
    IncomingPaymentMeta m;
    // Without a payable account there is nowhere to carry the 69.00 that would stay open, so the
    // part payment is refused.
    m.PartialAmount = 50;
    auto tx = e.db.begin();
    EXPECT_NE(meldung([&] { e.repo.BookAndPayBankImportTx(tx, direkt, "2026-03-20", e.bank, m); })
                  .find("eine Teilzahlung braucht ein Verbindlichkeitskonto"),
              std::string::npos);
  }
  {
    auto tx = e.db.begin();
    e.repo.BookAndPayBankImportTx(tx, direkt, "2026-03-20", e.bank, {});
    tx.commit();
  }
  // Only the net and tax bookings exist and there is no -05, because these two already run against
  // the bank.
  EXPECT_EQ(nummern(e, direkt), "-01:10000 -02:1900 ");
  EXPECT_EQ(e.status(direkt), "paid");
  // 100.00 and 19.00 left the bank directly, which makes the invoice paid without a separate
  // payment booking.
  EXPECT_EQ(cent(e.saldo(e.bank, direkt)), -11900);
  // Puts the account back, so that the business has its payable account again after this routine.
  e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
}

}  // namespace ein_bank

// Both dialects run the same routine, each on its own database, so a difference between them shows
// up as one failing test of the pair.
TEST(EingangBankzeile, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_bank::bank(e);
}
TEST(EingangBankzeile, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_bank::bank(e);
}
