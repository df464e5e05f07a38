/*
 * Registers the HTTP routes of the project pages, each with a path pattern, an access rule and the
 * handler that serves it. The rules are built in steps: a bare right, that right tied to the
 * project in the path, and that again tied to a child record below the project. Two local lambdas
 * build the last two, so the routes share one spelling of the project check. The link between a
 * path and its rule is the placeholder name, repeated as a string in the rule, so renaming one
 * means renaming the other. No POST here names the viewing right; a GET that opens a form for
 * changes names the changing one.
 */
#include "web/projekte/routen.h"

#include "web/projekte/projekte.h"

namespace kh::web {

void projekteRouten(Routen& r) {
  // A right without a record, for paths that carry no project, such as the list, the templates and
  // the evaluation.
  const auto sehen = Zugang::recht("projects.view");
  // The same for changes: a project being created has no id yet that a rule could name.
  const auto aendern = Zugang::recht("projects");
  // The parameter name is fixed to "id", so a path using this rule must call its project
  // placeholder {id} and must not use that name for another kind of record.
  auto projekt = [](const char* recht) { return Zugang::recht(recht).datensatzVon("project", "id"); };
  // Builds on the project rule and adds a child of the kind art, whose id stands in the path as
  // param. The closing "id" names the parent's placeholder: for /projects/7/entries/31/edit the
  // entry is 31 and its parent the project 7. The capture by reference is sound because the lambda
  // is called only while this function runs.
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
  // Here {id} is the price, not a project, so projekt() would look at the wrong kind of record;
  // the rule names project_price itself.
  r.post("/projects/prices/{id}/delete", Zugang::recht("projects").datensatzVon("project_price", "id"),
         handleProjectPriceDelete);

  r.get("/projects/{id}/entries/new", projekt("projects"), handleProjectEntryNewForm);
  r.post("/projects/{id}/entries/new", projekt("projects"), handleProjectEntryCreate);
  // A GET that still asks for the changing right, like the entry forms it stands beside.
  r.get("/projects/{id}/prices-for-date", projekt("projects"), handleProjectPricesForDate);
  r.post("/projects/{id}/products/quick-create", projekt("projects"), handleProjectQuickCreateProduct);
  r.get("/projects/{id}/entries/{entryId}/edit", mitKind("projects", "project_entry", "entryId"),
        handleProjectEntryEditForm);
  r.post("/projects/{id}/entries/{entryId}/edit", mitKind("projects", "project_entry", "entryId"),
         handleProjectEntryUpdate);
  r.post("/projects/{id}/entries/{entryId}/delete", mitKind("projects", "project_entry", "entryId"),
         handleProjectEntryDelete);
  // Same entry check as for editing, but reading the receipt takes only the viewing right.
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
  // The one rule in this list extended by fehlendMitMeldung().
  r.post("/projects/{id}/bill", projekt("projects").fehlendMitMeldung(), handleProjectBill);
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
  // Takes the down payment as "percent" or "amount" in the form: 30 percent of a fixed price of
  // 12,345.67 gives 3,703.70 net plus 703.70 VAT. Success redirects to the new invoice under
  // /betriebe/invoices/.
  r.post("/projects/{id}/abschlag", projekt("projects"), handleProjektAbschlag);
  r.post("/projects/{id}/schlussrechnung", projekt("projects"), handleProjektSchlussrechnung);
  r.get("/projects/{id}/stundennachweis.pdf", projekt("projects.view"), handleProjektStundennachweis);
  r.post("/projects/{id}/abnahme/{abid}/dateien", mitKind("projects", "project_acceptance", "abid"),
         handleProjektAbnahmeDateien);

  r.get("/projects/{id}/berichte", projekt("projects.view"), handleProjektBerichte);
  r.post("/projects/{id}/berichte/new", projekt("projects"), handleProjektBerichtNeu);
  // Shares its shape with /berichte/new above; the two are told apart by method, as that one is
  // registered for POST only.
  r.get("/projects/{id}/berichte/{rid}", mitKind("projects.view", "project_report", "rid"), handleProjektBericht);
  r.post("/projects/{id}/berichte/{rid}/edit", mitKind("projects", "project_report", "rid"),
         handleProjektBerichtSpeichern);
  r.post("/projects/{id}/berichte/{rid}/foto", mitKind("projects", "project_report", "rid"), handleProjektBerichtFoto);
  r.post("/projects/{id}/berichte/{rid}/sign", mitKind("projects", "project_report", "rid"),
         handleProjektBerichtUnterschrift);
  r.post("/projects/{id}/berichte/{rid}/delete", mitKind("projects", "project_report", "rid"),
         handleProjektBerichtLoeschen);
  r.get("/projects/{id}/berichte/{rid}/pdf", mitKind("projects.view", "project_report", "rid"),
        handleProjektBerichtPDF);
  r.get("/projects/{id}/bautagebuch.pdf", projekt("projects.view"), handleProjektBautagebuch);
  // Uses the same record kind and placeholder as the document download, so both ask for the same
  // right on the same document.
  r.get("/projects/{id}/documents/{docId}/bild", mitKind("projects.view", "project_document", "docId"),
        handleProjektBild);

  r.get("/projects/{id}/aufmass", projekt("projects.view"), handleProjektAufmass);
  r.post("/projects/{id}/aufmass/new", projekt("projects"), handleProjektAufmassNeu);
  r.post("/projects/{id}/aufmass/{mid}/zeile", mitKind("projects", "project_measurement", "mid"),
         handleProjektAufmassZeile);
  r.post("/projects/{id}/aufmass/{mid}/zeilen/{zid}/delete",
         mitKind("projects", "project_measurement", "mid").kindVon("measurement_line", "zid", "mid"),
         handleProjektAufmassZeileLoeschen);
  r.post("/projects/{id}/aufmass/{mid}/uebernehmen", mitKind("projects", "project_measurement", "mid"),
         handleProjektAufmassUebernehmen);
  r.post("/projects/{id}/aufmass/{mid}/delete", mitKind("projects", "project_measurement", "mid"),
         handleProjektAufmassLoeschen);
  r.get("/projects/{id}/aufmass.pdf", projekt("projects.view"), handleProjektAufmassPDF);

  r.post("/projects/{id}/nachtrag", projekt("projects"), handleProjektNachtrag);
  r.get("/projects/{id}/abnahme", projekt("projects.view"), handleProjektAbnahme);
  r.post("/projects/{id}/abnahme/new", projekt("projects"), handleProjektAbnahmeNeu);
  r.post("/projects/{id}/abnahme/{abid}/sign", mitKind("projects", "project_acceptance", "abid"),
         handleProjektAbnahmeUnterschrift);
  r.post("/projects/{id}/abnahme/{abid}/delete", mitKind("projects", "project_acceptance", "abid"),
         handleProjektAbnahmeLoeschen);
  r.get("/projects/{id}/abnahme/{abid}/pdf", mitKind("projects.view", "project_acceptance", "abid"),
        handleProjektAbnahmePDF);
  // Has the same shape as GET /projects/{id}, registered earlier, as have /projects/new and
  // /projects/auswertung; the literal segment has to win over the placeholder for these pages to
  // be reached.
  r.get("/projects/vorlagen", sehen, handleProjektVorlagen);
  r.post("/projects/{id}/als-vorlage", projekt("projects"), handleProjektAlsVorlage);
  // A template is addressed without a project in the path, so the rule names the template record
  // directly, through {vid}.
  r.post("/projects/vorlagen/{vid}/delete", Zugang::recht("projects").datensatzVon("project_template", "vid"),
         handleProjektVorlageLoeschen);
  r.get("/projects/auswertung", sehen, handleProjektAuswertung);
  r.get("/projects/{id}/nachkalkulation", projekt("projects.view"), handleProjektNachkalkulation);

  // The bill-of-quantities tab: the bill {lid} and the item {iid} must be
  // the project's, checked in this order.
  r.get("/projects/{id}/lv", projekt("betriebe.gaeb"), handleProjektLV);
  // Shares its handler with the next route, whose path adds {iid}; the handler therefore cannot
  // count on that parameter being present.
  r.post("/projects/{id}/lv/{lid}/aufmass", mitKind("betriebe.gaeb", "project_gaeb_lv", "lid"), handleProjektLVAufmass);
  // The item's parent is given as "id", the project, and not "lid", unlike the measurement lines
  // above, which hang on their measurement.
  r.post("/projects/{id}/lv/{lid}/aufmass/{iid}",
         mitKind("betriebe.gaeb", "project_gaeb_lv", "lid").kindVon("project_gaeb_item", "iid", "id"),
         handleProjektLVAufmass);
}

}  // namespace kh::web
