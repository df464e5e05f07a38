// The automatic subscription billing as the server runs it: each due period
// finalised, posted and mailed once to a real SMTP sink with its PDF, the
// direct debit queued, a customer without address left as a draft, a mail
// failure leaving the invoice final and named in the notices.
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "mail/mail.h"
#include "settings/settings.h"
#include "mail/testserver.h"
#include "subscriptions/subscriptions.h"
#include "web/abonnements/automatik.h"
#include "web/belege/automatik_abschluss.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

struct AutomatikStand : testbasis::BelegBasis {
  testutil::TempDir zdir;
  mail::test::ServerZertifikat zert{zdir.path()};
  mail::test::SmtpServer smtp{"plain", zert};
  int64_t produkt = 0;
  int n = 0;

  explicit AutomatikStand(const testutil::MariaDBServer* maria = nullptr) : BelegBasis(maria) {
    subscriptions::AboEreignisseEinrichten();
    buchhaltung();
    postfach(smtp.portText());
    produkt = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, "
                      "`tax_rate`, `billing_period`) VALUES (?, 'ABO-0001', 'Wartung', 10, 19, 'month')",
                      {a})
                  .lastInsertId;
  }
  void postfach(const std::string& port) {
    mail::Config c;
    c.Enabled = true;
    c.Host = "127.0.0.1";
    c.Port = port;
    c.Encryption = "none";
    c.FromEmail = "rechnung@holzwurm.example";
    c.FromName = "Tischlerei Holzwurm";
    settings::Set(db, "outbound_internal_hosts", "1");  // the test relay listens on loopback
    mail::Speichern(db, std::nullopt, false, c);
  }
  // A monthly subscription from today with billing and sending on: its
  // first period falls due the day before it starts, the next one only a
  // month later, whatever the day of the month (from the first of the
  // month, the last day would bring the next month's period too).
  int64_t abo(int64_t kundeID, const std::string& zahlart = "transfer") {
    const std::string start = uhr::heuteISO();
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`start_date`, `end_date`, `status`, `payment_method`, `auto_billing`, `auto_send`, "
                   "`auto_billing_since`, `auto_billing_by`) VALUES (?, ?, ?, ?, ?, ?, 'aktiv', ?, 1, 1, "
                   "'2020-01-01', ?)",
                   {a, "A-" + std::to_string(++n), kundeID, produkt, start, start, zahlart, chefID})
        .lastInsertId;
  }
  // The invoices billed for the subscription: id and status.
  std::vector<std::pair<int64_t, std::string>> rechnungen(int64_t abo) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& r : db.query("SELECT d.`id`, d.`status` FROM `subscription_invoice_items` i JOIN `documents` d "
                                  "ON d.`id` = i.`document_id` WHERE i.`subscription_id` = ? ORDER BY d.`id`",
                                  {abo}))
      out.push_back({r.get<int64_t>(0), r.at(1).asString()});
    return out;
  }
  std::string verlauf(int64_t abo) {
    return wert("SELECT `details` FROM `subscription_history` WHERE `subscription_id` = ? AND `action` = "
                "'Automatik' ORDER BY `id` DESC LIMIT 1",
                {abo});
  }
};

class AboAutomatikLaufBeide : public testbasis::AufBeidenDatenbanken<AutomatikStand> {};

