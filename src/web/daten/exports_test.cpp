// The export and import pages through the router on both engines: the
// cards, downloads read back, uploads of every profile and their refusals,
// the preview page, the confirmation with its messages and the cancel.
#include <gtest/gtest.h>

#include "dataimport/dataimport.h"
#include "db/lease.h"
#include "ziplimit/testzip.h"
#include "listenexport/listenexport.h"
#include "odswriter/odswriter.h"
#include "testutil/datenbank.h"
#include "testutil/ods_blaetter.h"
#include "testutil/vollplatte.h"
#include "common/haltepunkt.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashes;

// The world one test runs in: a database with one business, a signed-in user holding every right,
// and helpers that build a sheet, upload it and take the import's id out of the redirect. A test
// usually chains them: ods() makes the file, hochladen() posts it, vorschauID() turns the answer
// into the id for the preview, confirm and cancel addresses.
struct ExportStand : testbasis::Umgebung {
  Browser chef{*this};
  // The order matters: the switch to MariaDB comes first, so that the business and the user are
  // written to the database the test then uses, and the login comes last because it needs that
  // user. A null server leaves the base's own database in place.
  explicit ExportStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_exporte");
    betrieb("A GmbH");
    benutzer("chef", R"({"*":true})");
    // EXPECT rather than ASSERT, because a constructor cannot contain googletest's ASSERT macros.
    // A failed login is therefore reported, but the test body still runs.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // Posts the upload form as a multipart body put together by hand and returns the answer with its
  // redirect not followed, so callers can look at status and location. Entity, profile and file
  // name go out as given, which lets a test send values that no form offers. The name must not
  // contain a double quote, nor the content the delimiter line --G7.
  Antwort hochladen(Browser& b, const std::string& entity, const std::string& profil, const std::string& name,
                    const std::string& inhalt, bool renumber = false) {
    // The form has to carry the token from the browser's cookie. A browser without one fetches the
    // login page first; otherwise the lookup below would create an empty entry and send that.
    if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
    std::string body;
    // One text part: the delimiter line, its header, an empty line, the value. The closing line
    // break belongs to the delimiter that follows, so the value arrives without it.
    auto feld = [&](const std::string& n, const std::string& v) {
      body += "--G7\r\nContent-Disposition: form-data; name=\"" + n + "\"\r\n\r\n" + v + "\r\n";
    };
    feld("csrf_token", b.cookies[auth::kCSRFCookie]);
    feld("entity", entity);
    feld("profile", profil);
    // Sent only when wanted, the way a browser leaves out an unticked checkbox.
    if (renumber) feld("renumber", "1");
    // The file goes last and carries the final delimiter with its two trailing dashes, so a field
    // added after this point would lie outside the form.
    body += "--G7\r\nContent-Disposition: form-data; name=\"import_file\"; filename=\"" + name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n--G7--\r\n";
    // The boundary named here must match the G7 in the delimiters above.
    return b.anfrage("POST", "/exports/import_preview", body, {{"Content-Type", "multipart/form-data; boundary=G7"}});
  }
  // An ODS of the given rows through the program's own writer.
  std::string ods(const std::vector<std::string>& kopf, const std::vector<std::vector<std::string>>& zeilen) {
    listenexport::ExportData d;
    d.Sheet = "Daten";
    d.Headers = kopf;
    for (const auto& z : zeilen) {
      std::vector<listenexport::ExportCell> r;
      // Numbers go in as text too, such as "1" for Sortierung, so the import has to read them out
      // of text cells.
      for (const auto& c : z) r.push_back(listenexport::ExportCell{c, 0, false, ""});
      d.Rows.push_back(std::move(r));
    }
    // The function's name says XLSX, but the tests upload its result as .ods and the import reads
    // it as such.
    return listenexport::WriteExportXLSX(d);
  }
  // The id at the end of a redirect to a preview: "/exports/import/17" gives 17. An upload that
  // was refused leads to "/exports" and gives 0, which is why callers check for an id above 0
  // before using it. An address with the prefix but no number after it would make stoll throw.
  int64_t vorschauID(const Antwort& a) {
    const std::string ort = a.location();
    const std::string p = "/exports/import/";
    if (ort.rfind(p, 0) != 0) return 0;
    return std::stoll(ort.substr(p.size()));
  }
};

