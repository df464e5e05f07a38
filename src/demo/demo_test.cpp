#include "demo/demo.h"

#include "common/uhr.h"
#include "vat/vat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "betriebe/stamm/kennungen.h"
#include "common/embed.h"
#include "common/strings.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/kontenrahmen.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::demo;
namespace fs = std::filesystem;

namespace {

std::string fehler(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Writes a file, creating its folders.
void schreib(const fs::path& p, const std::string& inhalt) {
  fs::create_directories(p.parent_path());
  testutil::writeFile(p, inhalt);
}

int64_t anzahl(const db::DB& db, const std::string& tabelle) {
  return testutil::zeilen(db, tabelle);
}

// A fresh database as the installer leaves it, with the chart the dump needs.
void einrichten(const db::DB& db) {
  pruefung::Install(db);
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
}

// The built-in dump on a fresh database: every row lands, the numbers fit
// together, and a second run is skipped.
void importiertVollstaendig(const db::DB& db) {
  einrichten(db);
  const int64_t vorher = std::stoll(
      db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'booking_number_next'").get<std::string>(0));
  testutil::TempDir leer;  // a program folder without files: the built-in copies count
  ImportErgebnis r = ImportDump(db, db.dialect(), leer.path());
  EXPECT_FALSE(r.uebersprungen);
  EXPECT_EQ(r.pfad, "eingebettet:demo-" + db.dialect() + ".sql");
  EXPECT_EQ(r.anweisungen, int64_t(parseDemoDML(ladeDemoDatei("demo-" + db.dialect() + ".sql", leer.path()).inhalt).size()));
  EXPECT_EQ(anzahl(db, "betriebe"), 1);
  EXPECT_EQ(anzahl(db, "customers"), 5);
  // The demonstration's German VAT ids pass the system's own check.
  for (const char* tabelle : {"betriebe", "customers"})
    for (const auto& row :
         db.query(std::string("SELECT `vat_id` FROM `") + tabelle + "` WHERE `vat_id` LIKE 'DE%'"))
      EXPECT_TRUE(betriebe::IsValidGermanVatID(row.get<std::string>(0))) << tabelle << " " << row.get<std::string>(0);
  EXPECT_GE(db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `vat_id` LIKE 'DE%'").get<int64_t>(0), 1);
  EXPECT_EQ(anzahl(db, "customer_addresses"), 6);
  EXPECT_EQ(anzahl(db, "products"), 6);
  EXPECT_EQ(anzahl(db, "product_variants"), 6);
  EXPECT_EQ(anzahl(db, "documents"), 4);
  EXPECT_EQ(anzahl(db, "document_items"), 10);
  EXPECT_EQ(anzahl(db, "payments"), 1);
  // Three by hand (office supplies with their input tax, the rent), the
  // invoices' revenue and VAT per rate (2 + 2 + 4) and the payment.
  EXPECT_EQ(anzahl(db, "bookings"), 12);

  // Every line belongs to a variant, every document to the business and an address.
  EXPECT_EQ(anzahl(db, "document_items") -
                db.queryRow("SELECT COUNT(*) FROM `document_items` WHERE `variant_id` IS NOT NULL").get<int64_t>(0),
            0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `documents` d JOIN `betriebe` b ON b.`id` = d.`betrieb_id` "
                        "WHERE d.`billing_address_id` IS NOT NULL")
                .get<int64_t>(0),
            4);
  // The document totals are the sums of their lines.
  for (const auto& row : db.query("SELECT d.`id`, d.`subtotal_net`, d.`tax_total`, d.`total_gross`, "
                                   "SUM(i.`line_net`), SUM(i.`line_tax`) FROM `documents` d JOIN `document_items` i "
                                   "ON i.`document_id` = d.`id` GROUP BY d.`id`, d.`subtotal_net`, d.`tax_total`, "
                                   "d.`total_gross`")) {
    EXPECT_NEAR(row.get<double>(1), row.get<double>(4), 0.005) << row.get<int>(0);
    EXPECT_NEAR(row.get<double>(2), row.get<double>(5), 0.005) << row.get<int>(0);
    EXPECT_NEAR(row.get<double>(3), row.get<double>(1) + row.get<double>(2), 0.001) << row.get<int>(0);
  }
  // Invoice numbers follow the business's range: prefix, year of the date, counter.
  auto re = db.queryRow("SELECT `document_number`, `document_date` FROM `documents` WHERE `id` = 1");
  EXPECT_EQ(re.get<std::string>(0), "RE" + re.get<std::string>(1).substr(0, 4) + "-00001");
  // The ledger: split bookings with their VAT rows, numbers from the counter.
  auto b = db.query("SELECT `booking_number`, `parent_booking_id`, `is_vat_booking`, `fiscal_year_id`, `booking_date` "
                    "FROM `bookings` WHERE `source_type` IN ('manual', 'manual_vat') ORDER BY `id`");
  ASSERT_EQ(b.size(), 3u);
  // The installed prefix takes the booking's year for its placeholder.
  std::string prefix = db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'booking_number_prefix'").get<std::string>(0);
  EXPECT_EQ(prefix, "BU-{JAHR}-");
  prefix = replaceAll(prefix, "{JAHR}", b[0].get<std::string>(4).substr(0, 4));
  char nr[16];
  std::snprintf(nr, sizeof nr, "%07lld", static_cast<long long>(vorher));
  EXPECT_EQ(b[0].get<std::string>(0), prefix + nr);
  EXPECT_EQ(b[1].get<int>(2), 1);
  EXPECT_FALSE(b[1].at(1).isNull());
  EXPECT_TRUE(b[0].at(1).isNull());
  EXPECT_EQ(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'booking_number_next'").get<std::string>(0),
            std::to_string(vorher + 3));
  EXPECT_EQ(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'org_name'").get<std::string>(0),
            "Muster Handwerk GmbH");
  // Debits equal credits over the bank account's ledger rows.
  auto saldo = db.queryRow(
      "SELECT SUM(CASE WHEN a.`account_number` = '1200' THEN b.`amount` ELSE 0 END) - "
      "SUM(CASE WHEN c.`account_number` = '1200' THEN b.`amount` ELSE 0 END) FROM `bookings` b "
      "JOIN `chart_of_accounts` a ON a.`id` = b.`debit_account_id` JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id`");
  EXPECT_NEAR(saldo.get<double>(0), 2096.78 - 59.50 - 1200.00, 0.001);
  // Every booking names its origin, so that the reports find it: the EÜR
  // of the business counts the office supplies and the rent as expenses and
  // the paid invoice once, and leaves no booking unassigned.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` IS NULL OR `source_type` = ''").get<int64_t>(0),
            0);
  // A tax row is named for the account it stands on: input tax as such.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `bookings` b JOIN `chart_of_accounts` k ON k.`id` IN "
                        "(b.`debit_account_id`, b.`credit_account_id`) WHERE b.`is_vat_booking` = 1 AND ((k.`report_key` "
                        "= 'input_vat' AND b.`description` LIKE '%(Umsatzsteuer)%') OR (k.`report_key` = 'vat' AND "
                        "b.`description` LIKE '%(Vorsteuer)%'))")
                .get<int64_t>(0),
            0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `description` LIKE '%(Vorsteuer)%'").get<int64_t>(0), 1);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `payments` p JOIN `bookings` b ON b.`id` = p.`main_db_source_id` AND "
                        "b.`source_type` = 'invoice_payment' AND b.`source_id` = p.`id`")
                .get<int64_t>(0),
            1);
  const int64_t betrieb = db.queryRow("SELECT `id` FROM `betriebe`").get<int64_t>(0);
  const vat::EuerResult euer = vat::Repository(db).CalculateEuer(betrieb, uhr::heuteISO(-60), uhr::heuteISO());
  EXPECT_NEAR(euer.ExpenseNet, 50.00 + 1200.00, 0.005);
  EXPECT_NEAR(euer.InputTax, 9.50, 0.005);
  EXPECT_NEAR(euer.IncomeNet, 1762.00, 0.005);
  EXPECT_EQ(euer.UnassignedCount, 0);

  // The invoices are posted as finalisation posts them, the payment as the
  // payment form enters it: the books agree with the documents.
  auto saldoVon = [&](const char* nr) {  // credit minus debit
    return db.queryRow("SELECT COALESCE(SUM(CASE WHEN c.`account_number` = ? THEN b.`amount` ELSE 0 END), 0) - "
                       "COALESCE(SUM(CASE WHEN a.`account_number` = ? THEN b.`amount` ELSE 0 END), 0) FROM `bookings` "
                       "b JOIN `chart_of_accounts` a ON a.`id` = b.`debit_account_id` JOIN `chart_of_accounts` c ON "
                       "c.`id` = b.`credit_account_id`",
                       {nr, nr})
        .get<double>(0);
  };
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice' AND "
                        "COALESCE(`main_db_booking_ids`, '') = ''")
                .get<int64_t>(0),
            0);
  auto re1 = db.queryRow("SELECT `status`, `paid_amount` FROM `documents` WHERE `id` = 1");
  EXPECT_EQ(re1.get<std::string>(0), "paid");
  EXPECT_NEAR(re1.get<double>(1), 2096.78, 0.001);
  // Open items: the two unpaid invoices, as the receivable account holds them.
  const auto offen = finance::OpenItemsRepository(db).Receivables(betrieb, {});
  EXPECT_EQ(offen.first.size(), 2u);
  EXPECT_NEAR(offen.second, 212.06 + 585.84, 0.005);
  EXPECT_NEAR(-saldoVon("1400"), offen.second, 0.005);
  // The VAT return of the documents' days is what the VAT accounts hold.
  const std::string von = db.queryRow("SELECT MIN(`document_date`) FROM `documents`").at(0).asString().substr(0, 10);
  const vat::Result ust = vat::Repository(db).Calculate(betrieb, von, uhr::heuteISO(), "soll");
  EXPECT_NEAR(ust.TaxStandard, 334.78 + 93.54 + 33.06, 0.005);
  EXPECT_NEAR(ust.TaxStandard, saldoVon("1776"), 0.005);
  EXPECT_NEAR(ust.OutputTaxTotal, saldoVon("1776") + saldoVon("1771"), 0.005);
  EXPECT_NEAR(ust.InputTax, -saldoVon("1576"), 0.005);

  ImportErgebnis zwei = ImportDump(db, db.dialect(), leer.path());
  EXPECT_TRUE(zwei.uebersprungen);
  EXPECT_EQ(zwei.anweisungen, 0);
  EXPECT_EQ(zwei.hinweis, "Es existieren bereits Kunden oder Belege - Demo-Daten werden nicht erneut importiert.");
  EXPECT_EQ(anzahl(db, "customers"), 5);
}

}  // namespace

