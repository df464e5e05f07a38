// The settings transfer pages through the router: the preview, the
// download with and without token, the upload under both field names and
// its messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include "backup/einstellungen.h"
#include "common/strings.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;

// A test environment with one signed-in browser whose user holds every right. The helpers below
// send through this browser, so its cookies carry the session and the token from one request to
// the next.
struct SioStand : testbasis::Umgebung {
  Browser chef{*this};
  explicit SioStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // The switch of database comes before the user is created, so that the user and the sign-in
    // land in the database under test.
    if (mariadb) aufMariaDB(*mariadb, "kh_sio");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // A multipart upload of the given files (field, content) with the token.
  Antwort hochladen(const std::vector<std::pair<std::string, std::string>>& dateien, bool token = true) {
    // The body is built by hand: each part starts with "--" and the boundary, a blank line
    // separates its headers from its content, and the boundary with "--" at both ends closes it.
    // The boundary must not occur in a file's content.
    const std::string grenze = "----khgrenze73";
    std::string body;
    if (token) {
      // The login page is fetched only for the token cookie it sets; the form field repeats that
      // cookie's value.
      if (!chef.cookies.count(auth::kCSRFCookie)) chef.get("/login");
      body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" +
              chef.cookies[auth::kCSRFCookie] + "\r\n";
    }
    // Parts go out in the order given, so a test can decide which field comes first.
    for (const auto& [feld, inhalt] : dateien)
      body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + feld +
              "\"; filename=\"e.xml\"\r\nContent-Type: text/xml\r\n\r\n" + inhalt + "\r\n";
    body += "--" + grenze + "--\r\n";
    return chef.anfrage("POST", "/backup/settings-import", body,
                        {{"Content-Type", "multipart/form-data; boundary=" + grenze}});
  }
  // The upload and, when it shows what the file replaces, its confirmation.
  Antwort importieren(const std::vector<std::pair<std::string, std::string>>& dateien) {
    // 200 means the preview page was shown. A refusal is a redirect and is returned as it is, so
    // the caller can read its message.
    Antwort a = hochladen(dateien);
    if (a.status != 200) return a;
    return chef.postForm("/backup/settings-import-confirm", "kennung=" + kennung(a.body));
  }
  // Takes the identifier out of the preview's hidden form field. A page without one gives "",
  // which the confirmation answers with its "liegt nicht mehr bereit" message.
  static std::string kennung(const std::string& seite) {
    std::smatch m;
    return std::regex_search(seite, m, std::regex("name=\"kennung\" value=\"([0-9a-f]{32})\"")) ? m[1].str() : "";
  }
};

// Decodes the message from a redirect such as /backup/settings-io?error=... A redirect elsewhere,
// or one with the other kind of message, comes back in angle brackets, so a failed comparison
// shows where it led.
std::string meldung(const Antwort& a, const std::string& art) {
  const std::string loc = a.ziel();
  const std::string kopf = "/backup/settings-io?" + art + "=";
  if (!startsWith(loc, kopf)) return "<" + loc + ">";
  return httpd::unescape(loc.substr(kopf.size()), true).value_or("<kaputt>");
}

class Einstellungsseiten : public AufBeidenDatenbanken<SioStand> {};

