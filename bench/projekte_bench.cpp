// The project list over 100,000 projects with 1,000,000 entries (first
// page, search, sort by open amount), each beside the bare SQL of the same
// page; the summary of a project with 10,000 entries beside one grouped
// query; the billing lock of 5,000 open entries beside the bare locking
// select. Argument 0: SQLite, 1: MariaDB (KH_TEST_MARIADB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "fuellsql.h"
#include "je_engine.h"
#include "db/db.h"
#include "projects/projects.h"
#include "pruefung/pruefung.h"

namespace fs = std::filesystem;
using namespace kh;

namespace {

// Projects 1 to `kProjekte` share the `kEintraege` entries, ten each. `kGross` and `kOffen` are
// the entry counts of two further projects that come on top.
constexpr int kProjekte = 100000, kEintraege = 1000000, kGross = 10000, kOffen = 5000;

// Owns the filled database and its temporary directory. The benchmarks of one engine share it, so
// each must leave the rows as it found them.
struct Fixture {
  fs::path dir;
  db::DB db;
  // The ids just past the evenly filled projects: `gross` serves the summary, `offen` the billing
  // lock.
  int64_t gross = kProjekte + 1, offen = kProjekte + 2;
  // A null `srv` means a SQLite file in `dir`, otherwise a database on the given MariaDB server.
  // The rows are generated inside the engine by INSERT ... SELECT over a counter, so the fill is
  // the same on every run.
  explicit Fixture(const testutil::MariaDBServer* srv) {
    char tmpl[] = "/tmp/kh-projekte-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    db = srv ? mariaBank(*srv, "kh_bench_projekte") : db::OpenSQLiteScratch((dir / "projekte.db").string());
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'a', 'Bench A')");
    db.transaction([&](db::Tx& tx) {
      // Spares MariaDB the key checks on more than a million generated rows; SQLite does not know
      // this statement.
      if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 0, unique_checks = 0");
      tx.exec("INSERT INTO `customers` (`id`, `customer_number`, `type`, `last_name`, `company_name`) SELECT s.i, " +
              verbunden(db, {"'K'", "s.i"}) + ", 'company', " + verbunden(db, {"'Name'", "s.i % 1009"}) + ", " +
              verbunden(db, {"'Firma '", "s.i"}) + " FROM " + zaehler(db, 1, 20000));
      tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, `zip_code`, "
              "`city`) SELECT s.i, 'billing', 1, 'Weg', '10115', " + verbunden(db, {"'Ort'", "s.i % 500"}) +
              " FROM " + zaehler(db, 1, 20000));
      // The customer is 1 + i % 20000 and so stays within the 20,000 inserted above. Every fifth
      // project is completed, which leaves 80,002 active. The city repeats every 300 projects:
      // "Stadt17" finds Stadt17 and Stadt170 to Stadt179, 3,664 projects in all.
      tx.exec("INSERT INTO `erp_projects` (`id`, `project_number`, `name`, `betrieb_id`, `customer_id`, `status`, "
              "`budget`, `project_city`) SELECT s.i, " + verbunden(db, {"'P'", "s.i"}) + ", " +
              verbunden(db, {"'Projekt '", "s.i"}) + ", 1, 1 + s.i % 20000, CASE WHEN s.i % 5 = 0 THEN 'completed' "
              "ELSE 'active' END, 10000, " + verbunden(db, {"'Stadt'", "s.i % 300"}) + " FROM " +
              zaehler(db, 1, kProjekte + 2));
      // Entry i goes to project 1 + i % 100000 and every third i is billed. Project 1 gets i =
      // 100000, 200000 and so on to 1000000, of which three are billed, leaving 7 × 100 = 700
      // open.
      tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`unit_code`, `unit_price`, `amount`, `cost_amount`, `billable`, `billed`) SELECT 1 + s.i % " +
              std::to_string(kProjekte) + ", CASE WHEN s.i % 7 = 0 THEN 'material' ELSE 'time' END, '2026-03-01', "
              "'Arbeit', 2, 'HUR', 50, 100, 60, 1, CASE WHEN s.i % 3 = 0 THEN 1 ELSE 0 END FROM " +
              zaehler(db, 1, kEintraege));
      // Of these 10,000 entries 3,333 are billed and 6,667 open, so this project comes first when
      // sorting by open amount.
      tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`unit_code`, `unit_price`, `amount`, `cost_amount`, `billable`, `billed`) SELECT ?, 'time', "
              "'2026-03-01', 'Arbeit', 2, 'HUR', 50, 100, 60, 1, CASE WHEN s.i % 3 = 0 THEN 1 ELSE 0 END FROM " +
                  zaehler(db, 1, kGross),
              {gross});
      // None of these is billed, because `Sperre` expects to get all 5,000 back.
      tx.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`unit_code`, `unit_price`, `amount`, `cost_amount`, `billable`, `billed`) SELECT ?, 'time', "
              "'2026-03-01', 'Arbeit', 2, 'HUR', 50, 100, 60, 1, 0 FROM " + zaehler(db, 1, kOffen),
              {offen});
    });
    db.optimize({"erp_projects", "erp_project_entries", "customers", "customer_addresses"});
  }
  ~Fixture() {
    // The SQLite file lies in `dir` and must be closed before the directory goes; the member's own
    // destructor would run only after this body.
    if (db.isSQLite()) db.close();
    fs::remove_all(dir);
  }
};

