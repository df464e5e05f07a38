// The weekly forecast against a real database: balances, the sources of
// expected payments, the weeks with low point and hints, the business
// restriction and failures of the readers.
#include <gtest/gtest.h>

#include "liquiditaet/liquiditaet.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::liquiditaet {
namespace {

// Runs the forecast end to end: a shared fixture fills a scratch database, Berechnen reads it, and
// the accounts, weeks, entries and hints are compared with fixed figures. Those figures follow
// from the fixture's rows, so changing one row shifts balances, counts and hints in several tests
// at once. The main run is a plain function that two database engines share; other tests add rows
// to the fixture, break one of its tables, or start without it. Amounts are compared to 0.0001,
// fine enough to notice a stray 0.004.
#define EXPECT_CENT(a, b) EXPECT_NEAR((a), (b), 0.0001)

// Gives back the message of the std::exception that fn throws. Anything not derived from
// std::exception passes through and fails the calling test by itself.
std::string fehlerVon(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Reference date Wednesday 2026-03-04 (week 10), horizon 14 days up to
// 2026-03-18: three weeks from Monday 2026-03-02.
void fixture(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (1, 'werkstatt', 'Werkstatt', "
          "'standard'), (2, 'laden', 'Laden', 'standard')");
  // One long fiscal year, so that bookings of any date used here can point to id 90.
  db.exec("INSERT INTO `fiscal_years` (`id`, `name`, `start_date`, `end_date`) VALUES (90, 'Jahre', '2020-01-01', "
          "'2030-12-31')");
  // Accounts 1 and 2 carry a report key for money, account 3 has none. Accounts 5 and 6 are the
  // expense and revenue sides, whose balances must not enter the starting balance.
  db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`, `report_key`) VALUES "
          "(1, '1200', 'Bank', 'asset', 'bank'), (2, '1000', 'Kasse', 'asset', 'cash'), "
          "(3, '1800', 'Zweitbank', 'asset', NULL), (4, '1360', 'Geldtransit', 'asset', 'bank'), "
          "(5, '4900', 'Aufwand', 'expense', NULL), (6, '8400', 'Erlöse', 'revenue', NULL)");
  // Account 3 counts through its bank account; an inactive one adds nothing.
  db.exec("INSERT INTO `bank_accounts` (`id`, `name`, `iban`, `account_holder`, `chart_account_id`, `is_active`) "
          "VALUES (1, 'Zweitbank', 'DE02120300000000202051', 'Laden', 3, 1), "
          "(2, 'Alt', 'DE02500105170137075030', 'Laden', 5, 0)");
  // Shared by the calls below through the reference capture: it supplies both the primary key and
  // the booking number, so neither repeats.
  int n = 0;
  // The order of the accounts is debit, then credit. On a money account a debit raises the balance
  // and a credit lowers it, so (1, 6, 5000) adds 5,000 to the bank and (5, 1, 1200) takes 1,200
  // away.
  auto buchung = [&](int64_t betrieb, const char* datum, int64_t soll, int64_t haben, double betrag) {
    ++n;
    db.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`) VALUES (?, ?, ?, 'x', ?, ?, ?, 90, ?)",
            {n, "B" + std::to_string(n), datum, soll, haben, betrag, betrieb});
  };
  buchung(1, "2026-01-10", 1, 6, 5000);    // bank +5,000
  buchung(1, "2026-02-01", 5, 1, 1200);    // bank −1,200
  buchung(1, "2026-03-04", 2, 6, 150.25);  // cash on the reference date counts
  buchung(1, "2026-03-05", 1, 6, 999);     // after the reference date: not
  buchung(1, "2026-02-02", 4, 6, 100);     // transit in and out: balance 0
  buchung(1, "2026-02-03", 5, 4, 100);
  // The two bookings of business 2 touch different money accounts: +700 on account 3 and −200.25
  // on the cash account that business 1 uses too. This makes the cash balance depend on the
  // business restriction.
  buchung(2, "2026-02-15", 3, 6, 700);
  buchung(2, "2026-02-16", 5, 2, 200.25);

  // Customer 2 has a company name of blanks only, so the name has to come from first and last
  // name. The 7 days of payment terms serve the invoices without a due date.
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `first_name`, `last_name`, "
          "`default_payment_terms_days`) VALUES (1, 'K1', 'Müller GmbH', NULL, NULL, 30), "
          "(2, 'K2', '  ', 'Eva', 'Roth', 7)");
  // The due date is a db::Value so that a row can be stored without one; the forecast then has to
  // derive the date from the document date and the customer's terms.
  auto beleg = [&](int64_t id, int64_t betrieb, const char* typ, const char* nummer, const char* datum,
                   db::Value faellig, double brutto, double bezahlt, int locked, const char* status, int64_t kunde) {
    db.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`due_date`, `total_gross`, `paid_amount`, `is_locked`, `status`, `customer_id`) VALUES (?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?)",
            {id, betrieb, typ, nummer, datum, faellig, brutto, bezahlt, locked, status, kunde});
  };
  beleg(1, 1, "invoice", "R1", "2026-01-28", "2026-02-11", 1190, 0, 1, "overdue", 1);  // three weeks overdue
  beleg(2, 1, "invoice", "R2", "2026-03-01", db::Value(), 100, 99.996, 1, "partially_paid", 2);  // 0.004 open
  beleg(3, 1, "invoice", "R3", "2026-03-04", db::Value(), 100, 99.99, 1, "partially_paid", 2);  // due 03-11
  // The total is negative while the paid part is positive: 119 − 19 leaves 100 still to be
  // refunded, expected as an outflow of −100.
  beleg(4, 1, "credit_note", "G1", "2026-03-02", "2026-03-06", -119, 19, 1, "open", 1);
  beleg(5, 1, "invoice", "R5", "2026-03-02", "2026-03-05", 300, 0, 0, "open", 1);     // not finalised
  beleg(6, 1, "invoice", "R6", "2026-03-02", "2026-03-05", 300, 300, 1, "paid", 1);   // paid
  beleg(7, 1, "invoice", "R7", "2026-03-02", "2026-04-30", 300, 0, 1, "sent", 1);     // after the horizon
  beleg(8, 1, "delivery_note", "L8", "2026-03-02", "2026-03-05", 300, 0, 1, "open", 1);
  beleg(20, 2, "invoice", "R20", "2026-03-01", "2026-03-12", 1000, 0, 1, "sent", 1);

  // The rate is a db::Value as well, because euro invoices are stored without one.
  auto eingang = [&](int64_t id, int64_t betrieb, const char* nummer, const char* datum, db::Value faellig,
                     double brutto, const char* waehrung, db::Value kurs, double bezahlt, const char* status) {
    db.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`due_date`, `total_gross`, `currency`, `exchange_rate`, `paid_amount`, `status`, `source_format`) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'manual')",
            {id, betrieb, "Lieferant " + std::to_string(id), nummer, datum, faellig, brutto, waehrung, kurs, bezahlt,
             status});
  };
  // The foreign amount is divided by the rate, not multiplied: 1,000 / 1.25 = 800 euros.
  eingang(1, 1, "E1", "2026-03-01", "2026-03-10", 1000, "USD", 1.25, 0, "booked");
  eingang(2, 1, "E2", "2026-02-01", db::Value(), 595, "EUR", db::Value(), 95, "checked");  // due 02-15: overdue
  eingang(3, 1, "E3", "2026-02-01", "2026-03-10", 595, "EUR", db::Value(), 595, "paid");
  eingang(20, 2, "E20", "2026-03-01", "2026-03-05", 2000, "EUR", 0.0, 0, "new");  // rate 0 counts as 1

  // Counted from 15 January 2020 in monthly steps, the rent falls on 15 March 2026, at 1,000 net
  // plus 19 % = 1,190. Contract 2 would next fall on 10 March, one day after its end, and contract
  // 3 is inactive; neither may appear.
  db.exec("INSERT INTO `betrieb_contracts` (`id`, `betrieb_id`, `title`, `partner_name`, `start_date`, `end_date`, "
          "`interval_months`, `amount_net`, `vat_rate`, `is_active`) VALUES "
          "(1, 1, 'Miete', 'Vermieter AG', '2020-01-15', NULL, 1, 1000, 19, 1), "
          "(2, 1, 'Ende', 'X', '2026-01-10', '2026-03-09', 1, 50, 0, 1), "
          "(3, 1, 'Ruhend', 'X', '2026-01-10', NULL, 1, 50, 0, 0)");

  db.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`, `price_net`, "
          "`tax_rate`, `billing_period`) VALUES (1, 1, 'P1', 'Wartung', 100, 19, 'month')");
  // The three rows differ in one condition each: A1 renews, A2 has auto_renew 0, A3 has the status
  // gekuendigt. Only A1 may bring a payment, 2 × 100 net plus 19 % = 238.
  db.exec("INSERT INTO `subscriptions` (`id`, `betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
          "`start_date`, `end_date`, `quantity`, `auto_renew`, `status`) VALUES "
          "(1, 1, 'A1', 1, 1, '2025-03-01', '2026-02-28', 2, 1, 'aktiv'), "
          "(2, 1, 'A2', 1, 1, '2025-03-01', '2026-02-28', 1, 0, 'aktiv'), "
          "(3, 1, 'A3', 1, 1, '2025-03-01', '2026-02-28', 1, 1, 'gekuendigt')");
}

