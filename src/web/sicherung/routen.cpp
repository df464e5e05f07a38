#include "web/sicherung/routen.h"

#include "web/sicherung/einstellungen_io.h"

namespace kh::web {

void sicherungRouten(Routen& r) {
  // The POST handlers check the CSRF token themselves after reading the
  // form (the import reports an unreadable upload before the token).
  r.get("/backup/settings-io", Zugang::recht("backup"), handleSettingsIO);
  r.get("/backup/settings-export", Zugang::recht("backup"), handleSettingsExport);
  r.post("/backup/settings-export", Zugang::recht("backup"), handleSettingsExport);
  r.post("/backup/settings-import", Zugang::recht("backup"), handleSettingsImport);
}

}  // namespace kh::web
