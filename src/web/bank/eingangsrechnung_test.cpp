#include <gtest/gtest.h>

#include "finance/bankimport/abgleich.h"
#include "finance/eingang_offen.h"
#include "pdfreader/pdfreader_testbasis.h"
#include "schema/spalten.h"
#include "web/bank/bestaetigen_testbasis.h"
#include "uploadpath/uploadpath.h"
#include "web/bank/eingangsrechnung.h"

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>

namespace kh::web::banktest {
namespace {

struct Eingang : Bestaetigen {
  int64_t lieferant = 0, aufwand = 0;
  Eingang() {
    lieferant = db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `iban`) VALUES "
                        "('K-900', '', '', 'Papier Paul GmbH', 'DE44 5001 0517 5407 3249 31')")
                    .lastInsertId;
    aufwand = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'");
  }
  int64_t ausgang(double betrag) {
    return db
        .exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
              "`creditor_iban`, `reference`, `status`) VALUES (?, '2026-03-04', ?, 'Papier Paul GmbH', "
              "'DE44500105175407324931', 'RG 77', 'new')",
              {lauf, betrag})
        .lastInsertId;
  }
  Antwort erfassen(Browser& b, int64_t zeile, std::vector<std::pair<std::string, std::string>> felder) {
    felder.emplace_back("tx_id", std::to_string(zeile));
    felder.emplace_back("_ajax", "1");
    return b.postForm("/finance/bank-import/incoming-invoice", formular(felder));
  }
};