TEST(DemoDump, ParseRules) {
  struct Fall {
    std::string name, text, fehler;
    std::vector<std::string> want;
  } faelle[] = {
      {"plain", "INSERT INTO a VALUES (1);\nupdate a SET x = 2;", "", {"INSERT INTO a VALUES (1)", "update a SET x = 2"}},
      {"comments in front are dropped, inside they stay",
       "-- Kopf\n-- zweite Zeile\nINSERT INTO a -- Rest\nVALUES (1);",
       "",
       {"INSERT INTO a -- Rest\nVALUES (1)"}},
      {"a comment-only piece keeps its number", "-- nur Kommentar\n;\nDELETE FROM a;",
       "Anweisung 2 ist nicht erlaubt (nur INSERT/UPDATE): DELETE FROM a", {}},
      {"DELETE after a good statement", "INSERT INTO a VALUES (1);\nDELETE FROM a;",
       "Anweisung 2 ist nicht erlaubt (nur INSERT/UPDATE): DELETE FROM a", {}},
      {"INSERT followed by a line break", "INSERT\nINTO a VALUES (1);",
       "Anweisung 1 ist nicht erlaubt (nur INSERT/UPDATE): INSERT\nINTO a VALUES (1)", {}},
      {"long statements are cut", "DROP TABLE " + std::string(70, 'x') + ";",
       "Anweisung 1 ist nicht erlaubt (nur INSERT/UPDATE): DROP TABLE " + std::string(49, 'x') + " …", {}},
      {"cut at a character boundary", "CREATE TABLE " + std::string(46, 'x') + "ä;",
       "Anweisung 1 ist nicht erlaubt (nur INSERT/UPDATE): CREATE TABLE " + std::string(46, 'x') + " …", {}},
      {"a semicolon in a string does not split", "INSERT INTO a VALUES ('x; DROP TABLE a');", "",
       {"INSERT INTO a VALUES ('x; DROP TABLE a')"}},
      {"nothing left", "-- leer\n;\n  \n", "Dump enthält keine DML-Anweisungen", {}},
  };
  for (const auto& f : faelle) {
    std::vector<std::string> got;
    std::string err = fehler([&] { got = parseDemoDML(f.text); });
    EXPECT_EQ(err, f.fehler) << f.name;
    EXPECT_EQ(got, f.want) << f.name;
  }
  EXPECT_EQ(ohneKommentarzeilen("\r\n\t -- a\n  --b"), "");
  EXPECT_EQ(ohneKommentarzeilen("  UPDATE a SET b = 1 ;;  "), "UPDATE a SET b = 1 ;");
}

