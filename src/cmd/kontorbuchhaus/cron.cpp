#include <string>
#include <vector>

#include "cmd/kontorbuchhaus/app.h"
#include "cmd/kontorbuchhaus/listener.h"

namespace kh::cmd {

int runCronCLI(const std::vector<std::string>&, const std::string& job) {
  // The automatic jobs are not part of this program state yet; saying so
  // plainly is better than pretending that a job ran.
  fatal("cron: die automatischen Aufträge sind in diesem Programmstand noch nicht verfügbar (Auftrag " +
        (job.empty() ? std::string("nicht angegeben") : job) + ")");
}

}  // namespace kh::cmd
