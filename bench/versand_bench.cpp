// Parcel labels on SQLite and (with KH_TEST_MARIADB) MariaDB:
// - ListShipments page 1 (50 rows, newest first, with the total) of one
//   business among 100,000 shipments; anchors: one SQL statement reading the
//   same page, and one reading it with its total (COUNT(*) OVER ()).
//   Goal: a third of the anchor's rate.
// - 1,000 labels for 1,000 documents in one batch (IssueLabels, as the
//   labels for the ticked documents of a list are made) against the DHL
//   fake; anchor: curl posting the same 1,000 bodies to the fake. Goal: half
//   the anchor's rate. Beside them 1,000 single labels (IssueLabel). The
//   anchor writes nothing; a single label waits for four syncs (the claim's
//   commit, the label file, its folder, the completing commit), a batch for
//   about as many per chunk of 50. TMPDIR on a tmpfs shows the rest (MariaDB
//   still syncs in its own data folder).
// KH_BENCH_TEILER divides the rows and labels.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "betriebe/stamm/betrieb.h"
#include "je_engine.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "shipping/service.h"
#include "shipping/shipments.h"
#include "testutil/datenbank.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"
#include "versand_fake.h"

using namespace kh;

namespace {

const int64_t kTeiler = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : int64_t(1);
}();
const int64_t kSendungen = 100000 / kTeiler;
const int64_t kEtiketten = 1000 / kTeiler;
const std::string kSchluessel(64, 'b');

using versandbench::fake;

struct Bank : BenchBank {
  std::unique_ptr<testutil::MariaScratch> maria;
  int64_t betrieb = 0, verbindung = 0;
};

void fuellen(Bank& k) {
  pruefung::Install(k.db);
  settings::Set(k.db, "outbound_internal_hosts", "1");
  k.betrieb = k.db.exec("INSERT INTO `betriebe` (`name`, `slug`, `address_line1`, `postal_code`, `city`) VALUES "
                        "('A', 'a', 'Hafenstraße 12', '34117', 'Kassel')")
                  .lastInsertId;
  shipping::Repository repo(k.db, kSchluessel);
  shipping::ConnectionInput in;
  in.BetriebID = k.betrieb;
  in.Name = "DHL";
  in.APIType = "dhl_parcel_de";
  in.IsActive = true;
  in.BaseURL = fake().baseURL();
  in.Creds.APIKey = "schluessel";
  in.Creds.Username = "user";
  in.Creds.Password = "pass";
  in.Einstellungen.BillingNumber = "33333333330101";
  in.Einstellungen.DefaultWeightKg = 1;
  k.verbindung = repo.SaveConnection(0, in);
  for (int64_t start = 0; start < kSendungen; start += 10000) {
    auto tx = k.db.begin();
    for (int64_t i = start; i < std::min(kSendungen, start + 10000); ++i)
      tx.exec(
          "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `tracking_number`, `recipient_name1`, "
          "`recipient_street`, `recipient_zip`, `recipient_city`, `created_at`) VALUES (?, ?, ?, 'Empf', 'Weg', "
          "'10115', 'Berlin', ?)",
          {k.betrieb, k.verbindung, "0034" + std::to_string(i), "2026-01-01 00:00:00"});
    tx.commit();
  }
}

Bank* bank(benchmark::State& st) {
  static JeEngine<Bank> banken(
      [] {
        auto k = std::make_unique<Bank>();
        k->aufSQLite("kh_bench_versand", "v.db");
        fuellen(*k);
        return k;
      },
      [](const testutil::MariaDBServer& srv) {
        // The label files still go to a folder of their own.
        auto k = std::make_unique<Bank>();
        k->ordner("kh_bench_versand_m");
        k->maria = std::make_unique<testutil::MariaScratch>(srv, "kh_versand_bench", testutil::kUtf8mb4Unicode);
        k->db = k->maria->db;
        fuellen(*k);
        return k;
      });
  return banken(st);
}

