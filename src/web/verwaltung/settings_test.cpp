/*
 * Drives the settings page as a logged-in administrator and checks what it shows, stores and
 * refuses. The tests build their own Stand, whose browser fetches tabs or posts to /settings/save.
 * The outcome is then read in three places: the redirect or status of the answer, the flash
 * messages in the browser's cookies, and the rows in settings and audit_log. meldung and meldungen
 * take the flash cookie out of the browser, so a message has to be read after the request that
 * caused it and before the next read. A few tests call settingsAllValues,
 * settingsBuildIPWhitelistSnippets or tlsAnsichtFuer directly, without a page in between.
 */
#include <gtest/gtest.h>

#include "backup/einstellungsregeln.h"

#include <ctime>
#include <filesystem>
#include <regex>

#include "betriebe/stamm/zugriff.h"
#include "settings/settings.h"
#include "testutil/testutil.h"
#include "tlsx/tlsx.h"
#include "web/verwaltung/settings.h"
#include "web/verwaltung/settings_testbasis.h"
#include "web/server.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using namespace einstellungstest;
namespace fs = std::filesystem;

// Only the value is escaped. The key goes into the body as it stands, so it must hold no
// characters that mean something in a form body.
std::string feld(const std::string& k, const std::string& v) { return k + "=" + httpd::queryEscape(v); }

// ---- page ---------------------------------------------------------------------

TEST(EinstellungenSeite, ReiterWahlUndUnbekannteWerte) {
  Stand s;
  // merkmal is a piece of text that marks the tab shown. A tab that is unknown or empty falls back
  // to the organization form, pdftab "signatur" to the letterhead page, and emailtab "xyz" to
  // postausgang. The answer stays 200 in these cases too.
  struct Fall {
    const char* ziel;
    const char* merkmal;
  } faelle[] = {
      {"/settings", "id=\"form-organization\""},
      {"/settings?tab=abc", "id=\"form-organization\""},
      {"/settings?tab=", "id=\"form-organization\""},
      {"/settings?tab=finance", "id=\"form-finance\""},
      {"/settings?tab=vat", "Alle Steuersätze"},
      {"/settings?tab=numbers", "id=\"form-numbers\""},
      {"/settings?tab=pdf&pdftab=signatur", "Briefpapier und Layout der PDF-Belege"},
      {"/settings?tab=pdf&pdftab=signature", "id=\"form-pdf\""},
      {"/settings?tab=email&emailtab=xyz", "active\" href=\"/settings?tab=email&amp;emailtab=postausgang\""},
      {"/settings?tab=email&emailtab=pop3", "Noch keine POP3-Postfächer hinterlegt."},
      {"/settings?tab=email&emailtab=smime", "active\" href=\"/settings?tab=email&amp;emailtab=smime\""},
      {"/settings?tab=email&emailtab=texte", "active\" href=\"/settings?tab=email&amp;emailtab=texte\""},
      {"/settings?tab=security", "id=\"form-security\""},
      {"/settings?tab=system", "id=\"form-system\""},
      {"/settings?tab=tls", "Upload-Größe"},
  };
  for (const auto& f : faelle) {
    auto a = s.admin.get(f.ziel);
    EXPECT_EQ(a.status, 200) << f.ziel << "\n" << a.body.substr(0, 300);
    EXPECT_TRUE(enthaelt(a.body, f.merkmal)) << f.ziel << " " << f.merkmal;
  }
}