// Holds no balance of the week itself, since pruefeWochen derives it from ein and aus; bestand is
// the running balance at the end of the week.
struct ErwarteteWoche {
  const char *von, *bis;
  int64_t kw;
  double ein, aus, bestand;
  size_t posten;
};

void pruefeWochen(const Vorschau& v, const std::vector<ErwarteteWoche>& erwartet) {
  // The sizes must agree before the loop, which indexes the calculated weeks by the number of
  // expected ones. A mismatch leaves this helper only, not the test that called it.
  ASSERT_EQ(v.Wochen.size(), erwartet.size());
  for (size_t i = 0; i < erwartet.size(); ++i) {
    const auto& w = v.Wochen[i];
    const auto& e = erwartet[i];
    EXPECT_EQ(w.Von, e.von);
    EXPECT_EQ(w.Bis, e.bis);
    EXPECT_EQ(w.KW, e.kw);
    EXPECT_CENT(w.Ein, e.ein) << w.Von;
    EXPECT_CENT(w.Aus, e.aus) << w.Von;
    EXPECT_CENT(w.Saldo, e.ein - e.aus) << w.Von;
    EXPECT_CENT(w.Bestand, e.bestand) << w.Von;
    EXPECT_EQ(w.Posten.size(), e.posten) << w.Von;
  }
}

