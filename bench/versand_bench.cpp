// Shipment list on SQLite and (with KH_TEST_MARIADB) MariaDB: ListShipments
// page 1 (50 rows, newest first, with the total) of one business among
// 100,000 shipments; anchor: one SQL statement reading the same page.
// Goal: a third of the anchor's rate. KH_BENCH_TEILER divides the rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pruefung/pruefung.h"
#include "shipping/shipments.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

const int64_t kTeiler = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : int64_t(1);
}();
const int64_t kSendungen = 100000 / kTeiler;

struct Bank {
  std::filesystem::path dir;
  db::DB db;
  int64_t betrieb = 0;
  ~Bank() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Bank& sqlite() {
  static Bank b = [] {
    Bank k;
    k.dir = std::filesystem::temp_directory_path() / ("kh_bench_versand_" + std::to_string(::getpid()));
    std::filesystem::create_directories(k.dir);
    k.db = db::OpenSQLiteScratch((k.dir / "v.db").string());
    pruefung::Install(k.db);
    k.betrieb = k.db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('A', 'a')").lastInsertId;
    const int64_t c = k.db.exec(
                              "INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) VALUES "
                              "(?, 'DHL', 'dhl', 'dhl_parcel_de')",
                              {k.betrieb})
                          .lastInsertId;
    for (int64_t start = 0; start < kSendungen; start += 10000) {
      auto tx = k.db.begin();
      for (int64_t i = start; i < std::min(kSendungen, start + 10000); ++i)
        tx.exec(
            "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `tracking_number`, `recipient_name1`, "
            "`recipient_street`, `recipient_zip`, `recipient_city`, `created_at`) VALUES (?, ?, ?, 'Empf', 'Weg', "
            "'10115', 'Berlin', ?)",
            {k.betrieb, c, "0034" + std::to_string(i), "2026-01-01 00:00:00"});
      tx.commit();
    }
    return k;
  }();
  return b;
}

void BM_ListShipments(benchmark::State& st) {
  Bank& k = sqlite();
  shipping::ShipmentFilter f;
  f.BetriebID = k.betrieb;
  f.Limit = 50;
  for (auto _ : st) benchmark::DoNotOptimize(shipping::ListShipments(k.db, f).Rows.size());
}
BENCHMARK(BM_ListShipments)->Unit(benchmark::kMillisecond);

void BM_AnkerEinStatement(benchmark::State& st) {
  Bank& k = sqlite();
  for (auto _ : st)
    benchmark::DoNotOptimize(
        k.db.query("SELECT s.*, c.`name` FROM `shipping_shipments` s LEFT JOIN `shipping_carriers` c ON c.`id` = "
                   "s.`carrier_id` WHERE s.`betrieb_id` = ? ORDER BY s.`created_at` DESC, s.`id` DESC LIMIT 50",
                   {k.betrieb})
            .size());
}
BENCHMARK(BM_AnkerEinStatement)->Unit(benchmark::kMillisecond);

}  // namespace