TEST(DemoDump, FilesComeOnlyFromTheProgramsFolders) {
  testutil::TempDir prog, arbeit;
  // The built-in copy when nothing lies beside the program.
  DemoDatei eingebaut = ladeDemoDatei("demo-sqlite.sql", prog.path());
  EXPECT_EQ(eingebaut.pfad, "eingebettet:demo-sqlite.sql");
  EXPECT_NE(eingebaut.inhalt.find("INSERT INTO `customers`"), std::string::npos);

  // Files in or above the working folder are never read.
  for (const char* rel : {"deploy/demo", "demo", "internal/demo/dumps", "dumps"})
    schreib(arbeit.path() / rel / "demo-sqlite.sql", "INSERT INTO fremd VALUES (1);");
  fs::create_directories(arbeit.path() / "a" / "b");
  const fs::path alt = fs::current_path();
  fs::current_path(arbeit.path() / "a" / "b");
  EXPECT_EQ(ladeDemoDatei("demo-sqlite.sql", prog.path()).pfad, "eingebettet:demo-sqlite.sql");
  fs::current_path(arbeit.path());
  EXPECT_EQ(ladeDemoDatei("demo-sqlite.sql", prog.path()).pfad, "eingebettet:demo-sqlite.sql");
  fs::current_path(alt);

  // Beside the program: deploy/demo before demo before the built-in copy.
  schreib(prog.path() / "demo" / "demo-sqlite.sql", "INSERT INTO b VALUES (2);");
  EXPECT_EQ(ladeDemoDatei("demo-sqlite.sql", prog.path()).inhalt, "INSERT INTO b VALUES (2);");
  schreib(prog.path() / "deploy" / "demo" / "demo-sqlite.sql", "INSERT INTO a VALUES (1);");
  DemoDatei daneben = ladeDemoDatei("demo-sqlite.sql", prog.path());
  EXPECT_EQ(daneben.inhalt, "INSERT INTO a VALUES (1);");
  EXPECT_EQ(daneben.pfad, (prog.path() / "deploy" / "demo" / "demo-sqlite.sql").string());

  EXPECT_EQ(fehler([&] { ladeDemoDatei("fehlt.sql", prog.path()); }),
            "Demo-Datei \"fehlt.sql\" wurde nicht gefunden. Sie gehört in den Ordner \"deploy/demo\" neben das "
            "Programm. Gesucht wurde in:\n  " +
                (prog.path() / "deploy/demo/fehlt.sql").string() + "\n  " + (prog.path() / "demo/fehlt.sql").string());
}

