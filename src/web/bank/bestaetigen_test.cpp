/*
 * Sends the bank import's confirm, book-proposals and link-multiple requests through a Browser per
 * user and checks what they leave in the database. Each test builds a Bestaetigen fixture, adds
 * invoices with rechnung() and statement lines with zeile(), and compares the answer, either a
 * redirect with an encoded message or JSON for scripts. Refusals must also leave the line's
 * status, the document's status and the booking count as they were. u.chef may act on both
 * businesses used here, u.eigen on u.a but not on u.fremd. An invoice without a stated net amount
 * comes to 119.00 gross.
 */
#include <gtest/gtest.h>

#include "web/bank/bestaetigen_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web::banktest {
namespace {

TEST(BankBestaetigen, RechnungWirdBezahltUndZeileGebucht) {
  Bestaetigen u;
  const int64_t re = u.rechnung("RE-1001", u.a);
  const int64_t z = u.zeile(119, "RE-1001");
  auto r = u.bestaetigen(u.chef, z, "receivable", re);
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(u.lauf));
  EXPECT_EQ(u.status(z), "booked");
  EXPECT_EQ(u.feld(re, "status"), "paid");
  EXPECT_DOUBLE_EQ(u.bankSaldo(), 119.0);
  EXPECT_EQ(u.wert("SELECT `match_type` FROM `bank_import_transactions` WHERE `id` = ?", {z}), "auto_betriebe_invoice");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payment_bank_import'"), 1);

  // A second confirmation of the same line books nothing.
  const int64_t vorher = u.buchungen();
  // A fresh, unpaid invoice as the target, so the refusal can come from nothing but the line's own
  // booked state.
  const int64_t re2 = u.rechnung("RE-1002", u.a);
  r = u.bestaetigen(u.chef, z, "receivable", re2);
  EXPECT_TRUE(enthaelt(r.ziel(), "error=Diese+Position+ist+bereits+gebucht")) << r.ziel();
  EXPECT_EQ(u.buchungen(), vorher);
  EXPECT_EQ(u.feld(re2, "status"), "open");
}

// All cases share the one line z. That works because each of them must be refused and leave it
// open; the check for "new" after the loop proves it for the whole table.
TEST(BankBestaetigen, VerweigerungenBuchenNichts) {
  Bestaetigen u;
  const int64_t eigene = u.rechnung("RE-2001", u.a);
  const int64_t fremde = u.rechnung("RE-9001", u.fremd);
  const int64_t bezahlt = u.rechnung("RE-2002", u.a);
  // Sets the paid state directly in the row, without a payment or a booking behind it.
  u.db.exec("UPDATE `documents` SET `paid_amount` = 119, `status` = 'paid' WHERE `id` = ?", {bezahlt});
  const int64_t z = u.zeile(119, "RE-9001");
  struct Fall {
    Browser* b;
    int64_t zeile;
    std::string kind;
    int64_t ziel;
    // Part of the redirect target, so spaces appear as plus signs and umlauts percent-encoded.
    std::string fehler;
  } faelle[] = {
      {&u.eigen, z, "receivable", fremde, "keine+Berechtigung+f%C3%BCr+den+Betrieb+dieses+Belegs"},
      {&u.eigen, z, "outgoing_credit", fremde, "keine+Berechtigung+f%C3%BCr+den+Betrieb+dieses+Belegs"},
      {&u.chef, z, "receivable", bezahlt, "ist+bereits+vollst%C3%A4ndig+bezahlt"},
      {&u.chef, z, "quatsch", eigene, "ung%C3%BCltige+Zuordnungsart"},
      {&u.chef, z, "", eigene, "ung%C3%BCltige+Zuordnungsart"},
      {&u.chef, z, "receivable", 99999, "error="},
      {&u.chef, z, "internal_transfer", 99999, "Gegenkonto"},
  };
  // Counted after the invoices and the line exist, so whatever setting them up writes is not
  // mistaken for a booking by a refused request.
  const int64_t vorher = u.buchungen();
  for (const auto& f : faelle) {
    auto r = u.bestaetigen(*f.b, f.zeile, f.kind, f.ziel);
    EXPECT_EQ(r.status, 303) << f.kind;
    EXPECT_TRUE(enthaelt(r.ziel(), f.fehler)) << f.kind << ": " << r.ziel();
  }
  EXPECT_EQ(u.buchungen(), vorher);
  EXPECT_EQ(u.status(z), "new");
  EXPECT_EQ(u.feld(fremde, "status"), "open");
  // The restricted user may book the own business's invoice.
  auto r = u.bestaetigen(u.eigen, u.zeile(119, "RE-2001"), "receivable", eigene);
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(u.lauf));
  // An unknown line is answered with 404, whereas an unknown target for a known line (99999 in the
  // table above) redirects back with an error.
  EXPECT_EQ(u.bestaetigen(u.chef, 99999, "receivable", eigene).status, 404);
  // The body carries no csrf_token field, and the request ends in 403 before any message about the
  // booking.
  EXPECT_EQ(u.chef.post("/finance/bank-import/transactions/" + std::to_string(z) + "/confirm-match", "kind=receivable")
                .status,
            403);
}

