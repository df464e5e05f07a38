// The payments page and the mandate and refund pages through the real
// server.
#include <gtest/gtest.h>

#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

// Covers the counts, the fallbacks in the choice of business and tab, the business tabs with one
// and two active businesses, and the refusal of a restricted user.
TEST(Zahlungswesen, BetriebWahlReiterUndZaehler) {
  Zahlungen z;
  // Counted: locked invoices and credit notes in the open states, incoming
  // invoices new, checked or booked; not drafts, paid ones or the other business.
  z.beleg("invoice", "RE-Z1", true);
  z.beleg("invoice", "RE-Z2", false);
  // Locked like RE-Z1 and then set to paid, so the status alone keeps it out of the count.
  const int64_t bezahlt = z.beleg("invoice", "RE-Z3", true);
  z.db.exec("UPDATE `documents` SET `status` = 'paid' WHERE `id` = ?", {bezahlt});
  z.beleg("invoice", "RE-F1", true, z.fremd);
  for (const char* st : {"new", "booked", "paid"})
    z.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`total_gross`, `status`, `source_format`) VALUES (?, 'Papier AG', ?, '2026-03-01', 10, ?, 'manual')",
              {z.a, std::string("ER-") + st, st});
  Antwort a = z.chef.get("/betriebe/payments?betrieb=" + std::to_string(z.a));
  ASSERT_EQ(a.status, 200);
  // Of the four invoices RE-Z1 alone is left: RE-Z2 is a draft, RE-Z3 is paid, RE-F1 belongs to
  // the other business. Of the incoming ones new and booked count and paid does not, which gives
  // 2.
  EXPECT_TRUE(enthaelt(a.body, "Abgleich gegen 1 offene Ausgangsbeleg(e) und 2 offene Eingangsrechnung(en)."));
  EXPECT_TRUE(enthaelt(a.body, "id=\"zahlungen-betriebe\"")) << "zwei aktive Betriebe: Reiter je Betrieb";
  EXPECT_TRUE(enthaelt(a.body, "id=\"bankimport-positionen\"")) << "ohne ptab der Bankimport";
  // The bank list keeps the payments page in its links.
  EXPECT_TRUE(enthaelt(a.body, "href=\"/betriebe/payments?betrieb=" + std::to_string(z.a) + "&amp;ptab=bank_import&amp;tab=outgoing\""));

  // Each query leaves the choice to a different rule: a valid id is taken, while a missing,
  // unreadable or unknown one falls back to the current business. An unknown id in a GET gets a
  // page and no 404, because the wrapper checks that a named business exists only for requests
  // that may change state.
  struct Fall {
    std::string query;
    int64_t betrieb;
    std::string reiter;
  } faelle[] = {
      {"?ptab=sumup&betrieb=" + std::to_string(z.fremd), z.fremd, "sumup"},
      {"?ptab=unbekannt", z.a, "bank_import"},  // the current business of the cookie
      {"?betrieb=abc&ptab=paypal", z.a, "paypal"},
      {"?betrieb=999999&ptab=sepa", z.a, "sepa"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.query);
    Antwort b = z.chef.get("/betriebe/payments" + f.query);
    ASSERT_EQ(b.status, 200);
    // The active link carries both the business and the tab, so one string proves both choices.
    EXPECT_TRUE(enthaelt(b.body, "class=\"nav-link active\" href=\"/betriebe/payments?betrieb=" +
                                     std::to_string(f.betrieb) + "&amp;ptab=" + f.reiter + "\""));
  }
  // One active and one inactive business: no business tabs, the inactive
  // one still chosen on request.
  z.db.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {z.fremd});
  // The explicit id comes before the search for an active business, so the inactive one is shown
  // although another is active.
  Antwort c = z.chef.get("/betriebe/payments?betrieb=" + std::to_string(z.fremd));
  EXPECT_FALSE(enthaelt(c.body, "id=\"zahlungen-betriebe\""));
  EXPECT_TRUE(enthaelt(c.body, "href=\"/betriebe/payments?betrieb=" + std::to_string(z.fremd) + "&amp;ptab=sepa\""));
  // A restricted user asking for another business: the wrappers refuse.
  Antwort d = z.eng.get("/betriebe/payments?betrieb=" + std::to_string(z.fremd));
  // The answer comes from `requireAuth` before the page handler runs; without that check the
  // handler would go on to choose a business itself.
  EXPECT_EQ(d.status, 403);
  EXPECT_EQ(d.body, "Keine Berechtigung für diesen Betrieb.\n");
}

// With an empty list the page must return early, since its last fallback takes the first element
// of the list. The user gets a hint with status 200, not an error.
TEST(Zahlungswesen, OhneBetrieb) {
  testbasis::Umgebung u;
  auto b = testbasis::angemeldet(u);
  Antwort a = b.get("/betriebe/payments");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "Noch kein Betrieb angelegt."));
}

