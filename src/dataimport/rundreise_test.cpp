// Every importable list exported from one engine and imported into a fresh
// installation of the other gives the same lists again; files that
// LibreOffice wrote from CSV are read like the program's own exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "betriebe/artikel/artikel_testbasis.h"
#include "common/strings.h"
#include "dataimport/dataimport.h"
#include "dataimport/import_testbasis.h"
#include "listenexport/listenexport.h"
#include "newsletter/newsletter.h"
#include "odswriter/odswriter.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace di = kh::dataimport;

namespace {

// The articles before the customers, whose prices and discounts name them.
const std::vector<std::string> kReihenfolge = {"product_categories", "products", "stock", "contacts", "customers",
                                               "subscription_products", "subscriptions"};

// Sets up the operating company and the warehouse, which none of the lists in kReihenfolge
// creates. The target needs them before the first import because stock rows name their warehouse;
// neuesLager with "H" gives the one found later as 'Lager H'.
void grundausstattung(const db::DB& db) {
  neuerBetrieb(db, "A GmbH");
  neuesLager(db, "H");
}

// Fills the source with at least one record for every list. The order follows the references: ids
// of the category, article, product and customer are taken as they arise and used by the rows
// inserted further down.
void befuellen(const db::DB& db) {
  grundausstattung(db);
  const int64_t a = db.queryRow("SELECT `id` FROM `betriebe` WHERE `name` = 'A GmbH'").get<int64_t>(0);
  // The id is kept because three later records point at it: the subcategory Zangen, the article
  // A-1 and the category discount of K-1.
  const int64_t werkzeug =
      db.exec("INSERT INTO `product_categories` (`name`, `slug`, `sort`) VALUES ('Werkzeug', 'werkzeug', 2)").lastInsertId;
  db.exec("INSERT INTO `product_categories` (`name`, `slug`, `parent_id`, `sort`) VALUES ('Zangen', 'zangen', ?, 1)",
          {werkzeug});
  // With their debitor numbers, which the customer import gives every customer.
  db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `email`, `debitor_number`) VALUES ('K-1', "
          "'Berger Bau GmbH', 'info@berger.example', '10000')");
  // K-2 has no e-mail address on purpose, so the newsletter check in rundreise has a customer who
  // drops out for that reason alone.
  db.exec("INSERT INTO `customers` (`customer_number`, `first_name`, `last_name`, `debitor_number`) VALUES ('K-2', "
          "'Eva', 'Adler', '10001')");
  db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `email`, `debitor_number`) VALUES ('K-3', "
          "'Cordes KG', 'post@cordes.example', '10002')");
  // Every field the contact form keeps: its e-invoice address with the
  // scheme, the party's identifiers, the region, letters by post, a type
  // of the list.
  db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`, `iban`, `region`, "
          "`trade_name`, `register_number`, `party_identifier`, `electronic_address`, `electronic_address_scheme`, "
          "`contact_preference`, `contact_type`) VALUES ('KT-1', 'Lieferant AG', 'Max', 'Muster', "
          "'DE02120300000000202051', 'Oberbayern', 'Lieferwerk', 'HRB 12345', '4012345000009', "
          "'rechnung@lieferant.example', 'EM', 'postal', 'supplier')");
  // Both parts of the result are needed: art.id for the category, the extra variant and the
  // article discount, art.variante for the stock movement.
  auto art = neuerArtikel(db, "A-1", false, false, false, 4.125);
  db.exec("UPDATE `products` SET `category_id` = ? WHERE `id` = ?", {werkzeug, art.id});
  // A second, non-default variant with prices of its own: 12.34 net plus 19 % is 14.6846 gross, so
  // all four decimals have to survive the trip.
  db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`, `is_active`, `name_suffix`, "
          "`price_net`, `price_gross`) VALUES (?, 'A-1-BLAU', 0, 1, 'Blau', 12.34, 14.6846)",
          {art.id});
  // The variant was inserted by plain SQL, which touches no other table, so the article's flag is
  // set by hand here.
  db.exec("UPDATE `products` SET `has_variants` = 1 WHERE `id` = ?", {art.id});
  // An article whose standard variant carries the article's own number, as
  // the demonstration data's do.
  const int64_t gleich = neuerArtikel(db, "MH-ARB-01").id;
  db.exec("UPDATE `product_variants` SET `sku` = 'MH-ARB-01' WHERE `product_id` = ?", {gleich});
  neuerArtikel(db, "B-1");
  betriebe::StockRepository st(db);
  const int64_t lager = db.queryRow("SELECT `id` FROM `warehouses` WHERE `name` = 'Lager H'").get<int64_t>(0);
  // Stock is booked as a movement through the repository instead of being written into a table.
  // The 7.5 is a fractional quantity, so rounding to whole pieces would show up in the stock list.
  st.Move(art.variante, lager, "in", 7.5, "manual", 0, "", 0);
  const int64_t produkt =
      db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `tax_rate`, "
              "`duration_months`, `billing_period`) VALUES (?, 'ABO-0001', 'Wartung', 49.9, 19, 12, 'month')",
              {a})
          .lastInsertId;
  const int64_t kunde = db.queryRow("SELECT `id` FROM `customers` WHERE `customer_number` = 'K-1'").get<int64_t>(0);
  // What a user sets on the customer form: the objection to newsletters, the
  // payment code left off, discounts on an article and on a category, a
  // rate in two periods beside one from the start, and a delivery address
  // without names of its own.
  db.exec("UPDATE `customers` SET `newsletter_optout` = 1, `epc_qr_disabled` = 1 WHERE `id` = ?", {kunde});
  // Together with the category discount below this makes two rows, the count both round trips
  // check in the target at the end. This one carries a note, the other leaves it NULL.
  db.exec("INSERT INTO `customer_discounts` (`customer_id`, `product_id`, `discount_pct`, `note`) VALUES (?, ?, 5, "
          "'Rahmenvertrag')",
          {kunde, art.id});
  db.exec("INSERT INTO `customer_discounts` (`customer_id`, `category_id`, `discount_pct`) VALUES (?, ?, 7.5)",
          {kunde, werkzeug});
  // The two Meister periods meet without gap or overlap: 60 applies up to 2025-12-31 and 65 from
  // 2026-01-01 with an open end. Since both share a name, an import that identified rates by name
  // alone would lose one.
  db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `is_default`, `sort_order`, "
          "`valid_from`, `valid_to`, `note`) VALUES (?, 'Meister', 60, 1, 0, '1970-01-01', '2025-12-31', NULL), (?, "
          "'Meister', 65, 1, 0, '2026-01-01', NULL, 'Tarif 2026'), (?, 'Geselle', 48, 0, 1, '1970-01-01', NULL, NULL)",
          {kunde, kunde, kunde});
  // Two delivery addresses with their labels, and two contact persons, as
  // the customer page keeps them.
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `first_name`, "
          "`last_name`, `street`, `house_number`, `zip_code`, `city`, `country`, `address_addition`, `label`) VALUES "
          "(?, 'billing', 1, 'Berger Bau GmbH', NULL, NULL, 'Hauptstraße', '1', '10115', 'Berlin', 'DE', NULL, NULL), "
          "(?, 'shipping', 0, NULL, NULL, NULL, 'Lagerweg', '7', '10117', 'Berlin', 'DE', 'Tor 3', 'Lager'), (?, "
          "'shipping', 0, 'Baustelle Nord', 'Ina', 'Kranz', 'Am Deich', '12a', '20095', 'Hamburg', 'DE', 'Container', "
          "'Baustelle')",
          {kunde, kunde, kunde});
  // The second person has NULL for phone, e-mail and notes, so empty fields make the trip as well.
  // The distinct sort_order values give the later row comparison a fixed order.
  db.exec("INSERT INTO `customers_contacts` (`customer_id`, `name`, `contact_function`, `phone`, `email`, `notes`, "
          "`sort_order`) VALUES (?, 'Petra Berger', 'Einkauf', '030 123', 'einkauf@berger.example', 'vormittags', 1), "
          "(?, 'Olaf Kern', 'Buchhaltung', NULL, NULL, NULL, 2)",
          {kunde, kunde});
  // Billing period and price differ from the product's (quarter against month, 39.5 against 49.9).
  // If the import took the product's values in place of the subscription's own, the lists would
  // differ.
  db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
          "`order_date`, `start_date`, `end_date`, `billing_period`, `quantity`, `price_net`, `payment_method`, "
          "`activation_trigger`, `status`, `notes`) VALUES (?, 'S-1', ?, ?, '2025-01-15', '2025-02-01', '2026-01-31', "
          "'quarter', 2, 39.5, 'bank_transfer', 'either', 'aktiv', 'Hinweis')",
          {a, kunde, produkt});
}

