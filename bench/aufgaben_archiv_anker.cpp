// The anchor of bench/aufgaben_archiv.sh: the statements of one view of the
// task list or the document archive through the repositories the pages
// call, without HTTP, session, template or markup, in a loop on one thread.
//   aufgaben_archiv_anker sqlite FILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                         SECONDS tasks | tasks_link | documents | documents_search
// Prints "<views per second> <rows of the view>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_db.h"
#include "documents/documents.h"
#include "tasks/tasks.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb SPEC SECONDS tasks|tasks_link|documents|documents_search\n",
                 argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  const double sekunden = std::atof(argv[3]);
  const std::string seite = argv[4];
  tasks::Repository aufgaben(db);
  documents::Repository archiv(db, "/nonexistent");
  ankerMessen(sekunden, [&]() -> size_t {
    if (seite == "tasks" || seite == "tasks_link") {
      const auto s = aufgaben.List("", "", "", seite == "tasks_link" ? "customer:5" : "", 1);
      std::vector<int64_t> ids;
      for (const auto& t : s.Tasks) ids.push_back(t.ID);
      const auto links = aufgaben.LinksFuerListe(ids);
      aufgaben.AnzahlDokumente(ids);
      return s.Tasks.size() + links.size();
    }
    if (seite == "documents") return archiv.List("", "", 1).Documents.size();
    return archiv.Search("Mietvertrag").size();
  });
  return 0;
}