TEST(DemoImport, SQLite) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("demo.db"));
  importiertVollstaendig(db);
}

TEST(DemoImport, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_demo");
  {
    db::DB& db = scratch.db;
    importiertVollstaendig(db);
  }
}

// A booking-number prefix with the year's placeholder numbers the sample
// bookings with the year of their dates, on both engines.
void mitPlatzhalter(const db::DB& db) {
  einrichten(db);
  db.exec("UPDATE `settings` SET `value` = 'BU-{JAHR}-' WHERE `key` = 'booking_number_prefix'");
  testutil::TempDir leer;
  ImportDump(db, db.dialect(), leer.path());
  for (const auto& r : db.query("SELECT `booking_number`, `booking_date` FROM `bookings` WHERE `source_type` IN "
                                "('manual', 'manual_vat')")) {
    const std::string datum = r.at(1).asString();
    EXPECT_EQ(r.get<std::string>(0).rfind("BU-" + datum.substr(0, 4) + "-", 0), 0u) << r.get<std::string>(0);
  }
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `payments` WHERE `main_db_source_id` IS NOT NULL").get<int64_t>(0), 1);
}

TEST(DemoImport, PlatzhalterImPraefixSQLite) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("demo.db"));
  mitPlatzhalter(db);
}

TEST(DemoImport, PlatzhalterImPraefixMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_demo_jahr");
  mitPlatzhalter(scratch.db);
}

