// The PayPal pages through the real server: the account form with its
// secret, the import run's refusals, the lines of the older import (a
// proposal pays the line's amount; one line is booked once by eight
// requests at the same moment; a process killed in a bulk booking leaves
// each line booked with its booking or open).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "finance/provider/provider_secrets.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

// A PayPal account of the business with its ledger and fee accounts, and
// lines of the older import in one run.
struct AltImport {
  db::DB db;
  int64_t konto = 0, lauf = 0, betrieb = 0;
  // Writes the account first and then one import run under it, because the run row carries the
  // account's id and the lines made later carry both. The constructor inserts straight into the
  // tables, so a test starts with data that passed none of the web forms. A betriebID of 0 is used
  // where the lines belong to no business.
  AltImport(db::DB d, int64_t betriebID, int64_t guthaben, int64_t gebuehren) : db(std::move(d)), betrieb(betriebID) {
    konto = db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `paypal_email`, `chart_account_id`, "
                    "`expense_chart_account_id`, `is_active`) VALUES ('PayPal Shop', ?, 'shop@example.test', ?, ?, 1)",
                    {betriebID, guthaben, gebuehren})
                .lastInsertId;
    lauf = db.exec("INSERT INTO `paypal_imports` (`paypal_account_id`, `source_type`, `imported_at`) VALUES (?, 'csv', "
                   "'2026-03-05 09:00:00')",
                   {konto})
               .lastInsertId;
  }
  // Adds one open line and returns its id. The sign of the amount is the direction: -50 is money
  // paid out, 30 is money received. Fees are passed as negative numbers too, and 0 means the line
  // has no fee. Date, reference and status are the same for each line, so tests tell lines apart
  // by id and txID.
  int64_t zeile(double betrag, double gebuehr, const std::string& txID, const std::string& partei = "Kunde Eins") {
    return db
        .exec("INSERT INTO `paypal_import_transactions` (`import_id`, `paypal_account_id`, `paypal_transaction_id`, "
              "`transaction_date`, `amount`, `fee_amount`, `counterparty_name`, `reference`, `status`) VALUES (?, ?, ?, "
              "'2026-03-04 10:00:00', ?, ?, ?, 'Bestellung', 'new')",
              {lauf, konto, txID, betrag, gebuehr, partei})
        .lastInsertId;
  }
};

