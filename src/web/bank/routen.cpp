#include "web/bank/routen.h"

#include "web/bank/konten.h"
#include "web/bank/upload.h"

namespace kh::web {

void bankRouten(Routen& r) {
  // Bank accounts are shared by all businesses: no business check.
  r.get("/finance/bank-accounts", Zugang::einesDer({"bank_accounts", "finance.view"}), handleBankAccountsList);
  r.get("/finance/bank-accounts/new", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountNewForm);
  r.post("/finance/bank-accounts/new", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountCreate);
  r.get("/finance/bank-accounts/{id}/edit", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountEditForm);
  r.post("/finance/bank-accounts/{id}/edit", Zugang::einesDer({"bank_accounts", "finance"}), handleBankAccountUpdate);

  // Statement lines are shared by all businesses, as the bank accounts are.
  r.get("/finance/bank-import/upload", Zugang::recht("finance"), handleBankImportUploadForm);
  r.post("/finance/bank-import/upload", Zugang::recht("finance"), handleBankImportUpload);
}

}  // namespace kh::web