TEST(DemoImport, AFailingDumpLeavesNothingBehind) {
  testutil::TempDir dir, prog;
  db::DB db = db::OpenSQLiteScratch(dir.file("demo.db"));
  einrichten(db);
  const fs::path dump = prog.path() / "deploy" / "demo" / "demo-sqlite.sql";

  // The fifth statement fails: the four before it are rolled back.
  schreib(dump,
                      "-- Testdump\n"
                      "INSERT INTO `customers` (`customer_number`) VALUES ('T1');\n"
                      "INSERT INTO `customers` (`customer_number`) VALUES ('T2');\n"
                      "UPDATE `settings` SET `value` = 'x' WHERE `key` = 'org_name';\n"
                      "INSERT INTO `product_categories` (`name`) VALUES ('K');\n"
                      "INSERT INTO `customers` (`customer_number`) VALUES ('T1');\n"
                      "INSERT INTO `customers` (`customer_number`) VALUES ('T3');\n");
  std::string err = fehler([&] { ImportDump(db, "sqlite", prog.path()); });
  EXPECT_EQ(err.rfind("Demo-DML 5/6 fehlgeschlagen: ", 0), 0u) << err;
  EXPECT_EQ(anzahl(db, "customers"), 0);
  EXPECT_EQ(anzahl(db, "product_categories"), 0);
  EXPECT_EQ(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'org_name'").get<std::string>(0), "Meine Firma");

  // A statement that is no row change refuses the whole dump before any runs.
  schreib(dump,
                      "INSERT INTO `customers` (`customer_number`) VALUES ('T1');\n"
                      "DELETE FROM `users`;\n");
  EXPECT_EQ(fehler([&] { ImportDump(db, " SQLite ", prog.path()); }),
            "Demo-Dump \"demo-sqlite.sql\" ist ungültig: Anweisung 2 ist nicht erlaubt (nur INSERT/UPDATE): DELETE "
            "FROM `users`");
  EXPECT_EQ(anzahl(db, "customers"), 0);
  EXPECT_GT(anzahl(db, "users"), 0);

  EXPECT_EQ(fehler([&] { ImportDump(db, "postgres", prog.path()); }), "unbekannter Datenbanktreiber \"postgres\"");
  EXPECT_EQ(fehler([&] { ImportDump(db::DB(), "sqlite", prog.path()); }), "Datenbank fehlt");

  // A document alone is enough to skip the import.
  schreib(dump, "INSERT INTO `customers` (`customer_number`) VALUES ('T1');\n");
  db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('b', 'B')");
  db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) VALUES "
          "(1, 'offer', 'A1', '2026-01-01')");
  EXPECT_TRUE(ImportDump(db, "sqlite", prog.path()).uebersprungen);
  EXPECT_EQ(anzahl(db, "customers"), 0);
}