// The holder is static, so the costly fill is not repeated for each benchmark. It runs before the
// caller's timing loop and is not measured. Callers return at once on a null result.
Fixture* fixture(benchmark::State& st) {
  static JeEngine<Fixture> je([] { return std::make_unique<Fixture>(nullptr); },
                              [](const testutil::MariaDBServer& srv) { return std::make_unique<Fixture>(&srv); });
  return je(st);
}

// The numbers are shared with `listeRoh`: 0 is the active projects, 1 the search, anything else
// the sort by open amount. Both functions must keep the same meaning for each, or the pairs no
// longer compare.
projects::ListQuery anfrage(int welche) {
  if (welche == 0) return {.Status = "active"};
  if (welche == 1) return {.Status = "all", .Search = "Stadt17"};
  return {.Status = "all", .Sort = "open", .Dir = "desc"};
}

void liste(benchmark::State& st, int welche) {
  Fixture* f = fixture(st);
  if (!f) return;
  projects::Repository repo(f->db);
  for (auto _ : st) {
    auto r = repo.ListPage(anfrage(welche));
    // Every one of the three views has far more than 30 matches, so a shorter page means that the
    // fill or the filter is wrong.
    if (r.Rows.size() != 30) st.SkipWithError("keine volle Seite");
    benchmark::DoNotOptimize(r);
  }
}

// The same page by hand: the count and one statement with the sums per row.
void listeRoh(benchmark::State& st, int welche) {
  Fixture* f = fixture(st);
  if (!f) return;
  // Open means billable, not billed, no income and not yet tied to a document. COALESCE turns the
  // NULL sum of a project without entries into 0.
  const std::string offen =
      "(SELECT COALESCE(SUM(e.amount), 0) FROM erp_project_entries e WHERE e.project_id = p.id AND e.billable = 1 "
      "AND e.billed = 0 AND e.entry_type <> 'income' AND e.billed_document_id IS NULL)";
  const std::string rest =
      "(SELECT COALESCE(SUM(e.amount), 0) FROM erp_project_entries e WHERE e.project_id = p.id AND e.billed = 1), "
      "(SELECT COALESCE(SUM(e.cost_amount), 0) FROM erp_project_entries e WHERE e.project_id = p.id)";
  std::string von = " FROM erp_projects p LEFT JOIN customers c ON c.id = p.customer_id";
  // The id settles ties in `updated_at`, so the same 30 rows come back each round.
  std::string w, ord = " ORDER BY p.updated_at DESC, p.id LIMIT 30";
  db::Params prm;
  if (welche == 0) {
    w = " WHERE p.status = 'active'";
  } else if (welche == 1) {
    // the same nine places, the address as the customer's chosen one
    w = " WHERE p.name LIKE ? OR p.project_number LIKE ? OR c.company_name LIKE ? OR c.first_name LIKE ? OR "
        "c.last_name LIKE ? OR p.project_city LIKE ? OR p.project_zip LIKE ? OR p.customer_id IN (SELECT a.customer_id "
        "FROM customer_addresses a WHERE (a.city LIKE ? OR a.zip_code LIKE ?) AND a.id = (SELECT a2.id FROM "
        "customer_addresses a2 WHERE a2.customer_id = a.customer_id ORDER BY a2.address_type = 'billing' DESC, "
        "a2.is_default DESC, a2.id LIMIT 1))";
    // One value for each of the nine question marks above; a place added to the search needs one
    // more.
    prm = db::Params(9, db::Value("%Stadt17%"));
  } else {
    // Sorting by the computed sum makes the engine add up the entries of every project before it
    // can cut to 30 rows.
    ord = " ORDER BY offen DESC, p.id LIMIT 30";
  }
  for (auto _ : st) {
    // The count needs the customer join too, since the search condition names columns of `c`.
    auto n = f->db.queryRow("SELECT COUNT(*)" + von + w, prm);
    auto r = f->db.query("SELECT p.id, p.project_number, p.name, c.company_name, " + offen + " AS offen, " + rest + von +
                             w + ord,
                         prm);
    if (r.size() != 30) st.SkipWithError("keine volle Seite");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(r);
  }
}

