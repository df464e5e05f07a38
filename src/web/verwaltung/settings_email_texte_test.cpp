/*
 * Tests the mail text settings at three levels: the view data built directly, the partial template
 * rendered by itself, and whole requests sent by a logged-in test browser. The save tests compare
 * status, redirect target and flash message, then read the database to see what was stored or
 * logged. Each test sets up its own environment, so stored templates and settings do not carry
 * over from one test to the next.
 */
#include <gtest/gtest.h>

#include "kompakt/kompakt.h"
#include "mailtexte/mailtexte.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "tmpl/tmpl.h"
#include "web/statisch.h"
#include "web/verwaltung/settings_email_texte.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::flashText;
using testbasis::Umgebung;

// Counts matches that do not overlap, since the search resumes behind each hit: "aa" in "aaaa"
// gives 2. The search text must not be empty, or the position would not advance.
size_t anzahl(const std::string& text, const std::string& teil) {
  size_t n = 0;
  for (size_t p = text.find(teil); p != std::string::npos; p = text.find(teil, p + teil.size())) ++n;
  return n;
}

// Returns a reference into the list passed in. With a temporary list it is valid only until the
// end of the full expression, so the result must be used there and not kept. An unknown key throws
// and so fails the test.
const vorlageAnsicht& ansicht(const std::vector<vorlageAnsicht>& l, const std::string& key) {
  for (const auto& a : l)
    if (a.Key == key) return a;
  throw std::runtime_error("keine Ansicht " + key);
}

// The sub-tab rendered on its own, as the settings page calls it.
std::string teilRendern(Server& s) {
  PageData data;
  mailtexteEinstellungenDaten(s, data);
  // Fixed values, so that a test can look for the token in the finished HTML.
  data["CSRFToken"] = std::string("tok-123");
  data["StaticVersion"] = std::string("abc");
  tmpl::Builder b(funktionen());
  b.parse("_settings_email_texte.html", webArchiv().read("templates/verwaltung/_settings_email_texte.html"));
  // A small wrapper that calls the partial by its defined name and hands on the whole data, so no
  // surrounding page is needed.
  b.parse("probe.html", R"({{define "probe"}}{{template "settings_email_texte" .}}{{end}})");
  return std::move(b).build({"probe"}).execute("probe", tmpl::toValue(std::move(data)));
}

// An environment with one user who holds every right and is already logged in. The browser is
// built on the finished base class, and the constructor body then creates the user before logging
// in.
struct TexteStand : Umgebung {
  Browser b{*this};
  TexteStand() {
    benutzer("chefin", R"({"*":true})");
    b.anmelden("chefin");
  }
  Antwort speichern(const std::string& felder) { return b.postForm("/settings/email/vorlage", felder); }
};

TEST(MailtexteSeite, VorschauMitBeispielwerten) {
  Umgebung u;
  auto l = vorlageAnsichten(*u.srv);
  ASSERT_EQ(l.size(), 10u);
  const auto& angebot = ansicht(l, "offer_email");
  // Document type and number come from the values for this one template, not from the catalogue
  // examples.
  EXPECT_EQ(angebot.VorschauBet, "Angebot AN-2026-00042");
  EXPECT_TRUE(enthaelt(angebot.Vorschau, "gültig bis 10.12.2026."));
  const auto& rechnung = ansicht(l, "invoice_email");
  EXPECT_TRUE(enthaelt(rechnung.Vorschau,
                       "unsere Rechnung RE-2026-00042 vom 10.11.2026 als ZUGFeRD-PDF (mit eingebetteter XRechnung).\n"));
  EXPECT_EQ(rechnung.VorschauBet, "Rechnung RE-2026-00042");
  // An empty shipping format takes the blank before the full stop with it.
  EXPECT_TRUE(enthaelt(ansicht(l, "delivery_note_email").Vorschau, "LS-2026-00042 vom 10.11.2026.\n"));
  EXPECT_TRUE(enthaelt(ansicht(l, "credit_note_email").Vorschau, "Korrekturrechnung RE-2026-00043"));
  EXPECT_EQ(ansicht(l, "payment_reminder_3").VorschauBet, "3. und letzte Mahnung zu Rechnung RE-2026-00042");
  // The example value of anrede is empty for this template, and the preview still contains a
  // greeting.
  EXPECT_TRUE(enthaelt(ansicht(l, "incoming_forward_email").Vorschau, "Guten Tag,"));
  EXPECT_EQ(ansicht(l, "shipping_notify").Vorschau, "");
  EXPECT_EQ(ansicht(l, "incoming_forward_email").Platzhalter.size(), 13u);

  // The signature: empty by default, else with its own placeholders filled.
  mailtexte::Speichern(u.db, "invoice_email", "", "Text{{signatur}}|");
  EXPECT_EQ(ansicht(vorlageAnsichten(*u.srv), "invoice_email").Vorschau, "Text|");
  settings::Set(u.db, "email_signature", "{{betrieb}}");
  EXPECT_EQ(ansicht(vorlageAnsichten(*u.srv), "invoice_email").Vorschau, "TextSchreinerei Holzwurm|");
}