// Exports a list and reads it straight back, so comparisons work on cells, header row included,
// and not on the bytes of the file.
std::vector<std::vector<std::string>> liste(const db::DB& db, const std::string& art) {
  return odswriter::ReadODS(listenexport::WriteExportXLSX(listenexport::BuildExport(db, art, {})));
}

// The cells of a CSV text as LibreOffice writes it (comma, double quotes).
std::vector<std::vector<std::string>> csvZeilen(const std::string& text) {
  // Starts with one open row so that out.back() is valid from the first character on, even for an
  // empty text.
  std::vector<std::vector<std::string>> out(1);
  std::string zelle;
  bool inQuotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      // Inside quotes a doubled quote stands for one literal quote: "a""b" gives a"b. This has to
      // be tested before the closing quote, and the extra ++i steps over the second character of
      // the pair.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        zelle += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        zelle += c;
      }
    } else if (c == '"') {
      inQuotes = true;
    } else if (c == ',') {
      out.back().push_back(std::move(zelle));
      // A moved-from string has an unspecified value, so it is cleared before the next cell is
      // collected.
      zelle.clear();
    } else if (c == '\n') {
      out.back().push_back(std::move(zelle));
      zelle.clear();
      // Opens the next row at once. After the final line break this leaves an empty row behind,
      // which is removed at the end.
      out.emplace_back();
    } else if (c != '\r') {
      // Outside quotes a carriage return is dropped, so CRLF and LF files give the same rows;
      // within quotes it stays part of the cell.
      zelle += c;
    }
  }
  // Saves the last cell of a text that does not end in a line break: "a,b" still holds b here.
  // After "a,b\n" both the cell and the open row are empty, so nothing is added and the next line
  // removes that row.
  if (!zelle.empty() || !out.back().empty()) out.back().push_back(std::move(zelle));
  if (out.back().empty()) out.pop_back();
  return out;
}

