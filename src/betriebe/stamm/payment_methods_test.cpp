/*
 * Runs the payment method repository through one long scenario on SQLite and on MariaDB, and
 * checks the label and icon helpers without a database. The scenario goes from the built-in
 * methods through saving, replacing and deleting to the choice of a money account. Its steps build
 * on rows left by earlier steps, so moving one changes the counts and accounts expected later.
 */
#include "betriebe/stamm/payment_methods.h"

#include <gtest/gtest.h>

#include "betriebe/mahnwesen/mahnwesen_testbasis.h"

namespace kh::betriebe {
namespace {

using testbasis::meldungVon;

// Gives back the new row's id, which methods, bank accounts and the business use to refer to the
// account. An empty key is stored as NULL instead of empty text.
int64_t konto(const db::DB& db, const std::string& nummer, const std::string& name, const std::string& key) {
  return db
      .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, `is_active`) "
            "VALUES (?, ?, 'asset', ?, 1)",
            {nummer, name, key.empty() ? db::Value() : db::Value(key)})
      .lastInsertId;
}

void zahlungsarten(const db::DB& db) {
  int64_t b = testbasis::neuerBetrieb(db, "Tischlerei Holm");
  int64_t b2 = testbasis::neuerBetrieb(db, "Malerei Kern");
  PaymentMethodRepository repo(db);

  // Reads the list anew on each call, so it shows the state at that moment.
  auto labels = [&](int64_t betrieb) {
    std::vector<std::string> out;
    for (const auto& m : repo.List(betrieb)) out.push_back(m.Label);
    return out;
  };
  // The expected order fits a byte-wise comparison of the labels: "Ü" starts with a byte above all
  // ASCII letters and therefore comes after "Verrechnung".
  EXPECT_EQ(labels(b), (std::vector<std::string>{"Bar", "PayPal", "SEPA-Lastschrift", "Sonstige", "SumUp",
                                                 "Verrechnung", "Überweisung"}));
  for (const auto& m : repo.List(b)) {
    // The built-in methods carry no ID because no row stands behind them; the count of 0 further
    // down confirms that listing them stores nothing.
    EXPECT_FALSE(m.ID);
    EXPECT_TRUE(m.IsSystem && m.IsActive && m.EpcQrEnabled);
    EXPECT_EQ(m.BetriebID, b);
  }

  // Both rejected inputs must fail before anything is written, which the row count after them
  // proves.
  EXPECT_EQ(meldungVon([&] { repo.Save(b, {"", "X"}); }), "bitte eine Zahlungsart auswählen");
  EXPECT_EQ(meldungVon([&] { repo.Save(b, {"rechnung", ""}); }), "bitte eine Bezeichnung angeben");
  EXPECT_EQ(testbasis::zaehle(db, "betrieb_payment_methods"), 0);

  // Saving a standard key stores the business's own version; saving again updates it.
  int64_t kasse = konto(db, "1001", "Kasse Laden", "cash");
  // The sort value -1 puts this entry at the front, and the note is longer than the 500 characters
  // kept. The last flag tells an empty colour from none: with true it reads back as empty text,
  // with false, as for the voucher below, as no value.
  PaymentMethodInput bar{"cash", "Barzahlung", kasse, -1, true, false, std::string(600, 'n'), "", "", true};
  repo.Save(b, bar);
  bar.Label = "Bar im Laden";
  repo.Save(b, bar);
  repo.Save(b, {"gutschein", "Gutschein", 0, 5, false, true, "", "voucher", "", false});
  // Clears the stored flag by hand, so that the check on IsSystem shows that the key decides and
  // not the column.
  db.exec("UPDATE `betrieb_payment_methods` SET `is_system` = 0 WHERE `method_key` = 'cash'");
  auto liste = repo.List(b);
  // Seven built-in methods, of which "cash" is now replaced by its stored row, plus the voucher
  // make 8.
  ASSERT_EQ(liste.size(), 8u);
  EXPECT_EQ(liste.front().Label, "Bar im Laden");
  EXPECT_TRUE(liste.front().IsSystem);  // a standard key stays a system method
  EXPECT_FALSE(liste.front().EpcQrEnabled);
  EXPECT_EQ(liste.front().ChartAccountNumber.value_or(""), "1001");
  EXPECT_EQ(liste.front().PaymentNote->size(), 500u);  // the column's width, on both databases
  EXPECT_EQ(liste.front().IconColor.value_or("-"), "");
  EXPECT_EQ(liste.back().MethodKey, "gutschein");
  EXPECT_FALSE(liste.back().IsSystem);
  EXPECT_FALSE(liste.back().IsActive);
  EXPECT_FALSE(liste.back().IconColor);
  EXPECT_EQ(testbasis::zaehle(db, "betrieb_payment_methods"), 2);
  // The second business still sees just the seven built-in methods, so stored rows stay with their
  // own business.
  EXPECT_EQ(repo.List(b2).size(), 7u);

  // ReplaceAll: one transaction, note cut to 500 characters, colours kept apart.
  std::string notiz;
  // Each "ü" takes two bytes, so the note has 600 characters but 1200 bytes. A cut by bytes would
  // leave 500 bytes instead of the 1000 expected below.
  for (int i = 0; i < 600; ++i) notiz += "ü";
  repo.ReplaceAll(b, {{"paypal", "PayPal Shop", 0, 1, true, true, notiz, "paypal", " #123456 ", true},
                      {"raten", "Ratenkauf", 0, 2, true, true, "", "", "", false}});
  liste = repo.List(b);
  ASSERT_EQ(liste.size(), 8u);
  auto paypal = *std::find_if(liste.begin(), liste.end(), [](auto& m) { return m.MethodKey == "paypal"; });
  EXPECT_EQ(paypal.PaymentNote->size(), 1000u);  // 500 two-byte characters
  EXPECT_EQ(paypal.ResolvedIcon().Color, "#123456");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `betrieb_payment_methods` WHERE `method_key` = 'cash'").get<int64_t>(0), 0);
  // A failing insert leaves the old list.
  EXPECT_EQ(meldungVon([&] {
              // The second entry repeats the key and fails. Only the start of the message is
              // compared, because the rest comes from the database; the count of 2 afterwards
              // shows that "Eins" was not kept either.
              repo.ReplaceAll(b, {{"x", "Eins", 0, 0, true, true, "", "", "", false},
                                  {"x", "Zwei", 0, 0, true, true, "", "", "", false}});
            }).rfind("Zahlungsart „Zwei“ konnte nicht gespeichert werden: ", 0),
            0u);
  EXPECT_EQ(testbasis::zaehle(db, "betrieb_payment_methods"), 2);
  repo.Delete(b, "paypal");
  // Deleting a key without a row is no error. The list stays at 8 because "paypal" returns as a
  // built-in method.
  repo.Delete(b, "gibtsnicht");
  EXPECT_EQ(repo.List(b).size(), 8u);
  EXPECT_EQ(testbasis::zaehle(db, "betrieb_payment_methods"), 1);

  // Money accounts: own account, bank account, standard account, fallback.
  db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0");
  // With every account inactive and no account set on the method, the third argument comes back
  // unchanged.
  EXPECT_EQ(repo.ResolveChartAccountID(b, "cash", 77), 77);
  EXPECT_EQ(repo.ResolveChartAccountID(b, "paypal", 77), 77);
  int64_t kasse2 = konto(db, "0999", "Kasse", "cash");
  konto(db, "1500", "Kasse 2", "cash");
  int64_t transit = konto(db, "1360", "Geldtransit", "clearing");
  EXPECT_EQ(repo.ResolveChartAccountID(b, " cash ", 77), kasse2);
  // PayPal uses the clearing account until an active PayPal account exists; SumUp stays on
  // clearing even then.
  EXPECT_EQ(repo.ResolveChartAccountID(b, "paypal", 77), transit);
  int64_t pp = konto(db, "1220", "PayPal", "bank");
  EXPECT_EQ(repo.ResolveChartAccountID(b, "paypal", 77), pp);
  EXPECT_EQ(repo.ResolveChartAccountID(b, "sumup", 77), transit);
  EXPECT_EQ(repo.ResolveChartAccountID(b, "manual", 77), 77);
  // An active account with the key "bank" is not enough for a bank transfer. It takes the one
  // entered on the business, as the direct debit check shows.
  EXPECT_EQ(repo.ResolveChartAccountID(b, "bank_transfer", 77), 77);
  int64_t bank = konto(db, "1200", "Bank", "bank");
  db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {bank, b});
  EXPECT_EQ(repo.ResolveChartAccountID(b, "direct_debit", 77), bank);
  int64_t hausbank = konto(db, "1210", "Hausbank", "bank");
  int64_t bk = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                       "VALUES ('Hausbank', 'DE89370400440532013000', 'Holm', ?)",
                       {hausbank})
                   .lastInsertId;
  db.exec("UPDATE `betrieb_payment_methods` SET `main_db_bank_account_id` = ? WHERE `method_key` = 'raten'", {bk});
  // The method has no account of its own, so its bank account leads to account 1210, ahead of the
  // business's main bank account 1200.
  EXPECT_EQ(repo.ResolveChartAccountID(b, "raten", 77), hausbank);
  repo.Save(b, {"raten", "Ratenkauf", kasse2, 2, true, true, "", "", "", false});
  EXPECT_EQ(repo.ResolveChartAccountID(b, "raten", 77), kasse2);
}

