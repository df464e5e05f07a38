/*
 * Binds the URLs of the personnel pages to their handlers, each with the access rule that guards
 * it. Where a rule names a record type, it also names the path parameter holding the id, and that
 * name has to match the placeholder in the braces. Payroll pages are read with "payroll.view" and
 * changed with "payroll"; the employee page is read with "projects.view" and changed with
 * "projects".
 */
#include "web/personal/routen.h"

#include "web/personal/personal.h"

namespace kh::web {

void personalRouten(Routen& r) {
  const auto aendern = Zugang::recht("projects");
  // Builds a fresh rule per call, since the absence route extends it.
  auto mitarbeiter = [] { return Zugang::recht("projects").datensatzVon("employee", "id"); };

  r.get("/projects/zeit", Zugang::recht("projects.zeit"), handleStempeluhr);
  r.post("/projects/zeit/stempeln", Zugang::recht("projects.zeit"), handleStempeln);
  r.get("/projects/zeit/woche", Zugang::recht("projects.zeit"), handleStundenzettel);
  // Reading, yet held to the same right as approving a week.
  r.get("/projects/zeit/export.ods", aendern, handleZeitExport);
  r.post("/projects/zeit/woche/freigeben", aendern, handleStundenzettelFreigabe);
  r.post("/projects/zeit/stempelung/{sid}/edit", Zugang::recht("projects").datensatzVon("time_clock", "sid"),
         handleStempelungKorrigieren);

  auto export_ = [](const char* recht) { return Zugang::recht(recht).datensatzVon("payroll_export", "id"); };
  r.get("/projects/lohn", Zugang::recht("payroll.view"), handleLohnMonat);
  r.get("/projects/lohn/datei", Zugang::recht("payroll.view"), handleLohnProbe);
  r.get("/projects/lohn/uebersicht.pdf", Zugang::recht("payroll.view"), handleLohnUebersichtPDF);
  r.post("/projects/lohn/abschliessen", Zugang::recht("payroll"), handleLohnAbschliessen);
  r.get("/projects/lohn/export/{id}/datei", export_("payroll.view"), handleLohnExportDatei);
  r.get("/projects/lohn/export/{id}/protokoll.pdf", export_("payroll.view"), handleLohnExportPDF);
  r.post("/projects/lohn/export/{id}/aufheben", export_("payroll"), handleLohnExportAufheben);
  r.get("/projects/lohn/einstellungen", Zugang::recht("payroll.view"), handleLohnEinstellungen);
  r.post("/projects/lohn/einstellungen", Zugang::recht("payroll"), handleLohnEinstellungenSpeichern);

  r.get("/projects/mitarbeiter", Zugang::recht("projects.view"), handleMitarbeiterListe);
  r.post("/projects/mitarbeiter/new", aendern, handleMitarbeiterSpeichern);
  r.post("/projects/mitarbeiter/abwesenheiten/new", aendern, handleAbwesenheitSpeichern);
  r.post("/projects/mitarbeiter/feiertage", aendern, handleFeiertageSpeichern);
  r.post("/projects/mitarbeiter/{id}/edit", mitarbeiter(), handleMitarbeiterSpeichern);
  r.post("/projects/mitarbeiter/{id}/delete", mitarbeiter(), handleMitarbeiterLoeschen);
  // The absence aid must also hang on the employee id, so access to one employee does not reach
  // another's absences.
  r.post("/projects/mitarbeiter/{id}/abwesenheiten/{aid}/delete",
         mitarbeiter().kindVon("employee_absence", "aid", "id"), handleAbwesenheitLoeschen);
}

}  // namespace kh::web
