// The import engine on SQLite and MariaDB: splitting, header check, the
// preview store, the row importers and a commit that writes each row once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <thread>

#include "betriebe/artikel/artikel_testbasis.h"
#include "common/error.h"
#include "common/strings.h"
#include "dataimport/dataimport.h"
#include "dataimport/import_testbasis.h"
#include "db/lease.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/ods_blaetter.h"
#include "ziplimit/testzip.h"

using namespace kh;
using namespace kh::betriebe::testbasis;
namespace di = kh::dataimport;

namespace {

using di::testbasis::Umgebung;

// Builds a row from column/value pairs as the sheet reader would deliver it. A column left out of
// the list is absent from the row, which is not the same as a column given with "": the cases
// below use both, to tell a missing column from an empty cell.
di::Zeile z(std::initializer_list<std::pair<const std::string, std::string>> l) { return di::Zeile(l); }

std::string fehlerVonX(const std::function<void()>& f) { return fehlerVon(f); }

// --- pure readers ---------------------------------------------------------

TEST(Importleser, Datum) {
  // The time of day and the offset are cut off, so the date stays the one written in the cell.
  // value_or("-") turns a refused date into a readable mismatch; reading an empty optional would
  // be undefined.
  for (const char* t : {"7.3.2025", "07.03.2025", "2025-03-07", "07.03.2025 10:00:00", "2025-03-07T23:30:00+01:00"})
    EXPECT_EQ(di::parseImportDate(t).value_or("-"), "2025-03-07") << t;
  // 31.02. has the right shape but is no day of the calendar, so the check goes beyond the
  // pattern. A year of two digits is refused rather than guessed.
  for (const char* t : {"31.02.2025", "2025/03/07", "", "7.3.25"}) EXPECT_FALSE(di::parseImportDate(t)) << t;
}

TEST(Importleser, JaNein) {
  // The second argument is the fallback for a cell that says nothing. It is the opposite of the
  // expected answer here and in the next loop, so a word that was not recognised would return the
  // fallback and fail the check.
  for (const char* t : {"JA", "  x ", "True", "1", "yes", "wahr"}) EXPECT_TRUE(di::parseGermanBool(t, false)) << t;
  for (const char* t : {"Nein", "0", "-", "inaktiv"}) EXPECT_FALSE(di::parseGermanBool(t, true)) << t;
  // Without a word in the cell the fallback decides; a cell of blanks counts as empty too.
  EXPECT_TRUE(di::parseGermanBool("", true));
  EXPECT_FALSE(di::parseGermanBool(" ", false));
  // neither: refused with its row before (zellenPruefen), never read as no
  EXPECT_FALSE(di::janeinLesen("vielleicht"));
}

TEST(Importleser, MengeUndSlug) {
  // Quantities are shown with a decimal comma and three places, the form the stock preview uses in
  // its messages ("-2,500 → 5,000").
  EXPECT_EQ(di::formatQtyStock(12.5), "12,500");
  EXPECT_EQ(di::formatQtyStock(-3), "-3,000");
  // Blanks at the ends go, and the run " & " between the words becomes one hyphen, not three.
  EXPECT_EQ(di::importSlug("  Bohrer & Zangen!"), "bohrer-zangen");
  // A text without a usable character gives an empty slug, so a caller cannot count on getting
  // one.
  EXPECT_EQ(di::importSlug("§§"), "");
}

TEST(Importleser, BlattZerlegen) {
  EXPECT_EQ(fehlerVonX([] { di::rowsToHeadersAndMaps({}); }), "die Datei ist leer");
  // The header has four cells, one without a name and "A" twice. In the first row "x" stands under
  // the unnamed column and "über" beyond the header, so both are dropped, and " 1 " is replaced by
  // the "3" of the second "A". The empty row and the row of empty cells vanish, which leaves the
  // first and the last row.
  auto [kopf, zeilen] = di::rowsToHeadersAndMaps(
      {{"A", "", "B", "A"}, {" 1 ", "x", "2", "3", "über"}, {}, {"", "", ""}, {"4"}});
  // The header comes back as read, with its unnamed and its repeated cell; the cleaning applies to
  // the rows.
  EXPECT_EQ(kopf.size(), 4u);
  ASSERT_EQ(zeilen.size(), 2u);
  EXPECT_EQ(zeilen[0].at("A"), "3");  // the later column of the same name wins
  EXPECT_EQ(zeilen[0].at("B"), "2");
  EXPECT_EQ(zeilen[0].count(""), 0u);
  // The row {"4"} is shorter than the header. Its missing cells are filled with "", so at() finds
  // the column and does not throw.
  EXPECT_EQ(zeilen[1].at("B"), "");
}

TEST(Importleser, KopfzeilePruefen) {
  // Headings are compared without the blanks around them. The first result counts the known
  // columns found (" Kategorie " gives 1), the second lists the expected ones that are missing;
  // the foreign heading "Fremd" appears in neither.
  auto [n, fehlend] = di::analyzeImportHeaders("product_categories", {" Kategorie ", "Fremd"});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(fehlend, (std::vector<std::string>{"Übergeordnete Kategorie", "Sortierung"}));
  // The header lists of the exports go through the importer's check, so a heading renamed on one
  // side alone lowers the count and shows here. Whoever adds a column to both sides has to raise
  // the number.
  EXPECT_EQ(di::analyzeImportHeaders("customers", listenexport::CustomerExportHeaders).first, 64);
  EXPECT_EQ(di::analyzeImportHeaders("contacts", listenexport::ContactExportHeaders).first, 31);
  EXPECT_EQ(di::analyzeImportHeaders("subscriptions", listenexport::SubscriptionExportHeaders).first, 17);
  EXPECT_EQ(di::analyzeImportHeaders("products", di::Spalten("products")).first, 31);
}

TEST(Importleser, VorschauJSON) {
  di::ImportSummary s;
  // The last member is empty and does not appear in the expected text below, while the 0 before it
  // is written as imported_by: an empty text is left out here, a zero is not.
  s.Import = {42, "stock", "a.ods", true, "2024-05-31 14:03:09", 0, ""};
  s.Rows.push_back({1, 2, z({{"SKU", "X"}, {"Lager", "L"}}), "update", "X", "L: +1,000 → 1,000"});
  s.Counts["update"] = 1;
  const std::string j = di::ZuJSON(s);
  // The whole text is compared, so the order of the keys counts as well. The row was built with
  // SKU first and is written with Lager first, because its columns come out sorted by name.
  EXPECT_EQ(j,
            "{\"import\":{\"id\":42,\"entity\":\"stock\",\"file_name\":\"a.ods\",\"renumber\":true,\"imported_at\":"
            "\"2024-05-31 14:03:09\",\"imported_by\":0},\"rows\":[{\"id\":1,\"row_index\":2,\"row\":{\"Lager\":\"L\","
            "\"SKU\":\"X\"},\"status\":\"update\",\"label\":\"X\",\"message\":\"L: +1,000 → 1,000\"}],\"counts\":{"
            "\"update\":1}}");
  // Counts missing: counted again from the rows.
  auto wieder = di::AusJSON(j.substr(0, j.find(",\"counts\"")) + ",\"fremd\":1}");
  // The text was cut off before "counts" and closed with a key the reader does not know. The
  // unknown key is passed over, and the count of 1 comes from the status "update" of the single
  // row.
  EXPECT_EQ(wieder.Counts.at("update"), 1);
  EXPECT_EQ(wieder.Rows.at(0).Row.at("SKU"), "X");
}

// --- the engine on a database -------------------------------------------------

void analyseUndVorschau(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  // The heading SKU is known, so the refusal comes from the missing data rows and not from the
  // header check.
  EXPECT_EQ(fehlerVon([&] { r.StartAnalysis("stock", "a.ods", "", true, false, {"SKU"}, {}, 0); }),
            "Die Datei enthält außer der Kopfzeile keine Datenzeilen.");
  // With the fourth argument true the header is checked first: no heading of this file belongs to
  // the stock columns, so the file is refused as a whole and no preview is kept.
  EXPECT_EQ(fehlerVon([&] { r.StartAnalysis("stock", "a.ods", "", true, false, {"Foo"}, {z({{"Foo", "1"}})}, 0); }),
            "Diese Datei passt nicht zur erwarteten Spaltenstruktur des Lagerbestand-Exports. Bitte eine Datei mit dem "
            "gleichen Aufbau wie der Export verwenden.");
  // A blank sheet row is dropped; the next data row keeps index 3.
  auto [kopf, zeilen] = di::rowsToHeadersAndMaps({{"Kategorie"}, {"A"}, {""}, {"B"}});
  // After the header check flag comes the renumber flag, then header and rows as the sheet reader
  // gave them. The closing 7 is the user, who is found again below as ImportedBy.
  const int64_t id = r.StartAnalysis("product_categories", "k.ods", "Kontorbuchhaus (.ods)", true, false, kopf, zeilen, 7);
  auto s = r.Get(id);
  ASSERT_EQ(s.Rows.size(), 2u);
  // The index counts the rows that were kept, plus one for the header: "A" has 2 and "B" has 3,
  // although "B" stood in the fourth line of the sheet. Messages such as "Zeile 3" use this index.
  EXPECT_EQ(s.Rows[1].RowIndex, 3);
  // One recognised heading is enough for a preview. The missing columns are reported with it and
  // do not stop the import.
  EXPECT_EQ(s.MissingHeaders, (std::vector<std::string>{"Übergeordnete Kategorie", "Sortierung"}));
  EXPECT_EQ(s.Import.ImportedBy, 7);
  // Owner-only folder and file.
  struct stat st {};
  // stat has to succeed before the mode is looked at, otherwise the zeroed structure would be
  // compared. The mask 0777 removes the bits for the file type and leaves the permissions.
  ASSERT_EQ(::stat(r.pendingDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(r.pendingPath(id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r.PendingForEntity("product_categories")->Import.ID, id);
  // Both attempts with "stock" above were refused, and a refused analysis leaves no open preview
  // behind.
  EXPECT_FALSE(r.PendingForEntity("stock"));
  // Unknown entity without header check.
  const int64_t fremd = r.StartAnalysis("foo", "f.ods", "", false, false, {"X"}, {z({{"X", "1"}})}, 0);
  // An entity nobody knows gets as far as a preview when the header is not checked. The refusal
  // then stands in the row and is not thrown.
  EXPECT_EQ(r.Get(fremd).Rows[0].Message, "Unbekannter Import-Typ.");
  r.Discard(fremd);
  r.Discard(fremd);  // gone already: no failure
  // Committed once; the second time the preview is gone.
  auto c = r.Commit(id);
  EXPECT_EQ(c.Counts["create"], 2);
  // The preview is used up by the first commit, so a second confirmation fails before it can
  // write. The database check after it shows that "A" and "B" exist once.
  EXPECT_TRUE(startsWith(fehlerVon([&] { r.Commit(id); }), "Import nicht gefunden: "));
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `product_categories` WHERE `name` IN ('A', 'B')"), 2);
  // The records of rows already written serve only a commit that was cut short. A commit that
  // reaches its end clears them.
  EXPECT_EQ(testutil::zeilen(db, "import_commit_rows"), 0);
}

void kategorien(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  // Of these four rows only "Werkzeug" can be written. "Zangen" names a parent that follows one
  // row later, "X" names itself, and the last row has no name. That makes one create and three
  // errors.
  std::vector<di::Zeile> zeilen = {z({{"Kategorie", "Zangen"}, {"Übergeordnete Kategorie", "Werkzeug"}}),
                                   z({{"Kategorie", "Werkzeug"}, {"Sortierung", "3"}}),
                                   z({{"Kategorie", "X"}, {"Übergeordnete Kategorie", "X"}}),
                                   z({{"Kategorie", ""}, {"Sortierung", "1"}})};
  const int64_t id = r.StartAnalysis("product_categories", "k.ods", "", true, false, di::Spalten("product_categories"),
                                     zeilen, 0);
  auto s = r.Get(id);
  // A parent that comes only later in the file: refused in the preview as at commit.
  EXPECT_EQ(s.Rows[0].Message, "Übergeordnete Kategorie „Werkzeug“ nicht gefunden – bei einer Hierarchie Ober- vor "
                               "Unterkategorien in der Datei anordnen.");
  EXPECT_EQ(s.Rows[2].Message, "Übergeordnete Kategorie darf nicht die Kategorie selbst sein.");
  // A row without a key still needs a label in the preview, so a text in brackets takes the place
  // of the name.
  EXPECT_EQ(s.Rows[3].Label, "(ohne Namen)");
  auto c = r.Commit(id);
  EXPECT_EQ(c.Counts["create"], 1);
  ASSERT_EQ(c.Errors.size(), 3u);
  EXPECT_EQ(c.Errors[0], "Zeile 2: Übergeordnete Kategorie „Werkzeug“ nicht gefunden – bei einer Hierarchie Ober- vor "
                         "Unterkategorien in der Datei anordnen.");
  // Parent first: both written; the circle is refused.
  const int64_t id2 = r.StartAnalysis(
      "product_categories", "k.ods", "", true, false, di::Spalten("product_categories"),
      {z({{"Kategorie", "Zangen"}, {"Übergeordnete Kategorie", "Werkzeug"}}),
       z({{"Kategorie", "Werkzeug"}, {"Übergeordnete Kategorie", "Zangen"}})},
      0);
  // The same row was refused in the first import. It passes now because that commit stored
  // "Werkzeug", and the preview looks for parents in the database.
  EXPECT_EQ(r.Get(id2).Rows[0].Message, "unter Werkzeug");
  auto c2 = r.Commit(id2);
  // "Zangen" is created under "Werkzeug" first. The second row then wants "Werkzeug" under
  // "Zangen", and following the parents from "Zangen" leads back to "Werkzeug". The circle exists
  // only because the row before it was already written.
  EXPECT_EQ(c2.Counts["create"], 1);
  ASSERT_EQ(c2.Errors.size(), 1u);
  EXPECT_EQ(c2.Errors[0], "Zeile 3: Übergeordnete Kategorie „Zangen“ ist eine Unterkategorie von „Werkzeug“ – das "
                          "würde einen Kreis erzeugen.");
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `product_categories` c JOIN `product_categories` p ON p.`id` = "
                               "c.`parent_id` WHERE c.`name` = 'Zangen' AND p.`name` = 'Werkzeug'"),
            1);
  // A commit killed after using up its preview left its records: the next
  // confirmation of that import finds the preview gone and takes them along.
  db.exec("INSERT INTO `import_commit_rows` (`import_id`, `row_id`, `status`) VALUES (?, 1, 'create')", {id2});
  // The text of the error does not matter here. What counts is the next check: the failed
  // confirmation has removed the records left under this import's id.
  EXPECT_NE(fehlerVon([&] { r.Commit(id2); }), "");
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `import_commit_rows` WHERE `import_id` = ?", {id2}), 0);
}

void bestand(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t lager = neuesLager(db, "H");  // name "Lager H"
  auto a = neuerArtikel(db, "A-1"), b = neuerArtikel(db, "B-1"), c = neuerArtikel(db, "C-1");
  betriebe::StockRepository st(db);
  // The three levels are chosen against the targets in the file: 7.5 to 5 goes down, 7 to 10 goes
  // up, and 4 to 4 needs no booking.
  st.Move(a.variante, lager, "in", 7.5, "manual", 0, "", 0);
  st.Move(b.variante, lager, "in", 7, "manual", 0, "", 0);
  st.Move(c.variante, lager, "in", 4, "manual", 0, "", 0);
  // The first three rows can be booked. The others fail for one reason apiece: an unknown SKU, an
  // unknown warehouse, a quantity that is no number, and an empty SKU.
  std::vector<di::Zeile> zeilen = {
      z({{"SKU", "A-1-DEF"}, {"Lager", "Lager H"}, {"Bestand", "5"}}),
      z({{"SKU", "B-1-DEF"}, {"Lager", "Lager H"}, {"Bestand", "10"}, {"EK netto", "2,5"}}),
      z({{"SKU", "C-1-DEF"}, {"Lager", "Lager H"}, {"Bestand", "4"}}),
      z({{"SKU", "Z-9"}, {"Lager", "Lager H"}, {"Bestand", "1"}}),
      z({{"SKU", "A-1-DEF"}, {"Lager", "Nirgends"}, {"Bestand", "1"}}),
      z({{"SKU", "A-1-DEF"}, {"Lager", "Lager H"}, {"Bestand", "viel"}}),
      z({{"SKU", ""}, {"Lager", "Lager H"}, {"Bestand", "1"}}),
  };
  const int64_t id = r.StartAnalysis("stock", "b.ods", "", true, false, di::Spalten("stock"), zeilen, 0);
  auto s = r.Get(id);
  // "Bestand" is a target level, not a change. The preview shows the signed difference and then
  // the target: 5 - 7.5 gives -2,500 → 5,000.
  EXPECT_EQ(s.Rows[0].Message, "Lager H: -2,500 → 5,000");
  EXPECT_EQ(s.Rows[1].Message, "Lager H: +3,000 → 10,000");
  EXPECT_EQ(s.Rows[2].Status, "unchanged");
  // A row whose target is already reached has its own status, so it is counted neither as an
  // update nor as an error.
  EXPECT_EQ(s.Rows[2].Message, "Lager H: Bestand bereits 4,000");
  EXPECT_EQ(s.Rows[3].Status, "error");
  EXPECT_EQ(s.Rows[4].Message, "Unbekanntes Lager „Nirgends“.");
  EXPECT_EQ(s.Rows[5].Message, "Spalte „Bestand“: «viel» ist keine gültige Zahl.");
  EXPECT_EQ(s.Rows[6].Label, "(ohne SKU)");
  // A sale between preview and commit: the commit books against the level
  // it finds, so the target holds.
  st.Move(a.variante, lager, "out", -1, "manual", 0, "", 0);
  auto c2 = r.Commit(id);
  // The two updates are A-1 and B-1. C-1 stays unchanged, and the four refused rows appear in
  // neither number.
  EXPECT_EQ(c2.Counts["update"], 2);
  EXPECT_EQ(c2.Counts["unchanged"], 1);
  // Reads the stored level of a variant in the one warehouse of this case. The unqualified zahl
  // returns fractions, which the checks on -1.5 and 2.5 below need.
  auto menge = [&](int64_t v) {
    return zahl(db, "SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ? AND `warehouse_id` = ?", {v, lager});
  };
  EXPECT_DOUBLE_EQ(menge(a.variante), 5);
  EXPECT_DOUBLE_EQ(menge(b.variante), 10);
  // The sale took A-1 from 7.5 to 6.5, so reaching 5 takes a movement of -1.5 and not the -2.5 of
  // the preview. Booking the previewed difference would have ended at 4. The filter on
  // `reference_type` keeps the manual movements out.
  EXPECT_DOUBLE_EQ(zahl(db, "SELECT `quantity` FROM `stock_movements` WHERE `variant_id` = ? AND `reference_type` = "
                            "'import'",
                        {a.variante}),
                   -1.5);
  // The purchase price of a stock row is written to the variant along with the booking: "2,5" is
  // stored as 2.5.
  EXPECT_DOUBLE_EQ(zahl(db, "SELECT `cost_price` FROM `product_variants` WHERE `id` = ?", {b.variante}), 2.5);
}

void aboProdukte(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t a = neuerBetrieb(db, "A GmbH");
  neuerBetrieb(db, "B GmbH");
  // A row without the column "Betrieb" goes to this business.
  r.DefaultBetriebID = a;
  // The stored product has values a new row would not get, such as 6 months where 12 is the
  // default. An update that wrongly filled in defaults would therefore show.
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `billing_period`, "
          "`duration_months`, `min_term_periods`, `notice_period_days`, `short_description`) VALUES (?, 'ABO-0007', "
          "'Alt', 'quarter', 6, 2, 30, 'kurz')",
          {a});
  // Two rows ask for an automatic number, one changes the stored product, and three are refused:
  // no name, a business the user may not use, and a business that does not exist.
  std::vector<di::Zeile> zeilen = {
      z({{"Artikelnr.", ""}, {"Bezeichnung", "Neu"}, {"Laufzeit (Monate)", "1"}}),
      z({{"Artikelnr.", ""}, {"Bezeichnung", "Neu2"}, {"Laufzeit (Monate)", ""}, {"VK netto", "12,50"}}),
      z({{"Artikelnr.", "ABO-0007"}, {"Bezeichnung", "Geändert"}, {"Laufzeit (Monate)", ""}, {"Aktiv", "Nein"}}),
      z({{"Artikelnr.", "X"}, {"Bezeichnung", ""}}),
      z({{"Artikelnr.", "Y"}, {"Bezeichnung", "Fremd"}, {"Betrieb", "B GmbH"}}),
      z({{"Artikelnr.", "Q"}, {"Bezeichnung", "Unbekannt"}, {"Betrieb", "C GmbH"}}),
  };
  // Access is limited to the first business. "B GmbH" exists but is outside the list, "C GmbH"
  // does not exist, and the two get different messages below.
  r.ErlaubteBetriebe = std::vector<int64_t>{a};
  const int64_t id = r.StartAnalysis("subscription_products", "p.ods", "", true, false,
                                     di::Spalten("subscription_products"), zeilen, 0);
  auto s = r.Get(id);
  // The preview shows a pattern and no number. The number is settled at the commit, which
  // continues after the stored ABO-0007 with 0008 and 0009.
  EXPECT_EQ(s.Rows[0].Label, "automatische Nummer (ABO-NNNN)");
  EXPECT_EQ(s.Rows[2].Status, "update");
  EXPECT_EQ(s.Rows[3].Message, "Bezeichnung fehlt.");
  EXPECT_EQ(s.Rows[4].Message, "Kein Zugriff auf Betrieb „B GmbH“.");
  EXPECT_EQ(s.Rows[5].Message, "Unbekannter Betrieb „C GmbH“.");
  auto c = r.Commit(id);
  EXPECT_EQ(c.Counts["create"], 2);
  EXPECT_EQ(c.Counts["update"], 1);
  // Picks out one product by its number; the positions used below follow the order of the columns
  // in this SELECT.
  auto zeile = [&](const char* nr) {
    return db.queryRow("SELECT `name`, `duration_months`, `tax_rate`, `price_net`, `billing_period`, "
                       "`min_term_periods`, `notice_period_days`, `short_description`, `is_active` FROM "
                       "`subscription_products` WHERE `article_number` = ?",
                       {nr});
  };
  EXPECT_EQ(zeile("ABO-0008").get<std::string>(0), "Neu");
  EXPECT_EQ(zeile("ABO-0008").get<int64_t>(1), 1);
  // The same empty "Laufzeit (Monate)" has two meanings. A new product gets 12, while the stored
  // one below keeps its 6, because an empty cell leaves an existing value alone.
  EXPECT_EQ(zeile("ABO-0009").get<int64_t>(1), 12);
  // This row names no rate and gets 19. Its price "12,50" is read with the decimal comma.
  EXPECT_DOUBLE_EQ(zeile("ABO-0009").get<double>(2), 19);
  EXPECT_DOUBLE_EQ(zeile("ABO-0009").get<double>(3), 12.5);
  auto alt = zeile("ABO-0007");
  EXPECT_EQ(alt.get<std::string>(0), "Geändert");
  EXPECT_EQ(alt.get<int64_t>(1), 6);
  // The file has no cell for these four columns in this row, so the stored values have to survive
  // the update.
  EXPECT_EQ(alt.get<std::string>(4), "quarter");
  EXPECT_EQ(alt.get<int64_t>(5), 2);
  EXPECT_EQ(alt.get<int64_t>(6), 30);
  EXPECT_EQ(alt.get<std::string>(7), "kurz");
  // "Nein" is an answer and not an empty cell, so it does change the stored value.
  EXPECT_FALSE(alt.get<bool>(8));
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `subscription_products` WHERE `article_number` = 'Y'"), 0);
}

void abos(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t a = neuerBetrieb(db, "A GmbH");
  r.DefaultBetriebID = a;
  const int64_t kunde = neuerKunde(db, "K-1", "Berger");
  // This customer exists for the direct debit row below: without a mandate that payment method has
  // to be refused.
  neuerKunde(db, "K-2", "Ohne Mandat");
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `billing_period`) VALUES (?, "
          "'ABO-1', 'Wartung', 'month')",
          {a});
  (void)kunde;
  // Gives a subscription row that is complete and valid, so a case changes just the cells it is
  // about. The empty price means that no individual price is agreed.
  auto basis = [](std::string nr, std::string status) {
    return z({{"Abonr.", nr},
              {"Kundennr.", "K-1"},
              {"Artikelnr.", "ABO-1"},
              {"Beginn", "01.02.2025"},
              {"Status", status},
              {"Zahlungsart", "Überweisung"},
              {"Preis netto (individuell)", ""}});
  };
  std::vector<di::Zeile> zeilen = {basis("S-1", "Gekündigt"), basis("S-2", "gekuendigt"), basis("S-3", "GEKUENDIGT"),
                                   basis("S-4", "AKTIV")};
  // This row and the next are built without the helper: S-5 lacks the start date, and S-6 names a
  // customer who does not exist. The customer is checked before the date, since S-6 has no date
  // either and is reported for its customer.
  zeilen.push_back(z({{"Abonr.", "S-5"}, {"Kundennr.", "K-1"}, {"Artikelnr.", "ABO-1"}}));
  zeilen.push_back(z({{"Abonr.", "S-6"}, {"Kundennr.", "K-9"}, {"Artikelnr.", "ABO-1"}}));
  auto lastschrift = basis("S-7", "");
  // K-1 is replaced by the customer without a mandate. The payment method is given as the code
  // "direct_debit" and is understood like its German name, which the error message then uses.
  lastschrift["Kundennr."] = "K-2";
  lastschrift["Zahlungsart"] = "direct_debit";
  zeilen.push_back(lastschrift);
  auto laufzeit = basis("S-8", "");
  laufzeit["Laufzeit-Ende"] = "morgen";
  zeilen.push_back(laufzeit);
  // A row without a number gets one at the commit. It also carries a billing period in words and a
  // fraction as quantity, both read back below.
  auto rhythmus = basis("", "");
  rhythmus["Rhythmus"] = "Quartalsweise";
  rhythmus["Menge"] = "2,5";
  zeilen.push_back(rhythmus);
  // The closing 3 is the user. It ends up as `created_by` in the history of every subscription
  // this commit creates.
  const int64_t id = r.StartAnalysis("subscriptions", "a.ods", "", true, false, di::Spalten("subscriptions"), zeilen, 3);
  auto s = r.Get(id);
  EXPECT_EQ(s.Rows[4].Message, "Beginn fehlt.");  // refused in the preview as at commit
  EXPECT_TRUE(startsWith(s.Rows[5].Message, "Kein Kunde mit der Nummer „K-9“ gefunden"));
  EXPECT_EQ(s.Rows[8].Label, "automatische Nummer (A-" + std::to_string(a) + "-…)");
  auto c = r.Commit(id);
  // S-1, S-2, S-4 and the row without a number are created. The other five of the nine rows are
  // the five errors expected below.
  EXPECT_EQ(c.Counts["create"], 4);
  std::vector<std::string> erwartet = {"Zeile 4: Unbekannter Status „GEKUENDIGT“.", "Zeile 6: Beginn fehlt.",
                                       "Zeile 7: Kein Kunde mit der Nummer „K-9“ gefunden – Abo-Import legt keine "
                                       "neuen Kunden an (dafür den Kunden-Import nutzen).",
                                       "Zeile 8: Zahlart „Lastschrift“ nicht möglich: Kunde hat kein aktives "
                                       "SEPA-Lastschriftmandat.",
                                       "Zeile 9: Spalte „Laufzeit-Ende“: «morgen» ist kein gültiges Datum (TT.MM.JJJJ)."};
  // The complete list is compared, which fixes the order of the rows as well and would reveal an
  // additional error.
  EXPECT_EQ(c.Errors, erwartet);
  auto status = [&](const char* nr) {
    return db.queryRow("SELECT `status`, `payment_method` FROM `subscriptions` WHERE `subscription_number` = ?", {nr});
  };
  EXPECT_EQ(status("S-1").get<std::string>(0), "gekuendigt");
  EXPECT_EQ(status("S-1").get<std::string>(1), "bank_transfer");
  EXPECT_EQ(status("S-2").get<std::string>(0), "gekuendigt");
  EXPECT_EQ(status("S-4").get<std::string>(0), "aktiv");
  // The numbers given in the file begin with "S-", so this pattern finds just the one the commit
  // assigned.
  auto neu = db.queryRow("SELECT `subscription_number`, `billing_period`, `quantity` FROM `subscriptions` WHERE "
                         "`subscription_number` LIKE 'A-%'");
  EXPECT_EQ(neu.get<std::string>(1), "quarter");
  EXPECT_DOUBLE_EQ(neu.get<double>(2), 2.5);
  // Four creations must leave four entries in the history; a subscription stored without its entry
  // would lower the number.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `subscription_history` WHERE `action` = 'angelegt' AND "
                               "`created_by` = 3"),
            4);
}