TEST_P(AboAutomatikLaufBeide, FinalisiertVersendetUndLastschrift) {
  AutomatikStand& u = stand();
  // The direct debit needs a collecting account and the customer's mandate.
  const int64_t konto =
      u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `bic`, `account_holder`, `sepa_creditor_id`) VALUES "
                "('Hausbank', 'DE02120300000000202051', 'BYLADEM1001', 'Tischlerei Holzwurm GmbH', "
                "'DE98ZZZ09999999999')")
          .lastInsertId;
  u.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {konto, u.a});
  const int64_t lastKunde = u.neuerKunde({"Lastschrift AG", "einzug@lastschrift.example"});
  u.db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
            "`account_holder`, `sign_date`) VALUES (?, ?, 'M-1', 'DE89370400440532013000', 'Lastschrift AG', "
            "'2024-01-15')",
            {lastKunde, u.a});
  const int64_t ohneKunde = u.neuerKunde({"Ohne Post GmbH", ""});
  const int64_t ueberweisung = u.abo(u.kunde);
  const int64_t lastschrift = u.abo(lastKunde, "direct_debit");
  const int64_t ohne = u.abo(ohneKunde);

  auto [bericht, ok] = AboAutomatikLauf(*u.srv);
  EXPECT_TRUE(ok) << bericht;
  EXPECT_NE(bericht.find("Abos mit Automatik: 3\nRechnungen erzeugt: 3\nFinalisiert und versendet: 2\n"),
            std::string::npos)
      << bericht;
  EXPECT_NE(bericht.find("Hinweis: A-3: Der Kunde hat keine E-Mail-Adresse – die Rechnung bleibt als Entwurf zur "
                         "Bearbeitung von Hand.\n"),
            std::string::npos)
      << bericht;

  // Each finalised invoice reaches the sink once, with its PDF, sent to the
  // customer's address.
  ASSERT_EQ(u.smtp.anzahl(), 2);
  std::set<std::string> empfaenger;
  for (int i = 1; i <= 2; ++i) {
    EXPECT_NE(mail::test::struktur(u.smtp.mail(i)).find("application/pdf"), std::string::npos);
    const std::string env = u.smtp.umschlag(i);
    empfaenger.insert(env.substr(env.find("RCPT TO ") + 8, env.find('\n', env.find("RCPT TO ")) - env.find("RCPT TO ") - 8));
  }
  EXPECT_EQ(empfaenger, (std::set<std::string>{"buchhaltung@mueller.example", "einzug@lastschrift.example"}));

  const auto re = u.rechnungen(ueberweisung);
  ASSERT_EQ(re.size(), 1u);
  EXPECT_EQ(re[0].second, "open");
  EXPECT_EQ(u.feld(re[0].first, "is_locked"), "1");
  EXPECT_NE(u.verlauf(ueberweisung).find("Rechnung finalisiert und versendet. E-Mail an buchhaltung@mueller.example."),
            std::string::npos)
      << u.verlauf(ueberweisung);
  // The audit names the acting party.
  EXPECT_EQ(u.wert("SELECT `user_name` FROM `audit_log` WHERE `action` = 'finalize' AND `entity_id` = ?",
                   {std::to_string(re[0].first)}),
            "Abo-Automatik");

  // One collection per direct-debit invoice, open in the queue.
  const auto ls = u.rechnungen(lastschrift);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND `status` = "
                   "'open'"),
            1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'betrieb_invoice' AND `source_id` = ?",
                   {ls[0].first}),
            1);
  const std::string lsText = u.verlauf(lastschrift);
  EXPECT_NE(lsText.find("versendet. E-Mail an einzug@lastschrift.example. Lastschrift über 11,90"), std::string::npos)
      << lsText;
  EXPECT_NE(lsText.find("vorgemerkt (Einzug mit dem nächsten Lastschrift-Export unter Finanzen → SEPA)."),
            std::string::npos);

  // Without an address the draft stays a draft for editing by hand.
  const auto oe = u.rechnungen(ohne);
  ASSERT_EQ(oe.size(), 1u);
  EXPECT_EQ(oe[0].second, "draft");
  EXPECT_EQ(u.feld(oe[0].first, "is_locked"), "0");

  // A second run finds every period billed: nothing new, nothing mailed.
  auto [zweiter, ok2] = AboAutomatikLauf(*u.srv);
  EXPECT_TRUE(ok2);
  EXPECT_NE(zweiter.find("Rechnungen erzeugt: 0\n"), std::string::npos) << zweiter;
  EXPECT_EQ(u.smtp.anzahl(), 2);
}

TEST_P(AboAutomatikLaufBeide, MailfehlerLaesstDieRechnungFinal) {
  AutomatikStand& u = stand();
  // Nothing listens on the port of a server that was stopped.
  std::string totPort;
  {
    mail::test::SmtpServer weg{"plain", u.zert};
    totPort = weg.portText();
  }
  u.postfach(totPort);
  const int64_t abo = u.abo(u.kunde);
  auto [bericht, ok] = AboAutomatikLauf(*u.srv);
  EXPECT_TRUE(ok) << bericht;
  EXPECT_NE(bericht.find("Finalisiert und versendet: 0\n"), std::string::npos) << bericht;
  EXPECT_NE(bericht.find("Hinweis: A-1: Rechnung finalisiert, aber NICHT versendet ("), std::string::npos) << bericht;
  EXPECT_NE(bericht.find(") – bitte von Hand senden."), std::string::npos) << bericht;
  const auto re = u.rechnungen(abo);
  ASSERT_EQ(re.size(), 1u);
  EXPECT_EQ(u.feld(re[0].first, "is_locked"), "1");
  EXPECT_NE(u.verlauf(abo).find(" Nicht versendet: Rechnung finalisiert, aber NICHT versendet"), std::string::npos);
}

TEST_P(AboAutomatikLaufBeide, BelegPruefungHaeltDenEntwurfZurueck) {
  AutomatikStand& u = stand();
  // A business without seller data: the check before finalising reports errors.
  u.db.exec("UPDATE `betriebe` SET `legal_name` = NULL, `address_line1` = NULL, `tax_number` = NULL, `vat_id` = NULL "
            "WHERE `id` = ?",
            {u.a});
  const int64_t abo = u.abo(u.kunde);
  auto [bericht, ok] = AboAutomatikLauf(*u.srv);
  EXPECT_TRUE(ok) << bericht;
  EXPECT_NE(bericht.find("Hinweis: A-1: Die Belegprüfung meldet "), std::string::npos) << bericht;
  EXPECT_NE(bericht.find(" fehlende oder fehlerhafte Angabe(n) – die Rechnung bleibt als Entwurf."), std::string::npos);
  const auto re = u.rechnungen(abo);
  ASSERT_EQ(re.size(), 1u);
  EXPECT_EQ(re[0].second, "draft");
  EXPECT_EQ(u.smtp.anzahl(), 0);
}

TEST_P(AboAutomatikLaufBeide, LastschriftOhneMandatUndAndereZahlart) {
  AutomatikStand& u = stand();
  const int64_t doc = u.beleg("invoice", "RE-1", true);
  EXPECT_EQ(aboLastschriftVormerken(*u.srv, doc), "");
  u.db.exec("UPDATE `documents` SET `payment_method` = 'direct_debit', `sepa_mandate_id` = NULL WHERE `id` = ?", {doc});
  EXPECT_EQ(aboLastschriftVormerken(*u.srv, doc),
            "Lastschrift NICHT vorgemerkt: Für den Kunden ist kein eindeutiges SEPA-Mandat hinterlegt.");
  EXPECT_EQ(aboLastschriftVormerken(*u.srv, 999999), "");
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, AboAutomatikLaufBeide, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
