// The anchor of bench/steuer_seiten.sh: the SQLite statements one request
// of a page ran (written by sql_spur), each prepared once and then run and
// read to the last column of the last row, round after round, through the
// client library alone.
//   steuer_seiten_anker DB STATEMENTS SECONDS  ->  "rounds/s rows-per-round statements"
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DB STATEMENTS SECONDS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string alles = ss.str();
  std::vector<std::string> sqls;
  for (size_t a = 0; a < alles.size();) {
    size_t e = alles.find("\n\x1e\n", a);
    if (e == std::string::npos) break;
    sqls.push_back(alles.substr(a, e - a));
    a = e + 3;
  }
  sqlite3* h = nullptr;
  if (sqlite3_open(argv[1], &h) != SQLITE_OK) return 1;
  // Set up as the system's reading connections are.
  sqlite3_busy_timeout(h, 5000);
  sqlite3_exec(h, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA query_only = ON; "
               "PRAGMA mmap_size = 2147483648",
               nullptr, nullptr, nullptr);
  std::vector<sqlite3_stmt*> st;
  for (const auto& q : sqls) {
    sqlite3_stmt* x = nullptr;
    if (sqlite3_prepare_v2(h, q.c_str(), -1, &x, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sqlite3_errmsg(h), q.c_str());
      return 1;
    }
    st.push_back(x);
  }
  const double dauer = std::atof(argv[3]);
  long runden = 0, zeilen = 0;
  volatile long summe = 0;
  const auto start = std::chrono::steady_clock::now();
  double vergangen = 0;
  do {
    zeilen = 0;
    for (auto* x : st) {
      int rc;
      while ((rc = sqlite3_step(x)) == SQLITE_ROW) {
        ++zeilen;
        const int n = sqlite3_column_count(x);
        for (int i = 0; i < n; ++i) {
          // Each value read as the system reads it: text as text, numbers as numbers.
          switch (sqlite3_column_type(x, i)) {
            case SQLITE_INTEGER: summe += sqlite3_column_int64(x, i); break;
            case SQLITE_FLOAT: summe += long(sqlite3_column_double(x, i)); break;
            case SQLITE_NULL: break;
            default: summe += sqlite3_column_bytes(x, i); sqlite3_column_text(x, i);
          }
        }
      }
      if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(h));
        return 1;
      }
      sqlite3_reset(x);
    }
    ++runden;
    vergangen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (vergangen < dauer);
  std::printf("%.2f %ld %zu\n", runden / vergangen, zeilen, st.size());
  for (auto* x : st) sqlite3_finalize(x);
  sqlite3_close(h);
  return 0;
}
