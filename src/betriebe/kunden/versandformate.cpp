/*
 * Holds the selectable formats as literal lists and answers all questions about them by searching
 * those lists. The XML standards of offers and delivery notes are the base: their send formats are
 * derived by putting "pdf+" before each key, while invoices have a list of their own. Checks and
 * name lookups go through the same per-type selection, so a new entry in a list is at once
 * selectable, valid and named.
 */
#include "betriebe/kunden/versandformate.h"

#include "betriebe/kunden/kunden.h"
#include "common/strings.h"

namespace kh::betriebe {

// The keys are compared exactly and become part of the send format key, so renaming one makes
// values stored under the old key invalid.
std::vector<XMLFormat> AngebotXMLFormate() {
  return {{"ubl", "UBL 2.5 (Quotation)", "Internationaler OASIS-Standard, Syntax-Familie der XRechnung in UBL"},
          {"opentrans", "openTRANS 2.1 (QUOTATION)",
           "Deutscher B2B-Standard (BME/Fraunhofer), passend zu BMEcat-Katalogen"}};
}

std::vector<XMLFormat> LieferscheinXMLFormate() {
  return {{"ubl", "UBL 2.5 (DeliveryNote)",
           "Internationaler OASIS-Standard, Lieferschein seit UBL 2.5; ohne Peppol-Kennungen nutzbar"},
          {"peppol", "Peppol Lieferavis (BIS Despatch Advice 3)",
           "UBL 2.1 mit Peppol-Regeln, öffentliche Beschaffung; braucht Peppol-Kennungen"},
          {"opentrans", "openTRANS 2.1 (DISPATCHNOTIFICATION)", "Deutscher B2B-Standard (BME/Fraunhofer)"}};
}

// The same key can stand for different standards: "ubl" is a Quotation for an offer and a
// DeliveryNote for a delivery note, so the type must always go along. For other types the empty
// list makes each key invalid.
std::vector<XMLFormat> XMLFormateFuer(const std::string& art) {
  if (art == "offer") return AngebotXMLFormate();
  if (art == "delivery_note") return LieferscheinXMLFormate();
  return {};
}

bool XMLFormatGueltig(const std::string& art, const std::string& key) {
  for (const auto& f : XMLFormateFuer(art))
    if (f.Wert == key) return true;
  return false;
}

std::string XMLFormatName(const std::string& art, const std::string& key) {
  for (const auto& f : XMLFormateFuer(art))
    if (f.Wert == key) return f.Name;
  return key;
}

// The last three keys resemble those of business documents, yet "pdf+xrechnung_ubl" is a literal
// here and its rest is no key of the XML standards above.
std::vector<Versandformat> RechnungsVersandformate() {
  return {{"zugferd", "ZUGFeRD-PDF (XRechnung eingebettet)",
           "Hybrid: lesbares PDF/A-3 mit eingebetteter XRechnung, ZUGFeRD 2.5 / Factur-X 1.09, Profil XRECHNUNG"},
          {"xrechnung_ubl", "XRechnung 3.0 – UBL (nur XML)",
           "Reine E-Rechnung, z. B. für öffentliche Auftraggeber (Leitweg-ID) und Peppol"},
          {"xrechnung_cii", "XRechnung 3.0 – CII (nur XML)", "Reine E-Rechnung in der UN/CEFACT-Syntax"},
          {"pdf+xrechnung_ubl", "PDF + XRechnung UBL (getrennte Dateien)",
           "Für Empfänger, die PDF und XML getrennt verlangen"},
          {"pdf+xrechnung_cii", "PDF + XRechnung CII (getrennte Dateien)", ""},
          {"pdf", "Nur PDF (ohne E-Rechnung)",
           "Z. B. für Privatkunden; im Inland zwischen Unternehmen nur noch übergangsweise zulässig"}};
}

std::string GeschaeftsdokumentVersandformat(const std::string& key) { return key.empty() ? "pdf" : "pdf+" + key; }

// Plain PDF comes last and does not depend on the standards, so it is there even for a type that
// has none.
std::vector<Versandformat> GeschaeftsdokumentVersandformate(const std::string& art) {
  std::vector<Versandformat> l;
  for (const auto& f : XMLFormateFuer(art))
    l.push_back({GeschaeftsdokumentVersandformat(f.Wert), "PDF + " + f.Name, f.Beschreibung});
  l.push_back({"pdf", "Nur PDF", ""});
  return l;
}

std::vector<Versandformat> VersandformateFuer(const std::string& art) {
  if (art == "offer" || art == "delivery_note") return GeschaeftsdokumentVersandformate(art);
  return RechnungsVersandformate();
}

bool VersandformatGueltig(const std::string& art, const std::string& key) {
  for (const auto& f : VersandformateFuer(art))
    if (f.Wert == key) return true;
  return false;
}

std::string VersandformatName(const std::string& art, const std::string& key) {
  for (const auto& f : VersandformateFuer(art))
    if (f.Wert == key) return f.Name;
  return key;
}

// 4 is the length of "pdf+". "pdf+ubl" gives "ubl"; "pdf" and "zugferd" lack the prefix and give
// "".
std::string VersandformatXML(const std::string& format) {
  return startsWith(format, "pdf+") ? format.substr(4) : "";
}

// Types other than offer and delivery note share the invoice setting. The stored key is checked
// against the list of the type on each call, so one that is unset or no longer offered reads as ""
// and not as a usable format.
std::string Customer::KundenVersandformat(const std::string& art) const {
  const std::optional<std::string>& f = art == "offer"           ? OfferFormat
                                        : art == "delivery_note" ? DeliveryNoteFormat
                                                                 : InvoiceFormat;
  if (!f || !VersandformatGueltig(art, *f)) return "";
  return *f;
}

}  // namespace kh::betriebe
