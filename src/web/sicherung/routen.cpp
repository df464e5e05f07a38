#include "web/sicherung/routen.h"

#include "web/sicherung/backup_seite.h"
#include "web/sicherung/cron.h"
#include "web/sicherung/profile_seite.h"
#include "web/sicherung/zeitplan.h"
#include "web/sicherung/einstellungen_io.h"

namespace kh::web {

void sicherungRouten(Routen& r) {
  // The automatic jobs for outside schedulers. No wrapper: the handler
  // checks its own token.
  r.get("/cron/{action}", Zugang::offen(), handleCron);
  r.get("/backup", Zugang::recht("backup"), handleBackupPage);
  r.post("/backup/create-archive", Zugang::recht("backup"), handleBackupCreateArchive);
  r.get("/backup/history/{id}/download", Zugang::recht("backup"), handleBackupHistoryDownload);
  r.post("/backup/history/{id}/delete", Zugang::recht("backup").mitCSRF(), handleBackupHistoryDelete);
  r.post("/backup/history/delete", Zugang::recht("backup").mitCSRF(), handleBackupHistoryDeleteBatch);
  r.get("/backup/settings", Zugang::recht("backup"), handleBackupSettingsPage);
  r.post("/backup/profiles/{slot}/save", Zugang::recht("backup"), handleBackupProfileSave);
  r.post("/backup/profiles/{slot}/test", Zugang::recht("backup"), handleBackupProfileTest);
  r.post("/backup/profiles/{slot}/run", Zugang::recht("backup"), handleBackupProfileRun);
  r.post("/backup/profiles/{slot}/delete", Zugang::recht("backup"), handleBackupProfileDelete);
  r.post("/backup/local-retention", Zugang::recht("backup"), handleBackupLocalRetention);
  r.get("/backup/download", Zugang::recht("backup"), handleBackupDownload);
  r.get("/system/zeitplan", Zugang::einesDer({"settings", "settings.view", "backup"}), handleZeitplanSeite);
  r.post("/system/zeitplan", Zugang::recht("settings"), handleSchedulerSave);
  r.post("/backup/scheduler", Zugang::recht("settings"), handleSchedulerSave);
  // The POST handlers check the CSRF token themselves after reading the
  // form (the import reports an unreadable upload before the token).
  r.get("/backup/settings-io", Zugang::recht("backup"), handleSettingsIO);
  r.get("/backup/settings-export", Zugang::recht("backup"), handleSettingsExport);
  r.post("/backup/settings-export", Zugang::recht("backup"), handleSettingsExport);
  r.post("/backup/settings-import", Zugang::recht("backup"), handleSettingsImport);
  r.post("/backup/settings-import-confirm", Zugang::recht("backup"), handleSettingsImportConfirm);
}

}  // namespace kh::web
