#include "web/organisation/routen.h"

#include "web/organisation/per_diems.h"

namespace kh::web {

void organisationRouten(Routen& r) {
  // The business of every request is the "betrieb" or "betrieb_id" that the
  // sign-in wrapper checks against the user's businesses.
  r.get("/calendar/per-diems", Zugang::recht("projects.view"), handlePerDiemsList);
  r.post("/calendar/per-diems/adopt", Zugang::recht("projects"), handlePerDiemAdopt);
  r.post("/calendar/per-diems/delete", Zugang::recht("projects"), handlePerDiemDelete);
  r.post("/calendar/per-diems/book", Zugang::recht("finance"), handlePerDiemBook);
  r.get("/calendar/per-diems/export.ods", Zugang::recht("projects.view"), handlePerDiemOds);
  r.get("/calendar/per-diems/export.pdf", Zugang::recht("projects.view"), handlePerDiemPdf);
}

}  // namespace kh::web