// Follows one account from creation through a second save to the pages that list it, then turns to
// a refused save and to a user without access to the business. The order matters: the count of one
// account is checked before the foreign account is inserted.
TEST(PaypalKonten, GeheimnisGespeichertNieGezeigt) {
  Zahlungen z;
  // Posts the whole account form with just id, secret and name varying. Id 0 creates an account,
  // an existing id changes that one.
  const auto speichern = [&](int64_t id, const std::string& secret, const std::string& name) {
    return z.chef.postForm("/finance/paypal/accounts/save",
                           formular({{"id", std::to_string(id)}, {"name", name}, {"betrieb_id", std::to_string(z.a)},
                                     {"is_active", "1"}, {"api_mode", "live"}, {"client_id", "CLIENT-1"},
                                     {"client_secret", secret}, {"chart_account_id", std::to_string(z.konto("1361"))},
                                     {"opening_balance", "1.234,56"}, {"opening_balance_date", "01.01.2026"}}));
  };
  EXPECT_EQ(speichern(0, "GEHEIM-12345", "PayPal <i>Shop</i>").location(), "/finance/paypal/accounts");
  // The markup in the name comes back in the message text as it was typed, so the stored name is
  // the plain input.
  EXPECT_EQ(z.meldung(z.chef), "success: PayPal-Konto „PayPal <i>Shop</i>“ gespeichert.");
  // The save above created the sole account so far, so the highest id is the new one.
  const int64_t id = z.zahl("SELECT MAX(`id`) FROM `paypal_accounts`");
  EXPECT_EQ(z.text("SELECT `api_mode` FROM `paypal_accounts` WHERE `id` = ?", {id}), "live");
  // Read back through the repository the secret is the plain text again, while the next check
  // looks for that text in the stored column and expects no hit.
  EXPECT_EQ(z.srv->PaypalAccounts->ClientSecret(id), "GEHEIM-12345");
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `encrypted_credentials` WHERE `service_name` = ? AND `credentials` LIKE "
                   "'%GEHEIM%'",
                   {finance::paypalSecretService(id)}),
            0);
  // The opening balance of the bank account: the German amount and the German date read as the booking form reads them.
  EXPECT_EQ(z.text("SELECT CAST(`opening_balance` AS TEXT) FROM `bank_accounts` WHERE `account_type` = 'paypal'"),
            "1234.56");
  // Cut to ten characters so that the comparison covers the date alone, whether or not the
  // column's text also carries a time.
  EXPECT_EQ(z.text("SELECT `opening_balance_date` FROM `bank_accounts` WHERE `account_type` = 'paypal'").substr(0, 10),
            "2026-01-01");
  // Blanks only keep the stored secret; the form never shows it.
  speichern(id, "   ", "PayPal Shop");
  // Takes the message of the second save without checking it, so that it is out of the way before
  // the pages are fetched.
  z.meldung(z.chef);
  EXPECT_EQ(z.srv->PaypalAccounts->ClientSecret(id), "GEHEIM-12345");
  // The edit form, the list and the import page are searched for the start of the secret rather
  // than the whole of it, so a shortened display would be found as well.
  for (const std::string seite : {"/finance/paypal/accounts/" + std::to_string(id) + "/edit",
                                  std::string("/finance/paypal/accounts"), std::string("/finance/paypal/import")}) {
    Antwort a = z.chef.get(seite);
    EXPECT_EQ(a.status, 200) << seite;
    EXPECT_FALSE(enthaelt(a.body, "GEHEIM")) << seite;
  }
  // The second save changed the name from the one with markup to the plain one, so blanks in the
  // secret field did not stop the rest of the form from being stored.
  EXPECT_TRUE(enthaelt(z.chef.get("/finance/paypal/accounts").body, ">PayPal Shop</a>"));
  // The payment link without an address is refused, nothing saved.
  Antwort link = z.chef.postForm("/finance/paypal/accounts/save",
                                 formular({{"name", "Zweites"}, {"payment_link_enabled", "1"}}));
  EXPECT_EQ(parameter(testbasis::mitMeldung(z.chef, link), "error"), "für den Zahlungslink bitte die PayPal-E-Mail-Adresse angeben");
  // Still the one account from the start: the refused form carried no id and would otherwise have
  // added a second row.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `paypal_accounts`"), 1);
  // A restricted user: no foreign account in the list, none opened or saved.
  const int64_t fremd = z.db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`) VALUES ('Fremdkonto', ?)",
                                  {z.fremd})
                            .lastInsertId;
  EXPECT_FALSE(enthaelt(z.eng.get("/finance/paypal/accounts").body, "Fremdkonto"));
  EXPECT_EQ(z.eng.get("/finance/paypal/accounts/" + std::to_string(fremd) + "/edit").status, 403);
  // The id in the form is what decides here, not the list the user was shown: he posts the number
  // of an account he cannot see. The name read afterwards shows that the 403 came before any
  // write.
  EXPECT_EQ(z.eng.postForm("/finance/paypal/accounts/save", formular({{"id", std::to_string(fremd)}, {"name", "X"}})).status,
            403);
  EXPECT_EQ(z.text("SELECT `name` FROM `paypal_accounts` WHERE `id` = ?", {fremd}), "Fremdkonto");
}

// Walks through the reasons for which a run ends before lines are taken in. Most answers are a
// redirect with a message; a foreign account is answered with the bare status 403.
TEST(PaypalImport, AbweisungenDesLaufs) {
  Zahlungen z;
  AltImport p(z.db, z.a, z.konto("1361"), z.konto("4970"));
  // Sends the import form as multipart. An empty file name with empty content plays the part of a
  // form sent with no file chosen.
  const auto lauf = [&](Browser& b, std::vector<std::pair<std::string, std::string>> felder, const std::string& datei,
                        const std::string& inhalt) {
    return banktest::mehrteilig(b, "/finance/paypal/import", felder, "import_file", datei, inhalt);
  };
  const std::string konto = std::to_string(p.konto);
  Antwort a = lauf(z.chef, {{"paypal_account_id", konto}, {"import_source", "csv"}}, "", "");
  EXPECT_EQ(a.location(), "/finance/paypal/import?account_id=" + konto);
  EXPECT_EQ(z.meldung(z.chef), "error: Bitte eine PayPal-Exportdatei (CSV) auswählen.");
  // A well-formed CSV whose columns are not those of a PayPal export: it is read, yields no
  // transaction and is reported as such rather than as a successful run of zero lines.
  lauf(z.chef, {{"paypal_account_id", konto}, {"import_source", "csv"}}, "leer.csv", "a;b\n1;2\n");
  EXPECT_TRUE(enthaelt(z.meldung(z.chef), "error: In der Datei wurden keine PayPal-Transaktionen gefunden."));
  // A file past 20 MiB is refused whole instead of being read in part.
  lauf(z.chef, {{"paypal_account_id", konto}, {"import_source", "csv"}}, "gross.csv", std::string(21 * 1024 * 1024, 'x'));
  // The content sent is 21 MiB, one above the limit, and the refusal names the size. It does not
  // fall back to the message about a file without transactions.
  EXPECT_TRUE(enthaelt(z.meldung(z.chef), "error: Die Datei ist größer als 20 MiB und wurde nicht eingelesen."));
  // No import_source is given, so the run asks for a period instead of a file. The start of 10
  // March lies after the end of 1 March, which makes the period invalid.
  lauf(z.chef, {{"paypal_account_id", konto}, {"start_date", "2026-03-10"}, {"end_date", "2026-03-01"}}, "", "");
  EXPECT_EQ(z.meldung(z.chef), "error: Bitte einen gültigen Zeitraum angeben.");
  // From here on the account is inactive. The following requests carry neither file nor dates, yet
  // the message names the account, so the account is checked before the source's own input.
  z.db.exec("UPDATE `paypal_accounts` SET `is_active` = 0 WHERE `id` = ?", {p.konto});
  lauf(z.chef, {{"paypal_account_id", konto}, {"return_to", "https://example.org/x"}}, "", "");
  EXPECT_EQ(z.meldung(z.chef), "error: Bitte ein aktives PayPal-Konto auswählen.");
  Antwort zurueck = lauf(z.chef, {{"paypal_account_id", konto}, {"return_to", "/betriebe/payments?ptab=paypal"}}, "", "");
  // A local return_to is followed on a refusal too, in place of the import page with its
  // account_id.
  EXPECT_EQ(zurueck.location(), "/betriebe/payments?ptab=paypal");
  z.meldung(z.chef);
  // A second account under the business the restricted user may not see, on another ledger account
  // than the first.
  AltImport f(z.db, z.fremd, z.konto("1362"), z.konto("4970"));
  EXPECT_EQ(lauf(z.eng, {{"paypal_account_id", std::to_string(f.konto)}}, "", "").status, 403);
}

// An invoice of 500 meets a line of 50. What is posted must be the 50 that moved, not the 500 the
// proposal stands for, and the line must then refuse a second booking.
TEST(PaypalAlt, VorschlagZahltDenBetragDerZeile) {
  Zahlungen z;
  AltImport p(z.db, z.a, z.konto("1361"), z.konto("4970"));
  const int64_t er = z.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                               "`invoice_date`, `total_gross`, `paid_amount`, `status`, `source_format`) VALUES (?, "
                               "'Lieferant', 'ER-500', '2026-03-01', 500, 0, 'booked', 'manual')",
                               {z.a})
                           .lastInsertId;
  const int64_t zeile = p.zeile(-50, -1.5, "TX-50");
  // The form sends two targets at once: proposal 1 of kind receivable and the selection
  // incoming_invoice with the id. For receivable_auto the selection decides, which the paid amount
  // and the match type below confirm.
  Antwort a = z.chef.postForm("/finance/paypal/import/quick",
                              formular({{"tx_id", std::to_string(zeile)}, {"quick_action", "receivable_auto"},
                                        {"proposal_kind", "receivable"}, {"proposal_id", "1"},
                                        {"receivable_selection", "incoming_invoice:" + std::to_string(er)}}));
  EXPECT_EQ(a.location(), "/finance/paypal/import?account_id=" + std::to_string(p.konto));
  EXPECT_EQ(z.meldung(z.chef), "success: PayPal-Zahlung wurde automatisch verbucht.");
  // Formatted to two places in SQL so that the comparison does not depend on how the database
  // prints a floating number.
  EXPECT_EQ(z.text("SELECT printf('%.2f', `paid_amount`) FROM `incoming_invoices` WHERE `id` = ?", {er}), "50.00");
  // The line's booking_id ties the rest together: it marks the line as booked, and the fee booking
  // names it as its parent.
  const int64_t buchung = z.zahl("SELECT `booking_id` FROM `paypal_import_transactions` WHERE `id` = ?", {zeile});
  EXPECT_GT(buchung, 0);
  EXPECT_EQ(z.text("SELECT `match_type` FROM `paypal_import_transactions` WHERE `id` = ?", {zeile}),
            "auto_incoming_invoice");
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'paypal_fee' AND `parent_booking_id` = ?",
                   {buchung}),
            1)
      << "die Gebühr wie beim bestätigten Abgleich";
  // Booked once: every path now answers with the warning.
  z.chef.postForm("/finance/paypal/import/quick",
                  formular({{"tx_id", std::to_string(zeile)}, {"quick_action", "proposal_auto"},
                            {"proposal_kind", "liability"}, {"proposal_id", std::to_string(er)}}));
  // The second request uses another action and another kind of proposal, so the check for an
  // already booked line has to sit before the branches of the quick action.
  EXPECT_EQ(z.meldung(z.chef), "warning: Diese PayPal-Zahlung ist bereits verbucht.");

  // One refused proposal per row: the kind, the target id and the message expected for them.
  struct Fall {
    std::string art, ziel, meldung;
  } faelle[] = {
      {"unbekannt", "1", "error: Fehler: ungültige Zuordnungsart"},
      {"supplier_credit", "1",
       "error: Fehler: Die Richtung der Kontobewegung passt nicht zum Beleg (Zahlung bzw. Erstattung)."},
  };
  // Money going out, while supplier_credit stands for a refund coming in. That gives the second
  // case its message about the direction. Its fee is 0, so no fee is involved in either refusal.
  const int64_t zweite = p.zeile(-20, 0, "TX-20");
  for (const auto& f : faelle) {
    z.chef.postForm("/finance/paypal/import/quick",
                    formular({{"tx_id", std::to_string(zweite)}, {"quick_action", "proposal_auto"},
                              {"proposal_kind", f.art}, {"proposal_id", f.ziel}}));
    EXPECT_EQ(z.meldung(z.chef), f.meldung);
  }
  // Both refusals were tried on the same line, and it is still open after them, so neither left it
  // half assigned.
  EXPECT_EQ(z.text("SELECT `status` FROM `paypal_import_transactions` WHERE `id` = ?", {zweite}), "new");

  // A supplier refunds a credit note into the PayPal account: the refund
  // is booked against the note's expense account and settles it.
  const int64_t gs = z.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                               "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `status`, `source_format`, "
                               "`main_db_expense_account_id`) VALUES (?, 'Lieferant', 'GS-30', '2026-03-01', -25.21, -4.79, "
                               "-30, 'new', 'manual', ?)",
                               {z.a, z.konto("4930")})
                           .lastInsertId;
  // The incoming 30 matches the note's gross of -30, which is -25.21 net and -4.79 tax. Signs are
  // opposite because the note lowers what is owed while the line is money received.
  const int64_t rein = p.zeile(30, 0, "TX-GS");
  z.chef.postForm("/finance/paypal/import/quick",
                  formular({{"tx_id", std::to_string(rein)}, {"quick_action", "proposal_auto"},
                            {"proposal_kind", "supplier_credit"}, {"proposal_id", std::to_string(gs)}}));
  EXPECT_EQ(z.meldung(z.chef), "success: PayPal-Zahlung wurde automatisch verbucht.");
  EXPECT_EQ(z.text("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {gs}), "paid");
  // The paid amount is kept as a positive 30.00 although the note's total is negative.
  EXPECT_EQ(z.text("SELECT printf('%.2f', `paid_amount`) FROM `incoming_invoices` WHERE `id` = ?", {gs}), "30.00");
  const int64_t erstattet = z.zahl("SELECT `booking_id` FROM `paypal_import_transactions` WHERE `id` = ?", {rein});
  EXPECT_EQ(z.text("SELECT `match_type` FROM `paypal_import_transactions` WHERE `id` = ?", {rein}),
            "auto_supplier_credit");
  // Debit on the PayPal account and credit on the expense account: the reverse of paying an
  // expense, so the refund lowers the cost recorded on 4930.
  EXPECT_EQ(z.zahl("SELECT `debit_account_id` FROM `bookings` WHERE `id` = ?", {erstattet}), z.konto("1361"));
  EXPECT_EQ(z.zahl("SELECT `credit_account_id` FROM `bookings` WHERE `id` = ?", {erstattet}), z.konto("4930"));
}

// A PayPal line above what the invoice still asks is booked on it by no
// door unasked: the confirmed match and the proposal refuse it with the
// figures, nothing is written, the line stays open.
TEST(PaypalAlt, MehrAlsOffenWirdNichtGebucht) {
  // Both doors are tried on the same line and the same invoice. The second pass therefore also
  // depends on the first having left everything open.
  Zahlungen z;
  AltImport p(z.db, z.a, z.konto("1361"), z.konto("4970"));
  const int64_t rechnung = z.beleg("invoice", "RE-UE", true);
  // The gross amount is read from the stored invoice, so the line lies exactly 5 above it:
  // 1,480.43 becomes 1,485.43, the figures in the expected message.
  const double brutto = z.db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {rechnung}).get<double>(0);
  const int64_t zeile = p.zeile(brutto + 5, -1, "TX-UE");
  const std::string t = std::to_string(zeile), r = std::to_string(rechnung), k = std::to_string(p.konto);
  for (const auto& [weg, felder] : std::vector<std::pair<std::string, std::string>>{
           {"/finance/paypal/confirm-match", "tx_id=" + t + "&target_id=" + r + "&paypal_account_id=" + k},
           {"/finance/paypal/import/quick",
            "tx_id=" + t + "&quick_action=proposal_auto&proposal_kind=receivable&proposal_id=" + r}}) {
    // Puts the address tried into a failure's output, since both passes share the checks below.
    SCOPED_TRACE(weg);
    z.chef.postForm(weg, felder);
    EXPECT_TRUE(enthaelt(z.meldung(z.chef), "Überzahlung: der Betrag von 1.485,43 € übersteigt den offenen Betrag von "
                                            "1.480,43 € um 5,00 €"));
    EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {rechnung}), 0);
    // Counts the whole table and not just this invoice's rows. The line has a fee of 1, and a fee
    // booked ahead of the refusal would show up here.
    EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings`"), 0);
    EXPECT_EQ(z.text("SELECT `status` FROM `paypal_import_transactions` WHERE `id` = ?", {zeile}), "new");
  }
}

