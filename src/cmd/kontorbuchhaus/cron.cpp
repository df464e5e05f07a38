// The "cron" sub-command: runs one automatic job for the system's task
// planner or a shell script and ends.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/kontorbuchhaus/app.h"
#include "cmd/kontorbuchhaus/eigentuemer.h"
#include "cmd/kontorbuchhaus/flags.h"
#include "cmd/kontorbuchhaus/listener.h"
#include "common/log.h"
#include "common/strings.h"
#include "config/config.h"
#include "cronjobs/cronjobs.h"
#include "db/db.h"

namespace kh::cmd {

int runCronCLI(const std::vector<std::string>& args, const std::string& job) {
  std::string configPath;
  long long profil = 0;
  FlagSet fs("kontorbuchhaus cron <aktion>");
  fs.text("config", &configPath, "config.toml", "Pfad zur Konfigurationsdatei");
  fs.integer("profile", &profil, 0, "Backup-Profil 1..5 (nur für die Aktion backup_profile)");
  std::string msg;
  switch (fs.parse(args, msg)) {
    case FlagSet::Result::Help:
      std::fputs(msg.c_str(), stderr);
      return 0;
    case FlagSet::Result::Error:
      std::fputs(msg.c_str(), stderr);
      return 2;
    case FlagSet::Result::Ok:
      break;
  }
  if (job.empty() || !cronjobs::IsValidAction(job) || !fs.rest().empty()) {
    std::string text = "Verwendung: kontorbuchhaus cron <aktion> [-config pfad.toml] [-profile 1..5]\nAktionen: " +
                       join(cronjobs::Aktionen(), ", ") + "\n";
    std::fputs(text.c_str(), stderr);
    return 2;
  }

  const config::Config cfg = konfigurationLaden(configPath);
  // Whoever gives the command (root's task planner), what the job writes
  // belongs to the installation's owner.
  alsEigentuemerArbeiten(cfg, configPath, false);
  db::DB db;
  try {
    db = db::Open(cfg);
  } catch (const std::exception& e) {
    fatal(std::string("Datenbank: ") + e.what());
  }
  // Jobs read stored credentials exactly as the running server does.
  zusatzschluesselEinrichten(configPath, cfg, db);
  korrekturSiegelEinrichten(db, cfg);
  // The end of a run refused here stands in the history once the database
  // takes it, after this command has ended.
  nachtraegeOeffnen(db, cfg, configPath);

  // The hooks stay empty here: the jobs behind them need the running
  // server and say so.
  auto r = cronjobs::Dispatch(db, db.dialect(), cfg.Paths.Backups, configPath, cfg.App.EncryptionKey, cfg.Paths.Uploads,
                              job, profil);
  std::fwrite(r.Bericht.data(), 1, r.Bericht.size(), stdout);
  std::fflush(stdout);
  if (!r.OK) return 1;
  db.close();
  return 0;
}

}  // namespace kh::cmd
