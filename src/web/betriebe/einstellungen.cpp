// The document settings shared by all businesses.
#include "common/log.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betriebe/einstellungen.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {
namespace {

struct XMLFormat {
  std::string Wert, Name, Beschreibung;
};
BOOST_DESCRIBE_STRUCT(XMLFormat, (), (Wert, Name, Beschreibung))

const std::vector<XMLFormat>& AngebotXMLFormate() {
  static const std::vector<XMLFormat> v{
      {"ubl", "UBL 2.5 (Quotation)", "Internationaler OASIS-Standard, Syntax-Familie der XRechnung in UBL"},
      {"opentrans", "openTRANS 2.1 (QUOTATION)",
       "Deutscher B2B-Standard (BME/Fraunhofer), passend zu BMEcat-Katalogen"}};
  return v;
}

const std::vector<XMLFormat>& LieferscheinXMLFormate() {
  static const std::vector<XMLFormat> v{
      {"ubl", "UBL 2.5 (DeliveryNote)",
       "Internationaler OASIS-Standard, Lieferschein seit UBL 2.5; ohne Peppol-Kennungen nutzbar"},
      {"peppol", "Peppol Lieferavis (BIS Despatch Advice 3)",
       "UBL 2.1 mit Peppol-Regeln, öffentliche Beschaffung; braucht Peppol-Kennungen"},
      {"opentrans", "openTRANS 2.1 (DISPATCHNOTIFICATION)", "Deutscher B2B-Standard (BME/Fraunhofer)"}};
  return v;
}

bool inFormaten(const std::vector<XMLFormat>& l, const std::string& w) {
  for (const auto& f : l)
    if (f.Wert == w) return true;
  return false;
}

std::string xmlStandardFormat(const std::vector<XMLFormat>& l, const std::string& w) {
  return inFormaten(l, w) ? w : l.front().Wert;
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
  data["AngebotXMLFormat"] = xmlStandardFormat(AngebotXMLFormate(), g("angebot_xml_standard", "ubl"));
  data["LieferscheinXMLFormat"] = xmlStandardFormat(LieferscheinXMLFormate(), g("lieferschein_xml_standard", "ubl"));
  data["AngebotXMLFormate"] = tmpl::toValue(AngebotXMLFormate());
  data["LieferscheinXMLFormate"] = tmpl::toValue(LieferscheinXMLFormate());
  data["Success"] = ersterWert(r, "success");
  data["Error"] = ersterWert(r, "error");
  render(s, w, r, "betriebe_global_settings", std::move(data));
}

void handleGlobalSettingsSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.postForm;
  auto schalter = [&](const char* k) { return std::string(ersterWert(f, k) == "1" ? "1" : "0"); };
  try {
    // All keys in one transaction: a failed write stores none of them.
    s.DB.transaction([&](db::Tx& tx) {
      for (const char* k : {"default_currency", "dunning_fee_1", "dunning_fee_2", "dunning_fee_3", "xrechnung_format"})
        if (f.count(k)) settings::SetTx(tx, k, ersterWert(f, k));
      for (const char* k : {"embed_xml_in_pdf", "vies_check_enabled", "geschaeftsdokument_xml_in_pdf"})
        settings::SetTx(tx, k, schalter(k));
      if (auto v = ersterWert(f, "angebot_xml_standard"); inFormaten(AngebotXMLFormate(), v))
        settings::SetTx(tx, "angebot_xml_standard", v);
      if (auto v = ersterWert(f, "lieferschein_xml_standard"); inFormaten(LieferscheinXMLFormate(), v))
        settings::SetTx(tx, "lieferschein_xml_standard", v);
    });
  } catch (const std::exception& e) {
    log::line(std::string("[FEHLER] Betriebs-Einstellungen speichern: ") + e.what());
    return httpd::redirect(
        w, r, "/betriebe/global-settings?error=" + httpd::queryEscape("Einstellungen konnten nicht gespeichert werden."),
        303);
  }
  httpd::redirect(w, r, "/betriebe/global-settings?success=Einstellungen+gespeichert.", 303);
}

}  // namespace kh::web