// The amounts build on each other: 50.00 of 119.00 leaves 69.00 open, the transfer then takes
// 250.00 from the bank account, and a last line of 69.00 settles the invoice.
TEST(BankBestaetigen, TeilzahlungUndUmbuchungZwischenEigenenKonten) {
  Bestaetigen u;
  const int64_t re = u.rechnung("RE-3001", u.a);
  const int64_t z = u.zeile(50, "RE-3001 Teil");
  ASSERT_EQ(u.bestaetigen(u.chef, z, "receivable", re).status, 303);
  EXPECT_EQ(u.feld(re, "status"), "partially_paid");

  const int64_t raus = u.zeile(-250, "Auf Tagesgeld");
  // The target of a transfer is the id of the other bank account, not of its ledger account.
  // return_to names a foreign host, and the redirect must still lead to the import run's page.
  auto r = u.chef.postForm("/finance/bank-import/transactions/" + std::to_string(raus) + "/confirm-match",
                           formular({{"kind", "internal_transfer"}, {"target_id", std::to_string(u.zweit)},
                                     {"import_id", std::to_string(u.lauf)}, {"return_to", "https://evil.example/"}}));
  EXPECT_EQ(r.location(), "/finance/bank-import/" + std::to_string(u.lauf));
  // The ledger account belonging to the transfer's target, looked up by its number to compare with
  // the debit side.
  const int64_t tagesgeld = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1202'");
  auto b = u.db.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount` FROM `bookings` WHERE `id` = "
                         "(SELECT `booking_id` FROM `bank_import_transactions` WHERE `id` = ?)",
                         {raus});
  // Money leaving the imported account debits the receiving account and credits the imported one.
  // The booking's amount is positive although the line is -250.00; the direction lies in the two
  // accounts.
  EXPECT_EQ(b.get<int64_t>(0), tagesgeld);
  EXPECT_EQ(b.get<int64_t>(1), u.bank);
  EXPECT_DOUBLE_EQ(b.get<double>(2), 250.0);
  // 50.00 from the partial payment less 250.00 transferred out.
  EXPECT_DOUBLE_EQ(u.bankSaldo(), -200.0);

  // A page script gets JSON.
  const int64_t z2 = u.zeile(69, "RE-3001 Rest");
  // The X-Requested-With header selects the JSON answer with status 200 instead of the 303
  // redirect. The form body is put together by hand here, so it has to bring the CSRF token from
  // the cookie itself.
  auto j = u.chef.anfrage("POST", "/finance/bank-import/transactions/" + std::to_string(z2) + "/confirm-match",
                          "csrf_token=" + u.chef.cookies[auth::kCSRFCookie] + "&kind=receivable&target_id=" +
                              std::to_string(re),
                          {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(j.status, 200);
  EXPECT_TRUE(enthaelt(j.body, "\"ok\":true")) << j.body;
  EXPECT_TRUE(enthaelt(j.body, "Verbucht."));
  // 50.00 and 69.00 add up to the 119.00 gross, so the status moves on from partially_paid.
  EXPECT_EQ(u.feld(re, "status"), "paid");
}

TEST(BankBestaetigen, VorschlagNurAusEigenenBetrieben) {
  Bestaetigen u;
  const int64_t eigene = u.rechnung("RE-4001", u.a);
  u.rechnung("RE-9901", u.fremd);
  // The purpose comes from the bank statement and is foreign text; the markup in it must reach the
  // page escaped, which the check for the raw tag below covers.
  u.zeile(119, "Rechnung RE-4001 <img src=x onerror=alert(1)>");
  u.zeile(119, "Rechnung RE-9901");
  auto s = u.eigen.get("/finance/bank-import");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Rechnung RE-4001"));
  EXPECT_TRUE(enthaelt(s.body, "name=\"proposal_id\" value=\"" + std::to_string(eigene) + "\""));
  EXPECT_FALSE(enthaelt(s.body, "<img src=x"));
  // The other business's invoice is offered to nobody who may not book it.
  EXPECT_FALSE(enthaelt(s.body, "Rechnung RE-9901 –"));
  s = u.chef.get("/finance/bank-import/" + std::to_string(u.lauf));
  // The counterpart for a user who may act on both businesses: the same line does get its
  // proposal, so its absence for u.eigen comes from the user's rights and not from a failed match.
  EXPECT_TRUE(enthaelt(s.body, "Rechnung RE-9901 –"));
  EXPECT_TRUE(enthaelt(s.body, "Rechnung RE-4001 –"));
  s = u.eigen.get("/finance/bank-import/" + std::to_string(u.lauf));
  EXPECT_FALSE(enthaelt(s.body, "Rechnung RE-9901 –"));
  // The list for linking by hand is a second way to reach a document and has to respect the same
  // limits as the proposal.
  EXPECT_TRUE(enthaelt(s.body, "<option value=\"" + std::to_string(eigene) + "\">RE-4001 – "));
  EXPECT_FALSE(enthaelt(s.body, ">RE-9901 – "));  // neither proposed nor offered for linking
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// Four lines, two of which may be booked: c names an invoice of a business closed to this user,
// and d names none and its 77.77 equals no invoice's amount. Lines left out do not stop the
// others.
TEST(BankBestaetigen, ZuordenbareRechnungenBuchen) {
  Bestaetigen u;
  const int64_t eins = u.rechnung("RE-5001", u.a);
  const int64_t zwei = u.rechnung("RE-5002", u.a);
  const int64_t fremde = u.rechnung("RE-9501", u.fremd);
  const int64_t a = u.zeile(119, "Zahlung RE-5001");
  const int64_t b = u.zeile(119, "Zahlung RE-5002");
  const int64_t c = u.zeile(119, "Zahlung RE-9501");
  const int64_t d = u.zeile(77.77, "ohne Bezug");
  auto r = u.eigen.postForm("/finance/bank-import/book-proposals", formular({{"back_tab", "incoming"}}));
  ASSERT_EQ(r.status, 303);
  EXPECT_TRUE(r.ziel().starts_with("/finance/bank-import?tab=incoming&success=2+Position")) << r.ziel();
  EXPECT_EQ(u.status(a), "booked");
  EXPECT_EQ(u.status(b), "booked");
  EXPECT_EQ(u.status(c), "new");  // the other business's invoice is not the user's to book
  EXPECT_EQ(u.status(d), "new");
  EXPECT_EQ(u.feld(eins, "status"), "paid");
  EXPECT_EQ(u.feld(zwei, "status"), "paid");
  EXPECT_EQ(u.feld(fremde, "status"), "open");
  // Two lines of 119.00 each; c and d have moved nothing.
  EXPECT_DOUBLE_EQ(u.bankSaldo(), 238.0);
  // The second run finds a and b booked and c and d still without a usable proposal, so it reports
  // an info instead of a success with a count of zero.
  r = u.eigen.postForm("/finance/bank-import/book-proposals", formular({{"back_tab", "incoming"}}));
  EXPECT_TRUE(enthaelt(r.ziel(), "info=Keine+Position+gefunden")) << r.ziel();
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// The refused requests come first and all use the same line z, which must still be open for the
// successful one. After that the invoices are settled, which the last two refusals depend on.
TEST(BankSammelzahlung, EineZeileFuerMehrereRechnungen) {
  Bestaetigen u;
  // Gross 119.00, 178.50 and 95.20.
  const int64_t r1 = u.rechnung("RE-6001", u.a), r2 = u.rechnung("RE-6002", u.a, 150), r3 = u.rechnung("RE-6003", u.a, 80);
  const int64_t fremd = u.rechnung("RE-6901", u.fremd, 50);
  // Posts one line with any number of documents. Each target is a repeated target_ids[] field,
  // _ajax asks for the JSON answer, and an empty doc_kind stands for sales invoices here.
  auto verknuepfen = [&](Browser& b, int64_t zeile, std::vector<int64_t> ziele, const std::string& art = "") {
    std::vector<std::pair<std::string, std::string>> f{{"tx_id", std::to_string(zeile)}, {"_ajax", "1"}, {"doc_kind", art}};
    for (int64_t z : ziele) f.emplace_back("target_ids[]", std::to_string(z));
    return b.postForm("/finance/bank-import/transactions/link-multiple", formular(f));
  };
  const int64_t z = u.zeile(300, "Sammelüberweisung");
  // The other business's invoice stops the whole request.
  auto a = verknuepfen(u.eigen, z, {r1, fremd});
  EXPECT_TRUE(enthaelt(a.body, "keine Berechtigung für den Betrieb dieses Belegs")) << a.body;
  a = verknuepfen(u.chef, z, {r1}, "offer");
  EXPECT_TRUE(enthaelt(a.body, "Ungültige Belegart.")) << a.body;
  // A self-billing credit note takes no surplus.
  a = verknuepfen(u.chef, z, {r1}, "self_billing");
  EXPECT_TRUE(enthaelt(a.body, "Die gewählten Belege decken nur 119,00 € der Kontobewegung über 300,00 € ab. Der Rest "
                               "von 181,00 €")) << a.body;
  EXPECT_EQ(u.feld(r1, "status"), "open");  // nothing booked
  // r1 is sent twice but counts once, hence 3 documents in the message. The 300.00 are spread in
  // turn: 119.00 to r1, 178.50 to r2, and the remaining 2.50 to r3, which keeps 92.70 of its 95.20
  // open.
  a = verknuepfen(u.chef, z, {r1, r1, r2, r3});
  EXPECT_TRUE(enthaelt(a.body, "\"ok\":true")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "Position wurde mit 3 Belegen verknüpft und verbucht."));
  EXPECT_EQ(u.feld(r1, "status"), "paid");
  EXPECT_EQ(u.feld(r2, "status"), "paid");
  EXPECT_EQ(u.feld(r3, "status"), "partially_paid");
  EXPECT_EQ(u.wert("SELECT `match_type` FROM `bank_import_transactions` WHERE `id` = ?", {z}), "manual_link_multi");
  EXPECT_DOUBLE_EQ(u.bankSaldo(), 300.0);
  // r3 still has an open amount, so this refusal is due to the line being booked already.
  a = verknuepfen(u.chef, z, {r3});
  EXPECT_TRUE(enthaelt(a.body, "bereits gebucht")) << a.body;
  // The opposite case: a new, open line, but both invoices are fully paid and there is nothing to
  // put its 10.00 on.
  a = verknuepfen(u.chef, u.zeile(10, "x"), {r1, r2});
  EXPECT_TRUE(enthaelt(a.body, "Keiner der gewählten Belege hatte noch einen offenen Betrag.")) << a.body;
}

}  // namespace
}  // namespace kh::web::banktest

namespace kh::web::banktest {
namespace {

// A line above the open amount: the invoice gets its open amount, the
// surplus is booked beside it (dunning fee and interest first, without
// VAT), and the bank's ledger account moves by exactly the line.
TEST(BankUeberzahlung, MehrbetragWirdAufgeteiltGebucht) {
  // One row of figures per case. A net amount of 84.03 gives 100.00 gross at 19 %, so whatever the
  // line has above 100.00 is the surplus. With 119.00 and a dunning of 5.00 and 2.50, the 19.00
  // surplus splits into 5.00 fee, 2.50 interest and 11.50 revenue.
  struct Fall {
    const char* name;
    double netto, zeile, gebuehr, zins;
    const char* schema;
    // fee, interest, revenue (gross), revenue's VAT
    double mGebuehr, mZins, mErloes, mUSt;
    // Text expected within the JSON answer; the empty one of the exact payment is not checked.
    const char* hinweis;
  } faelle[] = {
      {"genau", 84.03, 100.00, 0, 0, "standard", 0, 0, 0, 0, ""},
      {"ein Cent", 84.03, 100.01, 0, 0, "standard", 0, 0, 0.01, 0,
       "Überzahlung von 0,01 €: Die Forderung aus Rechnung RE-U ist mit 100,00 € getilgt"},
      {"19 % Erlös", 84.03, 119.00, 0, 0, "standard", 0, 0, 19.00, 3.03,
       "Überzahlung von 19,00 €: Die Forderung aus Rechnung RE-U ist mit 100,00 € getilgt, der Mehrbetrag wurde als "
       "Umsatzerlös mit 19 % Umsatzsteuer gebucht."},
      {"Mahnung", 84.03, 119.00, 5.00, 2.50, "standard", 5.00, 2.50, 11.50, 1.84,
       "5,00 € Mahngebühren und 2,50 € Verzugszinsen aus der Mahnung wurden ohne Umsatzsteuer als Ertrag gebucht "
       "(nicht steuerbarer Schadensersatz). Der Rest von 11,50 € wurde als Umsatzerlös mit 19 % Umsatzsteuer gebucht."},
      {"nur Gebühr", 84.03, 103.00, 5.00, 2.50, "standard", 3.00, 0, 0, 0, "3,00 € Mahngebühren aus der Mahnung"},
      {"Reverse Charge", 84.03, 119.00, 0, 0, "reverse_charge", 0, 0, 19.00, 0, "als Umsatzerlös ohne Umsatzsteuer gebucht."},
  };
  // A new fixture per case: the numbers RE-U and MA-1 are used again each time, and the bank
  // balance and the VAT sum below cover everything booked in the fixture.
  for (const auto& f : faelle) {
    Bestaetigen u;
    const int64_t re = u.rechnung("RE-U", u.a, f.netto);
    // Changes the scheme alone and leaves the amounts, so the reverse charge case also has 100.00
    // open and its 19.00 surplus differs from the standard case in the VAT only.
    testutil::ohneKorrekturschutz(
        u.db, [&] { u.db.exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ?", {f.schema, re}); });
    // Cases without fee and interest get no dunning at all. In the case of 103.00 the surplus of
    // 3.00 does not even cover the 5.00 fee, so the fee takes all of it and interest and revenue
    // stay at zero.
    if (f.gebuehr + f.zins > 0)
      u.db.exec("INSERT INTO `dunnings` (`dunning_number`, `document_id`, `level`, `dunning_date`, `due_date`, `fee`, "
                "`interest`) VALUES ('MA-1', ?, 1, '2026-03-01', '2026-03-15', ?, ?)",
                {re, f.gebuehr, f.zins});
    const int64_t z = u.zeile(f.zeile, "RE-U");
    auto j = u.chef.anfrage("POST", "/finance/bank-import/transactions/" + std::to_string(z) + "/confirm-match",
                            formular({{"csrf_token", u.chef.cookies[auth::kCSRFCookie]}, {"kind", "receivable"},
                                      {"target_id", std::to_string(re)}}),
                            {{"X-Requested-With", "XMLHttpRequest"}, {"Content-Type", "application/x-www-form-urlencoded"}});
    ASSERT_TRUE(enthaelt(j.body, "\"ok\":true")) << f.name << ": " << j.body;
    if (*f.hinweis) EXPECT_TRUE(enthaelt(j.body, f.hinweis)) << f.name << ": " << j.body;
    EXPECT_EQ(u.status(z), "booked") << f.name;
    EXPECT_EQ(u.feld(re, "status"), "paid") << f.name;
    // The invoice takes its open amount and no more; the surplus must not appear as paid on the
    // document, while the bank account below receives the whole line.
    EXPECT_NEAR(u.db.queryRow("SELECT `paid_amount` FROM `documents` WHERE `id` = ?", {re}).get<double>(0), 100.0, 1e-9)
        << f.name;
    EXPECT_NEAR(u.bankSaldo(), f.zeile, 1e-9) << f.name;
    // Returns the amount of the surplus booking whose text continues with the given word, or 0
    // when there is none, so an expected 0 also covers a part that was never booked. The gross
    // amount is preferred where the booking has one; VAT bookings are excluded and summed
    // separately.
    auto teil = [&](const std::string& ende) {
      auto r = u.db.queryOpt("SELECT COALESCE(`gross_amount`, `amount`) FROM `bookings` WHERE `description` LIKE ? "
                             "AND `source_type` = 'bank_import' AND COALESCE(`is_vat_booking`, 0) = 0",
                             {"Überzahlung Rechnung RE-U – " + ende + "%"});
      return r ? r->get<double>(0) : 0.0;
    };
    EXPECT_NEAR(teil("Mahngebühren"), f.mGebuehr, 1e-9) << f.name;
    EXPECT_NEAR(teil("Verzugszinsen"), f.mZins, 1e-9) << f.name;
    EXPECT_NEAR(teil("Umsatzerlös"), f.mErloes, 1e-9) << f.name;
    // The VAT is contained in the gross surplus: 19.00 * 19 / 119 gives 3.03, and 11.50 gives
    // 1.84. For 0.01 it rounds to nothing.
    const double ust = u.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `is_vat_booking` = 1 AND "
                                     "`source_type` = 'bank_import'")
                           .get<double>(0);
    EXPECT_NEAR(ust, f.mUSt, 1e-9) << f.name;
  }
}

// A down payment carries no surplus booking: a line above what it asks is
// refused with the figures, nothing is booked, the line stays open.
TEST(BankUeberzahlung, AnzahlungsrechnungNieUeberDenOffenenBetrag) {
  Bestaetigen u;
  const int64_t az = u.rechnung("AZ-U", u.a, 100);
  u.db.exec("UPDATE `documents` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {az});
  // The invoice is 119.00 gross, so this line is 31.00 above it.
  const int64_t z = u.zeile(150, "AZ-U");
  const int64_t vorher = u.buchungen();
  const Antwort r = u.bestaetigen(u.chef, z, "receivable", az);
  EXPECT_TRUE(enthaelt(r.ziel(), "%C3%9Cberzahlung")) << r.ziel();
  EXPECT_EQ(u.buchungen(), vorher);
  // Not even the 119.00 that would fit is recorded as a payment.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {az}), 0);
  EXPECT_EQ(u.status(z), "new");
  EXPECT_EQ(u.feld(az, "status"), "open");
}

// The first half needs a working revenue account for its 19.00 surplus, so the accounts are taken
// away only after it.
TEST(BankUeberzahlung, OhneErloeskontoWirdNichtsGebuchtUndLoeschenStorniertMehrbetrag) {
  Bestaetigen u;
  const int64_t re = u.rechnung("RE-L", u.a, 84.03);
  const int64_t z = u.zeile(119, "RE-L");
  ASSERT_EQ(u.bestaetigen(u.chef, z, "receivable", re).status, 303);
  ASSERT_EQ(u.status(z), "booked");
  const int64_t zahlung = u.zahl("SELECT `id` FROM `payments` WHERE `document_id` = ?", {re});
  auto r = u.chef.postForm("/betriebe/payments/" + std::to_string(zahlung) + "/delete", "");
  ASSERT_EQ(r.status, 303) << r.body;
  // The message about the reversed surplus is read from the page the redirect leads to.
  const std::string flash = u.chef.get(r.location()).body;
  EXPECT_TRUE(enthaelt(flash, "Die Überzahlungsbuchung über 19,00 € (Mehrbetrag der Zahlung) wurde ebenfalls storniert."))
      << flash;
  // Counts surplus bookings still in effect. Reversed ones may remain in the table, so cancelled
  // rows, reversal rows and rows tied to a cancellation are all left out.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `description` LIKE 'Überzahlung Rechnung RE-L%' AND "
                   "COALESCE(`is_vat_booking`, 0) = 0 AND COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 "
                   "AND `cancel_booking_id` IS NULL"),
            0);

  // Without any revenue account the surplus cannot be booked: nothing is.
  const int64_t re2 = u.rechnung("RE-M", u.a, 84.03);
  // Both sources have to go: the account set on the business itself and the active accounts of the
  // chart.
  u.db.exec("UPDATE `betriebe` SET `main_db_revenue_account_id` = NULL");
  u.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `account_number` IN ('8400', '8300')");
  const int64_t vorher = u.buchungen();
  r = u.bestaetigen(u.chef, u.zeile(119, "RE-M"), "receivable", re2);
  EXPECT_TRUE(enthaelt(r.ziel(), "kein+Erl%C3%B6skonto+ermittelbar")) << r.ziel();
  // The 100.00 for the invoice could have been booked without a revenue account, but payment and
  // surplus stand or fall together.
  EXPECT_EQ(u.buchungen(), vorher);
  EXPECT_EQ(u.feld(re2, "status"), "open");
}

}  // namespace
}  // namespace kh::web::banktest
