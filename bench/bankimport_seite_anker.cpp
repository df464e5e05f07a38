// The anchor of bench/bankimport_seite.sh: the statements one request of
// the bank list ran (recorded with their values, each followed by a line
// holding only 0x1e), run in order through the same client library as the
// server, each row read to its last column, round after round on one
// connection, for the given seconds; statements that write are skipped
// (they are counted apart).
//   bankimport_seite_anker sqlite FILE | mariadb HOST:PORT:USER:PASSWORD:NAME STATEMENTS SECONDS
// Prints "<rounds per second> <rows per round> <statements read> <writes skipped>";
// with a fifth argument "einzeln" instead the five statements that took
// longest in the rounds, with their share of the time. With a fifth
// argument "transaktion" every statement, writes too, runs once, all in one
// transaction (the recorded transaction statements left out); prints
// "<seconds> <statements> <writes>".
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "anker_db.h"

using namespace kh;

namespace {

std::string erstesWort(const std::string& sql) {
  size_t i = sql.find_first_not_of(" \t\r\n(");
  std::string w;
  for (; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i) w += char(std::toupper(sql[i]));
  return w;
}

bool schreibt(const std::string& sql) {
  const std::string w = erstesWort(sql);
  return w != "SELECT" && w != "WITH" && w != "PRAGMA";
}

bool transaktionsAnweisung(const std::string& sql) {
  static const char* const w[] = {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "START", "SET"};
  const std::string e = erstesWort(sql);
  for (const char* x : w)
    if (e == x) return true;
  return false;
}

// Every statement once in one transaction.
int einmal(db::DB& db, const std::string& alles) {
  std::vector<std::string> sqls;
  for (size_t a = 0; a < alles.size();) {
    const size_t e = alles.find("\n\x1e\n", a);
    if (e == std::string::npos) break;
    std::string q = alles.substr(a, e - a);
    a = e + 3;
    if (!transaktionsAnweisung(q)) sqls.push_back(std::move(q));
  }
  long schreibend = 0;
  const auto start = std::chrono::steady_clock::now();
  try {
    db.transaction([&](db::Tx& tx) {
      for (const auto& q : sqls) {
        if (schreibt(q)) {
          ++schreibend;
          tx.exec(q);
        } else {
          for (const auto& r : tx.query(q)) (void)r.size();
        }
      }
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %zu %ld\n", t, sqls.size(), schreibend);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb HOST:PORT:USER:PASSWORD:NAME STATEMENTS SECONDS\n", argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string alles = ss.str();
  if (argc > 5 && std::string(argv[5]) == "transaktion") return einmal(db, alles);
  std::vector<std::string> sqls;
  long schreibend = 0;
  for (size_t a = 0; a < alles.size();) {
    const size_t e = alles.find("\n\x1e\n", a);
    if (e == std::string::npos) break;
    std::string q = alles.substr(a, e - a);
    a = e + 3;
    if (schreibt(q))
      ++schreibend;
    else
      sqls.push_back(std::move(q));
  }
  const double dauer = std::atof(argv[4]);
  const bool einzeln = argc > 5 && std::string(argv[5]) == "einzeln";
  std::vector<double> zeit(sqls.size());
  long runden = 0, zeilen = 0;
  size_t summe = 0;
  const auto start = std::chrono::steady_clock::now();
  double vergangen = 0;
  try {
    do {
      zeilen = 0;
      for (size_t i = 0; i < sqls.size(); ++i) {
        const auto a = std::chrono::steady_clock::now();
        for (const auto& r : db.query(sqls[i])) {
          ++zeilen;
          for (size_t j = 0; j < r.size(); ++j) summe += r.at(j).isNull() ? 0 : 1;
        }
        zeit[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
      }
      ++runden;
      vergangen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (vergangen < dauer);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (einzeln) {
    std::vector<size_t> folge(sqls.size());
    for (size_t i = 0; i < folge.size(); ++i) folge[i] = i;
    std::sort(folge.begin(), folge.end(), [&](size_t a, size_t b) { return zeit[a] > zeit[b]; });
    for (size_t k = 0; k < std::min<size_t>(5, folge.size()); ++k)
      std::printf("    %5.1f %% %7.2f ms  %.150s\n", 100 * zeit[folge[k]] / vergangen, 1000 * zeit[folge[k]] / runden,
                  sqls[folge[k]].c_str());
    return 0;
  }
  std::printf("%.2f %ld %zu %ld\n", runden / vergangen, zeilen, sqls.size(), schreibend);
  std::fprintf(stderr, "(%zu Werte)\n", summe);
  return 0;
}