TEST_P(Einstellungsseiten, SeiteZeigtVorschauUndZahlen) {
  SioStand& s = stand();
  std::string lang;
  // "ä" takes two bytes and "b" one, so the text has 500 characters but 750 bytes, and a cut by
  // bytes would show up as a different length.
  for (int i = 0; i < 250; ++i) lang += "äb";  // 500 characters
  settings::SetWithCategory(s.db, "langer_text", lang, "notizen");
  auto seite = s.chef.get("/backup/settings-io");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "<title>Backup – Einstellungs-Im&amp;Export – KontorBuchhaus</title>")) << seite.body.substr(0, 300);
  EXPECT_TRUE(enthaelt(seite.body, "class=\"nav-link active\" href=\"/backup/settings-io\""));
  // 180 characters are 90 pairs, and 90 * 3 = 270 bytes. The closing tag right behind them shows
  // that nothing is appended to a shortened value.
  EXPECT_TRUE(enthaelt(seite.body, ">" + lang.substr(0, 270) + "</td>"));  // 180 characters of 3 bytes per pair
  // One pair more, 273 bytes, must not appear anywhere on the page.
  EXPECT_FALSE(enthaelt(seite.body, lang.substr(0, 273)));
  EXPECT_TRUE(enthaelt(seite.body, "data-no-pjax"));
  // The expected number is computed from the database instead of being written here, so new
  // default settings do not break the test.
  const auto geaendert = backup::CollectChangedSettings(s.db, s.db.dialect());
  EXPECT_TRUE(enthaelt(seite.body, "id=\"sio-geaendert\">" + std::to_string(geaendert.size()) + "<"));
  // without the right: refused
  s.benutzer("gast", R"({"dashboard":true})");
  Browser gast(s);
  gast.anmelden("gast");
  EXPECT_EQ(gast.get("/backup/settings-io").status, 403);
  EXPECT_EQ(gast.get("/backup/settings-export").status, 403);
}

TEST_P(Einstellungsseiten, DownloadMitUndOhneToken) {
  SioStand& s = stand();
  // Without this row the export has to fall back to the version in the code, which is checked
  // further down.
  s.db.exec("DELETE FROM `settings` WHERE `key` = 'app_version'");
  auto get = s.chef.get("/backup/settings-export");
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.header.get("Content-Type"), "application/xml; charset=UTF-8");
  EXPECT_TRUE(std::regex_match(get.header.get("Content-Disposition"),
                               std::regex("attachment; filename=\"settings_export_\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.xml\"")))
      << get.header.get("Content-Disposition");
  EXPECT_EQ(get.header.get("Content-Length"), std::to_string(get.body.size()));
  EXPECT_TRUE(enthaelt(get.body, "version=\"2.4.0\""));
  // A missing and a wrong token are both refused. postForm adds the right one by itself, post
  // sends the body as given.
  EXPECT_EQ(s.chef.post("/backup/settings-export", "").status, 403);
  EXPECT_EQ(s.chef.post("/backup/settings-export", "csrf_token=falsch").status, 403);
  auto post = s.chef.postForm("/backup/settings-export");
  EXPECT_EQ(post.status, 200);
  // One GET and one POST delivered a file, hence 2; the two refused requests left no entry.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'export' AND `entity_type` = 'settings'"), 2);
}