// The customer and article exports of both installations as LibreOffice
// reads them: equal cell by cell, the objection and the variant number in
// their columns.
void mitLibreOfficeVergleichen(const db::DB& quelle, const db::DB& ziel) {
  // A plain return, not GTEST_SKIP: the test is not marked as skipped, and the caller goes on with
  // its remaining checks.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "LibreOffice ist nicht installiert: die Exporte werden nicht mit ihm gelesen\n");
    return;
  }
  testutil::TempDir d;
  for (const auto& [name, db] : {std::pair{"quelle", &quelle}, std::pair{"ziel", &ziel}})
    for (const char* art : {"customers", "products"})
      testutil::writeFile(d.path() / (std::string(name) + "-" + art + ".ods"),
                          listenexport::WriteExportXLSX(listenexport::BuildExport(*db, art, {})));
  // HOME and the user installation both point into the temporary directory, so the run neither
  // reads nor changes the profile of whoever starts the tests. 44 and 34 are the character codes
  // of comma and double quote, the format csvZeilen parses.
  const std::string befehl = "cd " + d.path().string() + " && HOME=" + d.path().string() +
                             " soffice -env:UserInstallation=file://" + (d.path() / "lo").string() +
                             " --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 quelle-customers.ods "
                             "ziel-customers.ods quelle-products.ods ziel-products.ods >/dev/null 2>&1";
  // A failed assertion leaves just this function; rundreise carries on after the call.
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  for (const char* art : {"customers", "products"}) {
    const auto q = csvZeilen(testutil::readFile(d.path() / (std::string("quelle-") + art + ".csv")));
    const auto z = csvZeilen(testutil::readFile(d.path() / (std::string("ziel-") + art + ".csv")));
    EXPECT_EQ(z, q) << art;
    // Has to stand before the column lookup, which reads the header from q[0].
    ASSERT_FALSE(q.empty()) << art;
    // Finds a column by its header text, so the checks don't depend on column order. For an
    // unknown header the result is the header's length, and at() on a row of that length throws
    // instead of yielding a neighbouring cell.
    auto spalte = [&](const std::string& kopf) {
      return size_t(std::find(q[0].begin(), q[0].end(), kopf) - q[0].begin());
    };
    for (const auto& zeile : q) {
      // The header row runs through this loop too; its first cell is not K-1, so it is passed
      // over.
      if (std::string(art) == "customers" && zeile.at(0) == "K-1") {
        EXPECT_EQ(zeile.at(spalte("Widerspricht Newslettern")), "Ja");
        EXPECT_EQ(zeile.at(spalte("Kategorierabatte")), "Werkzeug=7,50");
      }
      if (std::string(art) == "products" && zeile.at(spalte("Artikelnr.")) == "MH-ARB-01")
        EXPECT_EQ(zeile.at(spalte("SKU")), "MH-ARB-01");
    }
  }
}