// Compares the value map with the page built from it. The steps build on one another: defaults
// first, then stored values over them, then a table that cannot be read, then the finance tab.
TEST(EinstellungenSeite, VorgabenUndGespeicherteWerte) {
  Stand s;
  // An empty store shows every default.
  s.db.exec("DELETE FROM `settings` WHERE `key` IN ('gwg_limit', 'org_name', 'pdf_signature_signer_name')");
  auto w = settingsAllValues(*s.srv);
  // The signer's name is expected empty here because org_name was deleted as well, so there is no
  // company name to take its place.
  const std::pair<const char*, std::string> vorgaben[] = {
      {"mileage_rate", "0.30"},          {"accommodation_rate", "20.00"},  {"vat_taxation_type", "soll"},
      {"gwg_limit", "800"},              {"pool_limit_low", "250"},        {"pool_limit_high", "1000"},
      {"booking_number_prefix", "BU-{JAHR}-"},                              {"booking_number_digits", "7"},
      {"project_number_prefix", "P"},    {"contact_number_prefix", "KT-"}, {"asset_number_prefix", "INV-"},
      {"receipt_number_digits", "6"},    {"pdf_signature_x1", "335"},      {"pdf_signature_y2", "130"},
      {"pdf_signature_reason", "Elektronisch erstellt und signiert"},      {"pdf_signature_signer_name", ""},
  };
  for (const auto& [k, v] : vorgaben) EXPECT_EQ(w[k], v) << k;

  // A stored empty value shows the default, a stored 0 stays; the company
  // name becomes the signer's name; other categories stay out.
  settings::SetWithCategory(s.db, "gwg_limit", "", "finance");
  settings::SetWithCategory(s.db, "pool_limit_low", "0", "finance");
  settings::SetWithCategory(s.db, "org_name", "Muster GmbH", "organization");
  settings::SetWithCategory(s.db, "nur_backup", "x", "backup");
  // The map is a copy of the state at the time of the call, so it has to be fetched again after
  // the writes above.
  w = settingsAllValues(*s.srv);
  EXPECT_EQ(w["gwg_limit"], "800");
  EXPECT_EQ(w["pool_limit_low"], "0");
  EXPECT_EQ(w["pdf_signature_signer_name"], "Muster GmbH");
  // Uses count because w["nur_backup"] would insert the key and hide the difference between a
  // missing key and an empty value.
  EXPECT_EQ(w.count("nur_backup"), 0u);
  auto a = s.admin.get("/settings?tab=pdf&pdftab=signature");
  EXPECT_TRUE(enthaelt(a.body, "name=\"pdf_signature_signer_name\" value=\"Muster GmbH\"")) << a.body;

  // Unreadable settings are an error, never the defaults a save would
  // write back over the real values.
  s.db.exec("ALTER TABLE `settings` RENAME TO `settings_weg`");
  // Renaming the table makes the read itself fail, which is a different case from an empty table:
  // that one gives defaults, this one must throw.
  EXPECT_THROW(settingsAllValues(*s.srv), std::exception);
  // The name has to be put back, since the rest of the test reads and updates the table again.
  s.db.exec("ALTER TABLE `settings_weg` RENAME TO `settings`");

  // Finance tab: chart frame label and the defaults in the form.
  s.db.exec("UPDATE `settings` SET `value` = 'skr04' WHERE `key` = 'chart_frame'");
  a = s.admin.get("/settings?tab=finance");
  EXPECT_TRUE(enthaelt(a.body, "<strong>SKR04</strong>"));
  EXPECT_TRUE(enthaelt(a.body, "name=\"mileage_rate\" value=\"0.30\""));
  // With the chart frame emptied the label must change to "individuell" and not keep the name of
  // the chart shown before.
  s.db.exec("UPDATE `settings` SET `value` = '' WHERE `key` = 'chart_frame'");
  EXPECT_TRUE(enthaelt(s.admin.get("/settings?tab=finance").body, "<strong>individuell</strong>"));
}

// A booking-number prefix with last year's number in it is pointed out on
// the numbers tab, and in January on the dashboard, with the placeholder.
TEST(EinstellungenSeite, PraefixMitAltemJahr) {
  Stand s;
  // The prefix carries 2026 as fixed text. Both blocks below run in 2027, which makes it last
  // year's number.
  settings::SetWithCategory(s.db, "booking_number_prefix", "BU-2026-", "finance");
  const char* hinweis = "Das Präfix der Buchungsnummern „BU-2026-“ enthält das Jahr 2026";
  {
    // Each block sets its own fixed time, and the login is repeated under that time before any
    // page is read.
    uhr::FesteZeit zeit("2027-01-04 09:00:00");
    ASSERT_EQ(s.admin.anmelden("chef").status, 303);
    auto a = s.admin.get("/settings?tab=numbers");
    EXPECT_TRUE(enthaelt(a.body, hinweis)) << a.body;
    EXPECT_TRUE(enthaelt(a.body, "id=\"buchung-praefix-platzhalter\""));
    EXPECT_TRUE(enthaelt(s.admin.get("/dashboard").body, hinweis));
  }
  {
    // In February the dashboard must be silent although the prefix is still "BU-2026-". This shows
    // that the month decides there, not a corrected setting.
    uhr::FesteZeit zeit("2027-02-01 09:00:00");
    ASSERT_EQ(s.admin.anmelden("chef").status, 303);
    EXPECT_FALSE(enthaelt(s.admin.get("/dashboard").body, hinweis));
    // With the placeholder the prefix holds no year of its own, so the hint must go from the
    // numbers tab as well.
    settings::SetWithCategory(s.db, "booking_number_prefix", "BU-{JAHR}-", "finance");
    EXPECT_FALSE(enthaelt(s.admin.get("/settings?tab=numbers").body, "id=\"buchung-praefix-hinweis\""));
  }
}