// Each TEST_P below runs once per engine; the parameter is true for MariaDB.
class Exportseiten : public AufBeidenDatenbanken<ExportStand> {};

TEST_P(Exportseiten, KartenUndDownloads) {
  auto& s = stand();
  auto seite = s.chef.get("/exports");
  ASSERT_EQ(seite.status, 200);
  for (const char* t : {"bookings", "invoices", "incoming", "customers", "products", "product_categories", "stock",
                        "subscription_products", "subscriptions", "assets", "projects", "accounts", "contacts"})
    EXPECT_TRUE(enthaelt(seite.body, std::string("id=\"export-") + t + "\"")) << t;
  EXPECT_TRUE(enthaelt(seite.body, "Kundennummern neu vergeben"));
  EXPECT_TRUE(enthaelt(seite.body, "<title>Daten-Exporte – KontorBuchhaus</title>"));

  s.db.exec("INSERT INTO `product_categories` (`name`, `sort`) VALUES ('Werkzeug', 2)");
  // A year that is not a number must not spoil the download: the answer is still 200 with the
  // sheet.
  auto d = s.chef.get("/exports/download?type=product_categories&year=abc");
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_TRUE(startsWith(d.header.get("Content-Disposition"), "attachment; filename=\"export_product_categories_"));
  auto blatt = odswriter::ReadODS(d.body);
  // The header line and the one category inserted above. ASSERT, because the next line indexes the
  // second row.
  ASSERT_EQ(blatt.size(), 2u);
  EXPECT_EQ(blatt[1][0], "Werkzeug");
  // The text of the address bar is not repeated.
  auto falsch = s.chef.get("/exports/download?type=%3Cb%3Egibtsnicht%3C%2Fb%3E");
  EXPECT_EQ(falsch.status, 400);
  EXPECT_TRUE(enthaelt(falsch.body, "Export fehlgeschlagen: unbekannter Exporttyp")) << falsch.body;
  // Looks for the bare word rather than the tags around it, so an escaped repetition of the type
  // would be caught as well.
  EXPECT_FALSE(enthaelt(falsch.body, "gibtsnicht")) << falsch.body;
}