// Fills the source, carries every list over to the target one by one, and then compares on several
// levels: the lists, the files as LibreOffice reads them, the newsletter recipients, the raw rows,
// and a preview of the way back.
void rundreise(const db::DB& quelle, const db::DB& ziel) {
  befuellen(quelle);
  grundausstattung(ziel);
  // Looked up in the target, not taken from the source: each database assigns its own ids, and the
  // import settings below refer to the target's.
  const int64_t a = ziel.queryRow("SELECT `id` FROM `betriebe` WHERE `name` = 'A GmbH'").get<int64_t>(0);
  di::testbasis::Umgebung u(ziel);
  auto& r = u.repo;
  r.DefaultBetriebID = a;
  r.CustomerBetriebID = a;
  for (const auto& art : kReihenfolge) {
    SCOPED_TRACE(art);
    // Each list is committed before the next one is analysed, so that the rows it names, such as
    // the categories of the products, are already in the target.
    const std::string datei = listenexport::WriteExportXLSX(listenexport::BuildExport(quelle, art, {}));
    auto [kopf, zeilen] = di::ParseUploadedODS(datei);
    const int64_t id = r.StartAnalysis(art, "x.ods", "", true, false, kopf, zeilen, 0);
    auto c = r.Commit(id);
    // The streamed front() is evaluated only when the expectation fails, that is when there is at
    // least one error.
    EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
  }
  // Compared after the last import and not inside the loop, so a later import that disturbs an
  // earlier list is noticed as well.
  for (const auto& art : kReihenfolge) EXPECT_EQ(liste(ziel, art), liste(quelle, art)) << art;
  mitLibreOfficeVergleichen(quelle, ziel);
  // The objection is honoured on both sides: no newsletter goes to K-1.
  for (const db::DB* d : {&quelle, &ziel}) {
    std::vector<std::string> an;
    for (const auto& k : newsletter::Repository(*d).Empfaengerliste(0, {})) an.push_back(k.Nummer);
    // K-3 has to be present, so a recipient list that came back empty would not pass for an
    // honoured objection.
    EXPECT_EQ(an, (std::vector<std::string>{"K-3"})) << "K-1 hat widersprochen, K-2 hat keine Adresse";
  }
  EXPECT_EQ(ziel.queryRow("SELECT COUNT(*) FROM `customer_discounts`").get<int64_t>(0), 2);
  // The rows themselves, beside the lists that show them.
  for (const char* sql :
       {"SELECT `region`, `trade_name`, `register_number`, `party_identifier`, `electronic_address`, "
        "`electronic_address_scheme`, `contact_preference`, `contact_type` FROM `contacts` ORDER BY `contact_number`",
        "SELECT `name`, `contact_function`, `phone`, `email`, `notes`, `sort_order` FROM `customers_contacts` ORDER BY "
        "`sort_order`",
        "SELECT `address_type`, `label`, `company`, `first_name`, `last_name`, `street`, `house_number`, `zip_code`, "
        "`city`, `country`, `address_addition` FROM `customer_addresses` ORDER BY `address_type`, `label`"}) {
    // Turns the result into text, row by row in the order of the query. The queries select no ids,
    // which may differ between the installations, and sort by columns whose values are distinct
    // here, so both sides come out in the same order.
    const auto text = [&](const db::DB& d) {
      std::vector<std::vector<std::string>> t;
      for (const auto& row : d.query(sql)) {
        t.emplace_back();
        for (size_t i = 0; i < row.size(); ++i) t.back().push_back(row.at(i).asString());
      }
      return t;
    };
    const auto q = text(quelle);
    EXPECT_EQ(text(ziel), q) << sql;
    // Two empty results would be equal too; this makes sure that something was compared.
    EXPECT_FALSE(q.empty()) << sql;
  }
  // Read back into the first installation, the articles are its own again.
  di::testbasis::Umgebung zurueck(quelle);
  // The way back stops at the preview: nothing is committed to the source. Each article row,
  // including the one whose variant shares its number, must be recognised as existing and without
  // changes.
  auto [kopf, zeilen] = di::ParseUploadedODS(listenexport::WriteExportXLSX(listenexport::BuildExport(ziel, "products", {})));
  const auto vorschau = zurueck.repo.Get(zurueck.repo.StartAnalysis("products", "x.ods", "", true, false, kopf, zeilen, 0));
  for (const auto& z : vorschau.Rows) EXPECT_EQ(z.Status, "unchanged") << z.Label << ": " << z.Message;
}

