// The data import on SQLite, and on MariaDB when KH_TEST_MARIADB names a
// test server (a database of its own per run).
// - Customers: StartAnalysis and Commit of 10,000 rows; anchor: the bare
//   prepared INSERT of the same rows in one transaction, same run. Goal: a
//   third of its rate.
// - Articles: 10,000 articles with three variants (30,000 rows: each
//   article's standard variant and two further ones); anchor: the bare
//   inserts of the articles and variants in one transaction.
// - Reading: ReadODS of a 10,000-row customer sheet beside `soffice
//   --headless --convert-to csv` of the same file.
// Peak memory (maximum resident set) is reported as counter "spitzeMiB";
// on MariaDB the statements the server ran per row of the file (preview
// and commit, or the anchor's inserts) as "anweisungenJeZeile".
// KH_BENCH_ZEILEN shrinks the row counts for a quick run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/nummernkreise.h"
#include "dataimport/dataimport.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
namespace di = kh::dataimport;
namespace fs = std::filesystem;

namespace {

const int kZeilen = [] {
  const char* n = std::getenv("KH_BENCH_ZEILEN");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 10000;
}();

double spitzeMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// The statements the server has run so far (every session of it: the
// test server serves this run alone); 0 on SQLite.
int64_t anweisungen(const db::DB& db) {
  if (db.isSQLite()) return 0;
  return std::stoll(db.queryRow("SHOW GLOBAL STATUS LIKE 'Questions'").get<std::string>(1));
}

// A fresh installation per measurement: SQLite in a temporary folder, or a
// scratch database on the MariaDB test server.
struct Basis {
  fs::path dir;
  std::unique_ptr<testutil::MariaScratch> maria;
  db::DB db;
  explicit Basis(bool mariadb) {
    char tmpl[] = "/tmp/kh-datenimport-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    if (mariadb) {
      maria = std::make_unique<testutil::MariaScratch>(*testutil::mariadbServer(), "kh_dibench",
                                                       testutil::kUtf8mb4Unicode);
      db = maria->db;
    } else {
      db = db::OpenSQLiteScratch((dir / "b.db").string());
    }
    pruefung::Install(db);
    betriebe::BetriebInput in;
    in.Name = "A GmbH";
    in.TaxScheme = "standard";
    in.IsActive = true;
    betriebe::Repository(db).Create(in);
  }
  ~Basis() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::vector<di::Zeile> kundenZeilen() {
  std::vector<di::Zeile> z;
  for (int i = 0; i < kZeilen; ++i)
    z.push_back({{"Kundennr.", "K-" + std::to_string(i)},
                 {"Firma", "Firma " + std::to_string(i)},
                 {"E-Mail", "k" + std::to_string(i) + "@example.test"},
                 {"Ort", "Köln"},
                 {"PLZ", "50667"}});
  return z;
}

std::vector<di::Zeile> artikelZeilen() {
  std::vector<di::Zeile> z;
  for (int i = 0; i < kZeilen; ++i) {
    const std::string nr = "B-" + std::to_string(i);
    z.push_back({{"SKU", nr + "-DEF"}, {"Artikelnr.", nr}, {"Artikel", "Artikel " + std::to_string(i)},
                 {"VK netto", "12,50"}, {"Variante", ""}});
    for (const char* v : {"Rot", "Blau"})
      z.push_back({{"SKU", nr + "-" + v}, {"Artikelnr.", nr}, {"Artikel", "Artikel " + std::to_string(i)},
                   {"Variante", v}, {"VK netto", "13"}});
  }
  return z;
}

void importLauf(benchmark::State& st, bool mariadb, const std::string& entity) {
  if (mariadb && !testutil::mariadbServer()) return st.SkipWithError("kein MariaDB-Testserver (KH_TEST_MARIADB)");
  for (auto _ : st) {
    st.PauseTiming();
    Basis b(mariadb);
    betriebe::Numbering n(b.db);
    di::Repository r(b.db, &n);
    r.TempDir = (b.dir / "vorschau").string();
    const auto zeilen = entity == "customers" ? kundenZeilen() : artikelZeilen();
    const std::vector<std::string> kopf =
        entity == "customers" ? listenexport::CustomerExportHeaders : di::Spalten("products");
    const int64_t vorher = anweisungen(b.db);
    st.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t id = r.StartAnalysis(entity, "x.ods", "", true, false, kopf, zeilen, 0);
    const auto t1 = std::chrono::steady_clock::now();
    auto c = r.Commit(id);
    const auto t2 = std::chrono::steady_clock::now();
    if (!c.Errors.empty()) st.SkipWithError(c.Errors.front().c_str());
    if (c.Counts["create"] != int64_t(zeilen.size())) st.SkipWithError("nicht jede Zeile angelegt");
    st.counters["vorschauS"] = std::chrono::duration<double>(t1 - t0).count();
    st.counters["commitS"] = std::chrono::duration<double>(t2 - t1).count();
    st.counters["zeilenJeS"] = double(zeilen.size()) / std::chrono::duration<double>(t2 - t0).count();
    st.counters["spitzeMiB"] = spitzeMiB();
    if (mariadb) st.counters["anweisungenJeZeile"] = double(anweisungen(b.db) - vorher - 1) / double(zeilen.size());
  }
}

// The anchor: the same rows as bare prepared inserts in one transaction.
void rohLauf(benchmark::State& st, bool mariadb, const std::string& entity) {
  if (mariadb && !testutil::mariadbServer()) return st.SkipWithError("kein MariaDB-Testserver (KH_TEST_MARIADB)");
  for (auto _ : st) {
    st.PauseTiming();
    Basis b(mariadb);
    const int64_t vorher = anweisungen(b.db);
    st.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto tx = b.db.begin();
    size_t n = 0;
    if (entity == "customers") {
      for (int i = 0; i < kZeilen; ++i, ++n)
        tx.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `email`) VALUES (?, ?, ?)",
                {"K-" + std::to_string(i), "Firma " + std::to_string(i), "k" + std::to_string(i) + "@example.test"});
    } else {
      for (int i = 0; i < kZeilen; ++i) {
        const std::string nr = "B-" + std::to_string(i);
        const int64_t p = tx.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `price_gross`) VALUES (?, ?, "
                                  "12.5, 14.875)",
                                  {nr, "Artikel " + std::to_string(i)})
                              .lastInsertId;
        ++n;
        for (const char* v : {"DEF", "Rot", "Blau"})
          tx.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`, `is_active`) VALUES (?, ?, ?, 1)",
                  {p, nr + "-" + v, int64_t(std::string(v) == "DEF")});
      }
      n *= 3;
    }
    tx.commit();
    st.counters["zeilenJeS"] =
        double(n) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (mariadb) st.counters["anweisungenJeZeile"] = double(anweisungen(b.db) - vorher - 1) / double(n);
    // The anchor wrote what the import writes of the same file.
    const char* zaehlen = entity == "customers" ? "SELECT COUNT(*) FROM `customers`"
                                                : "SELECT COUNT(*) FROM `product_variants`";
    if (b.db.queryRow(zaehlen).get<int64_t>(0) != int64_t(n)) st.SkipWithError("Anker unvollständig");
  }
}

std::string odsDatei() {
  listenexport::ExportData d;
  d.Sheet = "Kunden";
  d.Headers = listenexport::CustomerExportHeaders;
  for (int i = 0; i < kZeilen; ++i) {
    std::vector<listenexport::ExportCell> r;
    for (size_t c = 0; c < d.Headers.size(); ++c) r.push_back({"Wert " + std::to_string(i) + "/" + std::to_string(c), 0, false, ""});
    d.Rows.push_back(std::move(r));
  }
  return listenexport::WriteExportXLSX(d);
}

void BM_OdsLesen(benchmark::State& st) {
  const std::string ods = odsDatei();
  for (auto _ : st) {
    auto [kopf, zeilen] = di::ParseUploadedODS(ods);
    benchmark::DoNotOptimize(zeilen.size());
  }
  st.counters["spitzeMiB"] = spitzeMiB();
}

void BM_SofficeCsv(benchmark::State& st) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return st.SkipWithError("LibreOffice fehlt");
  char tmpl[] = "/tmp/kh-datenimport-lo-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  {
    std::ofstream f(dir / "k.ods", std::ios::binary);
    f << odsDatei();
  }
  const std::string befehl = "cd " + dir.string() + " && HOME=" + dir.string() + " soffice -env:UserInstallation=file://" +
                             (dir / "lo").string() + " --headless --convert-to csv k.ods >/dev/null 2>&1";
  for (auto _ : st)
    if (std::system(befehl.c_str()) != 0) st.SkipWithError("soffice fehlgeschlagen");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

BENCHMARK_CAPTURE(importLauf, kunden_sqlite, false, std::string("customers"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(rohLauf, kunden_sqlite_anker, false, std::string("customers"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(importLauf, artikel_sqlite, false, std::string("products"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(rohLauf, artikel_sqlite_anker, false, std::string("products"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(importLauf, kunden_mariadb, true, std::string("customers"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(rohLauf, kunden_mariadb_anker, true, std::string("customers"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(importLauf, artikel_mariadb, true, std::string("products"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(rohLauf, artikel_mariadb_anker, true, std::string("products"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OdsLesen)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SofficeCsv)->Iterations(1)->Unit(benchmark::kMillisecond);