TEST(EinstellungenSeite, IPFreigabeBausteine) {
  // Mixes line ends (CRLF and LF), blanks around an entry, a comment and an empty line with good
  // and bad networks. Comment and empty line must turn up neither in the snippets nor among the
  // invalid entries.
  auto info = settingsBuildIPWhitelistSnippets(
      "10.0.0.0/8\r\n 10.0.0.1 \n2001:db8::/32\n# Kommentar\n\n10.0.0.0/33\n2001:db8::/129\n10.0.0.1/+8\n"
      "10.0.0.1/8/9\nhost.example\n010.0.0.1");
  EXPECT_TRUE(info.HasValid);
  EXPECT_EQ(info.Apache,
            "<RequireAny>\n    Require ip 10.0.0.0/8\n    Require ip 10.0.0.1\n    Require ip 2001:db8::/32\n</RequireAny>");
  EXPECT_EQ(info.Nginx, "allow 10.0.0.0/8;\nallow 10.0.0.1;\nallow 2001:db8::/32;\ndeny all;");
  // Refused are prefix lengths beyond the address size (33 of 32 bits, 129 of 128), a sign before
  // the length, a second slash, a host name and an octet with a leading zero. They are listed in
  // input order, so the page can show the user what was left out.
  EXPECT_EQ(info.Invalid, (std::vector<std::string>{"10.0.0.0/33", "2001:db8::/129", "10.0.0.1/+8", "10.0.0.1/8/9",
                                                     "host.example", "010.0.0.1"}));
  // With no valid entry both snippets are the same one-line comment. A lone "deny all;" or an
  // empty RequireAny block must not come out, because pasted into a web server it would shut
  // everybody out.
  auto leer = settingsBuildIPWhitelistSnippets("# nur Kommentar\nunsinn");
  EXPECT_FALSE(leer.HasValid);
  EXPECT_EQ(leer.Apache, "# Keine gültigen Einträge – es wurde kein Baustein erzeugt.");
  EXPECT_EQ(leer.Nginx, leer.Apache);

  Stand s;
  // The second line is no network and contains markup. It is repeated on the page as an invalid
  // entry and must arrive there escaped, while the good line still yields its allow rule.
  settings::SetWithCategory(s.db, "ip_whitelist_networks", "192.168.1.0/24\n<b>x", "security");
  auto a = s.admin.get("/settings?tab=security");
  EXPECT_TRUE(enthaelt(a.body, "allow 192.168.1.0/24;"));
  EXPECT_TRUE(enthaelt(a.body, "<code>&lt;b&gt;x</code>"));
}

// ---- save ---------------------------------------------------------------------------

// A value the tab's checks accept for the key.
std::string probewert(const std::string& key) {
  // The test calls this once to build the body and again for the expected value, so the same key
  // must give the same result. The four corners make a proper rectangle, 100.5 to 300 by 70 to
  // 130. x1 is written with a comma on purpose, to see it normalised.
  if (key == "pdf_signature_page") return "1";
  if (key == "pdf_signature_x1") return "100,5";
  if (key == "pdf_signature_y1") return "70";
  if (key == "pdf_signature_x2") return "300";
  if (key == "pdf_signature_y2") return "130";
  if (key == "pdf_signature_visible" || key == "pdf_signature_enabled") return "1";
  if (key == "email_signature_append" || key == "maintenance_mode") return "1";
  // a value of the key's kind where the key has one
  if (const backup::Einstellungsregel* r = backup::SeitenRegel(key)) {
    using A = backup::Regelart;
    // Keys with a rule get a value that fits its kind, since the made-up text at the end would be
    // refused, for example as an e-mail address.
    switch (r->art) {
      case A::Email: return "info@example.de";
      case A::IBAN: return "DE89370400440532013000";
      case A::UStID: return "DE136695976";
      case A::BIC: return "COBADEFFXXX";
      case A::URL: return "https://example.de";
      case A::Land: return "DE";
      case A::Waehrung: return "EUR";
      case A::Auswahl:
        // Prefers the first choice that is not empty, so that the stored value can be told from a
        // field left blank. The first entry is the fallback when the choices are all empty.
        for (const auto& w : r->auswahl)
          if (!w.empty()) return w;
        return r->auswahl.front();
      case A::Schalter: return "1";
      case A::Ganzzahl:
      // Takes the lower bound but at least 1: a minimum of 0 gives "1", a minimum of 5 gives "5".
      case A::Zahl: return std::to_string(std::max<int64_t>(r->min, 1));
      case A::Betrag: return "5";
      case A::Konto: return "0";  // no account chosen
      case A::Pfad: return "uploads/probe.pdf";
      default:
        // Cuts the text to the length the rule allows; a limit of 5 would leave " W " and the
        // first two letters of the key. Without a limit the full text below is used.
        if (r->laenge > 0) return (" W " + key).substr(0, size_t(r->laenge));
        break;
    }
  }
  return " W " + key;  // blanks are stored as sent
}

