// The net price of an article over 100,000 articles (SQLite) with mixed
// price sources, beside the anchor: one prepared primary-key SELECT on the
// same file through the bare SQLite interface. Goal: the worst case (all
// five lookups) at least 15 % of the anchor's rate.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "betriebe/lager/lager.h"
#include "betriebe/artikel/preise.h"
#include "db/db.h"
#include "pruefung/pruefung.h"

namespace fs = std::filesystem;
using namespace kh;

namespace {

constexpr int kArtikel = 100000;

struct Fixture {
  fs::path dir;
  db::DB db;
  int64_t kunde = 0, projekt = 0;
  Fixture() {
    char tmpl[] = "/tmp/kh-artikel-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    db = db::OpenSQLiteScratch((dir / "artikel.db").string());
    pruefung::Install(db);
    int64_t gruppe = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('G')").lastInsertId;
    kunde = db.exec("INSERT INTO `customers` (`customer_number`, `customer_group_id`) VALUES ('K1', ?)", {gruppe})
                .lastInsertId;
    projekt = db.exec("INSERT INTO `erp_projects` (`project_number`, `name`) VALUES ('P1', 'Bau')").lastInsertId;
    db.transaction([&](db::Tx& tx) {
      for (int i = 1; i <= kArtikel; ++i) {
        // Sources by i % 5: project, customer, group, variant net, article gross only.
        int q = i % 5;
        tx.exec("INSERT INTO `products` (`id`, `sku`, `name`, `price_net`, `price_gross`) VALUES (?, ?, ?, ?, ?)",
                {i, "A" + std::to_string(i), "Artikel " + std::to_string(i), q == 4 ? 0.0 : 10.0, 11.9});
        tx.exec("INSERT INTO `product_variants` (`id`, `product_id`, `sku`, `price_net`, `is_default`) VALUES "
                "(?, ?, ?, ?, 1)",
                {i, i, "A" + std::to_string(i) + "-DEF", q == 3 ? db::Value(9.0) : db::Value()});
        if (q == 0)
          tx.exec("INSERT INTO `erp_project_product_prices` (`project_id`, `product_id`, `price_net`) VALUES (?, ?, 7)",
                  {projekt, i});
        if (q == 1)
          tx.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`, `price_net`) VALUES (?, ?, 8)",
                  {kunde, i});
        if (q == 2)
          tx.exec("INSERT INTO `customer_group_prices` (`customer_group_id`, `product_id`, `price_net`) VALUES "
                  "(?, ?, 8.5)",
                  {gruppe, i});
      }
    });
  }
  ~Fixture() {
    db.close();
    fs::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Anchor: one prepared primary-key SELECT on the same file.
void BM_PrimaerschluesselSelect(benchmark::State& st) {
  Fixture& f = fixture();
  sqlite3* h = nullptr;
  if (sqlite3_open_v2((f.dir / "artikel.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("open");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(h, "SELECT `price_net` FROM `products` WHERE `id` = ?", -1, &s, nullptr);
  // The anchor must answer what it should: one row with the stored price.
  sqlite3_bind_int64(s, 1, 4);
  if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_double(s, 0) != 0.0) throw std::runtime_error("anchor");
  sqlite3_reset(s);
  int64_t i = 0;
  for (auto _ : st) {
    sqlite3_bind_int64(s, 1, 1 + (i++ % kArtikel));
    if (sqlite3_step(s) != SQLITE_ROW) st.SkipWithError("no row");
    benchmark::DoNotOptimize(sqlite3_column_double(s, 0));
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PrimaerschluesselSelect);

// Mixed sources: each of the five kinds of article in turn.
void BM_ArtikelNettopreisGemischt(benchmark::State& st) {
  Fixture& f = fixture();
  int64_t i = 0;
  for (auto _ : st) {
    auto p = betriebe::ArtikelNettopreis(f.db, 1 + (i++ % kArtikel), f.kunde, f.projekt);
    if (!p.Gefunden) st.SkipWithError("not found");
    benchmark::DoNotOptimize(p.Preis);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ArtikelNettopreisGemischt);

// Worst case: no agreed price and no net price, so every lookup runs and
// the price comes from the article's gross price.
void BM_ArtikelNettopreisSchlimmsterFall(benchmark::State& st) {
  Fixture& f = fixture();
  auto probe = betriebe::ArtikelNettopreis(f.db, 4, f.kunde, f.projekt);
  if (!probe.Gefunden || probe.Preis != 10.0) throw std::runtime_error("worst case does not resolve to 11.90 / 1.19");
  int64_t i = 0;
  for (auto _ : st) {
    int64_t v = 4 + 5 * (i++ % (kArtikel / 5 - 1));
    benchmark::DoNotOptimize(betriebe::ArtikelNettopreis(f.db, v, f.kunde, f.projekt).Preis);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ArtikelNettopreisSchlimmsterFall);

// --- bookings ---------------------------------------------------------------------

// A database with one warehouse and variant to book on: the SQLite file above,
// or a database of its own on the MariaDB server named by KH_TEST_MARIADB.
struct Buchungsziel {
  db::DB db;
  int64_t lager = 0, variante = 0;
  explicit Buchungsziel(db::DB d) : db(std::move(d)) {
    lager = db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('BENCH', 'Bench')").lastInsertId;
    variante = 1;
    db.exec("INSERT INTO `stock_levels` (`variant_id`, `warehouse_id`) VALUES (?, ?)", {variante, lager});
  }
};

Buchungsziel& sqliteZiel() {
  static Buchungsziel z(fixture().db);
  return z;
}

Buchungsziel* mariaZiel() {
  static std::unique_ptr<Buchungsziel> z = []() -> std::unique_ptr<Buchungsziel> {
    const char* env = std::getenv("KH_TEST_MARIADB");
    if (!env) return nullptr;
    std::string s = env;
    auto teil = [&](size_t& pos) {
      size_t e = s.find(':', pos);
      std::string t = s.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
      pos = e == std::string::npos ? s.size() : e + 1;
      return t;
    };
    size_t pos = 0;
    std::string host = teil(pos), port = teil(pos), user = teil(pos), pass = teil(pos);
    db::openMariaDB(host, std::stoi(port), "", user, pass, "").exec("DROP DATABASE IF EXISTS `kh_bench_lager`");
    db::openMariaDB(host, std::stoi(port), "", user, pass, "").exec("CREATE DATABASE `kh_bench_lager`");
    db::DB d = db::openMariaDB(host, std::stoi(port), "kh_bench_lager", user, pass, "");
    pruefung::Install(d);
    d.exec("INSERT INTO `products` (`id`, `sku`, `name`) VALUES (1, 'B', 'Bench')");
    d.exec("INSERT INTO `product_variants` (`id`, `product_id`, `sku`, `is_default`) VALUES (1, 1, 'B-DEF', 1)");
    return std::make_unique<Buchungsziel>(d);
  }();
  return z.get();
}

// Anchor: a bare transaction of one UPDATE and one INSERT.
void nackteTransaktion(benchmark::State& st, Buchungsziel* z) {
  if (!z) {
    st.SkipWithError("KH_TEST_MARIADB not set");
    return;
  }
  for (auto _ : st) {
    z->db.transaction([&](db::Tx& tx) {
      tx.exec("UPDATE `stock_levels` SET `quantity` = `quantity` + 1 WHERE `variant_id` = ? AND `warehouse_id` = ?",
              {z->variante, z->lager});
      tx.exec("INSERT INTO `stock_movements` (`variant_id`, `warehouse_id`, `movement_type`, `quantity`) VALUES "
              "(?, ?, 'in', 1)",
              {z->variante, z->lager});
    });
  }
  st.SetItemsProcessed(st.iterations());
}

void buchung(benchmark::State& st, Buchungsziel* z) {
  if (!z) {
    st.SkipWithError("KH_TEST_MARIADB not set");
    return;
  }
  betriebe::StockRepository repo(z->db);
  for (auto _ : st) benchmark::DoNotOptimize(repo.Move(z->variante, z->lager, "in", 1, "bench", 1, "", 0));
  st.SetItemsProcessed(st.iterations());
}

void BM_NackteTransaktionSQLite(benchmark::State& st) { nackteTransaktion(st, &sqliteZiel()); }
void BM_BuchungSQLite(benchmark::State& st) { buchung(st, &sqliteZiel()); }
void BM_NackteTransaktionMariaDB(benchmark::State& st) { nackteTransaktion(st, mariaZiel()); }
void BM_BuchungMariaDB(benchmark::State& st) { buchung(st, mariaZiel()); }
BENCHMARK(BM_NackteTransaktionSQLite)->Threads(8)->UseRealTime();
BENCHMARK(BM_BuchungSQLite)->Threads(8)->UseRealTime();
BENCHMARK(BM_NackteTransaktionMariaDB)->Threads(8)->UseRealTime();
BENCHMARK(BM_BuchungMariaDB)->Threads(8)->UseRealTime();

}  // namespace
