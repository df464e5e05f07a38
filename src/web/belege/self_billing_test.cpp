/*
 * Drives the self-billing actions through HTTP posts by the signed-in user chef and checks the
 * answer, the flash message and the rows left in the database. Each test builds its own fixture,
 * so nothing carries over between tests. Within a test the posts build on each other: a later
 * expectation relies on the payee, payment method or dismissed hint that an earlier step left
 * behind.
 */
#include <gtest/gtest.h>

#include "web/belege/beleg_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBasis;
using testbasis::flashText;

struct Gutschriften : BelegBasis {
  // Returns the new row's id, which the tests post as contact_id or write into a document. The
  // default IBAN gives a payee an account for the payout test without naming one.
  int64_t kontakt(const std::string& nr, bool p13b, const std::string& iban = "DE89370400440532013000") {
    return db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`, `iban`, "
                   "`reverse_charge_13b`) VALUES (?, ?, 'Jan', 'Eibe', ?, ?)",
                   {nr, "Firma " + nr, iban, p13b ? 1 : 0})
        .lastInsertId;
  }
};

TEST(SelfBilling, ZahlungsempfaengerFolgtParagraf13b) {
  Gutschriften u;
  // The last argument sets whether the document is locked: the draft may change its payee, AG-2
  // may not. The invoice exists to show that a document of another kind gets 404 on this route.
  const int64_t entwurf = u.beleg("self_billing", "E-AG-1", false);
  const int64_t fest = u.beleg("self_billing", "AG-2", true);
  const int64_t rechnung = u.beleg("invoice", "RE-1", false);
  const int64_t bau = u.kontakt("K-13B", true), laden = u.kontakt("K-STD", false);
  const std::string pfad = "/betriebe/self-billing/" + std::to_string(entwurf) + "/contact";
  // The order of the cases matters: the first three move one draft from no payee to bau, to bau
  // again, then to laden. Only a real change is expected to answer neu_laden and leave a flash.
  struct Fall {
    std::string pfad;
    std::string body;
    int status;
    std::string antwort;
    std::string flash;  // prefix
  } faelle[] = {
      {pfad, "contact_id=" + std::to_string(bau), 200, R"({"neu_laden":true,"ok":true})",
       "info: Beim Kontakt ist § 13b UStG hinterlegt"},
      {pfad, "contact_id=" + std::to_string(bau), 200, R"({"ok":true})", ""},  // the same again
      {pfad, "contact_id=" + std::to_string(laden), 200, R"({"neu_laden":true,"ok":true})",
       "info: Der neue Zahlungsempfänger fällt nicht unter § 13b UStG"},
      {"/betriebe/self-billing/" + std::to_string(fest) + "/contact", "contact_id=" + std::to_string(bau), 200,
       R"({"ok":true})", ""},
      {"/betriebe/self-billing/" + std::to_string(rechnung) + "/contact", "contact_id=1", 404, "", ""},
      {"/betriebe/self-billing/x/contact", "contact_id=1", 404, "", ""},
  };
  for (const auto& f : faelle) {
    Antwort a = u.chef.postForm(f.pfad, f.body);
    // Stops the test at the first wrong status, because the following cases assume that this post
    // took effect.
    ASSERT_EQ(a.status, f.status) << f.pfad << " " << f.body << a.body;
    if (f.status != 200) continue;
    EXPECT_EQ(a.body, f.antwort) << f.body;
    const std::string flash = flashText(u.chef);
    // An empty prefix would match any text, so "no message" needs an exact comparison of its own.
    if (f.flash.empty())
      EXPECT_EQ(flash, "") << f.body;
    else
      EXPECT_EQ(flash.rfind(f.flash, 0), 0u) << flash;
  }
  EXPECT_EQ(u.feld(entwurf, "contact_id"), std::to_string(laden));
  EXPECT_EQ(u.feld(entwurf, "vat_exempt_reason"), "");
  EXPECT_EQ(u.feld(fest, "contact_id"), "");  // locked: unchanged
  // Four equals the number of posts answered 200, although only two of them changed the payee; the
  // two 404 posts add nothing.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'update' AND `entity_type` = "
                          "'self_billing'")
                .get<int64_t>(0),
            4);
}

TEST(SelfBilling, AuszahlungVormerkenNachZahlungsweise) {
  Gutschriften u;
  const int64_t gs = u.beleg("self_billing", "AG-7", true);
  const int64_t empfaenger = u.kontakt("K-1", false);
  // The document is already locked here, so its payee is set inside ohneKorrekturschutz; the
  // payment_method updates below run without it.
  testutil::ohneKorrekturschutz(
      u.db, [&] { u.db.exec("UPDATE `documents` SET `contact_id` = ? WHERE `id` = ?", {empfaenger, gs}); });
  u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `is_default`) VALUES ('Hausbank', "
            "'DE02120300000000202051', 'Holzwurm', 1)");
  const std::string pfad = "/betriebe/self-billing/" + std::to_string(gs) + "/payout";
  u.db.exec("UPDATE `documents` SET `payment_method` = 'direct_debit' WHERE `id` = ?", {gs});
  Antwort a = u.chef.postForm(pfad);
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/self-billing/" + std::to_string(gs));
  EXPECT_EQ(flashText(u.chef), "error: Die Zahlungsweise dieses Belegs ist nicht Überweisung.");

  u.db.exec("UPDATE `documents` SET `payment_method` = 'sepa_ueberweisung' WHERE `id` = ?", {gs});
  // The account id is not a number, yet the post must succeed; the default account inserted above
  // is there for it.
  a = u.chef.postForm(pfad, "bank_account_id=x");
  ASSERT_EQ(a.status, 303);
  const std::string flash = flashText(u.chef);
  EXPECT_EQ(flash.rfind("success: Überweisung über 1.480,43 €", 0), 0u) << flash;
  EXPECT_TRUE(enthaelt(flash, "Der Export erfolgt über Buchhaltung → SEPA-Warteschlange.")) << flash;
  // Exactly one entry also shows that the refused direct_debit post logged no queueing.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'sepa_queue'").get<int64_t>(0), 1);
}

TEST(SelfBilling, HinweisUmschalten) {
  Gutschriften u;
  const int64_t chef = u.db.queryRow("SELECT `id` FROM `users` WHERE `username` = 'chef'").get<int64_t>(0);
  // Counts the user's dismissed hints: 1 while the hint is hidden, 0 once it is shown again.
  auto aus = [&] {
    return u.db.queryRow("SELECT COUNT(*) FROM `user_dismissed_hints` WHERE `user_id` = ?", {chef}).get<int64_t>(0);
  };
  Antwort a = u.chef.postForm("/hinweise", "hinweis=self_billing_info&zurueck=%2Fbetriebe%2Fself-billing%3Fstatus%3Dall");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/self-billing?status=all");
  EXPECT_EQ(aus(), 1);
  // A return address on another host must lead to "/" instead, and dismissing the same hint twice
  // must still leave one row.
  a = u.chef.postForm("/hinweise", "hinweis=self_billing_info&zurueck=https%3A%2F%2Fevil.example%2F");
  EXPECT_EQ(a.location(), "/");
  EXPECT_EQ(aus(), 1);
  EXPECT_EQ(u.chef.postForm("/hinweise", "hinweis=gibtsnicht").status, 400);
  // Sent with anfrage to set the Accept header, so the body carries the CSRF token from the cookie
  // itself. A JSON caller gets 200 with a body where the form posts above get a 303.
  a = u.chef.anfrage("POST", "/hinweise",
                     "csrf_token=" + u.chef.cookies[auth::kCSRFCookie] + "&hinweis=self_billing_info&aktion=einblenden",
                     {{"Accept", "application/json"}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":true})");
  EXPECT_EQ(aus(), 0);
}

}  // namespace
}  // namespace kh::web