// Posts a whole tab with a value for each of its keys plus one foreign key, then compares the
// store key by key. A key added to settingsTabKeys is picked up by itself, but needs a value from
// probewert that its rule accepts.
TEST(EinstellungenSpeichern, JederReiterSchreibtGenauSeineSchluessel) {
  // Pairs the tab with the category it posts. The two differ for "numbers", which saves under
  // "finance".
  const std::pair<const char*, const char*> reiter[] = {
      {"organization", "organization"}, {"finance", "finance"}, {"numbers", "finance"}, {"pdf", "pdf"},
      {"email", "email"},               {"security", "security"}, {"system", "system"}};
  for (const auto& [tab, kat] : reiter) {
    SCOPED_TRACE(tab);
    // A new Stand for each tab keeps the audit count at the end exact: "finance" and "numbers"
    // share a category and would otherwise add up to 2.
    Stand s;
    const auto* keys = settingsTabKeys(tab);
    // Has to be an ASSERT, since the pointer is dereferenced right after.
    ASSERT_NE(keys, nullptr);
    std::string body = feld("_tab", tab) + "&" + feld("_category", kat);
    for (const auto& k : *keys) body += "&" + feld(k, probewert(k));
    // A key of another tab is dropped.
    const std::string fremd = std::string(tab) == "organization" ? "gwg_limit" : "org_short_name";
    body += "&" + feld(fremd, "fremd");
    auto a = s.admin.postForm("/settings/save", body);
    ASSERT_EQ(a.status, 303);
    // The redirect leads back to the tab that was saved; pdf and email also name the sub-tab to
    // open.
    std::string ziel = std::string("/settings?tab=") + tab;
    if (std::string(tab) == "pdf") ziel += "&pdftab=signature";
    if (std::string(tab) == "email") ziel += "&emailtab=texte";
    EXPECT_EQ(a.location(), ziel);
    EXPECT_EQ(meldung(s.admin), "success: Einstellungen gespeichert.");
    for (const auto& k : *keys) {
      std::string erwartet = probewert(k);
      // The one value that is not stored as sent: the decimal comma of "100,5" becomes a point.
      if (k == "pdf_signature_x1") erwartet = "100.5";
      EXPECT_EQ(s.wert(k), erwartet) << k;
    }
    EXPECT_NE(s.wert(fremd), "fremd");
    // One save leaves one audit entry, whatever the number of keys, with the posted category as
    // its entity id.
    EXPECT_EQ(s.audits("update", "settings", kat), 1);
  }
}

