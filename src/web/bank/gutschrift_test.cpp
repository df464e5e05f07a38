// A supplier refunds a credit note and the money shows up as a statement
// line: confirming the match books the refund, lowers the note's open
// amount and marks the line, on SQLite and on MariaDB alike.
#include <gtest/gtest.h>

#include <cmath>

#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/zugriff.h"
#include "finance/bankimport/bankkonten.h"
#include "web/bank/bank_testbasis.h"
#include "finance/offene_betraege.h"

namespace kh::web::banktest {
namespace {

struct Erstattung {
  testbasis::Umgebung& u;
  int64_t a = 0, b = 0, lauf = 0, bank = 0, aufwand = 0;
  Browser eigen{u};

  explicit Erstattung(testbasis::Umgebung& um) : u(um) {
    finance::testbasis::prepare(u.db);
    a = zahl("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'");
    b = zahl("SELECT `id` FROM `betriebe` WHERE `slug` = 'b'");
    aufwand = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'");
    const auto [konto, run] = hausbankMitLauf(u, "m.xml", "2026-03-05 09:00:00");
    lauf = run;
    bank = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1201'");
    // Allowed everything, but only in the first business, whose bank account it is.
    u.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {konto, a});
    const int64_t e = u.benutzer("eigen", R"({"*":true})");
    betriebe::SetUserBetriebIDs(u.db, e, {a});
    EXPECT_EQ(eigen.anmelden("eigen").status, 303);
    eigen.get("/finance/bank-import");
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return u.db.queryRow(sql, p).get<int64_t>(0); }
  std::string wert(const std::string& sql, const db::Params& p = {}) {
    return u.db.queryRow(sql, p).get<std::string>(0);
  }
  // A captured, not yet booked credit note of 119.00 gross.
  int64_t gutschrift(int64_t betrieb, const std::string& nummer) {
    return u.db
        .exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`source_format`, `status`, `total_net`, `total_tax`, `total_gross`, `main_db_expense_account_id`) VALUES (?, "
              "'Papier Paul GmbH', ?, '2026-03-01', 'manual', 'new', -100, -19, -119, ?)",
              {betrieb, nummer, aufwand})
        .lastInsertId;
  }
  int64_t zeile(double betrag, const std::string& zweck = "Erstattung GS-77") {
    return u.db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
              "`reference`, `status`) VALUES (?, '2026-03-04', ?, 'Papier Paul GmbH', ?, 'new')",
              {lauf, betrag, zweck})
        .lastInsertId;
  }
  Antwort bestaetigen(int64_t zeileID, int64_t ziel, const std::string& art = "supplier_credit",
                      const std::string& zusatz = "") {
    const std::string body = "csrf_token=" + eigen.cookies[auth::kCSRFCookie] + "&kind=" + art +
                             "&target_id=" + std::to_string(ziel) + "&import_id=" + std::to_string(lauf) + "&_ajax=1" +
                             zusatz;
    return eigen.post("/finance/bank-import/transactions/" + std::to_string(zeileID) + "/confirm-match", body);
  }
  // The note's open amount in cents and its status.
  std::string offen(int64_t gs) {
    // The figure each document keeps is what its bookings say.
    for (const auto& a : finance::OffeneBetraegePruefen(u.db).Abweichungen) ADD_FAILURE() << a.Text();
    auto r = u.db.queryRow("SELECT ABS(`total_gross`) - `paid_amount`, `status` FROM `incoming_invoices` WHERE `id` = ?",
                           {gs});
    return std::to_string(std::llround(r.get<double>(0) * 100)) + " " + r.get<std::string>(1);
  }
  std::string zeilenStand(int64_t z) {
    auto r = u.db.queryRow("SELECT `status`, COALESCE(`match_type`, '') FROM `bank_import_transactions` WHERE `id` = ?",
                           {z});
    return r.get<std::string>(0) + " " + r.get<std::string>(1);
  }
  int64_t buchungen() { return zahl("SELECT COUNT(*) FROM `bookings`"); }
};

