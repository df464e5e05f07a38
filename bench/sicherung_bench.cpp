// The archive of a backup profile with content "database" on SQLite
// ("VACUUM INTO", Deflate, parts) beside the anchor of the same work by the
// command-line tools: "sqlite3 .backup" of the same file and "zip" of the
// copy. The database is filled to KH_BENCH_MB megabytes (default 1024) of
// rows with random text, made once per run. Goal: at most twice the
// anchor's time.
// With KH_TEST_MARIADB the same rows (KH_BENCH_MARIADB_MB, default the
// same size) on MariaDB: the archive (own dump, Deflate) beside
// "mariadb-dump" of the same database alone and followed by "zip". Goal: at
// most twice the anchor's time.
// The upload of the SQLite archive to a private vsftpd on loopback (root
// only) through the FTP storage beside "curl -T" of the same file; goal: at
// least half of curl's rate.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "backup/archiv.h"
#include "backup/profil.h"
#include "backup/speicher.h"
#include "backup/teile.h"
#include "db/db.h"
#include "dbdump/dbdump.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/server_testbasis.h"
#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;


int64_t megabyte(const char* name);
void fuellen(const kh::db::DB& db, int64_t mb);

// KH_BENCH_SICHERUNG_DB names an existing SQLite file to back up instead
// (bench/sicherung.sh: the database a page server works on meanwhile).
const std::string& datenbank() {
  static const std::string pfad = [] {
    if (const char* vorhanden = std::getenv("KH_BENCH_SICHERUNG_DB")) return std::string(vorhanden);
    auto ordner = kh::testutil::prozessOrdner("bench-sicherung");
    std::string p = (ordner / "gross.db").string();
    kh::db::DB db = kh::db::OpenSQLiteScratch(p);
    db.exec("PRAGMA synchronous = OFF");
    db.exec("CREATE TABLE `daten` (`id` INTEGER PRIMARY KEY, `text` TEXT NOT NULL)");
    fuellen(db, megabyte("KH_BENCH_MB"));
    db.close();
    return p;
  }();
  return pfad;
}

int64_t megabyte(const char* name) {
  if (const char* v = std::getenv(name)) return std::atoll(v);
  if (const char* v = std::getenv("KH_BENCH_MB")) return std::atoll(v);
  return 1024;
}

