// The document settings shared by all businesses.
#include <algorithm>

#include "backup/einstellungsregeln.h"
#include "betriebe/kunden/versandformate.h"
#include "common/utf8.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betriebe/einstellungen.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {
namespace {

// The configured standard of a type, else its first.
std::string xmlStandardFormat(const char* art, const std::string& w) {
  return betriebe::XMLFormatGueltig(art, w) ? w : betriebe::XMLFormateFuer(art).front().Wert;
}

}  // namespace

void handleGlobalSettingsPage(Server& s, httpd::Request& r, httpd::Response& w) {
  auto g = [&](const char* k, const char* d) { return settings::Get(s.DB, k, d); };
  PageData data;
  data["DefaultCurrency"] = g("default_currency", "EUR");
  data["DunningFee1"] = g("dunning_fee_1", "5.00");
  data["DunningFee2"] = g("dunning_fee_2", "10.00");
  data["DunningFee3"] = g("dunning_fee_3", "20.00");
  data["XRechnungFormat"] = g("xrechnung_format", "UBL");
  data["EmbedXMLInPDF"] = g("embed_xml_in_pdf", "1");
  data["ViesCheckEnabled"] = g("vies_check_enabled", "1");
  data["GeschaeftsdokumentXMLInPDF"] = g("geschaeftsdokument_xml_in_pdf", "1") == "1";
  data["AngebotXMLFormat"] = xmlStandardFormat("offer", g("angebot_xml_standard", "ubl"));
  data["LieferscheinXMLFormat"] = xmlStandardFormat("delivery_note", g("lieferschein_xml_standard", "ubl"));
  data["AngebotXMLFormate"] = tmpl::toValue(betriebe::AngebotXMLFormate());
  data["LieferscheinXMLFormate"] = tmpl::toValue(betriebe::LieferscheinXMLFormate());
  seitenMeldungen(w, r, data, {{"success", "Success"}, {"error", "Error"}});
  render(s, w, r, "betriebe_global_settings", std::move(data));
}

void handleGlobalSettingsSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.postForm;
  auto schalter = [&](const char* k) { return std::string(ersterWert(f, k) == "1" ? "1" : "0"); };
  // The currency goes into every document and e-invoice: a code of ISO 4217.
  if (f.count("default_currency")) {
    const std::string waehrung = ersterWert(f, "default_currency");
    if (runeCount(waehrung) > 3)
      return weiterMitMeldung(w, r, "/betriebe/global-settings", "error", "Standardwährung: höchstens 3 Zeichen");
    if (waehrung.size() != 3 ||
        !std::all_of(waehrung.begin(), waehrung.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      return weiterMitMeldung(w, r, "/betriebe/global-settings", "error",
                              "Standardwährung: drei Großbuchstaben nach ISO 4217 (z. B. EUR)");
  }
  // Each value by the rule of its key, the same the settings transfer uses:
  // a choice not offered is refused, not kept as it was.
  try {
    einstellungenPruefen(r, "betriebe_global_settings");
  } catch (const Invalid& e) {
    return weiterMitMeldung(w, r, "/betriebe/global-settings", "error", e.what());
  }
  try {
    // All keys in one transaction: a failed write stores none of them.
    s.DB.transaction([&](db::Tx& tx) {
      for (const char* k : {"default_currency", "dunning_fee_1", "dunning_fee_2", "dunning_fee_3", "xrechnung_format"})
        if (f.count(k)) settings::SetTx(tx, k, ersterWert(f, k));
      for (const char* k : {"embed_xml_in_pdf", "vies_check_enabled", "geschaeftsdokument_xml_in_pdf"})
        settings::SetTx(tx, k, schalter(k));
      // checked above: a value posted is one of the formats
      for (const char* k : {"angebot_xml_standard", "lieferschein_xml_standard"})
        if (auto v = ersterWert(f, k); !v.empty()) settings::SetTx(tx, k, v);
    });
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betriebs-Einstellungen speichern", "/betriebe/global-settings");
  }
  weiterMitMeldung(w, r, "/betriebe/global-settings", "success", "Einstellungen gespeichert.");
}

}  // namespace kh::web
