/*
 * Tests the schema checks, the script runner and the shipped updates on scratch databases. The
 * update tests follow one path: install the current schema, undo a change by hand together with
 * its rows in `schema_migrations`, usually add data as an older database would hold it, migrate,
 * and compare the result with a fresh installation. Where both engines are covered, a helper
 * taking the handle holds the steps and branches where the SQL differs. The ledger rows have to go
 * along with the schema change, because a version still recorded there is not applied again.
 */
#include "pruefung/pruefung.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/strings.h"
#include "schema/archive.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

// Turns a throw into its message so that tests can compare texts. An empty result stands for no
// exception; something thrown that does not derive from std::exception passes through and fails
// the test.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The base class is constructed first, so db is ready when the constructor body installs the
// schema. A failed install throws here, before the test body has run a single check.
struct Installed : testutil::SQLiteScratch {
  Installed() : SQLiteScratch("k.db") {
    pruefung::Install(db);
  }
};

}  // namespace

// rfind with start position 0 can match only at the very beginning, so the result 0 means the
// message starts with this text. The rest of the message is left open.
TEST(ValidateSchema, EmptyDatabaseNamesUsers) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("leer.db"));
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(db); })
                .rfind("inkompatible oder nicht initialisierte Datenbank: erforderliche Tabelle \"users\" fehlt; ", 0),
            0u);
}

TEST(ValidateSchema, FreshInstallPassesAndMissingPiecesAreNamed) {
  Installed i;
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(i.db); }), "");
  // This table is checked through its column alone, so dropping the whole table yields the message
  // about a missing column.
  i.db.exec("DROP TABLE `betrieb_vat_accounts`");
  EXPECT_NE(errorOf([&] { pruefung::ValidateSchema(i.db); })
                .find("erforderliche Originalspalte betrieb_vat_accounts.eu_input_account_id fehlt"),
            std::string::npos);
  // Two things are missing now. Tables are checked before columns, so the message changes from the
  // column to user_sessions.
  i.db.exec("DROP TABLE `user_sessions`");
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(i.db); }),
            "Tabelle \"user_sessions\" fehlt - nach dem Programm-Update bitte die Schema-Aktualisierungen einspielen: "
            "kontorbuchhaus -config <datei> -migrate");
}

TEST(Pruefen, FreshSQLiteInstallHasNoDeviations) {
  Installed i;
  // Pruefen runs the same install script again in its own temporary database, so any difference
  // here would come from the introspection or the comparison and not from the script.
  auto r = pruefung::Pruefen(i.db);
  EXPECT_TRUE(r.abweichungen.empty()) << (r.abweichungen.empty() ? "" : r.abweichungen.front().String());
  EXPECT_TRUE(r.zusatzTabellen.empty());
}

TEST(Pruefen, ExtraTableAndDroppedColumn) {
  Installed i;
  // One difference in each direction: the table exists only in the database, the column only in
  // the reference. They must land in different lists, which is why exactly one deviation is
  // expected below.
  i.db.exec("CREATE TABLE `eigene_liste` (`id` INTEGER)");
  i.db.exec("ALTER TABLE `settings` DROP COLUMN `category`");
  auto r = pruefung::Pruefen(i.db);
  EXPECT_EQ(r.zusatzTabellen, std::vector<std::string>{"eigene_liste"});
  // ASSERT instead of EXPECT, because the lines below index element 0 and must not run on an empty
  // vector.
  ASSERT_EQ(r.abweichungen.size(), 1u);
  EXPECT_EQ(r.abweichungen[0].Kind, "column");
  EXPECT_EQ(r.abweichungen[0].Column, "category");
  EXPECT_EQ(r.abweichungen[0].Detail, "fehlt in Datenbank");
}

TEST(Run, ContinuesAfterFailuresAndInstallCountsThem) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("r.db"));
  // The two failing inserts surround one that works: the count of 1 at the end shows that the
  // script went on after the first failure. The second failing statement has extra blanks and a
  // line break, and its error text must show them reduced to single blanks.
  auto errors = pruefung::Run(db,
                              "CREATE TABLE a (x INTEGER);\nINSERT INTO fehlt VALUES (1);\n-- nur Kommentar\n;"
                              "INSERT INTO a VALUES (1);\nINSERT INTO   auch_fehlt\n VALUES (2);");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "no such table: fehlt\n      INSERT INTO fehlt VALUES (1);");
  EXPECT_EQ(errors[1], "no such table: auch_fehlt\n      INSERT INTO auch_fehlt VALUES (2);");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM a").get<int>(0), 1);
}

TEST(Pruefen, MariaDBFreshInstallMatchesTheShippedReference) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(m.db); }), "");
  auto r = pruefung::Pruefen(m.db);
  std::string lines;
  for (const auto& d : r.abweichungen) lines += d.String() + "\n";
  // A deviation here means schema/mariadb/referenz_struktur.json no longer
  // matches the install script: regenerate it with `make schema-reference`.
  EXPECT_TRUE(r.abweichungen.empty()) << lines;
  EXPECT_TRUE(r.zusatzTabellen.empty());
  // The reference for MariaDB is the stored structure and not a second installation, so a changed
  // definition of an existing column has to show up against it as well.
  m.db.exec("ALTER TABLE `settings` MODIFY `category` VARCHAR(60) NOT NULL DEFAULT 'general'");
  r = pruefung::Pruefen(m.db);
  ASSERT_FALSE(r.abweichungen.empty());
  EXPECT_EQ(r.abweichungen[0].Table, "settings");
}

