#include "web/routen.h"
#include "web/verfahren.h"

namespace kh::web {

void verfahrenRouten(Routen& r) {
  r.get("/settings/verfahrensdokumentation", Zugang::recht("settings.view"), handleVerfahrensdoku);
  // The handler checks the form and its CSRF token itself.
  r.post("/settings/verfahrensdokumentation", Zugang::recht("settings"), handleVerfahrensdokuSave);
}

}  // namespace kh::web
