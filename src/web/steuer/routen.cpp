#include "web/steuer/routen.h"

#include "web/steuer/steuer.h"

namespace kh::web {

void steuerRouten(Routen& r) {
  // The wrappers refuse business ids of the query (and of the body of a
  // POST) that the user may not see.
  r.get("/finance/vat-return", Zugang::recht("betriebe_statistics"), handleVatReturn);
  r.post("/finance/vat-return/save", Zugang::recht("betriebe_statistics"), handleVatReturnSave);
  r.get("/finance/vat-return/export.csv", Zugang::recht("betriebe_statistics"), handleVatReturnCsv);
  r.get("/finance/vat-return/export.pdf", Zugang::recht("betriebe_statistics"), handleVatReturnPdf);
  r.get("/finance/vat-return/export-audit.ods", Zugang::recht("betriebe_statistics"), handleVatReturnAudit);
  r.get("/finance/vat-return/detail", Zugang::recht("betriebe_statistics"), handleVatReturnDetail);
  r.get("/finance/zm", Zugang::recht("betriebe_statistics"), handleZM);
  r.get("/finance/euer", Zugang::recht("reports.finance"), handleEuer);
  r.get("/finance/euer/category", Zugang::recht("betriebe_statistics"), handleEuerCategoryDetail);
  r.get("/finance/euer/income", Zugang::recht("betriebe_statistics"), handleEuerIncomeDetail);
  r.get("/finance/euer/export.pdf", Zugang::recht("betriebe_statistics"), handleEuerPdf);
  r.get("/finance/euer/export-audit.ods", Zugang::recht("betriebe_statistics"), handleEuerAudit);
}

}  // namespace kh::web