TEST(EinstellungenSpeichern, KategorienUndKontrollkaestchen) {
  Stand s;
  // Number keys get their fixed category; an existing row keeps its own.
  s.db.exec("DELETE FROM `settings` WHERE `key` IN ('project_number_next', 'contact_number_prefix', 'asset_number_next')");
  // Gives this row a category no tab uses, so that a save which overwrites the category would be
  // noticed.
  settings::SetWithCategory(s.db, "asset_number_next", "7", "eigene");
  s.admin.postForm("/settings/save", "_tab=numbers&_category=finance&project_number_next=12&contact_number_prefix=K-"
                                     "&asset_number_next=8");
  EXPECT_EQ(s.kategorie("project_number_next"), "projects");
  EXPECT_EQ(s.kategorie("contact_number_prefix"), "contacts");
  EXPECT_EQ(s.kategorie("asset_number_next"), "eigene");
  EXPECT_EQ(s.wert("asset_number_next"), "8");
  // The entry is filed under the posted category, even though two of the rows went to "projects"
  // and "contacts".
  EXPECT_EQ(s.audits("update", "settings", "finance"), 1);

  // An empty category writes new rows as "general".
  s.db.exec("DELETE FROM `settings` WHERE `key` = 'ip_whitelist_networks'");
  s.admin.postForm("/settings/save", "_tab=security&_category=&ip_whitelist_networks=10.0.0.1");
  EXPECT_EQ(s.kategorie("ip_whitelist_networks"), "general");

  // A checkbox may be followed by a hidden 0, and then the first value counts: "1" and "0"
  // together store "1". A box missing from the post is stored as "0" when its tab is saved, and
  // the browser's plain "on" becomes "1".
  struct Fall {
    const char* body;
    const char* key;
    const char* wert;
  } faelle[] = {
      {"_tab=finance&_category=finance&eingang_freigabe=1&eingang_freigabe=0", "eingang_freigabe", "1"},
      {"_tab=finance&_category=finance&eingang_freigabe=0", "eingang_freigabe", "0"},
      {"_tab=system&_category=system&maintenance_mode=1", "maintenance_mode", "1"},
      {"_tab=system&_category=system&maintenance_message=x", "maintenance_mode", "0"},
      {"_tab=email&_category=email&email_signature_append=on", "email_signature_append", "1"},
      {"_tab=email&_category=email&email_signature=Gruss", "email_signature_append", "0"},
      {"_tab=security&_category=security&outbound_internal_hosts=1", "outbound_internal_hosts", "1"},
      {"_tab=security&_category=security&receipt_export_folder_root=%2Fsrv%2Fbelege", "outbound_internal_hosts", "0"},
  };
  // The cases share one store and their order matters: the case expecting "0" comes after the one
  // that stored "1" for the same key, so the 0 is really written and not left over.
  for (const auto& f : faelle) {
    s.admin.postForm("/settings/save", f.body);
    EXPECT_EQ(s.wert(f.key), f.wert) << f.body;
  }
  // The security tab shows what is stored.
  EXPECT_EQ(s.wert("receipt_export_folder_root"), "/srv/belege");
  // This post leaves out receipt_export_folder_root, and the page must still show the old path. A
  // missing text field keeps its value, whereas a missing checkbox is switched off.
  s.admin.postForm("/settings/save", "_tab=security&_category=security&outbound_internal_hosts=1");
  auto a = s.admin.get("/settings?tab=security");
  EXPECT_TRUE(enthaelt(a.body, R"(name="outbound_internal_hosts" value="1" checked>)"));
  EXPECT_TRUE(enthaelt(a.body, R"(name="receipt_export_folder_root" value="/srv/belege")"));
}

// The page holds each value to the rule of its key, as the settings
// transfer does: nothing of the tab is stored.
TEST(EinstellungenSpeichern, WerteNachDerRegelIhresSchluessels) {
  Stand s;
  // Each case is posted together with a valid org_city. One refused value must hold back the good
  // one too, which is why the city is checked after every post.
  const struct {
    const char* feld;
    const char* meldung;
  } faelle[] = {
      {"org_email=keine-mail", "„E-Mail“: «keine-mail» – keine gültige E-Mail-Adresse."},
      {"org_bank_bic=XYZ", "„BIC“: «XYZ» – keine gültige BIC."},
      {"org_website=javascript%3Aalert(1)", "„Website“: «javascript:alert(1)» – keine gültige Web-Adresse"},
      {"org_bank_iban=DE00123", "„IBAN“: «DE00123» – keine gültige IBAN"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.feld);
    s.admin.postForm("/settings/save", std::string("_tab=organization&_category=organization&org_city=Gera&") + f.feld);
    // Compares the beginning only, because some of the messages go on after the quoted part.
    EXPECT_TRUE(startsWith(meldung(s.admin), std::string("error: Einstellungen nicht gespeichert: ") + f.meldung))
        << meldung(s.admin);
    EXPECT_NE(s.wert("org_city"), "Gera");
  }
  // The short name may stay empty, as the set-up wizard takes it: the
  // firm's name stands in for it.
  s.admin.postForm("/settings/save", "_tab=organization&_category=organization&org_city=Gera&org_short_name=");
  EXPECT_EQ(meldung(s.admin), "success: Einstellungen gespeichert.");
  EXPECT_EQ(s.wert("org_city"), "Gera");
}