// Customers imported before the articles and categories their prices and
// discounts name: the preview and the commit's answer name every entry
// that is not taken over, and what to import first; imported again after
// them, the customer has them all.
void falscheReihenfolge(const db::DB& quelle, const db::DB& ziel) {
  befuellen(quelle);
  grundausstattung(ziel);
  const int64_t a = ziel.queryRow("SELECT `id` FROM `betriebe` WHERE `name` = 'A GmbH'").get<int64_t>(0);
  di::testbasis::Umgebung u(ziel);
  auto& r = u.repo;
  r.DefaultBetriebID = a;
  r.CustomerBetriebID = a;
  // Exports from the source and analyses in the target, but leaves the commit to the caller, so
  // the preview can be examined in between.
  const auto einlesen = [&](const std::string& art) {
    auto [kopf, zeilen] = di::ParseUploadedODS(listenexport::WriteExportXLSX(listenexport::BuildExport(quelle, art, {})));
    return r.StartAnalysis(art, "x.ods", "", true, false, kopf, zeilen, 0);
  };
  const int64_t id = einlesen("customers");
  const auto vorschau = r.Get(id);
  // Points into vorschau.Rows, so vorschau has to stay alive and unchanged as long as k1 is used,
  // which is until after the commit.
  const di::PendingRow* k1 = nullptr;
  for (const auto& z : vorschau.Rows)
    if (z.Label == "K-1") k1 = &z;
  ASSERT_TRUE(k1);
  // Unknown articles and categories don't turn the row into an error: the customer is still
  // created, just without those discounts.
  EXPECT_EQ(k1->Status, "create");
  for (const char* teil : {"Kategorierabatte nicht übernommen: unbekannte Kategorie „Werkzeug“ – zuerst die "
                           "Artikel-Kategorien importieren.",
                           "Artikelrabatte nicht übernommen: unbekannter Artikel „A-1“ – zuerst die Artikel importieren."})
    EXPECT_NE(k1->Message.find(teil), std::string::npos) << k1->Message;
  const auto c = r.Commit(id);
  EXPECT_TRUE(c.Errors.empty());
  // One hint for the whole row, although two kinds of discount were left out; the preview message
  // of K-1 names both.
  ASSERT_EQ(c.Hinweise.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for the prefix "Zeile N: "
  // with the row number from the preview.
  EXPECT_EQ(c.Hinweise[0].rfind("Zeile " + std::to_string(k1->RowIndex) + ": ", 0), 0u) << c.Hinweise[0];
  EXPECT_NE(c.Hinweise[0].find("Kategorierabatte nicht übernommen: unbekannte Kategorie „Werkzeug“"), std::string::npos);
  EXPECT_EQ(ziel.queryRow("SELECT COUNT(*) FROM `customer_discounts`").get<int64_t>(0), 0);
  // In the order of the page the rest follows, and the customers again.
  for (const auto& art : kReihenfolge) {
    SCOPED_TRACE(art);
    const auto cc = r.Commit(einlesen(art));
    EXPECT_TRUE(cc.Errors.empty()) << cc.Errors.front();
    EXPECT_TRUE(cc.Hinweise.empty()) << cc.Hinweise.front();
  }
  // Exactly two: the repeated import adds the missing discounts once each.
  EXPECT_EQ(ziel.queryRow("SELECT COUNT(*) FROM `customer_discounts`").get<int64_t>(0), 2);
  EXPECT_EQ(liste(ziel, "customers"), liste(quelle, "customers"));
}

// Runs on two separate SQLite databases, so it needs neither a MariaDB server nor LibreOffice.
TEST(Rundreise, KundenVorDenKategorienNennenWasFehlt) {
  Frisch q, z;
  falscheReihenfolge(q.db, z.db);
}

TEST(Rundreise, SQLiteNachMariaDB) {
  // Has to come first, as it provides the srv that the MariaDB installation is built on.
  KH_REQUIRE_MARIADB(srv);
  Frisch q;
  MariaFrisch z(srv);
  rundreise(q.db, z.db);
}

// The opposite direction is tested separately because export and import then each run on the other
// engine.
TEST(Rundreise, MariaDBNachSQLite) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch q(srv);
  Frisch z;
  rundreise(q.db, z.db);
}

