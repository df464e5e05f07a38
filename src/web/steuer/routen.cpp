/*
 * Binds the paths of the tax pages and of the tax advisor exports to their handlers, each route
 * with the right it asks for. The reports run under betriebe_statistics, apart from /finance/euer;
 * creating or changing a transfer profile needs settings. Paths with an {id} also tie that id to a
 * tax_advisor_transfer record through datensatzVon, so a new route on a stored profile needs the
 * same call.
 */
#include "web/steuer/routen.h"

#include "web/steuer/steuer.h"
#include "web/steuer/uebergabe.h"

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
  // The one route here under reports.finance. Its handler only redirects to the euer tab of
  // /betriebe/statistics, with the period worked out.
  r.get("/finance/euer", Zugang::recht("reports.finance"), handleEuer);
  r.get("/finance/euer/category", Zugang::recht("betriebe_statistics"), handleEuerCategoryDetail);
  r.get("/finance/euer/income", Zugang::recht("betriebe_statistics"), handleEuerIncomeDetail);
  r.get("/finance/euer/export.pdf", Zugang::recht("betriebe_statistics"), handleEuerPdf);
  r.get("/finance/euer/export-audit.ods", Zugang::recht("betriebe_statistics"), handleEuerAudit);
  r.get("/finance/gesamt-statistik", Zugang::recht("betriebe_statistics"), handleGesamtStatistik);

  // What goes to the tax advisor. The handlers check the CSRF token of
  // their forms themselves, so that a broken form is told apart.
  r.get("/finance/datev-export", Zugang::recht("betriebe_statistics"), handleDatevExportForm);
  r.post("/finance/datev-export", Zugang::recht("betriebe_statistics"), handleDatevExportDownload);
  // GET and POST of this path share one handler, whereas the DATEV form and its download have two.
  r.get("/finance/belegexport", Zugang::recht("betriebe_statistics"), handleBelegexport);
  r.post("/finance/belegexport", Zugang::recht("betriebe_statistics"), handleBelegexport);
  r.post("/finance/belegexport/zip", Zugang::recht("betriebe_statistics"), handleBelegexportZIP);
  r.get("/finance/belegexport/profile/new", Zugang::recht("settings"), handleBelegProfilForm);
  // The same handler as for a new profile; only this path supplies an id.
  r.get("/finance/belegexport/profile/{id}/edit",
        Zugang::recht("settings").datensatzVon("tax_advisor_transfer", "id"), handleBelegProfilForm);
  r.post("/finance/belegexport/profile", Zugang::recht("settings"), handleBelegProfilSave);
  r.post("/finance/belegexport/profile/{id}/delete",
         Zugang::recht("settings").datensatzVon("tax_advisor_transfer", "id"), handleBelegProfilDelete);
  r.post("/finance/belegexport/profile/{id}/test",
         Zugang::recht("settings").datensatzVon("tax_advisor_transfer", "id"), handleBelegProfilTest);
  r.post("/finance/belegexport/profile/{id}/reset",
         Zugang::recht("settings").datensatzVon("tax_advisor_transfer", "id"), handleBelegProfilReset);
  // Asks for betriebe_statistics, not settings: a user may run a profile without being allowed to
  // change it.
  r.post("/finance/belegexport/profile/{id}/run",
         Zugang::recht("betriebe_statistics").datensatzVon("tax_advisor_transfer", "id"), handleBelegProfilRun);
}

}  // namespace kh::web
