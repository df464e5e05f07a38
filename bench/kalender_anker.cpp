// The anchor of bench/kalender_archiv.sh: the bare statements behind one
// calendar page, the appointments of the range and the employees of all of
// them in one query, through the same client library and repository,
// without HTTP, session, template or markup, in a loop on one thread.
//   kalender_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME SECONDS FROM TO
// Prints "<pages per second> <appointments of the range>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_db.h"
#include "calendar/calendar.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb HOST:PORT:USER:PASSWORD:NAME SECONDS FROM TO\n", argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  const calendar::Repository repo(db);
  const std::string von = argv[4], bis = argv[5];
  ankerMessen(std::atof(argv[3]), [&] {
    const auto termine = repo.ListRange(von, bis);
    std::vector<int64_t> ids;
    for (const auto& t : termine) ids.push_back(t.ID);
    repo.MitarbeiterDerTermine(ids);
    return termine.size();
  });
  return 0;
}
