/*
 * Binds the calendar's addresses to their handlers and states the right each one asks for. Reading
 * needs "projects.view", while creating, changing, deleting and completing need "projects".
 * Addresses that name an existing appointment go through the termin lambda, which adds the check
 * on that record to the right.
 */
#include "web/kalender/routen.h"

#include "web/kalender/kalender.h"

namespace kh::web {

void kalenderRouten(Routen& r) {
  const auto sehen = Zugang::recht("projects.view");
  const auto aendern = Zugang::recht("projects");
  // An appointment of a business the user may not see is refused before
  // the handler runs; appointments without a business pass.
  auto termin = [](const char* recht) { return Zugang::recht(recht).datensatzVon("appointment", "id"); };

  r.get("/calendar", sehen, handleCalendarIndex);
  r.get("/calendar/search", sehen, handleCalendarSearch);
  r.get("/calendar/location-suggestion", sehen, handleCalendarLocationSuggestion);
  r.get("/calendar/week", sehen, handleCalendarWeek);
  r.get("/calendar/plantafel", sehen, handlePlantafel);
  r.get("/calendar/appointments/new", sehen, handleAppointmentNewForm);
  r.post("/calendar/appointments/new", aendern, handleAppointmentCreate);
  // The placeholder must keep the name "id": the record check above and the handlers both look it
  // up by that name.
  r.get("/calendar/appointments/{id}/edit", termin("projects.view"), handleAppointmentEditForm);
  r.post("/calendar/appointments/{id}/edit", termin("projects"), handleAppointmentUpdate);
  r.post("/calendar/appointments/{id}/delete", termin("projects"), handleAppointmentDelete);
  r.post("/calendar/appointments/{id}/erledigt", termin("projects"), handleAppointmentDone);
}

}  // namespace kh::web