// Returns void because the ASSERT macros of GoogleTest leave the function with a plain return.
// Needs a fresh database, since the fixture inserts fixed ids.
void vorschau(const db::DB& db) {
  fixture(db);
  const auto v = Berechnen(db, std::nullopt, "2026-03-04", 14, 2500);
  EXPECT_EQ(v.Bis, "2026-03-18");
  EXPECT_EQ(v.Tage, 14);
  // The transit account is not among the three although its report key is bank too; its bookings
  // of 100 in and 100 out cancel.
  ASSERT_EQ(v.Konten.size(), 3u);
  EXPECT_EQ(v.Konten[0].Label, "1000 Kasse");
  EXPECT_CENT(v.Konten[0].Saldo, -50);
  EXPECT_EQ(v.Konten[1].Label, "1200 Bank");
  EXPECT_CENT(v.Konten[1].Saldo, 3800);
  EXPECT_EQ(v.Konten[2].Label, "1800 Zweitbank");
  EXPECT_CENT(v.Konten[2].Saldo, 700);
  EXPECT_CENT(v.Startbestand, 4450);
  // Four documents (R1, R3, G1, R20), three incoming invoices (E1, E2, E20), one contract and one
  // subscription. R2 is left out because its open 0.004 is less than a cent.
  EXPECT_EQ(v.Anzahl, 9);
  // Week 10: R1 (overdue, on the reference date) 1,190 before E2 (overdue)
  // −500, E20 −2,000, the credit note −100. Week 11: E1 USD 1,000 at 1.25
  // −800, R3 0.01, R20 1,000, on the 15th the subscription 2 × 119 before
  // the rent −1,190.
  pruefeWochen(v, {{"2026-03-02", "2026-03-08", 10, 1190, 2600, 3040, 4},
                   {"2026-03-09", "2026-03-15", 11, 1238.01, 1990, 2288.01, 5},
                   {"2026-03-16", "2026-03-22", 12, 0, 0, 2288.01, 0}});
  const auto& erste = v.Wochen[0].Posten;
  EXPECT_EQ(erste[0].Text, "Rechnung R1");
  EXPECT_EQ(erste[0].Gegenueber, "Müller GmbH");
  // An overdue invoice is moved to the reference date instead of keeping 11 February, which lies
  // before the first week; the flag preserves that it was late.
  EXPECT_EQ(erste[0].Datum, "2026-03-04");
  EXPECT_TRUE(erste[0].Ueberfaellig);
  EXPECT_EQ(erste[0].Link, "/betriebe/invoices/1");
  EXPECT_EQ(erste[1].Text, "Eingangsrechnung E2");
  EXPECT_CENT(erste[1].Betrag, -500);
  EXPECT_TRUE(erste[1].Ueberfaellig);
  EXPECT_CENT(erste[2].Betrag, -2000);
  EXPECT_EQ(erste[3].Art, "gutschrift");
  EXPECT_EQ(erste[3].Text, "Erstattung Gutschrift G1");
  EXPECT_CENT(erste[3].Betrag, -100);
  const auto& zweite = v.Wochen[1].Posten;
  EXPECT_EQ(zweite[0].Art, "eingang");
  EXPECT_CENT(zweite[0].Betrag, -800);
  EXPECT_EQ(zweite[0].Link, "/betriebe/incoming/1");
  EXPECT_EQ(zweite[1].Datum, "2026-03-11");  // document date + 7 days of payment terms
  EXPECT_EQ(zweite[1].Gegenueber, "Eva Roth");
  EXPECT_CENT(zweite[1].Betrag, 0.01);
  EXPECT_EQ(zweite[3].Art, "abo");
  EXPECT_EQ(zweite[3].Text, "Abo A1: Wartung");
  EXPECT_EQ(zweite[3].Datum, "2026-03-15");
  EXPECT_CENT(zweite[3].Betrag, 238);
  EXPECT_EQ(zweite[3].Link, "/subscriptions/1/edit");
  EXPECT_EQ(zweite[4].Art, "vertrag");
  EXPECT_EQ(zweite[4].Text, "Vertrag: Miete");
  EXPECT_EQ(zweite[4].Datum, "2026-03-15");
  EXPECT_CENT(zweite[4].Betrag, -1190);
  EXPECT_EQ(zweite[4].Link, "/betriebe/contracts/1/edit");
  EXPECT_FALSE(zweite[4].Ueberfaellig);

  EXPECT_CENT(v.SummeEin, 2428.01);
  EXPECT_CENT(v.SummeAus, 4590);
  EXPECT_CENT(v.Endbestand, 2288.01);
  // Weeks 11 and 12 both end at 2,288.01. The earlier one supplies the date, so a tie must not
  // move the low point forward.
  EXPECT_CENT(v.Tiefstand, 2288.01);
  EXPECT_EQ(v.TiefstandDatum, "2026-03-15");
  EXPECT_CENT(v.Ueberfaellig, 1190);
  EXPECT_CENT(v.UeberfaelligAus, 500);
  // Measured against the minimum of 2,500, not against zero: 3,040 is enough, 2,288.01 is not. The
  // list of hints below still has no line on a negative balance, as the balance stays positive.
  EXPECT_FALSE(v.Wochen[0].Unterdeckung);
  EXPECT_TRUE(v.Wochen[1].Unterdeckung);
  EXPECT_EQ(v.Hinweise, (std::vector<std::string>{"Überfällige Forderungen über 1.190,00 € sind in der ersten "
                                                   "Woche eingerechnet – ob sie eingehen, ist offen."}));
  // A balance equal to the minimum is no shortfall.
  EXPECT_FALSE(Berechnen(db, std::nullopt, "2026-03-04", 14, 2288.01).Wochen[2].Unterdeckung);

  // Business 1 alone.
  const auto eins = Berechnen(db, std::vector<int64_t>{1}, "2026-03-04", 14, 0);
  // 5,000 − 1,200 + 150.25. The cash account now shows 150.25 instead of −50, because the payment
  // of 200.25 belongs to business 2.
  EXPECT_CENT(eins.Startbestand, 3950.25);
  ASSERT_EQ(eins.Konten.size(), 2u);
  EXPECT_CENT(eins.Konten[0].Saldo, 150.25);
  EXPECT_EQ(eins.Anzahl, 7);
  // 3,950.25 + 1,190 − 600 = 4,540.25, then + 238.01 − 1,990 = 2,788.26. E20 and R20 of business 2
  // are gone from both weeks.
  pruefeWochen(eins, {{"2026-03-02", "2026-03-08", 10, 1190, 600, 4540.25, 3},
                      {"2026-03-09", "2026-03-15", 11, 238.01, 1990, 2788.26, 4},
                      {"2026-03-16", "2026-03-22", 12, 0, 0, 2788.26, 0}});

  // Business 2 alone falls below zero.
  const auto zwei = Berechnen(db, std::vector<int64_t>{2}, "2026-03-04", 14, 0);
  EXPECT_CENT(zwei.Startbestand, 499.75);
  EXPECT_EQ(zwei.Anzahl, 2);
  // 700 − 200.25 = 499.75 at the start; E20 takes 2,000 in the first week, and R20 brings 1,000
  // back in the second, which leaves −500.25.
  EXPECT_CENT(zwei.Tiefstand, -1500.25);
  EXPECT_EQ(zwei.TiefstandDatum, "2026-03-08");
  EXPECT_CENT(zwei.Endbestand, -500.25);
  EXPECT_TRUE(zwei.Wochen[0].Unterdeckung);
  EXPECT_EQ(zwei.Hinweise, (std::vector<std::string>{
                               "Der Bestand wird voraussichtlich negativ – Tiefstand \u22121.500,25 € in der Woche "
                               "bis 08.03.2026."}));

  // No business: nothing at all, still the weeks.
  const auto keiner = Berechnen(db, std::vector<int64_t>{}, "2026-03-04", 14, 0);
  // An empty list must not be treated like nullopt, which would open all businesses.
  EXPECT_TRUE(keiner.Konten.empty());
  EXPECT_EQ(keiner.Startbestand, 0);
  EXPECT_EQ(keiner.Anzahl, 0);
  EXPECT_EQ(keiner.Wochen.size(), 3u);
}

