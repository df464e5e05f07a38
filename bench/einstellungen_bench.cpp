// The settings transfer on SQLite and (with KH_TEST_MARIADB) MariaDB.
// - Import: ApplyFullSettingsImport of a file with 20 businesses, 5,000
//   accounts, 2,000 bank rules and 500 mail texts into a fresh
//   installation; anchor: the same rows as bare prepared inserts in one
//   transaction. Goal: a third of the anchor's rate.
// - Export: BuildFullSettingsExportXML of that installation; reported
//   beside `xmllint --noout` of the written file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "backup/einstellungen.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

// The export in datei and the imports in Import use this same key, so the imported file was
// written under the key it is applied with.
const std::string kKey = "3f1a9c4e7b2d8f6a0c5e9b1d4f7a2c8e6b0d3f9a1c7e5b2d8f4a6c0e9b3d7f15";

// An installation together with whatever holds it: dir for the SQLite file, maria for the scratch
// database. Members are destroyed in reverse order, so db goes before maria and dir; keep it
// declared after them.
struct Ziel {
  testutil::TempDir dir;
  std::unique_ptr<testutil::MariaScratch> maria;
  db::DB db;
  std::string vorlage;
};

// Fills everything in one transaction. The accounts have to come before the rules, whose inserts
// look up the debit account by its number.
void quelleFuellen(const db::DB& db) {
  auto tx = db.begin();
  for (int i = 0; i < 5000; ++i)
    tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `description`) VALUES (?, ?, "
            "'expense', 'Bench')",
            {std::to_string(200000 + i), "Konto " + std::to_string(i)});
  for (int i = 0; i < 20; ++i)
    tx.exec("INSERT INTO `betriebe` (`slug`, `name`, `invoice_prefix`, `city`) VALUES (?, ?, 'R', 'Berlin')",
            {"b" + std::to_string(i), "Betrieb " + std::to_string(i)});
  // Rule i debits account 200000 + i, so rule 7 stores the id of account 200007. With 2,000 rules
  // the highest number asked for is 201999, inside the 200000 to 204999 created above.
  for (int i = 0; i < 2000; ++i)
    tx.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `debit_account_id`) VALUES (?, ?, "
            "'debit', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?))",
            {"Regel " + std::to_string(i), "Partner " + std::to_string(i), std::to_string(200000 + i)});
  for (int i = 0; i < 500; ++i)
    tx.exec("INSERT INTO `pdf_templates` (`template_key`, `name`, `subject`, `body`) VALUES (?, ?, 'Betreff', ?)",
            {"bench_" + std::to_string(i), "Vorlage " + std::to_string(i), std::string(400, 'x')});
  tx.commit();
}

// A fresh installation of the engine; SQLite copies an installed file.
std::unique_ptr<Ziel> frisch(const std::string& engine, const std::string& vorlage) {
  auto z = std::make_unique<Ziel>();
  if (engine == "sqlite") {
    // Copying a file that is already installed spares SQLite the installation step in each
    // benchmark iteration; the MariaDB branch runs it every time.
    db::DB::backupSQLite(vorlage, z->dir.file("z.db"));
    z->db = db::openSQLite(z->dir.file("z.db"));
  } else {
    // The server is dereferenced without a test here, so callers must have passed engineDa first.
    z->maria = std::make_unique<testutil::MariaScratch>(*testutil::mariadbServer(), "bench_einst",
                                                        testutil::kUtf8mb4Unicode);
    pruefung::Install(z->maria->db);
    // Both branches set z->db, so callers use it without asking for the engine.
    z->db = z->maria->db;
  }
  return z;
}

// The rows the import writes, as bare inserts.
void nackt(const db::DB& db, const backup::FullSettingsImport& imp) {
  auto tx = db.begin();
  // Accounts go first, since the rules below carry only an account number and find the id it
  // received in this installation.
  for (const auto& a : imp.Accounts)
    tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `description`, `is_system`, "
            "`tax_relevant`, `is_active`) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {a.at("account_number"), a.at("name"), a.at("account_type"), a.at("description"), a.at("is_system"),
             a.at("tax_relevant"), a.at("is_active")});
  for (const auto& b : imp.Betriebe)
    tx.exec("INSERT INTO `betriebe` (`slug`, `name`, `invoice_prefix`, `city`) VALUES (?, ?, ?, ?)",
            {b.at("slug"), b.at("name"), b.at("invoice_prefix"), b.at("city")});
  for (const auto& r : imp.Rules)
    tx.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `debit_account_id`) VALUES (?, ?, ?, "
            "(SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?))",
            {r.at("label"), r.at("match_name"), r.at("direction"), r.at("debit_account_number")});
  for (const auto& t : imp.MailTemplates)
    tx.exec("INSERT INTO `pdf_templates` (`template_key`, `name`, `subject`, `body`) VALUES (?, ?, ?, ?)",
            {t.at("template_key"), t.at("name"), t.at("subject"), t.at("body")});
  tx.commit();
}