TEST_P(Exportseiten, HochladenPruefenBestaetigen) {
  auto& s = stand();
  // Refusals, each back to the cards page with its message.
  struct Fall {
    // The three form values of the upload; the file's content and the expected message follow, the
    // message with its flash category in front.
    const char *entity, *profil, *name;
    std::string inhalt;
    std::string meldung;
  };
  // A valid sheet. The cases with an unknown type and a wrong file ending use it too, so their
  // refusal cannot come from the content.
  const std::string gut = s.ods({"Kategorie", "Übergeordnete Kategorie", "Sortierung"}, {{"Neu", "", "1"}});
  // A tiny file whose single repeated cell stands for 1048576 rows of 16384 columns, about 17
  // billion cells. Reading has to stop at the row limit instead of expanding the repetition.
  const std::string ausgedehnt = ziplimit::testzip::bauen(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
       {"content.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table><table:table-row><table:table-cell><text:p>Kategorie</text:p></table:table-cell>"
        "</table:table-row><table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"><text:p>x</text:p></table:table-cell></table:table-row>"
        "</table:table></office:spreadsheet></office:body></office:document-content>"}});
  std::string zuLang = "Kundennummer;Firma\n";
  // The loop includes the limit itself, so it writes kMaxImportZeilen + 1 data rows, the smallest
  // number that is too many.
  for (int i = 0; i <= dataimport::kMaxImportZeilen; ++i) zuLang += std::to_string(i) + ";F\n";
  const std::vector<Fall> faelle = {
      {"gibtsnicht", "native", "a.ods", gut, "error: Unbekannter Import-Typ."},
      {"stock", "lexware", "a.csv", "x", "error: Unbekanntes Import-Schema."},
      {"product_categories", "native", "daten.csv", gut,
       "error: Nur .ods-Dateien werden unterstützt – am besten eine zuvor hier exportierte Datei wiederverwenden."},
      {"product_categories", "native", "text.ods", "nur Text", "error: Die Datei enthält keine lesbaren Daten."},
      {"product_categories", "faktura_xp", "a.txt", "KategorieNr;Bezeichnung\n1;A\n",
       "error: Nur .csv-Dateien werden für dieses Import-Schema unterstützt."},
      {"stock", "native", "b.ods", s.ods({"Foo"}, {{"1"}}),
       "error: Diese Datei passt nicht zur erwarteten Spaltenstruktur des Lagerbestand-Exports. Bitte eine Datei mit "
       "dem gleichen Aufbau wie der Export verwenden."},
      {"product_categories", "native", "leer.ods", s.ods({"Kategorie"}, {}),
       "error: Die Datei enthält außer der Kopfzeile keine Datenzeilen."},
      // A small file claiming a sheet of a million rows, and a CSV of one row
      // more than the cap: refused while they are read.
      {"product_categories", "native", "gross.ods", ausgedehnt, "error: " + dataimport::zuVieleZeilenText()},
      {"customers", "lexware", "gross.csv", zuLang, "error: " + dataimport::zuVieleZeilenText()},
  };
  // All cases share one session. Reading the flash also clears it, so each round sees just its own
  // message.
  for (const auto& f : faelle) {
    auto a = s.hochladen(s.chef, f.entity, f.profil, f.name, f.inhalt);
    EXPECT_EQ(a.status, 303) << f.meldung;
    EXPECT_EQ(a.location(), "/exports") << f.meldung;
    EXPECT_EQ(testbasis::flashText(s.chef), f.meldung);
  }
  // Counted after all refusals together: none of them may have written a category.
  EXPECT_EQ(testutil::zeilen(s.db, "product_categories"), 0);

  // Accepted: an ending in capitals, and a Lexware .txt.
  auto a = s.hochladen(s.chef, "product_categories", "", "daten.ODS", gut);
  const int64_t id = s.vorschauID(a);
  ASSERT_GT(id, 0) << a.location() << testbasis::flashText(s.chef);
  auto seite = s.chef.get("/exports/import/" + std::to_string(id));
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Import-Vorschau: Artikel-Kategorien"));
  // The upload sent an empty profile; the page names the one that was used in its place.
  EXPECT_TRUE(enthaelt(seite.body, "Kontorbuchhaus (.ods)"));
  EXPECT_TRUE(enthaelt(seite.body, "Import wirklich ausführen? 1 Zeile(n) werden verarbeitet."));
  EXPECT_FALSE(enthaelt(seite.body, "Alle Zeilen fehlerhaft"));
  // The cards page offers the waiting preview instead of the upload.
  auto karten = s.chef.get("/exports");
  EXPECT_TRUE(enthaelt(karten.body, "Vorschau: daten.ODS (Kontorbuchhaus (.ods))"));
  EXPECT_TRUE(enthaelt(karten.body, "/exports/import/" + std::to_string(id)));

  auto c = s.chef.postForm("/exports/import/" + std::to_string(id) + "/confirm");
  EXPECT_EQ(c.status, 303);
  EXPECT_EQ(testbasis::flashText(s.chef), "success: Artikel-Kategorien-Import abgeschlossen: 1 neu angelegt.");
  // The table was empty after the refusals and the preview writes nothing to it, so the one row
  // comes from the confirmation.
  EXPECT_EQ(testutil::zeilen(s.db, "product_categories"), 1);
  // Gone now: back to the cards with the message.
  EXPECT_EQ(s.chef.get("/exports/import/" + std::to_string(id)).location(), "/exports");
  EXPECT_EQ(testbasis::flashText(s.chef),
            "error: Kein zwischengespeicherter Import gefunden. Bitte Datei erneut hochladen.");

  // The payment terms contain a comma, which stays part of the field because semicolons separate
  // the columns.
  auto lex = s.hochladen(s.chef, "customers", "lexware", "kunden.txt",
                         "Kundennummer;Firma;Zahlbed.Text\nL-1;Lex GmbH;14 Tage 2 % Skonto, 30 Tage netto\n");
  const int64_t lexID = s.vorschauID(lex);
  ASSERT_GT(lexID, 0) << testbasis::flashText(s.chef);
  // Cancelled: nothing written, the message says so; cancelling again is silent.
  auto ab = s.chef.postForm("/exports/import/cancel", "import_id=" + std::to_string(lexID));
  EXPECT_EQ(ab.location(), "/exports");
  EXPECT_EQ(testbasis::flashText(s.chef), "info: Import abgebrochen. Es wurden keine Daten übernommen.");
  s.chef.postForm("/exports/import/cancel", "import_id=" + std::to_string(lexID));
  EXPECT_EQ(testbasis::flashText(s.chef), "");
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `customers` WHERE `customer_number` = 'L-1'"), 0);
}