void kontakteUndKunden(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t a = neuerBetrieb(db, "A GmbH");
  // Business, prefix and number of digits shape the customer numbers this import assigns: "K" with
  // five digits gives K00002 after K00001.
  r.CustomerBetriebID = a;
  r.CustomerPrefix = "K";
  r.CustomerDigits = 5;
  db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`) VALUES ('KT-7', 'Alt', "
          "'Name', 'Firma Alt')");
  // The first contact is new, the second is found by its number, and the third has neither a name
  // nor a company and is refused.
  std::vector<di::Zeile> kontakte = {
      z({{"Kontaktnr.", ""}, {"Firma", "Nur Firma"}, {"Straße", "Hauptstraße 12a"}, {"IBAN", "de89 3704 0044 0532 0130 00"}}),
      z({{"Kontaktnr.", "KT-7"}, {"Firma", ""}, {"Vorname", "Neu"}, {"Nachname", "Mann"}, {"Straße", "Am Markt"}}),
      z({{"Kontaktnr.", ""}, {"Firma", ""}}),
  };
  const int64_t id = r.StartAnalysis("contacts", "c.ods", "", true, false, di::Spalten("contacts"), kontakte, 0);
  auto s = r.Get(id);
  EXPECT_EQ(s.Rows[0].Label, "(neue Nummer)");
  EXPECT_EQ(s.Rows[1].Status, "update");
  // The company cell is empty, so the message uses the name from the file. The stored company
  // stays as it is, which is checked after the commit.
  EXPECT_EQ(s.Rows[1].Message, "Neu Mann");
  EXPECT_EQ(s.Rows[2].Message, "Weder Name noch Firma angegeben.");
  EXPECT_EQ(s.Rows[2].Label, "(ohne Nummer)");
  auto c = r.Commit(id);
  EXPECT_EQ(c.Counts["create"], 1);
  EXPECT_EQ(c.Counts["update"], 1);
  auto neu = db.queryRow("SELECT `contact_number`, `street`, `house_number`, `iban` FROM `contacts` WHERE `company` = "
                         "'Nur Firma'");
  // The form of an assigned contact number is left open here; the row merely has to have one.
  EXPECT_FALSE(neu.get<std::string>(0).empty());
  // A house number at the end of the street is moved to its own column: "Hauptstraße 12a" becomes
  // "Hauptstraße" and "12a". "Am Markt" further down has none and is kept whole.
  EXPECT_EQ(neu.get<std::string>(1), "Hauptstraße");
  EXPECT_EQ(neu.get<std::string>(2), "12a");
  // The IBAN is stored in capitals and without blanks, whatever the spelling in the file.
  EXPECT_EQ(neu.get<std::string>(3), "DE89370400440532013000");
  auto alt = db.queryRow("SELECT `first_name`, `company`, `street` FROM `contacts` WHERE `contact_number` = 'KT-7'");
  EXPECT_EQ(alt.get<std::string>(0), "Neu");
  // The company cell of this row was empty, and an empty cell does not delete what is stored.
  EXPECT_EQ(alt.get<std::string>(1), "Firma Alt");
  EXPECT_EQ(alt.get<std::string>(2), "Am Markt");

  // Customers: with renumbering every row is new under the next number.
  // K00001 has a mandate; the file's row carries it as the export writes it.
  const int64_t bestand = neuerKunde(db, "K00001", "Bestand GmbH");
  db.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
          "`account_holder`, `status`, `sign_date`) VALUES (?, ?, 'M-K1', 'DE02120300000000202051', 'Bestand GmbH', "
          "'active', '2025-02-01')",
          {bestand, a});
  std::vector<di::Zeile> kunden = {z({{"Kundennr.", "K00001"},
                                      {"Firma", "Bestand GmbH"},
                                      {"IBAN", "DE02120300000000202051"},
                                      {"Kontoinhaber", "Bestand GmbH"},
                                      {"Mandatsreferenz", "M-K1"},
                                      {"Mandatsdatum", "01.02.2025"},
                                      {"SEPA-Betrieb", "A GmbH"}}),
                                   z({{"Kundennr.", ""}, {"Firma", "Neu AG"}})};
  // The same rows are analysed twice. Without renumbering, K00001 is recognised and updated, and
  // the mandate in the row fits the one its customer already holds.
  const int64_t k1 = r.StartAnalysis("customers", "k.ods", "", true, false, listenexport::CustomerExportHeaders, kunden, 0);
  auto s1 = r.Get(k1);
  EXPECT_EQ(s1.Rows[0].Status, "update");
  EXPECT_EQ(s1.Rows[0].Message, "Bestand GmbH (+ SEPA-Mandat)");
  // Only the beginning is compared, because the number that follows depends on what has been
  // assigned so far.
  EXPECT_TRUE(startsWith(s1.Rows[1].Label, "neue Nummer ab ")) << s1.Rows[1].Label;
  r.Discard(k1);
  // With renumbering the number in the file no longer finds the stored customer, so the first row
  // creates a second "Bestand GmbH".
  const int64_t k2 = r.StartAnalysis("customers", "k.ods", "", true, true, listenexport::CustomerExportHeaders, kunden, 0);
  auto s2 = r.Get(k2);
  EXPECT_EQ(s2.Rows[0].Status, "create");
  EXPECT_TRUE(startsWith(s2.Rows[0].Label, "neue Nummer ab "));
  EXPECT_EQ(s2.Rows[0].Row.at("Kundennr."), "K00001");  // stored as read
  // The copy cannot take the mandate, whose reference its holder keeps:
  // the preview says so, and the commit writes the customer without it.
  const std::string vergeben =
      "Bestand GmbH (SEPA-Mandat nicht übernommen: Spalte „Mandatsreferenz“: «M-K1» ist bereits einem Mandat von "
      "Kunde K00001 vergeben.)";
  EXPECT_EQ(s2.Rows[0].Message, vergeben);
  auto c2 = r.Commit(k2);
  // Errors[0] is read only if there is an error; a wrong count can also occur with an empty list.
  EXPECT_EQ(c2.Counts["create"], 2) << (c2.Errors.empty() ? "" : c2.Errors[0]);
  // The stored customer and its copy carry the same name, so two are expected. The next check
  // finds one mandate: the copy did not get one, and the original kept its own.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers` WHERE `company_name` = 'Bestand GmbH'"), 2);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_sepa_mandates`"), 1);
  // Every number drawn went to a customer.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers` WHERE `customer_number` IN ('K00002', 'K00003')"), 2);
}

