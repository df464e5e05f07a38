// The list exports over large books, on SQLite and (with KH_TEST_MARIADB)
// MariaDB: the customer export of 100,000 customers with 100,000 prices,
// 100,000 hourly rates and 100,000 travel costs, and the booking export of
// 200,000 bookings, each as table and as file, beside the bare SELECT of
// the same rows; on SQLite also the packing by three queries per customer
// the export used to make, and LibreOffice turning the same customer table
// from CSV into ODS. The argument of each benchmark is the engine (0
// SQLite, 1 MariaDB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "db/db.h"
#include "fuellsql.h"
#include "je_engine.h"
#include "listenexport/listenexport.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace fs = std::filesystem;
using namespace kh;

namespace {

// Sizes of the fill, and also the row counts the benchmarks check their results against.
constexpr int kKunden = 100000, kBuchungen = 200000;

// The number with leading zeros to six digits.
std::string sechsstellig(const db::DB& db, const std::string& x) {
  // Padding makes text order equal number order: K000002 sorts before K000010. Six digits are just
  // enough for customer 100000; LPAD would cut a longer number where printf would not.
  return db.isMariaDB() ? "LPAD(" + x + ", 6, '0')" : "printf('%06d', " + x + ")";
}

// One filled set of books for one engine. The constructor installs the schema and writes all rows,
// and the benchmarks then only read, so they can share it in any order.
struct Fixture {
  fs::path dir;
  db::DB db;
  // A null server selects SQLite in the temporary directory; otherwise a newly created database on
  // the given server is used.
  explicit Fixture(const testutil::MariaDBServer* srv) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kh-exporte-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    if (srv) {
      db = mariaBank(*srv, "kh_bench_exporte");
    } else {
      db = db::OpenSQLiteScratch((dir / "exporte.db").string());
    }
    pruefung::Install(db);
    // The ids 1 and 2 are the two values of 1 + s.i % 2, by which mandates and bookings are spread
    // over the businesses below.
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'a', 'Bench A'), (2, 'b', 'Bench B')");
    // Fixed ids let the booking fill name its debit and credit account directly, without a lookup
    // per row.
    db.exec("INSERT INTO `chart_of_accounts` (`id`, `account_number`, `name`, `account_type`) VALUES (9001, 'B1', "
            "'Soll', 'expense'), (9002, 'B2', 'Haben', 'asset')");
    // The span covers the bookings, which are all dated 2025.
    db.exec("INSERT INTO `fiscal_years` (`id`, `name`, `start_date`, `end_date`) VALUES (9001, 'B', '2020-01-01', "
            "'2030-12-31')");
    // This is SQL text and not a result: a source with the alias s and the column i, running from
    // 1 to kKunden. Each statement using it writes one row per customer unless it filters further.
    const std::string kunden = zaehler(db, 1, kKunden);
    db.transaction([&](db::Tx& tx) {
      // Spares MariaDB the checks during the mass insert. The rows then go in unverified, so the
      // computed ids must match by construction. The setting belongs to the session and outlives
      // the transaction, hence the counterpart at the end.
      if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 0, unique_checks = 0");
      tx.exec("INSERT INTO `products` (`id`, `sku`, `name`) SELECT s.i, " + verbunden(db, {"'SKU-'", "s.i"}) + ", " +
              verbunden(db, {"'Artikel '", "s.i"}) + " FROM " + zaehler(db, 1, 1000));
      // The remainder gives 1,009 different last names, Name0 to Name1008, so names repeat:
      // customers 1 and 1010 are both Name1. Number, company and email are unique.
      tx.exec("INSERT INTO `customers` (`id`, `customer_number`, `type`, `last_name`, `company_name`, `email`) "
              "SELECT s.i, " + verbunden(db, {"'K'", sechsstellig(db, "s.i")}) + ", 'company', " +
              verbunden(db, {"'Name'", "s.i % 1009"}) + ", " + verbunden(db, {"'Firma '", "s.i"}) + ", " +
              verbunden(db, {"'k'", "s.i", "'@example.de'"}) + " FROM " + kunden);
      // The type 'both' counts as a billing address in the SELECT of KundenNurSelect, while its
      // shipping join looks for 'shipping' alone and finds nothing in this fill.
      tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, "
              "`house_number`, `zip_code`, `city`) SELECT s.i, 'both', 1, 'Hauptstraße', '1', '10115', 'Berlin' "
              "FROM " + kunden);
      // The product id stays within the 1,000 products created above: customer 999 gets product
      // 1000, customer 1000 gets product 1. Each product ends up with 100 prices.
      tx.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`, `price_net`, `note`) SELECT s.i, "
              "1 + s.i % 1000, 12.5, 'Sonderpreis (Vertrag)' FROM " + kunden);
      tx.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `is_default`, "
              "`sort_order`) SELECT s.i, 'Meister', 65, 1, 1 FROM " + kunden);
      tx.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `cost_net`, `valid_from`) SELECT s.i, 25, "
              "'2026-01-01' FROM " + kunden);
      // Only every fifth customer gets a mandate, 20,000 in all, so the mandate join meets both
      // hits and misses. Customer 5 belongs to business 2, customer 10 to business 1.
      tx.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
              "`account_holder`, `status`, `sign_date`) SELECT s.i, 1 + s.i % 2, " + verbunden(db, {"'M-'", "s.i"}) +
              ", 'DE02120300000000202051', 'X', 'active', '2025-01-01' FROM " + kunden + " WHERE s.i % 5 = 0");
      // Days stop at 28, so every month yields a valid date. Booking 30 falls in month 1 + 6 on
      // day 1 + 2, that is 2025-07-03. Month and day repeat together after 84 bookings, so there
      // are only 84 different dates and each is shared by more than 2,000 bookings.
      tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`) SELECT " +
              verbunden(db, {"'BB-'", "s.i"}) + ", " +
              verbunden(db, {"'2025-'", zweistellig(db, "1 + s.i % 12"), "'-'", zweistellig(db, "1 + s.i % 28")}) +
              ", 'Bench', 9001, 9002, 10, 9001, 1 + s.i % 2, 'manual' FROM " + zaehler(db, 1, kBuchungen));
      // Turns the checks back on for the session, which remains in use after the fill.
      if (db.isMariaDB()) tx.exec("SET SESSION foreign_key_checks = 1, unique_checks = 1");
    });
    db.optimize({"customers", "customer_addresses", "customer_product_prices", "customer_hourly_rates",
                 "customer_travel_costs", "customer_sepa_mandates", "bookings"});
  }
  // The connection is closed before its directory is removed. A MariaDB database is not dropped
  // here; it stays on the server until mariaBank drops it at the next start.
  ~Fixture() {
    db.close();
    fs::remove_all(dir);
  }
};

