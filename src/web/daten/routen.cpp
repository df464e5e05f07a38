#include "web/daten/routen.h"

#include "web/daten/exports.h"

namespace kh::web {

void datenRouten(Routen& r) {
  // The form posts check their CSRF token themselves: the upload is a
  // multipart form that only the handler reads.
  r.get("/exports", Zugang::recht("reports.finance"), handleExportsIndex);
  r.get("/exports/download", Zugang::recht("reports.finance"), handleExportsDownload);
  r.post("/exports/import_preview", Zugang::recht("reports.finance"), handleExportsImportPreview);
  r.get("/exports/import/{id}", Zugang::recht("reports.finance"), handleExportsImportReview);
  r.post("/exports/import/{id}/confirm", Zugang::recht("reports.finance"), handleExportsImportConfirm);
  r.post("/exports/import/cancel", Zugang::recht("reports.finance"), handleExportsImportCancel);
}

}  // namespace kh::web
