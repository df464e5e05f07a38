#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "common/strings.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_vorschau {

TEST(Vorschau, SatzText) {
  EXPECT_EQ(satzKomma(19), "19");
  EXPECT_EQ(satzKomma(5.5), "5,5");
  EXPECT_EQ(satzKomma(0), "0");
}

TEST(Vorschau, SteuerfelderAusZeilenUndSummen) {
  Frisch f;
  Eingang e(f.db);
  auto mitZeilen = e.eingabe("S-1", 150, 22.5);
  mitZeilen.Taxes = {{19, 100, 19, "S"}, {7, 50, 3.5, "S"}, {0, 30, 0, "E"}, {16, 10, 1.6, "S"}, {5, 10, 0.5, "S"}};
  const int64_t a = e.repo.insertRaw(e.betrieb, mitZeilen);
  struct Fall {
    const char* nr;
    double net, tax;
    double s19, s7, weitererSatz, weitereSteuer;
    bool unbekannt, hatWeitere;
  } faelle[] = {
      {"T-16", 100, 16, 0, 0, 16, 16, false, true},
      {"T-17", 100, 17, 0, 0, 0, 17, true, true},
      {"T-19", 100, 19, 19, 0, 0, 0, false, false},
      {"T-0", 100, 0, 0, 0, 0, 0, false, false},
  };
  for (const auto& fall : faelle) {
    auto in = e.eingabe(fall.nr, fall.net, fall.tax);
    const auto inv = e.repo.Get(e.repo.insertRaw(e.betrieb, in));
    // Hand captures may carry derived rows; the fields from totals are asked for here.
    e.db.exec("DELETE FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ?", {inv.ID});
    auto sf = e.repo.SteuerFelder(&inv);
    EXPECT_EQ(sf.Steuer19, fall.s19) << fall.nr;
    EXPECT_EQ(sf.Steuer7, fall.s7) << fall.nr;
    EXPECT_EQ(sf.WeitererSatz, fall.weitererSatz) << fall.nr;
    EXPECT_EQ(sf.WeitereSteuer, fall.weitereSteuer) << fall.nr;
    EXPECT_EQ(sf.SatzUnbekannt, fall.unbekannt) << fall.nr;
    EXPECT_EQ(sf.HatWeitere(), fall.hatWeitere) << fall.nr;
  }
  const auto inv = e.repo.Get(a);
  auto sf = e.repo.SteuerFelder(&inv);
  EXPECT_EQ(sf.Steuer19, 19);
  EXPECT_EQ(sf.Steuer7, 3.5);
  EXPECT_EQ(sf.WeitererSatz, 16);
  EXPECT_EQ(sf.WeitereSteuer, 1.6);
  ASSERT_EQ(sf.Weitere.size(), 1u);
  EXPECT_EQ(sf.Weitere[0].TaxRate, 5);
  EXPECT_EQ(sf.SteuerfreiNetto, 30);
  EXPECT_TRUE(sf.HatWeitere());
  EXPECT_EQ(e.repo.SteuerFelder(nullptr).Steuer19, 0);
}