// Rows of 4000 characters of text that compresses about as business data
// does (words from a small alphabet), 100 to a statement.
void fuellen(const kh::db::DB& db, int64_t mb) {
  std::mt19937_64 g(7);
  std::string zeile(4000, ' ');
  int64_t zeilen = mb * 1024 * 1024 / 4100;
  auto tx = db.begin();
  for (int64_t i = 0; i < zeilen; i += 100) {
    std::string sql = "INSERT INTO `daten` (`text`) VALUES ";
    std::vector<kh::db::Value> werte;
    for (int64_t j = i; j < std::min(zeilen, i + 100); ++j) {
      for (auto& c : zeile) c = "abcdefghij klmnop"[g() % 17];
      sql += (j == i ? "(?)" : ",(?)");
      werte.emplace_back(zeile);
    }
    tx.exec(sql, werte);
  }
  tx.commit();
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

// --- MariaDB --------------------------------------------------------------

struct Maria {
  std::unique_ptr<kh::testutil::MariaScratch> scratch;
  kh::testutil::MariaDBServer srv;
};
// Held until the process ends, when the scratch database of about 1.4 GB
// is dropped again.
Maria* maria() {
  static std::unique_ptr<Maria> m = []() -> std::unique_ptr<Maria> {
    auto srv = kh::testutil::mariadbServer();
    if (!srv) return nullptr;
    auto z = std::make_unique<Maria>();
    z->srv = *srv;
    z->scratch = std::make_unique<kh::testutil::MariaScratch>(*srv, "bench_sich", kh::testutil::kUtf8mb4Unicode);
    z->scratch->db.exec("CREATE TABLE `daten` (`id` INT AUTO_INCREMENT PRIMARY KEY, `text` TEXT NOT NULL)");
    fuellen(z->scratch->db, megabyte("KH_BENCH_MARIADB_MB"));
    return z;
  }();
  return m.get();
}

void BM_Profilarchiv_MariaDB(benchmark::State& state) {
  Maria* m = maria();
  if (!m) return state.SkipWithError("KH_TEST_MARIADB fehlt");
  for (auto _ : state) {
    std::string arbeit = kh::backup::Arbeitsordner();
    auto r = kh::backup::archivErstellen(m->scratch->db, kh::db::kMariaDB, arbeit, "", "", "database", "", "p1",
                                         nullptr);
    state.counters["archiv_mb"] = double(r.Size) / 1048576.0;
    kh::backup::ArbeitsordnerEntfernen(arbeit);
  }
}
BENCHMARK(BM_Profilarchiv_MariaDB)->Unit(benchmark::kSecond)->Iterations(2);

// A step of the archive on its own: our SQL dump written to a file as it
// comes, not compressed and not synced, as "mariadb-dump > file" does.
void BM_Schritt_SQLDump_MariaDB(benchmark::State& state) {
  Maria* m = maria();
  if (!m) return state.SkipWithError("KH_TEST_MARIADB fehlt");
  for (auto _ : state) {
    std::string arbeit = kh::backup::Arbeitsordner();
    int fd = ::open((arbeit + "/d.sql").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return state.SkipWithError("Datei nicht angelegt");
    int64_t bytes = 0;
    kh::dbdump::DumpMariaDB(m->scratch->db, [&](std::string_view b) {
      if (::write(fd, b.data(), b.size()) != ssize_t(b.size())) throw std::runtime_error("write");
      bytes += int64_t(b.size());
    });
    ::close(fd);
    state.counters["dump_mb"] = double(bytes) / 1048576.0;
    kh::backup::ArbeitsordnerEntfernen(arbeit);
  }
}
BENCHMARK(BM_Schritt_SQLDump_MariaDB)->Unit(benchmark::kSecond)->Iterations(2);

std::string dumpBefehl(const Maria& m, const std::string& ziel) {
  return "mariadb-dump --single-transaction -h " + m.srv.host + " -P " + std::to_string(m.srv.port) + " -u '" +
         m.srv.user + "' -p'" + m.srv.password + "' '" + m.scratch->name() + "' > '" + ziel + "'";
}

void BM_Anker_mariadb_dump(benchmark::State& state) {
  Maria* m = maria();
  if (!m) return state.SkipWithError("KH_TEST_MARIADB fehlt");
  for (auto _ : state) {
    std::string arbeit = kh::backup::Arbeitsordner();
    if (std::system(dumpBefehl(*m, arbeit + "/k.sql").c_str()) != 0) state.SkipWithError("mariadb-dump fehlgeschlagen");
    // The anchor must have dumped the whole table, not stopped early.
    std::error_code ec;
    state.counters["dump_mb"] = double(fs::file_size(arbeit + "/k.sql", ec)) / 1048576.0;
    kh::backup::ArbeitsordnerEntfernen(arbeit);
  }
}
BENCHMARK(BM_Anker_mariadb_dump)->Unit(benchmark::kSecond)->Iterations(2);

void BM_Anker_mariadb_dump_und_zip(benchmark::State& state) {
  Maria* m = maria();
  if (!m) return state.SkipWithError("KH_TEST_MARIADB fehlt");
  for (auto _ : state) {
    std::string arbeit = kh::backup::Arbeitsordner();
    std::string cmd = dumpBefehl(*m, arbeit + "/k.sql") + " && cd '" + arbeit + "' && zip -q k.zip k.sql";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mariadb-dump/zip fehlgeschlagen");
    kh::backup::ArbeitsordnerEntfernen(arbeit);
  }
}
BENCHMARK(BM_Anker_mariadb_dump_und_zip)->Unit(benchmark::kSecond)->Iterations(2);

// --- upload to vsftpd --------------------------------------------------------

namespace st = kh::testutil::servertest;

struct Hochladen {
  std::unique_ptr<st::FTP> srv;
  std::string archiv;  // the SQLite archive, kept for the run
  int64_t bytes = 0;
  kh::testutil::SQLiteScratch einstellungen;
};
Hochladen* hochladen() {
  static Hochladen* h = []() -> Hochladen* {
    auto* z = new Hochladen;
    z->srv = std::make_unique<st::FTP>(false);
    if (!z->srv->laeuft) return nullptr;
    kh::db::DB db = kh::db::openSQLite(datenbank());
    std::string arbeit = kh::backup::Arbeitsordner();
    auto r = kh::backup::archivErstellen(db, kh::db::kSQLite, arbeit, "", "", "database", "", "p1", nullptr);
    db.close();
    auto ordner = kh::testutil::prozessOrdner("bench-sicherung");
    z->archiv = (ordner / r.Name).string();
    kh::backup::dateiVerschieben(r.Teile.front(), z->archiv);  // one part up to 1 GiB: the first is the measure
    kh::backup::ArbeitsordnerEntfernen(arbeit);
    z->bytes = int64_t(fs::file_size(z->archiv));
    kh::pruefung::Install(z->einstellungen.db);
    kh::settings::Set(z->einstellungen.db, "outbound_internal_hosts", "1");
    return z;
  }();
  return h;
}

void BM_Hochladen_vsftpd(benchmark::State& state) {
  Hochladen* h = hochladen();
  if (!h) return state.SkipWithError("vsftpd oder Testkonto fehlt");
  kh::backup::Profile p;
  p.Type = "ftps";
  p.FTPHost = "127.0.0.1";
  p.FTPPort = h->srv->port;
  p.FTPPath = "/bench-sicherung";
  p.FTPSSL = false;
  p.FTPUsername = st::kBenutzer;
  std::string set = "{\"ftp_password\":\"" + st::Konto::get().kennwort + "\"}";
  int i = 0;
  for (auto _ : state) {
    auto s = kh::backup::SpeicherOeffnen(h->einstellungen.db, set, p);
    s->Hochladen(h->archiv, "b" + std::to_string(i++) + ".zip");
    s->Schliessen();
  }
  state.SetBytesProcessed(state.iterations() * h->bytes);
  fs::remove_all(st::kHeim / "bench-sicherung");
}
BENCHMARK(BM_Hochladen_vsftpd)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_Anker_curl_T_vsftpd(benchmark::State& state) {
  Hochladen* h = hochladen();
  if (!h) return state.SkipWithError("vsftpd oder Testkonto fehlt");
  int i = 0;
  for (auto _ : state) {
    std::string cmd = "curl -s --ftp-create-dirs -T '" + h->archiv + "' -u '" + st::kBenutzer + ":" +
                      st::Konto::get().kennwort + "' 'ftp://127.0.0.1:" + std::to_string(h->srv->port) +
                      "/bench-curl/c" + std::to_string(i++) + ".zip'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl -T fehlgeschlagen");
  }
  state.SetBytesProcessed(state.iterations() * h->bytes);
  fs::remove_all(st::kHeim / "bench-curl");
}
BENCHMARK(BM_Anker_curl_T_vsftpd)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