// A MariaDB database installed before the customer list's sort index gets it
// through the shipped update, and then matches a fresh installation.
TEST(Pruefen, MariaDBUpdateAddsTheCustomerSortIndex) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  const std::string version = "2026-12-17_kundenliste_sortierung";
  // A fresh installation already lists the version as applied, marked "baseline". Without deleting
  // that row later, Migrate would skip the update and the test would prove nothing.
  EXPECT_EQ(m.db.queryRow("SELECT `applied_by` FROM `schema_migrations` WHERE `version` = ?", {version}).get<std::string>(0),
            "baseline");
  // One customer has only a company name, the other only a personal name, so the order checked at
  // the end needs a sort name for both kinds. Both are stored before the column is dropped and
  // have to get their value back through the update.
  m.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `first_name`) VALUES ('K1', 'Zander', NULL)");
  m.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`, `first_name`) VALUES ('K2', 'Abel', 'Udo')");
  // The state before: neither the indexes (ascending and descending) nor
  // the column, nor their ledger rows.
  const std::string absteigend = "2026-12-18_kundenliste_absteigend";
  m.db.exec("DROP INDEX `idx_customers_sortname` ON `customers`");
  m.db.exec("DROP INDEX `idx_customers_sortname_ab` ON `customers`");
  m.db.exec("ALTER TABLE `customers` DROP COLUMN `sort_name`");
  m.db.exec("DELETE FROM `schema_migrations` WHERE `version` IN (?, ?)", {version, absteigend});
  // Confirms that the steps above really made the schema differ. Otherwise the empty list after
  // the migration could simply mean that nothing had been undone.
  ASSERT_FALSE(pruefung::Pruefen(m.db).abweichungen.empty());

  auto r = schema::Migrate(m.db, schema::Migrations());
  // Comparing whole vectors checks the order too: the ascending index comes before the descending
  // one.
  EXPECT_EQ(r.Applied, (std::vector<std::string>{version, absteigend}));
  auto p = pruefung::Pruefen(m.db);
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;
  std::vector<std::string> reihe;
  // FORCE INDEX makes the query fail if the index does not exist. The order also proves that the
  // column was filled: with an empty sort name in both rows, the NULL first name of K1 would sort
  // first and the result would be K1, K2.
  for (const auto& row : m.db.query("SELECT `customer_number` FROM `customers` FORCE INDEX (`idx_customers_sortname`) "
                                    "WHERE `is_active` = 1 ORDER BY `sort_name`, `first_name`, `id`"))
    reihe.push_back(row.get<std::string>(0));
  EXPECT_EQ(reihe, (std::vector<std::string>{"K2", "K1"}));
  // A second run finds nothing to do.
  EXPECT_TRUE(schema::Migrate(m.db, schema::Migrations()).Applied.empty());
}

// A MariaDB database installed before the marks of the committed state gets
// the counter rows through the shipped updates; until then nothing is kept.
// One that has the single row of the older version gets the rows of the
// kinds and the spread rows of the rest. A write of a kind moves its mark
// only.
TEST(Pruefen, MariaDBUpdateAddsTheDataMarks) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  const std::string version = "2026-12-18_datenstand", arten = "2026-12-31_datenstand_arten",
                    verteilt = "2027-01-01_datenstand_verteilt";
  // version gives an empty optional when the mark has no row. Both marks are present after a fresh
  // installation, so their absence further down is due to the dropped table.
  ASSERT_TRUE(m.db.version(daten::kEinstellungen).has_value());
  ASSERT_TRUE(m.db.version(daten::kSonstige).has_value());
  m.db.exec("DROP TABLE `datenstand`");
  m.db.exec("DELETE FROM `schema_migrations` WHERE `version` IN (?, ?, ?)", {version, arten, verteilt});
  // A missing table has to read as "no mark" and must not throw, as the program has to work on a
  // database that has not been updated yet.
  EXPECT_FALSE(m.db.version(daten::kEinstellungen).has_value());
  // Writes go on without the table.
  m.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES ('K1', 'Abel')");
  // This change happens while no mark exists, so it leaves no trace. The marks are compared only
  // from the value read after the migration.
  m.db.exec("UPDATE `settings` SET `value` = 'x' WHERE `key` = 'org_name'");

  auto r = schema::Migrate(m.db, schema::Migrations());
  EXPECT_EQ(r.Applied, (std::vector<std::string>{version, arten, verteilt}));
  // The recreated table has to match the reference as well, not just answer the reads of the marks
  // below.
  EXPECT_TRUE(pruefung::Pruefen(m.db).abweichungen.empty());
  auto v = m.db.version(daten::kEinstellungen);
  ASSERT_TRUE(v.has_value());
  m.db.exec("UPDATE `customers` SET `first_name` = 'Udo'");
  EXPECT_EQ(m.db.version(daten::kEinstellungen), v) << "a customer moved the mark of the settings";
  m.db.exec("UPDATE `settings` SET `value` = 'y' WHERE `key` = 'org_name'");
  EXPECT_NE(m.db.version(daten::kEinstellungen), v);
  const auto rest = m.db.version(daten::kSonstige);
  ASSERT_TRUE(rest.has_value());
  // The settings were changed since v was read, so the mark is fetched again. With the old value,
  // the comparison after the task insert would fail although the task had moved nothing.
  v = m.db.version(daten::kEinstellungen);
  m.db.exec("INSERT INTO `tasks` (`title`, `status`) VALUES ('Ablage', 'open')");
  EXPECT_NE(m.db.version(daten::kSonstige), rest);
  EXPECT_EQ(m.db.version(daten::kEinstellungen), v) << "a task moved the mark of the settings";

  // The single row of the older version: the update adds the others.
  m.db.exec("DELETE FROM `datenstand` WHERE `id` > 1");
  // The ledger row of the first version stays, since a database in this state already has the
  // table and its first row. Migrate must therefore apply two versions and not three.
  m.db.exec("DELETE FROM `schema_migrations` WHERE `version` IN (?, ?)", {arten, verteilt});
  // The marks asked for here live in rows with an id above 1, which were just deleted, so both
  // reads must come back empty before the update.
  EXPECT_FALSE(m.db.version(daten::kBetriebe).has_value());
  EXPECT_FALSE(m.db.version(daten::kSonstige).has_value());
  EXPECT_EQ(schema::Migrate(m.db, schema::Migrations()).Applied, (std::vector<std::string>{arten, verteilt}));
  EXPECT_TRUE(m.db.version(daten::kBetriebe).has_value());
  EXPECT_TRUE(m.db.version(daten::kSonstige).has_value());
}

// A database installed before the indexes of the receipt list and the
// booking suggestion overview gets them through the shipped update, on
// both engines, and the two reads then go through them.
namespace {
// Expects a freshly installed database of either engine, because it first reads the baseline row.
// The ASSERT macros need a void function and leave only this helper, so the calling tests do
// nothing after the call that relies on its success.
void eingangIndexeNachgereicht(db::DB& db) {
  const std::string version = "2026-12-26_eingang_seiten_index";
  EXPECT_EQ(db.queryRow("SELECT `applied_by` FROM `schema_migrations` WHERE `version` = ?", {version})
                .get<std::string>(0),
            "baseline");
  // MariaDB names an index within its table and wants the table in DROP INDEX. In SQLite the name
  // is unique in the whole database and stands alone.
  for (const char* name : {"idx_in_quittung_datum", "idx_in_vorschlag_varianten"})
    db.exec(db.isMariaDB() ? std::string("DROP INDEX `") + name + "` ON `incoming_invoices`"
                           : std::string("DROP INDEX `") + name + "`");
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  // information_schema.statistics holds one row for each column of an index, hence the DISTINCT;
  // without it an index over three columns would count as three. sqlite_master has one row per
  // index.
  const std::string gibt =
      db.isMariaDB()
          ? "SELECT COUNT(DISTINCT index_name) FROM information_schema.statistics WHERE table_schema = DATABASE() "
            "AND table_name = 'incoming_invoices' AND index_name IN ('idx_in_quittung_datum', "
            "'idx_in_vorschlag_varianten')"
          : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_in_quittung_datum', "
            "'idx_in_vorschlag_varianten')";
  ASSERT_EQ(db.queryRow(gibt).get<int64_t>(0), 0);

  auto r = schema::Migrate(db, schema::Migrations());
  EXPECT_EQ(r.Applied, std::vector<std::string>{version});
  EXPECT_EQ(db.queryRow(gibt).get<int64_t>(0), 2);
  auto p = pruefung::Pruefen(db);
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;
  // The plan is checked on SQLite only, as the wording searched for below is that of its EXPLAIN
  // QUERY PLAN.
  if (db.isSQLite()) {
    auto plan = [&](const std::string& sql) {
      std::string out;
      // Column 3 of each plan row is the readable detail; the columns before it are numbers that
      // link the steps.
      for (const auto& row : db.query("EXPLAIN QUERY PLAN " + sql)) out += row.get<std::string>(3) + "\n";
      return out;
    };
    const std::string quittungen = plan(
        "SELECT `id` FROM `incoming_invoices` WHERE `betrieb_id` = 1 AND `is_receipt` = 1 ORDER BY `invoice_date` "
        "DESC, `id` DESC LIMIT 300");
    EXPECT_NE(quittungen.find("idx_in_quittung_datum"), std::string::npos) << quittungen;
    // A temporary B-tree would mean that SQLite sorts the rows itself. Its absence shows that the
    // index delivers them in the order of date and id, so that LIMIT 300 can stop early.
    EXPECT_EQ(quittungen.find("TEMP B-TREE"), std::string::npos) << quittungen;
    const std::string varianten = plan(
        "SELECT `contact_id`, MIN(`vendor_name`), COUNT(*), MAX(`invoice_date` || `id`) FROM `incoming_invoices` "
        "WHERE `betrieb_id` = 1 AND `status` <> 'cancelled' GROUP BY `contact_id`, `vendor_name`, "
        "`vendor_vat_id`, `main_db_expense_account_id`, `main_db_payment_account_id`");
    // COVERING means that the query is answered from the index without reading the table. A column
    // added to this query but not to the index would lose that and fail here.
    EXPECT_NE(varianten.find("COVERING INDEX idx_in_vorschlag_varianten"), std::string::npos) << varianten;
    // Only the B-tree for grouping is ruled out: rows must arrive from the index already in group
    // order.
    EXPECT_EQ(varianten.find("TEMP B-TREE FOR GROUP BY"), std::string::npos) << varianten;
  }
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}
}  // namespace

// A database from before the search index of the incoming-invoice list:
// the update adds it, and on SQLite fills it from the invoices there are.
void eingangSucheNachgereicht(db::DB& db) {
  const std::string version = "2026-12-28_eingangsuche";
  if (db.isMariaDB()) {
    // Dropped and the table rebuilt, as a database that never had the index.
    db.exec("DROP INDEX `idx_in_suche` ON `incoming_invoices`");
    db.exec("ALTER TABLE `incoming_invoices` FORCE");
  } else {
    // The triggers go before the table. A trigger left behind that writes to the search table
    // would make the insert of the invoice below fail, since its target would be gone.
    for (const char* t : {"trg_in_suche_ins", "trg_in_suche_del", "trg_in_suche_upd"})
      db.exec(std::string("DROP TRIGGER `") + t + "`");
    db.exec("DROP TABLE `incoming_invoices_suche`");
  }
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  // An invoice stored before the index came.
  db.exec("INSERT INTO `betriebe` (`id`, `name`, `slug`) VALUES (901, 'Suchbetrieb', 'suchbetrieb')");
  db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
          "`source_format`) VALUES (901, 'Altbestand Papier GmbH', 'ALT-1', '2026-01-02', 'manual')");
  // The invoice was stored while there was no search index, so the hit at the end can come only
  // from the update taking in existing rows.
  auto r = schema::Migrate(db, schema::Migrations());
  EXPECT_EQ(r.Applied, std::vector<std::string>{version});
  auto p = pruefung::Pruefen(db);
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;
  // The SQLite phrase begins and ends inside words of "Altbestand Papier GmbH", so it is found
  // only if the index works on character sequences and not on whole words. MariaDB searches for
  // word beginnings: + makes a word required, * leaves its end open.
  const std::string treffer =
      db.isMariaDB() ? "SELECT COUNT(*) FROM `incoming_invoices` WHERE MATCH (`invoice_number`, `vendor_name`, "
                       "`reference`, `vendor_iban`) AGAINST ('+Altbestand* +Papier*' IN BOOLEAN MODE)"
                     : "SELECT COUNT(*) FROM `incoming_invoices_suche` WHERE `incoming_invoices_suche` MATCH "
                       "'\"tbestand Pap\"'";
  EXPECT_EQ(db.queryRow(treffer).get<int64_t>(0), 1);
}

TEST(Pruefen, SQLiteUpdateAddsTheIncomingSearch) {
  Installed i;
  eingangSucheNachgereicht(i.db);
}

TEST(Pruefen, MariaDBUpdateAddsTheIncomingSearch) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  eingangSucheNachgereicht(m.db);
}

// A database from before an invoice could lack its date: the update lifts
// the NOT NULL and keeps every invoice with its id, its positions, the
// counter of ids, the search index and the triggers on the table.
void rechnungsdatumOffen(db::DB& db) {
  const std::string version = "2026-12-28_rechnungsdatum_offen";
  // Such a database also lacked the guards of booked fields: their update
  // comes after the rebuild, which would otherwise stumble over the guards
  // of the invoice lines that name the table.
  const std::string schutz = "2026-12-28_schutz_gebuchter_felder";
  // An underscore is a wildcard in LIKE and has to be escaped to stand for itself. MariaDB takes
  // the backslash as escape character by default, SQLite needs the ESCAPE clause to know it.
  const char* schutzTrigger =
      db.isMariaDB() ? "SELECT `TRIGGER_NAME` FROM `information_schema`.`TRIGGERS` WHERE `EVENT_OBJECT_SCHEMA` = "
                       "DATABASE() AND `TRIGGER_NAME` LIKE 'kh\\_korrekturschutz\\_%'"
                     : "SELECT `name` FROM `sqlite_master` WHERE `type` = 'trigger' AND `name` LIKE "
                       "'kh\\_korrekturschutz\\_%' ESCAPE '\\'";
  const auto alteSchutz = db.query(schutzTrigger);
  // Guards against an empty result: if the names changed, nothing would be dropped and the later
  // comparison of the counts would hold without any guard. The names are read before the loop
  // because dropping changes the catalogue being queried.
  ASSERT_GE(alteSchutz.size(), 7u);
  for (const auto& z : alteSchutz) db.exec("DROP TRIGGER `" + z.get<std::string>(0) + "`");
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {schutz});
  if (db.isMariaDB()) {
    db.exec("ALTER TABLE `incoming_invoices` MODIFY `invoice_date` DATE NOT NULL");
  } else {
    // The table as it was, rebuilt the same way with the old column.
    std::string alt;
    // SQLite cannot add NOT NULL to an existing column with ALTER TABLE. The shipped script, which
    // rebuilds the table, is therefore reused with one column definition turned back, so the old
    // table differs from the new one in that point only.
    for (const auto& m : schema::Migrations().Scripts(db.dialect()))
      if (m.Name == version) alt = m.SQL;
    const std::string neu = "`invoice_date` DATE DEFAULT NULL,";
    const size_t at = alt.find(neu);
    // If the wording of the shipped script changes, the test stops here and does not run a script
    // that was never turned back.
    ASSERT_NE(at, std::string::npos);
    alt.replace(at, neu.size(), "`invoice_date` DATE NOT NULL,");
    alt = alt.substr(alt.find("PRAGMA"));
    schema::runMigration(db, {"alt", "", alt});
  }
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  db.exec("INSERT INTO `betriebe` (`id`, `name`, `slug`) VALUES (902, 'Datumbetrieb', 'datumbetrieb')");
  // Returns the id of the new invoice. The date is a db::Value, so that the same insert can be
  // tried with NULL, before the update and after it.
  auto neu = [&](const char* nummer, db::Value datum, const char* status) {
    return db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                   "`source_format`, `status`) VALUES (902, 'Altbestand Papier GmbH', ?, ?, 'manual', ?)",
                   {std::string(nummer), datum, std::string(status)})
        .lastInsertId;
  };
  // The status decides what the triggers allow: the booked invoice must resist deletion at the
  // end, while the one with status new may be deleted two lines below.
  const int64_t gebucht = neu("ALT-1", std::string("2026-01-02"), "booked");
  const int64_t offen = neu("ALT-2", std::string("2026-01-03"), "new");
  // Uses up an id beyond that of the open invoice and removes its row. A rebuild that restarted
  // the counter from the highest id present would give this id out again.
  db.exec("DELETE FROM `incoming_invoices` WHERE `id` = ?", {neu("ALT-3", std::string("2026-01-04"), "new")});
  db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `description`) VALUES (?, 'Papier')", {offen});
  // Proves that the old NOT NULL is really back; otherwise the insert without a date after the
  // update would show nothing.
  EXPECT_ANY_THROW(neu("OHNE-0", db::Value(), "new"));

  auto r = schema::Migrate(db, schema::Migrations());
  // The order is part of the check: the guards may be created only after the table has been
  // rebuilt.
  EXPECT_EQ(r.Applied, (std::vector<std::string>{version, schutz}));
  EXPECT_EQ(db.query(schutzTrigger).size(), alteSchutz.size());
  auto p = pruefung::Pruefen(db);
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;

  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `incoming_invoices` WHERE `betrieb_id` = 902").get<int64_t>(0), 2);
  // Only the first ten characters count, so a time part that an engine might append to the date
  // does not matter.
  EXPECT_EQ(db.queryRow("SELECT `invoice_date` FROM `incoming_invoices` WHERE `id` = ?", {gebucht})
                .get<std::string>(0)
                .substr(0, 10),
            "2026-01-02");
  // The line hangs on the invoice by its id. Had the rebuild removed the old rows with their
  // dependants or given new ids, the count would be 0.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ?", {offen})
                .get<int64_t>(0),
            1);
  // Without a date now; the id after the deleted one is not given again.
  const int64_t ohne = neu("OHNE-1", db::Value(), "new");
  // If the open invoice has id 2, the deleted one had 3, and the new one must get at least 4.
  EXPECT_GT(ohne, offen + 1);
  EXPECT_TRUE(db.queryRow("SELECT `invoice_date` FROM `incoming_invoices` WHERE `id` = ?", {ohne}).at(0).isNull());
  // The GoBD trigger still keeps the booked invoice; the search still finds
  // the new one by its number.
  EXPECT_ANY_THROW(db.exec("DELETE FROM `incoming_invoices` WHERE `id` = ?", {gebucht}));
  // The hyphen has a meaning of its own in both search languages. SQLite gets the number as a
  // quoted phrase, MariaDB only the word before the hyphen; that still gives one hit, because
  // OHNE-0 was refused.
  const std::string treffer =
      db.isMariaDB() ? "SELECT COUNT(*) FROM `incoming_invoices` WHERE MATCH (`invoice_number`, `vendor_name`, "
                       "`reference`, `vendor_iban`) AGAINST ('+OHNE*' IN BOOLEAN MODE)"
                     : "SELECT COUNT(*) FROM `incoming_invoices_suche` WHERE `incoming_invoices_suche` MATCH '\"OHNE-1\"'";
  EXPECT_EQ(db.queryRow(treffer).get<int64_t>(0), 1);
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}

TEST(Pruefen, SQLiteUpdateLetsIncomingInvoicesLackTheirDate) {
  Installed i;
  rechnungsdatumOffen(i.db);
}

TEST(Pruefen, MariaDBUpdateLetsIncomingInvoicesLackTheirDate) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  rechnungsdatumOffen(m.db);
}

// A database from before the search indexes of the document lists and the
// journal: the update adds them, and on SQLite fills them from the rows
// there are.
void listenSucheNachgereicht(db::DB& db) {
  const std::string version = "2026-12-28_listensuche";
  if (db.isMariaDB()) {
    // Each entry carries index and table together, since MariaDB's DROP INDEX needs both.
    for (const char* i : {"`idx_doc_suche` ON `documents`", "`idx_di_suche` ON `document_items`",
                          "`idx_cust_suche` ON `customers`", "`idx_book_suche` ON `bookings`"})
      db.exec(std::string("DROP INDEX ") + i);
    // Rebuilt, as tables that never had a full-text index.
    for (const char* t : {"documents", "document_items", "customers", "bookings"})
      db.exec(std::string("ALTER TABLE `") + t + "` FORCE");
  } else {
    // Builds twelve trigger names from four areas and three events, such as trg_belege_suche_ins.
    // The triggers go first, as in the test of the invoice search.
    for (const char* t : {"belege", "positionen", "kunden", "buchungen"})
      for (const char* k : {"ins", "del", "upd"})
        db.exec(std::string("DROP TRIGGER `trg_") + t + "_suche_" + k + "`");
    for (const char* t : {"documents_suche", "document_items_suche", "customers_suche", "bookings_suche"})
      db.exec(std::string("DROP TABLE `") + t + "`");
  }
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  // A customer, a document with a position and a booking from before.
  db.exec("INSERT INTO `betriebe` (`id`, `name`, `slug`) VALUES (903, 'Listenbetrieb', 'listenbetrieb')");
  // The ids are passed on: the customer's goes into the document, the document's into its
  // position. All of it is stored without the search tables and their triggers, so the hits below
  // depend on the update filling the index.
  const int64_t kunde = db.exec("INSERT INTO `customers` (`customer_number`, `first_name`, `last_name`) VALUES "
                                "('K-903', 'Gerda', 'Altbestand')")
                            .lastInsertId;
  const int64_t beleg = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                "`document_date`, `status`, `customer_id`, `reference`) VALUES (903, 'invoice', "
                                "'RE-903', '2026-01-02', 'draft', ?, 'Lagerhalle Westkai')",
                                {kunde})
                            .lastInsertId;
  db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`) VALUES (?, 1, 'Dachrinne Zink')", {beleg});
  auto r = schema::Migrate(db, schema::Migrations());
  EXPECT_EQ(r.Applied, std::vector<std::string>{version});
  auto p = pruefung::Pruefen(db);
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;
  // The same question in the two search languages; each run uses the one that fits its engine.
  struct Frage {
    const char *sqlite, *maria;
  };
  // The SQLite phrases again start or end inside a word, such as "erhalle West" in "Lagerhalle
  // Westkai". "Gerda Altb" spans first and last name: a phrase does not reach across columns, so
  // the index has to hold both names in one text.
  for (const Frage& f : std::vector<Frage>{
           {"SELECT COUNT(*) FROM `documents_suche` WHERE `documents_suche` MATCH '\"erhalle West\"'",
            "SELECT COUNT(*) FROM `documents` WHERE MATCH (`document_number`, `reference`, `order_number`, "
            "`contract_number`, `notes_customer`, `notes_internal`, `additional_text`, `payment_terms`) AGAINST "
            "('+Lagerhalle* +Westkai*' IN BOOLEAN MODE)"},
           {"SELECT COUNT(*) FROM `document_items_suche` WHERE `document_items_suche` MATCH '\"rinne Zi\"'",
            "SELECT COUNT(*) FROM `document_items` WHERE MATCH (`sku`, `name`, `short_description`, `description`) "
            "AGAINST ('+Dachrinne*' IN BOOLEAN MODE)"},
           {"SELECT COUNT(*) FROM `customers_suche` WHERE `customers_suche` MATCH '\"Gerda Altb\"'",
            "SELECT COUNT(*) FROM `customers` WHERE MATCH (`customer_number`, `company_name`, `first_name`, "
            "`last_name`) AGAINST ('+Gerda* +Altb*' IN BOOLEAN MODE)"},
       })
    EXPECT_EQ(db.queryRow(db.isMariaDB() ? f.maria : f.sqlite).get<int64_t>(0), 1) << f.sqlite;
}