void BM_ListShipments(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  shipping::ShipmentFilter f;
  f.BetriebID = k->betrieb;
  f.Limit = 50;
  for (auto _ : st) benchmark::DoNotOptimize(shipping::ListShipments(k->db, f).Rows.size());
}
BENCHMARK(BM_ListShipments)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AnkerEinStatement(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  for (auto _ : st)
    benchmark::DoNotOptimize(
        k->db.query("SELECT s.*, c.`name` FROM `shipping_shipments` s LEFT JOIN `shipping_carriers` c ON c.`id` = "
                    "s.`carrier_id` WHERE s.`betrieb_id` = ? ORDER BY s.`created_at` DESC, s.`id` DESC LIMIT 50",
                    {k->betrieb})
            .size());
}
BENCHMARK(BM_AnkerEinStatement)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same page with the total the list shows, in one statement.
void BM_AnkerMitGesamtzahl(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  for (auto _ : st)
    benchmark::DoNotOptimize(
        k->db.query("SELECT s.*, c.`name`, COUNT(*) OVER () FROM `shipping_shipments` s LEFT JOIN `shipping_carriers` "
                    "c ON c.`id` = s.`carrier_id` WHERE s.`betrieb_id` = ? ORDER BY s.`created_at` DESC, s.`id` DESC "
                    "LIMIT 50",
                    {k->betrieb})
            .size());
}
BENCHMARK(BM_AnkerMitGesamtzahl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The connection, business and recipient of the benchmark's labels.
struct Etikett {
  shipping::Repository repo;
  shipping::Connection c;
  betriebe::Betrieb b;
  explicit Etikett(const Bank& k) : repo(k.db, kSchluessel), c(repo.GetConnection(k.verbindung)) {
    b.ID = k.betrieb;
    b.Name = "A";
    b.AddressLine1 = "Hafenstraße 12";
    b.PostalCode = "34117";
    b.City = "Kassel";
  }
  shipping::IssueRequest anfrage() const {
    shipping::IssueRequest r;
    r.Verbindung = &c;
    r.Betrieb = &b;
    r.Recipient = shipping::Address{"Anna Beispiel", "", "", "Lindenallee", "5", "10115", "Berlin", "DE", "", ""};
    return r;
  }
};

void BM_Etiketten(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  const Etikett e(*k);
  const shipping::Repository& repo = e.repo;
  shipping::IssueRequest r = e.anfrage();
  const std::filesystem::path uploads = k->dir / "daten";
  for (auto _ : st)
    for (int64_t i = 0; i < kEtiketten; ++i) {
      r.Paket.Reference = "Bench " + std::to_string(i);
      shipping::IssueLabel(repo, shipping::Kontext::Mit(std::chrono::seconds(30), true), uploads, r);
    }
  st.counters["Etiketten/s"] = benchmark::Counter(double(kEtiketten), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Etiketten)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same number of labels for as many documents, in one batch.
void BM_EtikettenStapel(benchmark::State& st) {
  Bank* k = bank(st);
  if (!k) return;
  const Etikett e(*k);
  const shipping::Repository& repo = e.repo;
  std::vector<shipping::IssueRequest> reqs;
  {
    auto tx = k->db.begin();
    for (int64_t i = 0; i < kEtiketten; ++i) {
      shipping::IssueRequest r = e.anfrage();
      r.Paket.Reference = "RE-" + std::to_string(i);
      r.DocumentID = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                             "`document_date`, `is_locked`) VALUES (?, 'invoice', ?, '2026-03-01', 1)",
                             {k->betrieb, r.Paket.Reference})
                         .lastInsertId;
      r.NurOhneLabel = true;
      reqs.push_back(std::move(r));
    }
    tx.commit();
  }
  const std::filesystem::path uploads = k->dir / "daten";
  // KH_BENCH_TEIL: another chunk size than the one the batch of the list
  // uses (one label: each stored as soon as the carrier answers).
  const char* t = std::getenv("KH_BENCH_TEIL");
  const size_t teil = t && std::atoi(t) > 0 ? size_t(std::atoi(t)) : 1;
  size_t gut = 0;
  for (auto _ : st)
    for (const auto& x :
         shipping::IssueLabels(repo, shipping::Kontext::Mit(std::chrono::seconds(30), true), uploads, reqs, teil))
      gut += x.Sendung.has_value();
  if (gut != reqs.size()) st.SkipWithError("nicht jeder Beleg bekam seinen Paketschein");
  st.counters["Etiketten/s"] = benchmark::Counter(double(kEtiketten), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EtikettenStapel)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// curl posting the bodies of the labels above.
void BM_AnkerCurl(benchmark::State& st) { versandbench::ankerCurl(st, kEtiketten); }
BENCHMARK(BM_AnkerCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