void wiederholteBestaetigung(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  std::vector<di::Zeile> zeilen;
  // Six plain rows, W0 to W5, so that a commit interrupted halfway has a recognisable front and
  // rear part.
  for (int i = 0; i < 6; ++i) zeilen.push_back(z({{"Kategorie", "W" + std::to_string(i)}}));
  const int64_t id = r.StartAnalysis("product_categories", "k.ods", "", true, false, {"Kategorie"}, zeilen, 0);
  // An earlier run was cut short after the first three rows.
  for (int i = 0; i < 3; ++i) {
    // Repeats by hand what a commit does per row: the category and the record that row i + 1 of
    // this import is done are written in one transaction. If they were committed separately, a
    // break between them could leave a row that is written but not recorded.
    di::Zug zug(db);
    EXPECT_EQ(r.ProcessRow("product_categories", zeilen[i], 0, &zug).Status, "create");
    EXPECT_TRUE(di::zeileVermerken(zug(), id, i + 1, "create"));
    zug().commit();
  }
  auto c = r.Commit(id);
  // The three recorded rows are not written again but are counted with the outcome noted for them.
  // The result reads 6 creates, as if the import had run through in one go.
  EXPECT_EQ(c.Counts["create"], 6);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `product_categories` WHERE `name` LIKE 'W%'"), 6);
  // A confirmation while another holds the preview finds it taken.
  const int64_t id2 = r.StartAnalysis("product_categories", "k.ods", "", true, false, {"Kategorie"}, zeilen, 0);
  // The name has to match the lease the commit takes for this import; with another name the two
  // would not get in each other's way.
  auto lease = db::Lease::Nehmen(db, "import-" + std::to_string(id2), std::chrono::seconds(60));
  ASSERT_TRUE(lease);
  EXPECT_EQ(fehlerVon([&] { r.Commit(id2); }), "Import nicht gefunden: der Import wird bereits übernommen");
  // A confirmation turned away by the lease must leave the preview file in place, because the
  // holder of the lease still needs it.
  EXPECT_TRUE(std::filesystem::exists(r.pendingPath(id2)));
}