TEST(Pruefen, SQLiteUpdateAddsTheListSearches) {
  Installed i;
  listenSucheNachgereicht(i.db);
}

TEST(Pruefen, MariaDBUpdateAddsTheListSearches) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  listenSucheNachgereicht(m.db);
}

// A database from before the lines named the line they were taken from:
// the update adds the column and links the lines there are by article and
// name (a delivery note's to its offer's, an invoice's to its delivery
// note's or its offer's), so that what an offer agreed reaches the
// invoice of a note made before the update.
void positionsherkunftNachgereicht(db::DB& db) {
  const std::string version = "2027-01-28_positionsherkunft";
  // SQLite refuses to drop a column that an index still uses, so the index goes first. MariaDB
  // also wants the table named.
  db.exec("DROP INDEX `idx_items_source_item`" + std::string(db.isMariaDB() ? " ON `document_items`" : ""));
  db.exec("ALTER TABLE `document_items` DROP COLUMN `source_item_id`");
  // This setting is removed together with the ledger row, so that nothing in the database marks
  // the lines as already linked when the update runs.
  db.exec("DELETE FROM `settings` WHERE `key` = 'positionsherkunft_gefuellt'");
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  db.exec("INSERT INTO `betriebe` (`id`, `name`, `slug`) VALUES (904, 'Herkunftbetrieb', 'herkunftbetrieb')");
  // eltern is the document this one was made from, or NULL. It is one of the two traces that lead
  // the update from a line to its source.
  const auto beleg = [&](const char* typ, const char* nr, db::Value eltern) {
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`parent_document_id`) VALUES (904, ?, ?, '2026-01-02', 'draft', ?)",
              {typ, nr, eltern})
        .lastInsertId;
  };
  // quelle is the other trace, the document a line was taken from. Every line gets position 1, so
  // the position cannot tell two lines of one document apart; the name has to.
  const auto zeile = [&](int64_t d, const char* name, double preis, db::Value quelle) {
    return db
        .exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
              "`source_document_id`) VALUES (?, 1, ?, 5, ?, ?)",
              {d, name, preis, quelle})
        .lastInsertId;
  };
  // Two chains start at the offer: one through the delivery note to invoice RE-904a, one straight
  // to invoice RE-904b. They cover the three kinds of links the update has to set.
  const int64_t angebot = beleg("offer", "AN-904", db::Null{});
  const int64_t tisch = zeile(angebot, "Tisch", 80, db::Null{});
  const int64_t ls = beleg("delivery_note", "LS-904", angebot);
  // The delivery note carries the price 0 where the offer has 80. The line must be linked all the
  // same, so the price may not take part in the matching.
  const int64_t lsZeile = zeile(ls, "Tisch", 0, angebot);
  const int64_t lsRechnung = beleg("invoice", "RE-904a", ls);
  const int64_t lsRechnungZeile = zeile(lsRechnung, "Tisch", 80, ls);
  const int64_t angebotsRechnung = beleg("invoice", "RE-904b", angebot);
  // This line does not say where it came from. Only the parent of its invoice leads to the offer,
  // and the link has to be found that way.
  const int64_t angebotsRechnungZeile = zeile(angebotsRechnung, "Tisch", 80, db::Null{});
  // The offer has no "Stuhl", so this line must stay without a source and must not be tied to the
  // only line there is.
  const int64_t fremd = zeile(angebotsRechnung, "Stuhl", 40, db::Null{});
  auto r = schema::Migrate(db, schema::Migrations());
  EXPECT_EQ(r.Applied, std::vector<std::string>{version});
  auto p = pruefung::Pruefen(db);
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;
  // Returns the raw value and not a number, because NULL is an expected result for two of the
  // lines.
  const auto quelle = [&](int64_t z) {
    return db.queryRow("SELECT `source_item_id` FROM `document_items` WHERE `id` = ?", {z}).at(0);
  };
  EXPECT_EQ(quelle(lsZeile).asInt(), tisch);
  // The link goes one step back, to the line of the delivery note and not on to the offer. What
  // the offer agreed is reached through that line's own link.
  EXPECT_EQ(quelle(lsRechnungZeile).asInt(), lsZeile);
  EXPECT_EQ(quelle(angebotsRechnungZeile).asInt(), tisch);
  EXPECT_TRUE(quelle(fremd).isNull());
  EXPECT_TRUE(quelle(tisch).isNull());
  // Done once: a second run finds nothing to do.
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}