// The invoice against the payment of 119.00: a full payment, a partial one
// above, refusals below and for impossible VAT; every
// refusal leaves no invoice and no booking.
TEST(BankEingangsrechnung, BetragGegenZahlung) {
  struct Fall {
    std::string brutto, netto, st19, weitere, satz;
    const char* erwartet;
    bool gebucht;
    const char* status;
  } faelle[] = {
      {"119,00", "100,00", "19,00", "", "", "angelegt, gebucht und mit der Zahlung verknüpft.", true, "paid"},
      // an amount of more places than the column keeps is refused, not rounded
      {"119,004", "100,00", "19,00", "", "", "„Brutto“: «119,004» hat zu viele Nachkommastellen (höchstens 2).", false,
       ""},
      {"118,99", "99,99", "19,00", "", "", "Der Rechnungsbetrag (118,99 €) ist kleiner als die Zahlung (119,00 €)", false, ""},
      {"200,00", "168,07", "31,93", "", "", "die Zahlung von 119,00 € ist eine Teilzahlung – offen bleiben 81,00 €.", true,
       "booked"},
      {"130,00", "100,00", "150,00", "", "", "Die Umsatzsteuer ist höher als der Bruttobetrag", false, ""},
      {"", "100,00", "19,00", "", "", "angelegt, gebucht", true, "paid"},
      {"124,00", "100,00", "19,00", "5,00", "", "Bitte zum weiteren USt-Betrag den Steuersatz angeben.", false, ""},
  };
  for (const auto& f : faelle) {
    Eingang u;
    const int64_t z = u.ausgang(-119);
    const int64_t vorher = u.buchungen();
    auto a = u.erfassen(u.chef, z,
                        {{"betrieb_id", std::to_string(u.a)}, {"contact_id", std::to_string(u.lieferant)},
                         {"expense_account_id", std::to_string(u.aufwand)}, {"invoice_number", "RG 77"},
                         {"invoice_date", "2026-03-01"}, {"total_net", f.netto}, {"tax_19", f.st19},
                         {"tax_other", f.weitere}, {"tax_other_rate", f.satz}, {"total_gross", f.brutto}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(enthaelt(a.body, f.erwartet)) << f.brutto << ": " << a.body;
    if (!f.gebucht) {
      EXPECT_EQ(u.buchungen(), vorher) << f.brutto;
      EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `incoming_invoices`"), 0) << f.brutto;
      EXPECT_EQ(u.status(z), "new");
      continue;
    }
    EXPECT_EQ(u.status(z), "booked") << f.brutto;
    EXPECT_EQ(u.wert("SELECT `status` FROM `incoming_invoices`"), f.status) << f.brutto;
    EXPECT_NEAR(u.bankSaldo(), -119.0, 1e-9) << f.brutto;
  }
}

// A final e-invoice of 11.900,00 that names 2.380,00 as paid before it (its
// down payment not held yet), booked and paid from a line through either
// door: the line of its amount due pays what the file asks, a smaller one
// pays a part; the input VAT of the whole work, the bank only what the line
// carries. The ledger still owes what the file counts as paid until that
// down payment is held: the invoice stays open there.
TEST(BankEingangsrechnung, SchlussrechnungMitAnzahlung) {
  struct Fall {
    bool formular;
    double zeile;
    const char* status;
    int64_t offen;
  } faelle[] = {{true, 9520, "booked", 0}, {true, 5000, "booked", 452000}, {false, 9520, "booked", 0},
                {false, 5000, "booked", 452000}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.formular ? "Formular " : "Vorschlag ") + std::to_string(f.zeile));
    Eingang u;
    const int64_t id =
        u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `contact_id`, `vendor_name`, `invoice_number`, "
                  "`invoice_date`, `source_format`, `xml_path`, `status`, `invoice_kind`, `total_net`, `total_tax`, "
                  "`total_gross`, `paid_amount`, `prepaid_amount`, `main_db_expense_account_id`) VALUES (?, ?, "
                  "'Papier Paul GmbH', 'SR-1', '2026-03-01', 'xrechnung_ubl', 'sr-1.xml', 'new', 'final', 10000, 1900, "
                  "11900, 2380, 2380, ?)",
                  {u.a, u.lieferant, u.aufwand})
            .lastInsertId;
    u.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
              "`tax_category`) VALUES (?, 19, 10000, 1900, 'S')",
              {id});
    const int64_t z = u.ausgang(-f.zeile);
    if (f.formular) {
      auto a = u.erfassen(u.chef, z,
                          {{"betrieb_id", std::to_string(u.a)}, {"incoming_id", std::to_string(id)},
                           {"contact_id", std::to_string(u.lieferant)}, {"expense_account_id", std::to_string(u.aufwand)}});
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_TRUE(enthaelt(a.body, f.offen ? "ist eine Teilzahlung – offen bleiben 4520,00 €."
                                           : "angelegt, gebucht und mit der Zahlung verknüpft."))
          << a.body;
    } else {
      auto a = u.bestaetigen(u.chef, z, "incoming_invoice_unbooked", id);
      ASSERT_EQ(a.status, 303) << a.body;
      EXPECT_FALSE(enthaelt(a.ziel(), "error=")) << a.ziel();
    }
    EXPECT_EQ(u.status(z), "booked");
    EXPECT_EQ(u.wert("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}), f.status);
    EXPECT_EQ(std::llround(u.db.queryRow("SELECT `total_gross` - `paid_amount` FROM `incoming_invoices` WHERE `id` = ?",
                                         {id})
                               .get<double>(0) *
                           100),
              f.offen);
    EXPECT_NEAR(u.bankSaldo(), -f.zeile, 1e-9);
    EXPECT_NEAR(u.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `debit_account_id` = ? AND "
                              "`is_vat_booking` = 1",
                              {u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1576'")})
                    .get<double>(0),
                1900, 1e-9);
  }
}

// The same final invoice with 2 % cash discount: the line of its amount due
// less the discount (9.329,60) is proposed while the term runs, booked and
// paid with the discount on the amount due; after the term, and for the
// gross, nothing is proposed.
TEST(BankEingangsrechnung, SchlussrechnungMitAnzahlungUndSkonto) {
  struct Fall {
    const char* frist;
    double zeile;
    bool vorgeschlagen;
  } faelle[] = {{"2026-03-10", 9329.60, true}, {"2026-03-10", 9520, true}, {"2026-03-03", 9329.60, false},
                {"2026-03-10", 11900, false}, {"2026-03-10", 9329.60 - 0.02, false}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.frist) + " " + std::to_string(f.zeile));
    Eingang u;
    const int64_t id =
        u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `contact_id`, `vendor_name`, `invoice_number`, "
                  "`invoice_date`, `source_format`, `xml_path`, `status`, `invoice_kind`, `total_net`, `total_tax`, "
                  "`total_gross`, `paid_amount`, `prepaid_amount`, `main_db_expense_account_id`, `skonto_pct`, "
                  "`skonto_date`) VALUES (?, ?, 'Papier Paul GmbH', 'SR-1', '2026-03-01', 'xrechnung_ubl', "
                  "'sr-1.xml', 'new', 'final', 10000, 1900, 11900, 2380, 2380, ?, 2, ?)",
                  {u.a, u.lieferant, u.aufwand, f.frist})
            .lastInsertId;
    u.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
              "`tax_category`) VALUES (?, 19, 10000, 1900, 'S')",
              {id});
    const int64_t z = u.ausgang(-f.zeile);
    const auto t = u.srv->BankImports->GetTransaction(z);
    const auto v = finance::SuggestUnbookedIncomingMatchKontext(t.Reference.value_or(""), t.CounterpartyName(),
                                                                "", u.srv->OpenItems->UnbookedIncoming(u.a), t.Amount,
                                                                t.TransactionDate);
    EXPECT_EQ(v.has_value() && v->TargetID == id, f.vorgeschlagen);
    if (!f.vorgeschlagen) continue;
    auto a = u.bestaetigen(u.chef, z, "incoming_invoice_unbooked", id);
    ASSERT_EQ(a.status, 303) << a.body;
    EXPECT_FALSE(enthaelt(a.ziel(), "error=")) << a.ziel();
    // Settled as the file asks; the down payment it counts is not held yet.
    EXPECT_EQ(u.wert("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}), "booked");
    EXPECT_NEAR(u.wert("SELECT `open_amount` FROM `incoming_invoices` WHERE `id` = ?", {id}).empty() ? -1 :
                    u.db.queryRow("SELECT `open_amount` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<double>(0),
                2380, 1e-9);
    EXPECT_NEAR(u.bankSaldo(), -f.zeile, 1e-9);
    // The discount the ledger holds: 2 % of 9.520,00, its VAT at 19 %.
    const double skonto = f.zeile < 9520 ? 190.40 : 0;
    auto haben = [&](const char* nr) {
      return u.db
          .queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `credit_account_id` = ? AND `source_type` "
                    "LIKE 'incoming_invoice_skonto%'",
                    {u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr})})
          .get<double>(0);
    };
    EXPECT_NEAR(haben("3730") + haben("1576"), skonto, 1e-9);
    EXPECT_NEAR(haben("1576"), skonto > 0 ? 30.40 : 0, 1e-9);
  }
}