// A preview folder somebody else could enter is refused.
TEST(Importvorschau, FremderOrdnerWirdAbgelehnt) {
  Frisch f;
  Umgebung u(f.db);
  // The folder is created before the import uses it, with rights for everybody, so the narrowing
  // is tested on a folder that already exists.
  std::filesystem::create_directories(u.repo.TempDir);
  ::chmod(u.repo.TempDir.c_str(), 0777);
  // An existing folder keeps no wider rights than the owner's: they are
  // narrowed before use.
  const int64_t id = u.repo.StartAnalysis("product_categories", "k.ods", "", false, false, {"Kategorie"},
                                          {z({{"Kategorie", "A"}})}, 0);
  struct stat st {};
  ASSERT_EQ(::stat(u.repo.TempDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  u.repo.Discard(id);
  // A link in its place is refused.
  const std::string link = (u.ordner.path() / "link").string();
  // The link points to the same folder, which by now has the right permissions. The refusal can
  // therefore only come from the path being a link.
  std::filesystem::create_directory_symlink(u.repo.TempDir, link);
  u.repo.TempDir = link;
  EXPECT_TRUE(startsWith(fehlerVon([&] {
                           u.repo.StartAnalysis("product_categories", "k.ods", "", false, false, {"Kategorie"},
                                                {z({{"Kategorie", "A"}})}, 0);
                         }),
                         "Importvorschau konnte nicht gespeichert werden: Importordner ist kein Verzeichnis"));
}

TEST(Importleser, Artikelzellen) {
  // A currency or percent sign behind the number is dropped, the dot groups thousands and the
  // comma starts the decimals: "1.234,5" gives 1234.5. value_or(-1) makes an unread cell show up
  // as a wrong number.
  EXPECT_EQ(di::zahlLesen("12,50 EUR").value_or(-1), 12.5);
  EXPECT_EQ(di::zahlLesen("12,50 €").value_or(-1), 12.5);
  EXPECT_EQ(di::zahlLesen("1.234,5").value_or(-1), 1234.5);
  EXPECT_EQ(di::zahlLesen("19 %").value_or(-1), 19);
  EXPECT_FALSE(di::zahlLesen("abc"));
  EXPECT_EQ(di::janeinLesen("x"), std::optional<bool>(true));
  EXPECT_EQ(di::janeinLesen("Inaktiv"), std::optional<bool>(false));
  // This asks whether there is an answer at all. "Inaktiv" above returns an optional that holds
  // false, and that one would count as true here.
  EXPECT_FALSE(di::janeinLesen("vielleicht"));
  // Words such as "ohne" and "Keine" say that nothing is meant, regardless of blanks and capitals.
  // The name of a carrier is not among them.
  EXPECT_TRUE(di::istKeineAngabe(" ohne "));
  EXPECT_TRUE(di::istKeineAngabe("Keine"));
  EXPECT_FALSE(di::istKeineAngabe("DHL"));
}

void artikel(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  // Gives the automatic numbers a point to continue from: the row without a SKU becomes ART-0042.
  neuerArtikel(db, "ART-0041");
  auto a1 = neuerArtikel(db, "A-1");
  // A second variant with its own SKU. The row with variant "Blau" and no SKU has to find it
  // through its article number and suffix.
  db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`, `is_active`, `name_suffix`) VALUES (?, "
          "'A-1-BLAU', 0, 1, 'Blau')",
          {a1.id});
  auto b = neuerArtikel(db, "B-7");  // net 10, rate 19
  std::vector<di::Zeile> zeilen = {
      z({{"Artikel", "Nur Name"}}),
      z({{"SKU", "X-100-DEF"}, {"Artikel", "Neu X"}, {"VK netto", "12,50 EUR"}, {"Aktiv", "x"}}),
      z({{"SKU", ""}, {"Artikelnr.", "A-1"}, {"Artikel", "Artikel A-1"}, {"Variante", "Rot"}, {"VK netto", "5"}}),
      z({{"SKU", ""}, {"Artikelnr.", "A-1"}, {"Artikel", "Artikel A-1"}, {"Variante", "Blau"}, {"EAN", "4006381333931"}}),
      z({{"SKU", "B-7-DEF"}, {"Artikel", "Artikel B-7"}, {"USt-Satz", "7"}}),
      z({{"SKU", "B-7-DEF"}, {"Artikel", "Artikel B-7"}, {"Merkmale", "Farbe"}}),
      z({{"SKU", "B-7-DEF"}, {"Artikel", "Artikel B-7"}, {"Versandart", "DHL Paket"}}),
      z({{"SKU", "B-7-DEF"}, {"Artikel", "Artikel B-7"}, {"Mindestbestand", "-1"}}),
      z({{"SKU", "B-7-DEF"}, {"Artikel", "Artikel B-7"}, {"Versandart", "keine"}}),
  };
  const int64_t id = r.StartAnalysis("products", "a.ods", "", true, false, di::Spalten("products"), zeilen, 0);
  auto s = r.Get(id);
  EXPECT_EQ(s.Rows[0].Label, "automatische SKU (ART-NNNN)");
  EXPECT_EQ(s.Rows[2].Label, "A-1-2");
  EXPECT_EQ(s.Rows[2].Message, "neue Variante zu A-1: Rot");
  // The SKU cell is empty, yet the row is an update: article A-1 already has a variant with the
  // suffix "Blau".
  EXPECT_EQ(s.Rows[3].Status, "update");
  EXPECT_EQ(s.Rows[4].Message, "Artikel B-7 – geändert: USt-Satz");
  EXPECT_EQ(s.Rows[5].Message, "Merkmale: „Farbe“ – bitte als „Merkmal: Wert“ angeben");
  EXPECT_EQ(s.Rows[6].Message, "Versandart \"DHL Paket\" ist nicht eingerichtet");
  EXPECT_EQ(s.Rows[7].Message, "Spalte „Mindestbestand“: «-1» ist negativ.");
  // The same SKU once more: its first row's change would be undone.
  EXPECT_EQ(s.Rows[8].Message, "SKU B-7-DEF steht bereits in Zeile 6.");
  auto c = r.Commit(id);
  EXPECT_EQ(c.Counts["create"], 3);
  EXPECT_EQ(c.Counts["update"], 2);
  auto neu = db.queryRow("SELECT p.`tax_rate`, p.`type`, p.`track_stock`, p.`is_active`, v.`sku` FROM `products` p "
                         "JOIN `product_variants` v ON v.`product_id` = p.`id` AND v.`is_default` = 1 WHERE p.`sku` = "
                         "'ART-0042'");
  // The row had nothing but a name. Rate, type and stock keeping are defaults, and the default
  // variant takes the article's number with "-DEF" added.
  EXPECT_DOUBLE_EQ(neu.get<double>(0), 19);
  EXPECT_EQ(neu.get<std::string>(1), "physical");
  EXPECT_TRUE(neu.get<bool>(2));
  EXPECT_EQ(neu.get<std::string>(4), "ART-0042-DEF");
  auto x = db.queryRow("SELECT p.`price_net`, p.`price_gross`, v.`sku` FROM `products` p JOIN `product_variants` v ON "
                       "v.`product_id` = p.`id` WHERE p.`sku` = 'X-100'");
  // The file gave X-100-DEF and no article number. The article got X-100, the SKU without its
  // suffix. The gross price follows from the net price at 19 %: 12.5 × 1.19 = 14.875, kept with
  // three decimals.
  EXPECT_DOUBLE_EQ(x.get<double>(0), 12.5);
  EXPECT_DOUBLE_EQ(x.get<double>(1), 14.875);
  EXPECT_EQ(x.get<std::string>(2), "X-100-DEF");
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `product_variants` WHERE `sku` = 'A-1-2' AND `product_id` = ?",
                           {a1.id}),
            1);
  EXPECT_EQ(db.queryRow("SELECT `ean` FROM `product_variants` WHERE `sku` = 'A-1-BLAU'").get<std::string>(0),
            "4006381333931");
  auto b7 = db.queryRow("SELECT `tax_rate`, `price_net`, `price_gross` FROM `products` WHERE `id` = ?", {b.id});
  // The row changed the rate alone. The net price of 10 stays, and the gross price is worked out
  // again with 7 %: 10 × 1.07 = 10.7.
  EXPECT_DOUBLE_EQ(b7.get<double>(0), 7);
  EXPECT_DOUBLE_EQ(b7.get<double>(1), 10);
  EXPECT_DOUBLE_EQ(b7.get<double>(2), 10.7);
  // The next new variant of A-1 skips the number now taken.
  const int64_t id2 = r.StartAnalysis("products", "a.ods", "", true, false, di::Spalten("products"),
                                      {z({{"SKU", ""}, {"Artikelnr.", "A-1"}, {"Artikel", "Artikel A-1"}, {"Variante", "Grün"}})}, 0);
  EXPECT_EQ(r.Get(id2).Rows[0].Label, "A-1-3");
}

// The database refuses rows of `tabelle` whose `spalte` is `wert`.
void einfuegenAbweisen(const db::DB& db, const std::string& tabelle, const std::string& spalte,
                       const std::string& wert, const std::string& text) {
  // The trigger has a fixed name, so a database can hold one of them at a time. Table, column,
  // value and text are put into the statement as they are and must not contain quotes.
  const std::string kopf = "CREATE TRIGGER `t_kaputt` BEFORE INSERT ON `" + tabelle + "` ";
  // The two databases need different syntax for the same effect. In both, the failing INSERT is
  // undone and the transaction stays open, so earlier writes of the row remain until the import
  // itself takes them back. That is what the cases with this trigger test.
  if (db.isSQLite())
    db.exec(kopf + "WHEN NEW.`" + spalte + "` = '" + wert + "' BEGIN SELECT RAISE(ABORT, '" + text + "'); END");
  else
    db.exec(kopf + "FOR EACH ROW IF NEW.`" + spalte + "` = '" + wert + "' THEN SIGNAL SQLSTATE '45000' SET " +
            "MESSAGE_TEXT = '" + text + "'; END IF");
}

// Customer rows share a transaction: a row failing after its first writes
// is undone alone, the rows around it are written, a number twice in the
// file is refused in its second row (the first row's customer is kept), and a row without number
// (drawn alone) is followed by rows that still find their customers.
void kundenStueckweise(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  r.CustomerBetriebID = neuerBetrieb(db, "A GmbH");
  r.CustomerPrefix = "K";
  r.CustomerDigits = 5;
  // The address of one row is refused by the database, after its customer
  // and its debitor account were written.
  einfuegenAbweisen(db, "customer_addresses", "city", "Kaputtstadt", "Ort abgelehnt");
  std::vector<di::Zeile> kunden = {z({{"Kundennr.", "S-1"}, {"Firma", "Erste"}, {"Ort", "Köln"}}),
                                   z({{"Kundennr.", "S-2"}, {"Firma", "Zweite"}, {"Ort", "Kaputtstadt"}}),
                                   z({{"Kundennr.", "S-3"}, {"Firma", "Dritte"}}),
                                   z({{"Kundennr.", "S-1"}, {"Firma", "Erste neu"}}),
                                   z({{"Kundennr.", ""}, {"Firma", "Ohne Nummer"}}),
                                   z({{"Kundennr.", "S-3"}, {"Firma", "Dritte neu"}}),
                                   z({{"Kundennr.", "S-6"}, {"Firma", "Sechste"}, {"Straße", "Hauptstraße"},
                                      {"PLZ", "53111"}, {"Ort", "Bonn"}}),
                                   z({{"Kundennr.", "S-4"}, {"Firma", "Vierte"}, {"Debitorennr.", "10004"}}),
                                   z({{"Kundennr.", "S-5"}, {"Vorname", "Eva"}, {"Nachname", "Fünf"}})};
  const int64_t id = r.StartAnalysis("customers", "k.ods", "", true, false, listenexport::CustomerExportHeaders, kunden, 0);
  auto c = r.Commit(id);
  EXPECT_EQ(c.Counts["create"], 6);
  EXPECT_EQ(c.Counts["update"], 0);
  // What the database said ("Ort abgelehnt") stays out of the result; the user sees a general text
  // that points to the log. The repeated numbers name the line that used them first.
  const std::vector<std::string> fehler = {"Zeile 3: interner Fehler (Einzelheiten im Protokoll)",
                                           "Zeile 5: Kundennummer S-1 steht bereits in Zeile 2.",
                                           "Zeile 7: Kundennummer S-3 steht bereits in Zeile 4."};
  EXPECT_EQ(c.Errors, fehler);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers` WHERE `customer_number` = 'S-2'"), 0);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers`"), 6);
  // Debitor numbers in the order of the rows, the undone row's number given
  // again, a number of the file not given twice; each account named after
  // its customer.
  std::map<std::string, std::string> debitoren;
  // The inner join drops customers without an account, so the size of 6 checked below also says
  // that none of them lacks one.
  for (const auto& row : db.query("SELECT c.`customer_number`, c.`debitor_number`, a.`name` FROM `customers` c JOIN "
                                  "`chart_of_accounts` a ON a.`id` = c.`debitor_account_id`"))
    debitoren[row.get<std::string>(0)] = row.get<std::string>(1) + " " + row.get<std::string>(2);
  EXPECT_EQ(debitoren["S-1"], "10000 Debitor 10000 – Erste");
  EXPECT_EQ(debitoren["S-3"], "10001 Debitor 10001 – Dritte");
  EXPECT_EQ(debitoren["S-6"], "10003 Debitor 10003 – Sechste");
  EXPECT_EQ(debitoren["S-4"], "10004 Debitor 10004 – Vierte");
  // 10004 came from the file with S-4, so the next assigned number skips to 10005. For a person
  // the account is named after first and last name.
  EXPECT_EQ(debitoren["S-5"], "10005 Debitor 10005 – Eva Fünf");
  EXPECT_EQ(debitoren.size(), 6u);
  // The addresses of the written customers are checked in the same commit.
  auto pruefung = db.queryRow("SELECT `check_status`, `check_note` FROM `customer_addresses` WHERE `city` = 'Bonn'");
  // The street in this row has no house number. The customer is written all the same, and the
  // address carries a mark and the reason for a later look.
  EXPECT_EQ(pruefung.get<std::string>(0), "pruefen");
  EXPECT_EQ(pruefung.get<std::string>(1), "Hausnummer fehlt");
  // The names are those of the first rows; had the repeated rows been applied, "Erste neu" and
  // "Dritte neu" would stand here and the count would be lower.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers` WHERE `company_name` IN ('Erste', 'Dritte', "
                               "'Ohne Nummer')"),
            3);
  // Every written customer has its debitor account, the undone row none.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `name` LIKE 'Debitor %'"), 6);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_addresses` WHERE `city` = 'Köln'"), 1);
  EXPECT_EQ(testutil::zeilen(db, "import_commit_rows"), 0);

  // The preview finds customers as the database compares numbers: MariaDB's
  // collation ignores case, SQLite's does not.
  const int64_t v = r.StartAnalysis("customers", "k.ods", "", true, false, listenexport::CustomerExportHeaders,
                                    {z({{"Kundennr.", "s-1"}, {"Firma", "Klein"}}),
                                     z({{"Kundennr.", "S-3"}, {"Firma", "Dritte"}}),
                                     z({{"Kundennr.", "S-9"}, {"Firma", "Neu"}})},
                                    0);
  auto s = r.Get(v);
  EXPECT_EQ(s.Rows[0].Status, db.isSQLite() ? "create" : "update");
  EXPECT_EQ(s.Rows[1].Status, "update");
  EXPECT_EQ(s.Rows[2].Status, "create");
  r.Discard(v);
}