TEST(Vorschau, SQLite) {
  testutil::SQLiteScratch s;
  vorschau(s.db);
}
// Repeats the same checks on the second engine, so that a query behaving differently there shows
// up with identical data.
TEST(Vorschau, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_liq", testutil::kUtf8mb4Unicode);
  vorschau(scratch.db);
}

TEST(Vorschau, ZeitraumSonntagUndKeineKonten) {
  testutil::SQLiteScratch s;
  pruefung::Install(s.db);
  // Values below and above the permitted range are pulled to its ends, and 90 passes through
  // unchanged.
  for (auto [tage, erwartet] : {std::pair{3, 7}, {1000, 366}, {90, 90}})
    EXPECT_EQ(Berechnen(s.db, std::nullopt, "2026-03-08", tage, 0).Tage, erwartet) << tage;
  // A Sunday belongs to the week that began six days before.
  const auto v = Berechnen(s.db, std::nullopt, "2026-03-08", 3, 0);
  // The 3 days asked for become 7, and 8 March plus 7 is 15 March. That is again a Sunday, so the
  // horizon closes the second week exactly and no third one is opened.
  EXPECT_EQ(v.Bis, "2026-03-15");
  ASSERT_EQ(v.Wochen.size(), 2u);
  EXPECT_EQ(v.Wochen[0].Von, "2026-03-02");
  EXPECT_EQ(v.Wochen[0].Bis, "2026-03-08");
  EXPECT_EQ(v.Startbestand, 0);
  EXPECT_EQ(v.Hinweise,
            (std::vector<std::string>{"Keine Bank- oder Kassenkonten im Kontenrahmen gefunden – der Startbestand ist 0."}));
  // Week numbers across the turn of the year.
  const auto jahr = Berechnen(s.db, std::nullopt, "2026-12-30", 7, 0);
  // 30 December 2026 lies in the week from 28 December to 3 January, which ISO 8601 numbers 53;
  // the horizon of 6 January falls into week 1 of the next year.
  ASSERT_EQ(jahr.Wochen.size(), 2u);
  EXPECT_EQ(jahr.Wochen[0].KW, 53);
  EXPECT_EQ(jahr.Wochen[1].KW, 1);
}