// Covers how a typed account is resolved, how the booking text is built, and then the bulk booking
// in three situations: a line to skip, a line that fails and a line of a foreign account.
TEST(PaypalAlt, KontenEingabeUndStapel) {
  Zahlungen z;
  AltImport p(z.db, z.a, z.konto("1361"), z.konto("4970"));
  const int64_t k4980 = z.konto("4980");
  // The input may be the number followed by a name, as a suggestion list would fill it in; the
  // leading number identifies the account.
  EXPECT_EQ(resolvePaypalAccountInput(*z.srv, "4980 Sonstiges"), k4980);
  // An integer that is no account number names the account of that id.
  ASSERT_EQ(z.zahl("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = ?", {std::to_string(k4980)}), 0);
  EXPECT_EQ(resolvePaypalAccountInput(*z.srv, std::to_string(k4980)), k4980);
  // 0 is the answer for no account, both for blanks and for a text that matches nothing.
  EXPECT_EQ(resolvePaypalAccountInput(*z.srv, "  "), 0);
  EXPECT_EQ(resolvePaypalAccountInput(*z.srv, "keinkonto"), 0);
  // The start of the text is the first of the three leading values that is not blank, trimmed.
  // With all three blank it is PayPal-Import; in the next case the blank first value is passed
  // over, Ref 7 is taken and TX is not reached.
  EXPECT_EQ(paypalBuchungstext("", " ", "", "RE-1"), "PayPal-Import – Zahlungseingang Rechnung RE-1 (PayPal)");
  EXPECT_EQ(paypalBuchungstext(" ", " Ref 7 ", "TX", "RE-1"), "Ref 7 – Zahlungseingang Rechnung RE-1 (PayPal)");

  const int64_t l1 = p.zeile(-10, 0, "TX-A"), l2 = p.zeile(-11, 0, "TX-B"), l3 = p.zeile(-12, 0, "TX-C");
  // Just the status is set, with no booking behind it, so the bulk run has to skip this line on
  // the status alone.
  z.db.exec("UPDATE `paypal_import_transactions` SET `status` = 'booked' WHERE `id` = ?", {l2});
  Antwort a = z.chef.postForm("/finance/paypal/import/bulk",
                              formular({{"paypal_account_id", std::to_string(p.konto)}, {"tab", "outgoing"},
                                        {"tx_ids[]", std::to_string(l1)}, {"tx_ids[]", std::to_string(l2)},
                                        {"tx_ids[]", std::to_string(l3)}, {"debit_account_input", "4980 Sonstiges"}}));
  EXPECT_EQ(a.location(), "/finance/paypal/import?account_id=" + std::to_string(p.konto) + "&tab=outgoing");
  // Of the three selected lines l1 and l3 are booked and l2 is skipped, hence 2 and 1. A skipped
  // line does not turn the result into an error.
  EXPECT_EQ(z.meldung(z.chef), "success: 2 PayPal-Positionen im Stapel verbucht. 1 wurden übersprungen.");
  // A failing line ends the run and names what was booked before it.
  const int64_t l4 = p.zeile(-13, 0, "TX-D"), l5 = p.zeile(13, 0, "TX-E");
  // l4 is money going out and fits the debit account entered. l5 is money coming in, with no
  // credit account in the form, and is the one that fails.
  z.chef.postForm("/finance/paypal/import/bulk",
                  formular({{"paypal_account_id", std::to_string(p.konto)}, {"tx_ids[]", std::to_string(l4)},
                            {"tx_ids[]", std::to_string(l5)}, {"debit_account_input", "4980"}}));
  const std::string m = z.meldung(z.chef);
  EXPECT_TRUE(enthaelt(m, "error: PayPal-Stapelbuchung fehlgeschlagen: ")) << m;
  EXPECT_TRUE(enthaelt(m, "1 Position(en) wurden davor gebucht.")) << m;
  // The error does not take l4 back: lines booked before the failure stay booked, which is why the
  // message has to give their count.
  EXPECT_EQ(z.text("SELECT `status` FROM `paypal_import_transactions` WHERE `id` = ?", {l4}), "booked");
  EXPECT_EQ(z.text("SELECT `status` FROM `paypal_import_transactions` WHERE `id` = ?", {l5}), "new");
  // Lines of another account in the selection: refused, nothing booked.
  AltImport f(z.db, z.fremd, z.konto("1362"), z.konto("4970"));
  const int64_t fremd = f.zeile(-5, 0, "TX-F");
  // The account in the form is one the restricted user may use; the line belongs to a different
  // one. The permission therefore has to be checked on the lines selected and not just on the
  // account named.
  EXPECT_EQ(z.eng.postForm("/finance/paypal/import/bulk",
                           formular({{"paypal_account_id", std::to_string(p.konto)}, {"tx_ids[]", std::to_string(fremd)},
                                     {"debit_account_input", "4980"}}))
                .status,
            403);
  EXPECT_EQ(z.text("SELECT `status` FROM `paypal_import_transactions` WHERE `id` = ?", {fremd}), "new");
}

