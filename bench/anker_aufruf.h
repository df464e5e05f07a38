#pragma once
// The command line of a page anchor: "sqlite FILE|mariadb SPEC SECONDS SEITE
// QUERY", QUERY being the page's query string, read as the page reads it.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "anker_db.h"
#include "httpd/http.h"

struct AnkerAufruf {
  kh::db::DB db;
  double sekunden = 0;
  std::string seite;
  std::unique_ptr<kh::httpd::Request> req;
  // The query's first value for k, empty when it has none.
  std::string wert(const char* k) const {
    const kh::httpd::Values& q = req->query();
    auto it = q.find(k);
    return it == q.end() || it->second.empty() ? std::string() : it->second.front();
  }
};

// nullopt (after the usage line) when the arguments do not fit; pfad is
// the page's path the query belongs to.
inline std::optional<AnkerAufruf> ankerAufruf(int argc, char** argv, std::string_view pfad) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb SPEC SECONDS SEITE QUERY\n", argv[0]);
    return std::nullopt;
  }
  AnkerAufruf a;
  a.db = ankerDatenbank(argv[1], argv[2]);
  a.sekunden = std::atof(argv[3]);
  a.seite = argv[4];
  a.req = kh::httpd::newRequest("GET", std::string(pfad) + "?" + argv[5], "");
  return a;
}
