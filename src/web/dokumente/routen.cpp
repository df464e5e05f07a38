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
  r.post("/documents/categories", aendern, handleDocumentCategories);
  r.get("/documents/{id}", sehen, handleDocumentView);
  r.get("/documents/{id}/edit", aendern, handleDocumentEditForm);
  r.post("/documents/{id}/edit", aendern, handleDocumentUpdate);
  r.post("/documents/{id}/delete", aendern, handleDocumentDelete);
  r.get("/documents/{id}/download", sehen, handleDocumentDownload);
}

}  // namespace kh::web
