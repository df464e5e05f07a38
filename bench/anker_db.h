#pragma once
// The database an anchor program measures on: "sqlite FILE" or
// "mariadb HOST:PORT:USER:PASSWORD:NAME", as the bench scripts pass them.
#include <cstdio>
#include <string>

#include "anker_messung.h"
#include "db/db.h"

inline std::string ankerTeil(const std::string& spec, int n) {
  size_t a = 0;
  for (int i = 0; i < n; ++i) a = spec.find(':', a) + 1;
  return spec.substr(a, spec.find(':', a) - a);
}

inline kh::db::DB ankerDatenbank(const std::string& art, const std::string& spec) {
  return art == "mariadb" ? kh::db::openMariaDB(ankerTeil(spec, 0), std::stoi(ankerTeil(spec, 1)), ankerTeil(spec, 4),
                                                ankerTeil(spec, 2), ankerTeil(spec, 3), "")
                          : kh::db::openSQLite(spec);
}

// Runs one page's statements (einmal returns the rows of one page) once to
// warm up, then in a loop for the given seconds, and prints
// "<pages per second> <rows of one page>".
template <class F>
void ankerMessen(double sekunden, F&& einmal) {
  size_t zeilen = einmal();
  const double rate = rundenJeSekunde(sekunden, [&] { zeilen = einmal(); });
  std::printf("%.2f %zu\n", rate, zeilen);
}
