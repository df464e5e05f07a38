/*
 * Drives the booking, cancellation and small-business handling of incoming invoices through the
 * repository and checks the resulting ledger rows to the cent. Three scenario functions take a
 * prepared Eingang, store invoices with insertRaw or erfasst, call the repository, and read the
 * postings back by SQL. Cases inside a scenario share one database, so balances, ids and settings
 * carry over from block to block, and a block that changes a setting used later puts it back. Each
 * scenario runs on SQLite and on MariaDB, with a new fixture for each test.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include "betriebe/eingang/eingang_testbasis.h"
#include "finance/ledger.h"
#include "money/money.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_buchen {

// One posting as the checks read it: booking number, debit and credit account numbers, amount,
// source type and description. The amount is held in whole cents so that comparisons are exact;
// 119.00 becomes 11900.
struct Zeile {
  std::string nummer, soll, haben;
  int64_t cent;
  std::string art, text;
};

// Reads the live postings of one invoice in the order they were written, which is what lets the
// cases address them as z[0], z[1] and so on. Cancelled rows drop out through `cancel_booking_id`,
// and reversal rows through the LIKE, because they carry the source type 'booking_storno'.
std::vector<Zeile> buchungen(Eingang& e, int64_t id) {
  std::vector<Zeile> out;
  for (const auto& r : e.db.query(
           "SELECT b.`booking_number`, d.`account_number`, c.`account_number`, b.`amount`, b.`source_type`, "
           "b.`description` FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN "
           "`chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`source_id` = ? AND b.`source_type` LIKE "
           "'incoming%' AND b.`cancel_booking_id` IS NULL ORDER BY b.`id`",
           {id}))
    out.push_back({r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2), cent(r.get<double>(3)),
                   r.get<std::string>(4), r.get<std::string>(5)});
  return out;
}

// Builds the expected number stem from business, year and the invoice id padded to six digits:
// business 1, year 2026 and id 7 give EI-1-2026-000007. A booking with several rows appends -01,
// -02 and so on; a booking with one row uses the stem as it stands.
std::string basis(Eingang& e, int64_t id, const std::string& jahr) {
  char buf[64];
  // The buffer has room to spare: with a four-digit year the widest result is 3 + 20 + 1 + 4 + 1 +
  // 20 = 49 characters plus the terminator.
  std::snprintf(buf, sizeof buf, "EI-%lld-%s-%06lld", static_cast<long long>(e.betrieb), jahr.c_str(),
                static_cast<long long>(id));
  return buf;
}

// Expected description up to the bracketed suffix. The escapes are the UTF-8 bytes of an en dash;
// the space after the last one also ends the hex escape, which would otherwise swallow following
// hex digits.
std::string D(const std::string& nr) { return "Eingangsrechnung " + nr + " \xE2\x80\x93 Lieferant KG"; }

// Runs the booking cases one after another on the same database. A failed ASSERT leaves the whole
// function, so the later cases then do not run; a failed EXPECT lets them continue.
void faelle(Eingang& e) {
  // The year of the posting (the invoices of 10 March 2026), not of the day
  // they are booked on.
  const std::string jahr = "2026";
  // The 19 % input tax account, needed in the R-7 case as a default that must not be used for
  // another rate.
  const int64_t vst19 = e.konto("1576");

  // Creditor booking: expense and input VAT against the payable.
  {
    int64_t id = e.erfasst("R-1", 100, 19);
    // Without split booking there is no map from expense account to booking, so Book returns an
    // empty optional. The split case below gets a filled one.
    EXPECT_FALSE(e.repo.Book(id, 1).has_value());
    const std::string b = basis(e, id, jahr);
    auto z = buchungen(e, id);
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0].nummer, b + "-01");
    EXPECT_EQ(z[0].soll + ">" + z[0].haben, "4980>1600");
    EXPECT_EQ(z[0].cent, 10000);
    EXPECT_EQ(z[0].art, "incoming_invoice_expense");
    EXPECT_EQ(z[0].text, D("R-1") + " (Aufwand netto)");
    EXPECT_EQ(z[1].nummer, b + "-02");
    EXPECT_EQ(z[1].soll + ">" + z[1].haben, "1576>1600");
    EXPECT_EQ(z[1].cent, 1900);
    EXPECT_EQ(z[1].text, D("R-1") + " (Vorsteuer 19%)");
    EXPECT_EQ(e.status(id), "booked");
    // A second Book must refuse and add no row; the count read before the refusal is compared with
    // a fresh read after it.
    EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }), "diese Eingangsrechnung ist bereits gebucht");
    EXPECT_EQ(z.size(), buchungen(e, id).size());
  }
  // Immediate payment on the invoice's day: credited to the bank, numbered
  // with the invoice's year.
  {
    auto in = e.eingabe("R-2", 100, 19);
    in.InvoiceDate = "2025-12-30";
    // With payment day equal to invoice day no payable is needed in between: both rows credit 1200
    // directly, and there is no separate payment row.
    in.PaymentDate = "2025-12-30";
    in.PaymentAccountID = e.bank;
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    auto z = buchungen(e, id);
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0].nummer, basis(e, id, "2025") + "-01");
    EXPECT_EQ(z[0].soll + ">" + z[0].haben + ":" + std::to_string(z[0].cent), "4980>1200:10000");
    EXPECT_EQ(z[1].soll + ">" + z[1].haben + ":" + std::to_string(z[1].cent), "1576>1200:1900");
    EXPECT_EQ(z[1].text, D("R-2") + " (Vorsteuer 19%, bezahlt)");
    EXPECT_EQ(e.status(id), "paid");
    // The paid amount is the gross, 100.00 + 19.00, although no single posting carries that sum.
    EXPECT_EQ(cent(e.spalte(id, "paid_amount")), 11900);
  }
  // Tax-free, paid at once: one posting with the base number alone.
  {
    auto in = e.eingabe("R-3", 50, 0);
    in.PaymentDate = "2026-03-10";
    in.PaymentAccountID = e.bank;
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    auto z = buchungen(e, id);
    // A tax of zero produces no input tax row, which leaves one posting and therefore a number
    // without suffix.
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0].nummer, basis(e, id, "2026"));
    EXPECT_EQ(z[0].cent, 5000);
    EXPECT_EQ(z[0].text, D("R-3") + " (bezahlt)");
  }
  // A payment date without payment account is refused before anything posts.
  {
    auto in = e.eingabe("R-4", 50, 0);
    in.PaymentDate = "2026-03-12";
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    // The state is captured after the insert, so the comparison covers just what the refused Book
    // might have left behind.
    const std::string vorher = e.stand();
    EXPECT_NE(meldung([&] { e.repo.Book(id, 1); }).find("Bitte zusätzlich ein Zahlungskonto"), std::string::npos);
    EXPECT_EQ(e.stand(), vorher);
  }
  // Split 80/20 over two expense accounts.
  {
    auto in = e.eingabe("R-5", 100, 19);
    in.Items = {{"Material", 1, 80, 19, e.konto("4980"), ""}, {"Porto", 1, 20, 19, e.konto("4900"), ""}};
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    // The split is switched on by this flag on the stored invoice; Book then takes the expense
    // accounts from the items instead of the invoice's single account.
    e.db.exec("UPDATE `incoming_invoices` SET `split_booking` = 1 WHERE `id` = ?", {id});
    auto karte = e.repo.Book(id, 1);
    ASSERT_TRUE(karte.has_value());
    // The returned map has one entry per expense account, not per posting: two accounts here,
    // while three rows are written.
    EXPECT_EQ(karte->size(), 2u);
    auto z = buchungen(e, id);
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0].soll + ":" + std::to_string(z[0].cent), "4980:8000");
    EXPECT_EQ(z[1].soll + ":" + std::to_string(z[1].cent), "4900:2000");
    EXPECT_EQ(z[2].nummer, basis(e, id, jahr) + "-03");
    EXPECT_EQ(z[2].cent, 1900);
    // The map's value is the id of the expense posting. The rows are written as 4980, 4900, input
    // tax, so the 4900 row is the last but one and its id is the maximum minus 1, as long as
    // nothing else posts in between.
    EXPECT_EQ(karte->at(e.konto("4900")), e.db.queryRow("SELECT MAX(`id`) - 1 FROM `bookings`").get<int64_t>(0));
  }
  // An allowance on the header: the split positions add up to more than the
  // net; the expense still equals gross minus VAT, the rest on the largest row.
  {
    // The items sum to 80 + 20 = 100, the header says net 90 and VAT 17.10, gross 107.10. Expense
    // is 107.10 - 17.10 = 90.00, so the surplus of 10.00 comes off the largest row: 80 becomes 70,
    // 20 stays. In cents, 7000 + 2000 + 1710 = 10710.
    auto in = e.eingabe("R-6", 90, 17.10);
    in.Items = {{"Material", 1, 80, 19, e.konto("4980"), ""}, {"Porto", 1, 20, 19, e.konto("4900"), ""}};
    in.Taxes = {{19, 90, 17.10, "S"}};
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.db.exec("UPDATE `incoming_invoices` SET `split_booking` = 1 WHERE `id` = ?", {id});
    e.repo.Book(id, 1);
    auto z = buchungen(e, id);
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0].cent + z[1].cent + z[2].cent, 10710);
    EXPECT_EQ(z[0].cent, 7000);
  }
  // 10.7 %: without an account of the rate the booking is refused, naming
  // the rate, also beside a default input VAT account of 19 %, which
  // never takes another rate's tax; the rate's own account takes it.
  {
    // The rate follows from the amounts, 10.70 on 100. The refusal writes it with two decimals
    // (10.70 %), the posting text further down without the trailing zero (10.7%).
    int64_t id = e.erfasst("R-7", 100, 10.70);
    const std::string vorher = e.stand();
    const std::string fehlt = "Für 10.70 % Vorsteuer ist kein passendes Vorsteuerkonto konfiguriert.";
    EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }), fehlt);
    EXPECT_EQ(e.stand(), vorher);
    // Gives the business a default input tax account of 19 %. The refusal must stay word for word
    // the same, otherwise the 10.7 % tax would have landed on 1576.
    e.db.exec("UPDATE `betriebe` SET `main_db_input_vat_account_id` = ? WHERE `id` = ?", {vst19, e.betrieb});
    EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }), fehlt);
    EXPECT_EQ(e.stand(), vorher);
    const int64_t eigen = e.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                    "`report_key`, `vat_rate`) VALUES ('1579', 'Vorsteuer 10,7 %', 'asset', "
                                    "'input_vat', 10.7)")
                              .lastInsertId;
    // Ties the new account to the rate for this business. The default set above is still in place
    // when Book runs, so the debit on 1579 also shows that the rate's own account wins over it.
    e.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 10.7, ?)",
              {e.betrieb, eigen});
    e.repo.Book(id, 1);
    auto z = buchungen(e, id);
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[1].text, D("R-7") + " (Vorsteuer 10.7%)");
    EXPECT_EQ(z[1].soll, "1579");
    EXPECT_EQ(z[1].cent, 1070);
    // Takes the default away again, since the following cases use the same business.
    e.db.exec("UPDATE `betriebe` SET `main_db_input_vat_account_id` = NULL WHERE `id` = ?", {e.betrieb});
  }
  // § 13b: the self-assessment of 190.00 from 1577 to 1787.
  {
    // The vendor charges no tax, so the amounts hold 1000 net and 0 VAT. The tax owed is worked
    // out from the separate rate: 1000 x 19 % = 190.00, posted as a second row beside the expense.
    auto in = e.eingabe("R-8", 1000, 0);
    in.ReverseChargeMode = "reverse_charge_13b";
    in.ReverseChargeRate = 19;
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    auto z = buchungen(e, id);
    ASSERT_EQ(z.size(), 2u);
    char nr[64];
    // The self-assessment has its own number series with the prefix EI-RC and no running suffix,
    // so it cannot collide with the expense row's number.
    std::snprintf(nr, sizeof nr, "EI-RC-%lld-%s-%06lld", static_cast<long long>(e.betrieb), jahr.c_str(),
                  static_cast<long long>(id));
    EXPECT_EQ(z[1].nummer, nr);
    EXPECT_EQ(z[1].soll + ">" + z[1].haben + ":" + std::to_string(z[1].cent), "1577>1787:19000");
    EXPECT_EQ(z[1].art, "incoming_invoice_reverse_charge");
  }
  // USD: net and VAT converted apart would miss the gross by a cent; the
  // payable is the gross in euros.
  {
    auto in = e.eingabe("R-9", 100.01, 19.00);
    in.Currency = "USD";
    // The rate is foreign currency per euro, so amounts are divided by it: 119.01 / 1.085667 =
    // 109.619..., rounded to 109.62. The rows together must come to 10962 cents.
    in.ExchangeRate = 1.085667;
    in.Taxes = {{19, 100.01, 19.00, "S"}};
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    int64_t summe = 0;
    for (const auto& z : buchungen(e, id)) summe += z.cent;
    EXPECT_EQ(summe, cent(money::RoundN(119.01 / 1.085667, 2)));
  }
  // A foreign invoice without rate is refused.
  {
    auto in = e.eingabe("R-10", 100, 19);
    // Lower case and a trailing space are deliberate input here: the code must still be recognised
    // as a foreign currency and lead to the request for a rate.
    in.Currency = "usd ";
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }),
              "bitte zuerst einen Umrechnungskurs für diese Fremdwährungsrechnung hinterlegen");
  }
  // A credit note posts absolute amounts with the sides swapped.
  {
    int64_t id = e.erfasst("R-11", -100, -19);
    e.repo.Book(id, 1);
    auto z = buchungen(e, id);
    ASSERT_EQ(z.size(), 2u);
    // The sign is carried by the sides, not by the amount: -100 turns 4980>1600 into 1600>4980
    // with 10000 cents.
    EXPECT_EQ(z[0].soll + ">" + z[0].haben + ":" + std::to_string(z[0].cent), "1600>4980:10000");
    EXPECT_EQ(z[1].soll + ">" + z[1].haben + ":" + std::to_string(z[1].cent), "1600>1576:1900");
  }
  // Paid in cash on another day than the invoice's: the cash leaves the
  // till on the payment day, expense and input VAT stay on the invoice day
  // against the payable. Paid before the first deposit, the whole booking
  // is refused with the till's balance after all of its rows.
  {
    const int64_t kasse = e.konto("1000");
    // The deposit of 200.00 on 25 November is the till's sole money. The payment on 20 November
    // comes before it and would leave 0 - 119 = -119.00; moved to 28 November it leaves 200 - 119
    // = 81.00.
    finance::CreateInput einlage;
    einlage.BookingDate = "2026-11-25";
    einlage.Description = "Bareinlage";
    einlage.DebitAccountID = kasse;
    einlage.CreditAccountID = e.konto("1890");
    einlage.Amount = 200;
    finance::BookingRepository(e.db).Create(einlage);
    auto in = e.eingabe("R-13", 100, 19);
    in.InvoiceDate = "2026-12-30";
    in.PaymentDate = "2026-11-20";
    in.PaymentAccountID = kasse;
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    const std::string vorher = e.stand();
    // The message names -119,00, the full gross, and not an intermediate balance after one row.
    // The balance is taken as of the payment day, which is why the later deposit does not help.
    EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }),
              "Buchung fehlgeschlagen: Die Buchung würde den Bestand des Kassenkontos 1000 (Kasse) auf -119,00 € "
              "bringen. Ein negativer Kassenbestand ist nicht möglich – bitte zuerst die fehlende Bareinlage oder "
              "Einnahme erfassen. Bestand zum 20.11.2026: 0,00 €.");
    EXPECT_EQ(e.stand(), vorher);
    e.db.exec("UPDATE `incoming_invoices` SET `payment_date` = '2026-11-28' WHERE `id` = ?", {id});
    // The preview shows the booking as it will be made.
    const IncomingInvoice vor = e.repo.Get(id);
    const auto vorschau = e.repo.Buchungsvorschau(&vor);
    ASSERT_EQ(vorschau.Zeilen.size(), 3u) << vorschau.Meldung;
    EXPECT_EQ(vorschau.Zeilen[2].Text, "Barzahlung am 28.11.2026");
    // The preview's account fields start with the account number and go on with further text; the
    // first four characters are enough to compare.
    EXPECT_EQ(vorschau.Zeilen[2].Soll.substr(0, 4) + ">" + vorschau.Zeilen[2].Haben.substr(0, 4), "1600>1000");
    EXPECT_EQ(vorschau.Zeilen[0].Haben.substr(0, 4), "1600");
    e.repo.Book(id, 1);
    // Each posting of an invoice as "debit>credit:cents@day source".
    auto mitTag = [&](int64_t rechnung) {
      std::vector<std::string> out;
      for (const auto& r : e.db.query("SELECT d.`account_number`, c.`account_number`, b.`amount`, b.`booking_date`, "
                                      "b.`source_type` FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` = "
                                      "b.`debit_account_id` JOIN `chart_of_accounts` c ON c.`id` = "
                                      "b.`credit_account_id` WHERE b.`source_id` = ? AND b.`source_type` LIKE "
                                      "'incoming%' ORDER BY b.`id`",
                                      {rechnung}))
        out.push_back(r.get<std::string>(0) + ">" + r.get<std::string>(1) + ":" +
                      std::to_string(cent(r.get<double>(2))) + "@" + finance::normalizeDate(r.at(3)) + " " +
                      r.get<std::string>(4));
      return out;
    };
    const std::vector<std::string> z = mitTag(id);
    // The order is that of writing, not of the calendar: the payment row comes last although its
    // day, 28 November, lies before the invoice day, 30 December.
    EXPECT_EQ(z, (std::vector<std::string>{"4980>1600:10000@2026-12-30 incoming_invoice_expense",
                                           "1576>1600:1900@2026-12-30 incoming_invoice_input_vat",
                                           "1600>1000:11900@2026-11-28 incoming_invoice_payment"}));
    EXPECT_EQ(e.status(id), "paid");
    EXPECT_EQ(cent(e.spalte(id, "paid_amount")), 11900);
    // The payable for this invoice closes at zero: 10000 + 1900 credited by the expense and tax
    // rows, 11900 debited by the payment row.
    EXPECT_EQ(cent(e.saldo(e.payable, id)), 0);
    // Paid in cash on the invoice's own day: one step against the till.
    auto gleich = e.eingabe("R-14", 50, 0);
    gleich.InvoiceDate = gleich.PaymentDate = "2026-12-01";
    // The till still holds 81.00 on this day, so the 50.00 go through and leave 31.00. Raising
    // this amount above 81.00 would run into the negative-balance refusal.
    gleich.PaymentAccountID = kasse;
    const int64_t g = e.repo.insertRaw(e.betrieb, gleich);
    e.repo.Book(g, 1);
    auto zg = buchungen(e, g);
    ASSERT_EQ(zg.size(), 1u);
    EXPECT_EQ(zg[0].soll + ">" + zg[0].haben + ":" + std::to_string(zg[0].cent), "4980>1000:5000");
    // Paid from the bank a few days later: the bank is credited on the day
    // the statement shows, not on the invoice's; without a payable every
    // row waits for that day.
    const int64_t bank = e.konto("1200");
    // The round with the payable has to come first, since the second round removes the account
    // from the business. It is restored after the loop.
    for (bool mitVerbindlichkeit : {true, false}) {
      SCOPED_TRACE(mitVerbindlichkeit ? "mit Verbindlichkeitskonto" : "ohne Verbindlichkeitskonto");
      if (!mitVerbindlichkeit)
        e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = NULL WHERE `id` = ?", {e.betrieb});
      auto spaeter = e.eingabe(mitVerbindlichkeit ? "R-15" : "R-16", 100, 19);
      spaeter.InvoiceDate = "2026-12-28";
      spaeter.PaymentDate = "2027-01-03";
      spaeter.PaymentAccountID = bank;
      const int64_t s = e.repo.insertRaw(e.betrieb, spaeter);
      const IncomingInvoice vor = e.repo.Get(s);
      const auto vorschau = e.repo.Buchungsvorschau(&vor);
      ASSERT_EQ(vorschau.Zeilen.size(), mitVerbindlichkeit ? 3u : 2u) << vorschau.Meldung;
      if (mitVerbindlichkeit) EXPECT_EQ(vorschau.Zeilen[2].Text, "Zahlung am 03.01.2027");
      e.repo.Book(s, 1);
      // With a payable the cost stays in December 2026 and just the payment falls in January 2027.
      // Without one there is nothing to park the debt on, so both rows carry the payment day, and
      // the expense row's source type is the plain 'incoming_invoice'.
      const std::vector<std::string> erwartet =
          mitVerbindlichkeit
              ? std::vector<std::string>{"4980>1600:10000@2026-12-28 incoming_invoice_expense",
                                         "1576>1600:1900@2026-12-28 incoming_invoice_input_vat",
                                         "1600>1200:11900@2027-01-03 incoming_invoice_payment"}
              : std::vector<std::string>{"4980>1200:10000@2027-01-03 incoming_invoice",
                                         "1576>1200:1900@2027-01-03 incoming_invoice_input_vat"};
      EXPECT_EQ(mitTag(s), erwartet);
      EXPECT_EQ(e.status(s), "paid");
    }
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
  }
  // Without an expense account nothing happens.
  {
    auto in = e.eingabe("R-12", 10, 1.9);
    // An account id of 0 stands for no choice made, and Book answers with a request to choose one.
    in.ExpenseAccountID = 0;
    int64_t id = e.repo.insertRaw(e.betrieb, in);
    EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }), "bitte zuerst ein Aufwandskonto wählen");
  }
}

// Cancellation reverses every posting in one go; paid invoices stay.
void storno(Eingang& e) {
  int64_t id = e.erfasst("S-1", 100, 19);
  e.repo.Book(id, 1);
  e.repo.Cancel(id, 1, "falsch erfasst");
  EXPECT_EQ(e.status(id), "cancelled");
  EXPECT_EQ(cent(e.saldo(e.payable)), 0);
  // Checks the link in both directions: the reversal names the original as its source, and the
  // original names the reversal in `cancel_booking_id`. Two pairs are expected, one for expense
  // and one for input tax.
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings` s JOIN `bookings` o ON o.`id` = s.`source_id` WHERE "
                         "s.`source_type` = 'booking_storno' AND o.`source_id` = ? AND o.`cancel_booking_id` = s.`id`",
                         {id})
                .get<int64_t>(0),
            2);
  EXPECT_TRUE(ein_buchen::buchungen(e, id).empty());
  EXPECT_EQ(meldung([&] { e.repo.Cancel(id, 1, ""); }), "diese Eingangsrechnung ist bereits storniert");
  EXPECT_NE(meldung([&] { e.repo.Book(id, 1); }).find("storniert"), std::string::npos);

  int64_t teil = e.erfasst("S-2", 100, 19);
  e.repo.Book(teil, 1);
  // A single cent paid is enough to block the cancellation, in contrast to the 0.004 further down.
  e.repo.RecordPayment(teil, "2026-03-20", e.bank, false, 0.01);
  const std::string vorher = e.stand();
  EXPECT_NE(meldung([&] { e.repo.Cancel(teil, 1, ""); }).find("bereits bezahlte"), std::string::npos);
  EXPECT_EQ(e.stand(), vorher);
  int64_t neu = e.erfasst("S-3", 100, 19);
  EXPECT_EQ(meldung([&] { e.repo.Cancel(neu, 1, ""); }), "nur gebuchte Rechnungen können storniert werden");

  // A paid remainder below half a cent does not block; the stored list of
  // bookings is read leniently ("12, 13,x,0": 12 and 13).
  int64_t fast = e.erfasst("S-4", 100, 19);
  e.repo.Book(fast, 1);
  std::vector<int64_t> ids;
  for (const auto& r : e.db.query("SELECT `id` FROM `bookings` WHERE `source_id` = ? AND `source_type` LIKE "
                                  "'incoming_invoice%' ORDER BY `id`",
                                  {fast}))
    ids.push_back(r.get<int64_t>(0));
  // Stops here if the count is off, because the next statement reads ids[0] and ids[1].
  ASSERT_EQ(ids.size(), 2u);
  // With ids 7 and 8 the stored list reads "7, 8,x,0": a space before a number, a piece that is no
  // number, and a zero. Both real ids must still be found and reversed.
  e.db.exec("UPDATE `incoming_invoices` SET `paid_amount` = 0.004, `main_db_booking_ids` = ? WHERE `id` = ?",
            {std::to_string(ids[0]) + ", " + std::to_string(ids[1]) + ",x,0", fast});
  e.repo.Cancel(fast, 1, "doppelt");
  EXPECT_EQ(e.status(fast), "cancelled");
  for (int64_t b : ids)
    EXPECT_EQ(e.db.queryRow("SELECT COALESCE(`cancel_booking_id`, 0) > 0 FROM `bookings` WHERE `id` = ?", {b})
                  .get<int64_t>(0),
              1)
        << b;
}

// Every door that posts a purchase, for a business that deducts input tax
// and for a small business (§ 19 UStG), which deducts none: what each door
// moved on the expense account, on the input-tax accounts, on the output
// tax of a self-assessment and on the account of discounts received.
void kleinunternehmer(Eingang& e) {
  // A way of posting a purchase. The name is also the key into the table of expected values, so
  // the two spellings must match exactly; a missing key makes at() throw.
  struct Tuer {
    const char* name;
    std::function<void(const std::string& nr)> buchen;
  };
  const int64_t aufwand = e.konto("4930");
  // Stores an invoice of 100 net and 19 VAT on account 4930 and returns its id without booking it.
  // The adjustment runs after the defaults so that it can override them; an empty function means
  // no adjustment.
  auto erfasst = [&](const std::string& nr, const std::function<void(IncomingInvoiceInput&)>& anpassen = {}) {
    IncomingInvoiceInput in = e.eingabe(nr, 100, 19);
    in.ExpenseAccountID = aufwand;
    in.Taxes = {{19, 100, 19}};
    if (anpassen) anpassen(in);
    return e.repo.insertRaw(e.betrieb, in);
  };
  const std::vector<Tuer> tueren = {
      {"gegen die Verbindlichkeit", [&](const std::string& nr) { e.repo.Book(erfasst(nr), 1); }},
      {"sofort bezahlt",
       [&](const std::string& nr) {
         e.repo.Book(erfasst(nr,
                             [&](IncomingInvoiceInput& in) {
                               in.PaymentDate = "2026-03-10";
                               in.PaymentAccountID = e.bank;
                             }),
                     1);
       }},
      {"aus der Bankzeile",
       [&](const std::string& nr) {
         const int64_t id = erfasst(nr);
         IncomingPaymentMeta m;
         m.UserID = 1;
         // The invoice is not booked beforehand: this one call posts the purchase and its payment
         // inside the caller's transaction, so both are kept or neither.
         e.db.transaction([&](db::Tx& tx) { e.repo.BookAndPayBankImportTx(tx, id, "2026-03-12", e.bank, m); });
       }},
      {"mit Skonto bezahlt",
       [&](const std::string& nr) {
         const int64_t id = erfasst(nr, [](IncomingInvoiceInput& in) {
           in.SkontoPct = 2;
           in.SkontoDays = 14;
         });
         e.repo.Book(id, 1);
         // No amount is given, just the wish to use the discount. The 2 % of 119.00 are 2.38, made
         // up of 2.00 net and 0.38 tax, and the 12 March falls within the 14 days.
         e.repo.RecordPayment(id, "2026-03-12", e.bank, true, std::nullopt);
       }},
      {"§ 13b",
       [&](const std::string& nr) {
         e.repo.Book(erfasst(nr,
                             [](IncomingInvoiceInput& in) {
                               in.TotalTax = 0;
                               in.TotalGross = 100;
                               in.Taxes.clear();
                               in.ReverseChargeMode = "reverse_charge_13b";
                               in.ReverseChargeRate = 19;
                               in.VendorVatID = "ATU12345678";
                             }),
                     1);
       }},
      {"Hauptbuch mit Vorsteuer",
       [&](const std::string& nr) {
         finance::CreateInput in;
         in.BookingDate = "2026-03-10";
         in.Description = "Büromaterial " + nr;
         in.DebitAccountID = aufwand;
         in.CreditAccountID = e.bank;
         // The amount is the gross. With VAT enabled at 19 % the ledger splits it into 100.00 and
         // 19.00; for a small business the 119.00 stay whole on the expense.
         in.Amount = 119;
         in.BetriebID = e.betrieb;
         in.EnableVat = true;
         in.VatRate = 19;
         finance::BookingRepository(e.db).Create(in);
       }},
  };
  // Cents moved: expense, input tax, output tax of § 13b, discounts received.
  auto stand = [&] {
    auto summe = [&](const std::string& wo) {
      return cent(e.db
                      .queryRow("SELECT COALESCE(SUM(CASE WHEN d.`id` = b.`debit_account_id` THEN b.`amount` ELSE "
                                "-b.`amount` END), 0) FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` IN "
                                "(b.`debit_account_id`, b.`credit_account_id`) WHERE " + wo)
                      .get<double>(0));
    };
    return std::array<int64_t, 4>{summe("d.`id` = " + std::to_string(aufwand)), summe("d.`report_key` = 'input_vat'"),
                                  summe("d.`account_number` = '1787'"),
                                  summe("d.`report_key` = 'skonto_erhalten'")};
  };
  using Erwartet = std::array<int64_t, 4>;
  // For the discount, input tax falls from 1900 to 1900 - 38 = 1862 and 200 are credited as
  // discount; a small business has no tax to correct and credits the full 238. Under § 13b it
  // still owes the 1900, which raise its expense to 11900.
  const std::map<std::string, std::pair<Erwartet, Erwartet>> erwartet = {
      // door: {deducting business, small business}
      {"gegen die Verbindlichkeit", {{10000, 1900, 0, 0}, {11900, 0, 0, 0}}},
      {"sofort bezahlt", {{10000, 1900, 0, 0}, {11900, 0, 0, 0}}},
      {"aus der Bankzeile", {{10000, 1900, 0, 0}, {11900, 0, 0, 0}}},
      {"mit Skonto bezahlt", {{10000, 1862, 0, -200}, {11900, 0, 0, -238}}},
      {"§ 13b", {{10000, 1900, -1900, 0}, {11900, 0, -1900, 0}}},
      {"Hauptbuch mit Vorsteuer", {{10000, 1900, 0, 0}, {11900, 0, 0, 0}}},
  };
  // Runs on across both rounds so that invoice numbers stay unique: KU-1 to KU-6 for the deducting
  // business, KU-7 to KU-12 for the small one.
  int n = 0;
  for (bool klein : {false, true}) {
    e.db.exec("UPDATE `betriebe` SET `tax_scheme` = ? WHERE `id` = ?",
              {std::string(klein ? "small_business" : "standard"), e.betrieb});
    // The switch holds from the day the doors post on (made today, it
    // would leave those days under the scheme they had).
    e.db.exec("UPDATE `betrieb_tax_schemes` SET `valid_from` = '2026-03-10' WHERE `betrieb_id` = ? AND `valid_from` "
              "> '2026-03-10'",
              {e.betrieb});
    for (const auto& t : tueren) {
      SCOPED_TRACE(std::string(t.name) + (klein ? " (Kleinunternehmer)" : ""));
      const auto vorher = stand();
      // An empty message means the door raised no refusal.
      EXPECT_EQ(meldung([&] { t.buchen("KU-" + std::to_string(++n)); }), "");
      auto nachher = stand();
      // The balances add up over the doors, so what one door moved is the difference between after
      // and before.
      for (size_t i = 0; i < nachher.size(); ++i) nachher[i] -= vorher[i];
      const auto& soll = erwartet.at(t.name);
      EXPECT_EQ(nachher, klein ? soll.second : soll.first);
    }
  }
  // A small business's postings carry no VAT share that a reader could
  // take for input tax.
  std::string mitSteuer;
  // KU-12 is missing from the list because the last door posts straight to the ledger without an
  // invoice. Offending rows are collected as text, so a failure shows which source type carried
  // how much tax.
  for (const auto& r : e.db.query("SELECT b.`source_type`, b.`vat_amount` FROM `bookings` b JOIN `incoming_invoices` i "
                                  "ON i.`id` = b.`source_id` WHERE b.`source_type` LIKE 'incoming_invoice%' AND "
                                  "b.`source_type` <> 'incoming_invoice_reverse_charge' AND COALESCE(b.`vat_amount`, "
                                  "0) <> 0 AND i.`invoice_number` IN ('KU-7', 'KU-8', 'KU-9', 'KU-10', 'KU-11')"))
    mitSteuer += r.get<std::string>(0) + " " + std::to_string(r.get<double>(1)) + "\n";
  EXPECT_EQ(mitSteuer, "");
  // The preview shows what the booking posts: the gross on the expense, a
  // self-assessment against the expense.
  auto vorschau = [&](const IncomingInvoice& inv) {
    std::vector<std::string> out;
    for (const auto& z : e.repo.Buchungsvorschau(&inv).Zeilen)
      out.push_back(z.Soll.substr(0, 4) + "/" + z.Haben.substr(0, 4) + " " + std::to_string(cent(z.Betrag)) + " " +
                    z.Text);
    return out;
  };
  EXPECT_EQ(vorschau(e.repo.Get(erfasst("KU-V1"))), (std::vector<std::string>{"4930/1600 11900 Aufwand"}));
  // The two rows put 10000 + 1900 on 4930 and credit 1900 to 1787, matching the § 13b entry for
  // the small business in the table above.
  EXPECT_EQ(vorschau(e.repo.Get(erfasst("KU-V2",
                                        [](IncomingInvoiceInput& in) {
                                          in.TotalTax = 0;
                                          in.TotalGross = 100;
                                          in.Taxes.clear();
                                          in.ReverseChargeMode = "reverse_charge_13b";
                                          in.ReverseChargeRate = 19;
                                          in.VendorVatID = "ATU12345678";
                                        }))),
            (std::vector<std::string>{"4930/1600 10000 Aufwand",
                                      "4930/1787 1900 Steuerschuldumkehr 19 % (Reverse Charge § 13b UStG)"}));
}

}  // namespace ein_buchen

// The Eingang works on the fixture's database, so the fixture is declared first and is destroyed
// last.
TEST(EingangBuchen, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_buchen::faelle(e);
}
// Repeats the same cases on MariaDB, where the SQL and the values read back must give identical
// results. The macro provides srv, which the fixture needs, so it has to stand first.
TEST(EingangBuchen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_buchen::faelle(e);
}
// Gets its own database, which the scenario needs for its check that the payable balance is zero.
TEST(EingangStorno, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_buchen::storno(e);
}
TEST(EingangStorno, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_buchen::storno(e);
}
// Kept apart from the booking cases because the scenario leaves the business switched to the
// small-business scheme, which would change the expected input tax rows there.
TEST(EingangKleinunternehmer, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_buchen::kleinunternehmer(e);
}
TEST(EingangKleinunternehmer, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_buchen::kleinunternehmer(e);
}