// A customer whose category discount names a category not imported yet:
// the preview says it, and so does the answer of the import, beside its
// figures; the cards list the categories before the customers.
TEST_P(Exportseiten, NichtUebernommenesStehtInDerAntwort) {
  auto& s = stand();
  const auto karten = s.chef.get("/exports").body;
  // Compares positions in the page text, which follow the order of the cards; the icon name marks
  // the customers' card.
  EXPECT_LT(karten.find("Artikel-Kategorien"), karten.find("person-rolodex")) << "Kategorien vor den Kunden";
  // The row is valid in itself. Only its category discount cannot be resolved, since this world
  // has no category called Material.
  auto a = s.hochladen(s.chef, "customers", "native", "k.ods",
                       s.ods({"Kundennr.", "Firma", "Kategorierabatte"}, {{"K-N1", "Nord GmbH", "Material=5"}}));
  const int64_t id = s.vorschauID(a);
  ASSERT_GT(id, 0) << testbasis::flashText(s.chef);
  const std::string hinweis =
      "Kategorierabatte nicht übernommen: unbekannte Kategorie „Material“ – zuerst die Artikel-Kategorien importieren.";
  EXPECT_TRUE(enthaelt(s.chef.get("/exports/import/" + std::to_string(id)).body, hinweis));
  s.chef.postForm("/exports/import/" + std::to_string(id) + "/confirm");
  auto f = flashes(s.chef);
  ASSERT_EQ(f.size(), 2u);
  // The customer counts as newly created and also as a row with details left out, so one row
  // appears in both figures.
  EXPECT_EQ(f[0], "warning: Kunden-Import abgeschlossen: 1 neu angelegt, 1 mit nicht übernommenen Angaben.");
  EXPECT_TRUE(startsWith(f[1], "warning: Zeile 2: Nord GmbH")) << f[1];
  EXPECT_TRUE(enthaelt(f[1], hinweis)) << f[1];
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `customers` WHERE `customer_number` = 'K-N1'"), 1);
}

TEST_P(Exportseiten, ZwoelfFehlerZeilenUndAlleFehlerhaft) {
  auto& s = stand();
  std::vector<std::vector<std::string>> zeilen;
  zeilen.push_back({"Gut", "", ""});
  for (int i = 0; i < 12; ++i) zeilen.push_back({"K" + std::to_string(i), "Fehlt" + std::to_string(i), ""});
  auto a = s.hochladen(s.chef, "product_categories", "native", "k.ods",
                       s.ods({"Kategorie", "Übergeordnete Kategorie", "Sortierung"}, zeilen));
  const int64_t id = s.vorschauID(a);
  ASSERT_GT(id, 0);
  s.chef.postForm("/exports/import/" + std::to_string(id) + "/confirm");
  auto f = flashes(s.chef);
  // One summary, ten single rows and one closing line for the rest: 1 + 10 + 1 = 12. With twelve
  // failed rows the closing line speaks of 12 - 10 = 2 more.
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(f[0], "warning: Artikel-Kategorien-Import abgeschlossen: 1 neu angelegt, 12 übersprungen (Fehler).");
  EXPECT_TRUE(startsWith(f[1], "warning: Zeile 3: Übergeordnete Kategorie „Fehlt0“ nicht gefunden"));
  EXPECT_EQ(f[11], "warning: … und 2 weitere übersprungene Zeile(n).");

  // Every row failed: the confirm button is disabled.
  auto b = s.hochladen(s.chef, "stock", "native", "b.ods", s.ods({"SKU", "Lager", "Bestand"}, {{"X", "Y", "1"}}));
  auto seite = s.chef.get("/exports/import/" + std::to_string(s.vorschauID(b)));
  EXPECT_TRUE(enthaelt(seite.body, "Alle Zeilen fehlerhaft – Import nicht möglich."));
  EXPECT_TRUE(enthaelt(seite.body, "type=\"submit\" disabled>Import bestätigen"));
}