// Every column of a row but its keys and times, as text ("∅" for NULL).
std::map<std::string, std::string> spaltenOhneSchluessel(const db::Row& r, std::initializer_list<const char*> ohne) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < r.size(); ++i) {
    const std::string& name = r.columns()[i];
    // Time stamps differ between two runs, and the columns named in `ohne` are bound to differ
    // between two records. What is left can be compared directly.
    if (endsWith(name, "_at") || std::any_of(ohne.begin(), ohne.end(), [&](const char* o) { return name == o; }))
      continue;
    // The sign for NULL keeps it apart from an empty text, so a column that is NULL on one side
    // and "" on the other counts as a difference.
    out[name] = r.at(i).isNull() ? "∅" : r.at(i).asString();
  }
  return out;
}

// New customers of plain rows are collected and written together, their
// addresses checked before they are written: customers, accounts and
// addresses as the same rows give when each is written alone and checked
// afterwards; a re-check of the stored addresses finds nothing to change.
void kundenGesammelt(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  r.CustomerBetriebID = neuerBetrieb(db, "A GmbH");
  // The cases are lists of pairs because they are used twice: as rows of a file, and field by
  // field for the rows written alone. The position in the list matters, since the loops below
  // number the customers by it and expect two addresses for case 3 and none for case 6.
  const std::vector<std::vector<std::pair<std::string, std::string>>> faelle = {
      {{"Firma", "Sauber"}, {"Straße", "Hauptstraße 12a"}, {"PLZ", "53111"}, {"Ort", "Bonn"}},
      {{"Firma", "Klein"}, {"Straße", "hauptstr. 5"}, {"PLZ", " 10115"}, {"Ort", "berlin"}, {"Land", "de"}},
      {{"Vorname", "Eva"}, {"Nachname", "Ohne"}, {"Straße", "Am Markt"}, {"PLZ", "50667"}, {"Ort", "Köln"}},
      {{"Firma", "Liefer"}, {"Ort", "Bonn"}, {"Liefer-Nachname", "Lager"}, {"Lieferstraße", "Weg 3/1"},
       {"Liefer-PLZ", "1234"}, {"Lieferland", "AT"}},
      {{"Firma", "Nur Lieferfirma"}, {"Lieferfirma", "Andere"}},
      {{"Firma", "Zusatz"}, {"Adresszusatz", "c/o X"}, {"Straße", "Straße 12 b"}, {"Ort", "Bonn"},
       {"E-Mail", "z@example.test"}, {"Zahlungsziel (Tage)", "30"}, {"Aktiv", "nein"}},
      {{"Firma", "Ohne Anschrift"}, {"Telefon", "0228 1"}},
  };
  // The collected rows with a row written alone among them (a debitor
  // number of the file) and a number twice (the second row is refused).
  std::vector<di::Zeile> datei;
  for (size_t i = 0; i < faelle.size(); ++i) {
    di::Zeile zeile(faelle[i].begin(), faelle[i].end());
    zeile["Kundennr."] = "G-" + std::to_string(i);
    datei.push_back(zeile);
    if (i == 2) datei.push_back(z({{"Kundennr.", "G-X"}, {"Firma", "Eigene Nummer"}, {"Debitorennr.", "10050"}}));
  }
  datei.push_back(z({{"Kundennr.", "G-0"}, {"Firma", "Sauber neu"}, {"Ort", "Bonn"}}));
  const int64_t id = r.StartAnalysis("customers", "k.ods", "", true, false, listenexport::CustomerExportHeaders, datei, 0);
  auto c = r.Commit(id);
  EXPECT_EQ(c.Errors, std::vector<std::string>{"Zeile 10: Kundennummer G-0 steht bereits in Zeile 2."});
  // Seven cases and G-X are created. The repeated G-0 adds neither a create nor an update.
  EXPECT_EQ(c.Counts["create"], int64_t(faelle.size()) + 1);
  EXPECT_EQ(c.Counts["update"], 0);
  EXPECT_EQ(db.queryRow("SELECT `company_name` FROM `customers` WHERE `customer_number` = 'G-0'").get<std::string>(0),
            "Sauber");
  // The number given in the file is kept although rows with assigned numbers stand before and
  // behind it.
  EXPECT_EQ(db.queryRow("SELECT `debitor_number` FROM `customers` WHERE `customer_number` = 'G-X'").get<std::string>(0),
            "10050");

  // The same rows, each written alone.
  betriebe::CustomerRepository kunden(db, &u.nummern);
  for (size_t i = 0; i < faelle.size(); ++i) {
    betriebe::CustomerImportRow zeile;
    // The table pairs a heading with a pointer to the member it fills. For every heading the loop
    // looks for a matching cell of the case and stores its text through that pointer. A heading
    // misspelt in a case would be passed over without an error.
    for (const auto& [spalte, feld] : betriebe::customerImportSpalten())
      for (const auto& [name, wert] : faelle[i])
        if (name == spalte) zeile.*feld = wert;
    zeile.Number = "E-" + std::to_string(i);
    // These customers get numbers beginning with "E-", so case i exists twice: as G-i, collected
    // by the import, and as E-i, written alone.
    EXPECT_EQ(kunden.CommitCustomerRow(r.CustomerBetriebID, "K", 5, zeile, betriebe::BetriebFreigabe::Alle()).Status,
              "create");
  }
  auto kundeVon = [&](const std::string& nr) {
    return db.queryRow("SELECT * FROM `customers` WHERE `customer_number` = ?", {nr});
  };
  auto anschriftenVon = [&](int64_t kunde) {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& a : db.query("SELECT * FROM `customer_addresses` WHERE `customer_id` = ? ORDER BY `id`", {kunde}))
      out.push_back(spaltenOhneSchluessel(a, {"id", "customer_id"}));
    return out;
  };
  auto kontoname = [&](const db::Row& k) {
    const std::string name =
        db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `id` = ?", {k.get<int64_t>("debitor_account_id")})
            .get<std::string>(0);
    // "Debitor " is eight characters long, so the search starts at the number and finds the blank
    // behind it. "Debitor 10000 – Erste" gives " – Erste", whatever the length of the number.
    return name.substr(name.find(' ', 8));  // without "Debitor <number>"
  };
  // Compares the twins of cases 1 to 6: the customer record, the name of the account without its
  // number, and the addresses in the order they were stored.
  for (size_t i = 1; i < faelle.size(); ++i) {
    SCOPED_TRACE(i);
    const db::Row g = kundeVon("G-" + std::to_string(i)), e = kundeVon("E-" + std::to_string(i));
    // Number, debitor number and the two ids have to differ between the twins and are left out;
    // any other column that differs is an error in one of the two ways of writing.
    const std::initializer_list<const char*> schluessel = {"id", "customer_number", "debitor_number",
                                                           "debitor_account_id"};
    EXPECT_EQ(spaltenOhneSchluessel(g, schluessel), spaltenOhneSchluessel(e, schluessel));
    EXPECT_EQ(kontoname(g), kontoname(e));
    const auto ga = anschriftenVon(g.get<int64_t>("id"));
    EXPECT_EQ(ga, anschriftenVon(e.get<int64_t>("id")));
    // Case 6 has no address cell and gets no address. Case 3 has a main and a delivery address,
    // and the remaining cases have one.
    EXPECT_EQ(ga.size(), i == 6 ? 0u : i == 3 ? 2u : 1u);
  }
  // The cases show what they are for: one address cleaned, one noted.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customer_addresses` a JOIN `customers` c ON c.`id` = "
                               "a.`customer_id` WHERE c.`customer_number` = 'G-1' AND a.`country` = 'DE' AND "
                               "a.`check_status` IS NULL"),
            1);
  EXPECT_EQ(db.queryRow("SELECT a.`check_note` FROM `customer_addresses` a JOIN `customers` c ON c.`id` = "
                        "a.`customer_id` WHERE c.`customer_number` = 'G-2'")
                .get<std::string>(0),
            "Hausnummer fehlt");
  const auto z = kunden.AnschriftenBestandPruefen();
  // Makes sure that the re-check looked at addresses at all. Without it the zero in the next line
  // would also hold for an empty table.
  EXPECT_GT(z.Geprueft, 0);
  EXPECT_EQ(z.Bereinigt + z.Markiert + z.Erledigt, 0);
}

// A number the row's check cleans of a stray character is the customer's
// number for the rows after it, also after their chunk was taken back by a
// later row and written again (MariaDB gives the customer a new id then).
void kundenNummerBereinigt(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  einfuegenAbweisen(db, "customer_addresses", "city", "Kaputtstadt", "Ort abgelehnt");
  // As read, the first two numbers differ by a control character, so the second row is not refused
  // as a repetition. Once the first is cleaned both are "Z-1", and the second row has to update
  // the customer the first one created. The third row fails in the database and forces the rows
  // before it to be written again.
  const int64_t id = r.StartAnalysis("customers", "k.ods", "", true, false, listenexport::CustomerExportHeaders,
                                     {z({{"Kundennr.", "Z-1\x07"}, {"Firma", "Erst"}}),
                                      z({{"Kundennr.", "Z-1"}, {"Firma", "Dann"}, {"Telefon", "0228 1"}}),
                                      z({{"Kundennr.", "Z-2"}, {"Firma", "Kaputt"}, {"Ort", "Kaputtstadt"}})},
                                     0);
  auto c = r.Commit(id);
  // The counts have to be those of one pass. Rows that were taken back and written a second time
  // are not counted twice.
  EXPECT_EQ(c.Counts["create"], 1);
  EXPECT_EQ(c.Counts["update"], 1);
  EXPECT_EQ(c.Errors.size(), 1u);
  auto k = db.queryRow("SELECT `company_name`, `phone` FROM `customers` WHERE `customer_number` = 'Z-1'");
  // The company from the second row shows that its update was applied again after the chunk had
  // been taken back.
  EXPECT_EQ(k.get<std::string>(0), "Dann");
  EXPECT_EQ(k.get<std::string>(1), "0228 1");
  EXPECT_EQ(testutil::zeilen(db, "customers"), 1);
}