// The books of the engine (0 SQLite, 1 MariaDB); nullptr and a skip
// without a MariaDB test server.
Fixture* books(benchmark::State& st) {
  // The holder is static, so all benchmarks go through the same one. It receives one factory per
  // engine: the first passes a null server, which Fixture takes as SQLite.
  static JeEngine<Fixture> je([] { return std::make_unique<Fixture>(nullptr); },
                              [](const testutil::MariaDBServer& srv) { return std::make_unique<Fixture>(&srv); });
  return je(st);
}

// Measures the table in memory only. The count check catches joins that lose customers or list one
// twice, which would make the time incomparable with the anchor.
void KundenExportTabelle(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  for (auto _ : st) {
    auto d = listenexport::BuildExport(f->db, "customers", {});
    if (d.Rows.size() != size_t(kKunden)) st.SkipWithError("falsche Zeilenzahl");
    benchmark::DoNotOptimize(d);
  }
}

// Builds the table again in each iteration and writes it as XLSX, so the difference to
// KundenExportTabelle is the cost of writing the file.
void KundenExportDatei(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  for (auto _ : st) benchmark::DoNotOptimize(listenexport::WriteExportXLSX(listenexport::BuildExport(f->db, "customers", {})));
}

// The anchor: the export's own statement and the three packed tables read
// plainly, without cells or packing.
void KundenNurSelect(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  for (auto _ : st) {
    // Two time stamps split the iteration into the main statement and the three tables to be
    // packed; both parts count towards the benchmark's own time.
    const auto t0 = std::chrono::steady_clock::now();
    // The ranked subqueries keep a single row per customer: for addresses the default one, then
    // the lowest id; for active mandates the lowest id. Without the filter on rang = 1 a customer
    // with two billing addresses would appear twice.
    auto a = f->db.query(
      "SELECT c.`id`, COALESCE(c.`customer_number`, ''), COALESCE(c.`company_name`, ''), COALESCE(c.`last_name`, ''), "
      "COALESCE(c.`first_name`, ''), COALESCE(c.`email`, ''), COALESCE(c.`billing_email`, ''), COALESCE(c.`phone`, ''), "
      "COALESCE(ba.`street`, ''), COALESCE(ba.`house_number`, ''), COALESCE(ba.`zip_code`, ''), "
      "COALESCE(ba.`city`, ''), COALESCE(ba.`country`, ''), COALESCE(c.`vat_id`, ''), COALESCE(c.`is_active`, 0), "
      "COALESCE(sa.`company`, ''), COALESCE(sa.`last_name`, ''), COALESCE(sa.`first_name`, ''), "
      "COALESCE(sa.`street`, ''), COALESCE(sa.`house_number`, ''), COALESCE(sa.`zip_code`, ''), "
      "COALESCE(sa.`city`, ''), COALESCE(sa.`country`, ''), COALESCE(c.`salutation`, ''), COALESCE(c.`title`, ''), "
      "COALESCE(c.`mobile`, ''), COALESCE(c.`tax_number`, ''), COALESCE(c.`leitweg_id`, ''), "
      "COALESCE(c.`reverse_charge_13b`, 0), COALESCE(c.`debitor_number`, ''), COALESCE(g.`name`, ''), "
      "COALESCE(pl.`name`, ''), COALESCE(c.`default_payment_terms_days`, 0), COALESCE(c.`default_skonto_days`, 0), "
      "COALESCE(c.`default_skonto_pct`, 0), COALESCE(c.`credit_limit`, 0), COALESCE(c.`currency`, ''), "
      "COALESCE(c.`language`, ''), COALESCE(c.`is_blocked`, 0), COALESCE(c.`notes`, ''), COALESCE(sm.`iban`, ''), "
      "COALESCE(sm.`bic`, ''), COALESCE(sm.`account_holder`, ''), COALESCE(sm.`mandate_reference`, ''), "
      "sm.`sign_date`, COALESCE(mb.`name`, ''), COALESCE(ba.`address_addition`, ''), "
      "COALESCE(sa.`address_addition`, ''), COALESCE(c.`fax`, ''), COALESCE(c.`website`, ''), "
      "COALESCE(c.`discount_pct`, 0), COALESCE(c.`tax_treatment`, ''), COALESCE(c.`electronic_address`, ''), "
      "COALESCE(c.`electronic_address_scheme`, ''), COALESCE(c.`invoice_format`, ''), COALESCE(c.`offer_format`, ''), "
      "COALESCE(c.`delivery_note_format`, '') FROM `customers` c LEFT JOIN (SELECT x.* FROM (SELECT a.*, "
      "ROW_NUMBER() OVER (PARTITION BY a.`customer_id` ORDER BY a.`is_default` DESC, a.`id`) AS `rang` FROM "
      "`customer_addresses` a WHERE a.`address_type` IN ('billing', 'both')) x WHERE x.`rang` = 1) ba ON "
      "ba.`customer_id` = c.`id` LEFT JOIN (SELECT x.* FROM (SELECT a.*, ROW_NUMBER() OVER (PARTITION BY "
      "a.`customer_id` ORDER BY a.`is_default` DESC, a.`id`) AS `rang` FROM `customer_addresses` a WHERE "
      "a.`address_type` IN ('shipping')) x WHERE x.`rang` = 1) sa ON sa.`customer_id` = c.`id` "
      "LEFT JOIN `customer_groups` g ON g.`id` = c.`customer_group_id` "
      "LEFT JOIN `price_lists` pl ON pl.`id` = c.`price_list_id` "
      "LEFT JOIN (SELECT y.* FROM (SELECT m.*, ROW_NUMBER() OVER (PARTITION BY m.`customer_id` ORDER BY m.`id`) AS "
      "`rang` FROM `customer_sepa_mandates` m WHERE m.`status` = 'active') y WHERE y.`rang` = 1) sm ON "
      "sm.`customer_id` = c.`id` LEFT JOIN `betriebe` mb ON mb.`id` = sm.`betrieb_id` ORDER BY c.`customer_number`, "
      "c.`id`");
    const auto t1 = std::chrono::steady_clock::now();
    // This query and the next two sort by customer first, so the rows of one customer stand
    // together and the result could be packed in a single pass.
    auto p = f->db.query("SELECT cpp.`customer_id`, p.`sku`, cpp.`price_net`, cpp.`note` FROM "
                                "`customer_product_prices` cpp JOIN `products` p ON p.`id` = cpp.`product_id` ORDER BY "
                                "cpp.`customer_id`, p.`sku`, cpp.`id`");
    auto r = f->db.query("SELECT `customer_id`, `name`, `hourly_rate` FROM `customer_hourly_rates` ORDER BY "
                                "`customer_id`, `sort_order`, `name`, `id`");
    auto t = f->db.query("SELECT `customer_id`, `cost_net`, `valid_from` FROM `customer_travel_costs` ORDER BY "
                                "`customer_id`, `valid_from`, `id`");
    // One row per customer is expected, since none of the joins may multiply them.
    if (a.size() != size_t(kKunden)) st.SkipWithError("falsche Zeilenzahl");
    // Assigned anew in each iteration, so the report shows the split of the last one and not an
    // average. The cast drops fractions of a millisecond.
    st.counters["haupt_ms"] = double(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count());
    st.counters["packen_ms"] =
        double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count());
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(t);
  }
}