// Follows mandates through list, save, revoke and delete, each with the restricted user `eng` and
// the unrestricted `chef` where their rights differ.
TEST(Mandate, BetriebsregelUndSichtbarkeit) {
  Zahlungen z;
  // Business 0 stands for a mandate of all businesses. The three mandates share one customer, so
  // differences in what is visible come from the business alone.
  const int64_t alle = z.mandat(z.kunde, 0, "M-ALLE"), eigen = z.mandat(z.kunde, z.a, "M-EIGEN"),
                fremd = z.mandat(z.kunde, z.fremd, "M-FREMD");
  Antwort liste = z.eng.get("/betriebe/sepa-mandates");
  EXPECT_TRUE(enthaelt(liste.body, "M-ALLE"));
  EXPECT_TRUE(enthaelt(liste.body, "M-EIGEN"));
  EXPECT_FALSE(enthaelt(liste.body, "M-FREMD"));
  // The search term fits M-FREMD but not M-EIGEN; the second request shows that the list is really
  // filtered, as `chef` could see both.
  EXPECT_TRUE(enthaelt(z.chef.get("/betriebe/sepa-mandates?q=M-FR").body, "M-FREMD"));
  EXPECT_FALSE(enthaelt(z.chef.get("/betriebe/sepa-mandates?q=M-FR").body, "M-EIGEN"));

  // Builds a complete, valid form, so that a refusal below can only come from the business or the
  // mandate named. Mandate id 0 means a new one, and the IBAN is sent with spaces as people type
  // it.
  const auto felder = [&](const std::string& betrieb, int64_t mandatID = 0) {
    return formular({{"customer_id", std::to_string(z.kunde)}, {"betrieb_id", betrieb},
                     {"mandate_id", std::to_string(mandatID)}, {"iban", "DE89 3704 0044 0532 0130 00"},
                     {"account_holder", "Müller"}, {"sign_date", "2026-03-01"}, {"status", "active"}});
  };
  // The second case names the user's own business but the id of a foreign mandate: checking the
  // form's business alone would let the user take over that mandate. The first has no business and
  // so means all of them, the third names the foreign one outright.
  struct Fall {
    Browser* wer;
    std::string felder;
    int status;
    std::string text;
  } faelle[] = {
      {&z.eng, felder(""), 403, "Mandate für alle Betriebe kann nur ein Benutzer ohne Betriebsbeschränkung anlegen.\n"},
      {&z.eng, felder(std::to_string(z.a), fremd), 403, "Keine Berechtigung für diesen Betrieb.\n"},
      {&z.eng, felder(std::to_string(z.fremd)), 403, "Keine Berechtigung für diesen Betrieb.\n"},
  };
  // Taken before the refused posts: three cases on two routes make six posts, and the number of
  // rows must not move.
  const int64_t vorher = z.zahl("SELECT COUNT(*) FROM `customer_sepa_mandates`");
  for (auto& f : faelle) {
    // The general route and the customer's route save the same kind of record and must refuse
    // alike, with the same status and text.
    for (const std::string& ziel : std::vector<std::string>{"/betriebe/sepa-mandates/save",
                                   "/betriebe/customers/" + std::to_string(z.kunde) + "/sepa-mandates/save"}) {
      Antwort a = f.wer->postForm(ziel, f.felder);
      EXPECT_EQ(a.status, f.status) << ziel;
      EXPECT_EQ(a.body, f.text) << ziel;
    }
  }
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `customer_sepa_mandates`"), vorher);
  // An unrestricted user saves for all businesses; the repository's refusal comes back as text.
  EXPECT_EQ(testbasis::mitMeldung(z.chef, z.chef.postForm("/betriebe/sepa-mandates/save", felder(""))),
            "/betriebe/sepa-mandates?success=SEPA-Mandat+gespeichert.");
  // M-ALLE and the one just saved make 2. COALESCE counts a missing business like 0, so the test
  // does not depend on which of the two the save writes.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `customer_sepa_mandates` WHERE COALESCE(`betrieb_id`, 0) = 0"), 2);
  Antwort falsch = z.chef.postForm("/betriebe/sepa-mandates/save",
                                   formular({{"customer_id", std::to_string(z.kunde)}, {"iban", "DE00 1234"},
                                             {"account_holder", "X"}, {"sign_date", "2026-03-01"}}));
  EXPECT_EQ(parameter(testbasis::mitMeldung(z.chef, falsch), "error"), "bitte eine gültige IBAN angeben");
  // A missing mandate comes back here as a message on the page and not as a 404.
  EXPECT_EQ(parameter(testbasis::mitMeldung(z.chef, z.chef.postForm("/betriebe/sepa-mandates/999999/revoke")), "error"),
            "Mandat nicht gefunden");
  // Revoke: the route checks the mandate's business; the customer route its customer too.
  EXPECT_EQ(z.eng.postForm("/betriebe/sepa-mandates/" + std::to_string(fremd) + "/revoke").status, 403);
  // `chef` may see every business, so the 404 stems from the customer: the mandate belongs to
  // another one than 999.
  EXPECT_EQ(z.chef.postForm("/betriebe/customers/999/sepa-mandates/" + std::to_string(eigen) + "/delete").status, 404);
  EXPECT_EQ(z.eng.postForm("/betriebe/customers/" + std::to_string(z.kunde) + "/sepa-mandates/" +
                           std::to_string(eigen) + "/delete")
                .location(),
            "/betriebe/customers/" + std::to_string(z.kunde) + "/edit");
  // Deleting keeps the row and sets its status to revoked, so the mandate can still be read
  // afterwards.
  EXPECT_EQ(z.text("SELECT `status` FROM `customer_sepa_mandates` WHERE `id` = ?", {eigen}), "revoked");
  EXPECT_EQ(z.text("SELECT `status` FROM `customer_sepa_mandates` WHERE `id` = ?", {alle}), "active");
}

