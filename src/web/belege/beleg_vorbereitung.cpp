#include "web/belege/beleg_vorbereitung.h"

#include <optional>

#include "betriebe/beleg_pdf.h"
#include "betriebe/gutschriftverfahren.h"
#include "betriebe/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "pdfsig/pdfsig.h"
#include "settings/settings.h"
#include "web/belege/ausgabe.h"
#include "web/server.h"

namespace kh::web {

namespace {

std::string vorbereitungStrasse(const betriebe::Customer& c) {
  return trim(c.Street.value_or("") + " " + c.HouseNumber.value_or(""));
}

}  // namespace

betriebe::Betrieb betriebForPdf(Server& s, int64_t betriebID) {
  betriebe::Betrieb b = betriebe::Repository(s.DB).Get(betriebID);
  betriebe::ApplyGlobalPdfLayout(s.DB, &b);
  return b;
}

betriebe::DocumentRecipient documentRecipient(Server& s, betriebe::Document& d) {
  if (d.DocumentType == "self_billing") {
    std::optional<betriebe::SelfBillingContact> c;
    try {
      c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID);
    } catch (const std::exception&) {
      c.reset();
    }
    if (!c) return {};
    betriebe::DocumentRecipient out;
    const std::string name = c->DisplayName();
    if (!name.empty()) out.Recipient.CompanyName = name;
    out.Recipient.TaxNumber = c->TaxID;
    if (!c->VatID.empty()) out.Recipient.VatID = c->VatID;
    d.RecipientIBAN = c->IBAN.value_or("");
    d.RecipientName = name;
    out.AddressBlock = c->AddressLines();
    return out;
  }
  std::optional<betriebe::Customer> kunde;
  if (d.CustomerID > 0) {
    try {
      kunde = s.Customers->Get(d.CustomerID, betriebe::BetriebFreigabe::Alle());
    } catch (const std::exception&) {
      kunde.reset();
    }
  }
  return betriebe::ResolveDocumentRecipient(&d, kunde ? &*kunde : nullptr);
}

void prepareXRechnungDocument(Server& s, betriebe::Document& d) {
  if (settings::Get(s.DB, "vat_taxation_type", "soll") == "ist") d.IstTaxation = true;
}

erechnung::EinvoiceParteien belegEinvoiceParteien(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                                                  const betriebe::Customer& empfaenger) {
  erechnung::EinvoiceParteien p{b, empfaenger, vorbereitungStrasse(empfaenger)};
  if (d.DocumentType != "self_billing") return p;
  std::optional<betriebe::SelfBillingContact> c;
  try {
    c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID);
  } catch (const std::exception& e) {
    log::line("E-Rechnung: Zahlungsempfänger von Beleg " + std::to_string(d.ID) + " nicht ermittelbar: " + e.what());
    return p;
  }
  if (!c) return p;
  auto partner = betriebe::SelfBillingParties(&b, &*c);
  p.Verkaeufer = partner.Seller;
  if (partner.Buyer) p.Kaeufer = *partner.Buyer;
  const std::string zeile = trim(b.AddressLine1.value_or(""));
  const std::string ort = trim(b.PostalCode.value_or("") + " " + b.City.value_or(""));
  p.Strasse = zeile.empty() ? ort : (ort.empty() ? zeile : zeile + "\n" + ort);
  return p;
}

bool embedXRechnungInPDF(Server& s) { return settings::Get(s.DB, "embed_xml_in_pdf", "1") == "1"; }

std::string belegPDF(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                     const betriebe::Customer* empfaenger, const std::string& adresse, const std::string& xrechnungXML) {
  std::vector<pdfa::Anhang> anhaenge;
  if (belegFinal(d) && (d.DocumentType == "offer" || d.DocumentType == "delivery_note") &&
      settings::Get(s.DB, "geschaeftsdokument_xml_in_pdf", "1") == "1") {
    auto g = erechnung::GeschaeftsdokumentPDFAnhaenge(d, b, empfaenger);
    for (const auto& f : g.Fehler)
      log::line("XML im PDF zu " + d.DocumentNumber + ": " + f + " - PDF ohne diese Fassung");
    anhaenge = std::move(g.Anhaenge);
  }
  return betriebe::GeneratePDFMitAnhaengen(d, b, adresse, s.UploadsDir, xrechnungXML, anhaenge);
}

std::string signPDF(Server& s, const std::string& pdf) { return pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf); }

}  // namespace kh::web
