// The anchor of bench/suche.sh: the query of the customer live search,
// prepared once and run in a loop through the SQLite C API on the
// benchmark's database, for the given seconds. Prints the rows of one run
// and the runs per second.
//   suche_anker DB SECONDS [TEXT]
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "betriebe/kunden/suchtreffer.h"
#include "web/kunden/suche.h"
#include "anker_messung.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DB SECONDS [TEXT]\n", argv[0]);
    return 2;
  }
  double sekunden = std::atof(argv[2]);
  auto woerter = kh::web::apiSearchLikeParts(argc > 3 ? argv[3] : "");
  auto [sql, params] = kh::betriebe::KundenSuchAbfrage(woerter);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    std::string v = params[i].asString();
    sqlite3_bind_text(st, int(i + 1), v.c_str(), int(v.size()), SQLITE_TRANSIENT);
  }
  long zeilen = 0;
  const double rate = rundenJeSekunde(sekunden, [&] {
    long n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
      ++n;
    }
    sqlite3_reset(st);
    zeilen = n;
  });
  std::printf("rows %ld runs/s %.1f\n", zeilen, rate);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return 0;
}