// Recurring booking templates count when exactly one of their accounts holds
// money: the bank as credit account pays out, as debit account takes in.
TEST(Vorschau, WiederkehrendeBuchungen) {
  testutil::SQLiteScratch s;
  fixture(s.db);
  // Template 3 moves money between two money accounts and changes nothing in total, 4 is inactive,
  // and 5 is next due on 10 March, a day after its end. This leaves 1, 2 and 6, the last on an
  // account known only through its bank account.
  s.db.exec("INSERT INTO `recurring_bookings` (`id`, `betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
            "`amount`, `interval_months`, `start_date`, `end_date`, `next_due_date`, `is_active`) VALUES "
            "(1, 1, 'Leasing', 5, 1, 300, 1, '2026-01-20', NULL, '2026-02-20', 1), "
            "(2, 1, 'Untermiete', 1, 6, 50, 1, '2026-03-10', NULL, '2026-03-10', 1), "
            "(3, 1, 'Umbuchung', 2, 1, 80, 1, '2026-03-10', NULL, '2026-03-10', 1), "
            "(4, 1, 'Ruhend', 5, 1, 70, 1, '2026-03-10', NULL, '2026-03-10', 0), "
            "(5, 1, 'Ausgelaufen', 5, 1, 60, 1, '2026-01-10', '2026-03-09', '2026-03-10', 1), "
            "(6, 2, 'Gebühr', 5, 3, 20, 1, '2026-03-16', NULL, '2026-03-16', 1)");
  // Collects in the order of the weeks and of their entries, so the indexes used below also check
  // the sorting by date.
  auto dauer = [](const Vorschau& v) {
    std::vector<Posten> out;
    for (const auto& w : v.Wochen)
      for (const auto& p : w.Posten)
        if (p.Art == "dauerbuchung") out.push_back(p);
    return out;
  };
  const auto alle = Berechnen(s.db, std::nullopt, "2026-03-04", 14, 0);
  EXPECT_EQ(alle.Anzahl, 12);
  const auto d = dauer(alle);
  ASSERT_EQ(d.size(), 3u);
  // The February occurrence was not booked: it is due on the reference date;
  // March's lies after the horizon.
  EXPECT_EQ(d[0].Text, "Leasing");
  EXPECT_EQ(d[0].Datum, "2026-03-04");
  EXPECT_TRUE(d[0].Ueberfaellig);
  EXPECT_CENT(d[0].Betrag, -300);
  EXPECT_EQ(d[0].Link, "/finance/dauerbuchungen/1/edit");
  EXPECT_EQ(d[0].Gegenueber, "");
  EXPECT_EQ(d[1].Datum, "2026-03-10");
  EXPECT_CENT(d[1].Betrag, 50);
  EXPECT_EQ(d[2].Datum, "2026-03-16");
  EXPECT_CENT(d[2].Betrag, -20);
  // No overdue sum is kept for them.
  EXPECT_CENT(alle.UeberfaelligAus, 500);
  // The 2,288.01 of the main run, changed only by the three templates.
  EXPECT_CENT(alle.Endbestand, 2288.01 - 300 + 50 - 20);

  // Template 6 belongs to business 2 and drops out; the 7 entries of business 1 alone grow by two.
  const auto eins = Berechnen(s.db, std::vector<int64_t>{1}, "2026-03-04", 14, 0);
  EXPECT_EQ(dauer(eins).size(), 2u);
  EXPECT_EQ(eins.Anzahl, 9);
}