TEST_P(Einstellungsseiten, ImportUndSeineMeldungen) {
  SioStand& s = stand();
  s.betrieb("Hier");
  // The slug is read back because the mailboxes in the file have to name an existing Betrieb to be
  // taken.
  const std::string slug = s.db.queryRow("SELECT `slug` FROM `betriebe`").get<std::string>(0);
  const std::string kopf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kontorbuchhaus-settings-export>";
  // One setting that is taken and one that is refused, two mailboxes for the existing Betrieb, and
  // one mailbox and two layouts for slugs that do not exist here. The numbers in the success
  // message below follow from this mix.
  const std::string datei =
      kopf + "<setting key=\"org_register_court\" category=\"x\">1</setting>"
             "<setting key=\"outbound_internal_hosts\" category=\"security\">1</setting><pop3-accounts>"
             "<pop3-account name=\"A\" betrieb_slug=\"" + slug + "\" host=\"h\" port=\"995\" encryption=\"ssl\" username=\"u\" is_active=\"1\"/>"
             "<pop3-account name=\"B\" betrieb_slug=\"" + slug + "\" host=\"h\" port=\"995\" encryption=\"ssl\" username=\"u\" is_active=\"1\"/>"
             "<pop3-account name=\"C\" betrieb_slug=\"weg\"/></pop3-accounts><betriebe-pdf-layout><betrieb slug=\"weg\"/>"
             "<betrieb slug=\"weg2\"/></betriebe-pdf-layout></kontorbuchhaus-settings-export>";
  // First the file is shown with what it replaces; nothing is written yet.
  auto zeigen = s.hochladen({{"settings_file", datei}});
  ASSERT_EQ(zeigen.status, 200) << zeigen.location();
  // every key not taken is named with its reason
  EXPECT_TRUE(enthaelt(zeigen.body, "<ul id=\"sio-nicht-uebernommen\"><li>"));
  EXPECT_TRUE(enthaelt(zeigen.body, "outbound_internal_hosts&#34; (öffnet Verbindungen ins eigene Netz – nur auf der "
                                    "Einstellungsseite änderbar)</li>"))
      << zeigen.body;
  // The preview alone must not have written the setting.
  EXPECT_NE(settings::Get(s.db, "org_register_court", ""), "1");
  auto a = s.chef.postForm("/backup/settings-import-confirm", "kennung=" + SioStand::kennung(zeigen.body));
  ASSERT_EQ(a.status, 303);
  // 2 settings less the refused one make 1, mailboxes A and B make 2, and mailbox C with the two
  // layouts makes 3 skipped entries.
  EXPECT_EQ(meldung(a, "success"),
            "1 Einstellungen, 0 Bankkonten, 0 Konten (Kontenplan), 0 E-Mail-Vorlagen, 0 Betriebe (davon 0 neu "
            "wiederhergestellt), 0 Betriebs-PDF-Layouts und 0 Wiedererkennungsregeln importiert. 2 POP3-Konto(en) "
            "übernommen – bitte dort jeweils das Passwort neu eingeben. (3 Einträge übersprungen, da der zugehörige "
            "Betrieb hier nicht existiert.) Nicht übernommen: \"outbound_internal_hosts\" (öffnet Verbindungen ins "
            "eigene Netz – nur auf der Einstellungsseite änderbar).");
  // Getting the default "-" back shows that the refused key was not written at all.
  EXPECT_EQ(settings::Get(s.db, "outbound_internal_hosts", "-"), "-");
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'import'"), 1);
  // the other field name, and settings_file winning over it
  const std::string zwei = kopf + "<setting key=\"org_short_name\">import_file</setting></kontorbuchhaus-settings-export>";
  const std::string drei = kopf + "<setting key=\"org_short_name\">settings_file</setting></kontorbuchhaus-settings-export>";
  // a confirmation is taken once
  EXPECT_EQ(meldung(s.chef.postForm("/backup/settings-import-confirm", "kennung=" + SioStand::kennung(zeigen.body)),
                    "error"),
            "Die hochgeladene Datei liegt nicht mehr bereit – bitte erneut hochladen.");
  // A path in place of the identifier fails the check for 32 hex digits and gets the same message
  // as a file that is gone.
  EXPECT_EQ(meldung(s.chef.postForm("/backup/settings-import-confirm", "kennung=../../etc/passwd"), "error"),
            "Die hochgeladene Datei liegt nicht mehr bereit – bitte erneut hochladen.");
  // The token is checked before the identifier, so this ends in 403 and not in a message.
  EXPECT_EQ(s.chef.post("/backup/settings-import-confirm", "kennung=" + SioStand::kennung(zeigen.body)).status, 403);
  EXPECT_EQ(s.importieren({{"import_file", zwei}}).status, 303);
  EXPECT_EQ(settings::Get(s.db, "org_short_name", ""), "import_file");
  // import_file is sent first here, so settings_file wins by its name and not by its position.
  s.importieren({{"import_file", zwei}, {"settings_file", drei}});
  EXPECT_EQ(settings::Get(s.db, "org_short_name", ""), "settings_file");

  // Uploads that are refused before any preview: importieren returns their redirect without a
  // confirmation. They run from no file at all, through blank content and a wrong root element, to
  // values that only the check against the database refuses.
  struct Fall {
    std::vector<std::pair<std::string, std::string>> dateien;
    std::string fehler;
  } faelle[] = {
      {{}, "Bitte eine gültige XML-Datei auswählen."},
      {{{"settings_file", "  \n\r\n\t "}}, "Die hochgeladene Datei ist leer oder konnte nicht gelesen werden."},
      {{{"settings_file", "<settings/>"}}, "die XML-Datei hat kein gültiges Einstellungs-Exportformat"},
      {{{"settings_file", kopf + "<betriebe><betrieb slug=\"neu\" name=\"N\" tax_scheme=\"falsch\"/></betriebe>"
                                 "</kontorbuchhaus-settings-export>"}},
       "Import fehlgeschlagen: <betrieb slug=\"neu\">, Attribut tax_scheme: „Besteuerung“: «falsch» ist keiner der "
       "möglichen Werte"},
      {{{"settings_file", kopf + "<betriebe><betrieb slug=\"" + slug + "\" invoice_prefix=\"\"/></betriebe>"
                                 "</kontorbuchhaus-settings-export>"}},
       "Import fehlgeschlagen: Betrieb „" + slug + "“: das Nummern-Präfix invoice_prefix ist leer und würde „RE“ ersetzen."},
  };
  // Gives the last case something to lose: its empty prefix would replace this one, and the
  // expected message names it.
  s.db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE'");
  for (const auto& f : faelle) {
    auto r = s.importieren(f.dateien);
    EXPECT_EQ(r.status, 303);
    EXPECT_TRUE(startsWith(meldung(r, "error"), f.fehler)) << meldung(r, "error");
  }
  // The refused Betrieb "neu" was not created, and the prefix of the existing one is unchanged.
  EXPECT_EQ(testutil::zeilen(s.db, "betriebe"), 1);
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `betriebe` WHERE `invoice_prefix` = 'RE'"), 1);
  // only the three complete imports are in the audit log
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'import'"), 3);
  // The same file that was imported above is refused when the token is missing.
  EXPECT_EQ(s.hochladen({{"settings_file", datei}}, false).status, 403);
  // What a file replaces, by name, before it is confirmed.
  s.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES ('Hausbank', "
            "'DE02120300000000202051', 'X')");
  // The file sets this counter back from 17 to 5, which the preview has to show with both numbers.
  settings::SetWithCategory(s.db, "booking_number_next", "17", "finance");
  auto ersetzt = s.hochladen(
      {{"settings_file",
        kopf + "<setting key=\"booking_number_next\">5</setting><setting key=\"org_name\">Neue Firma GmbH</setting>"
               "<setting key=\"vat_taxation_type\">ist</setting><bank-accounts><bank-account name=\"Anders\" "
               "iban=\"DE02 1203 0000 0000 2020 51\"/><bank-account name=\"Zweitbank\" "
               "iban=\"DE89370400440532013000\" is_default=\"1\"/></bank-accounts><betriebe><betrieb slug=\"" + slug +
               "\" name=\"Hier\"/><betrieb slug=\"neu-hier\" name=\"Neuer Betrieb\"/></betriebe><pop3-accounts>"
               "<pop3-account name=\"A\" betrieb_slug=\"" + slug + "\"/></pop3-accounts></kontorbuchhaus-settings-export>"}});
  ASSERT_EQ(ersetzt.status, 200);
  // Each fragment holds the element's id together with its text, so a name listed under the wrong
  // heading fails too.
  for (const char* t : {"id=\"sio-ersetzt-betriebe\">Hier</span> – neu angelegt: <span id=\"sio-neue-betriebe\">Neuer Betrieb</span>",
                        "id=\"sio-ersetzt-zaehler\">booking_number_next: 17 → 5</span>",
                        "id=\"sio-ersetzt-bankkonten\">Hausbank (erhält ein Sachkonto)</span> – neu angelegt: <span "
                        "id=\"sio-neue-bankkonten\">Zweitbank (DE89370400440532013000) – erhält ein eigenes Sachkonto</span>",
                        "Standardkonto wird <span id=\"sio-standardkonto\">„Zweitbank“</span>",
                        "<ul id=\"sio-firmendaten\"><li>Firmenname: „Meine Firma“ → „Neue Firma GmbH“</li></ul>",
                        "<ul id=\"sio-einstellungen\"><li>Versteuerung: (leer) → „ist“</li></ul>",
                        "id=\"sio-ersetzt-postfaecher\">A (Hier)</span>"})
    EXPECT_TRUE(enthaelt(ersetzt.body, t)) << t;
  // hochladen stops at the preview, so the counter still stands at 17.
  EXPECT_EQ(settings::Get(s.db, "booking_number_next", ""), "17");
  // a body that is no multipart form
  auto kaputt = s.chef.anfrage("POST", "/backup/settings-import", "--x\r\nkaputt",
                               {{"Content-Type", "multipart/form-data; boundary=y"}});
  EXPECT_EQ(meldung(kaputt, "error"), "Bitte eine gültige XML-Datei auswählen.");
  // the page shows the message box with the flash's text
  auto seite = s.chef.get("/backup/settings-io");
  EXPECT_TRUE(enthaelt(seite.body, "id=\"sio-fehler\">")) << seite.body.substr(0, 400);
  EXPECT_TRUE(enthaelt(seite.body, "Bitte eine gültige XML-Datei auswählen.</div>"));
}