// The preview shows what booking posts: payable account as counter account,
// input VAT in euros, and names what is missing.
TEST(Vorschau, BuchungsvorschauWieDieBuchung) {
  Frisch f;
  Eingang e(f.db);
  auto in = e.eingabe("V-1", 100, 19);
  in.Taxes = {{19, 100, 19, "S"}};
  const auto inv = e.repo.Get(e.repo.insertRaw(e.betrieb, in));
  auto v = e.repo.Buchungsvorschau(&inv);
  EXPECT_EQ(v.Meldung, "");
  ASSERT_EQ(v.Zeilen.size(), 2u);
  EXPECT_TRUE(v.Zeilen[0].Soll.starts_with("4980 ")) << v.Zeilen[0].Soll;
  EXPECT_TRUE(v.Zeilen[0].Haben.starts_with("1600 ")) << v.Zeilen[0].Haben;
  EXPECT_EQ(v.Zeilen[0].Betrag, 100);
  EXPECT_EQ(v.Zeilen[0].Text, "Aufwand netto");
  EXPECT_EQ(v.Zeilen[1].Text, "Vorsteuer 19 %");
  EXPECT_EQ(v.Zeilen[1].Betrag, 19);
  EXPECT_NE(v.Zeilen[1].Soll, "?");
  // What the booking then posts: the same amounts on the same accounts.
  e.repo.Book(inv.ID, 1);
  EXPECT_EQ(cent(e.saldo(e.konto("4980"), inv.ID)), 10000);
  EXPECT_EQ(cent(e.saldo(e.payable, inv.ID)), -11900);

  // A USD invoice at 1.25: the VAT row in euros; without a rate only the note.
  auto usd = e.eingabe("V-2", 125, 25);
  usd.Currency = "USD";
  usd.ExchangeRate = 1.25;
  usd.Taxes = {{20, 125, 25, "S"}};
  const auto u = e.repo.Get(e.repo.insertRaw(e.betrieb, usd));
  v = e.repo.Buchungsvorschau(&u);
  ASSERT_EQ(v.Zeilen.size(), 2u);
  EXPECT_EQ(v.Zeilen[0].Betrag, 100);
  EXPECT_EQ(v.Zeilen[1].Betrag, 20);
  EXPECT_EQ(v.Meldung, "Für 20 % Vorsteuer ist kein Vorsteuerkonto konfiguriert.");
  testutil::ohneKorrekturschutz(
      e.db, [&] { e.db.exec("UPDATE `incoming_invoices` SET `exchange_rate` = NULL WHERE `id` = ?", {u.ID}); });
  const auto ohneKurs = e.repo.Get(u.ID);
  v = e.repo.Buchungsvorschau(&ohneKurs);
  EXPECT_TRUE(v.Zeilen.empty());
  EXPECT_EQ(v.Meldung, "Für die Vorschau fehlt der Umrechnungskurs.");

  // What the preview keeps of the configuration (the VAT account of a rate,
  // the accounts' names, the business's fallback accounts) follows each
  // change of it.
  ASSERT_TRUE(e.db.version().has_value());
  e.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 20, ?)",
            {e.betrieb, e.konto("1576")});
  v = e.repo.Buchungsvorschau(&u);
  ASSERT_EQ(v.Zeilen.size(), 2u);
  EXPECT_EQ(v.Meldung, "");
  EXPECT_TRUE(v.Zeilen[1].Soll.starts_with("1576 ")) << v.Zeilen[1].Soll;
  e.db.exec("UPDATE `chart_of_accounts` SET `name` = 'Vorsteuer zwanzig' WHERE `id` = ?", {e.konto("1576")});
  e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = NULL, `main_db_bank_chart_account_id` = ? WHERE "
            "`id` = ?",
            {e.bank, e.betrieb});
  v = e.repo.Buchungsvorschau(&u);
  ASSERT_EQ(v.Zeilen.size(), 2u);
  EXPECT_EQ(v.Zeilen[1].Soll, "1576 Vorsteuer zwanzig");
  EXPECT_TRUE(v.Zeilen[0].Haben.starts_with("1200 ")) << v.Zeilen[0].Haben;
  e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});

  // A payment date without payment account, no expense account.
  auto sofort = e.eingabe("V-3", 10, 0);
  sofort.PaymentDate = "2026-03-11";
  sofort.ExpenseAccountID = 0;
  const auto s = e.repo.Get(e.repo.insertRaw(e.betrieb, sofort));
  v = e.repo.Buchungsvorschau(&s);
  EXPECT_EQ(v.Meldung, "Zum Zahlungsdatum fehlt das Zahlungskonto. Bitte ein Aufwandskonto wählen.");
  ASSERT_EQ(v.Zeilen.size(), 1u);
  EXPECT_EQ(v.Zeilen[0].Text, "Aufwand");
  EXPECT_EQ(v.Zeilen[0].Soll, "?");
  EXPECT_EQ(v.Zeilen[0].Haben, "?");
}

// The preview lists every posting the booking then makes, the
// self-assessment of § 13b UStG too: the same accounts and amounts, line by
// line.
TEST(Vorschau, ListetJedeBuchung) {
  Frisch f;
  Eingang e(f.db);
  struct Fall {
    std::string nr, modus;
    double netto, steuer;
    size_t zeilen;
  };
  for (const auto& fall : std::vector<Fall>{{"V-13B", "rc13b_inland", 8174, 0, 2},
                                            {"V-EU13B", "reverse_charge_13b", 500, 0, 2},
                                            {"V-19", "", 100, 19, 2}}) {
    SCOPED_TRACE(fall.nr);
    auto in = e.eingabe(fall.nr, fall.netto, fall.steuer);
    in.ExpenseAccountID = e.konto("3400");
    in.ReverseChargeMode = fall.modus;
    if (fall.steuer > 0) in.Taxes = {{19, fall.netto, fall.steuer, "S"}};
    const auto inv = e.repo.Get(e.repo.insertRaw(e.betrieb, in));
    const auto v = e.repo.Buchungsvorschau(&inv);
    EXPECT_EQ(v.Meldung, "");
    ASSERT_EQ(v.Zeilen.size(), fall.zeilen);
    if (fall.nr == "V-13B") {
      // 8.174,00 on 3400, and 1.553,06 from 1577 to 1787.
      EXPECT_EQ(cent(v.Zeilen[0].Betrag), 817400);
      EXPECT_TRUE(v.Zeilen[1].Soll.starts_with("1577 ")) << v.Zeilen[1].Soll;
      EXPECT_TRUE(v.Zeilen[1].Haben.starts_with("1787 ")) << v.Zeilen[1].Haben;
      EXPECT_EQ(cent(v.Zeilen[1].Betrag), 155306);
      EXPECT_EQ(v.Zeilen[1].Text, "Steuerschuldumkehr 19 % (Reverse Charge § 13b UStG)");
    }
    e.repo.Book(inv.ID, 1);
    const auto gebucht = e.repo.BuchungenDerRechnung(inv.ID).Main;
    ASSERT_EQ(gebucht.size(), v.Zeilen.size());
    for (size_t i = 0; i < gebucht.size(); ++i) {
      EXPECT_EQ(v.Zeilen[i].Soll, trim(gebucht[i].DebitNumber + " " + gebucht[i].DebitName)) << i;
      EXPECT_EQ(v.Zeilen[i].Haben, trim(gebucht[i].CreditNumber + " " + gebucht[i].CreditName)) << i;
      EXPECT_EQ(cent(v.Zeilen[i].Betrag), cent(gebucht[i].Amount)) << i;
    }
  }
}

}  // namespace ein_vorschau

