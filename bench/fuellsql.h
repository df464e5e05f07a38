#pragma once
// SQL pieces of the bench fills that differ between the engines: a counting
// source, text joined, two-digit numbers, whole division.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/db.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

// Rows i = 1..n of a counting source on either engine.
inline std::string zaehler(const kh::db::DB& db, int64_t von, int64_t bis) {
  if (db.isMariaDB()) return "(SELECT seq AS i FROM seq_" + std::to_string(von) + "_to_" + std::to_string(bis) + ") s";
  return "(WITH RECURSIVE z(i) AS (SELECT " + std::to_string(von) + " UNION ALL SELECT i + 1 FROM z WHERE i < " +
         std::to_string(bis) + ") SELECT i FROM z) s";
}

// Text joined, a number with two digits, whole division: each engine's words.
inline std::string verbunden(const kh::db::DB& db, const std::vector<std::string>& teile) {
  std::string out;
  for (const auto& t : teile) out += (out.empty() ? "" : db.isMariaDB() ? ", " : " || ") + ("(" + t + ")");
  return db.isMariaDB() ? "CONCAT(" + out + ")" : "(" + out + ")";
}
inline std::string zweistellig(const kh::db::DB& db, const std::string& x) {
  return db.isMariaDB() ? "LPAD(" + x + ", 2, '0')" : "printf('%02d', " + x + ")";
}
inline std::string ganzzahlig(const kh::db::DB& db, const std::string& a, const std::string& b) {
  return db.isMariaDB() ? "(" + a + ") DIV " + b : "(" + a + ") / " + b;
}

// An empty database of the name on the MariaDB test server (a stale one of
// an earlier run is dropped first); the server is a scratch one of the run.
inline kh::db::DB mariaBank(const kh::testutil::MariaDBServer& srv, const std::string& name) {
  kh::db::DB admin = kh::db::openMariaDB(srv.host, srv.port, "", srv.user, srv.password, "");
  admin.exec("DROP DATABASE IF EXISTS `" + name + "`");
  admin.exec("CREATE DATABASE `" + name + "` " + std::string(kh::testutil::kUtf8mb4Unicode));
  admin.close();
  return kh::db::openMariaDB(srv.host, srv.port, name, srv.user, srv.password, "");
}

// The tables of a fill by numbers and days: `bench_zahlen` 0 … 999 and
// `bench_tage` the days of 2026 by their index, so that a fill of up to a
// million rows is one INSERT … SELECT on either engine.
inline void zahlenUndTage(const kh::db::DB& db) {
  db.exec("CREATE TABLE `bench_zahlen` (`i` INT PRIMARY KEY)");
  db.exec("CREATE TABLE `bench_tage` (`i` INT PRIMARY KEY, `tag` VARCHAR(10))");
  std::string zahlen, tage;
  for (int i = 0; i < 1000; ++i) zahlen += (i ? ",(" : "(") + std::to_string(i) + ")";
  db.exec("INSERT INTO `bench_zahlen` (`i`) VALUES " + zahlen);
  static const int monatsTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int n = 0;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= monatsTage[m - 1]; ++d) {
      char tag[11];
      std::snprintf(tag, sizeof tag, "2026-%02d-%02d", m, d);
      tage += std::string(n ? "," : "") + "(" + std::to_string(n) + ", '" + tag + "')";
      ++n;
    }
  db.exec("INSERT INTO `bench_tage` (`i`, `tag`) VALUES " + tage);
}

// The numbers x.n = 1 … bis, each with the day t.`tag` of index n modulo
// tage (365 for the whole year, fewer to end the days earlier).
inline std::string zahlenMitTag(int64_t bis, int tage = 365) {
  return "(SELECT a.`i` * 1000 + b.`i` + 1 AS n FROM `bench_zahlen` a, `bench_zahlen` b WHERE a.`i` * 1000 + "
         "b.`i` < " + std::to_string(bis) + ") x JOIN `bench_tage` t ON t.`i` = x.n % " + std::to_string(tage);
}
