#include "web/personal/routen.h"

#include "web/personal/personal.h"

namespace kh::web {

void personalRouten(Routen& r) {
  const auto aendern = Zugang::recht("projects");
  auto mitarbeiter = [] { return Zugang::recht("projects").datensatzVon("employee", "id"); };

  r.get("/projects/zeit", Zugang::recht("projects.zeit"), handleStempeluhr);
  r.post("/projects/zeit/stempeln", Zugang::recht("projects.zeit"), handleStempeln);
  r.get("/projects/zeit/woche", Zugang::recht("projects.zeit"), handleStundenzettel);
  r.post("/projects/zeit/woche/freigeben", aendern, handleStundenzettelFreigabe);
  r.post("/projects/zeit/stempelung/{sid}/edit", Zugang::recht("projects").datensatzVon("time_clock", "sid"),
         handleStempelungKorrigieren);

  r.get("/projects/mitarbeiter", Zugang::recht("projects.view"), handleMitarbeiterListe);
  r.post("/projects/mitarbeiter/new", aendern, handleMitarbeiterSpeichern);
  r.post("/projects/mitarbeiter/abwesenheiten/new", aendern, handleAbwesenheitSpeichern);
  r.post("/projects/mitarbeiter/feiertage", aendern, handleFeiertageSpeichern);
  r.post("/projects/mitarbeiter/{id}/edit", mitarbeiter(), handleMitarbeiterSpeichern);
  r.post("/projects/mitarbeiter/{id}/delete", mitarbeiter(), handleMitarbeiterLoeschen);
  r.post("/projects/mitarbeiter/{id}/abwesenheiten/{aid}/delete",
         mitarbeiter().kindVon("employee_absence", "aid", "id"), handleAbwesenheitLoeschen);
}

}  // namespace kh::web
