// The archive of a backup profile with content "database" on SQLite
// ("VACUUM INTO", Deflate, parts) beside the anchor of the same work by the
// command-line tools: "sqlite3 .backup" of the same file and "zip" of the
// copy. The database is filled to KH_BENCH_MB megabytes (default 1024) of
// settings rows with random text, made once per run. Goal: at most twice
// the anchor's time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "backup/archiv.h"
#include "backup/teile.h"
#include "db/db.h"
#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;


const std::string& datenbank() {
  static const std::string pfad = [] {
    auto ordner = kh::testutil::prozessOrdner("bench-sicherung");
    std::string p = (ordner / "gross.db").string();
    kh::db::DB db = kh::db::OpenSQLiteScratch(p);
    db.exec("PRAGMA synchronous = OFF");
    db.exec("CREATE TABLE `daten` (`id` INTEGER PRIMARY KEY, `text` TEXT NOT NULL)");
    int64_t mb = std::getenv("KH_BENCH_MB") ? std::atoll(std::getenv("KH_BENCH_MB")) : 1024;
    std::mt19937_64 g(7);
    std::string zeile(4000, ' ');
    int64_t zeilen = mb * 1024 * 1024 / 4100;
    auto tx = db.begin();
    for (int64_t i = 0; i < zeilen; ++i) {
      // Text that compresses about as business data does: words from a
      // small alphabet.
      for (auto& c : zeile) c = "abcdefghij klmnop"[g() % 17];
      tx.exec("INSERT INTO `daten` (`text`) VALUES (?)", {zeile});
    }
    tx.commit();
    db.close();
    return p;
  }();
  return pfad;
}

void BM_Profilarchiv(benchmark::State& state) {
  kh::db::DB db = kh::db::openSQLite(datenbank());
  for (auto _ : state) {
    std::string arbeit = kh::backup::Arbeitsordner();
    auto r = kh::backup::archivErstellen(db, kh::db::kSQLite, arbeit, "", "", "database", "", "p1", nullptr);
    benchmark::DoNotOptimize(r.Size);
    state.counters["archiv_mb"] = double(r.Size) / 1048576.0;
    kh::backup::ArbeitsordnerEntfernen(arbeit);
  }
  db.close();
}
BENCHMARK(BM_Profilarchiv)->Unit(benchmark::kSecond)->Iterations(2);

void BM_Anker_sqlite3_backup_und_zip(benchmark::State& state) {
  const std::string& quelle = datenbank();
  for (auto _ : state) {
    std::string arbeit = kh::backup::Arbeitsordner();
    std::string cmd = "sqlite3 '" + quelle + "' \".backup '" + arbeit + "/k.db'\" && cd '" + arbeit +
                      "' && zip -q k.zip k.db";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3/zip fehlgeschlagen");
    kh::backup::ArbeitsordnerEntfernen(arbeit);
  }
}
BENCHMARK(BM_Anker_sqlite3_backup_und_zip)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