// An unbooked down payment of 5.950,00 the lines name by its number: the
// bank proposals offer it as its payment form takes it, in full, in part,
// and less what a credit note took off before its money; never above what
// it asks. The proposal books the line's money on it.
struct AnzahlungsBank : Bestaetigen {
  explicit AnzahlungsBank(const testutil::MariaDBServer* m) : Bestaetigen(m) {}
};
using UngebuchteAnzahlung = testbasis::AufBeidenDatenbanken<AnzahlungsBank>;

TEST_P(UngebuchteAnzahlung, BankvorschlagWieDasZahlungsformular) {
  AnzahlungsBank& u = stand();
  const int64_t aufwand = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4930'");
  struct Fall {
    const char* nummer;
    double gutschrift, zeile;
    bool vorgeschlagen;
    const char* status;
    int64_t offen;  // cents still to be paid afterwards (not booked: what it asks)
    const char* gutschriftTag = "2026-03-02";
  } faelle[] = {{"AZ-1", 0, 5950, true, "paid", 0},
                {"AZ-2", 0, 2380, true, "booked", 357000},
                {"AZ-3", 1190, 4760, true, "paid", 0},
                {"AZ-4", 1190, 5950, false, "new", 476000},
                {"AZ-5", 0, 6000, false, "new", 595000},
                // The money of a day before the credit note: on its day the
                // down payment asked 5.950,00; the credit note then takes
                // the 950,00 left unpaid and leaves 240,00 due back.
                {"AZ-6", 1190, 5000, true, "paid", 0, "2026-03-10"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.nummer);
    const int64_t id =
        u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                  "`status`, `invoice_kind`, `total_net`, `total_tax`, `total_gross`, `paid_amount`, "
                  "`main_db_expense_account_id`, `source_format`) VALUES (?, 'Dachdecker KG', ?, '2026-03-01', 'new', "
                  "'down_payment', 5000, 950, 5950, 0, ?, 'manual')",
                  {u.a, f.nummer, aufwand})
            .lastInsertId;
    u.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
              "`tax_category`) VALUES (?, 19, 5000, 950, 'S')",
              {id});
    // Booked before the money, without postings, and set off: as booking
    // writes it, settled by what the unpaid rest took.
    if (f.gutschrift > 0)
      u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`status`, `total_net`, `total_tax`, `total_gross`, `paid_amount`, `cancels_invoice_id`, "
                "`credit_note_settled`, `source_format`) VALUES (?, 'Dachdecker KG', ?, ?, 'paid', ?, ?, "
                "?, ?, ?, 1, 'manual')",
                {u.a, std::string("GS-") + f.nummer, std::string(f.gutschriftTag), -f.gutschrift / 1.19,
                 -f.gutschrift + f.gutschrift / 1.19, -f.gutschrift, f.gutschrift, id});
    // The figure the down payment keeps follows, as in the booking's own
    // transaction.
    u.db.transaction([&](db::Tx& tx) { finance::EingangOffenNachtragen(tx, {id}); });
    const int64_t z =
        u.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
                  "`reference`, `status`) VALUES (?, '2026-03-04', ?, 'Dachdecker KG', ?, 'new')",
                  {u.lauf, -f.zeile, std::string("Anzahlung ") + f.nummer})
            .lastInsertId;
    const auto t = u.srv->BankImports->GetTransaction(z);
    const auto v = finance::SuggestUnbookedIncomingMatchKontext(t.Reference.value_or(""), t.CounterpartyName(), "",
                                                                u.srv->OpenItems->UnbookedIncoming(u.a), t.Amount,
                                                                t.TransactionDate);
    EXPECT_EQ(v.has_value() && v->TargetID == id, f.vorgeschlagen);
    if (f.vorgeschlagen) {
      EXPECT_EQ(std::llround(v->OpenAmount * 100), std::llround(f.zeile * 100));
      auto a = u.bestaetigen(u.chef, z, "incoming_invoice_unbooked", id);
      ASSERT_EQ(a.status, 303) << a.body;
      EXPECT_FALSE(enthaelt(a.ziel(), "error=")) << a.ziel();
      EXPECT_EQ(u.status(z), "booked");
    }
    EXPECT_EQ(u.wert("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}), f.status);
    EXPECT_EQ(std::llround(finance::EingangNochZuZahlen(u.db, id) * 100), f.offen);
  }
}