namespace ein_ansicht {

// What the invoice page reads beside the invoice: accounts by a part of
// their name (wildcards of LIKE taken literally), the expense account to
// preselect, the live postings split into booking and payments, and the
// stored rate's date and source.
void ansichtsdaten(Eingang& e) {
  e.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_active`) VALUES "
            "('9991', 'Vorsteuer 1_9 Test', 'asset', 1), ('9992', 'Vorsteuer 1x9 Test', 'asset', 1), "
            "('9993', 'Vorsteuer 5! Rest', 'asset', 1), ('9994', 'Vorsteuer 1_9 alt', 'asset', 0)");
  using Paare = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(e.repo.KontenMitNamen("Vorsteuer 1_9"), (Paare{{"9991", "Vorsteuer 1_9 Test"}}));
  EXPECT_EQ(e.repo.KontenMitNamen("Vorsteuer 5!"), (Paare{{"9993", "Vorsteuer 5! Rest"}}));
  EXPECT_TRUE(e.repo.KontenMitNamen("Vorsteuer 1%9").empty());

  // The business's own default expense account, else the chart's purchase
  // of goods at 19 % (by its report key and rate; here the one named
  // "Wareneingang 19"); a default that is no expense account counts not.
  const auto wareneingang = e.db.queryOpt(
      "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `account_type` = 'expense' AND `name` LIKE "
      "'%Wareneingang 19%' ORDER BY `account_number` LIMIT 1");
  const int64_t buero = e.konto("4930");
  e.db.exec("UPDATE `betriebe` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {buero, e.betrieb});
  EXPECT_EQ(e.repo.StandardAufwandskonto(e.betrieb), buero);
  e.db.exec("UPDATE `betriebe` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {e.bank, e.betrieb});
  EXPECT_EQ(e.repo.StandardAufwandskonto(e.betrieb), wareneingang ? wareneingang->get<int64_t>(0) : 0);

  // Booked and partly paid: one expense and one VAT posting, one payment.
  const int64_t id = e.erfasst("A-1", 100, 19);
  e.repo.Book(id, 1);
  e.repo.RecordPayment(id, "2026-03-20", e.bank, false, 50.0);
  auto b = e.repo.BuchungenDerRechnung(id);
  ASSERT_EQ(b.Main.size(), 2u);
  ASSERT_EQ(b.Payments.size(), 1u);
  EXPECT_FALSE(b.Split);
  EXPECT_EQ(cent(b.Main[0].Amount) + cent(b.Main[1].Amount), 11900);
  EXPECT_EQ(b.Payments[0].DebitAccountID, e.payable);
  EXPECT_EQ(b.Payments[0].CreditAccountID, e.bank);
  EXPECT_EQ(cent(b.Payments[0].Amount), 5000);
  EXPECT_TRUE(e.repo.SplitAssets(id).empty());

  EXPECT_EQ(e.repo.WechselkursStand(id), (std::pair<std::string, std::string>{}));
  testutil::ohneKorrekturschutz(e.db, [&] {
    e.db.exec("UPDATE `incoming_invoices` SET `exchange_rate_date` = '2026-02-27', `exchange_rate_source` = "
              "'ecb_monthly_average' WHERE `id` = ?",
              {id});
  });
  EXPECT_EQ(e.repo.WechselkursStand(id), (std::pair<std::string, std::string>{"2026-02-27", "ecb_monthly_average"}));
}

}  // namespace ein_ansicht

TEST(EingangAnsicht, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_ansicht::ansichtsdaten(e);
}
TEST(EingangAnsicht, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_ansicht::ansichtsdaten(e);
}