// A sheet typed elsewhere and saved by LibreOffice from CSV reads like the
// program's own export.
TEST(Rundreise, LibreOfficeAusCSV) {
  // Here the whole test depends on a file LibreOffice wrote, so it is skipped rather than cut
  // short.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  testutil::TempDir d;
  // The text ends with a blank line, which must not become a row: two rows are expected after
  // reading.
  testutil::writeFile(d.path() / "kategorien.csv",
                      "Kategorie,Übergeordnete Kategorie,Sortierung\nWerkzeug,,2\nZangen,Werkzeug,1\n\n");
  const std::string befehl = "cd " + d.path().string() + " && HOME=" + d.path().string() +
                             " soffice -env:UserInstallation=file://" + (d.path() / "lo").string() +
                             " --headless --infilter=CSV:44,34,76 --convert-to ods kategorien.csv >/dev/null 2>&1";
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  const std::string ods = testutil::readFile(d.path() / "kategorien.ods");
  ASSERT_TRUE(odswriter::IsODS(ods));
  auto [kopf, zeilen] = di::ParseUploadedODS(ods);
  EXPECT_EQ(kopf, (std::vector<std::string>{"Kategorie", "Übergeordnete Kategorie", "Sortierung"}));
  ASSERT_EQ(zeilen.size(), 2u);
  Frisch f;
  di::testbasis::Umgebung u(f.db);
  auto& r = u.repo;
  // Zangen names Werkzeug as its parent, and both are new in the same file, so a single commit has
  // to create the two and link them.
  auto c = r.Commit(r.StartAnalysis("product_categories", "kategorien.ods", "", true, false, kopf, zeilen, 0));
  EXPECT_EQ(c.Counts["create"], 2);
  EXPECT_EQ(liste(f.db, "product_categories"),
            (std::vector<std::vector<std::string>>{
                {"Kategorie", "Übergeordnete Kategorie", "Sortierung"}, {"Werkzeug", "", "2"}, {"Zangen", "Werkzeug", "1"}}));
}

