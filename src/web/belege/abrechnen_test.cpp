/*
 * Posts to the deduction and copy routes as a logged-in user and checks the redirect, the flash
 * and the rows left in the database. Each test builds its own BelegBasis and creates the documents
 * it needs there.
 */
#include <gtest/gtest.h>

#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBasis;
using testbasis::flashText;

TEST(BelegAbrechnen, AnzahlungAbziehenStillUndAbgelehnt) {
  BelegBasis u;
  const int64_t entwurf = u.beleg("invoice", "E-0001", false);
  const int64_t anzahlung = u.beleg("invoice", "AZ-1", true);
  const int64_t fertig = u.beleg("invoice", "RE-1", true);
  // The document is created as a plain invoice; this column is what makes it a down payment.
  u.db.exec("UPDATE `documents` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {anzahlung});
  const std::string pfad = "/betriebe/invoices/" + std::to_string(entwurf) + "/deduct-down-payments";
  // Values that are no whole numbers are dropped.
  Antwort a = u.chef.postForm(pfad, "down_payment_ids%5B%5D=x&down_payment_ids%5B%5D=" + std::to_string(anzahlung));
  ASSERT_EQ(a.status, 303) << a.body;
  EXPECT_EQ(a.location(), "/betriebe/invoices/" + std::to_string(entwurf));
  // A successful deduction sets no flash, so the proof lies in the rows checked below.
  EXPECT_EQ(flashText(u.chef), "");
  // The deduction itself turns the draft into a final invoice.
  EXPECT_EQ(u.feld(entwurf, "invoice_kind"), "final");
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `document_down_payments` WHERE `final_document_id` = ?", {entwurf})
                .get<int64_t>(0),
            1);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'deduct_down_payments' AND `entity_id` = ?",
                          {std::to_string(entwurf)})
                .get<int64_t>(0),
            1);

  // The handler does not look at the state; the refusal comes from the deduction and still ends in
  // a redirect, so only the flash tells it from success.
  Antwort b = u.chef.postForm("/betriebe/invoices/" + std::to_string(fertig) + "/deduct-down-payments",
                              "down_payment_ids%5B%5D=" + std::to_string(anzahlung));
  EXPECT_EQ(b.status, 303);
  EXPECT_EQ(flashText(u.chef),
            "error: Anzahlungen können nur in einen noch nicht finalisierten Beleg übernommen werden");
  // Without the form token nothing happens.
  EXPECT_EQ(u.chef.post(pfad, "csrf_token=falsch").status, 403);
}

TEST(BelegAbrechnen, KopieAlsNeuerEntwurf) {
  BelegBasis u;
  const int64_t angebot = u.beleg("offer", "AN-2026-4", false);
  const int64_t gutschrift = u.beleg("self_billing", "AG-9", true);
  const int64_t lieferschein = u.beleg("delivery_note", "LS-1", false);
  // An empty prefix matches any text, so the 404 case really checks just the status and the
  // unchanged row count.
  struct Fall {
    int64_t quelle;
    int status;
    std::string ziel;   // prefix of the Location
    std::string flash;  // prefix of the flash
  } faelle[] = {
      {angebot, 303, "/betriebe/invoices/",
       "success: Angebot AN-2026-4 wurde als neuer Rechnungsentwurf kopiert. Der Quellbeleg bleibt unverändert."},
      {gutschrift, 303, "/betriebe/self-billing/", "success: Beleg AG-9 wurde als neuer Rechnungsentwurf kopiert."},
      {lieferschein, 303, "/betriebe/delivery-notes/" + std::to_string(lieferschein),
       "error: Kopieren fehlgeschlagen: nur finalisierte Lieferscheine"},
      // a document that is not there
      {999999, 404, "", ""},
  };
  for (const auto& f : faelle) {
    const int64_t vorher = u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0);
    Antwort a = u.chef.postForm("/betriebe/documents/" + std::to_string(f.quelle) + "/copy");
    ASSERT_EQ(a.status, f.status) << f.quelle << a.body;
    EXPECT_EQ(a.location().rfind(f.ziel, 0), 0u) << a.location();
    const std::string flash = flashText(u.chef);
    EXPECT_EQ(flash.rfind(f.flash, 0), 0u) << flash;
    // The expected flash decides whether a new document must exist: one more row after success,
    // none after a refusal.
    const bool neu = f.flash.rfind("success", 0) == 0;
    EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), vorher + (neu ? 1 : 0));
    if (!neu) continue;
    // What follows the prefix is the new id: "/betriebe/invoices/12" without its first 19
    // characters leaves "12".
    const std::string id = a.location().substr(f.ziel.size());
    EXPECT_EQ(u.feld(std::stoll(id), "status"), "draft");
    // The entry is looked up under the copy's id, while its old values name the source.
    auto audit = u.db.queryRow("SELECT `old_values` FROM `audit_log` WHERE `action` = 'document_copy' AND "
                               "`entity_id` = ?",
                               {id});
    EXPECT_TRUE(enthaelt(audit.get<std::string>(0), "\"copied_from\":" + std::to_string(f.quelle)));
  }
}

}  // namespace
}  // namespace kh::web