void ErsteSeite(benchmark::State& st) { liste(st, 0); }
void ErsteSeiteRoh(benchmark::State& st) { listeRoh(st, 0); }
void Suche(benchmark::State& st) { liste(st, 1); }
void SucheRoh(benchmark::State& st) { listeRoh(st, 1); }
void NachOffenemBetrag(benchmark::State& st) { liste(st, 2); }
void NachOffenemBetragRoh(benchmark::State& st) { listeRoh(st, 2); }

void Kennzahlen(benchmark::State& st) {
  Fixture* f = fixture(st);
  if (!f) return;
  projects::Repository repo(f->db);
  for (auto _ : st) benchmark::DoNotOptimize(repo.Summary(f->gross));
}
// The lower bound for `Kennzahlen`: one pass over the same 10,000 entries, leaving the figures as
// raw groups.
void KennzahlenGruppiert(benchmark::State& st) {
  Fixture* f = fixture(st);
  if (!f) return;
  for (auto _ : st)
    benchmark::DoNotOptimize(f->db.query(
        "SELECT entry_type, is_travel, billable, billed, unit_code, SUM(quantity), SUM(amount), SUM(cost_amount) FROM "
        "erp_project_entries WHERE project_id = ? GROUP BY entry_type, is_travel, billable, billed, unit_code",
        {f->gross}));
}

// The rollback in each round releases the locks and leaves the entries open for the next one.
// Opening and rolling back the transaction is timed here and in `SperreRoh` alike.
void Sperre(benchmark::State& st) {
  Fixture* f = fixture(st);
  if (!f) return;
  for (auto _ : st) {
    db::Tx tx = f->db.begin();
    auto l = projects::LockUnbilledEntries(tx, f->offen, {});
    if (l.size() != size_t(kOffen)) st.SkipWithError("nicht alle offenen Positionen");
    tx.rollback();
  }
}
void SperreRoh(benchmark::State& st) {
  Fixture* f = fixture(st);
  if (!f) return;
  // SQLite has no FOR UPDATE, so there the bare side is a plain select within a transaction.
  const std::string lock = f->db.isMariaDB() ? " FOR UPDATE" : "";
  for (auto _ : st) {
    db::Tx tx = f->db.begin();
    auto r = tx.query("SELECT id, entry_date, title, description, quantity, unit_code, unit_price, amount, tax_rate, "
                      "is_travel, variant_id, entry_type, delivery_date, rate_id, source_offer_id, "
                      "source_delivery_note_id FROM erp_project_entries WHERE project_id = ? AND billable = 1 AND "
                      "billed = 0 ORDER BY entry_date, id" + lock,
                      {f->offen});
    benchmark::DoNotOptimize(r);
    tx.rollback();
  }
}

}  // namespace

BENCHMARK(ErsteSeite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ErsteSeiteRoh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Suche)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SucheRoh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Fixed at three rounds, as each one sums the entries of all projects; the raw partner gets the
// same number.
BENCHMARK(NachOffenemBetrag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(NachOffenemBetragRoh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Kennzahlen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(KennzahlenGruppiert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sperre)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SperreRoh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