INSTANTIATE_TEST_SUITE_P(Beide, UngebuchteAnzahlung, ::testing::Bool(), testbasis::datenbankName);

// A typed invoice number or booking reference longer than its column is
// refused with the field's limit before anything is stored (MariaDB would
// refuse the row); one at the limit is taken whole.
TEST(BankEingangsrechnung, TexteMitDerLaengeIhrerSpalte) {
  const int64_t n = schema::Spaltenlaenge("incoming_invoices", "invoice_number");
  ASSERT_GT(n, 0);
  for (const int64_t laenge : {n + 1, n}) {
    Eingang u;
    const int64_t z = u.ausgang(-119);
    const std::string nummer(size_t(laenge), 'R');
    auto a = u.erfassen(u.chef, z,
                        {{"betrieb_id", std::to_string(u.a)}, {"contact_id", std::to_string(u.lieferant)},
                         {"expense_account_id", std::to_string(u.aufwand)}, {"invoice_number", nummer},
                         {"invoice_date", "2026-03-01"}, {"total_net", "100,00"}, {"tax_19", "19,00"},
                         {"total_gross", "119,00"}});
    ASSERT_EQ(a.status, 200) << a.body;
    if (laenge > n) {
      EXPECT_TRUE(enthaelt(a.body, "Rechnungsnummer: höchstens " + std::to_string(n) + " Zeichen")) << a.body;
      EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `incoming_invoices`"), 0);
      EXPECT_EQ(u.status(z), "new");
    } else {
      EXPECT_EQ(u.wert("SELECT `invoice_number` FROM `incoming_invoices`"), nummer) << a.body;
      EXPECT_EQ(u.status(z), "booked");
    }
  }
  const int64_t m = schema::Spaltenlaenge("bookings", "reference");
  ASSERT_GT(m, 0);
  Eingang u;
  const int64_t z = u.ausgang(-50);
  const int64_t vorher = u.buchungen();
  auto a = u.chef.postForm("/finance/bank-import/quick",
                           formular({{"tx_id", std::to_string(z)}, {"quick_action", "manual_booking"}, {"_ajax", "1"},
                                     {"debit_account_input", "4930"}, {"betrieb_id", std::to_string(u.a)},
                                     {"reference", std::string(size_t(m + 1), 'x')}}));
  EXPECT_TRUE(enthaelt(a.body, "Referenz: höchstens " + std::to_string(m) + " Zeichen")) << a.body;
  EXPECT_EQ(u.buchungen(), vorher);
  EXPECT_EQ(u.status(z), "new");
}

