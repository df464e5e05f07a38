// The settings of the shipment notification mail: the tab's view data with
// placeholders and preview, and saving the six settings.
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "mailtexte/mailtexte.h"
#include "settings/settings.h"
#include "shipping/shipments.h"
#include "web/anfrage.h"
#include "web/belege/geschaeftsdokumente_xml.h"
#include "web/server.h"
#include "web/versand/versand.h"

namespace kh::web {
namespace {

// Can be null when no template goes by this key, so each use below tests the pointer before
// reading Betreff, Text or the placeholders.
const mailtexte::Vorlage* vorlage() { return mailtexte::VorlageFuer("shipping_notify"); }

// A stored value that is blank after trimming counts as not set. Saving an empty subject or body
// on the form therefore brings back the default: a stored "  " yields `vorgabe`, a stored " Hallo
// " yields "Hallo".
std::string gespeichertOder(Server& s, const char* key, const std::string& vorgabe) {
  const std::string v = trim(settings::Get(s.DB, key, ""));
  return v.empty() ? vorgabe : v;
}

}  // namespace

std::string shippingNotifySubject(Server& s) {
  return gespeichertOder(s, "shipping_notify_subject", vorlage() ? vorlage()->Betreff : std::string());
}

std::string shippingNotifyBody(Server& s) {
  return gespeichertOder(s, "shipping_notify_body", vorlage() ? vorlage()->Text : std::string());
}

// An empty result means there is nothing to warn about. The switch is tested first, so the mail
// configuration is only loaded while the notification is on. A host made of blanks counts as no
// outgoing mail server.
std::string shippingNotifyHinweis(Server& s) {
  if (settings::Get(s.DB, "shipping_notify_enabled", "0") != "1") return "";
  const auto cfg = mail::LoadConfig(s.DB);
  if (cfg.Enabled && !trim(cfg.Host).empty()) return "";
  return "Die Benachrichtigung ist eingeschaltet, es ist aber kein Postausgang eingerichtet (Einstellungen → "
         "E-Mail). Ohne ihn geht keine Nachricht hinaus.";
}

// The order matters: the loop first gives each known placeholder its example value, then the
// assignments below overwrite some of them, so that the preview shows the given business, today's
// date and a matching salutation and name. Moved above the loop, they could be overwritten by the
// examples.
std::string shippingNotifyVorschau(const std::string& body, const std::string& betrieb) {
  mailtexte::Werte w;
  for (const auto& p : mailtexte::AllePlatzhalter()) w[p.Name] = p.Beispiel;
  w["signatur"] = "";
  w["anrede"] = "Sehr geehrte Frau Beispiel,";
  w["name"] = "Erika Beispiel";
  w["betrieb"] = betrieb;
  w["tracking_link"] = shipping::TrackingURL("dhl", "00340434161234567890");
  w["datum"] = uhr::zeitText(uhr::jetzt(), "%d.%m.%Y");
  w["referenz"] = "RE-2026-00017";
  w["bearbeiter"] = "";
  return mailtexte::Ersetzen(body, w, "versand");
}

void shippingNotifyDaten(Server& s, const std::string& betriebName, tmpl::Map& d) {
  const auto an = [&](const char* k) { return settings::Get(s.DB, k, "0") == "1"; };
  d["NotifyEnabled"] = an("shipping_notify_enabled");
  d["NotifyAttachInvoice"] = an("shipping_notify_attach_invoice");
  d["NotifyAttachDeliveryNote"] = an("shipping_notify_attach_delivery_note");
  d["NotifyAttachDeliveryXML"] = an("shipping_notify_attach_delivery_xml");
  // The three known formats get a readable name; any other value is shown as it is stored.
  const std::string format = xmlStandardFormat(s, "delivery_note");
  d["LieferscheinXMLFormat"] = format == "ubl"        ? "UBL 2.5 (DeliveryNote)"
                               : format == "peppol"   ? "Peppol Lieferavis (BIS Despatch Advice 3)"
                               : format == "opentrans" ? "openTRANS 2.1 (DISPATCHNOTIFICATION)"
                                                      : format;
  // Read once and used for both the input field and the preview, so the two show the same text.
  const std::string body = shippingNotifyBody(s);
  d["NotifySubject"] = shippingNotifySubject(s);
  d["NotifyBody"] = body;
  tmpl::List platzhalter;
  if (const auto* v = vorlage())
    for (const auto& p : mailtexte::PlatzhalterFuer(*v))
      platzhalter.push_back(tmpl::Map{{"Key", "{{" + p.Name + "}}"}, {"Beschreibung", p.Beschreibung}});
  // Added apart from the template's own list, so it is offered even when there is no template.
  platzhalter.push_back(tmpl::Map{{"Key", "{{referenz}}"}, {"Beschreibung", "Referenz des Paketscheins"}});
  d["NotifyPlaceholders"] = std::move(platzhalter);
  d["NotifyHint"] = shippingNotifyHinweis(s);
  d["NotifyPreview"] = shippingNotifyVorschau(body, trim(betriebName).empty() ? "Ihr Betrieb" : betriebName);
}

void handleShippingSettingsSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // A field missing from the form reads as empty and gives "0", which is how a box left unticked
  // switches its setting off. Any text that isn't blank gives "1", even a posted "0".
  const auto schalter = [&](const char* f) { return trim(r.formValue(f)).empty() ? "0" : "1"; };
  // Setting key on the left, form field on the right. Nothing is stored yet: the length check
  // below can still turn the whole form down.
  const std::vector<std::pair<std::string, std::string>> werte = {
      {"shipping_notify_enabled", schalter("notify_enabled")},
      {"shipping_notify_attach_invoice", schalter("notify_attach_invoice")},
      {"shipping_notify_attach_delivery_note", schalter("notify_attach_delivery_note")},
      {"shipping_notify_attach_delivery_xml", schalter("notify_attach_delivery_xml")},
      {"shipping_notify_subject", trim(r.formValue("notify_subject"))},
      {"shipping_notify_body", trim(r.formValue("notify_body"))}};
  if (auto m = laengenFehler(r.form, "betriebe_shipping"); !m.empty())
    return shippingRedirect(w, r, "settings", "error", m);
  // All values at once: a failed write leaves the settings as they were.
  try {
    s.DB.transaction([&](db::Tx& tx) {
      for (const auto& [k, v] : werte) settings::SetWithCategoryTx(tx, k, v, "shipping");
    });
  } catch (const std::exception& e) {
    // The cause goes to the log only; the user gets a general message.
    log::line(log::kFehler, std::string("Versandeinstellungen speichern: ") + e.what());
    return shippingRedirect(w, r, "settings", "error", "Die Einstellungen konnten nicht gespeichert werden.");
  }
  // Reached only once the transaction has gone through, so a refused or failed save leaves no
  // entry for a change that didn't happen.
  protokollieren(s, r, "update", "shipping_settings", "notify");
  shippingRedirect(w, r, "settings", "success", "Versandeinstellungen gespeichert.");
}

}  // namespace kh::web
