#include "cmd/kontorbuchhaus/app.h"
#include "cmd/kontorbuchhaus/service.h"
#include "schema/archive.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Service commands first; under the service manager this also sends the
  // log to the log file before anything else can fail.
  if (kh::cmd::handleServiceControl(args)) return 0;
  // The schema archive is unpacked before the command line is looked at: a
  // broken build must never get as far as touching a database.
  kh::schema::archivInitialisieren();
  return kh::cmd::appMain(args);
}