// Confirmed match, proposal and manual booking of one line at once: one
// booking survives, the others are refused.
void achtGleichzeitig(testbasis::Umgebung& u, int64_t betrieb, int64_t rechnung, int64_t bank, int64_t gebuehr) {
  // Runs on whatever database the environment holds and brings its own line and user, so the
  // SQLite and the MariaDB test share the whole race. The caller supplies an invoice that can
  // still be paid.
  AltImport p(u.db, betrieb, bank, gebuehr);
  const int64_t zeile = p.zeile(119, -3.1, "TX-GLEICH");
  u.benutzer("chef2", R"({"*":true})");
  Browser chef(u);
  // A failed ASSERT leaves this function and not the calling test; nothing follows the call in
  // either test.
  ASSERT_EQ(chef.anmelden("chef2").status, 303);
  chef.get("/login");
  const std::string t = std::to_string(zeile), k = std::to_string(p.konto), r = std::to_string(rechnung);
  // Three doors to the same line. The first two pay the invoice and leave a payment, the third
  // books against a ledger account and leaves a booking without one. That is why the result is
  // counted in two tables below.
  const std::vector<std::pair<std::string, std::string>> wege = {
      {"/finance/paypal/confirm-match", "tx_id=" + t + "&target_id=" + r + "&paypal_account_id=" + k},
      {"/finance/paypal/import/quick", "tx_id=" + t + "&quick_action=proposal_auto&proposal_kind=receivable&proposal_id=" + r},
      {"/finance/paypal/manual-booking", "tx_id=" + t + "&paypal_account_id=" + k + "&credit_account_id=" + std::to_string(gebuehr)},
  };
  // A starting gate: a thread counts itself in and then yields until all eight have arrived.
  // Without it the first request could be finished before the last thread is running, and nothing
  // would compete.
  std::atomic<int> bereit{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      Browser b(u);
      // The threads share one login by copying its cookies but use a browser object of their own,
      // since a shared one would be changed by several threads at once.
      b.cookies = chef.cookies;
      ++bereit;
      while (bereit.load() < 8) std::this_thread::yield();
      // With three doors and eight threads, numbers 0, 3 and 6 confirm the match, 1, 4 and 7 take
      // the proposal, and 2 and 5 book by hand. Equal and different doors thus both collide.
      b.postForm(wege[size_t(i) % wege.size()].first, wege[size_t(i) % wege.size()].second);
    });
  // The counts below are valid only once the last request has been answered.
  for (auto& th : threads) th.join();
  const int64_t zahlungen = testutil::zahl(u.db, "SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {rechnung});
  const int64_t manuell =
      testutil::zahl(u.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'paypal_import' AND `source_id` = ?", {zeile});
  // Which door wins is left to chance, so the sum is checked: either one payment or one manual
  // booking, not both and not none.
  EXPECT_EQ(zahlungen + manuell, 1);
  // The fee is posted together with the winning booking. A second fee row would mean that a losing
  // request had written something before it was refused.
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'paypal_fee' AND `source_id` = ?",
                           {zeile}),
            1);
  EXPECT_GT(testutil::zahl(u.db, "SELECT COALESCE(`booking_id`, 0) FROM `paypal_import_transactions` WHERE `id` = ?",
                           {zeile}),
            0);
}