TEST(MailtexteSeite, TeilvorlageZeigtKartenFormulareUndSignatur) {
  Umgebung u;
  // Only the subject is changed. That alone marks the template as changed, while its body stays on
  // the default.
  mailtexte::Speichern(u.db, "offer_email", "Eigenes Angebot {{belegnummer}}", "");
  settings::Set(u.db, "email_signature_append", "0");
  std::string html = teilRendern(*u.srv);
  for (const auto& v : mailtexte::Vorlagen()) EXPECT_TRUE(enthaelt(html, "id=\"vorlage-" + v.Key + "\"")) << v.Key;
  // Area headings in order.
  auto belege = html.find(">Belege<"), mahn = html.find(">Mahnwesen<"), versand = html.find(">Versand &amp; Weiterleitung<");
  ASSERT_NE(belege, std::string::npos);
  EXPECT_LT(belege, mahn);
  EXPECT_LT(mahn, versand);
  // Nine forms for the templates (shipping texts are kept elsewhere), one for the signature.
  EXPECT_EQ(anzahl(html, "action=\"/settings/email/vorlage\""), 9u);
  EXPECT_EQ(anzahl(html, "action=\"/settings/save\""), 1u);
  EXPECT_TRUE(enthaelt(html, "href=\"/betriebe/shipping?tab=settings\""));
  // One changed template and nine on their default add up to the ten of the catalogue.
  EXPECT_EQ(anzahl(html, ">angepasst<"), 1u);
  EXPECT_EQ(anzahl(html, ">Vorgabe<"), 9u);
  EXPECT_EQ(anzahl(html, "value=\"vorgabe\""), 1u);  // reset only for the changed one
  // The input field keeps the placeholder as typed; the preview checked next has it filled in.
  EXPECT_TRUE(enthaelt(html, "value=\"Eigenes Angebot {{belegnummer}}\""));
  EXPECT_TRUE(enthaelt(html, "Eigenes Angebot AN-2026-00042"));
  EXPECT_TRUE(enthaelt(html, "data-kh-platzhalter=\"lieferant\""));
  EXPECT_TRUE(enthaelt(html, "name=\"csrf_token\" value=\"tok-123\""));
  EXPECT_TRUE(enthaelt(html, staticURL("js/mailtexte.js")));
  // The append box follows the setting.
  auto box = html.find("id=\"email_signature_append\"");
  ASSERT_NE(box, std::string::npos);
  // Cuts out the rest of this one tag, up to its closing bracket, so a "checked" on another box
  // cannot affect the result.
  EXPECT_FALSE(enthaelt(html.substr(box, html.find('>', box) - box), "checked"));
}

// The same content reached through the real settings page, which shows that the page's tab
// parameters lead to this partial.
TEST(MailtexteSeite, ImEinstellungsReiter) {
  TexteStand s;
  auto a = s.b.get("/settings?tab=email&emailtab=texte");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "id=\"vorlage-invoice_email\""));
  EXPECT_TRUE(enthaelt(a.body, "Signatur &amp; Pflichtangaben"));
  EXPECT_TRUE(enthaelt(a.body, "Angebot AN-2026-00042"));
  EXPECT_EQ(anzahl(a.body, "action=\"/settings/email/vorlage\""), 9u);
}

