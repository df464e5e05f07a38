/*
 * Runs the PayPal account, import and takeover functions against the test ledger's database and
 * checks both results and table contents. A shared fixture supplies the database, a repository and
 * valid input. One test follows an account from creation through refused input to deletion, the
 * next imports the same batch twice, and the last books old rows by hand and then takes the open
 * ones over. Within a test the steps build on each other, so their order and the counts belong
 * together.
 */
#include <gtest/gtest.h>

#include <thread>

#include "finance/ledger_testbasis.h"
#include "finance/paypal/paypal.h"
#include "finance/provider/provider_secrets.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
// 64 hex digits, the form Save demands before it stores a secret.
const std::string kSchluessel(64, 'a');

// GoogleTest builds a new fixture for each test. `l` must be declared before `repo`, because
// members are initialised in that order and `repo` takes its database from `l`.
struct Konten : ::testing::Test {
  testbasis::Ledger l;
  PaypalAccountRepository repo{l.db, kSchluessel};
  // Input that Save accepts. The secret is filled in, so the key check runs too; the expense
  // account is needed for the two fee rules.
  PaypalAccountSaveInput eingabe(const std::string& name, const std::string& konto) {
    PaypalAccountSaveInput in;
    in.Name = name;
    in.ChartAccountID = l.konto(konto);
    in.ExpenseChartAccountID = l.konto("4970");
    in.ClientID = "CID";
    in.ClientSecret = "GEHEIM";
    return in;
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return l.db.queryRow(sql, p).get<int64_t>(0); }
  Konten() : l(false, true) {}
};

TEST_F(Konten, AnlegenPruefenLoeschen) {
  // The blanks around the name are intended: Save trims only to detect an empty name and stores
  // the text as given, so the error message further down shows them too.
  int64_t id = repo.Save(0, eingabe(" Shop ", "1220"));
  EXPECT_EQ(repo.Get(id).Name, " Shop ");
  EXPECT_EQ(repo.ClientSecret(id), "GEHEIM");
  EXPECT_EQ(l.db.queryRow("SELECT `iv` FROM `encrypted_credentials` WHERE `service_name` = ?", {paypalSecretService(id)})
                .get<std::string>(0),
            "v2");
  PaypalAccount a = repo.Get(id);
  EXPECT_EQ(*a.ChartAccountLabel, "1220 PayPal");
  int64_t bank = EnsurePaypalBankkonto(l.db, a);
  EnsurePaypalRegeln(l.db, a);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bank_accounts` WHERE `short_code` = 'PP' AND `account_type` = 'paypal'"), 1);
  // Four rules: fee and transfer, each for debit and credit. The second call must find them by
  // name and direction and add none.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bank_import_rules`"), 4);
  EnsurePaypalRegeln(l.db, a);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bank_import_rules`"), 4);

  // Refused input changes no table.
  auto vorher = zahl("SELECT COUNT(*) FROM `paypal_accounts`");
  EXPECT_EQ(errorOf([&] { repo.Save(0, eingabe("Zweit", "1220")); }),
            "das Buchungskonto ist bereits dem PayPal-Konto „ Shop “ zugeordnet - jedes PayPal-Konto braucht ein eigenes "
            "Buchungskonto");
  // Ledger account 1000 is not taken by another PayPal account, so the missing address is the only
  // reason for the refusal. The two blanks show that the address is trimmed before the test.
  auto ohneMail = eingabe("Link", "1000");
  ohneMail.ZahlungslinkAktiv = true;
  ohneMail.PaypalEmail = "  ";
  EXPECT_EQ(errorOf([&] { repo.Save(0, ohneMail); }), "für den Zahlungslink bitte die PayPal-E-Mail-Adresse angeben");
  EXPECT_EQ(errorOf([&] { PaypalAccountRepository(l.db, "kurz").Save(0, eingabe("X", "1000")); }),
            "app.encryption_key muss ein 64-stelliger Hex-String sein");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `paypal_accounts`"), vorher);
  // The one entry belongs to the first account; the refused attempts have stored no secret.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `encrypted_credentials`"), 1);
  // A secret stored under another key is an error, not "nothing stored".
  EXPECT_NE(errorOf([&] { PaypalAccountRepository(l.db, std::string(64, 'b')).ClientSecret(id); }), "");

  // Deletion is allowed although a bank account exists, since it has neither imports nor bookings.
  // Bank account and secret must go with it.
  repo.Delete(id);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bank_accounts` WHERE `id` = ?", {bank}), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `encrypted_credentials`"), 0);
}

