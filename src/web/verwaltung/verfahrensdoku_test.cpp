/*
 * Checks the procedure documentation on two levels. The generated sections are read straight from
 * verfahrensdokuAbschnitte after the database has been prepared by hand, while the page and its
 * save handler are driven over HTTP by signed-in Browser objects. Apart from the pure date test,
 * each test, and each row of the company table, builds its own Umgebung, so settings and users do
 * not carry over. The expected texts are the literal German wording, so changing a sentence or
 * label on the page means changing it here too.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "settings/settings.h"
#include "web/verwaltung/verfahrensdoku.h"
#include "web/web_testbasis.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// Takes the section number as printed on the page, counted from 1. A number outside the list makes
// at() throw, and so does 0, which wraps around to a huge index. The reference points into the
// vector passed in, so with a temporary it may be used only within the same expression.
const vdAbschnitt& abschnitt(const std::vector<vdAbschnitt>& l, size_t nr) { return l.at(nr - 1); }

// The value of a row, or "-" when the section has no such row.
std::string wert(const vdAbschnitt& a, const std::string& label) {
  for (const auto& z : a.Zeilen)
    if (z.Label == label) return z.Wert;
  // An expected "-" in the tests below therefore means that the row is absent, not that it is
  // shown with an empty value.
  return "-";
}

// Comparing the whole list pins the order of the rows and also proves that no further row is
// present.
std::vector<std::string> labels(const vdAbschnitt& a) {
  std::vector<std::string> l;
  for (const auto& z : a.Zeilen) l.push_back(z.Label);
  return l;
}

std::string heute(const char* format) {
  std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  char buf[16];
  // A date such as 01.03.2025 takes 10 characters plus the terminator. A format whose result does
  // not fit the 16 bytes would leave the content of buf undefined.
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The unchanged cases fail for different reasons: 2025-02-29 has the right form but is no day of
// that year, while "01.03.2025x" is long enough at 11 characters but does not begin with a year.
// 2024 is a leap year, so its 29 February is converted once the blanks are removed.
TEST(Verfahrensdoku, MailDatum) {
  struct Fall {
    const char* ein;
    const char* aus;
  } faelle[] = {
      {"2025-03-01 10:20:30", "01.03.2025"}, {"  2024-02-29 ", "29.02.2024"}, {"2025-02-29", "2025-02-29"},
      {"2025-13-01", "2025-13-01"},          {"kurz", "kurz"},                {"", ""},
      {"01.03.2025x", "01.03.2025x"},
  };
  for (const auto& f : faelle) EXPECT_EQ(mailDatum(f.ein), f.aus) << f.ein;
}

TEST(Verfahrensdoku, LeereInstallation) {
  Umgebung u;
  // The install script seeds a few of the settings read here.
  u.db.exec("DELETE FROM `settings` WHERE `key` LIKE 'org\\_%' ESCAPE '\\' OR `key` IN ('app_version', "
            "'profit_method', 'chart_frame', 'vat_taxation_type', 'backup_destinations')");
  // Section 8 looks for the last successful backup in this log, so it has to be empty for the
  // "keine im Protokoll" text expected below.
  u.db.exec("DELETE FROM `audit_log`");
  auto l = verfahrensdokuAbschnitte(*u.srv);
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(abschnitt(l, 1).Titel, "Unternehmen und eingesetzte Software");
  // Of all company rows only these two survive without settings. The profit method has a default:
  // a missing key counts as Einnahmenüberschussrechnung.
  EXPECT_EQ(labels(abschnitt(l, 1)), (std::vector<std::string>{"Datenbank", "Gewinnermittlung"}));
  EXPECT_EQ(wert(abschnitt(l, 1), "Datenbank"), "SQLite (Datei auf dem Server)");
  EXPECT_EQ(wert(abschnitt(l, 1), "Gewinnermittlung"), "Einnahmenüberschussrechnung (§ 4 Abs. 3 EStG)");
  // rfind with position 0 tests only the start of the paragraph, so the text after this sentence
  // may change without breaking the test.
  EXPECT_EQ(abschnitt(l, 1).Text.at(0).rfind(
                "Die Belege, die Buchführung und die Umsatzsteuer-Voranmeldung werden mit dem Programm "
                "KontorBuchhaus geführt.",
                0),
            0u);
  EXPECT_EQ(abschnitt(l, 3).Text.size(), 13u);
  EXPECT_TRUE(abschnitt(l, 3).Zeilen.empty());
  EXPECT_EQ(abschnitt(l, 4).Text.size(), 4u);
  EXPECT_EQ(abschnitt(l, 4).Text.back(), "Eine gesonderte Zahlungsfreigabe (Vier-Augen-Prinzip) ist nicht eingerichtet.");
  EXPECT_TRUE(abschnitt(l, 5).Zeilen.empty());
  EXPECT_TRUE(abschnitt(l, 7).Zeilen.empty());
  EXPECT_EQ(labels(abschnitt(l, 8)), std::vector<std::string>{"Letzte erfolgreiche Sicherung"});
  EXPECT_EQ(wert(abschnitt(l, 8), "Letzte erfolgreiche Sicherung"),
            "keine im Protokoll – bitte Datensicherung einrichten");
}

// Besides the plain mappings, the table fixes some rules: org_managing_director wins over
// org_ceo_name, a name of only blanks and commas yields no row, and an unknown profit_method such
// as "schaetzung" drops the row, whereas a missing one falls back to the default.
TEST(Verfahrensdoku, UnternehmensZeilen) {
  struct Fall {
    std::map<std::string, std::string> werte;
    std::string label, erwartet;
  } faelle[] = {
      {{{"org_zip_code", "12345"}, {"org_city", "Musterstadt"}}, "Anschrift", ", 12345 Musterstadt"},
      {{{"org_street", "Weg"}, {"org_house_number", "1"}, {"org_zip_code", "1"}, {"org_city", "Ort"}},
       "Anschrift",
       "Weg 1, 1 Ort"},
      {{{"org_ceo_name", "Erika Muster"}}, "Geschäftsführung / Inhaber", "Erika Muster"},
      {{{"org_managing_director", "Max"}, {"org_ceo_name", "Erika"}}, "Geschäftsführung / Inhaber", "Max"},
      {{{"org_tax_number", "12/345"}}, "Steuernummer", "12/345"},
      {{{"org_name", " ,, "}}, "Unternehmen", "-"},
      {{{"org_name", " Holzwurm "}}, "Unternehmen", "Holzwurm"},
      {{{"profit_method", "bilanz"}}, "Gewinnermittlung", "Bilanzierung"},
      {{{"profit_method", "schaetzung"}}, "Gewinnermittlung", "-"},
      {{{"chart_frame", "skr04"}}, "Kontenrahmen", "SKR04"},
      // the type a new business starts with; each business keeps its own
      {{{"vat_taxation_type", "ist"}}, "Umsatzsteuer neuer Betriebe", "Ist-Versteuerung (vereinnahmte Entgelte, § 20 UStG)"},
      {{{"vat_taxation_type", "soll"}}, "Umsatzsteuer neuer Betriebe", "Soll-Versteuerung (vereinbarte Entgelte)"},
      {{{"vat_taxation_type", ""}}, "Umsatzsteuer neuer Betriebe", "-"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    for (const auto& [k, v] : f.werte) settings::Set(u.db, k, v);
    EXPECT_EQ(wert(abschnitt(verfahrensdokuAbschnitte(*u.srv), 1), f.label), f.erwartet) << f.label;
  }
}

TEST(Verfahrensdoku, DatenAusDerDatenbank) {
  Umgebung u;
  u.db.exec("DELETE FROM `betriebe`");
  u.db.exec("DELETE FROM `users`");
  u.betrieb("Schreinerei");
  // No WHERE is needed because the table was emptied and holds just this one business.
  u.db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `tax_scheme` = 'small_business'");
  int64_t aktiv = u.benutzer("zora", R"({"*":true})");
  // "anton" sorts before "zora" by name, so finding him second below proves that the active state
  // takes precedence over the name.
  int64_t inaktiv = u.benutzer("anton", R"({"tasks":true})");
  u.db.exec("UPDATE `users` SET `is_active` = 0, `totp_enabled` = 1 WHERE `id` = ?", {inaktiv});
  (void)aktiv;
  // Creating the business and the users may have left entries, and the count expected below is
  // exactly the 3 rows inserted next.
  u.db.exec("DELETE FROM `audit_log`");
  u.db.exec("INSERT INTO `audit_log` (`action`, `entity_type`, `created_at`) VALUES ('a', 'x', '2025-03-01 08:00:00'), "
            "('b', 'x', '2025-04-01 08:00:00'), ('c', 'x', '2026-01-01 08:00:00')");
  settings::Set(u.db, "eingang_freigabe", "1");
  settings::Set(u.db, "eingang_freigabe_ab", "500");
  settings::Set(u.db, "backup_destinations", "NAS");
  // The receipt transfer profiles.
  u.db.exec("INSERT INTO `tax_advisor_transfers` (`betrieb_id`, `name`, `target_type`, `auto_enabled`, `auto_day`, "
            "`auto_interval`, `auto_weekday`, `is_active`) VALUES (1, 'Kanzlei', 'email', 1, 5, 'month', 1, 1), "
            "(1, 'NAS', 'smb', 1, 1, 'week', 1, 1), (1, 'Alt', 'ftp', 0, 1, 'month', 1, 0), "
            "(1, 'Hand', 'quantum', 0, 1, 'month', 1, 1)");

  auto l = verfahrensdokuAbschnitte(*u.srv);
  EXPECT_EQ(wert(abschnitt(l, 2), "Schreinerei"),
            "Kleinunternehmer (§ 19 UStG) · Soll-Versteuerung · Präfixe: Rechnung „RE“, Korrektur „G“, Angebot „A“, "
            "Lieferschein „L“, Abrechnungsgutschrift „AG“");
  EXPECT_TRUE(enthaelt(abschnitt(l, 4).Text.back(),
                       "Zahlungsfreigabe nach dem Vier-Augen-Prinzip: Eingangsrechnungen ab 500 € brutto müssen vor "
                       "der Zahlung von einer zweiten Person freigegeben werden"));
  std::string uebergabe = wert(abschnitt(l, 5), "Belegübergabe an den Steuerberater");
  // The profiles appear by name, not in the order of insertion, and the inactive "Alt" is missing.
  // "Hand" has no automatic transfer and so no schedule, and its unknown type "quantum" is printed
  // as stored. For "Kanzlei" the interval month uses auto_day 5, for "NAS" the interval week uses
  // auto_weekday 1, Monday.
  EXPECT_EQ(uebergabe.rfind("Hand: quantum; Kanzlei: E-Mail (z. B. DATEV Upload Mail), monatlich am 5.; NAS: "
                            "SMB-Freigabe (Windows, NAS), wöchentlich montags. – Ausgangs- und Eingangsrechnungen als "
                            "Originaldateien (PDF/E-Rechnung)",
                            0),
            0u)
      << uebergabe;
  auto benutzer = abschnitt(l, 6).Zeilen;
  // Stops the test here if the count differs, since the index accesses below would otherwise run
  // past the end.
  ASSERT_EQ(benutzer.size(), 2u);
  EXPECT_EQ(benutzer[0].Label, "Anzeige zora");  // active users first
  EXPECT_EQ(benutzer[1].Label, "Anzeige anton");
  EXPECT_EQ(benutzer[1].Wert, "Rolle Rolle anton, zweiter Faktor aktiv (deaktiviert)");
  EXPECT_EQ(wert(abschnitt(l, 7), "Einträge im Protokoll"), "3, ältester vom 01.03.2025");
  EXPECT_EQ(wert(abschnitt(l, 8), "Sicherungsziele"), "NAS");

  // Without active profiles the row is absent.
  u.db.exec("UPDATE `tax_advisor_transfers` SET `is_active` = 0");
  EXPECT_EQ(wert(abschnitt(verfahrensdokuAbschnitte(*u.srv), 5), "Belegübergabe an den Steuerberater"), "-");
}

TEST(Verfahrensdoku, SeiteUndSpeichern) {
  Umgebung u;
  u.benutzer("chefin", R"({"*":true})");
  u.benutzer("leser", R"({"settings.view":true})");
  Browser b(u), leser(u);
  b.anmelden("chefin");
  leser.anmelden("leser");

  auto a = b.get("/settings/verfahrensdokumentation");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "Verfahrensdokumentation (GoBD)"));
  EXPECT_TRUE(enthaelt(a.body, "<title>Verfahrensdokumentation – KontorBuchhaus</title>"));
  EXPECT_TRUE(enthaelt(a.body, "1. Unternehmen und eingesetzte Software"));
  EXPECT_TRUE(enthaelt(a.body, "13. Weitere Systeme und Besonderheiten"));
  EXPECT_TRUE(enthaelt(a.body, "Stand: " + heute("%d.%m.%Y")));
  // No save has happened yet, so vd_stand is unset and the page must not claim an editing date.
  EXPECT_FALSE(enthaelt(a.body, "zuletzt bearbeitet am"));
  EXPECT_TRUE(enthaelt(a.body, "noch nicht ausgefüllt"));
  EXPECT_TRUE(enthaelt(a.body, "Organisatorische Angaben bearbeiten"));
  auto l = leser.get("/settings/verfahrensdokumentation");
  EXPECT_EQ(l.status, 200);
  EXPECT_FALSE(enthaelt(l.body, "Organisatorische Angaben bearbeiten"));
  // The two refusals have different causes: this user may only view settings, while the next
  // request comes from a permitted user with a wrong token.
  EXPECT_EQ(leser.postForm("/settings/verfahrensdokumentation", "vd_sonstiges=x").status, 403);
  EXPECT_EQ(b.post("/settings/verfahrensdokumentation", "csrf_token=alt&vd_sonstiges=x").status, 403);
  // The default "-" tells a key that was never stored from one stored with an empty value.
  EXPECT_EQ(settings::Get(u.db, "vd_sonstiges", "-"), "-");

  // A text of more than 10000 characters is refused naming its field, not
  // cut: nothing of the form is stored, the page shows the text again.
  std::string lang;
  for (int i = 0; i < 6000; ++i) lang += "ä";
  a = b.postForm("/settings/verfahrensdokumentation", "vd_verantwortlich=" + httpd::queryEscape("Zeile 1" + lang + lang) +
                                                          "&vd_kontrollen=" + httpd::queryEscape(" Bank "));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(testbasis::flashes(b), std::vector<std::string>{"error: Nicht gespeichert: Verantwortlichkeiten: höchstens "
                                                              "10000 Zeichen"});
  // The second field was valid on its own, so its absence shows that the form is stored as a whole
  // or not at all.
  EXPECT_EQ(settings::Get(u.db, "vd_kontrollen", "-"), "-");
  EXPECT_TRUE(enthaelt(b.get("/settings/verfahrensdokumentation").body, "Zeile 1" + lang + lang));

  // CR LF line ends and 10000 characters (two bytes each): LF, trimmed, whole.
  std::string text = "  Zeile 1\r\nZeile 2" + lang + lang.substr(0, 2 * (10000 - 15 - 6000)) + "\r\n ";
  // After normalising, "Zeile 1", the line feed and "Zeile 2" make 15 characters, followed by 6000
  // + 3985 umlauts: exactly 10000. The raw text has 10006, so the limit must be applied after
  // trimming and converting line ends, and in characters rather than bytes.
  a = b.postForm("/settings/verfahrensdokumentation",
                 "vd_verantwortlich=" + httpd::queryEscape(text) + "&vd_kontrollen=" + httpd::queryEscape(" Bank "));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/settings/verfahrensdokumentation");
  std::string gespeichert = settings::Get(u.db, "vd_verantwortlich", "");
  std::string erwartet = "Zeile 1\nZeile 2";
  for (int i = 0; i < 10000 - 15; ++i) erwartet += "ä";
  EXPECT_EQ(gespeichert, erwartet);
  EXPECT_EQ(settings::Get(u.db, "vd_kontrollen", ""), "Bank");
  // This field was not part of the request at all, so a form that leaves a field out empties its
  // stored text.
  EXPECT_EQ(settings::Get(u.db, "vd_papierbelege", "-"), "");  // an empty field stores an empty value
  EXPECT_EQ(settings::Get(u.db, "vd_stand", ""), heute("%Y-%m-%d"));
  EXPECT_EQ(u.db.queryRow("SELECT `category` FROM `settings` WHERE `key` = 'vd_stand'").get<std::string>(0),
            "verfahrensdoku");
  // Exactly one entry also proves that the refused save before it was not logged as an update.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'verfahrensdokumentation' AND "
                          "`action` = 'update' AND `entity_id` IS NULL")
                .get<int64_t>(0),
            1);
  a = b.get(a.location());
  EXPECT_TRUE(enthaelt(a.body, "Verfahrensdokumentation gespeichert."));
  EXPECT_TRUE(enthaelt(a.body, " · organisatorische Angaben zuletzt bearbeitet am " + heute("%d.%m.%Y")));
  EXPECT_TRUE(enthaelt(a.body, "Zeile 1\nZeile 2"));
}

}  // namespace
}  // namespace kh::web