// The finance tab's own figures and accounts, which no settings file
// brings: every refused value of one post named by the page's label, and
// nothing of the tab stored.
TEST(EinstellungenSpeichern, FigurenUndKontenDerSeite) {
  Stand s;
  // Remembered before the post, so the check does not depend on which value the store starts with.
  const std::string vorher = s.wert("mileage_rate");
  // Only gwg_limit is acceptable here. It must still not be stored, as it shares the post with six
  // other values, five of them refused for their form alone. "1e6" and "NaN" are included because
  // a lenient number parser would take them.
  s.admin.postForm("/settings/save",
                   "_tab=finance&_category=finance&gwg_limit=999&mileage_rate=1e6&accommodation_rate=-5&"
                   "eingang_freigabe_ab=NaN&finance_overview_basis=gibtsnicht&afa_expense_account=987654321&"
                   "vat_default_account_id=abc");
  const std::string m = meldung(s.admin);
  EXPECT_TRUE(startsWith(m, "error: Einstellungen nicht gespeichert: ")) << m;
  for (const char* teil : {"„Kilometerpauschale (€/km)“: «1e6»", "«-5»", "«NaN»", "«gibtsnicht» – nicht in der Auswahl",
                           "«abc» – kein Konto der Auswahl"})
    EXPECT_TRUE(enthaelt(m, teil)) << teil << " in " << m;
  // an account that does not exist is asked for once the values are sound
  EXPECT_FALSE(enthaelt(m, "987654321")) << m;
  EXPECT_NE(s.wert("gwg_limit"), "999");
  EXPECT_EQ(s.wert("mileage_rate"), vorher);

  // The same unknown account again, now without malformed values beside it. This time the lookup
  // is reached and its answer is what refuses the save.
  s.admin.postForm("/settings/save", "_tab=finance&_category=finance&gwg_limit=999&afa_expense_account=987654321");
  EXPECT_TRUE(enthaelt(meldung(s.admin), "«987654321» – kein Konto der Auswahl."));
  EXPECT_NE(s.wert("gwg_limit"), "999");
  // Takes an id that exists in the chart instead of a fixed number, so the test does not hang on
  // how the accounts are numbered.
  const std::string konto = s.db.queryRow("SELECT MIN(`id`) FROM `chart_of_accounts`").at(0).asString();
  s.admin.postForm("/settings/save", "_tab=finance&_category=finance&gwg_limit=999&afa_expense_account=" + konto);
  EXPECT_EQ(meldung(s.admin), "success: Einstellungen gespeichert.");
  EXPECT_EQ(s.wert("afa_expense_account"), konto);

  // Amounts typed the German way are stored in the plain notation the
  // page's number fields and every reader read back, and shown so.
  s.admin.postForm("/settings/save", "_tab=finance&_category=finance&mileage_rate=0%2C35&gwg_limit=1.000&"
                                     "accommodation_rate=24");
  EXPECT_EQ(meldung(s.admin), "success: Einstellungen gespeichert.");
  // "0,35" (sent as 0%2C35) is stored as "0.35". In "1.000" the point groups thousands, so it
  // becomes "1000" and not 1. "24" needs no change.
  EXPECT_EQ(s.wert("mileage_rate"), "0.35");
  EXPECT_EQ(s.wert("gwg_limit"), "1000");
  EXPECT_EQ(s.wert("accommodation_rate"), "24");
  const auto seite = s.admin.get("/settings?tab=finance");
  EXPECT_TRUE(enthaelt(seite.body, R"(name="mileage_rate" value="0.35")")) << "Kilometerpauschale";
}

TEST(EinstellungenSpeichern, UnbekannterReiterUndOhneReiter) {
  Stand s;
  // "vat" and "tls" are real tabs of the page, but this form does not save them, so they are
  // turned away just like an invented name. The posted finance category does not help.
  for (const char* tab : {"vat", "tls", "irgendwas"}) {
    auto a = s.admin.postForm("/settings/save", std::string("_tab=") + tab + "&_category=finance&gwg_limit=1");
    EXPECT_EQ(a.location(), "/settings") << tab;
    EXPECT_EQ(meldung(s.admin), "error: Unbekannter Reiter – nichts gespeichert.");
    EXPECT_NE(s.wert("gwg_limit"), "1");
  }
  // A post without _tab is still accepted and lands on the organization tab, unlike one that names
  // a wrong tab.
  auto a = s.admin.postForm("/settings/save", "_category=organization&org_name=Ohne+Reiter");
  EXPECT_EQ(a.location(), "/settings?tab=organization");
  EXPECT_EQ(s.wert("org_name"), "Ohne Reiter");

  // Without a token nothing is stored.
  a = s.admin.post("/settings/save", "_tab=organization&org_name=Fremd");
  EXPECT_EQ(a.status, 403);
  // Compared with the name saved just before, which shows that the refused post left the row
  // untouched.
  EXPECT_EQ(s.wert("org_name"), "Ohne Reiter");
}