// A supplier typed by hand is kept as a contact with the typed fields and
// becomes the invoice's; the direct debit of the line is remembered at it.
// A refused form leaves no contact behind.
TEST(BankEingangsrechnung, NeuerLieferantMitLastschrift) {
  Eingang u;
  const int64_t z = u.ausgang(-119);
  u.db.exec("UPDATE `bank_import_transactions` SET `creditor_name` = 'Druckerei Neu', `creditor_iban` = "
            "'DE02120300000000202051', `mandate_id` = 'M-DRUCK-1', `sepa_creditor_id` = 'DE98ZZZ09999999999' WHERE "
            "`id` = ?",
            {z});
  std::vector<std::pair<std::string, std::string>> felder = {
      {"betrieb_id", std::to_string(u.a)}, {"vendor_manual", "1"}, {"v_company", "Druckerei Neu GmbH"},
      {"v_street", "Am Hafen"}, {"v_house_number", "3"}, {"v_zip", "20457"}, {"v_city", "Hamburg"},
      {"v_country", "de"}, {"v_email", "rechnung@druckerei.example"}, {"v_iban", ""},
      {"save_contact", "1"}, {"assign_creditor", "1"}, {"sepa_merken", "1"},
      {"expense_account_id", std::to_string(u.aufwand)},
      {"invoice_number", "DR-1"}, {"invoice_date", "2026-03-01"}, {"total_net", "100,00"}, {"tax_19", "19,00"},
      {"total_gross", "119,00"}};
  // Refused (no invoice number).
  auto ohne = felder;
  ohne.erase(std::find_if(ohne.begin(), ohne.end(), [](const auto& f) { return f.first == "invoice_number"; }));
  u.erfassen(u.chef, z, ohne);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `contacts` WHERE `company` = 'Druckerei Neu GmbH'"), 0);
  auto a = u.erfassen(u.chef, z, felder);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "angelegt, gebucht und mit der Zahlung verknüpft. Lieferant als Kontakt gespeichert."))
      << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Lastschrift am Lieferanten hinterlegt.")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, " Kreditor 7")) << a.body;
  const int64_t k = u.zahl("SELECT `id` FROM `contacts` WHERE `company` = 'Druckerei Neu GmbH'");
  ASSERT_GT(k, 0);
  EXPECT_EQ(u.wert("SELECT `city` || '|' || `zip_code` || '|' || `country` || '|' || `iban` || '|' || `salutation` || "
                   "'|' || `account_holder` FROM `contacts` WHERE `id` = " + std::to_string(k)),
            "Hamburg|20457|DE|DE02120300000000202051|Firma|Druckerei Neu");
  EXPECT_EQ(u.zahl("SELECT `contact_id` FROM `incoming_invoices` WHERE `invoice_number` = 'DR-1'"), k);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `contact_sepa_mandates` WHERE `contact_id` = " + std::to_string(k) +
                   " AND `mandate_reference` = 'M-DRUCK-1'"),
            1);
  EXPECT_EQ(u.status(z), "booked");
}