TEST(Vorschau, FehlerEinerQuelleGibtKeineZahlen) {
  testutil::SQLiteScratch s;
  fixture(s.db);
  // The expected beginning of the message names the source that failed, which the database error
  // alone might not make clear.
  struct Fall {
    const char* tabelle;
    const char* anfang;
  } faelle[] = {{"documents", "offene Ausgangsrechnungen: "},
                {"incoming_invoices", "offene Eingangsrechnungen: "},
                {"betrieb_contracts", "Verträge: "},
                {"subscriptions", "Abos: "},
                {"recurring_bookings", "wiederkehrende Buchungen: "},
                {"bookings", ""}};
  for (const auto& f : faelle) {
    // Renaming makes the reader's query fail while the rows survive. The name is undone before the
    // checks, so `weg` is free for the next round and only one source is broken at a time.
    s.db.exec(std::string("ALTER TABLE `") + f.tabelle + "` RENAME TO `weg`");
    const std::string fehler = fehlerVon([&] { Berechnen(s.db, std::nullopt, "2026-03-04", 14, 0); });
    s.db.exec(std::string("ALTER TABLE `weg` RENAME TO `") + f.tabelle + "`");
    EXPECT_NE(fehler, "") << f.tabelle;
    EXPECT_TRUE(fehler.starts_with(f.anfang)) << fehler;
  }
  // With the tables back under their names the full count returns, so the errors came from the
  // renaming and not from the data.
  EXPECT_EQ(Berechnen(s.db, std::nullopt, "2026-03-04", 14, 0).Anzahl, 9);
}

TEST(Vorschau, KleineFunktionen) {
  // Covers the minus sign, grouping by thousands, and rounding to cents. −0.004 rounds to zero and
  // must lose its sign as well.
  struct {
    double betrag;
    const char* text;
  } geld[] = {{-1234.5, "\u22121.234,50 €"}, {1234567.891, "1.234.567,89 €"}, {0, "0,00 €"}, {-0.004, "0,00 €"}};
  for (const auto& g : geld) EXPECT_EQ(fmtGeld(g.betrag), g.text) << g.betrag;
  // 2026 is no leap year, so two days after 27 February is 1 March. Month 13 is no valid date and
  // passes through.
  EXPECT_EQ(plusTage("2026-02-27", 2), "2026-03-01");
  EXPECT_EQ(plusTage("2026-13-01", 2), "2026-13-01");
}

}  // namespace
}  // namespace kh::liquiditaet