// A preview of many rows is shown a page of 100 rows at a time.
TEST_P(Exportseiten, VorschauInSeiten) {
  auto& s = stand();
  std::vector<std::vector<std::string>> zeilen;
  for (int i = 0; i < 150; ++i) zeilen.push_back({"Kat" + std::to_string(i), "", ""});
  auto a = s.hochladen(s.chef, "product_categories", "native", "k.ods",
                       s.ods({"Kategorie", "Übergeordnete Kategorie", "Sortierung"}, zeilen));
  const std::string pfad = "/exports/import/" + std::to_string(s.vorschauID(a));
  auto erste = s.chef.get(pfad);
  EXPECT_TRUE(enthaelt(erste.body, "<td>Kat99</td>"));
  EXPECT_FALSE(enthaelt(erste.body, "<td>Kat100</td>"));
  EXPECT_TRUE(enthaelt(erste.body, "Seite 1 von 2 (150 Einträge)"));
  // The question before the import counts all 150 rows, not just the 100 on the page shown.
  EXPECT_TRUE(enthaelt(erste.body, "Import wirklich ausführen? 150 Zeile(n) werden verarbeitet."));
  auto zweite = s.chef.get(pfad + "?page=2");
  EXPECT_TRUE(enthaelt(zweite.body, "<td>151</td>"));
  EXPECT_FALSE(enthaelt(zweite.body, "<td>Kat99</td>"));
}

TEST_P(Exportseiten, OhneRechtKeinImport) {
  auto& s = stand();
  // This right opens the exports page but includes no import.
  s.benutzer("leser", R"({"reports.finance":true})");
  Browser leser(s);
  ASSERT_EQ(leser.anmelden("leser").status, 303);
  auto seite = leser.get("/exports");
  ASSERT_EQ(seite.status, 200);
  EXPECT_FALSE(enthaelt(seite.body, "name=\"import_file\""));
  // Posts straight to the upload address, because a missing form field alone would not stop a
  // request. The answer is a plain 403, not a redirect with a message.
  auto a = s.hochladen(leser, "customers", "native", "k.ods", s.ods({"Kundennr.", "Firma"}, {{"K-1", "X"}}));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Keine Berechtigung\n");
  EXPECT_EQ(testutil::zeilen(s.db, "customers"), 0);
  // A preview of the chef's is not the reader's to confirm.
  auto c = s.hochladen(s.chef, "customers", "native", "k.ods", s.ods({"Kundennr.", "Firma"}, {{"K-1", "X"}}));
  const int64_t id = s.vorschauID(c);
  ASSERT_GT(id, 0);
  EXPECT_EQ(leser.postForm("/exports/import/" + std::to_string(id) + "/confirm").status, 403);
  EXPECT_EQ(testutil::zeilen(s.db, "customers"), 0);
}