TEST(Pruefen, SQLiteUpdateLinksTheLinesToTheirSources) {
  Installed i;
  positionsherkunftNachgereicht(i.db);
}

TEST(Pruefen, MariaDBUpdateLinksTheLinesToTheirSources) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  positionsherkunftNachgereicht(m.db);
}

TEST(Pruefen, SQLiteUpdateAddsTheIncomingPageIndexes) {
  Installed i;
  eingangIndexeNachgereicht(i.db);
}

TEST(Pruefen, MariaDBUpdateAddsTheIncomingPageIndexes) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  eingangIndexeNachgereicht(m.db);
}

// A database from before businesses kept account numbers of their own: the
// update keeps every account with its id, parent and assignment, gives the
// assigned ones their scope, lets a second business keep the number and
// still refuses a second shared account of one number.
void eigeneKontonummern(db::DB& db) {
  const std::string version = "2027-01-08_eigene_kontonummern";
  // The triggers go before the table is changed back, as the old state had no scope for them to
  // maintain.
  for (const char* t : {"kh_konto_eigen_neu", "kh_konto_eigen_weg"}) db.exec(std::string("DROP TRIGGER `") + t + "`");
  if (db.isMariaDB()) {
    // One statement swaps the key over number and scope for the old one over the number alone.
    // That works only while no number occurs twice, which holds right after an installation.
    db.exec("ALTER TABLE `chart_of_accounts` DROP INDEX `uk_account_number_scope`, DROP COLUMN `number_scope`, "
            "ADD UNIQUE KEY `account_number` (`account_number`)");
  } else {
    // The table as it was, rebuilt the same way with the old column.
    std::string alt;
    for (const auto& m : schema::Migrations().Scripts(db.dialect()))
      if (m.Name == version) alt = m.SQL;
    // Replaces the first match. A text that is not found marks the test as failed and shows the
    // text, so a change in the shipped script is noticed here.
    const auto ersetze = [&](const std::string& von, const std::string& zu) {
      const size_t at = alt.find(von);
      ASSERT_NE(at, std::string::npos) << von;
      alt.replace(at, von.size(), zu);
    };
    // Three places turn back together: the number is unique by itself again, the scope column and
    // the key over both go, and the scope leaves the column list of the copying insert.
    ersetze("`account_number` VARCHAR(10) NOT NULL,", "`account_number` VARCHAR(10) NOT NULL UNIQUE,");
    ersetze("  `number_scope` INTEGER DEFAULT 0,\n  UNIQUE (`account_number`, `number_scope`),\n", "");
    ersetze("`created_at`, `number_scope`)", "`created_at`)");
    // The expression that computes the scope stands in the SELECT of the same insert. It is cut to
    // the end of its line, since the insert would otherwise supply one value more than it names
    // columns.
    const size_t fall = alt.find(", CASE WHEN EXISTS");
    ASSERT_NE(fall, std::string::npos);
    alt.erase(fall, alt.find("\n", fall) - fall);
    // Removes what lies between the first of the new triggers and the COMMIT, so the old table is
    // built without them and the transaction is still closed.
    const size_t eigen = alt.find("CREATE TRIGGER `kh_konto_eigen_neu`");
    ASSERT_NE(eigen, std::string::npos);
    alt.erase(eigen, alt.find("COMMIT;") - eigen);
    alt = alt.substr(alt.find("PRAGMA"));
    schema::runMigration(db, {"alt", "", alt});
  }
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  auto konto = [&](const char* nummer, db::Value eltern) {
    return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `parent_id`) VALUES "
                   "(?, 'Altkonto', 'expense', ?)",
                   {std::string(nummer), eltern})
        .lastInsertId;
  };
  // The account without an assignment is a shared one; the next one hangs below it and is assigned
  // to a business. The update has to tell them apart by the row in `betrieb_chart_accounts` alone.
  const int64_t geteilt = konto("4990", db::Value());
  const int64_t eigen = konto("4991", geteilt);
  db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (904, ?)", {eigen});
  // Uses up the id after that of the assigned account, so the check on zweites can show that the
  // update kept the counter.
  db.exec("DELETE FROM `chart_of_accounts` WHERE `id` = ?", {konto("4992", db::Value())});
  EXPECT_ANY_THROW(konto("4991", db::Value()));  // the old rule: one account per number

  auto r = schema::Migrate(db, schema::Migrations());
  EXPECT_EQ(r.Applied, std::vector<std::string>{version});
  auto p = pruefung::Pruefen(db);
  std::string lines;
  for (const auto& d : p.abweichungen) lines += d.String() + "\n";
  EXPECT_TRUE(p.abweichungen.empty()) << lines;

  // Puts number, parent and scope into one text for comparing, with 0 for a missing parent. A
  // shared account 4990 without a parent reads "4990|0|0".
  const auto zeile = [&](int64_t id) {
    auto z = db.queryRow("SELECT `account_number`, COALESCE(`parent_id`, 0), `number_scope` FROM `chart_of_accounts` "
                         "WHERE `id` = ?",
                         {id});
    return z.get<std::string>(0) + "|" + std::to_string(z.get<int64_t>(1)) + "|" +
           (z.at(2).isNull() ? "NULL" : z.at(2).asString());
  };
  EXPECT_EQ(zeile(geteilt), "4990|0|0");
  // The NULL is what makes room: a unique key lets NULLs repeat, so several assigned accounts can
  // have the number 4991, whereas the pair 4990 and 0 can exist once only.
  EXPECT_EQ(zeile(eigen), "4991|" + std::to_string(geteilt) + "|NULL");
  // another business keeps a 4991 of its own; the shared 4990 stays alone
  const int64_t zweites = konto("4991", db::Value());
  EXPECT_GT(zweites, eigen + 1);
  db.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (905, ?)", {zweites});
  // No statement here writes the scope. Inserting the assignment has to change it from 0 to NULL
  // on its own.
  EXPECT_EQ(zeile(zweites), "4991|0|NULL");
  EXPECT_ANY_THROW(konto("4990", db::Value()));
  // shared again, it takes the number back and refuses another shared one
  db.exec("DELETE FROM `betrieb_chart_accounts` WHERE `chart_account_id` = ?", {zweites});
  // The way back: without its assignment the account counts as shared again, and its scope returns
  // from NULL to 0.
  EXPECT_EQ(zeile(zweites), "4991|0|0");
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}

TEST(Pruefen, SQLiteUpdateLetsBusinessesKeepAccountNumbers) {
  Installed i;
  eigeneKontonummern(i.db);
}

TEST(Pruefen, MariaDBUpdateLetsBusinessesKeepAccountNumbers) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  eigeneKontonummern(m.db);
}