// What the export cost before: three packing queries per customer.
void KundenDreiAbfragenJeKunde(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  for (auto _ : st) {
    // Summing the row counts keeps every result in use. With one price, one rate and one travel
    // cost per customer the sum is 300,000.
    size_t n = 0;
    for (int i = 1; i <= kKunden; ++i) {
      n += f->db.query("SELECT p.`sku`, cpp.`price_net` FROM `customer_product_prices` cpp JOIN `products` p "
                              "ON p.`id` = cpp.`product_id` WHERE cpp.`customer_id` = ? ORDER BY p.`sku`",
                              {i}).size();
      n += f->db.query("SELECT `name`, `hourly_rate` FROM `customer_hourly_rates` WHERE `customer_id` = ? "
                              "ORDER BY `sort_order`, `name`",
                              {i}).size();
      n += f->db.query("SELECT `cost_net`, `valid_from` FROM `customer_travel_costs` WHERE `customer_id` = ? "
                              "ORDER BY `valid_from`, `id`",
                              {i}).size();
    }
    benchmark::DoNotOptimize(n);
  }
}

// LibreOffice converting the same customer table from CSV into ODS.
void KundenLibreOfficeCsvNachOds(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  const auto d = listenexport::BuildExport(f->db, "customers", {});
  const fs::path csv = f->dir / "kunden.csv";
  {
    // The enclosing block ends the stream's life, which flushes and closes the file before soffice
    // opens it.
    std::ofstream out(csv);
    // The separator goes before each field except the first, so no line ends in a semicolon.
    for (size_t c = 0; c < d.Headers.size(); ++c) out << (c ? ";" : "") << '"' << d.Headers[c] << '"';
    out << "\n";
    for (const auto& r : d.Rows) {
      for (size_t c = 0; c < r.size(); ++c) {
        out << (c ? ";" : "");
        // Numbers are written bare and texts in quotes, which keeps a semicolon inside a text from
        // splitting the field.
        if (r[c].IsNum) out << r[c].Number;
        else out << '"' << r[c].Text << '"';
      }
      out << "\n";
    }
  }
  // A profile of its own under the fixture's directory keeps the run apart from the user's
  // LibreOffice settings and from an instance that is already open. Profile and output vanish with
  // the directory.
  const std::string cmd = "soffice -env:UserInstallation=file://" + (f->dir / "profil").string() +
                          " --headless --norestore --convert-to ods --outdir " + (f->dir / "lo").string() +
                          " " + csv.string() + " >/dev/null 2>&1";
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("soffice fehlgeschlagen");
}

