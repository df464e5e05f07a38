#include "web/projekte/routen.h"

#include "web/projekte/projekte.h"

namespace kh::web {

void projekteRouten(Routen& r) {
  const auto sehen = Zugang::recht("projects.view");
  const auto aendern = Zugang::recht("projects");
  auto projekt = [](const char* recht) { return Zugang::recht(recht).datensatzVon("project", "id"); };
  auto mitKind = [&](const char* recht, const char* art, const char* param) {
    return projekt(recht).kindVon(art, param, "id");
  };

  r.get("/projects", sehen, handleProjectsList);
  r.get("/projects/new", aendern, handleProjectNewForm);
  r.post("/projects/new", aendern, handleProjectCreate);
  r.get("/projects/{id}", projekt("projects.view"), handleProjectView);
  r.get("/projects/{id}/edit", projekt("projects"), handleProjectEditForm);
  r.post("/projects/{id}/edit", projekt("projects"), handleProjectUpdate);
  r.post("/projects/{id}/delete", projekt("projects"), handleProjectDelete);

  // Prices: the project of a new price is the form's "project_id", checked
  // by the handler.
  r.post("/projects/prices/save", aendern, handleProjectPriceSave);
  r.post("/projects/prices/{id}/delete", Zugang::recht("projects").datensatzVon("project_price", "id"),
         handleProjectPriceDelete);

  r.get("/projects/{id}/entries/new", projekt("projects"), handleProjectEntryNewForm);
  r.post("/projects/{id}/entries/new", projekt("projects"), handleProjectEntryCreate);
  r.get("/projects/{id}/prices-for-date", projekt("projects"), handleProjectPricesForDate);
  r.post("/projects/{id}/products/quick-create", projekt("projects"), handleProjectQuickCreateProduct);
  r.get("/projects/{id}/entries/{entryId}/edit", mitKind("projects", "project_entry", "entryId"),
        handleProjectEntryEditForm);
  r.post("/projects/{id}/entries/{entryId}/edit", mitKind("projects", "project_entry", "entryId"),
         handleProjectEntryUpdate);
  r.post("/projects/{id}/entries/{entryId}/delete", mitKind("projects", "project_entry", "entryId"),
         handleProjectEntryDelete);
  r.get("/projects/{id}/entries/{entryId}/receipt", mitKind("projects.view", "project_entry", "entryId"),
        handleProjectEntryReceiptDownload);

  r.post("/projects/{id}/travel", projekt("projects"), handleProjectTravelSave);
  r.post("/projects/{id}/rates/save", projekt("projects"), handleProjectRateSave);
  r.post("/projects/{id}/rates/{rateId}/toggle", mitKind("projects", "project_rate", "rateId"),
         handleProjectRateToggle);
  r.post("/projects/{id}/rates/{rateId}/delete", mitKind("projects", "project_rate", "rateId"),
         handleProjectRateDelete);
  r.post("/projects/{id}/notes/new", projekt("projects"), handleProjectNoteAdd);
  r.post("/projects/{id}/notes/{noteId}/dateien", mitKind("projects", "project_note", "noteId"),
         handleProjektNotizDateien);
  r.post("/projects/{id}/notes/{noteId}/delete", mitKind("projects", "project_note", "noteId"),
         handleProjectNoteDelete);
  r.post("/projects/{id}/documents/upload", projekt("projects"), handleProjectDocUpload);
  r.get("/projects/{id}/documents/{docId}/download", mitKind("projects.view", "project_document", "docId"),
        handleProjectDocDownload);
  r.post("/projects/{id}/documents/{docId}/delete", mitKind("projects", "project_document", "docId"),
         handleProjectDocDelete);
  r.post("/projects/{id}/load-offer", projekt("projects"), handleProjectLoadOffer);
  r.post("/projects/{id}/load-delivery-note", projekt("projects"), handleProjectLoadDeliveryNote);
  r.post("/projects/{id}/bill", projekt("projects"), handleProjectBill);
  r.get("/projects/{id}/aufgaben", projekt("projects.view"), handleProjektAufgaben);
  r.post("/projects/{id}/aufgaben/new", projekt("projects"), handleProjektAufgabeNeu);
  r.post("/projects/{id}/aufgaben/{taskId}/toggle", mitKind("projects", "project_task", "taskId"),
         handleProjektAufgabeUmschalten);
  r.post("/projects/{id}/aufgaben/{taskId}/details", mitKind("projects", "project_task", "taskId"),
         handleProjektAufgabeDetails);
  r.post("/projects/{id}/aufgaben/{taskId}/dateien", mitKind("projects", "project_task", "taskId"),
         handleProjektAufgabeDateien);
  r.get("/projects/{id}/abrechnung", projekt("projects.view"), handleProjektAbrechnung);
  r.post("/projects/{id}/meilensteine/new", projekt("projects"), handleProjektMeilensteinNeu);
  r.post("/projects/{id}/meilensteine/{msid}/delete", mitKind("projects", "project_milestone", "msid"),
         handleProjektMeilensteinLoeschen);
  r.post("/projects/{id}/abschlag", projekt("projects"), handleProjektAbschlag);
  r.post("/projects/{id}/schlussrechnung", projekt("projects"), handleProjektSchlussrechnung);
  r.get("/projects/{id}/stundennachweis.pdf", projekt("projects.view"), handleProjektStundennachweis);
}

}  // namespace kh::web