// Uses SQLite triggers to make single writes fail and checks that a save takes effect completely
// or not at all.
TEST(EinstellungenSpeichern, FehlgeschlagenesSchreibenIstEinFehler) {
  Stand s;
  // Both rows must be missing so that the save inserts them, as the first trigger watches inserts
  // only.
  s.db.exec("DELETE FROM `settings` WHERE `key` IN ('gwg_limit', 'pool_limit_low')");
  // The second key of the list cannot be written: the first must not stay
  // half saved, and nothing may claim success.
  s.db.exec("CREATE TRIGGER `test_gesperrt` BEFORE INSERT ON `settings` WHEN NEW.`key` = 'pool_limit_low' "
            "BEGIN SELECT RAISE(ABORT, 'schreibgeschützt'); END");
  // RAISE(ABORT) undoes just the failing statement. That gwg_limit is gone afterwards therefore
  // depends on the save wrapping its writes in one transaction and rolling it back.
  auto a = s.admin.postForm("/settings/save", "_tab=finance&_category=finance&gwg_limit=900&pool_limit_low=300");
  // A database that refuses the write is a failure: 500 with our words only.
  EXPECT_EQ(a.status, 500);
  // The user sees a general text, while the trigger's own message must not leak into the page.
  EXPECT_TRUE(enthaelt(a.body, "Interner Fehler bei")) << a.body;
  EXPECT_FALSE(enthaelt(a.body, "schreibgeschützt")) << a.body;
  // "<fehlt>" is what wert returns for a missing row, so the insert of 900 was taken back, not
  // merely emptied.
  EXPECT_EQ(s.wert("gwg_limit"), "<fehlt>");
  EXPECT_EQ(s.audits("update", "settings", "finance"), 0);

  // The same for an update of an existing row.
  s.db.exec("CREATE TRIGGER `test_nur_lesen` BEFORE UPDATE ON `settings` BEGIN SELECT RAISE(ABORT, 'nur lesen'); END");
  EXPECT_EQ(s.admin.postForm("/settings/save", "_tab=system&_category=system&maintenance_message=neu").status, 500);
}

TEST(EinstellungenSpeichern, SignaturmaterialWirdNichtGespeichert) {
  Stand s;
  // Sends a normal field and a passphrase in one post. The normal one is saved, the secret is
  // dropped, and the single message is an error so that the user does not take the secret as
  // accepted.
  auto a = s.admin.postForm("/settings/save",
                            "_tab=pdf&_category=pdf&pdf_signature_reason=Grund&pdf_signature_passphrase=geheim");
  EXPECT_EQ(a.location(), "/settings?tab=pdf&pdftab=signature");
  auto m = meldungen(s.admin);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Type, "error");
  EXPECT_TRUE(enthaelt(m[0].Message, "NICHT übernommen"));
  EXPECT_EQ(s.wert("pdf_signature_reason"), "Grund");
  // Searches by value over the whole table, so the secret would also be found under a different
  // key.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `settings` WHERE `value` = 'geheim'").get<int64_t>(0), 0);
}

// Builds the upload body by hand. The boundary GRENZE must match the one in the Content-Type
// header of the caller, and the CRLFs are part of the format: an empty line ends the headers of a
// part, and the final boundary closes with two dashes.
std::string multipart(const std::string& dateiname, const std::string& inhalt) {
  return "--GRENZE\r\nContent-Disposition: form-data; name=\"_tab\"\r\n\r\norganization\r\n"
         "--GRENZE\r\nContent-Disposition: form-data; name=\"_category\"\r\n\r\norganization\r\n"
         "--GRENZE\r\nContent-Disposition: form-data; name=\"org_logo\"; filename=\"" +
         dateiname + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n--GRENZE--\r\n";
}