TEST(PaypalAlt, AchtGleichzeitigeBuchungenEinerZeile) {
  Zahlungen z;
  const int64_t rechnung = z.beleg("invoice", "RE-GL", true);
  // Sets the invoice to open so that it can take the payment, the same status the MariaDB test
  // gives its invoice.
  z.db.exec("UPDATE `documents` SET `status` = 'open' WHERE `id` = ?", {rechnung});
  achtGleichzeitig(z, z.a, rechnung, z.konto("1361"), z.konto("4970"));
}

// The same race on a server that lets several transactions write at once, where SQLite admits one
// writer at a time. The rule of one booking per line has to hold under both kinds of locking.
TEST(PaypalAlt, AchtGleichzeitigeBuchungenEinerZeileMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_zahlgl");
  finance::testbasis::prepare(u.db);
  // Gives the id for an account number, or 0 when there is no such account.
  auto konto = [&](const char* nr) {
    return u.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  const int64_t a = u.db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
  // The business gets its receivable, revenue and output VAT accounts here, before the invoice is
  // inserted and the payment posted.
  u.db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, "
            "`main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {konto("1400"), konto("8400"), konto("1776"), a});
  const int64_t kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `type`) VALUES ('K-GL', "
                                  "'Müller KG', 'company')")
                            .lastInsertId;
  // 100 net and 19 tax make 119, exactly the amount of the line used in the race, so the line
  // settles the invoice in full.
  const int64_t rechnung =
      u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                "`customer_id`, `status`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, "
                "'invoice', 'RE-GL', '2026-03-02', ?, 'open', 1, 100, 19, 119)",
                {a, kunde})
          .lastInsertId;
  achtGleichzeitig(u, a, rechnung, konto("1360"), konto("4970"));
}

