#include "web/sicherung/routen.h"

#include "web/sicherung/zeitplan.h"

namespace kh::web {

void sicherungRouten(Routen& r) {
  r.get("/system/zeitplan", Zugang::einesDer({"settings", "settings.view", "backup"}), handleZeitplanSeite);
  r.post("/system/zeitplan", Zugang::recht("settings"), handleSchedulerSave);
  r.post("/backup/scheduler", Zugang::recht("settings"), handleSchedulerSave);
}

}  // namespace kh::web
