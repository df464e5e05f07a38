/*
 * Prepares the database for each address book test and writes the rows the tests need. SetUp opens
 * SQLite or MariaDB depending on the test parameter and then builds the repository on it; TearDown
 * undoes this in reverse. The helpers below insert one record each and return its id, which later
 * helpers take as a reference, so businesses, contacts and articles come before the invoices and
 * receipts that point to them. Contacts go through the repository, the other rows are written with
 * plain SQL.
 */
#include "contacts/fixture_test.h"

#include <unistd.h>

#include <mutex>

#include "common/strings.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"

namespace kh::contacts::testing {
namespace {

// Tables whose rows the tests write, children first.
const char* const kTabellen[] = {
    "contact_sepa_mandates", "contact_vat_ids",   "vendor_mappings",   "shipping_shipments", "assets",
    "goods_receipts",        "product_suppliers", "incoming_invoices", "contacts",           "warehouses",
    "product_variants",      "products",          "betriebe",
};

// Tables that the install script refers to but later parts of the system
// bring; SQLite refuses writes to a child table while its parent is missing.
void platzhalter(const db::DB& db) {
  for (const char* t : {"cost_centers", "shipping_carriers", "shop_orders", "shop_connections"})
    db.exec(std::string("CREATE TABLE IF NOT EXISTS `") + t + "` (`id` INTEGER PRIMARY KEY)");
}

std::string slug(const std::string& name) {
  std::string s = toLower(name);
  // Only spaces are replaced: "Berg Eins" becomes "berg-eins".
  for (char& c : s)
    if (c == ' ') c = '-';
  return s;
}

void kontaktNummern(db::Session& s) {
  // The settings table is not in kTabellen, so its rows outlive a test. Deleting before inserting
  // puts the number counter back to 1 whatever an earlier test left behind.
  s.exec(
      "DELETE FROM `settings` WHERE `key` IN ('contact_number_prefix', 'contact_number_next', "
      "'contact_number_digits')");
  s.exec(
      "INSERT INTO `settings` (`key`, `value`, `category`) VALUES ('contact_number_prefix', 'KT-', 'contacts'), "
      "('contact_number_next', '1', 'contacts'), ('contact_number_digits', '5', 'contacts')");
}

}  // namespace

void DialektTest::SetUp() {
  if (GetParam() == "mariadb") {
    // Supplies the server handle srv used in the next statement.
    KH_REQUIRE_MARIADB(srv);
    // TRUNCATE passes by the triggers that keep booked incoming invoices
    db = pruefung::geleerteMariaDB(srv, "kh_kontakte", {std::begin(kTabellen), std::end(kTabellen)}, true);
    auto s = db.conn();
    kontaktNummern(s);
  } else {
    dir_ = std::make_unique<testutil::TempDir>();
    // Copying a prepared template gives each test its own file, so no rows have to be cleared on
    // this path.
    db::DB::backupSQLite(pruefung::vorlageMit("kontakte", platzhalter).string(), dir_->file("kontakte.db"));
    db = db::openSQLite(dir_->file("kontakte.db"));
    // Skips waiting for the disk, which is acceptable because the file is thrown away after the
    // test.
    db.exec("PRAGMA synchronous = OFF");
  }
  repo = std::make_unique<Repository>(db);
}

void DialektTest::TearDown() {
  // The repository was built on db, so it goes first. The SQLite file is closed here because dir_
  // is declared after db and is therefore destroyed before it.
  repo.reset();
  if (GetParam() != "mariadb") db.close();
}

std::string fehlerVon(const std::function<void()>& fn) { return testutil::fehlerText(fn); }

int64_t betrieb(const db::DB& db, const std::string& name) {
  return db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES (?, ?)", {slug(name), name}).lastInsertId;
}

int64_t firma(const Repository& repo, const std::string& company, const std::string& number) {
  // With only the company set, the contact passes as an organisation or firm and needs no person
  // name.
  Input in;
  in.Company = company;
  return repo.CreateForImport(number, in);
}

int64_t person(const Repository& repo, const std::string& first, const std::string& last, const std::string& number) {
  Input in;
  in.FirstName = first;
  in.LastName = last;
  return repo.CreateForImport(number, in);
}

// The gross amount is written as the net amount too and the tax is 0, so tests state a single
// figure.
int64_t rechnung(const db::DB& db, const Rechnung& r) {
  return db
      .exec(
          "INSERT INTO `incoming_invoices` (`betrieb_id`, `contact_id`, `invoice_number`, `invoice_date`, "
          "`total_gross`, `total_net`, `total_tax`, `status`, `currency`, `exchange_rate`, `paid_amount`, "
          "`source_format`) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, 'manual')",
          {r.betrieb, r.kontakt, r.nummer, r.datum, r.brutto, r.brutto, r.status, r.waehrung, r.kurs, r.bezahlt})
      .lastInsertId;
}

int64_t variante(const db::DB& db, const std::string& sku, const std::string& name, int64_t* productID) {
  // The product has to exist first, since the variant stores its id. An article "A1" gets the
  // variant "A1-V".
  int64_t p = db.exec("INSERT INTO `products` (`sku`, `name`) VALUES (?, ?)", {sku, name}).lastInsertId;
  // The product id is an optional second result; callers that do not need it pass nothing.
  if (productID) *productID = p;
  return db
      .exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `is_default`) VALUES (?, ?, ?, 1)",
            {p, sku + "-V", "Standard"})
      .lastInsertId;
}

int64_t lager(const db::DB& db, const std::string& code, std::optional<int64_t> betriebID) {
  // The code doubles as the name. Leaving betriebID unset is meant for a central warehouse that
  // belongs to no business.
  return db.exec("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`) VALUES (?, ?, ?)", {betriebID, code, code})
      .lastInsertId;
}

int64_t wareneingang(const db::DB& db, int64_t variantID, int64_t kontakt, double menge, double preis,
                     const std::string& datum, int64_t lagerID) {
  // The product is looked up from the variant, so the two ids in the receipt cannot disagree.
  auto row = db.queryRow("SELECT `product_id` FROM `product_variants` WHERE `id` = ?", {variantID});
  return db
      .exec(
          "INSERT INTO `goods_receipts` (`product_id`, `variant_id`, `warehouse_id`, `supplier_contact_id`, "
          "`quantity`, `unit_cost_net`, `received_date`) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {row.get<int64_t>(0), variantID, lagerID, kontakt, menge, preis, datum})
      .lastInsertId;
}

}  // namespace kh::contacts::testing