// A confirmation that broke off (its process killed after two of three
// rows) left its rows written: the preview names the interrupted run and
// how many rows stand, and one under way is said to be under way.
TEST_P(Exportseiten, UnterbrocheneUebernahmeWirdGenannt) {
  auto& s = stand();
  auto a = s.hochladen(s.chef, "customers", "lexware", "kunden.txt",
                       "Kundennummer;Firma\nL-1;Erste GmbH\nL-2;Zweite GmbH\nL-3;Dritte GmbH\n");
  const int64_t id = s.vorschauID(a);
  ASSERT_GT(id, 0) << testbasis::flashText(s.chef);
  const std::string seite = "/exports/import/" + std::to_string(id);
  EXPECT_FALSE(enthaelt(s.chef.get(seite).body, "unterbrochen"));
  // Stands in for the broken run by writing only the record of finished rows. No customer is
  // created, so the "2 von 3" on the page comes from this table.
  for (int zeile : {1, 2})
    s.db.exec("INSERT INTO `import_commit_rows` (`import_id`, `row_id`, `status`) VALUES (?, ?, 'create')",
              {id, zeile});
  auto danach = s.chef.get(seite);
  ASSERT_EQ(danach.status, 200);
  EXPECT_TRUE(enthaelt(danach.body, "Die Übernahme dieses Imports wurde unterbrochen: 2 von 3 Zeile(n) sind bereits "
                                    "gespeichert."))
      << danach.body;
  // Takes the lease under the name belonging to this import. The stored rows stay the same as
  // before, so the lease alone turns "unterbrochen" into "wird gerade übernommen". It has to be
  // held while the page is fetched.
  auto lease = db::Lease::Nehmen(s.db, "import-" + std::to_string(id), std::chrono::seconds(60));
  ASSERT_TRUE(lease);
  auto unterwegs = s.chef.get(seite);
  EXPECT_TRUE(enthaelt(unterwegs.body, "Dieser Import wird gerade übernommen: 2 von 3 Zeile(n) sind gespeichert."))
      << unterwegs.body;
  EXPECT_FALSE(enthaelt(unterwegs.body, "unterbrochen"));
}

// A full disk after the first chunk of a large import stood: the answer
// says how many rows are saved and leads to the import, whose confirmation
// takes the rest once there is room.
TEST_P(Exportseiten, VollePlatteNachEinemTeilNenntDieZahl) {
  // before the world's database is opened
  if (!GetParam()) testutil::vollplatte::einrichten();
  auto& s = stand();
  std::string datei = "Kundennummer;Firma\n";
  // Enough rows for more than one chunk, so that the disk can fill up between two of them.
  for (int i = 1; i <= 600; ++i) datei += "L-" + std::to_string(i) + ";Firma " + std::to_string(i) + "\n";
  auto a = s.hochladen(s.chef, "customers", "lexware", "kunden.txt", datei);
  const int64_t id = s.vorschauID(a);
  ASSERT_GT(id, 0) << testbasis::flashText(s.chef);
  // Switches the full disk on or off. On MariaDB it is simulated for the two tables the import
  // writes to, on the other engine for the storage as a whole.
  auto voll = [&](bool an) {
    if (GetParam()) testutil::vollplatte::mariadbSetzen(s.db, {"customers", "import_commit_rows"}, an, "t_import_voll_");
    else testutil::vollplatte::setzen(an);
  };
  // The hook runs inside the confirmation, once a chunk has been saved, so that chunk stands and
  // the next write fails.
  haltepunktAusloesen("import_stueck_gespeichert", [&] { voll(true); });
  auto b = s.chef.postForm("/exports/import/" + std::to_string(id) + "/confirm");
  // The hook is removed before the disk is freed; left in place, it would fill the disk again
  // during the second confirmation.
  haltepunktAusloesen("", nullptr);
  voll(false);
  const int64_t gespeichert = testutil::zahl(s.db, "SELECT COUNT(*) FROM `import_commit_rows` WHERE `import_id` = ?", {id});
  // Both bounds make sure the run really stopped in the middle, without tying the test to a
  // particular chunk size.
  ASSERT_GT(gespeichert, 0);
  ASSERT_LT(gespeichert, 600);
  // Unlike a finished import, which leads to the cards, this one leads back to its preview, so the
  // import is still there to be continued.
  EXPECT_EQ(b.location(), "/exports/import/" + std::to_string(id));
  const std::string meldung = testbasis::flashText(s.chef);
  EXPECT_TRUE(enthaelt(meldung, "Import unterbrochen (der Speicherplatz des Servers ist voll): " +
                                    std::to_string(gespeichert) + " von 600 Zeile(n) sind gespeichert."))
      << meldung;
  EXPECT_FALSE(enthaelt(meldung, "nichts wurde gespeichert")) << meldung;
  auto c = s.chef.postForm("/exports/import/" + std::to_string(id) + "/confirm");
  EXPECT_EQ(c.location(), "/exports");
  // Exactly 600: the second confirmation added the missing rows and did not create the saved ones
  // again.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `customers` WHERE `customer_number` LIKE 'L-%'"), 600);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Exportseiten, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