TEST(MailtexteSpeichern, UnbekannteUndExterneVorlage) {
  TexteStand s;
  // A template kept elsewhere, an unknown key and an empty key all get the same answer, and the
  // redirect has no card anchor.
  for (const char* key : {"shipping_notify", "gibt_es_nicht", ""}) {
    auto a = s.speichern(std::string("vorlage=") + key + "&betreff=X&text=Y&aktion=speichern");
    EXPECT_EQ(a.status, 303) << key;
    EXPECT_EQ(a.location(), "/settings?tab=email&emailtab=texte") << key;
    EXPECT_EQ(flashText(s.b), "error: Unbekannte Vorlage – nichts gespeichert.") << key;
  }
  // The fallback "-" comes back only if the setting does not exist, so nothing was written there
  // either.
  EXPECT_EQ(settings::Get(s.db, "shipping_notify_subject", "-"), "-");
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `pdf_templates`").get<int64_t>(0), 0);
}

TEST(MailtexteSpeichern, SpeichernWarnenZuruecksetzen) {
  TexteStand s;
  const auto& v = *mailtexte::VorlageFuer("invoice_email");
  // The cases run in order on one database, and the last one resets what the second stored. The
  // second posts "Re {{mahnstufe}}" and "{{ mahnstufe }} {{lieferant}}": the spaced form counts as
  // the same placeholder, and each name is reported once, with lieferant first.
  struct Fall {
    std::string felder, typ, meldung, betreff;
  } faelle[] = {
      // unchanged default: stored empty, so the card shows "Vorgabe"
      {"betreff=" + httpd::queryEscape(v.Betreff) + "&text=" + httpd::queryEscape(v.Text) + "&aktion=speichern",
       "success", "„Rechnung“ gespeichert.", ""},
      {"betreff=Re+%7B%7Bmahnstufe%7D%7D&text=%7B%7B+mahnstufe+%7D%7D+%7B%7Blieferant%7D%7D&aktion=speichern",
       "warning", "„Rechnung“ gespeichert. Unbekannte Platzhalter bleiben im Text stehen: {{lieferant}}, {{mahnstufe}}",
       "Re {{mahnstufe}}"},
      {"betreff=egal&text=egal&aktion=vorgabe", "success", "„Rechnung“ auf die Vorgabe zurückgesetzt.", ""},
  };
  for (const auto& f : faelle) {
    // Drops the message of the previous case, so the text compared below comes from this request.
    s.b.cookies.erase("kh_flash");
    auto a = s.speichern("vorlage=invoice_email&" + f.felder);
    EXPECT_EQ(a.status, 303) << f.meldung;
    EXPECT_EQ(a.location(), "/settings?tab=email&emailtab=texte#vorlage-invoice_email");
    EXPECT_EQ(flashText(s.b), f.typ + ": " + f.meldung);
    auto g = mailtexte::Laden(s.db, "invoice_email");
    EXPECT_EQ(g.EigenerBetreff, f.betreff) << f.meldung;
  }
  EXPECT_FALSE(mailtexte::Laden(s.db, "invoice_email").Angepasst());
  // A reset is logged as "update" too, so three posts give three entries.
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'update' AND `entity_type` = "
                          "'mail_template' AND `entity_id` = 'invoice_email'")
                .get<int64_t>(0),
            3);
}

TEST(MailtexteSpeichern, SpeicherfehlerWirdGemeldet) {
  TexteStand s;
  // Without its table the save fails with a raw database error, which must lead to status 500.
  s.db.exec("DROP TABLE `pdf_templates`");
  auto a = s.speichern("vorlage=offer_email&betreff=X&text=Y&aktion=speichern");
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(enthaelt(a.body, "Interner Fehler bei „Vorlage konnte nicht gespeichert werden“")) << a.body;
  // The database's own wording must not appear on the page.
  EXPECT_FALSE(enthaelt(a.body, "no such table")) << a.body;
}

TEST(MailtexteSpeichern, RechtUndCSRF) {
  TexteStand s;
  // This user may view the settings but not change them.
  s.benutzer("leser", R"({"settings.view":true})");
  Browser leser(s);
  leser.anmelden("leser");
  EXPECT_EQ(leser.postForm("/settings/email/vorlage", "vorlage=offer_email&betreff=X&text=Y").status, 403);
  // Here the user has the right but sends a wrong token. Both refusals must leave the table empty.
  auto a = s.b.post("/settings/email/vorlage", "csrf_token=falsch&vorlage=offer_email&betreff=X&text=Y");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `pdf_templates`").get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::web