TEST_F(Konten, ImportlaufUndAbstimmung) {
  int64_t id = repo.Save(0, eingabe("Shop", "1220"));
  PaypalAccount a = repo.Get(id);
  // Fees are negative, so the net amount is the sum: 100 + (-2.49) = 97.51.
  auto tx = [](const std::string& code, const std::string& datum, double brutto, double gebuehr, double guthaben) {
    PaypalTransaction t;
    t.PaypalTransactionID = code;
    t.EventCode = "T0006";
    t.Status = "S";
    t.TransactionDate = datum;
    t.GrossAmount = brutto;
    t.FeeAmount = gebuehr;
    t.Amount = brutto + gebuehr;
    t.CounterpartyName = "Kunde";
    t.Guthaben = guthaben;
    return t;
  };
  // A2 comes twice on purpose, to test duplicates within one batch. The balances fit the amounts:
  // 97.51 + 50 = 147.51.
  std::vector<PaypalTransaction> txs = {tx("A1", "2026-03-01 10:00:00", 100, -2.49, 97.51),
                                        tx("A2", "2026-03-02 10:00:00", 50, 0, 147.51),
                                        tx("A2", "2026-03-02 10:00:00", 50, 0, 147.51)};
  auto e = ImportierePaypalPositionen(l.db, a, txs, "paypal_api", "PayPal-API", 0);
  // Two different transactions give three lines, as the fee of A1 becomes a line of its own. The
  // repeated A2 is the one counted as already present.
  EXPECT_EQ(e.Uebernommen, 3);
  EXPECT_EQ(e.BereitsVorhanden, 1);
  EXPECT_GT(e.ImportID, 0);
  EXPECT_EQ(repo.Get(id).LastTransactionID.value_or(""), "A2");
  EXPECT_TRUE(e.Abstimmung.GuthabenBekannt);
  // None of the lines is booked yet, so 100 - 2.49 + 50 = 147.51 is open, which is the whole
  // reported balance.
  EXPECT_EQ(e.Abstimmung.OffenAnzahl, 3);
  EXPECT_EQ(e.Text(),
            "3 PayPal-Position(en) in den Abgleich übernommen (1 bereits vorhanden). Guthaben laut PayPal 147,51 €, "
            "Saldo in der Buchhaltung 0,00 €. 3 Position(en) über 147,51 € sind im Abgleich noch nicht gebucht.");
  // The same batch again: its four lines, the repeated A2 included, are known, so nothing is saved
  // and ImportID stays 0.
  auto zweit = ImportierePaypalPositionen(l.db, a, txs, "paypal_api", "PayPal-API", 0);
  EXPECT_EQ(zweit.Uebernommen, 0);
  EXPECT_EQ(zweit.ImportID, 0);
  EXPECT_EQ(zweit.BereitsVorhanden, 4);
  // An older balance never replaces a newer one.
  PaypalGuthabenSpeichern(l.db, id, "2026-03-01 09:00:00", 1);
  EXPECT_DOUBLE_EQ(PaypalKontoAbstimmen(l.db, id).Guthaben, 147.51);
  auto ab = PaypalAnfangsbestandUebernehmen(l.db, id);
  EXPECT_DOUBLE_EQ(ab.AnfangsbestandDifferenz, 0);
  // The literal is split because a hex escape takes in every hex digit that follows; the 1 of the
  // amount would otherwise become part of it.
  EXPECT_EQ(betragDE(-1234.5), "\xE2\x88\x92" "1.234,50 €");
}