void gutschriftAusZeile(testbasis::Umgebung& um) {
  Erstattung e(um);
  const int64_t gs = e.gutschrift(e.a, "GS-77");
  const int64_t fremd = e.gutschrift(e.b, "GS-F");
  // A money-in line without a proposal offers the open credit notes of the
  // user's businesses to choose from; a money-out line does not.
  const int64_t ohne = e.zeile(5, "Sammelerstattung");
  const int64_t aus = e.zeile(-5, "Lastschrift");
  const std::string seite = e.eigen.get("/finance/bank-import/" + std::to_string(e.lauf)).body;
  auto formularFuer = [&](int64_t z) {
    return enthaelt(seite, "/finance/bank-import/transactions/" + std::to_string(z) +
                               "/confirm-match\" class=\"d-flex gap-1 mt-1\" data-confirm=\"Diese Zahlung als Erstattung");
  };
  EXPECT_TRUE(formularFuer(ohne)) << seite;
  EXPECT_FALSE(formularFuer(aus));
  EXPECT_TRUE(enthaelt(seite, "GS-77 – Papier Paul GmbH (offen 119,00"));
  EXPECT_FALSE(enthaelt(seite, "GS-F"));
  // Part of it first: booked against the expense account, the note stays open.
  const int64_t erste = e.zeile(19);
  Antwort r = e.bestaetigen(erste, gs);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(enthaelt(r.body, "\"ok\":true")) << r.body;
  EXPECT_EQ(e.zeilenStand(erste), "booked auto_supplier_credit");
  const int64_t buchung = e.zahl("SELECT `booking_id` FROM `bank_import_transactions` WHERE `id` = ?", {erste});
  auto p = e.u.db.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount`, `booking_date`, "
                           "COALESCE(`bank_import_match_key`, '') FROM `bookings` WHERE `id` = ?",
                           {buchung});
  EXPECT_EQ(p.get<int64_t>(0), e.bank);
  EXPECT_EQ(p.get<int64_t>(1), e.aufwand);
  EXPECT_NEAR(p.get<double>(2), 19.0, 1e-9);
  EXPECT_EQ(p.get<std::string>(3).substr(0, 10), "2026-03-04");
  EXPECT_FALSE(p.get<std::string>(4).empty()) << "the match key ties the booking to the line";
  EXPECT_EQ(e.offen(gs), "10000 checked");
  EXPECT_EQ(e.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payment_zahlungswesen' AND "
                   "`entity_type` = 'incoming_invoice' AND `entity_id` = ?",
                   {std::to_string(gs)}),
            1);

  // The same line a second time books nothing more.
  const int64_t vorher = e.buchungen();
  r = e.bestaetigen(erste, gs);
  EXPECT_TRUE(enthaelt(r.body, "\"ok\":false")) << r.body;
  EXPECT_EQ(e.buchungen(), vorher);
  EXPECT_EQ(e.offen(gs), "10000 checked");

  // Refusals: the credit note of another business, an outgoing line, more
  // than is still open; none writes a booking or touches the line.
  struct Fall {
    double betrag;
    int64_t ziel;
    const char* meldung;
  } faelle[] = {
      {19, fremd, "keine Berechtigung für den Betrieb dieses Belegs"},
      {-19, gs, "Die Richtung der Kontobewegung passt nicht zum Beleg"},
      {100.01, gs, "Erstattungsbetrag übersteigt den offenen Betrag der Gutschrift"},
  };
  for (const auto& f : faelle) {
    const int64_t z = e.zeile(f.betrag);
    r = e.bestaetigen(z, f.ziel);
    EXPECT_TRUE(enthaelt(r.body, f.meldung)) << f.betrag << ": " << r.status << " " << r.body;
    EXPECT_EQ(e.zeilenStand(z), "new ") << f.betrag;
    EXPECT_EQ(e.buchungen(), vorher) << f.betrag;
  }
  EXPECT_EQ(e.offen(fremd), "11900 new");

  // The rest settles the note.
  const int64_t rest = e.zeile(100);
  r = e.bestaetigen(rest, gs);
  ASSERT_TRUE(enthaelt(r.body, "\"ok\":true")) << r.body;
  EXPECT_EQ(e.offen(gs), "0 paid");
  EXPECT_EQ(e.zeilenStand(rest), "booked auto_supplier_credit");
}

// A supplier paid more than is open from a statement line: refused until
// confirmed, as on the invoice page, then booked in full; the page offers
// the confirmation with the assignment.
void ueberzahlungAusZeile(testbasis::Umgebung& um) {
  Erstattung e(um);
  e.u.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = (SELECT `id` FROM `chart_of_accounts` WHERE "
              "`account_number` = '1600') WHERE `id` = ?",
              {e.a});
  const int64_t re = e.u.db
                         .exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                               "`invoice_date`, `source_format`, `status`, `total_net`, `total_tax`, `total_gross`, "
                               "`main_db_expense_account_id`) VALUES (?, 'Papier Paul GmbH', 'RE-88', '2026-03-01', "
                               "'manual', 'new', 100, 19, 119, ?)",
                               {e.a, e.aufwand})
                         .lastInsertId;
  // Booked, so that the ledger owes the supplier what it asks.
  betriebe::eingang::NeuesIncomingInvoiceRepository(e.u.db, "").Book(re, 1);
  const int64_t z = e.zeile(-150, "RE-88");
  const std::string seite = e.eigen.get("/finance/bank-import/" + std::to_string(e.lauf)).body;
  EXPECT_TRUE(enthaelt(seite, "name=\"confirm_overpayment\"")) << seite;
  const int64_t vorher = e.buchungen();
  Antwort r = e.bestaetigen(z, re, "liability");
  EXPECT_TRUE(enthaelt(r.body, "wird nur nach Bestätigung erfasst")) << r.body;
  EXPECT_EQ(e.buchungen(), vorher);
  EXPECT_EQ(e.zeilenStand(z), "new ");
  EXPECT_EQ(e.offen(re), "11900 booked");
  r = e.bestaetigen(z, re, "liability", "&confirm_overpayment=1");
  ASSERT_TRUE(enthaelt(r.body, "\"ok\":true")) << r.body;
  EXPECT_EQ(e.buchungen(), vorher + 1);
  EXPECT_EQ(e.offen(re), "-3100 paid") << "der Mehrbetrag steht beim Lieferanten offen";
  EXPECT_EQ(e.zeilenStand(z), "booked auto_incoming_invoice");

  // The proposal of such a line names the overpayment, and its button
  // books it: what it offers is what it takes.
  const int64_t zweite = e.u.db
                             .exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                                   "`invoice_date`, `source_format`, `status`, `total_net`, `total_tax`, `total_gross`, "
                                   "`main_db_expense_account_id`) VALUES (?, 'Papier Paul GmbH', 'RE-89', '2026-03-01', "
                                   "'manual', 'new', 1000, 190, 1190, ?)",
                                   {e.a, e.aufwand})
                             .lastInsertId;
  betriebe::eingang::NeuesIncomingInvoiceRepository(e.u.db, "").Book(zweite, 1);
  const int64_t z2 = e.zeile(-1300, "RE-89");
  const std::string liste = e.eigen.get("/finance/bank-import?tab=outgoing").body;
  EXPECT_TRUE(enthaelt(liste, "Überzahlung 110,00 € – der Mehrbetrag steht als Erstattung des Lieferanten offen"))
      << liste;
  EXPECT_TRUE(enthaelt(liste, "name=\"proposal_id\" value=\"" + std::to_string(zweite) +
                                  "\"><input type=\"hidden\" name=\"confirm_overpayment\" value=\"1\">"));
  r = e.eigen.postForm("/finance/bank-import/quick",
                       formular({{"quick_action", "proposal_auto"}, {"tx_id", std::to_string(z2)}, {"_ajax", "1"},
                                 {"proposal_kind", "liability"}, {"proposal_id", std::to_string(zweite)},
                                 {"confirm_overpayment", "1"}}));
  EXPECT_TRUE(enthaelt(r.body, "\"ok\":true")) << r.body;
  EXPECT_EQ(e.offen(zweite), "-11000 paid");
  EXPECT_EQ(e.zeilenStand(z2).substr(0, 6), "booked");
}

TEST(BankLieferantengutschrift, UeberzahlungNachBestaetigung) {
  testbasis::Umgebung u;
  ueberzahlungAusZeile(u);
}

TEST(BankLieferantengutschrift, UeberzahlungNachBestaetigungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_bankuez");
  ueberzahlungAusZeile(u);
}

TEST(BankLieferantengutschrift, ErstattungAusKontobewegung) {
  testbasis::Umgebung u;
  gutschriftAusZeile(u);
}

TEST(BankLieferantengutschrift, ErstattungAusKontobewegungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_bankgs");
  gutschriftAusZeile(u);
}

}  // namespace
}  // namespace kh::web::banktest