// The booking counterpart of KundenExportTabelle: rows in memory, checked against the 200,000
// bookings of the fill.
void BuchungsExportTabelle(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  for (auto _ : st) {
    auto d = listenexport::BuildExport(f->db, "bookings", {});
    if (d.Rows.size() != size_t(kBuchungen)) st.SkipWithError("falsche Zeilenzahl");
    benchmark::DoNotOptimize(d);
  }
}

// Table plus XLSX, as in KundenExportDatei.
void BuchungsExportDatei(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  for (auto _ : st) benchmark::DoNotOptimize(listenexport::WriteExportXLSX(listenexport::BuildExport(f->db, "bookings", {})));
}

// The anchor for the booking export. The account table is joined twice, as da for the debit and ca
// for the credit side; left joins keep a booking even if an account or business is absent. The id
// settles the order among the many bookings sharing a date.
void BuchungenNurSelect(benchmark::State& st) {
  Fixture* f = books(st);
  if (!f) return;
  for (auto _ : st) {
    auto r = f->db.query(
        "SELECT b.*, da.`account_number`, da.`name`, ca.`account_number`, ca.`name`, be.`name` FROM `bookings` b "
        "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` ca ON "
        "ca.`id` = b.`credit_account_id` LEFT JOIN `betriebe` be ON be.`id` = b.`betrieb_id` ORDER BY "
        "b.`booking_date`, b.`id`");
    if (r.size() != size_t(kBuchungen)) st.SkipWithError("falsche Zeilenzahl");
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

// Iterations are fixed because a single pass already reads whole tables of this size.
BENCHMARK(KundenNurSelect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(KundenExportTabelle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(KundenExportDatei)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
// Registered for SQLite alone and run once, as one pass already takes 300,000 queries.
BENCHMARK(KundenDreiAbfragenJeKunde)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
// SQLite only as well: the database merely supplies the table, and the timed part does not touch
// it.
BENCHMARK(KundenLibreOfficeCsvNachOds)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BuchungenNurSelect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BuchungsExportTabelle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BuchungsExportDatei)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
