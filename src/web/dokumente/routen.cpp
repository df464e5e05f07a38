#include "web/dokumente/routen.h"

#include "web/dokumente/dokumente.h"

namespace kh::web {

void dokumenteRouten(Routen& r) {
  const auto sehen = Zugang::recht("documents.view");
  const auto aendern = Zugang::recht("documents");
  r.get("/documents", sehen, handleDocumentsList);
  r.get("/documents/search", sehen, handleDocumentSearch);
  r.get("/documents/upload", aendern, handleDocumentUploadForm);
  r.post("/documents/upload", aendern, handleDocumentUpload);
  r.get("/documents/categories", aendern, handleDocumentCategories);
  // the archive's categories serve every business
  r.post("/documents/categories", Zugang(aendern).einrichtung("dms_document_categories"), handleDocumentCategories);
  // A document of a business the user may not see is refused before the
  // handler runs; those of every business pass.
  auto dok = [](const char* recht) { return Zugang::recht(recht).datensatzVon("dms_document", "id"); };
  r.get("/documents/{id}", dok("documents.view"), handleDocumentView);
  r.get("/documents/{id}/edit", dok("documents"), handleDocumentEditForm);
  r.post("/documents/{id}/edit", dok("documents"), handleDocumentUpdate);
  r.post("/documents/{id}/delete", dok("documents"), handleDocumentDelete);
  r.get("/documents/{id}/download", dok("documents.view"), handleDocumentDownload);
}

}  // namespace kh::web
