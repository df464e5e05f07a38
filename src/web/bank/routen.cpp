#include "web/bank/routen.h"

#include "web/bank/abgleich.h"
#include "web/bank/bestaetigen.h"
#include "web/bank/eingangsrechnung.h"
#include "web/bank/konten.h"
#include "web/bank/liste.h"
#include "web/bank/sammel.h"
#include "web/bank/schnell.h"
#include "web/bank/upload.h"

namespace kh::web {

void bankRouten(Routen& r) {
  // Bank accounts are shared by all businesses: no business check.
  r.get("/finance/bank-accounts", Zugang::einesDer({"bank_accounts", "finance.view"}), handleBankAccountsList);
  r.get("/finance/bank-accounts/new", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountNewForm);
  r.post("/finance/bank-accounts/new", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountCreate);
  r.get("/finance/bank-accounts/{id}/edit", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountEditForm);
  r.post("/finance/bank-accounts/{id}/edit", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountUpdate);
  r.post("/finance/bank-accounts/{id}/book-opening-balance", Zugang::einesDer({"bank_accounts", "finance"}),
         handleBankAccountBookOpeningBalance);

  // Statement lines are shared by all businesses, as the bank accounts are.
  r.get("/finance/bank-import/upload", Zugang::recht("finance"), handleBankImportUploadForm);
  r.post("/finance/bank-import/book-proposals", Zugang::recht("finance"), handleBankImportBookProposals);
  r.get("/finance/bank-reconcile", Zugang::recht("finance"), handleBankReconcile);
  r.post("/finance/bank-reconcile", Zugang::recht("finance"), handleBankReconcile);
  r.get("/finance/bank-import", Zugang::recht("finance"), handleBankImportList);
  r.post("/finance/bank-import/upload", Zugang::recht("finance"), handleBankImportUpload);
  r.get("/finance/bank-import/{id}", Zugang::recht("finance"), handleBankImportView);
  r.post("/finance/bank-import/transactions/{txId}/confirm-match", Zugang::recht("finance"),
         handleBankImportConfirmMatch);
  r.post("/finance/bank-import/transactions/{txId}/ignore", Zugang::recht("finance"), handleBankImportIgnore);
  r.post("/finance/bank-import/transactions/{txId}/unignore", Zugang::recht("finance"), handleBankImportUnignore);
  r.post("/finance/bank-import/transactions/{txId}/delete-ignored", Zugang::recht("finance"),
         handleBankImportDeleteIgnored);
  r.post("/finance/bank-import/delete-pending", Zugang::recht("finance"), handleBankImportDeletePending);
  r.post("/finance/bank-import/archive", Zugang::recht("finance"), handleBankImportArchive);
  r.post("/finance/bank-import/transactions/link-multiple", Zugang::recht("finance"), handleBankImportLinkMultiple);
  r.post("/finance/bank-import/transactions/bulk-book", Zugang::recht("finance"), handleBankImportBulkBook);
  r.post("/finance/bank-import/quick", Zugang::recht("finance"), handleBankImportQuick);
  r.get("/finance/paper-receipt-preview", Zugang::recht("finance"), handlePaperReceiptPreview);
  // The incoming invoice of a money-out line; inside, "betriebe.incoming"
  // and the business of the invoice are checked as well.
  r.post("/finance/bank-import/incoming-invoice", Zugang::recht("finance"), handleBankImportEingangsrechnung);
  r.post("/finance/bank-import/incoming-invoice/upload", Zugang::recht("finance"), handleBankImportEingangUpload);
  r.post("/finance/bank-import/incoming-invoice/verwerfen", Zugang::recht("finance"), handleBankImportEingangVerwerfen);
  r.get("/finance/bank-import/incoming-invoice/konto", Zugang::recht("finance"), handleBankImportEingangKonto);
}

}  // namespace kh::web
