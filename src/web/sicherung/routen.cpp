#include "web/sicherung/routen.h"

#include "web/sicherung/backup_seite.h"
#include "web/sicherung/cron.h"
#include "web/sicherung/profile_seite.h"
#include "web/sicherung/zeitplan.h"
#include "web/sicherung/einstellungen_io.h"
#include "web/zugriff.h"

namespace kh::web {

void sicherungRouten(Routen& r) {
  // The automatic jobs for outside schedulers. No wrapper: the handler
  // checks its own token.
  r.get("/cron/{action}", Zugang::offen(), handleCron);
  // Backups, their profiles and the settings transfer hold every
  // business's records: only for users without a business restriction.
  const auto backup = [] { return Zugang::recht("backup").nurUnbeschraenkt(kSicherungNurUnbeschraenkt); };
  r.get("/backup", backup(), handleBackupPage);
  r.post("/backup/create-archive", backup(), handleBackupCreateArchive);
  r.get("/backup/history/{id}/download", backup(), handleBackupHistoryDownload);
  r.post("/backup/history/{id}/delete", backup().mitCSRF(), handleBackupHistoryDelete);
  r.post("/backup/history/delete", backup().mitCSRF(), handleBackupHistoryDeleteBatch);
  r.get("/backup/settings", backup(), handleBackupSettingsPage);
  r.post("/backup/profiles/{slot}/save", backup(), handleBackupProfileSave);
  r.post("/backup/profiles/{slot}/test", backup(), handleBackupProfileTest);
  // a place without a profile is named with the run's failure
  r.post("/backup/profiles/{slot}/run", backup().fehlendMitMeldung(), handleBackupProfileRun);
  r.post("/backup/profiles/{slot}/delete", backup(), handleBackupProfileDelete);
  r.post("/backup/local-retention", backup(), handleBackupLocalRetention);
  r.get("/backup/download", backup(), handleBackupDownload);
  r.get("/system/zeitplan", Zugang::einesDer({"settings", "settings.view", "backup"}), handleZeitplanSeite);
  // the times of the installation's jobs
  r.post("/system/zeitplan", Zugang::recht("settings").einrichtung("settings"), handleSchedulerSave);
  r.post("/backup/scheduler", Zugang::recht("settings").einrichtung("settings"), handleSchedulerSave);
  // The POST handlers check the CSRF token themselves after reading the
  // form (the import reports an unreadable upload before the token).
  r.get("/backup/settings-io", backup(), handleSettingsIO);
  r.get("/backup/settings-export", backup(), handleSettingsExport);
  r.post("/backup/settings-export", backup(), handleSettingsExport);
  r.post("/backup/settings-import", backup(), handleSettingsImport);
  r.post("/backup/settings-import-confirm", backup(), handleSettingsImportConfirm);
}

}  // namespace kh::web
