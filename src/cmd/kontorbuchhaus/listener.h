#pragma once
// The listeners of the normal start.
#include <memory>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::db {
class DB;
}

namespace kh::config {
struct Config;
}
namespace kh::db {
class DB;
}

namespace kh::cmd {

class Listener {
 public:
  virtual ~Listener() = default;
  // Stops accepting, lets the requests under way finish for up to 5
  // seconds and closes every connection left.
  virtual void close() = 0;
  // The handler of the plain listener beside this one (HTTPS sends every
  // plain request over to itself; see httpd::httpsDienst::klartextHandler).
  virtual httpd::Handler klartextHandler(const config::Config&, httpd::Handler sonst) const { return sonst; }
};

// Starts the plain HTTP listener on app.bind in a thread of its own; a
// failure to listen or serve ends the process with "[FEHLER] Server: ...".
std::shared_ptr<Listener> startPlainHTTP(const config::Config& cfg, const db::DB& db, httpd::Handler handler);
// Starts HTTPS (and HTTP/3) when enabled; nullptr when off or failed.
std::shared_ptr<Listener> startHTTPS(const config::Config& cfg, httpd::Handler handler);

// -install-chart-frame: installs the chart into an empty chart table.
void runInstallChartFrame(const db::DB& db, const std::string& driver, const std::string& chart);

// -set-admin-password.
void setAdminPasswordNonInteractive(const db::DB& db, const std::string& user, const std::string& email,
                                    const std::string& name, const std::string& password, bool vorlaeufig = false);
// The hidden double prompt for a new password.
std::string kennwortAbfragen();
// Loads the configuration for the normal start, a maintenance mode or
// "cron", and logs as the command's first line the database it acts on
// (then the hints of the configuration); a refused configuration ends the
// process.
config::Config konfigurationLaden(const std::string& configPath);
// Sets up the additional credential key (normal start and "cron") and
// checks both keys against what the stored secrets were sealed with: a key
// file that is missing or another one's, and an app.encryption_key that
// opens none of them, end the process naming the file and the keys.
// nurPruefen (-check): the same checks, without making a key file or
// recording anything.
void zusatzschluesselEinrichten(const std::string& configPath, const config::Config& cfg, const db::DB& db,
                                bool nurPruefen = false);
// Opens the file of the database that keeps what runs could not write into
// their history (backups, shop syncs, mailbox fetches), and writes what
// waits there (normal start and "cron"); what
// still cannot be written waits for the next try.
void nachtraegeOeffnen(const db::DB& db, const config::Config& cfg, const std::string& configPath);
// Loads the key of the correction log's seal and seals a chain from before it.
void korrekturSiegelEinrichten(const db::DB& db, const config::Config& cfg);
// Takes a legacy [mail] section of the configuration over into the settings.
void mailAusDateiUebernehmen(const db::DB& db, const config::Config& cfg);

int runCronCLI(const std::vector<std::string>& args, const std::string& job);

}  // namespace kh::cmd