// A process killed during a bulk booking of the older lines: each line is
// booked with its booking, or open.
TEST(PaypalAlt, AbbruchImStapelLaesstJedeZeileGanz) {
  testutil::TempDir dir;
  const std::string pfad = dir.file("stapel.db");
  // Filled before the fork; the child works on its own copy of the ids and needs no other way to
  // receive them.
  std::vector<int64_t> zeilen;
  {
    db::DB db = db::OpenSQLiteScratch(pfad);
    pruefung::Install(db);
    finance::testbasis::prepare(db);
    auto k = [&](const char* nr) {
      return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
    };
    AltImport p(db, 0, k("1360"), k("4970"));
    // The amounts run from -1 to -90 and start over: i = 89 gives -90, i = 90 gives -1. The fee of
    // 0.35 on each line is what later allows fee bookings and booked lines to be compared by
    // count.
    for (int i = 0; i < 3000; ++i) zeilen.push_back(p.zeile(-(i % 90 + 1), -0.35, "TX-" + std::to_string(i)));
    // Closed before the fork, because an open SQLite connection must not be carried into a child
    // process.
    db.close();
  }
  // One early and one later kill on the same file. The second round starts from what the first
  // left behind and goes on with the lines still open.
  for (int ms : {200, 900}) {
    // The pipe carries one byte from the child, its signal that it is about to start booking.
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    pid_t kind = fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      close(fd[0]);
      try {
        // The child opens a connection of its own after the fork and builds its repositories on
        // it.
        db::DB eigen = db::openSQLite(pfad);
        finance::PaypalAccountRepository repo(eigen, testbasis::kSchluessel);
        finance::BookingRepository buchungen(eigen);
        const int64_t soll = eigen.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4980'")
                                 .get<int64_t>(0);
        // Sent after the database is open, so the parent's waiting time is spent on bookings and
        // not on the start of the process.
        if (write(fd[1], "x", 1) != 1) _exit(3);
        for (int64_t z : zeilen) {
          // Passes over lines the earlier round booked; without this the second round would begin
          // with a line that is already done.
          if (eigen.queryRow("SELECT COALESCE(`booking_id`, 0) FROM `paypal_import_transactions` WHERE `id` = ?", {z})
                  .get<int64_t>(0) > 0)
            continue;
          repo.CreatePaypalManualBooking(buchungen, z, soll, 0, "Stapel", "", 0);
        }
      } catch (const std::exception&) {
        // Leaves with _exit so that the child does not return into the test runner it was copied
        // from, nor run its exit handlers.
        _exit(1);
      }
      _exit(0);
    }
    // The parent gives up its writing end. If the child dies before sending the byte, read then
    // returns 0 and the check fails, instead of waiting forever on a pipe the parent itself keeps
    // open.
    close(fd[1]);
    char c;
    ASSERT_EQ(read(fd[0], &c, 1), 1);
    close(fd[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // SIGKILL cannot be caught: no destructor and no rollback runs in the child, so a transaction
    // under way is left for the database to undo.
    kill(kind, SIGKILL);
    int st = 0;
    // Waits until the process is really gone, and with it its locks on the file, before the file
    // is opened again.
    waitpid(kind, &st, 0);
    db::DB db = db::openSQLite(pfad);
    SCOPED_TRACE(std::to_string(ms) + " ms");
    EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
    // Booked lines have their payment and fee; open lines have nothing.
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `paypal_import_transactions` t WHERE (t.`status` = 'booked') <> "
                                 "(COALESCE(t.`booking_id`, 0) > 0)"),
              0);
    // A booked line must point to a booking that exists; a number in booking_id alone would not
    // prove that.
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `paypal_import_transactions` t WHERE t.`status` = 'booked' AND "
                                 "NOT EXISTS (SELECT 1 FROM `bookings` b WHERE b.`id` = t.`booking_id`)"),
              0);
    // The opposite direction: no payment or fee booking may remain whose line is still open, as
    // would happen if booking and status were written in separate transactions.
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bookings` b WHERE b.`source_type` IN ('paypal_import', "
                                 "'paypal_fee') AND NOT EXISTS (SELECT 1 FROM `paypal_import_transactions` t WHERE "
                                 "t.`id` = b.`source_id` AND t.`status` = 'booked')"),
              0);
    const int64_t gebucht = testutil::zahl(db, "SELECT COUNT(*) FROM `paypal_import_transactions` WHERE `status` = 'booked'");
    // As each line has a fee, booked lines and fee bookings must be equal in number; one missing
    // fee would show as a difference of 1.
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'paypal_fee'"), gebucht);
    // The kill has to land in the middle for the checks above to mean something: at least one line
    // booked and fewer than the 3000.
    EXPECT_GT(gebucht, 0);
    EXPECT_LT(gebucht, 3000) << "der Abbruch kam zu spät";
  }
}

}  // namespace
}  // namespace kh::web
