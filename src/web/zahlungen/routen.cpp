/*
 * Ties the addresses of the payment pages to their handlers. Each entry joins an HTTP method and
 * path with a `Zugang` rule and the function to call; nothing is handled here. The rule names a
 * right and, where the path carries a record's id, often a check on that record as well. Ids sent
 * in a form do not show in the path, so those entries name the right alone.
 */
#include "web/zahlungen/routen.h"

#include "web/zahlungen/zahlungen.h"

namespace kh::web {

// The names given to `datensatzVon` and `kindVon` must match the placeholders in the path.
// Renaming `{id}` in an address means changing it in the rule of the same entry too.
void zahlungenRouten(Routen& r) {
  // The payments page of one business: the wrappers refuse a foreign
  // `betrieb` before it runs.
  r.get("/betriebe/payments", Zugang::recht("betriebe.view"), handlePaymentsPage);

  // SumUp settings and import of a business.
  r.get("/betriebe/sumup", Zugang::recht("betriebe"), handleSumupPage);
  // All three SumUp addresses ask for `betriebe`, the page itself included, while the payments
  // page above is content with `betriebe.view`.
  r.post("/betriebe/sumup/save-config", Zugang::recht("betriebe"), handleSumupSaveConfig);
  r.post("/betriebe/sumup/import", Zugang::recht("betriebe"), handleSumupImport);

  // Open items.
  r.get("/finance/open-items", Zugang::recht("finance.view"), handleOpenItems);
  r.get("/finance/open-items/pdf", Zugang::recht("finance.view"), handleOpenItemsPdf);
  // Looking at the list and its PDF takes `finance.view`; settling an item changes data and takes
  // `finance`.
  r.post("/finance/open-items/settle", Zugang::recht("finance"), handleOpenItemSettle);

  // Recognition rules and the unattended booking run.
  r.get("/finance/recurring-rules", Zugang::recht("finance"), handleRecurringRulesList);
  // The rule's id is in the path, so its business can be checked from the entry: a restricted user
  // who opens a foreign business's rule gets 403.
  r.get("/finance/recurring-rules/{id}/edit", Zugang::recht("finance").datensatzVon("bank_import_rule", "id"),
        handleRecurringRuleEditForm);
  r.post("/finance/recurring-rules/save", Zugang::recht("finance"), handleRecurringRuleSave);
  // The ids arrive in the form as `id` or `ids[]`, so there is no placeholder to check here. A
  // selection with a foreign rule is nevertheless answered with 403 as a whole.
  r.post("/finance/recurring-rules/delete", Zugang::recht("finance"), handleRecurringRuleDelete);
  r.post("/finance/recurring-rules/auto-book-bulk", Zugang::recht("finance"), handleRecurringRuleAutoBookBulk);
  r.get("/finance/recurring-rules/export", Zugang::recht("finance"), handleRecurringRulesExport);
  r.post("/finance/recurring-rules/import", Zugang::recht("finance"), handleRecurringRulesImport);
  r.post("/finance/bank-import/auto-book", Zugang::recht("finance"), handleBankImportAutoBook);

  // Customer mandates and the refund of a credit note.
  r.get("/betriebe/sepa-mandates", Zugang::recht("betriebe.view"), handleSepaMandatesList);
  r.post("/betriebe/sepa-mandates/save", Zugang::recht("betriebe.customers"), handleSepaMandateSaveGeneric);
  r.post("/betriebe/sepa-mandates/{id}/revoke",
         Zugang::recht("betriebe.customers").datensatzVon("sepa_mandate", "id").fehlendMitMeldung(),
         handleSepaMandateRevokeGeneric);
  // Here the customer is in the path and is the record checked, whereas the general save above has
  // no id in its address.
  r.post("/betriebe/customers/{id}/sepa-mandates/save", Zugang::recht("betriebe.customers").datensatzVon("customer", "id"),
         handleSepaMandateSave);
  // Two ids, two checks. For `/betriebe/customers/7/sepa-mandates/12/delete` the record check
  // takes mandate 12, and `kindVon` takes 12 together with customer 7, so that a mandate is not
  // reached through another customer's address.
  r.post("/betriebe/customers/{id}/sepa-mandates/{mandateId}/delete",
         Zugang::recht("betriebe.customers")
             .datensatzVon("sepa_mandate", "mandateId")
             .kindVon("customer_mandate", "mandateId", "id"),
         handleSepaMandateDelete);
  // The id is that of a document, and the right is the one for invoices, not the one for customers
  // used by the mandates.
  r.post("/betriebe/invoices/{id}/refund-sepa",
         Zugang::recht("betriebe.invoices").datensatzVon("document", "id").fehlendMitMeldung(),
         handleRefundSepaCreate);

  // PayPal accounts.
  r.get("/finance/paypal/accounts", Zugang::recht("finance"), handlePaypalAccountsList);
  // "new" cannot be mistaken for an account id, since the addresses with `{id}` all have a further
  // segment.
  r.get("/finance/paypal/accounts/new", Zugang::recht("finance"), handlePaypalAccountNewForm);
  r.get("/finance/paypal/accounts/{id}/edit", Zugang::recht("finance").datensatzVon("paypal_account", "id"),
        handlePaypalAccountEditForm);
  // No id in the path, so unlike the edit form this entry carries no record check.
  r.post("/finance/paypal/accounts/save", Zugang::recht("finance"), handlePaypalAccountSave);
  r.post("/finance/paypal/accounts/{id}/delete", Zugang::recht("finance").datensatzVon("paypal_account", "id"),
         handlePaypalAccountDelete);
  r.get("/finance/paypal/accounts/{id}/test", Zugang::recht("finance").datensatzVon("paypal_account", "id"),
        handlePaypalTest);
  r.post("/finance/paypal/accounts/{id}/anfangsbestand",
         Zugang::recht("finance").datensatzVon("paypal_account", "id"), handlePaypalAnfangsbestandUebernehmen);

  // PayPal import and the lines of the older import.
  r.get("/finance/paypal/import", Zugang::recht("finance"), handlePaypalImportPage);
  // Same address as the page before it; the method alone decides whether the page is shown or the
  // import runs.
  r.post("/finance/paypal/import", Zugang::recht("finance"), handlePaypalImportRun);
  r.post("/finance/paypal/import/delete-pending", Zugang::recht("finance"), handlePaypalImportDeletePending);
  r.post("/finance/paypal/import/quick", Zugang::recht("finance"), handlePaypalImportQuick);
  r.post("/finance/paypal/import/bulk", Zugang::recht("finance"), handlePaypalImportBulk);
  r.post("/finance/paypal/confirm-match", Zugang::recht("finance"), handlePaypalConfirmMatch);
  r.post("/finance/paypal/manual-booking", Zugang::recht("finance"), handlePaypalManualBooking);
  r.post("/finance/paypal/ignore", Zugang::recht("finance"), handlePaypalIgnoreTransaction);

  // SEPA: the payments of every business, so only for users without a
  // business restriction.
  auto sepa = [] { return Zugang::recht("finance").nurUnbeschraenkt(); };
  r.get("/finance/sepa-export", sepa(), handleSepaExportForm);
  // The `{id}` needs no check of its business, because `sepa()` already admits only users without
  // a business restriction. Loosening that rule would leave the addresses with an id in this block
  // without a record check.
  r.get("/finance/sepa-export/{id}", sepa(), handleSepaExportView);
  r.get("/finance/sepa-export/{id}/download", sepa(), handleSepaExportDownload);
  r.get("/finance/sepa-queue", sepa(), handleSepaQueuePage);
  r.post("/finance/sepa-queue/export-direct-debit", sepa(), handleSepaQueueDirectDebitExport);
  r.post("/finance/sepa-queue/export", sepa(), handleSepaQueueExport);
  r.post("/finance/sepa-queue/reset-waiting", sepa(), handleSepaQueueResetWaiting);
  r.post("/finance/sepa-queue/{id}/cancel", sepa(), handleSepaQueueCancelExport);
  r.post("/finance/sepa-queue/{id}/erneut", sepa(), handleSepaRuecklaeuferErneut);
  r.post("/finance/sepa-queue/{id}/erledigt", sepa(), handleSepaRuecklaeuferErledigt);
  // The old addresses lead to the SEPA page, whose rule then applies.
  r.get("/finance/transfers", Zugang::recht("finance"), handleTransfersRedirect);
  r.get("/finance/transfers-export", Zugang::recht("finance"), handleTransfersRedirect);
  // Despite its name this address goes to the same redirect handler as the two before it.
  r.get("/finance/transfer-mark-paid", Zugang::recht("finance"), handleTransfersRedirect);
}

}  // namespace kh::web