TEST(Zahlungsarten, SQLite) {
  testbasis::Frisch f;
  zahlungsarten(f.db);
}

TEST(Zahlungsarten, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  zahlungsarten(m.db);
}

TEST(Zahlungsarten, LabelsUndIcons) {
  // Keys are trimmed, an empty key has its own label, and an unknown key such as "eigene" serves
  // as its own label.
  const std::pair<std::string, std::string> labels[] = {
      {" cash ", "Bar"}, {"", "unbekannt"}, {"skonto", "Skonto"}, {"sepa_return", "SEPA-Rückbuchung"},
      {"deposit", "Kautionsverrechnung"}, {" eigene ", "eigene"}, {"bank_transfer", "Überweisung"},
  };
  for (const auto& [key, label] : labels) EXPECT_EQ(NormalizePaymentMethodLabel(key), label) << key;

  // A known key wins over the label. Otherwise words in the label decide: "SEPA-Überweisung"
  // counts as direct debit although it also names a transfer, and "ÜBERWEISUNG" requires case
  // folding beyond ASCII.
  const std::tuple<std::string, std::string, std::string> icons[] = {
      {"sumup", "Irgendwas", "card_terminal"},
      {"eigen", "SEPA-Überweisung", "direct_debit"},
      {"eigen", "Kreditkarte", "card"},
      {"eigen", "Barzahlung vor Ort", "cash"},
      {"eigen", "ÜBERWEISUNG", "bank_transfer"},
      {"bitcoin_wallet", "Wallet", "crypto"},
      {"eigen", "Abholung", "other"},
  };
  for (const auto& [key, label, code] : icons) EXPECT_EQ(DefaultPaymentIconCode(key, label), code) << label;

  EXPECT_EQ(PaymentIconCatalogue().size(), 30u);
  PaymentMethod m;
  m.MethodKey = "eigen";
  m.Label = "Gutschein";
  EXPECT_EQ(m.ResolvedIcon().Class, "ticket-perforated");
  EXPECT_EQ(m.ResolvedIcon().Color, "#E83E8C");
  // An unknown stored icon code falls back to "other" and not to the icon derived from the label.
  m.Icon = "gibtsnicht";
  EXPECT_EQ(m.ResolvedIcon().Code, "other");
  m.Icon = " cash ";
  // An empty colour that is present overrides the icon's default colour; only a missing one lets
  // the default through.
  m.IconColor = "";
  EXPECT_EQ(m.ResolvedIcon().Code, "cash");
  EXPECT_EQ(m.ResolvedIcon().Color, "");
}

}  // namespace
}  // namespace kh::betriebe
