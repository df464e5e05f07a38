// The anchor of bench/newsletter.sh: the recipient list of the newsletter
// filter (the statements the recipient-count page runs, without HTTP,
// session or JSON) in a loop on one thread against the benchmark database.
//   newsletter_sql_bench DBFILE SECONDS BETRIEB suche|plz VALUE
// Prints "<calls per second> <recipients>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/db.h"
#include "newsletter/newsletter.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DBFILE SECONDS BETRIEB suche|plz VALUE\n", argv[0]);
    return 2;
  }
  db::DB db = db::openSQLite(argv[1]);
  double sekunden = std::atof(argv[2]);
  int64_t betrieb = std::atoll(argv[3]);
  newsletter::Filter f;
  if (std::string(argv[4]) == "plz") f.PLZ = argv[5];
  else f.Suche = argv[5];
  newsletter::Repository repo(db);
  auto start = std::chrono::steady_clock::now();
  long n = 0;
  size_t anzahl = 0;
  double vergangen = 0;
  do {
    anzahl = repo.Empfaengerliste(betrieb, f).size();
    ++n;
    vergangen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (vergangen < sekunden);
  std::printf("%.1f %zu\n", n / vergangen, anzahl);
  return 0;
}
