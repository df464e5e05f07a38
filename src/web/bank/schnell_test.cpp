/*
 * Drives the quick actions of the bank import end to end: a test puts a statement line into a
 * fresh database, posts the form as a browser user and then compares the answer with what the
 * tables hold. Answers are matched on fragments of their text, so a changed message or JSON key
 * breaks tests here as well. The account lookup is called directly on the server object instead.
 * The last test reads the rendered import page and checks which open invoices it offers for a line
 * of a given amount and day.
 */
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang.h"
#include "web/bank/bestaetigen_testbasis.h"
#include "web/bank/schnell.h"

namespace kh::web::banktest {
namespace {

// Tests create this as a local variable instead of using TEST_F, which lets one test build several
// independent instances.
struct Schnell : Bestaetigen {
  // Takes the fields by value because it appends to them. With _ajax set the handler answers 200
  // with JSON, even for a refusal; without it a redirect comes back, as the form case further down
  // shows.
  Antwort schnell(Browser& b, int64_t zeileID, std::vector<std::pair<std::string, std::string>> felder) {
    felder.emplace_back("tx_id", std::to_string(zeileID));
    felder.emplace_back("_ajax", "1");
    return b.postForm("/finance/bank-import/quick", formular(felder));
  }
  // Account ids are assigned by the database, so tests name accounts by their number and look the
  // id up.
  int64_t kontoNr(const std::string& nr) {
    return zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr});
  }
};