TEST_F(Konten, AltbestandUndManuelleBuchung) {
  int64_t id = repo.Save(0, eingabe("Shop", "1220"));
  l.db.exec("UPDATE `paypal_accounts` SET `standard_shop_chart_account_id` = ? WHERE `id` = ?", {l.konto("8400"), id});
  int64_t lauf = l.db.exec("INSERT INTO `paypal_imports` (`paypal_account_id`, `source_type`) VALUES (?, 'csv')", {id})
                     .lastInsertId;
  // The gross amount is stored as 0, so the takeover has to derive it from net and fee.
  auto zeile = [&](const std::string& code, double betrag, double gebuehr, const std::string& status) {
    return l.db
        .exec("INSERT INTO `paypal_import_transactions` (`import_id`, `paypal_account_id`, `paypal_transaction_id`, "
              "`transaction_date`, `amount`, `fee_amount`, `gross_amount`, `counterparty_name`, `reference`, "
              "`invoice_number`, `status`) VALUES (?, ?, ?, '2026-03-05 10:00:00', ?, ?, 0, 'Erika', 'Bestellung RE-5', "
              "'RE-5', ?)",
              {lauf, id, code, betrag, gebuehr, status})
        .lastInsertId;
  };
  int64_t z1 = zeile("P1", 25, -0.85, "new");
  zeile("P2", -40, 0, "new");
  BookingRepository buchungen(l.db);
  // Two requests at once book the line once.
  std::atomic<int> gut{0}, schlecht{0};
  // Four threads try to book the same row, each with its own repository object but a shared
  // BookingRepository. The counters are atomic because the threads raise them at the same time,
  // and they are read only after the joins.
  std::vector<std::thread> th;
  for (int i = 0; i < 4; ++i)
    th.emplace_back([&] {
      try {
        PaypalAccountRepository(l.db, kSchluessel).CreatePaypalManualBooking(buchungen, z1, 0, 0, "", "", 1);
        ++gut;
      } catch (const std::exception&) {
        ++schlecht;
      }
    });
  for (auto& t : th) t.join();
  // Exactly one attempt may win; the other three must fail with an exception, not report success
  // without a booking.
  EXPECT_EQ(gut.load(), 1);
  EXPECT_EQ(schlecht.load(), 3);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'paypal_import'"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'paypal_fee' AND `parent_booking_id` IS NOT "
                 "NULL"),
            1);
  auto notiz = l.db.queryRow("SELECT `notes` FROM `bookings` WHERE `source_type` = 'paypal_import'").get<std::string>(0);
  // The notes name the other party but carry no line for the invoice number, although the row has
  // one.
  EXPECT_NE(notiz.find("Name Gegenseite: Erika"), std::string::npos);
  EXPECT_EQ(notiz.find("Rechnungsnummer:"), std::string::npos);
  EXPECT_EQ(errorOf([&] { repo.CreatePaypalManualBooking(buchungen, z1, 0, 0, "", "", 1); }),
            "diese PayPal-Zahlung ist bereits verbucht");
  // A refused booking leaves the line open and books nothing.
  int64_t z3 = zeile("P3", -5, 0, "new");
  // The accounts are passed as 0, as for P1, but this outgoing amount gets no valid pair and is
  // refused.
  EXPECT_EQ(errorOf([&] { repo.CreatePaypalManualBooking(buchungen, z3, 0, 0, "", "", 1); }),
            "bitte gültige Soll- und Haben-Konten auswählen");

  PaypalAccount a = repo.Get(id);
  auto e = UebernehmePaypalAltbestand(l.db, a, 0);
  // P1 is booked and therefore not read again. P2 and P3 have no fee, so they give one line each.
  EXPECT_EQ(e.Uebernommen, 2);  // P2 and P3
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `paypal_import_transactions` WHERE `match_type` = 'in_bankimport'"), 2);
  // The first takeover set the rows to 'ignored', so the second finds none open and returns the
  // empty result.
  EXPECT_EQ(UebernehmePaypalAltbestand(l.db, a, 0).Uebernommen, 0);
}

}  // namespace
}  // namespace kh::finance
