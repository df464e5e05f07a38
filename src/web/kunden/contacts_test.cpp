/*
 * Runs the contact pages over HTTP as a signed-in test browser and compares the answers with what
 * the database holds afterwards. The tests start from a KontaktStand, which brings its own
 * environment, database and a user with all rights. Contacts are either inserted directly, to set
 * up list, export, switching and detail pages, or posted through the forms when the form rules
 * themselves are tested. A 303 stands for a stored change, while a form refused by its rules comes
 * back with 200, so the status is checked before the row counts. The export test also hands the
 * produced file to LibreOffice and reads the result back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "betriebe/stamm/zugriff.h"
#include "testutil/testutil.h"
#include "web/kunden/contacts.h"
#include "web/web_testbasis.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// The browser is a member and the environment a base class, so the environment is fully built
// before the browser takes a reference to it. The constructor has to create the user before
// signing in.
struct KontaktStand : Umgebung {
  Browser b{*this};
  KontaktStand() {
    benutzer("chef", R"({"*":true})");
    // EXPECT is used because the ASSERT macros of GoogleTest return from the function and do not
    // compile in a constructor.
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  void kontakt(const std::string& nr, const std::string& vor, const std::string& nach, const std::string& firma,
               const std::string& typ, bool aktiv = true, const std::string& praeferenz = "email") {
    db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `contact_type`, "
            "`is_active`, `contact_preference`, `email`, `city`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'Köln')",
            {nr, vor, nach, firma.empty() ? db::Value() : db::Value(firma), typ, int64_t(aktiv ? 1 : 0), praeferenz,
             nr + "@example.test"});
  }
};

TEST(KontaktListe, SucheTypUndSeiten) {
  KontaktStand u;
  // Gives KT-100 to KT-129 with the last names Nach0 to Nach29. Together with the active KT-900
  // that makes the 31 entries expected below; KT-901 is inactive and must not be counted.
  for (int i = 0; i < 30; ++i) u.kontakt("KT-" + std::to_string(100 + i), "Vor", "Nach" + std::to_string(i), "", "person");
  u.kontakt("KT-900", "", "", "<b>Nur Firma</b>", "supplier");
  u.kontakt("KT-901", "Alt", "Weg", "", "supplier", false);
  // With da set to false the text must be missing from the page, which is how the type filter is
  // shown to drop the persons.
  struct Fall {
    std::string ziel, erwartet;
    bool da = true;
  } faelle[] = {
      {"/contacts?page=0", "Seite 1 von 2 (31 Einträge)"},
      {"/contacts?page=-3", "Seite 1 von 2 (31 Einträge)"},
      {"/contacts?page=abc", "Seite 1 von 2 (31 Einträge)"},
      {"/contacts?page=9", "Seite 2 von 2 (31 Einträge)"},
      {"/contacts?search=KT-90", "<strong>&lt;b&gt;Nur Firma&lt;/b&gt;</strong>"},
      {"/contacts?search=Weg", "Keine Kontakte."},
      {"/contacts?type=supplier", "KT-900"},
      {"/contacts?type=supplier", "KT-101", false},
      {"/contacts?search=KT-101", "<strong>Nach1</strong>, Vor"},
  };
  // Page numbers below 1 or unreadable lead to page 1, and 9 is pulled back to the last page, 2.
  // The search for "Weg" would hit only the inactive KT-901, hence the empty list. The company
  // name contains markup to prove that the list escapes it.
  for (const auto& f : faelle) {
    auto a = u.b.get(f.ziel);
    ASSERT_EQ(a.status, 200) << f.ziel;
    EXPECT_EQ(enthaelt(a.body, f.erwartet), f.da) << f.ziel << " " << f.erwartet;
  }
}

std::string kontaktLesen(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The export of the real route, opened by LibreOffice and saved as CSV.
TEST(KontaktExport, LibreOfficeLiestDieTabelle) {
  // Checked before the environment is built, so a machine without LibreOffice skips the test
  // without any setup.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice fehlt";
  KontaktStand u;
  u.kontakt("KT-1", "Jörg", "Özdemir", "Bäckerei Süß", "supplier");
  u.kontakt("KT-2", "Anna", "Adler", "", "Partner", true, "postal");
  u.kontakt("KT-3", "Alt", "Deaktiviert", "", "person", false);
  auto a = u.b.get("/contacts/export");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  // Ten characters of a date such as 2026-03-01 plus the terminating zero.
  char tag[11];
  std::strftime(tag, sizeof tag, "%Y-%m-%d", &tm);
  EXPECT_EQ(a.header.get("Content-Disposition"), std::string("attachment; filename=\"kontakte_") + tag + ".ods\"");

  testutil::TempDir dir;
  {
    // The enclosing block closes the stream, so the whole file is on disk before soffice opens it.
    // Binary mode keeps the bytes of the archive unchanged.
    std::ofstream out(dir.file("kontakte.ods"), std::ios::binary);
    out << a.body;
  }
  // A profile inside the temporary directory keeps the run apart from the settings and running
  // instances of the local user. The timeout ends a conversion that hangs with a non-zero status,
  // which fails the assertion below.
  std::string cmd = "cd '" + dir.file("") + "' && timeout 180 soffice -env:UserInstallation=file://" +
                    dir.file("profil") +
                    " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" +
                    dir.file("csv") + "' kontakte.ods >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string csv = kontaktLesen(dir.file("csv/kontakte.csv"));
  std::istringstream zeilen(csv);
  std::string kopf, z1, z2, rest;
  std::getline(zeilen, kopf);
  std::getline(zeilen, z1);
  std::getline(zeilen, z2);
  // After the header and the two active contacts there may be no further line, or only an empty
  // one; a third contact would show up here.
  EXPECT_FALSE(std::getline(zeilen, rest) && !rest.empty()) << rest;
  EXPECT_EQ(kopf,
            "Nr.,Anrede,Titel,Vorname,Nachname,Firma,Position,E-Mail,Telefon,Mobil,Straße,Hausnr.,PLZ,Ort,Typ,"
            "Kontaktpräferenz,Notizen");
  // ordered by last name: Adler before Özdemir
  EXPECT_EQ(z1, "KT-2,,,Anna,Adler,,,KT-2@example.test,,,,,,Köln,Partner,Briefpost,");
  // Stored codes are exported as labels: "supplier" becomes Lieferant, "email" E-Mail and, in the
  // row before, "postal" Briefpost. The type "Partner" appears as it was stored.
  EXPECT_EQ(z2, "KT-1,,,Jörg,Özdemir,Bäckerei Süß,,KT-1@example.test,,,,,,Köln,Lieferant,E-Mail,");
  EXPECT_EQ(csv.find("Deaktiviert"), std::string::npos);
}

// COUNT(*) yields one row even for an empty table, so the result is dereferenced without a check.
int64_t kontaktAnzahl(Umgebung& u) { return u.db.queryOpt("SELECT COUNT(*) FROM `contacts`")->get<int64_t>(0); }

// A refused form keeps the entries, shows the rule's text and stores nothing.
TEST(KontaktFormular, AbgelehntSpeichertNichts) {
  KontaktStand u;
  struct Fall {
    std::string body, fehler;
  } faelle[] = {
      {"first_name=Nur&city=Bonn", "Bitte Vor- und Nachname oder einen Firmennamen angeben."},
      {"salutation=Verein&first_name=Eva&last_name=Ernst", "Bitte den Namen der Firma bzw. Organisation angeben."},
  };
  // The first case has neither a last name nor a company. The second has a full name, but the
  // salutation Verein requires a company as well.
  for (const auto& f : faelle) {
    auto a = u.b.postForm("/contacts/new", f.body);
    ASSERT_EQ(a.status, 200) << f.body;
    EXPECT_TRUE(enthaelt(a.body, f.fehler)) << f.body;
    // Each body carries just one of the two first names, so one condition serves both cases.
    EXPECT_TRUE(enthaelt(a.body, "value=\"Nur\"") || enthaelt(a.body, "value=\"Eva\"")) << f.body;
  }
  EXPECT_EQ(kontaktAnzahl(u), 0);
  // The company alone would satisfy the name rule, so the refusal comes from the wrong token.
  EXPECT_EQ(u.b.post("/contacts/new", "csrf_token=falsch&company=X").status, 403);
  EXPECT_EQ(kontaktAnzahl(u), 0);
}

// Country and VAT id are normalised; a creditor number outside the range
// refuses the whole post naming the field, the input kept and nothing
// stored.
TEST(KontaktFormular, AnlegenUndBearbeiten) {
  KontaktStand u;
  // The company decodes to "<b>Öz & Co</b>", which tests escaping later on. The flag
  // reverse_charge_13b is sent as 0 and then as 1, and 1 has to be stored.
  const std::string felder =
      "first_name=Jörg&last_name=Öz&company=%3Cb%3EÖz+%26+Co%3C%2Fb%3E&country=+at+&vat_id=atu+1234+5678"
      "&reverse_charge_13b=0&reverse_charge_13b=1";
  auto a = u.b.postForm("/contacts/new", felder + "&creditor_number=12345");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "„Kreditorennummer“: «12345» Die Kreditorennummer muss im Bereich 70000–99999")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "aria-invalid=\"true\"")) << a.body;
  EXPECT_TRUE(enthaelt(a.body, "value=\"12345\""));
  EXPECT_EQ(kontaktAnzahl(u), 0);
  a = u.b.postForm("/contacts/new", felder);
  ASSERT_EQ(a.status, 303);
  auto row = u.db.queryOpt("SELECT `id`, `country`, `vat_id`, `creditor_number`, `reverse_charge_13b` FROM `contacts`");
  ASSERT_TRUE(row);
  int64_t id = row->get<int64_t>(0);
  EXPECT_EQ(a.location(), "/contacts/" + std::to_string(id));
  EXPECT_EQ(row->get<std::string>(1), "AT");
  EXPECT_EQ(row->get<std::string>(2), "ATU12345678");
  // Without a number or creditor_auto in the post, the creditor number stays NULL.
  EXPECT_TRUE(row->at(3).isNull());
  EXPECT_EQ(row->get<int64_t>(4), 1);
  auto seite = u.b.get(a.location());
  ASSERT_EQ(seite.status, 200);
  EXPECT_FALSE(enthaelt(seite.body, "Kreditorennummer nicht übernommen")) << seite.body;
  EXPECT_TRUE(enthaelt(seite.body, "Kontakt angelegt."));
  EXPECT_TRUE(enthaelt(seite.body, "&lt;b&gt;Öz &amp; Co&lt;/b&gt;"));
  EXPECT_FALSE(enthaelt(seite.body, "<b>Öz"));

  // Update with automatic creditor number, then once more: the number stays.
  std::string pfad = "/contacts/" + std::to_string(id) + "/edit";
  ASSERT_EQ(u.b.get(pfad).status, 200);
  // The first automatic number is 70000, the lower end of the permitted range. An empty country is
  // stored as DE and replaces the earlier AT.
  ASSERT_EQ(u.b.postForm(pfad, "company=Öz+GmbH&country=&creditor_auto=1").status, 303);
  auto nummer = u.db.queryOpt("SELECT `creditor_number`, `country` FROM `contacts` WHERE `id` = ?", {id});
  ASSERT_FALSE(nummer->at(0).isNull());
  std::string erste = nummer->get<std::string>(0);
  EXPECT_EQ(erste, "70000");
  EXPECT_EQ(nummer->get<std::string>(1), "DE");
  ASSERT_EQ(u.b.postForm(pfad, "company=Öz+GmbH&creditor_auto=1").status, 303);
  EXPECT_EQ(u.db.queryOpt("SELECT `creditor_number` FROM `contacts` WHERE `id` = ?", {id})->get<std::string>(0), erste);
  // The separate action also keeps an existing number: it redirects and the next page says so.
  auto sofort = u.b.postForm("/contacts/" + std::to_string(id) + "/assign-creditor");
  ASSERT_EQ(sofort.status, 303);
  EXPECT_TRUE(enthaelt(u.b.get(sofort.location()).body, "Der Kontakt hat bereits die Kreditorennummer 70000."));

  for (std::string ziel : {"/contacts/999/edit", "/contacts/abc/edit"}) {
    auto f = u.b.get(ziel);
    EXPECT_EQ(f.status, 404) << ziel;
    EXPECT_EQ(trim(f.body), "404 page not found") << ziel;
  }
}

// Deactivating or reactivating a contact that does not exist is not
// reported as done; an existing one switches and leaves the list.
TEST(KontaktSchalten, FehlenderKontaktUndUmschalten) {
  KontaktStand u;
  for (std::string ziel : {"/contacts/999/deactivate", "/contacts/999/reactivate", "/contacts/x/deactivate"}) {
    auto a = u.b.postForm(ziel);
    EXPECT_EQ(a.status, 404) << ziel;
    EXPECT_EQ(trim(a.body), "404 page not found") << ziel;
  }
  u.kontakt("KT-5", "Karl", "Klein", "", "supplier");
  int64_t id = u.db.queryOpt("SELECT `id` FROM `contacts`")->get<int64_t>(0);
  std::string basis = "/contacts/" + std::to_string(id);
  auto a = u.b.postForm(basis + "/deactivate");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/contacts");
  // The contact is the only one, so the list is empty once it is inactive. Its own page stays
  // reachable and offers the way back.
  EXPECT_TRUE(enthaelt(u.b.get("/contacts").body, "Keine Kontakte."));
  auto seite = u.b.get(basis);
  EXPECT_TRUE(enthaelt(seite.body, "Dieser Kontakt ist deaktiviert"));
  EXPECT_TRUE(enthaelt(seite.body, "kontakt-reaktivieren"));
  a = u.b.postForm(basis + "/reactivate");
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), basis);
  EXPECT_EQ(u.db.queryOpt("SELECT `is_active` FROM `contacts`")->get<int64_t>(0), 1);
}

// The contact page shows business-owned data only of the user's
// businesses, and offers deactivation instead of deletion while anything
// refers to the contact.
TEST(KontaktAnsicht, NurEigeneBetriebeUndAktionen) {
  KontaktStand u;
  int64_t a = u.betrieb("Alpha"), b = u.betrieb("Beta");
  u.kontakt("KT-7", "Lena", "Lieferant", "Lieferbau", "supplier");
  int64_t id = u.db.queryOpt("SELECT `id` FROM `contacts`")->get<int64_t>(0);
  std::string pfad = "/contacts/" + std::to_string(id);
  EXPECT_TRUE(enthaelt(u.b.get(pfad).body, "id=\"kontakt-loeschen\""));
  // Each business gets one self-billing document and one incoming invoice, named after its letter,
  // so a page shows by GS-B or ER-B whether it includes data of Beta.
  for (auto [betrieb, nr] : {std::pair{a, std::string("A")}, std::pair{b, std::string("B")}}) {
    u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`contact_id`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, 'self_billing', ?, '2026-03-01', ?, "
              "100, 19, 119)",
              {betrieb, "GS-" + nr, id});
    u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
              "`contact_id`, `total_gross`) VALUES (?, ?, '2026-02-01', 'manual', ?, 50)",
              {betrieb, "ER-" + nr, id});
  }
  auto chef = u.b.get(pfad);
  ASSERT_EQ(chef.status, 200);
  // 238,00 is the gross sum over both businesses, 119 + 119.
  for (std::string t : {"GS-A", "GS-B", "ER-A", "ER-B", "238,00", "id=\"kontakt-deaktivieren\""})
    EXPECT_TRUE(enthaelt(chef.body, t)) << t;
  EXPECT_FALSE(enthaelt(chef.body, "id=\"kontakt-loeschen\""));

  // This user may view contacts but not change them, and is tied to Alpha only. The missing button
  // and the 403 on a direct post are checked separately, since hiding the button alone would not
  // stop the request.
  int64_t nutzer = u.benutzer("filiale", R"({"contacts.view":true,"betriebe":true,"betriebe.view":true})");
  betriebe::SetUserBetriebIDs(u.db, nutzer, {a});
  Browser f(u);
  ASSERT_EQ(f.anmelden("filiale").status, 303);
  auto eigen = f.get(pfad);
  ASSERT_EQ(eigen.status, 200);
  for (std::string t : {"GS-A", "ER-A"}) EXPECT_TRUE(enthaelt(eigen.body, t)) << t;
  for (std::string t : {"GS-B", "ER-B", "kontakt-deaktivieren"}) EXPECT_FALSE(enthaelt(eigen.body, t)) << t;
  EXPECT_EQ(f.postForm(pfad + "/deactivate").status, 403);

  for (std::string ziel : {"/contacts/abc", "/contacts/999"}) {
    auto x = u.b.get(ziel);
    EXPECT_EQ(x.status, 404) << ziel;
    EXPECT_EQ(trim(x.body), "404 page not found") << ziel;
  }
  // page numbers that are no page show the first; the badge keeps the total
  auto seite = u.b.get(pfad + "?inv_page=abc");
  EXPECT_TRUE(enthaelt(seite.body, "ER-A"));
  // Unlike the contact list, a page past the end is not pulled back here: it shows no rows, while
  // the badge still counts both invoices.
  seite = u.b.get(pfad + "?inv_page=9");
  EXPECT_FALSE(enthaelt(seite.body, "ER-A"));
  EXPECT_TRUE(enthaelt(seite.body, "<span class=\"badge text-bg-light\" id=\"badge-er\">2</span>"));
}

}  // namespace
}  // namespace kh::web
