// The supplier's refund of a credit note on a down payment paid in part:
// 5.950,00 asked, 5.000,00 paid, a credit note of 1.190,00 takes 950,00
// off the unpaid rest and leaves 240,00 due back. The refund through each
// door (its bank line's proposal booked automatically, the line assigned by
// hand, the credit note's payment form, the refund form) is booked on its
// own day and takes back 201,68 expense and 38,32 input tax, in the credit
// note's proportions; nothing stays due back and the check finds nothing,
// on SQLite and on MariaDB.
#include <gtest/gtest.h>

#include <cmath>

#include "betriebe/eingang/eingang.h"
#include "finance/eingang_offen.h"
#include "finance/offene_betraege.h"
#include "web/bank/bestaetigen_testbasis.h"

namespace kh::web::banktest {
namespace {

int64_t leCent(double x) { return std::llround(x * 100); }

struct Lieferantenerstattung : Bestaetigen {
  int64_t aufwand = 0, vorsteuer = 0;
  explicit Lieferantenerstattung(const testutil::MariaDBServer* m) : Bestaetigen(m) {
    aufwand = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'");
    vorsteuer = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1576'");
  }
  betriebe::eingang::IncomingInvoiceRepository eingang() {
    return betriebe::eingang::NeuesIncomingInvoiceRepository(db, srv->UploadsDir);
  }
  int64_t beleg(const std::string& nummer, const std::string& datum, const std::string& art, double netto) {
    const int64_t id =
        db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`status`, `invoice_kind`, `total_net`, `total_tax`, `total_gross`, `paid_amount`, "
                "`main_db_expense_account_id`, `source_format`) VALUES (?, 'Dachdecker KG', ?, ?, 'new', ?, ?, ?, ?, 0, "
                "?, 'manual')",
                {a, nummer, datum, art, netto, netto * 0.19, netto * 1.19, aufwand})
            .lastInsertId;
    db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
            "`tax_category`) VALUES (?, 19, ?, ?, 'S')",
            {id, netto, netto * 0.19});
    return id;
  }
  // The down payment paid in part, booked with its money, and the credit
  // note on it booked: its refund of 240,00 is due.
  int64_t gutschrift(const std::string& nummer) {
    const int64_t dp = beleg("AZ-" + nummer, "2026-01-02", "down_payment", 5000);
    auto repo = eingang();
    repo.RecordPayment(dp, "2026-02-10", bank, false, 5000.0);
    const int64_t gs = beleg("GS-" + nummer, "2026-03-05", "standard", -1000);
    repo.SetCancelTarget(gs, dp);
    repo.Book(gs, 1);
    return gs;
  }
  // Debit less credit of the account on the day, in cents.
  int64_t amTag(int64_t konto, const std::string& tag) {
    return leCent(db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                              "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                              "`bookings` WHERE `betrieb_id` = ? AND `booking_date` = ? AND "
                              "COALESCE(`is_cancelled`, 0) = 0",
                              {konto, konto, a, tag})
                      .get<double>(0));
  }
};
using Erstattungstueren = testbasis::AufBeidenDatenbanken<Lieferantenerstattung>;

TEST_P(Erstattungstueren, GeteilteGutschriftNimmtAufwandUndVorsteuerZurueck) {
  Lieferantenerstattung& u = stand();
  enum Tuer { Automatik, Zuordnung, Zahlungsformular, Erstattungsformular };
  const std::vector<std::pair<const char*, Tuer>> tueren = {{"Automatik", Automatik},
                                                           {"Zuordnung", Zuordnung},
                                                           {"Zahlungsformular", Zahlungsformular},
                                                           {"Erstattungsformular", Erstattungsformular}};
  int n = 0;
  for (const auto& [name, tuer] : tueren) {
    SCOPED_TRACE(name);
    // Each refund on a day of its own, so that its postings are told apart.
    const std::string tag = "2026-03-" + std::to_string(20 + ++n);
    const std::string nummer = std::to_string(n);
    const int64_t gs = u.gutschrift(nummer);
    EXPECT_EQ(leCent(finance::EingangOffen(u.db, gs).Zurueck), 24000);
    const int64_t z = u.zeile(240, "Erstattung Gutschrift GS-" + nummer, "E2E-GS-" + nummer, tag);
    auto repo = u.eingang();
    switch (tuer) {
      case Automatik: {
        const std::string seite = u.chef.get("/finance/bank-import?tab=incoming").body;
        ASSERT_TRUE(enthaelt(seite, "name=\"tx_id\" value=\"" + std::to_string(z) +
                                        "\"><input type=\"hidden\" name=\"back_tab\""))
            << "kein Vorschlag für die Zeile";
        EXPECT_TRUE(enthaelt(seite, "name=\"proposal_kind\" value=\"supplier_credit\"><input type=\"hidden\" "
                                    "name=\"proposal_id\" value=\"" +
                                        std::to_string(gs) + "\">"));
        const Antwort r = u.chef.postForm(
            "/finance/bank-import/quick",
            formular({{"quick_action", "proposal_auto"}, {"tx_id", std::to_string(z)}, {"_ajax", "1"},
                      {"proposal_kind", "supplier_credit"}, {"proposal_id", std::to_string(gs)}}));
        EXPECT_TRUE(enthaelt(r.body, "\"ok\":true")) << r.body;
        EXPECT_EQ(u.status(z), "booked");
        break;
      }
      case Zuordnung: {
        // The statement's page proposes the credit note with what is due.
        const std::string seite = u.chef.get("/finance/bank-import/" + std::to_string(u.lauf)).body;
        EXPECT_TRUE(enthaelt(seite, "data-confirm=\"GS-" + nummer + " mit offenem Betrag 240,00 € als bezahlt buchen?\""));
        const Antwort r = u.bestaetigen(u.chef, z, "supplier_credit", gs);
        EXPECT_EQ(r.status, 303) << r.body;
        EXPECT_FALSE(enthaelt(r.ziel(), "error=")) << r.ziel();
        EXPECT_EQ(u.status(z), "booked");
        break;
      }
      case Zahlungsformular:
        repo.RecordPayment(gs, tag, u.bank, false, 240.0);
        break;
      case Erstattungsformular:
        repo.ApplySupplierCreditRefund(gs, tag, u.bank, 0, 1, 240.0);
        break;
    }
    EXPECT_EQ(u.amTag(u.bank, tag), 24000);
    EXPECT_EQ(u.amTag(u.aufwand, tag), -20168);
    EXPECT_EQ(u.amTag(u.vorsteuer, tag), -3832);
    EXPECT_EQ(leCent(finance::EingangOffen(u.db, gs).Zurueck), 0);
    EXPECT_EQ(u.wert("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {gs}), "paid");
    for (const auto& x : finance::OffeneBetraegePruefen(u.db).Abweichungen) ADD_FAILURE() << x.Text();
  }
  // Four groups: expense and input tax as the contract gives them, each
  // down payment's 5.000,00 less its refund of 240,00.
  const int64_t summeAufwand = leCent(u.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` "
                                                    "ELSE -`amount` END), 0) FROM `bookings` WHERE (`debit_account_id` "
                                                    "= ? OR `credit_account_id` = ?) AND COALESCE(`is_cancelled`, 0) = 0",
                                                    {u.aufwand, u.aufwand, u.aufwand})
                                          .get<double>(0));
  EXPECT_EQ(summeAufwand, 4 * 400000);
}

INSTANTIATE_TEST_SUITE_P(Beide, Erstattungstueren, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::banktest