// The manual booking with VAT: the rate splits the gross, typed amounts
// must add up within two cents, and every refusal books nothing.
TEST(BankSchnell, ManuelleBuchungMitSteuer) {
  // One posted form and its outcome. In betrieb, "a" stands for the fixture's business and an
  // empty text sends none. At 19 %, 119.00 splits into 100.00 and 19.00, while 0.01 leaves a tax
  // of about 0.0016, which rounds to nothing and is refused. Typed amounts of 100.00 and 19.00
  // make 119.00: a line of 119.02 is still accepted, one of 119.03 is not.
  struct Fall {
    double betrag;
    std::string satz, netto, ust, betrieb;
    const char* erwartet;  // part of the message
    double steuer;         // VAT booked; -1 when refused
  } faelle[] = {
      {-119.00, "19", "", "", "a", "Buchung erstellt.", 19.00},
      {-0.01, "19", "", "", "a",
       "Fehler: Es ergibt sich kein Steuerbetrag (Steuersatz 19 %, Bruttobetrag 0,01 €) – bitte die Steuerangaben "
       "ergänzen oder die Steuerfunktion für diese Buchung deaktivieren.",
       -1},
      {-119.02, "", "100,00", "19,00", "a", "Buchung erstellt.", 19.00},
      {-119.03, "", "100,00", "19,00", "a", "Fehler: Brutto muss der Summe aus Netto und Umsatzsteuer entsprechen.", -1},
      {-119.00, "", "", "", "a",
       "Fehler: Die Steuerfunktion ist aktiviert, aber es ist kein Steuersatz größer 0 % gewählt und auch kein "
       "Steuerbetrag eingetragen",
       -1},
      {-119.00, "19", "", "", "", "Fehler: Bitte einen Betrieb auswählen.", -1},
  };
  for (const auto& f : faelle) {
    // A new fixture for each row, because the sums and counts below run over the whole bookings
    // table and would otherwise include earlier rows.
    Schnell u;
    const int64_t z = u.zeile(f.betrag, "Büromaterial");
    const int64_t vorher = u.buchungen();
    // The amounts are negative, so the typed account is the debit side and the bank the credit
    // side. The VAT account is sent just for rows without a rate; with a rate the handler has to
    // find it from the mode and the rate.
    auto a = u.schnell(u.chef, z,
                       {{"quick_action", "manual_booking"}, {"debit_account_input", "4930"}, {"enable_vat", "1"},
                        {"vat_rate", f.satz}, {"net_amount", f.netto}, {"vat_amount", f.ust},
                        {"vat_booking_mode", "input"},
                        {"vat_account_id", f.satz.empty() ? std::to_string(u.kontoNr("1576")) : std::string()},
                        {"betrieb_id", f.betrieb == "a" ? std::to_string(u.a) : std::string()}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(enthaelt(a.body, f.erwartet)) << f.betrag << ": " << a.body;
    // A refusal must leave no trace: the same number of bookings as before, and a line that is
    // still new and can be tried again.
    if (f.steuer < 0) {
      EXPECT_EQ(u.buchungen(), vorher) << f.betrag;
      EXPECT_EQ(u.status(z), "new");
      continue;
    }
    EXPECT_EQ(u.status(z), "booked");
    // The bank moves by the statement amount, not by the typed sum: for the 119.02 row the balance
    // is -119.02, although net and VAT add up to 119.00.
    EXPECT_NEAR(u.bankSaldo(), f.betrag, 1e-9);
    // SUM over no rows is NULL; COALESCE turns that into 0, so a missing VAT booking fails the
    // comparison instead of the read.
    EXPECT_NEAR(u.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `is_vat_booking` = 1")
                    .get<double>(0),
                f.steuer, 1e-9);
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` = ? AND `source_type` = 'bank_import' "
                     "AND `is_vat_booking` = 0",
                     {u.kontoNr("4930")}),
              1);
  }
}

TEST(BankSchnell, AktionenUndAntworten) {
  Schnell u;
  const int64_t z = u.zeile(-20, "Porto");
  auto a = u.schnell(u.chef, z, {{"quick_action", "ignore"}});
  EXPECT_TRUE(enthaelt(a.body, "\"ok\":true")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "\"ignored\":true"));
  EXPECT_EQ(u.status(z), "ignored");
  a = u.schnell(u.chef, z, {{"quick_action", "unignore"}});
  EXPECT_TRUE(enthaelt(a.body, "Ignorierung aufgehoben.")) << a.body;
  EXPECT_EQ(u.status(z), "new");
  // An unknown action is no error: the answer is an info with an empty message.
  a = u.schnell(u.chef, z, {{"quick_action", "quatsch"}});
  EXPECT_TRUE(enthaelt(a.body, "\"type\":\"info\",\"message\":\"\"")) << a.body;
  a = u.schnell(u.chef, 99999, {{"quick_action", "ignore"}});
  EXPECT_TRUE(enthaelt(a.body, "Transaktion nicht gefunden.")) << a.body;

  // A booked line answers the warning for every action, ignore included.
  const int64_t re = u.rechnung("RE-Q1", u.a);
  const int64_t ein = u.zeile(119, "RE-Q1");
  // The selection carries kind and id in one value, such as "receivable:12".
  a = u.schnell(u.chef, ein, {{"quick_action", "receivable_auto"}, {"receivable_selection", "receivable:" + std::to_string(re)}});
  EXPECT_TRUE(enthaelt(a.body, "Zahlung wurde automatisch verbucht.")) << a.body;
  EXPECT_EQ(u.feld(re, "status"), "paid");
  a = u.schnell(u.chef, ein, {{"quick_action", "ignore"}});
  EXPECT_TRUE(enthaelt(a.body, "\"already\":true")) << a.body;
  EXPECT_EQ(u.status(ein), "booked");

  // A target of a business the user may not act on: refused, nothing booked.
  const int64_t fremd = u.rechnung("RE-Q9", u.fremd);
  // The amount is positive here, so the manual variant below names a credit account, with the bank
  // on the debit side.
  const int64_t z2 = u.zeile(119, "RE-Q9");
  const int64_t vorher = u.buchungen();
  for (const auto& felder : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"quick_action", "proposal_auto"}, {"proposal_kind", "receivable"}, {"proposal_id", std::to_string(fremd)}},
           {{"quick_action", "receivable_auto"}, {"receivable_selection", "receivable:" + std::to_string(fremd)}},
           {{"quick_action", "manual_booking"}, {"credit_account_input", "8400"}, {"betrieb_id", std::to_string(u.fremd)}}}) {
    a = u.schnell(u.eigen, z2, felder);
    EXPECT_TRUE(enthaelt(a.body, "Berechtigung")) << a.body;
  }
  // Checked once after all three attempts, so a booking left behind by any of them shows up.
  EXPECT_EQ(u.buchungen(), vorher);
  EXPECT_EQ(u.feld(fremd, "status"), "open");

  // The form answer goes back to the tab and page, with sorted keys; an
  // off-site return target is ignored.
  auto r = u.chef.postForm("/finance/bank-import/quick",
                           formular({{"tx_id", std::to_string(z)}, {"quick_action", "ignore"}, {"back_tab", "booked"},
                                     {"back_page", "3"}, {"return_to", "//evil.example/"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/finance/bank-import?page=3&tab=booked");
  // The same action sent as a raw body, without going through formular, is rejected with 403.
  EXPECT_EQ(u.chef.post("/finance/bank-import/quick", "tx_id=1&quick_action=ignore").status, 403);
}

TEST(BankSchnell, KontoAusEingabe) {
  Schnell u;
  const int64_t id = u.kontoNr("4930");
  const std::string name = u.wert("SELECT `name` FROM `chart_of_accounts` WHERE `id` = ?", {id});
  // The number alone, the number with other text behind it, the label in capitals, and the bare
  // name with blanks around it must all lead to the same account. The fallback of -1 cannot be
  // mistaken for an id, so a miss is visible.
  for (const std::string& text : std::vector<std::string>{"4930", "4930 Büro", "4930 " + toUpper(name), " " + name + " "})
    EXPECT_EQ(bankImportResolveAccountIDFromInput(*u.srv, text, -1), id) << text;
  EXPECT_EQ(bankImportResolveAccountIDFromInput(*u.srv, "gibt es nicht", 7), 7);
  EXPECT_EQ(bankImportResolveAccountIDFromInput(*u.srv, "", 7), 7);
}

TEST(BankSchnell, BelegeUndPapierNummern) {
  Schnell u;
  const int64_t z = u.zeile(-50, "Tankstelle");
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  auto a = mehrteilig(u.chef, "/finance/bank-import/quick",
                      {{"tx_id", std::to_string(z)}, {"quick_action", "manual_booking"}, {"_ajax", "1"},
                       {"debit_account_input", "4930"}, {"betrieb_id", std::to_string(u.a)}},
                      "receipt[]", "quittung.pdf", pdf);
  EXPECT_TRUE(enthaelt(a.body, "Buchung erstellt. Belege wurden übernommen.")) << a.body;
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `receipts`"), 1);

  // An HTML page named .png is not stored, and the answer says so.
  const int64_t z2 = u.zeile(-30, "Kiosk");
  a = mehrteilig(u.chef, "/finance/bank-import/quick",
                 {{"tx_id", std::to_string(z2)}, {"quick_action", "manual_booking"}, {"_ajax", "1"},
                  {"debit_account_input", "4930"}, {"betrieb_id", std::to_string(u.a)}},
                 "receipt[]", "bild.png", "<html><script>alert(1)</script></html>");
  EXPECT_TRUE(enthaelt(a.body, "\"type\":\"warning\"")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Nicht gespeichert: „bild.png“")) << a.body;
  // A rejected receipt does not undo the booking; the user gets a warning and the line stays
  // booked. The one receipt counted next is the PDF from above.
  EXPECT_EQ(u.status(z2), "booked");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `receipts`"), 1);

  // The requested count is held between 1 and 50: 0 and -4 give one number, 80 gives fifty.
  for (const auto& [anzahl, erwartet] : std::vector<std::pair<std::string, size_t>>{{"0", 1}, {"-4", 1}, {"3", 3}, {"80", 50}}) {
    auto p = u.chef.get("/finance/paper-receipt-preview?count=" + anzahl + "&booking_date=2026-03-04&credit_account_id=" +
                        std::to_string(u.bank));
    ASSERT_EQ(p.status, 200);
    size_t n = 0;
    // Counts the commas up to the closing bracket; three numbers have two commas, hence n + 1
    // below. This relies on no number containing a comma or a bracket itself.
    for (size_t i = p.body.find("\"numbers\":["); i != std::string::npos && p.body[i] != ']'; ++i)
      if (p.body[i] == ',') ++n;
    EXPECT_TRUE(enthaelt(p.body, "\"ok\":true")) << p.body;
    EXPECT_EQ(n + 1, erwartet) << anzahl << ": " << p.body;
  }
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// The open items offered for a line: supplier invoices within 2 % (at
// most 50.00, at least 0.02) of money out, sales invoices exactly or after
// a running cash discount for money in; only of the user's businesses.
TEST(BankOptionen, ToleranzUndSkonto) {
  Schnell u;
  // Booked ones through the booking, so that the ledger owes what they ask.
  auto eingang = [&](const std::string& nr, double offen, bool buchen = true) {
    const int64_t id =
        u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `source_format`, `vendor_name`, `invoice_number`, "
                  "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `paid_amount`, `status`, `currency`, "
                  "`main_db_expense_account_id`) VALUES (?, 'manual', 'Lieferant', ?, '2026-03-01', ?, 0, ?, 0, 'new', "
                  "'EUR', ?)",
                  {u.a, nr, offen, offen, buchen ? db::Value(u.kontoNr("4930")) : db::Value()})
            .lastInsertId;
    // Booking needs the expense account set above. ER-N gets neither, which is why its option
    // later carries both the "not booked" and the "account missing" remark.
    if (buchen) betriebe::eingang::NeuesIncomingInvoiceRepository(u.db, "").Book(id, 1);
    return id;
  };
  eingang("ER-1015", 101.50);
  eingang("ER-1025", 102.50);
  eingang("ER-3050", 3050.00);
  eingang("ER-3060", 3060.00);
  eingang("ER-N", 100.40, false);
  const int64_t skonto = u.rechnung("RE-SK", u.a, 84.03);  // 100.00 gross
  // The invoice is dated 2 March, so 14 days of discount run to 16 March: a payment on the 4th is
  // inside, one on the 20th outside.
  u.db.exec("UPDATE `documents` SET `skonto_pct` = 2, `skonto_days` = 14 WHERE `id` = ?", {skonto});
  u.rechnung("RE-98", u.a, 82.35);  // 98.00 gross (82.35 × 1.19 = 97.9965)
  u.rechnung("RE-FREMD", u.fremd, 82.35);
  // Adds a line, loads the page and returns that line's card. The line is deleted again so that
  // later calls do not find it on the page.
  auto optionen = [&](double betrag, const std::string& tag) {
    const int64_t z = u.zeile(betrag, "x");
    u.db.exec("UPDATE `bank_import_transactions` SET `transaction_date` = ? WHERE `id` = ?", {tag, z});
    auto seite = u.eigen.get("/finance/bank-import?tab=" + std::string(betrag < 0 ? "outgoing" : "incoming"));
    const std::string b = seite.body;
    // The options of that line's card only.
    const auto a = b.find("data-id=\"" + std::to_string(z) + "\" data-bank-konto");
    // Starts behind the match to find the next card, where this one ends. For the last card there
    // is none, and the text runs to the end of the page.
    const auto e = b.find("class=\"card mb-2 bankzeile", a + 10);
    std::string karte = b.substr(a, e == std::string::npos ? std::string::npos : e - a);
    u.db.exec("DELETE FROM `bank_import_transactions` WHERE `id` = ?", {z});
    return karte;
  };
  // 2 % of 100.00 allows 2.00: 101.50 is 1.50 off and offered, 102.50 is 2.50 off and not.
  std::string c = optionen(-100.00, "2026-03-04");
  EXPECT_TRUE(enthaelt(c, "Eingangsrechnung ER-1015 vom 01.03.2026 · Lieferant · 101,50 € · Betrag weicht um 1,50 € ab"))
      << c;
  EXPECT_FALSE(enthaelt(c, "ER-1025"));
  EXPECT_TRUE(enthaelt(c, "ER-N vom 01.03.2026 · Lieferant · 100,40 € (noch nicht gebucht)")) << c;
  EXPECT_TRUE(enthaelt(c, "· Aufwandskonto fehlt"));
  // 2 % of 3000.00 would be 60.00 and let ER-3060 in; the cap leaves 50.00, which ER-3050 meets
  // exactly.
  c = optionen(-3000.00, "2026-03-04");
  EXPECT_TRUE(enthaelt(c, "ER-3050")) << c;
  EXPECT_FALSE(enthaelt(c, "ER-3060"));  // 60.00 off: beyond the cap of 50.00
  // Two invoices fit 98.00: RE-98 by its full amount, and RE-SK because 100.00 less 2 % is 98.00.
  c = optionen(98.00, "2026-03-04");
  EXPECT_TRUE(enthaelt(c, "Rechnung RE-98 vom 02.03.2026 · ")) << c;
  EXPECT_TRUE(enthaelt(c, "Rechnung RE-SK vom 02.03.2026")) << c;
  EXPECT_TRUE(enthaelt(c, "· Skonto 2,00 % (2,00 € Abzug)"));
  EXPECT_LT(c.find("RE-98"), c.find("RE-SK"));  // the exact one first
  EXPECT_FALSE(enthaelt(c, "RE-FREMD"));        // another business's invoice is offered to nobody else
  c = optionen(98.00, "2026-03-20");            // after the discount period
  EXPECT_FALSE(enthaelt(c, "RE-SK")) << c;
}

}  // namespace
}  // namespace kh::web::banktest