TEST(BankEingangsrechnung, RechteUndFremderBetrieb) {
  Eingang u;
  const int64_t z = u.ausgang(-50);
  std::vector<std::pair<std::string, std::string>> felder{
      {"contact_id", std::to_string(u.lieferant)}, {"expense_account_id", std::to_string(u.aufwand)},
      {"invoice_number", "X-1"}, {"total_net", "50,00"}, {"total_gross", "50,00"}};
  auto mit = [&](const std::string& betrieb) {
    auto f = felder;
    f.emplace_back("betrieb_id", betrieb);
    return f;
  };
  auto fb = u.erfassen(u.eigen, z, mit(std::to_string(u.fremd)));
  // Refused by the route's business check already, or by the handler.
  EXPECT_TRUE(fb.status == 403 || enthaelt(fb.body, "Bitte einen Betrieb wählen, für den Sie berechtigt sind."))
      << fb.status << fb.body;
  // A role without any business right reaches the bank line, as the bank
  // area has it for such a role, and like one of the line's business
  // without the right to incoming invoices is told what it lacks.
  u.benutzer("keiner", R"({"finance":true})");
  Browser keiner(u);
  ASSERT_EQ(keiner.anmelden("keiner").status, 303);
  auto kb = u.erfassen(keiner, z, felder);
  EXPECT_TRUE(enthaelt(kb.body, "fehlt die Berechtigung „Eingangsrechnungen“")) << kb.status << kb.body;
  u.benutzer("ohne", R"({"finance":true,"betriebe.unit.)" + std::to_string(u.a) + R"(":true})");
  Browser nurFinanz(u);
  ASSERT_EQ(nurFinanz.anmelden("ohne").status, 303);
  auto nf = u.erfassen(nurFinanz, z, felder);
  EXPECT_TRUE(enthaelt(nf.body, "fehlt die Berechtigung „Eingangsrechnungen“")) << nf.status << nf.body;
  EXPECT_EQ(nurFinanz.get("/finance/bank-import/incoming-invoice/konto?tx_id=" + std::to_string(z)).status, 403);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `incoming_invoices`"), 0);
  EXPECT_TRUE(enthaelt(u.erfassen(u.chef, u.zeile(50, "Eingang"), mit(std::to_string(u.a))).body,
                       "nur zu einem Geldausgang"));
  EXPECT_EQ(u.chef.post("/finance/bank-import/incoming-invoice", "tx_id=1&_ajax=1").status, 403);
}

TEST(BankEingangsrechnung, HochladenVerwerfenUndKontovorschlag) {
  Eingang u;
  const int64_t z = u.ausgang(-20);
  auto hoch = [&](Browser& b, const std::string& name, const std::string& inhalt) {
    return mehrteilig(b, "/finance/bank-import/incoming-invoice/upload",
                      {{"tx_id", std::to_string(z)}, {"betrieb_id", std::to_string(u.a)}}, "file", name, inhalt);
  };
  // A page named .png is no image: refused by its content.
  auto a = hoch(u.chef, "bild.png", "<html><body><script>alert(1)</script></body></html>");
  EXPECT_EQ(a.status, 415) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "„bild.png“")) << a.body;
  EXPECT_EQ(hoch(u.chef, "brief.docx", "PK\x03\x04 docx").status, 415);
  // A PNG twice: the second upload finds the first invoice.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');
  a = hoch(u.chef, "beleg.png", png);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "\"neu\":true")) << a.body;
  const int64_t id = u.zahl("SELECT MAX(`id`) FROM `incoming_invoices`");
  a = hoch(u.chef, "beleg-kopie.png", png);
  EXPECT_TRUE(enthaelt(a.body, "\"neu\":false")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Diese Datei ist bereits als Eingangsrechnung erfasst.")) << a.body;
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `incoming_invoices`"), 1);
  const std::string datei = u.wert("SELECT `pdf_path` FROM `incoming_invoices` WHERE `id` = ?", {id});
  EXPECT_TRUE(std::filesystem::exists(uploadpath::Resolve(u.srv->UploadsDir, datei))) << datei;

  // Only the uploader discards it, and its file goes with it.
  EXPECT_EQ(u.eigen.postForm("/finance/bank-import/incoming-invoice/verwerfen", "incoming_id=" + std::to_string(id)).status,
            409);
  EXPECT_EQ(u.chef.postForm("/finance/bank-import/incoming-invoice/verwerfen", "incoming_id=" + std::to_string(id)).status,
            200);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `incoming_invoices`"), 0);
  EXPECT_FALSE(std::filesystem::exists(uploadpath::Resolve(u.srv->UploadsDir, datei)));

  // The expense account of the supplier's earlier invoice, the supplier
  // found by the IBAN of the payment.
  auto k = u.chef.get("/finance/bank-import/incoming-invoice/konto?tx_id=" + std::to_string(z));
  EXPECT_EQ(k.status, 200);
  const int64_t frueher = u.ausgang(-30);
  ASSERT_TRUE(enthaelt(u.erfassen(u.chef, frueher,
                                  {{"betrieb_id", std::to_string(u.a)}, {"contact_id", std::to_string(u.lieferant)},
                                   {"expense_account_id", std::to_string(u.aufwand)}, {"invoice_number", "RG 1"},
                                   {"total_net", "30,00"}, {"total_gross", "30,00"}})
                           .body,
                       "\"ok\":true"));
  u.db.exec("UPDATE `betriebe` SET `main_db_expense_account_id` = NULL");
  k = u.chef.get("/finance/bank-import/incoming-invoice/konto?tx_id=" + std::to_string(z) + "&contact_id=0&betrieb_id=" + std::to_string(u.a));
  EXPECT_TRUE(enthaelt(k.body, "\"id\":" + std::to_string(u.aufwand))) << k.body;
  EXPECT_TRUE(enthaelt(k.body, "frühere Eingangsrechnung dieses Lieferanten")) << k.body;
  EXPECT_EQ(u.chef.get("/finance/bank-import/incoming-invoice/konto?tx_id=" + std::to_string(u.zeile(5, "rein"))).status,
            404);
}

