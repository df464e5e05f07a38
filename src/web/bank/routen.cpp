/*
 * Ties the bank pages' addresses to their handlers: for each path and method it states the right a
 * user needs and a handler wrapped in a checking template. Account pages accept one of two rights,
 * while import, reconcile and incoming-invoice pages ask for "finance". The handler is a template
 * argument, so each wrapper is bound to its handler at compile time, and a request passes the
 * right and the wrapper before the handler's own checks.
 */
#include "web/bank/routen.h"

#include "web/bank/abgleich.h"
#include "web/bank/bestaetigen.h"
#include "web/bank/eingangsrechnung.h"
#include "web/bank/freigabe.h"
#include "web/bank/konten.h"
#include "web/bank/liste.h"
#include "web/bank/sammel.h"
#include "web/bank/schnell.h"
#include "web/bank/upload.h"

namespace kh::web {

// Call this while the route table is being built. A new bank page belongs here with a right and a
// wrapper, since the handler itself may lean on both.
void bankRouten(Routen& r) {
  // Bank accounts and statement runs carry no business of their own: a user
  // restricted to some businesses reaches only the accounts tied to one of
  // them, and their runs and lines (freigabe.h).
  r.get("/finance/bank-accounts", Zugang::einesDer({"bank_accounts", "finance.view"}), bankGeprueft<handleBankAccountsList>);
  // Viewing the list is open to "finance.view" as well; this form and the account changes below
  // ask for "bank_accounts" or "finance", so a user who may only view cannot reach them.
  r.get("/finance/bank-accounts/new", Zugang::einesDer({"bank_accounts", "finance"}), bankGeprueft<handleBankAccountNewForm>);
  r.post("/finance/bank-accounts/new", Zugang::einesDer({"bank_accounts", "finance"}), bankGeprueft<handleBankAccountCreate>);
  r.get("/finance/bank-accounts/{id}/edit", Zugang::einesDer({"bank_accounts", "finance"}), bankGeprueft<handleBankAccountEditForm>);
  r.post("/finance/bank-accounts/{id}/edit", Zugang::einesDer({"bank_accounts", "finance"}), bankGeprueft<handleBankAccountUpdate>);
  r.post("/finance/bank-accounts/{id}/book-opening-balance", Zugang::einesDer({"bank_accounts", "finance"}),
         bankGeprueft<handleBankAccountBookOpeningBalance>);

  // From here down "bank_accounts" alone no longer opens a page: each route asks for "finance".
  // This literal path also fits the pattern "/finance/bank-import/{id}" below and is registered
  // before it.
  r.get("/finance/bank-import/upload", Zugang::recht("finance"), bankGeprueft<handleBankImportUploadForm>);
  r.post("/finance/bank-import/book-proposals", Zugang::recht("finance"), bankGeprueft<handleBankImportBookProposals>);
  // One handler serves both methods here, so it has to tell showing from submitting by itself.
  r.get("/finance/bank-reconcile", Zugang::recht("finance"), bankGeprueftOhneFormular<handleBankReconcile>);
  r.post("/finance/bank-reconcile", Zugang::recht("finance"), bankGeprueftOhneFormular<handleBankReconcile>);
  r.get("/finance/bank-import", Zugang::recht("finance"), bankGeprueft<handleBankImportList>);
  r.post("/finance/bank-import/upload", Zugang::recht("finance"), bankGeprueftOhneFormular<handleBankImportUpload>);
  r.get("/finance/bank-import/{id}", Zugang::recht("finance"), bankGeprueft<handleBankImportView>);
  r.post("/finance/bank-import/transactions/{txId}/confirm-match", Zugang::recht("finance"),
         bankGeprueft<handleBankImportConfirmMatch>);
  r.post("/finance/bank-import/transactions/{txId}/ignore", Zugang::recht("finance"), bankGeprueft<handleBankImportIgnore>);
  r.post("/finance/bank-import/transactions/{txId}/unignore", Zugang::recht("finance"), bankGeprueft<handleBankImportUnignore>);
  r.post("/finance/bank-import/transactions/{txId}/delete-ignored", Zugang::recht("finance"),
         bankGeprueft<handleBankImportDeleteIgnored>);
  r.post("/finance/bank-import/delete-pending", Zugang::recht("finance"), bankGeprueft<handleBankImportDeletePending>);
  r.post("/finance/bank-import/archive", Zugang::recht("finance"), bankGeprueft<handleBankImportArchive>);
  r.post("/finance/bank-import/transactions/link-multiple", Zugang::recht("finance"), bankGeprueft<handleBankImportLinkMultiple>);
  r.post("/finance/bank-import/transactions/bulk-book", Zugang::recht("finance"), bankGeprueft<handleBankImportBulkBook>);
  // The line is named in the form field "tx_id" rather than in the path, unlike the {txId} routes
  // above.
  r.post("/finance/bank-import/quick", Zugang::recht("finance"), bankGeprueft<handleBankImportQuick>);
  r.get("/finance/paper-receipt-preview", Zugang::recht("finance"), bankGeprueft<handlePaperReceiptPreview>);
  // The incoming invoice of a money-out line; inside, "betriebe.incoming"
  // and the business of the invoice are checked as well.
  r.post("/finance/bank-import/incoming-invoice", Zugang::recht("finance"), bankGeprueft<handleBankImportEingangsrechnung>);
  r.post("/finance/bank-import/incoming-invoice/upload", Zugang::recht("finance"), bankGeprueftOhneFormular<handleBankImportEingangUpload>);
  r.post("/finance/bank-import/incoming-invoice/verwerfen", Zugang::recht("finance"), bankGeprueft<handleBankImportEingangVerwerfen>);
  r.get("/finance/bank-import/incoming-invoice/konto", Zugang::recht("finance"), bankGeprueft<handleBankImportEingangKonto>);
}

}  // namespace kh::web
