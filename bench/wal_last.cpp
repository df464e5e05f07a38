// The write-ahead log of SQLite under load: 64 writer threads (each
// transaction a document with five lines and a payment update) and eight
// readers that list documents inside request scopes, for a minute
// (KH_WAL_SEKUNDEN), on the installed schema. Reports the largest log seen
// (sampled every 100 ms), the log at the end of the load, the log after
// one quiet care round, and the commits per second. The anchor runs the
// same load with the log left as SQLite keeps it by itself (no size limit,
// no care thread).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/stand.h"
#include "db/wal.h"
#include "pruefung/vorlage.h"

using namespace kh;

namespace {

struct Ergebnis {
  int64_t maxWal = 0, endWal = 0, ruhigWal = 0, commits = 0, runden = 0, zurueckgesetzt = 0;
  double sekunden = 0;
};

Ergebnis last(bool gepflegt) {
  const auto dir = std::filesystem::temp_directory_path() / ("kh_wal_last_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pfad = (dir / "last.db").string();
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), pfad);
  Ergebnis e;
  {
    db::DB db = db::openSQLite(pfad);
    if (!gepflegt) db.queryRow("PRAGMA journal_size_limit = -1");
    const int64_t betrieb =
        db.exec("INSERT INTO `betriebe` (`slug`, `name`, `is_active`) VALUES ('last', 'Last GmbH', 1)").lastInsertId;
    // The care rounds as the program's thread makes them (every second),
    // counted here.
    std::optional<db::WalPflege> pflege;
    if (gepflegt) pflege.emplace(db, pfad, std::chrono::milliseconds(0));
    const char* s = std::getenv("KH_WAL_SEKUNDEN");
    const int dauer = s && std::atoi(s) > 0 ? std::atoi(s) : 60;
    std::atomic<bool> ende{false};
    std::atomic<int64_t> commits{0}, nummer{0};
    std::vector<std::thread> t;
    for (int i = 0; i < 64; ++i)
      t.emplace_back([&] {
        while (!ende) {
          db.transaction([&](db::Tx& tx) {
            const int64_t n = ++nummer;
            const int64_t id = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                       "`document_date`, `status`, `notes_internal`) VALUES (?, 'invoice', ?, "
                                       "'2026-06-01', 'open', ?)",
                                       {betrieb, "L" + std::to_string(n), std::string(300, 'n')})
                                   .lastInsertId;
            for (int k = 1; k <= 5; ++k)
              tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
                      "`line_net`, `line_gross`, `description`) VALUES (?, ?, 'Position', 1, 10, 10, 11.9, ?)",
                      {id, k, std::string(200, 'd')});
            tx.exec("UPDATE `documents` SET `paid_amount` = 59.5, `status` = 'paid' WHERE `id` = ?", {id});
          });
          ++commits;
        }
      });
    for (int i = 0; i < 8; ++i)
      t.emplace_back([&] {
        while (!ende) {
          db::VersionScope anfrage;
          db.query("SELECT `id`, `document_number`, `total_gross` FROM `documents` ORDER BY `id` DESC LIMIT 50");
          db.queryRow("SELECT COUNT(*) FROM `document_items`");
        }
      });
    const auto start = std::chrono::steady_clock::now();
    auto naechsteRunde = start + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(dauer)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      e.maxWal = std::max(e.maxWal, db::walGroesse(pfad));
      if (pflege && std::chrono::steady_clock::now() >= naechsteRunde) {
        naechsteRunde += std::chrono::seconds(1);
        const db::WalRunde r = pflege->Runde();
        if (r.Vorher > 0) ++e.runden;
        if (r.Zurueckgesetzt) ++e.zurueckgesetzt;
      }
    }
    ende = true;
    for (auto& x : t) x.join();
    e.sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    e.commits = commits;
    e.endWal = db::walGroesse(pfad);
    // idle: what the care thread does after a quiet moment
    if (pflege) pflege->Runde(std::chrono::milliseconds(0));
    e.ruhigWal = db::walGroesse(pfad);
    pflege.reset();
    db.close();
  }
  std::filesystem::remove_all(dir);
  return e;
}

void melden(benchmark::State& state, const Ergebnis& e) {
  state.counters["wal_max_MiB"] = double(e.maxWal) / (1 << 20);
  state.counters["wal_ende_MiB"] = double(e.endWal) / (1 << 20);
  state.counters["wal_ruhig_MiB"] = double(e.ruhigWal) / (1 << 20);
  state.counters["commits_s"] = double(e.commits) / e.sekunden;
  state.counters["grenze_MiB"] = double(db::kWalGrenze) / (1 << 20);
  state.counters["runden"] = double(e.runden);
  state.counters["zurueckgesetzt"] = double(e.zurueckgesetzt);
}

void BM_WalUnterLast(benchmark::State& state) {
  for (auto _ : state) melden(state, last(true));
}
BENCHMARK(BM_WalUnterLast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WalUnterLastAnker(benchmark::State& state) {
  for (auto _ : state) melden(state, last(false));
}
BENCHMARK(BM_WalUnterLastAnker)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