// Article rows share a transaction: a row refused by the database after its
// article was written takes the chunk back, the rows before it are written
// again and the row leaves nothing; an update (written alone) is followed by
// rows that still find the articles of the chunk before it.
void artikelStueckweise(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  neuerArtikel(db, "S-1");  // net 10, rate 19
  einfuegenAbweisen(db, "product_variants", "sku", "B-2-DEF", "Variante abgelehnt");
  // Builds the row of a new article or variant. Without a variant name the SKU ends in "-DEF" and
  // describes the article itself; with "Rot" it becomes "B-1-Rot".
  auto neu = [](const std::string& nr, const std::string& variante, const std::string& vk) {
    return z({{"SKU", nr + "-" + (variante.empty() ? "DEF" : variante)}, {"Artikelnr.", nr}, {"Artikel", "Artikel " + nr},
              {"Variante", variante}, {"VK netto", vk}});
  };
  const std::vector<di::Zeile> zeilen = {neu("B-1", "", "10"),
                                         neu("B-1", "Rot", "11"),
                                         neu("B-2", "", "10"),
                                         neu("B-3", "", "20"),
                                         neu("B-1", "Blau", "12"),
                                         z({{"SKU", "S-1-DEF"}, {"VK netto", "15"}}),
                                         neu("B-3", "Rot", "21"),
                                         z({{"SKU", "C-1-DEF"}, {"Artikelnr.", "C-1"}, {"Artikel", ""}})};
  const int64_t id = r.StartAnalysis("products", "a.ods", "", true, false, di::Spalten("products"), zeilen, 0);
  auto c = r.Commit(id);
  // Two articles and three variants are created: B-1, B-1-Rot, B-3, B-1-Blau and B-3-Rot.
  EXPECT_EQ(c.Counts["create"], 5);
  EXPECT_EQ(c.Counts["update"], 1);
  ASSERT_EQ(c.Errors.size(), 2u);
  EXPECT_EQ(c.Errors[0], "Zeile 4: interner Fehler (Einzelheiten im Protokoll)");
  EXPECT_EQ(c.Errors[1], "Zeile 9: Artikel-Name fehlt.");
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `products` WHERE `sku` = 'B-2'"), 0);
  // S-1, B-1 and B-3. The article of B-2 was already written when its variant failed and must have
  // gone with it.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `products`"), 3);
  // For every article the flag for variants has to agree with their actual number, and exactly one
  // variant is the default. B-1 has the default, Rot and Blau; S-1 has its default alone and no
  // flag.
  for (const auto& [nr, varianten] : std::vector<std::pair<std::string, int64_t>>{{"B-1", 3}, {"B-3", 2}, {"S-1", 1}}) {
    auto p = db.queryRow("SELECT p.`has_variants`, COUNT(v.`id`), SUM(v.`is_default`) FROM `products` p JOIN "
                         "`product_variants` v ON v.`product_id` = p.`id` WHERE p.`sku` = ? GROUP BY p.`id`, "
                         "p.`has_variants`",
                         {nr});
    EXPECT_EQ(p.get<int64_t>(0), varianten > 1 ? 1 : 0) << nr;
    EXPECT_EQ(p.get<int64_t>(1), varianten) << nr;
    EXPECT_EQ(p.get<int64_t>(2), 1) << nr;
  }
  auto rot = db.queryRow("SELECT v.`price_net`, v.`price_gross`, v.`name_suffix` FROM `product_variants` v WHERE "
                         "v.`sku` = 'B-3-Rot'");
  // A variant keeps a price of its own beside that of its article: 21 × 1.19 = 24.99 here, and 20
  // × 1.19 = 23.8 for B-3 itself below.
  EXPECT_DOUBLE_EQ(rot.get<double>(0), 21);
  EXPECT_DOUBLE_EQ(rot.get<double>(1), 24.99);
  EXPECT_EQ(rot.get<std::string>(2), "Rot");
  auto b3 = db.queryRow("SELECT `price_net`, `price_gross`, `tax_rate` FROM `products` WHERE `sku` = 'B-3'");
  EXPECT_DOUBLE_EQ(b3.get<double>(0), 20);
  EXPECT_DOUBLE_EQ(b3.get<double>(1), 23.8);
  EXPECT_DOUBLE_EQ(b3.get<double>(2), 19);
  // This row had neither a name nor an article number. An update does without the name, whereas
  // the new article C-1 was refused for lacking it.
  EXPECT_DOUBLE_EQ(db.queryRow("SELECT `price_net` FROM `products` WHERE `sku` = 'S-1'").get<double>(0), 15);
  EXPECT_EQ(testutil::zeilen(db, "import_commit_rows"), 0);
}

// A tax rate that cannot be looked up refuses the row: stored without its
// rate's id, the article would be priced as if it had none.
void steuersatzUnlesbar(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const std::vector<di::Zeile> zeilen = {
      z({{"SKU", "T-1-DEF"}, {"Artikelnr.", "T-1"}, {"Artikel", "Artikel T-1"}, {"USt-Satz", "7"}, {"VK netto", "10"}})};
  // With the table gone under this name, looking up a rate fails with a database error. That is a
  // different matter from a rate that is simply not found.
  db.exec("ALTER TABLE `tax_rates` RENAME TO `tax_rates_weg`");
  std::vector<std::string> fehler;
  // The error is caught and returned as text, so the table gets its name back in the next
  // statement even if the import threw.
  const std::string abbruch = testutil::fehlerText([&] {
    const int64_t id = r.StartAnalysis("products", "a.ods", "", true, false, di::Spalten("products"), zeilen, 0);
    fehler = r.Commit(id).Errors;
  });
  db.exec("ALTER TABLE `tax_rates_weg` RENAME TO `tax_rates`");
  // Both ways out are accepted: the import stops with an error, or it refuses the single row. The
  // rule itself is in the next check: no article T-1 has been stored.
  EXPECT_TRUE(!abbruch.empty() || fehler.size() == 1u) << abbruch;
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `products` WHERE `sku` = 'T-1'"), 0);
}

// What the refused rows of the table below could have changed.
std::vector<std::string> stand(const db::DB& db) {
  std::vector<std::string> out;
  // Counts and sums serve as a fingerprint of the tables, and COALESCE gives 0 for an empty one. A
  // change is noticed only in a column that is summed here or in the number of rows, so a new case
  // that could alter another column needs that column added.
  for (const char* q :
       {"SELECT COUNT(*), COALESCE(SUM(`price_net`), 0), COALESCE(SUM(`tax_rate`), 0), "
        "COALESCE(SUM(`duration_months`), 0), COALESCE(SUM(`category_id`), 0) FROM `subscription_products`",
        "SELECT COUNT(*), COALESCE(SUM(`quantity`), 0), COALESCE(SUM(`price_net`), 0) FROM `subscriptions`",
        "SELECT COUNT(*) FROM `stock_movements`", "SELECT COALESCE(SUM(`cost_price`), 0) FROM `product_variants`",
        "SELECT COUNT(*), COALESCE(SUM(`price_net`), 0), COALESCE(SUM(`unit_id`), 0) FROM `products`",
        "SELECT COUNT(*), COALESCE(SUM(`sort`), 0) FROM `product_categories`",
        "SELECT COUNT(*), COALESCE(SUM(`credit_limit`), 0) FROM `customers`", "SELECT COUNT(*) FROM `contacts`"}) {
    const db::Row r = db.queryRow(q);
    std::string t;
    // The separator keeps neighbouring values apart; without it 1 and 23 would look the same as 12
    // and 3.
    for (size_t i = 0; i < r.size(); ++i) t += r.at(i).asString() + "|";
    out.push_back(t);
  }
  return out;
}