TEST(DemoLogo, WrittenBelowTheUploadsAndSetOnEveryBusiness) {
  testutil::TempDir dir, prog;
  db::DB db = db::OpenSQLiteScratch(dir.file("demo.db"));
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('a', 'A'), ('b', 'B')");

  EXPECT_EQ(InstallLogo(db, "", prog.path()), "");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `logo_path` IS NOT NULL").get<int>(0), 0);

  const fs::path uploads = dir.path() / "uploads";
  schreib(uploads / "betriebe/logos/muster-handwerk-logo.png", "alt");
  EXPECT_EQ(InstallLogo(db, uploads.string(), prog.path()), "uploads/betriebe/logos/muster-handwerk-logo.png");
  std::string png = testutil::readFile(uploads / "betriebe/logos/muster-handwerk-logo.png");
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png, ladeDemoDatei("muster-handwerk-logo.png", prog.path()).inhalt);
  for (const auto& row : db.query("SELECT `logo_path`, `pdf_logo_width_mm`, `pdf_logo_height_mm` FROM `betriebe`")) {
    EXPECT_EQ(row.get<std::string>(0), "uploads/betriebe/logos/muster-handwerk-logo.png");
    EXPECT_EQ(row.get<double>(1), 75.0);
    EXPECT_EQ(row.get<double>(2), 0.0);
  }

  // The folder cannot be made: a file stands where it belongs.
  const fs::path blockiert = dir.path() / "blockiert";
  schreib(blockiert / "betriebe", "datei");
  std::string err = fehler([&] { InstallLogo(db, blockiert.string(), prog.path()); });
  EXPECT_EQ(err.rfind("Ordner für das Demo-Logo konnte nicht angelegt werden: ", 0), 0u) << err;
}

TEST(DemoDateien, CopiesOnlyBelowUploadsAndNeverOverwrites) {
  testutil::TempDir prog, ziel;
  EXPECT_EQ(InstallDateien("", prog.path()), 0);

  const fs::path quelle = prog.path() / "deploy" / "demo" / "dateien";
  schreib(quelle / "uploads/xrechnungen/2026/rechnung.xml", "<Invoice/>");
  schreib(quelle / "uploads/fotos/werkstatt.jpg", "jpg");
  schreib(quelle / "uploads/vorhanden.txt", "neu");
  schreib(quelle / "anderes/ignoriert.txt", "x");
  schreib(quelle / "liesmich.txt", "x");
  const fs::path uploads = ziel.path() / "uploads";
  schreib(uploads / "vorhanden.txt", "alt");

  EXPECT_EQ(InstallDateien(uploads.string(), prog.path()), 2);
  EXPECT_EQ(testutil::readFile(uploads / "xrechnungen/2026/rechnung.xml"), "<Invoice/>");
  EXPECT_EQ(testutil::readFile(uploads / "fotos/werkstatt.jpg"), "jpg");
  EXPECT_EQ(testutil::readFile(uploads / "vorhanden.txt"), "alt");
  EXPECT_FALSE(fs::exists(uploads / "anderes"));
  EXPECT_FALSE(fs::exists(uploads / "ignoriert.txt"));
  EXPECT_FALSE(fs::exists(uploads / "liesmich.txt"));
  // A second run copies nothing.
  EXPECT_EQ(InstallDateien(uploads.string(), prog.path()), 0);

  // A failure ends the walk; what was copied stays counted.
  testutil::TempDir ziel2;
  const fs::path u2 = ziel2.path() / "uploads";
  schreib(u2 / "xrechnungen", "eine Datei, wo ein Ordner hingehört");
  try {
    InstallDateien(u2.string(), prog.path());
    ADD_FAILURE() << "no error";
  } catch (const DateienFehler& e) {
    EXPECT_EQ(e.kopiert, 2);  // fotos/werkstatt.jpg and vorhanden.txt come first
    EXPECT_NE(std::string(e.what()).find("xrechnungen"), std::string::npos) << e.what();
  }

  // Without a folder beside the program the built-in set is used.
  testutil::TempDir leer, ziel3;
  EXPECT_EQ(InstallDateien((ziel3.path() / "uploads").string(), leer.path()), int(eingebetteteDateien().size()));
}