TEST(EinstellungenSpeichern, LogoHochladenErsetzenEntfernen) {
  Stand s;
  // The eight-byte PNG signature followed by filler. It is not a complete picture, but enough to
  // be taken as a PNG here.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, 'x');
  // The CSRF token travels in the query string, because the multipart body has no field for it. It
  // is read from the cookies at the time of the call, so the browser must hold one by then.
  auto hochladen = [&](const std::string& name, const std::string& inhalt) {
    return s.admin.anfrage("POST", "/settings/save?csrf_token=" + s.admin.cookies[auth::kCSRFCookie],
                           multipart(name, inhalt), {{"Content-Type", "multipart/form-data; boundary=GRENZE"}});
  };
  s.admin.get("/settings");
  auto a = hochladen("Logo.PNG", png);
  ASSERT_EQ(a.status, 303) << a.body;
  EXPECT_EQ(meldung(s.admin), "success: Einstellungen gespeichert.");
  std::string erster = s.wert("org_logo_path");
  // The stored name is made by the server: a folder for year and month, "logo_" with digits, and
  // the extension in lower case. Of "Logo.PNG" nothing but the type survives.
  EXPECT_TRUE(std::regex_match(erster, std::regex(R"(uploads/documents/\d{4}/\d{2}/logo_\d+\.png)"))) << erster;
  // substr(8) drops the leading "uploads/", since the path in the store begins with the folder
  // that the test directory already supplies.
  EXPECT_TRUE(fs::exists(fs::path(s.dir.file("uploads")) / erster.substr(8)));

  // Not an image: refused and reported, the old logo stays.
  hochladen("boese.html", "<script>alert(1)</script>");
  // meldungen is used rather than meldung because the type is checked by itself and the wording is
  // left open.
  auto m = meldungen(s.admin);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Type, "error");
  EXPECT_EQ(s.wert("org_logo_path"), erster);

  s.admin.postForm("/settings/save", "_tab=organization&_category=organization&org_logo_delete=1");
  // An empty string, not "<fehlt>": the row stays and just its path is cleared. The file must be
  // gone from the disk as well, which is checked below.
  EXPECT_EQ(s.wert("org_logo_path"), "");
  EXPECT_EQ(meldung(s.admin), "success: Einstellungen gespeichert.");
  EXPECT_FALSE(fs::exists(fs::path(s.dir.file("uploads")) / erster.substr(8)));
  // Deleting without a logo stores the empty path and removes nothing.
  s.admin.postForm("/settings/save", "_tab=organization&_category=organization&org_logo_delete=1");
  EXPECT_EQ(meldung(s.admin), "success: Einstellungen gespeichert.");
}

// ---- HTTPS/TLS tab ----------------------------------------------------------------------

TEST(EinstellungenTLS, MitUndOhneZertifikat) {
  Stand s;
  // Points to a file that does not exist. The tab must still open with status 200 and explain the
  // problem in its text.
  s.srv->ConfigPath = s.dir.file("fehlt.toml");
  auto a = s.admin.get("/settings?tab=tls");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "Die Konfigurationsdatei konnte nicht gelesen werden: "));

  const std::string certs = s.dir.file("certs");
  // Writes a small configuration whose certificate directory does not exist yet, so TLS is
  // switched on while there is no certificate.
  testutil::writeFile(s.dir.file("kh.toml"), "[app]\nbind = \"127.0.0.1:8080\"\n[tls]\nenabled = true\nbind = "
                                             "\"0.0.0.0:443\"\nhttp3 = false\ncert_dir = \"" +
                                                 certs + "\"\n");
  // Changing the path is enough, as the view loads the file anew on each call.
  s.srv->ConfigPath = s.dir.file("kh.toml");
  auto v = tlsAnsichtFuer(*s.srv);
  EXPECT_TRUE(v.Fehler.empty()) << v.Fehler;
  EXPECT_TRUE(v.Aktiv);
  EXPECT_EQ(v.Port, "443");
  // The number is what the page needs for its hint on ports below 1024, expected further down for
  // 443.
  EXPECT_EQ(v.PortNummer(), 443);
  EXPECT_EQ(v.PufferZiel, "7168 KiB");
  EXPECT_FALSE(v.Zertifikat.Vorhanden);
  a = s.admin.get("/settings?tab=tls");
  EXPECT_TRUE(enthaelt(a.body, "eingeschaltet"));
  EXPECT_TRUE(enthaelt(a.body, "Ports unter 1024"));
  EXPECT_TRUE(enthaelt(a.body, "Zertifikatsdatei nicht lesbar"));

  fs::create_directories(certs);
  // Creates a real certificate for a host name and an address, so the view can be compared before
  // and after without a stored test file.
  tlsx::EnsureSelfSigned(tlsx::NewPaths(certs), {"kontor.example", "127.0.0.1"});
  v = tlsAnsichtFuer(*s.srv);
  EXPECT_TRUE(v.Zertifikat.Vorhanden);
  EXPECT_TRUE(v.Zertifikat.Selbstsigniert);
  // A self-signed certificate comes without a separate CA file, so the two flags must differ.
  EXPECT_FALSE(v.Zertifikat.CAVorhanden);
  // A loose lower bound of a little over eight years, so the test does not depend on the exact
  // term or the day it runs.
  EXPECT_GT(v.Zertifikat.RestlaufzeitTage, 3000);
  a = s.admin.get("/settings?tab=tls");
  EXPECT_TRUE(enthaelt(a.body, "Selbstsigniertes Zertifikat"));
  EXPECT_TRUE(enthaelt(a.body, "kontor.example"));
  // The fingerprint is new with each run, so it is taken from the view and looked up in the page.
  EXPECT_TRUE(enthaelt(a.body, v.Zertifikat.Fingerabdruck));
}

}  // namespace
}  // namespace kh::web