// One table of cells the import cannot take, across the kinds: the preview
// refuses the row with its column and value, the commit gives the same
// refusal for the same row, and nothing changes.
void schlechteZellen(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t a = neuerBetrieb(db, "A GmbH");
  r.DefaultBetriebID = r.CustomerBetriebID = a;
  r.CustomerPrefix = "K";
  r.CustomerDigits = 5;
  neuerKunde(db, "K-1", "Berger");
  neuesLager(db, "H");
  neuerArtikel(db, "B-7");
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `billing_period`) "
          "VALUES (?, 'ABO-1', 'Wartung', 10, 'month')",
          {a});
  // The stored order of 2 is part of the fingerprint, so the refused "zehn" would show if it were
  // taken as 0.
  db.exec("INSERT INTO `product_categories` (`name`, `slug`, `sort`) VALUES ('Werkzeug', 'werkzeug', 2)");
  // A complete and valid row. The subscription cases spoil one cell of it, so the message can only
  // refer to that cell.
  const di::Zeile abo = z({{"Abonr.", "S-1"}, {"Kundennr.", "K-1"}, {"Artikelnr.", "ABO-1"}, {"Beginn", "01.02.2026"}});
  // The row is taken by value, so the change affects the copy and the valid row can be used again
  // for the next case.
  auto mit = [](di::Zeile zeile, const std::string& k, const std::string& v) {
    zeile[k] = v;
    return zeile;
  };
  struct Schlecht {
    const char* entity;
    di::Zeile zeile;
    std::string meldung;
  } faelle[] = {
      {"subscription_products", z({{"Artikelnr.", "ABO-1"}, {"Bezeichnung", "Wartung"}, {"VK netto", "1.234,5x"}}),
       "Spalte „VK netto“: «1.234,5x» ist keine gültige Zahl."},
      {"subscription_products", z({{"Artikelnr.", "ABO-2"}, {"Bezeichnung", "Neu"}, {"VK netto", "12,3,4"}}),
       "Spalte „VK netto“: «12,3,4» ist keine gültige Zahl."},
      {"subscription_products", z({{"Artikelnr.", "ABO-1"}, {"Bezeichnung", "Wartung"}, {"USt-Satz", "19 Prozent"}}),
       "Spalte „USt-Satz“: «19 Prozent» ist keine gültige Zahl."},
      {"subscription_products", z({{"Artikelnr.", "ABO-1"}, {"Bezeichnung", "Wartung"}, {"Laufzeit (Monate)", "zwölf"}}),
       "Spalte „Laufzeit (Monate)“: «zwölf» ist keine gültige Zahl."},
      {"subscription_products", z({{"Artikelnr.", "ABO-1"}, {"Bezeichnung", "Wartung"}, {"Laufzeit (Monate)", "-5"}}),
       "Spalte „Laufzeit (Monate)“: «-5» ist negativ."},
      {"subscription_products", z({{"Artikelnr.", "ABO-1"}, {"Bezeichnung", "Wartung"}, {"VK netto", "5 kg"}}),
       "Spalte „VK netto“: «5 kg» passt nicht zur Spalte (falsche Einheit)."},
      {"subscription_products", z({{"Artikelnr.", "ABO-1"}, {"Bezeichnung", "Wartung"}, {"Kategorie", "Gibt es nicht"}}),
       "Kategorie „Gibt es nicht“ ist im gewählten Betrieb nicht angelegt – der Abo-Produkte-Import legt keine "
       "Kategorien an."},
      {"subscriptions", mit(abo, "Menge", "1e20"), "Spalte „Menge“: «1e20» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      {"subscriptions", mit(abo, "Preis netto (individuell)", "100000000000000"),
       "Spalte „Preis netto (individuell)“: Der Betrag ist zu groß (höchstens 9.999.999.999,99 €)."},
      {"subscriptions", mit(abo, "Preis netto (individuell)", "1.234,5x"),
       "Spalte „Preis netto (individuell)“: «1.234,5x» ist keine gültige Zahl."},
      {"subscriptions", mit(abo, "Beginn", "31.02.2026"), "Spalte „Beginn“: «31.02.2026» ist kein gültiges Datum (TT.MM.JJJJ)."},
      {"subscriptions", mit(abo, "Rhythmus", "täglich"),
       "Unbekannter Rhythmus „täglich“ (erlaubt: wöchentlich, zweiwöchentlich, monatlich, zweimonatlich, "
       "quartalsweise, halbjährlich, jährlich)."},
      {"stock", z({{"SKU", "B-7-DEF"}, {"Lager", "Lager H"}, {"Bestand", "5"}, {"EK netto", "1.234,5x"}}),
       "Spalte „EK netto“: «1.234,5x» ist keine gültige Zahl."},
      {"stock", z({{"SKU", "B-7-DEF"}, {"Lager", "Lager H"}, {"Bestand", "1e20"}}),
       "Spalte „Bestand“: «1e20» ist keine gültige Zahl (bitte ohne Exponent angeben)."},
      {"stock", z({{"SKU", "B-7-DEF"}, {"Lager", "Lager H"}, {"Bestand", "10000000000"}}),
       "Spalte „Bestand“: Die Menge ist zu groß (höchstens 999.999.999,9999)."},
      {"product_categories", z({{"Kategorie", "Werkzeug"}, {"Sortierung", "zehn"}}),
       "Spalte „Sortierung“: «zehn» ist keine gültige Zahl."},
      {"products", z({{"SKU", "B-7-DEF"}, {"Artikel", "Artikel B-7"}, {"VK netto", "1.234,5x"}}),
       "Spalte „VK netto“: «1.234,5x» ist keine gültige Zahl."},
      {"products", z({{"SKU", "B-7-DEF"}, {"Artikel", "Artikel B-7"}, {"Einheit", "Fass"}}),
       "Einheit „Fass“ ist nicht angelegt"},
      {"customers", z({{"Kundennr.", "K-1"}, {"Firma", "Berger"}, {"Kreditlimit", "1.234,5x"}}),
       "Spalte „Kreditlimit“: «1.234,5x» ist keine gültige Zahl."},
      {"customers", z({{"Kundennr.", "K-7"}, {"Firma", ""}}), "Weder Name noch Firma angegeben."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.meldung);
    // Taken before the analysis, so the comparison at the end covers the preview as well as the
    // commit.
    const auto vorher = stand(db);
    const int64_t id = r.StartAnalysis(f.entity, "f.ods", "", true, false, di::Spalten(f.entity), {f.zeile}, 0);
    const auto s = r.Get(id);
    EXPECT_EQ(s.Rows[0].Status, "error");
    EXPECT_EQ(s.Rows[0].Message, f.meldung);
    EXPECT_EQ(r.Commit(id).Errors, std::vector<std::string>{"Zeile 2: " + f.meldung});
    EXPECT_EQ(stand(db), vorher);
  }

  // The same key twice in one file: the second row is refused, in the
  // preview and at commit, and the first row's record stays as it gave it.
  struct Doppelt {
    const char* entity;
    std::vector<di::Zeile> zeilen;
    std::string meldung;
  } doppelt[] = {
      {"customers",
       {z({{"Kundennr.", "K00101"}, {"Firma", "Erste"}, {"E-Mail", "a@example.test"}}),
        z({{"Kundennr.", "K00101"}, {"Firma", "Zweite"}, {"E-Mail", "b@example.test"}})},
       "Kundennummer K00101 steht bereits in Zeile 2."},
      {"contacts",
       {z({{"Kontaktnr.", "KT-5"}, {"Nachname", "Erste"}}), z({{"Kontaktnr.", "KT-5"}, {"Nachname", "Zweite"}})},
       "Kontaktnummer KT-5 steht bereits in Zeile 2."},
      {"subscriptions", {abo, mit(abo, "Menge", "3")}, "Abonummer S-1 steht bereits in Zeile 2."},
      {"products",
       {z({{"SKU", "N-1"}, {"Artikel", "Erste"}}), z({{"SKU", "N-1"}, {"Artikel", "Zweite"}})},
       "SKU N-1 steht bereits in Zeile 2."},
  };
  // The rows of a pair differ in a cell that is read back after the loop. The first row must pass
  // the preview, so that the error of the second one comes from the repetition alone.
  for (const auto& f : doppelt) {
    SCOPED_TRACE(f.meldung);
    const int64_t id = r.StartAnalysis(f.entity, "f.ods", "", true, false, di::Spalten(f.entity), f.zeilen, 0);
    const auto s = r.Get(id);
    EXPECT_NE(s.Rows[0].Status, "error") << s.Rows[0].Message;
    EXPECT_EQ(s.Rows[1].Message, f.meldung);
    EXPECT_EQ(r.Commit(id).Errors, std::vector<std::string>{"Zeile 3: " + f.meldung});
  }
  EXPECT_EQ(db.queryRow("SELECT `company_name`, `email` FROM `customers` WHERE `customer_number` = 'K00101'").get<std::string>(1),
            "a@example.test");
  EXPECT_EQ(db.queryRow("SELECT `last_name` FROM `contacts` WHERE `contact_number` = 'KT-5'").get<std::string>(0), "Erste");
  // The first row has no "Menge" and gets 1; the refused second row asked for 3.
  EXPECT_DOUBLE_EQ(db.queryRow("SELECT `quantity` FROM `subscriptions` WHERE `subscription_number` = 'S-1'").get<double>(0), 1);
  EXPECT_EQ(db.queryRow("SELECT `name` FROM `products` WHERE `sku` = 'N-1'").get<std::string>(0), "Erste");
}