// Runs each test of this fixture twice, on SQLite and on MariaDB.
INSTANTIATE_TEST_SUITE_P(Engines, Einstellungsseiten, ::testing::Bool(), datenbankName);

// An import killed at random moments: the page shows the installation as it
// was before the import or as it is after it, never between.
TEST(EinstellungsseitenAbbruch, SeiteZeigtVorherOderNachher) {
  // SQLite only: the child process opens the file web.db itself.
  SioStand s;
  for (int i = 0; i < 3; ++i) s.betrieb("Betrieb " + std::to_string(i));
  std::string datei = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kontorbuchhaus-settings-export>";
  // One setting the import takes (the first thing it writes) and 400 rules
  // (the last): a page between the two would show the setting without them.
  datei += "<setting key=\"org_name\" category=\"organization\">Abbruch GmbH</setting>";
  datei += "<bank-import-rules>";
  // The many rules also stretch the time the import spends writing, so that a kill can fall in the
  // middle of it.
  for (int i = 0; i < 400; ++i)
    datei += "<rule label=\"R" + std::to_string(i) + "\" match_name=\"Partner " + std::to_string(i) + "\" direction=\"debit\"/>";
  datei += "</bank-import-rules></kontorbuchhaus-settings-export>";
  const auto imp = backup::ParseFullSettingsImportXML(datei);
  // Reads the number of changed settings off the page, as a user would see it. The text searched
  // for is 19 characters long, hence p + 19; without it the result is "?".
  auto geaendert = [&] {
    auto seite = s.chef.get("/backup/settings-io");
    EXPECT_EQ(seite.status, 200);
    const auto p = seite.body.find("id=\"sio-geaendert\">");
    return p == std::string::npos ? std::string("?") : seite.body.substr(p + 19, seite.body.find('<', p + 19) - p - 19);
  };
  const std::string vorher = geaendert();
  const std::string pfad = s.dir.file("web.db"), marke = s.dir.file("marke");
  // A fixed seed gives the same sequence of random numbers in each run of the test.
  std::mt19937 rng(7373);
  for (int i = 0; i < 6; ++i) {
    // A marker left from the previous round would report the new child as ready before it has
    // opened the database.
    std::filesystem::remove(marke);
    testutil::kindGeforktAbschiessen(
        [&] {
          // The child opens its own connection, because an SQLite connection must not be used
          // across a fork. The marker is written after that and right before the import.
          db::DB k = db::openSQLite(pfad);
          testutil::writeFile(marke, "1");
          backup::ApplyFullSettingsImport(k, "sqlite", testbasis::kSchluessel, imp);
        },
        [&] { return std::filesystem::exists(marke); }, std::chrono::microseconds(60000), rng);
    const std::string jetzt = geaendert();
    // The rules are counted in the table as well, so the page's number and the last part of the
    // import are compared with each other.
    const int64_t regeln = testutil::zeilen(s.db, "bank_import_rules");
    if (jetzt == vorher) {
      EXPECT_EQ(regeln, 0) << "Lauf " << i;
    } else {
      // org_name is the one setting in the file, so a finished import raises the number by exactly
      // 1 and has to bring all 400 rules with it.
      EXPECT_EQ(std::stoll(jetzt), std::stoll(vorher) + 1) << "Lauf " << i;
      EXPECT_EQ(regeln, 400) << "Lauf " << i;
      break;  // the import stands; later runs would only repeat it
    }
  }
}

}  // namespace
}  // namespace kh::web
