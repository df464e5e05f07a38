/*
 * Builds the template cards of the mail text settings and handles the form that saves or resets
 * one template. For display, each catalogue template is joined with its stored texts and filled
 * from one value map, where catalogue examples come first, values for the single template replace
 * them and the signature comes last. A POST runs the other way: the form is checked, the template
 * looked up, both texts stored, the change logged, and the browser sent back to the card with a
 * flash message.
 */
#include "web/verwaltung/settings_email_texte.h"

#include "audit/audit.h"
#include "auth/service.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/verwaltung/settings_email.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {
namespace {

const char* const kSignaturVorschlag = "{{betrieb}}\n{{betrieb_telefon}} · {{betrieb_email}} · {{betrieb_website}}";
const char* const kTexteTab = "/settings?tab=email&emailtab=texte";

// The example values that replace the catalogue's for one template.
mailtexte::Werte vorschauBeispiele(const std::string& key) {
  if (key == "credit_note_email")
    return {{"belegart", "Korrekturrechnung"}, {"belegnummer", "RE-2026-00043"}, {"betrag", "-119,00 €"}};
  if (key == "offer_email") return {{"belegart", "Angebot"}, {"belegnummer", "AN-2026-00042"}, {"versandformat", ""}};
  if (key == "delivery_note_email")
    return {{"belegart", "Lieferschein"}, {"belegnummer", "LS-2026-00042"}, {"versandformat", ""}};
  if (key == "self_billing_email")
    return {{"belegart", "Gutschrift"},
            {"belegnummer", "GU-2026-00007"},
            {"anrede", "Sehr geehrte Damen und Herren,"},
            {"versandformat", ""}};
  // The three reminder levels differ in this one value, so each preview names its own level.
  if (key == "payment_reminder_1") return {{"mahnstufe", "Zahlungserinnerung"}};
  if (key == "payment_reminder_2") return {{"mahnstufe", "2. Mahnung"}};
  if (key == "payment_reminder_3") return {{"mahnstufe", "3. und letzte Mahnung"}};
  if (key == "incoming_forward_email") return {{"anrede", ""}};
  // An empty map leaves the catalogue examples as they are.
  return {};
}

}  // namespace

std::vector<vorlageAnsicht> vorlageAnsichten(Server& s) {
  std::string signatur = settings::Get(s.DB, "email_signature", "");
  std::vector<vorlageAnsicht> out;
  for (const auto& v : mailtexte::Vorlagen()) {
    vorlageAnsicht a;
    static_cast<mailtexte::Gespeichert&>(a) = mailtexte::Laden(s.DB, v.Key);
    mailtexte::Werte werte;
    for (const auto& p : mailtexte::AllePlatzhalter()) werte[p.Name] = p.Beispiel;
    // Replaces the catalogue example, so {{signatur}} shows nothing as long as no signature is
    // stored.
    werte["signatur"] = "";
    for (auto& [k, w] : vorschauBeispiele(v.Key)) werte[k] = w;
    // Must come after the loop above, because the signature is filled with this template's own
    // values. Its own entry is still empty at this point.
    if (!signatur.empty()) werte["signatur"] = mailtexte::Ersetzen(signatur, werte, "beleg");
    std::string bereich = v.Gruppen.empty() ? "beleg" : v.Gruppen.front();
    a.VorschauBet = mailtexte::Ersetzen(a.WirksamerBetreff(), werte, bereich);
    a.Vorschau = mailtexte::Ersetzen(a.WirksamerText(), werte, bereich);
    a.Platzhalter = mailtexte::PlatzhalterFuer(v);
    out.push_back(std::move(a));
  }
  return out;
}

void mailtexteEinstellungenDaten(Server& s, PageData& data) {
  std::vector<std::string> bereiche;
  // Keeps the first occurrence, so areas A, A, B, A become A, B and the headings follow the
  // catalogue order.
  for (const auto& v : mailtexte::Vorlagen())
    if (std::find(bereiche.begin(), bereiche.end(), v.Bereich) == bereiche.end()) bereiche.push_back(v.Bereich);
  data["Vorlagen"] = tmpl::toValue(vorlageAnsichten(s));
  data["VorlagenBereiche"] = tmpl::toValue(std::move(bereiche));
  data["SignaturVorschlag"] = std::string(kSignaturVorschlag);
  data["Signatur"] = settings::Get(s.DB, "email_signature", "");
  // A missing setting counts as on; a stored value other than "1" counts as off.
  data["SignaturAnhaengen"] = settings::Get(s.DB, "email_signature_append", "1") == "1";
}

void handleSettingsMailVorlage(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 1 << 20)) return;
  const mailtexte::Vorlage* v = mailtexte::VorlageFuer(r.formValue("vorlage"));
  // Templates with Extern set appear on the page but are not saved here. The null test has to
  // stand first.
  if (!v || !v->Extern.empty()) {
    flash::Set(w, r, "error", "Unbekannte Vorlage – nichts gespeichert.");
    httpd::redirect(w, r, kTexteTab, 303);
    return;
  }
  std::string ziel = std::string(kTexteTab) + "#vorlage-" + v->Key;
  std::string betreff = r.formValue("betreff");
  std::string text = r.formValue("text");
  bool zuruecksetzen = r.formValue("aktion") == "vorgabe";
  // A reset stores two empty texts, whatever was posted with it; an empty own text means the
  // default applies.
  if (zuruecksetzen) betreff.clear(), text.clear();
  // Overlong input does not block a reset, since the posted texts are dropped anyway.
  if (auto m = laengenFehler(r.form, "_settings_email_texte"); !m.empty() && !zuruecksetzen) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, ziel, 303);
  }
  try {
    mailtexte::Speichern(s.DB, v->Key, betreff, text);
  } catch (const std::exception& e) {
    // Raw errors get the general error page, so their text does not reach the user; other errors
    // are shown in the flash message.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Vorlage konnte nicht gespeichert werden");
    flash::Set(w, r, "error", std::string("Vorlage konnte nicht gespeichert werden: ") + anzeigeText(e));
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  const auth::User* u = userFromContext(r);
  // Reached only after a successful save. Without a user in the context the entry carries ID 0 and
  // an empty name.
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "update", "mail_template", v->Key, &r);
  std::string titel = "„" + v->Titel + "“";
  if (zuruecksetzen) {
    // Unknown placeholders do not prevent saving: the text is already stored here, and the message
    // only turns into a warning.
    flash::Set(w, r, "success", titel + " auf die Vorgabe zurückgesetzt.");
  } else if (auto fremd = mailtexte::Unbekannte({betreff, text}, *v); !fremd.empty()) {
    flash::Set(w, r, "warning", titel + " gespeichert. Unbekannte Platzhalter bleiben im Text stehen: " + join(fremd, ", "));
  } else {
    flash::Set(w, r, "success", titel + " gespeichert.");
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