// A plain PDF pre-fills the dialog from its text: the proposal's number, date
// and amounts, the source "pdf", the preview of the file; no positions.
TEST(BankEingangsrechnung, HochladenSchlaegtAusDemPdfTextVor) {
  Eingang u;
  const int64_t z = u.ausgang(-119);
  std::string zeilen;
  int y = 760;
  for (const char* t : {"Papierhaus Nord", "Rechnungsnummer: RE-2026-0815", "Rechnungsdatum: 02.03.2026",
                        "Nettobetrag 100,00", "Umsatzsteuer 19 % 19,00", "Gesamtbetrag 119,00"}) {
    zeilen += "BT /F1 11 Tf 72 " + std::to_string(y) + " Td (" + t + ") Tj ET\n";
    y -= 20;
  }
  const std::string pdf = pdfreader::testbasis::pdfAus(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
       "<< /Length " + std::to_string(zeilen.size()) + " >>\nstream\n" + zeilen + "endstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
  auto a = mehrteilig(u.chef, "/finance/bank-import/incoming-invoice/upload",
                      {{"tx_id", std::to_string(z)}, {"betrieb_id", std::to_string(u.a)}}, "file", "rechnung.pdf", pdf);
  ASSERT_EQ(a.status, 200) << a.body;
  const auto j = boost::json::parse(a.body).as_object();
  const auto& f = j.at("felder").as_object();
  EXPECT_EQ(j.at("quelle").as_string(), "pdf");
  EXPECT_FALSE(j.at("e_rechnung").as_bool());
  EXPECT_FALSE(j.at("weitere_saetze").as_bool());
  EXPECT_TRUE(j.at("positionen").as_array().empty());
  EXPECT_EQ(j.at("vorschau").at("art").as_string(), "pdf");
  EXPECT_EQ(f.at("invoice_number").as_string(), "RE-2026-0815");
  EXPECT_EQ(f.at("invoice_date").as_string(), "2026-03-02");
  EXPECT_DOUBLE_EQ(f.at("total_gross").to_number<double>(), 119);
  EXPECT_DOUBLE_EQ(f.at("tax_19").to_number<double>(), 19);
  // Nothing was stored from the proposal: the placeholder keeps its own number.
  EXPECT_TRUE(u.wert("SELECT `invoice_number` FROM `incoming_invoices` ORDER BY `id` DESC LIMIT 1").starts_with("NEU-"));
}

}  // namespace
}  // namespace kh::web::banktest