// A contact row without number is the stored contact of the same name,
// company and e-mail: updated, not created once more on every import.
void kontakteOhneNummer(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`, `email`) VALUES ('KT-1', "
          "'Lieferant AG', 'Max', 'Muster', 'max@lieferant.example')");
  // The first row writes "muster" and "MAX@" where the stored contact has "Muster" and "max@", so
  // the comparison has to ignore case. The second row differs in its e-mail address and is
  // therefore another contact.
  const std::vector<di::Zeile> zeilen = {
      z({{"Kontaktnr.", ""}, {"Vorname", "Max"}, {"Nachname", "muster"}, {"Firma", "Lieferant AG"},
         {"E-Mail", "MAX@lieferant.example"}, {"Telefon", "0228 1"}}),
      z({{"Kontaktnr.", ""}, {"Vorname", "Max"}, {"Nachname", "Muster"}, {"Firma", "Lieferant AG"},
         {"E-Mail", "anders@lieferant.example"}}),
  };
  // The second round imports the same file again. In the first round the second row creates a
  // contact, in the second it finds that contact, so the table stays at two.
  for (int runde = 1; runde <= 2; ++runde) {
    SCOPED_TRACE(runde);
    const int64_t id = r.StartAnalysis("contacts", "k.ods", "", true, false, di::Spalten("contacts"), zeilen, 0);
    const auto s = r.Get(id);
    EXPECT_EQ(s.Rows[0].Status, "update");
    EXPECT_EQ(s.Rows[0].Label, "KT-1");
    EXPECT_EQ(s.Rows[0].Message, "Lieferant AG – vorhanden, wird aktualisiert");
    EXPECT_EQ(s.Rows[1].Status, runde == 1 ? "create" : "update");
    const auto c = r.Commit(id);
    // The text behind << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(c.Errors.empty()) << c.Errors.front();
    EXPECT_EQ(testutil::zeilen(db, "contacts"), 2);
  }
  EXPECT_EQ(db.queryRow("SELECT `phone` FROM `contacts` WHERE `contact_number` = 'KT-1'").get<std::string>(0), "0228 1");
}

// A small file that claims a huge table, and an older program's CSV of
// 300.000 rows, are refused with the cap's message while they are read,
// in bounded memory; the cap itself still reads.
TEST(Importgrenze, GrosseDateienBeimLesenAbgelehnt) {
  // A sheet with a header and a single further row that is repeated 1,048,576 times with 16,384
  // cells. Written out it would have over 17 billion cells, so the limit has to take effect while
  // the repetitions are read and not afterwards.
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet><table:table>"
      "<table:table-row><table:table-cell><text:p>Kategorie</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"><text:p>x</text:p></table:table-cell></table:table-row>"
      "</table:table></office:spreadsheet></office:body></office:document-content>";
  const std::string ods = ziplimit::testzip::bauen(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false}, {"content.xml", content}});
  // The archive is tiny, so it cannot be refused for its own size; what it claims to contain has
  // to give it away.
  ASSERT_LT(ods.size(), 2000u);
  std::string csv = "Kundennummer;Firma\n";
  for (int i = 0; i < 300000; ++i) csv += "K" + std::to_string(i) + ";Firma " + std::to_string(i) + "\n";
  // Turns the outcome into a text the child process can report. A file that was accepted returns
  // "kein Fehler" and fails the comparison.
  auto fehler = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("kein Fehler");
  };
  // Measures a child that does nothing. The large CSV text already exists at this point and is
  // part of that figure, so the difference taken below is what the reading itself adds.
  const auto leer = testutil::imKind([] { return std::string(); }, std::chrono::seconds(60));
  const std::pair<const char*, std::function<void()>> dateien[] = {
      {"ODS", [&] { di::ParseUploadedODS(ods); }},
      {"CSV", [&] { di::ParseLegacyProfile("lexware", "customers", csv); }}};
  for (const auto& [name, lesen] : dateien) {
    SCOPED_TRACE(name);
    const auto k = testutil::imKind([&] { return fehler(lesen); }, std::chrono::seconds(60));
    // The report and the peak mean something only if the child came to its end within the time
    // allowed.
    ASSERT_TRUE(k.beendet);
    EXPECT_EQ(k.bericht, di::zuVieleZeilenText());
    EXPECT_LT(k.spitzeMiB() - leer.spitzeMiB(), 100) << k.spitzeMiB();
  }
  std::string grenze = "A;B\n";
  // Exactly as many rows as are allowed: this file must still be read. One more row, at the end of
  // the test, tips it over.
  for (int i = 0; i < di::kMaxImportZeilen; ++i) grenze += std::to_string(i) + ";x\n";
  EXPECT_EQ(di::ReadLegacyCSV(grenze, ';', "cp1252").second.size(), size_t(di::kMaxImportZeilen));
  // Empty lines are no rows: they count as nothing.
  EXPECT_EQ(di::ReadLegacyCSV(grenze + "\n;\n", ';', "cp1252").second.size(), size_t(di::kMaxImportZeilen));
  EXPECT_EQ(fehler([&] { di::ReadLegacyCSV(grenze + "x;y\n", ';', "cp1252"); }), di::zuVieleZeilenText());
}

// A text longer than the column it goes to is the row's error, naming the
// row, the column and the limit, in the preview as at commit, and never the
// database's; one at the limit is stored whole.
void zuLangeTexte(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t a = neuerBetrieb(db, "A GmbH");
  r.DefaultBetriebID = r.CustomerBetriebID = a;
  r.CustomerPrefix = "K";
  r.CustomerDigits = 5;
  // "Ö" takes two bytes in UTF-8. The limit is in characters, so 200 of them have to fit although
  // they are 400 bytes; a check that counted bytes would refuse them.
  auto text = [](int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += "Ö";
    return s;
  };
  // Names the column of the file and the table and column it ends up in. The two do not always
  // share a table: the street of a customer is held to the length set in `customer_addresses`.
  struct Fall {
    const char *entity, *spalte, *tabelle, *feld;
    di::Zeile zeile;
  } faelle[] = {
      {"customers", "Firma", "customers", "company_name", z({{"Kundennr.", "K-9"}})},
      {"customers", "Straße", "customer_addresses", "street", z({{"Kundennr.", "K-9"}, {"Firma", "Berger"}})},
      {"contacts", "Firma", "contacts", "company", z({{"Kontaktnr.", "L-1"}})},
      {"contacts", "Ort", "contacts", "city", z({{"Kontaktnr.", "L-1"}, {"Firma", "Holz AG"}})},
      {"products", "Artikel", "products", "name", z({{"SKU", "N-1"}})},
      {"product_categories", "Kategorie", "product_categories", "name", z({})},
      {"subscription_products", "Bezeichnung", "subscription_products", "name", z({{"Artikelnr.", "ABO-9"}})},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.entity) + " " + f.spalte);
    // The limit is read from the schema, so the test follows when a column is widened. A length of
    // 0 would mean that the column has none to test.
    const int64_t n = schema::Spaltenlaenge(f.tabelle, f.feld);
    ASSERT_GT(n, 0);
    const std::string meldung = "Spalte „" + std::string(f.spalte) + "“: höchstens " + std::to_string(n) + " Zeichen";
    di::Zeile zeile = f.zeile;
    // The rows are listed without the column under test, or with no cell at all; the text one
    // character over the limit is put in here.
    zeile[f.spalte] = text(n + 1);
    const auto vorher = stand(db);
    const int64_t id = r.StartAnalysis(f.entity, "f.ods", "", true, false, di::Spalten(f.entity), {zeile}, 0);
    const auto s = r.Get(id);
    EXPECT_EQ(s.Rows[0].Status, "error");
    EXPECT_EQ(s.Rows[0].Message, meldung);
    EXPECT_EQ(r.Commit(id).Errors, std::vector<std::string>{"Zeile 2: " + meldung});
    EXPECT_EQ(stand(db), vorher);
  }
  // At the limit: stored whole.
  const int64_t kunden = r.StartAnalysis("customers", "f.ods", "", true, false, di::Spalten("customers"),
                                         {z({{"Kundennr.", "K-9"}, {"Firma", text(200)}})}, 0);
  // K-9 and L-1 are still free, because the refused rows above stored nothing, so both imports
  // create a record.
  EXPECT_TRUE(r.Commit(kunden).Errors.empty());
  const int64_t kontakte = r.StartAnalysis("contacts", "f.ods", "", true, false, di::Spalten("contacts"),
                                           {z({{"Kontaktnr.", "L-1"}, {"Firma", text(200)}})}, 0);
  EXPECT_TRUE(r.Commit(kontakte).Errors.empty());
  // The texts above were built with a fixed 200. This confirms that 200 is the limit itself and
  // not merely a length below it.
  ASSERT_EQ(schema::Spaltenlaenge("customers", "company_name"), 200);
  ASSERT_EQ(schema::Spaltenlaenge("contacts", "company"), 200);
  // The comparison uses the full text, so a value that had been cut off would not be found.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `customers` WHERE `company_name` = ?", {text(200)}), 1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `contacts` WHERE `company` = ?", {text(200)}), 1);
}

// A cell is held to the rule of the column it goes to, as the form of that
// column holds it: an e-mail address, a VAT id with its check digit, a
// language, an IBAN, a country; the row's error names the column and the
// cell, in the preview as at commit, and nothing is stored.
void zellenNachIhrerRegel(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t a = neuerBetrieb(db, "A GmbH");
  r.DefaultBetriebID = r.CustomerBetriebID = a;
  r.CustomerPrefix = "K";
  r.CustomerDigits = 5;
  struct Fall {
    const char *entity, *spalte, *wert, *grund;
    di::Zeile zeile;
  } faelle[] = {
      {"customers", "E-Mail", "keine-mail", "ist keine gültige E-Mail-Adresse", z({{"Kundennr.", "K-9"}, {"Firma", "F"}})},
      {"customers", "Rechnungs-E-Mail", "rechnung@", "ist keine gültige E-Mail-Adresse",
       z({{"Kundennr.", "K-9"}, {"Firma", "F"}})},
      {"customers", "USt-IdNr.", "DE123", "ist keine gültige USt-IdNr.", z({{"Kundennr.", "K-9"}, {"Firma", "F"}})},
      {"customers", "Sprache", "klingonisch", "ist kein Sprachcode", z({{"Kundennr.", "K-9"}, {"Firma", "F"}})},
      {"customers", "Website", "javascript:alert(1)", "ist keine gültige Web-Adresse",
       z({{"Kundennr.", "K-9"}, {"Firma", "F"}})},
      {"contacts", "E-Mail", "keine-mail", "ist keine gültige E-Mail-Adresse", z({{"Kontaktnr.", "L-1"}, {"Firma", "F"}})},
      {"contacts", "IBAN", "DE00123", "ist keine gültige IBAN", z({{"Kontaktnr.", "L-1"}, {"Firma", "F"}})},
      {"contacts", "Land", "Atlantis", "ist kein Ländercode", z({{"Kontaktnr.", "L-1"}, {"Firma", "F"}})},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.entity) + " " + f.spalte);
    // The expected beginning: column, cell and reason. What may follow the reason is left open,
    // which is why the preview is compared with startsWith.
    const std::string meldung = "Spalte „" + std::string(f.spalte) + "“: «" + f.wert + "» " + f.grund;
    di::Zeile zeile = f.zeile;
    zeile[f.spalte] = f.wert;
    const auto vorher = stand(db);
    const int64_t id = r.StartAnalysis(f.entity, "f.ods", "", true, false, di::Spalten(f.entity), {zeile}, 0);
    const auto s = r.Get(id);
    EXPECT_EQ(s.Rows[0].Status, "error");
    EXPECT_TRUE(startsWith(s.Rows[0].Message, meldung)) << s.Rows[0].Message;
    const auto c = r.Commit(id);
    ASSERT_EQ(c.Errors.size(), 1u);
    // The commit is compared with the preview's actual text rather than with the expected
    // beginning, so both must agree to the last word.
    EXPECT_EQ(c.Errors[0], "Zeile 2: " + s.Rows[0].Message);
    EXPECT_EQ(stand(db), vorher);
  }
}

// A net price whose gross at the article's rate is past its column: the
// preview refuses the row as the commit does, for a new article, a changed
// one and a new variant alike, and nothing is stored.
void bruttoDarausVorschauWieCommit(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  neuerArtikel(db, "G-1");  // rate 19
  const int64_t vorher = testutil::zahl(db, "SELECT COUNT(*) FROM `product_variants`");
  // The net price of 9,000,000,000 fits its column, whose limit is 9,999,999,999.99. With 19 % it
  // becomes 10,710,000,000 gross and no longer does. The three rows take the three ways an article
  // is written: new, changed, and as a new variant.
  std::vector<di::Zeile> zeilen = {
      z({{"SKU", "G-NEU-DEF"}, {"Artikel", "Neu"}, {"VK netto", "9.000.000.000,00"}}),
      z({{"SKU", "G-1-DEF"}, {"Artikel", "Artikel G-1"}, {"VK netto", "9.000.000.000,00"}}),
      z({{"SKU", ""}, {"Artikelnr.", "G-1"}, {"Artikel", "Artikel G-1"}, {"Variante", "Rot"}, {"VK netto", "9.000.000.000,00"}}),
  };
  const int64_t id = r.StartAnalysis("products", "g.ods", "", true, false, di::Spalten("products"), zeilen, 0);
  const auto s = r.Get(id);
  ASSERT_EQ(s.Rows.size(), 3u);
  // All three ways have to give the same message, and it names the net price, because that is the
  // column the user filled in.
  for (const auto& zeile : s.Rows) {
    EXPECT_EQ(zeile.Status, "error") << zeile.Message;
    EXPECT_TRUE(startsWith(zeile.Message, "Spalte „VK netto“: Der Bruttopreis daraus")) << zeile.Message;
  }
  const auto c = r.Commit(id);
  ASSERT_EQ(c.Errors.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.Errors[i], "Zeile " + std::to_string(i + 2) + ": " + s.Rows[i].Message);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `product_variants`"), vorher);
  // G-1 was created with a small net price, so a price above 1000 could only come from one of the
  // refused rows.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `products` WHERE `price_net` > 1000"), 0);
}

// A named case for the list at the end. The name shows which case failed; the function gets
// nothing but a database and has to set up whatever else it needs.
struct Fall {
  const char* name;
  void (*f)(const db::DB&);
};
// A subscription product's VAT rate is one its business charges: the
// active rates of the business and those of all businesses, in the preview
// and again at the commit; a product keeps a retired rate it already has.
void aboSteuersaetze(const db::DB& db) {
  Umgebung u(db);
  auto& r = u.repo;
  const int64_t a = neuerBetrieb(db, "A GmbH");
  const int64_t b = neuerBetrieb(db, "B GmbH");
  r.DefaultBetriebID = a;
  // 13 % belongs to the other business and 10.7 % to this one. 16 % is filed under business 0,
  // which stands for all businesses, but is retired. The messages below list which rates remain
  // for "A GmbH".
  db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `is_active`) VALUES (?, 'B13', 'Nur B', 13, 1), "
          "(?, 'A107', 'Pauschal A', 10.7, 1), (0, 'ALT16', 'Alt', 16, 0)",
          {b, a});
  // This product already has the retired 16 %. Its row in the file leaves the rate empty and must
  // stay possible, while ABO-6 is refused when it asks for 16 anew.
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `tax_rate`) VALUES (?, "
          "'ABO-0007', 'Alt', 16)",
          {a});
  // The last member holds the status expected in the preview or, for a refused row, its message.
  // The comparison below picks the matching side of the row.
  struct Fall {
    const char *nummer, *satz, *vorschau;
  } const faelle[] = {
      {"ABO-1", "12,5", "„USt-Satz“: «12,5» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)."},
      {"ABO-2", "19", "create"},
      {"ABO-3", "7", "create"},
      {"ABO-4", "13", "„USt-Satz“: «13» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)."},
      {"ABO-5", "10,7", "create"},
      {"ABO-0007", "", "update"},
      {"ABO-6", "16", "„USt-Satz“: «16» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)."},
  };
  std::vector<di::Zeile> zeilen;
  for (const auto& f : faelle) zeilen.push_back(z({{"Artikelnr.", f.nummer}, {"Bezeichnung", "Plan"}, {"USt-Satz", f.satz}}));
  const int64_t id = r.StartAnalysis("subscription_products", "p.ods", "", true, false,
                                     di::Spalten("subscription_products"), zeilen, 0);
  const auto s = r.Get(id);
  for (size_t i = 0; i < std::size(faelle); ++i) {
    const auto& zeile = s.Rows[i];
    EXPECT_EQ(zeile.Status == "error" ? zeile.Message : zeile.Status, faelle[i].vorschau) << faelle[i].nummer;
  }
  // Retired between preview and commit: the commit holds the row to the
  // rates as they are then.
  db.exec("UPDATE `tax_rates` SET `is_active` = 0 WHERE `code` = 'A107'");
  const auto c = r.Commit(id);
  // ABO-5 was still a create in the preview. Its rate was retired afterwards, so ABO-2 and ABO-3
  // are left as creates and ABO-5 joins the three refusals.
  EXPECT_EQ(c.Counts.at("create"), 2);
  EXPECT_EQ(c.Counts.at("update"), 1);
  ASSERT_EQ(c.Errors.size(), 4u);
  EXPECT_EQ(c.Errors[2], "Zeile 6: „USt-Satz“: «10,7» ist kein eingerichteter Steuersatz (eingerichtet: 19, 7, 0 %).");
  auto satz = [&](const char* nr) {
    // The rate times 100 can be compared as a whole number: 19 gives 1900. For a number without a
    // product the sum is NULL and becomes -1, so a missing product is told apart from one at 0 %.
    return testutil::zahl(db, "SELECT COALESCE(SUM(`tax_rate` * 100), -1) FROM `subscription_products` WHERE "
                              "`article_number` = '" + std::string(nr) + "'");
  };
  EXPECT_EQ(satz("ABO-2"), 1900);
  EXPECT_EQ(satz("ABO-3"), 700);
  EXPECT_EQ(satz("ABO-0007"), 1600);
  for (const char* nr : {"ABO-1", "ABO-4", "ABO-5", "ABO-6"}) EXPECT_EQ(satz(nr), -1) << nr;
}

// Both tests below go through this list, so a new case has to be entered here to run on either
// database.
const Fall kFaelle[] = {{"analyseUndVorschau", analyseUndVorschau}, {"kategorien", kategorien},
                        {"bestand", bestand},                       {"aboProdukte", aboProdukte},
                        {"abos", abos},                             {"kontakteUndKunden", kontakteUndKunden},
                        {"wiederholteBestaetigung", wiederholteBestaetigung},
                        {"artikel", artikel},                       {"kundenStueckweise", kundenStueckweise},
                        {"artikelStueckweise", artikelStueckweise}, {"kundenGesammelt", kundenGesammelt},
                        {"kundenNummerBereinigt", kundenNummerBereinigt}, {"steuersatzUnlesbar", steuersatzUnlesbar},
                        {"schlechteZellen", schlechteZellen}, {"kontakteOhneNummer", kontakteOhneNummer},
                        {"zuLangeTexte", zuLangeTexte}, {"zellenNachIhrerRegel", zellenNachIhrerRegel},
                        {"bruttoDarausVorschauWieCommit", bruttoDarausVorschauWieCommit},
                        {"aboSteuersaetze", aboSteuersaetze}};

TEST(Importmaschine, SQLite) {
  for (const auto& fall : kFaelle) {
    SCOPED_TRACE(fall.name);
    // Created inside the loop, so every case starts on a database of its own. Numbers such as
    // K00002 or 10000 are expected literally and would shift if a case found the records of
    // another.
    Frisch f;
    fall.f(f.db);
  }
}

// Runs the same list on the second database, where the comparison of texts and the syntax of
// triggers differ. A case that depends on the database asks isSQLite() itself.
TEST(Importmaschine, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const auto& fall : kFaelle) {
    SCOPED_TRACE(fall.name);
    MariaFrisch m(srv);
    fall.f(m.db);
  }
}

}  // namespace