// What is prepared once per engine. quelle stays alive beside the text because Export reads from
// that database again in each iteration.
struct Datei {
  std::string xml;
  backup::FullSettingsImport imp;
  std::string vorlage;
  std::unique_ptr<Ziel> quelle;
};

// Builds the entry on the first call for an engine and returns it afterwards. A filled xml marks
// it as done, so xml must be set only once the source is filled. References stay valid when the
// other engine is added, as std::map does not move its elements.
Datei& datei(const std::string& engine) {
  static std::map<std::string, Datei> m;
  auto& d = m[engine];
  if (!d.xml.empty()) return d;
  // Shared by both engines: the template is created by whichever comes first, and the second finds
  // the file already there.
  static testutil::TempDir ablage;
  d.vorlage = ablage.file("vorlage.db");
  if (!std::filesystem::exists(d.vorlage)) {
    db::DB v = db::OpenSQLiteScratch(d.vorlage);
    // The template can be rebuilt at any time, so waiting for the disk on each write would only
    // slow the setup.
    v.exec("PRAGMA synchronous = OFF");
    pruefung::Install(v);
    // Closed before frisch copies the file.
    v.close();
  }
  d.quelle = frisch(engine, d.vorlage);
  quelleFuellen(d.quelle->db);
  d.xml = backup::BuildFullSettingsExportXML(d.quelle->db, engine, kKey,
                                             backup::CollectChangedSettings(d.quelle->db, engine), "bench");
  // Parsing happens here, outside the timed loops, so Import measures only the applying and its
  // anchor starts from the same parsed rows.
  d.imp = backup::ParseFullSettingsImportXML(d.xml);
  return d;
}

// SkipWithError only marks the run as failed; the caller still has to return when this gives
// false, before it touches the server.
bool engineDa(benchmark::State& st, const std::string& engine) {
  if (engine == "mariadb" && !testutil::mariadbServer()) {
    st.SkipWithError("KH_TEST_MARIADB fehlt");
    return false;
  }
  return true;
}

// Every iteration gets its own installation, because the import writes rows that a second pass
// would find already present. Creating and removing it happens while the clock is paused.
void Import(benchmark::State& st, const std::string& engine) {
  if (!engineDa(st, engine)) return;
  auto& d = datei(engine);
  for (auto _ : st) {
    st.PauseTiming();
    auto z = frisch(engine, d.vorlage);
    st.ResumeTiming();
    backup::ApplyFullSettingsImport(z->db, engine, kKey, d.imp);
    st.PauseTiming();
    // Destroyed explicitly while paused; left to the end of the scope, the cleanup would be timed.
    z.reset();
    st.ResumeTiming();
  }
}

// The same frame as Import with nackt in place of the import, so the two times differ only in how
// the rows are written.
void ImportAnker(benchmark::State& st, const std::string& engine) {
  if (!engineDa(st, engine)) return;
  auto& d = datei(engine);
  for (auto _ : st) {
    st.PauseTiming();
    auto z = frisch(engine, d.vorlage);
    st.ResumeTiming();
    nackt(z->db, d.imp);
    st.PauseTiming();
    z.reset();
    st.ResumeTiming();
  }
}

// Collecting the changed settings is part of the measured work. The source is only read, so the
// iterations need no new installation.
void Export(benchmark::State& st, const std::string& engine) {
  if (!engineDa(st, engine)) return;
  auto& d = datei(engine);
  for (auto _ : st) {
    auto x = backup::BuildFullSettingsExportXML(d.quelle->db, engine, kKey,
                                                backup::CollectChangedSettings(d.quelle->db, engine), "bench");
    benchmark::DoNotOptimize(x);
  }
  st.counters["Bytes"] = double(d.xml.size());
}

// The file is written once before the loop; the time covers starting a shell and xmllint as well
// as the parsing. A nonzero exit status means the file was not accepted.
void XmllintDerDatei(benchmark::State& st, const std::string& engine) {
  if (!engineDa(st, engine)) return;
  auto& d = datei(engine);
  testutil::TempDir dir;
  testutil::writeFile(dir.file("e.xml"), d.xml);
  const std::string cmd = "xmllint --noout --nonet " + dir.file("e.xml");
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("xmllint lehnt die Datei ab");
}

}  // namespace

// The iteration count is fixed because the library would otherwise choose it from the timed part
// alone and repeat the paused installation far more often. MariaDB gets 3 instead of 5.
BENCHMARK_CAPTURE(Import, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(ImportAnker, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Export, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XmllintDerDatei, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Import, mariadb, std::string("mariadb"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ImportAnker, mariadb, std::string("mariadb"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Export, mariadb, std::string("mariadb"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XmllintDerDatei, mariadb, std::string("mariadb"))->Unit(benchmark::kMillisecond);
