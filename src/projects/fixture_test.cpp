/*
 * Prepares the database for each test and offers short ways to fill it with businesses, customers,
 * documents, projects and entries. SetUp picks the database by the test parameter, resets the
 * project numbering and builds the repository on top; TearDown releases them in reverse.
 * Businesses, customers and documents are inserted with plain SQL, while projects and entries go
 * through Repository, so that its checks and calculations apply to them.
 */
#include "projects/fixture_test.h"

#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"

namespace kh::projects::testing {
namespace {

// Tables whose rows the tests write, children first.
const char* const kTabellen[] = {
    "erp_project_documents", "project_reports", "project_acceptances", "project_measurement_lines", "project_measurements", "project_templates", "tasks", "project_milestones", "project_change_orders", "document_down_payments", "users",
    "project_invoice_items", "betrieb_per_diems",  "erp_appointments",      "erp_project_notes",
    "erp_project_rates",     "erp_project_entries", "documents",            "erp_projects",
    "customer_hourly_rates", "customer_travel_costs", "customer_group_travel_costs", "betrieb_travel_costs",
    "betrieb_hourly_rates",  "erp_project_product_prices", "document_items", "customer_addresses", "customers",
    "customer_groups",
    "product_variants",      "products",           "betriebe",
};

// Tables that the install script refers to but later parts of the system
// bring; SQLite refuses writes to a child table while its parent is missing.
void platzhalter(const db::DB& db) {
  for (const char* t : {"cost_centers", "shipping_carriers", "shop_orders", "shop_connections"})
    db.exec(std::string("CREATE TABLE IF NOT EXISTS `") + t + "` (`id` INTEGER PRIMARY KEY)");
}

// Restarts the numbering at 1 for prefix P and four digits. The old keys are deleted first,
// because `settings` is not among kTabellen and a counter moved on by an earlier test could
// otherwise remain.
void nummernkreis(db::Session& s) {
  s.exec("DELETE FROM `settings` WHERE `key` LIKE 'project_number_%'");
  s.exec("INSERT INTO `settings` (`key`, `value`, `category`) VALUES ('project_number_prefix', 'P', 'projects'), "
         "('project_number_next', '1', 'projects'), ('project_number_digits', '4', 'projects')");
}

}  // namespace

void DialektTest::SetUp() {
  if (maria()) {
    KH_REQUIRE_MARIADB(srv);
    db = pruefung::geleerteMariaDB(srv, "kh_projekte", {std::begin(kTabellen), std::end(kTabellen)}, true);
    auto s = db.conn();
    nummernkreis(s);
  } else {
    dir_ = std::make_unique<testutil::TempDir>();
    // Placeholder tables and numbering go into the template, so the copy made from it below
    // already has both.
    const auto vorlage = pruefung::vorlageMit("projekte", [](const db::DB& v) {
      platzhalter(v);
      auto s = v.conn();
      nummernkreis(s);
    });
    // The test writes to a copy in its own directory; the template stays unchanged for the next
    // test.
    db::DB::backupSQLite(vorlage.string(), dir_->file("projekte.db"));
    db = db::openSQLite(dir_->file("projekte.db"));
    // SQLite no longer waits for the disk. A crash could damage the file, which does not matter
    // for a database used by one test.
    db.exec("PRAGMA synchronous = OFF");
  }
  repo = std::make_unique<Repository>(db);
}

void DialektTest::TearDown() {
  // The repository goes before the database it works on. The SQLite file is closed while its
  // directory still exists, as dir_ is destroyed only with the fixture.
  repo.reset();
  if (!maria()) db.close();
}

std::string fehlerVon(const std::function<void()>& fn) { return testutil::fehlerText(fn); }

int64_t betrieb(const db::DB& db, const std::string& name) {
  return db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES (?, ?)", {name, name}).lastInsertId;
}

int64_t kunde(const db::DB& db, const std::string& firma, const std::string& vor, const std::string& nach) {
  // Counts on across all tests of the process, so no customer number repeats. Empty names are
  // stored as NULL.
  static int n = 0;
  return db
      .exec("INSERT INTO `customers` (`customer_number`, `company_name`, `first_name`, `last_name`) VALUES (?, ?, ?, ?)",
            {"K" + std::to_string(++n), firma.empty() ? db::Value() : db::Value(firma),
             vor.empty() ? db::Value() : db::Value(vor), nach.empty() ? db::Value() : db::Value(nach)})
      .lastInsertId;
}

// The date is fixed, gesperrt marks a finalised document, and project 0 becomes NULL. Links to a
// parent or cancelling document are set by the tests afterwards.
int64_t beleg(const db::DB& db, int64_t betriebID, const std::string& typ, const std::string& nummer, double netto,
              bool gesperrt, int64_t projekt) {
  return db
      .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`subtotal_net`, `is_locked`, `project_id`) VALUES (?, ?, ?, '2026-03-01', ?, ?, ?)",
            {betriebID, typ, nummer, netto, gesperrt ? 1 : 0, projekt > 0 ? db::Value(projekt) : db::Value()})
      .lastInsertId;
}

int64_t projekt(const Repository& repo, const std::string& name, int64_t betriebID, int64_t kundeID, double budget) {
  ProjectInput in;
  in.Name = name;
  in.Status = "active";
  in.BetriebID = betriebID;
  in.CustomerID = kundeID;
  in.Budget = budget;
  in.DefaultTaxRate = 19;
  return repo.Create(in);
}

int64_t eintrag(const Repository& repo, int64_t projektID, const std::string& typ, double menge, double preis,
                double kosten, bool abrechenbar, const std::string& einheit) {
  EntryInput in;
  in.EntryType = typ;
  in.EntryDate = "2026-03-05";
  // The title carries the price with six decimals, such as "time 50.000000", which tells entries
  // of different prices apart.
  in.Title = typ + " " + std::to_string(preis);
  in.Quantity = menge;
  in.UnitPrice = preis;
  in.UnitCost = kosten;
  in.TaxRate = 19;
  in.UnitCode = einheit;
  in.Billable = abrechenbar;
  return repo.CreateEntry(projektID, 0, in);
}

}  // namespace kh::projects::testing
