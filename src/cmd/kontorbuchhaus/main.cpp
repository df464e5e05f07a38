#include "cmd/kontorbuchhaus/app.h"
#include "schema/archive.h"

int main(int argc, char** argv) {
  // The schema archive is unpacked before the command line is looked at: a
  // broken build must never get as far as touching a database.
  kh::schema::archivInitialisieren();
  std::vector<std::string> args(argv + 1, argv + argc);
  return kh::cmd::appMain(args);
}