// Typed cells of a sheet LibreOffice made from CSV (its own locale shows a
// date as 01/01/27 and a rate as 7.00%) are read by their values: the
// preview and the commit agree, and the values arrive.
TEST(Rundreise, LibreOfficeTypisierteZellen) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice ist nicht installiert";
  testutil::TempDir d;
  // The price is quoted because its thousands separator is the comma that also separates the
  // cells.
  testutil::writeFile(d.path() / "produkte.csv",
                      "Artikelnr.,Bezeichnung,VK netto,USt-Satz\nABO-1,Wartung,\"1,234.50\",7%\n");
  // Dates are written month first, as 12/31/2027 shows: read the other way round, 31 would have to
  // be a month.
  testutil::writeFile(d.path() / "abos.csv",
                      "Abonr.,Kundennr.,Artikelnr.,Beginn,Laufzeit-Ende,Menge,Preis netto (individuell)\n"
                      "S-9,K-1,ABO-1,1/1/2027,12/31/2027,2,19.5\n");
  const std::string befehl = "cd " + d.path().string() + " && HOME=" + d.path().string() +
                             " soffice -env:UserInstallation=file://" + (d.path() / "lo").string() +
                             " --headless --infilter=CSV:44,34,76 --convert-to ods produkte.csv abos.csv >/dev/null 2>&1";
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  Frisch f;
  grundausstattung(f.db);
  const int64_t a = f.db.queryRow("SELECT `id` FROM `betriebe` WHERE `name` = 'A GmbH'").get<int64_t>(0);
  // The subscription row names K-1 and no customer list is imported here, so the customer has to
  // exist beforehand.
  f.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', 'Berger')");
  di::testbasis::Umgebung u(f.db);
  auto& r = u.repo;
  r.DefaultBetriebID = a;
  // Products go first: the subscription S-9 refers to ABO-1, which the first pass creates.
  for (const auto& [art, datei] : {std::pair{"subscription_products", "produkte.ods"}, std::pair{"subscriptions", "abos.ods"}}) {
    SCOPED_TRACE(art);
    auto [kopf, zeilen] = di::ParseUploadedODS(testutil::readFile(d.path() / datei));
    const int64_t id = r.StartAnalysis(art, datei, "", true, false, kopf, zeilen, 0);
    EXPECT_EQ(r.Get(id).Rows.at(0).Status, "create") << r.Get(id).Rows.at(0).Message;
    const auto c = r.Commit(id);
    EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
  }
  auto p = f.db.queryRow("SELECT `price_net`, `tax_rate` FROM `subscription_products` WHERE `article_number` = 'ABO-1'");
  EXPECT_DOUBLE_EQ(p.get<double>(0), 1234.5);
  // A percent cell stores the fraction, 0.07 for 7%, while the column holds 7, so the import has
  // to scale the value.
  EXPECT_DOUBLE_EQ(p.get<double>(1), 7);
  auto s = f.db.queryRow("SELECT `start_date`, `term_end`, `quantity`, `price_net` FROM `subscriptions` WHERE "
                         "`subscription_number` = 'S-9'");
  // Compares the first ten characters, the date itself, so a time part after it would make no
  // difference.
  EXPECT_EQ(s.get<std::string>(0).substr(0, 10), "2027-01-01");
  EXPECT_EQ(s.get<std::string>(1).substr(0, 10), "2027-12-31");
  EXPECT_DOUBLE_EQ(s.get<double>(2), 2);
  // The subscription's own price of 19.5 has to arrive, not the product's 1234.5.
  EXPECT_DOUBLE_EQ(s.get<double>(3), 19.5);
}

}  // namespace