// Tries the refund on an invoice, an offer and an incomplete form before the one that succeeds,
// then looks for its traces in the queue, the audit log and the export page.
TEST(Mandate, GutschriftWirdPerSepaErstattet) {
  Zahlungen z;
  const int64_t gutschrift = z.entwurf("credit_note", {{"Rücknahme", 1, -100}});
  // The total is set by hand to -119 with nothing paid, which is where the 119,00 € in the success
  // message comes from.
  z.db.exec("UPDATE `documents` SET `total_gross` = -119, `paid_amount` = 0 WHERE `id` = ?", {gutschrift});
  z.nummerieren(gutschrift, "GS-1", true, "2026-03-16");
  const int64_t rechnung = z.beleg("invoice", "RE-E1", true);
  const std::string ziel = "/betriebe/invoices/" + std::to_string(gutschrift);
  // The IBAN is in lower case and spaced on purpose: the refund has to accept it, and the audit
  // entry below shows it in upper case.
  const auto felder = formular({{"refund_account_holder", "Müller & Söhne KG"}, {"refund_iban", "de89 3704 0044 0532 0130 00"},
                                {"refund_bank_account_id", std::to_string(z.hausbank)}});
  // A refusal leads back to the document itself; the reason travels in the flash, which has to be
  // read before the next post.
  EXPECT_EQ(z.chef.postForm("/betriebe/invoices/" + std::to_string(rechnung) + "/refund-sepa", felder).location(),
            "/betriebe/invoices/" + std::to_string(rechnung));
  // An invoice is refunded only what it received beyond its total.
  EXPECT_EQ(z.meldung(z.chef),
            "error: Auf diese Rechnung ist nicht mehr eingegangen als ihr Betrag – es ist nichts zu erstatten.");
  const int64_t angebot = z.beleg("offer", "AN-E1", true);
  EXPECT_EQ(z.chef.postForm("/betriebe/invoices/" + std::to_string(angebot) + "/refund-sepa", felder).location(),
            "/betriebe/invoices/" + std::to_string(angebot));
  EXPECT_EQ(z.meldung(z.chef), "error: Rückerstattungen sind nur für Storno-Rechnungen (Gutschriften) möglich.");
  EXPECT_EQ(z.chef.postForm(ziel + "/refund-sepa", formular({{"refund_iban", ""}})).location(), ziel);
  EXPECT_TRUE(enthaelt(z.meldung(z.chef), "error: ")) << "ohne Kontoinhaber und IBAN";
  EXPECT_EQ(z.chef.postForm(ziel + "/refund-sepa", felder).location(), ziel);
  EXPECT_EQ(z.meldung(z.chef),
            "success: SEPA-Überweisung über 119,00 € zur Erstattung angelegt. Sie erscheint im systemweiten "
            "SEPA-Export (Überweisungen).");
  // Exactly one open request for the credit note: the incomplete form before it has queued
  // nothing.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' AND `source_id` = ? "
                   "AND `status` = 'open'",
                   {gutschrift}),
            1);
  // The log keeps just the first four characters of the IBAN, not the whole account number.
  EXPECT_TRUE(enthaelt(z.text("SELECT `new_values` FROM `audit_log` WHERE `action` = 'refund_sepa'"), "\"DE89…\""));
  Antwort sepa = z.chef.get("/finance/sepa-export");
  // The name is searched from the start of the transfer list onwards, so a match further up the
  // page cannot pass the test. It appears with its ampersand escaped.
  const auto ct = sepa.body.find("id=\"sepa-ct-liste\"");
  ASSERT_NE(ct, std::string::npos) << "offene SEPA-Überweisungen";
  EXPECT_NE(sepa.body.find("Müller &amp; Söhne KG", ct), std::string::npos);
  // A restricted user may not refund a credit note of the other business.
  const int64_t fremdeGs = z.beleg("credit_note", "GS-F", true, z.fremd);
  // The same form succeeded for `chef` above, so the refusal is due to the credit note's business
  // and not to the input.
  EXPECT_EQ(z.eng.postForm("/betriebe/invoices/" + std::to_string(fremdeGs) + "/refund-sepa", felder).status, 403);
}

}  // namespace
}  // namespace kh::web
