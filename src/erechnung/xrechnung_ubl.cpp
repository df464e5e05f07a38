// XRechnung 3.0 in UBL 2.1: Invoice, or CreditNote for a credit note.
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_intern.h"

namespace kh::erechnung {

namespace {

using intern::betrag;

// Writes one cac:Party for either side of the document. The children stand in the sequence the UBL
// schema prescribes (endpoint, identification, name, address, tax schemes, legal entity, contact),
// so a block must not be moved. With verkaeufer false the tax number, the creditor identifier and
// the contact are left out.
void ublPartei(xrBuilder& x, const intern::XRPartei& p, bool verkaeufer, const std::string& glaeubiger) {
  x.start("cac:Party");
  x.cbc("EndpointID", p.EAdresse, {{"schemeID", p.EAdresseSchema}});
  // Without VAT identifier the tax number identifies the seller.
  if (verkaeufer && p.UStID.empty() && !p.Steuernummer.empty()) {
    x.start("cac:PartyIdentification");
    x.cbc("ID", p.Steuernummer);
    x.end("cac:PartyIdentification");
  }
  // May follow the tax number as a second cac:PartyIdentification; the schemeID "SEPA" tells the
  // two apart.
  if (verkaeufer && !glaeubiger.empty()) {
    x.start("cac:PartyIdentification");
    x.cbc("ID", glaeubiger, {{"schemeID", "SEPA"}});
    x.end("cac:PartyIdentification");
  }
  if (!p.Handelsname.empty()) {
    x.start("cac:PartyName");
    x.cbc("Name", p.Handelsname);
    x.end("cac:PartyName");
  }
  intern::ublAnschrift(x, p.Strasse, p.Ort, p.PLZ, p.Land);
  if (!p.UStID.empty()) intern::ublSteuerschema(x, p.UStID, "VAT");
  // A seller with both numbers gets two tax schemes. One with a tax number alone has it twice in
  // the party: as identification above and here under "FC".
  if (verkaeufer && !p.Steuernummer.empty()) intern::ublSteuerschema(x, p.Steuernummer, "FC");
  x.start("cac:PartyLegalEntity");
  x.cbc("RegistrationName", p.Name);
  x.end("cac:PartyLegalEntity");
  if (verkaeufer) {
    x.start("cac:Contact");
    x.cbc("Name", p.KontaktName);
    x.cbc("Telephone", p.Telefon);
    x.cbc("ElectronicMail", p.Email);
    x.end("cac:Contact");
  }
  x.end("cac:Party");
}

// Writes a VAT category under the name the caller needs: cac:TaxCategory for allowances and
// charges, cac:ClassifiedTaxCategory for items.
void ublKategorie(xrBuilder& x, const char* element, const std::string& kat, double satz) {
  x.start(element);
  x.cbc("ID", kat);
  // Category "O" is outside the scope of VAT and carries no rate at all. A rate of 0 in another
  // category is still written.
  if (kat != "O") x.cbc("Percent", betrag(satz));
  x.start("cac:TaxScheme");
  x.cbc("ID", "VAT");
  x.end("cac:TaxScheme");
  x.end(element);
}

}  // namespace

// xrDaten settles the amounts, codes and texts first; what follows mainly puts them into the
// element order of the UBL schema. Sums are not recomputed here, so a wrong total has to be traced
// to xrDaten.
std::string GenerateXRechnungUBL(const betriebe::Document& d, const betriebe::Betrieb& verkaeufer,
                                 const betriebe::Customer& kaeufer, const std::string& adresse) {
  const intern::XRDaten r = intern::xrDaten(d, verkaeufer, kaeufer, adresse);
  // Both names are used again for the closing tags, so that start and end match whichever document
  // type is written.
  const std::string wurzel = r.Gutschrift ? "ubl:CreditNote" : "ubl:Invoice";
  const std::string zeile = r.Gutschrift ? "cac:CreditNoteLine" : "cac:InvoiceLine";
  const XMLAttributes cur{{"currencyID", r.Waehrung}};
  xrBuilder x;
  // The prefix ubl is bound to a different namespace for each document type, while cac and cbc are
  // the same for both.
  x.start(wurzel,
          {{"xmlns:ubl", r.Gutschrift ? "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2"
                                      : "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"},
           {"xmlns:cac", "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"},
           {"xmlns:cbc", "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"}});
  x.cbc("CustomizationID", intern::kXRechnungID);
  x.cbc("ProfileID", intern::kPeppolProfil);
  x.cbc("ID", r.Nummer);
  x.cbc("IssueDate", r.Datum);
  // A UBL credit note has no DueDate at this level; its due date is written as PaymentDueDate
  // within cac:PaymentMeans below.
  if (!r.Gutschrift && !r.Faellig.empty()) x.cbc("DueDate", r.Faellig);
  x.cbc(r.Gutschrift ? "CreditNoteTypeCode" : "InvoiceTypeCode", r.Typcode);
  for (const auto& h : r.Hinweise) x.cbc("Note", h);
  x.cbc("DocumentCurrencyCode", r.Waehrung);
  x.cbc("BuyerReference", r.Referenz);
  // Either reason opens the period. With cash accounting alone it holds just the DescriptionCode;
  // ZeitraumVon decides on both dates.
  if (!r.ZeitraumVon.empty() || r.IstVersteuerung) {
    x.start("cac:InvoicePeriod");
    if (!r.ZeitraumVon.empty()) {
      x.cbc("StartDate", r.ZeitraumVon);
      x.cbc("EndDate", r.ZeitraumBis);
    }
    // cash accounting: the VAT falls due with the payment ("paid to date")
    if (r.IstVersteuerung) x.cbc("DescriptionCode", "432");
    x.end("cac:InvoicePeriod");
  }
  if (!r.Bestellung.empty()) {
    x.start("cac:OrderReference");
    x.cbc("ID", r.Bestellung);
    x.end("cac:OrderReference");
  }
  // Writes one reference to an earlier invoice. cac:BillingReference may repeat, so the
  // predecessor and each entry of Bezuege get their own.
  auto bezug = [&](const std::string& nummer, const std::string& datum) {
    x.start("cac:BillingReference");
    x.start("cac:InvoiceDocumentReference");
    x.cbc("ID", nummer);
    // Ten characters is the length of "YYYY-MM-DD". An empty or longer text drops the date but
    // keeps the number.
    if (datum.size() == 10) x.cbc("IssueDate", datum);
    x.end("cac:InvoiceDocumentReference");
    x.end("cac:BillingReference");
  };
  if (!r.VorgaengerNummer.empty()) bezug(r.VorgaengerNummer, r.VorgaengerDatum);
  for (const auto& [nummer, datum] : r.Bezuege) bezug(nummer, datum);
  if (!r.Vertrag.empty()) {
    x.start("cac:ContractDocumentReference");
    x.cbc("ID", r.Vertrag);
    x.end("cac:ContractDocumentReference");
  }
  // Read from the document itself, whereas the rest of the body works from r.
  intern::ublAnlagen(x, d.EAnlagen);

  x.start("cac:AccountingSupplierParty");
  ublPartei(x, r.Verkaeufer, true, r.Glaeubiger);
  x.end("cac:AccountingSupplierParty");
  x.start("cac:AccountingCustomerParty");
  ublPartei(x, r.Kaeufer, false, "");
  x.end("cac:AccountingCustomerParty");

  // Only with something to say: a down payment has no date of supply and
  // often no place, and an empty element says nothing.
  if (!r.Lieferdatum.empty() || r.LieferAnschrift) x.start("cac:Delivery");
  if (!r.Lieferdatum.empty()) x.cbc("ActualDeliveryDate", r.Lieferdatum);
  // LieferAnschrift is used as a switch: the address written is the buyer's own, with the street
  // left out when it is empty.
  if (r.LieferAnschrift) {
    x.start("cac:DeliveryLocation");
    x.start("cac:Address");
    if (!r.Kaeufer.Strasse.empty()) x.cbc("StreetName", r.Kaeufer.Strasse);
    x.cbc("CityName", r.Kaeufer.Ort);
    x.cbc("PostalZone", r.Kaeufer.PLZ);
    x.start("cac:Country");
    x.cbc("IdentificationCode", r.Kaeufer.Land);
    x.end("cac:Country");
    x.end("cac:Address");
    x.end("cac:DeliveryLocation");
  }
  // Must repeat the condition that opened cac:Delivery, or the tags no longer pair up.
  if (!r.Lieferdatum.empty() || r.LieferAnschrift) x.end("cac:Delivery");

  x.start("cac:PaymentMeans");
  // The name attribute is added only when there is a text for it, so no empty attribute appears.
  if (r.ZahlartText.empty()) x.cbc("PaymentMeansCode", r.Zahlart);
  else x.cbc("PaymentMeansCode", r.Zahlart, {{"name", r.ZahlartText}});
  // Counterpart of the DueDate above, which is written for invoices only.
  if (r.Gutschrift && !r.Faellig.empty()) x.cbc("PaymentDueDate", r.Faellig);
  // The document number serves as payment reference, by which an incoming payment can be matched.
  x.cbc("PaymentID", r.Nummer);
  // Code 58 is a SEPA credit transfer and names the account to pay into; 59 is a SEPA direct debit
  // and names the mandate and the account to be debited. Another code gets no account details.
  if (r.Zahlart == "58") {
    x.start("cac:PayeeFinancialAccount");
    x.cbc("ID", r.IBAN);
    if (!r.Kontoinhaber.empty()) x.cbc("Name", r.Kontoinhaber);
    if (!r.BIC.empty()) {
      x.start("cac:FinancialInstitutionBranch");
      x.cbc("ID", r.BIC);
      x.end("cac:FinancialInstitutionBranch");
    }
    x.end("cac:PayeeFinancialAccount");
  } else if (r.Zahlart == "59") {
    x.start("cac:PaymentMandate");
    x.cbc("ID", r.Mandat);
    x.start("cac:PayerFinancialAccount");
    x.cbc("ID", r.LastschriftIBAN);
    x.end("cac:PayerFinancialAccount");
    x.end("cac:PaymentMandate");
  }
  x.end("cac:PaymentMeans");
  x.start("cac:PaymentTerms");
  x.cbc("Note", r.Zahlungsbedingungen);
  x.end("cac:PaymentTerms");

  for (const auto& a : r.Abschlaege) {
    x.start("cac:AllowanceCharge");
    // Tells the reader whether the amount below is added ("true") or deducted ("false").
    x.cbc("ChargeIndicator", a.Zuschlag ? "true" : "false");
    x.cbc("AllowanceChargeReason", a.Grund);
    x.cbc("Amount", betrag(a.Betrag), cur);
    ublKategorie(x, "cac:TaxCategory", a.Kategorie, a.Satz);
    x.end("cac:AllowanceCharge");
  }

  x.start("cac:TaxTotal");
  x.cbc("TaxAmount", betrag(r.Steuer), cur);
  for (const auto& g : r.Steuern) {
    x.start("cac:TaxSubtotal");
    x.cbc("TaxableAmount", betrag(g.Basis), cur);
    x.cbc("TaxAmount", betrag(g.Steuer), cur);
    // Spelled out instead of calling ublKategorie, because the exemption code and reason have to
    // stand between Percent and cac:TaxScheme.
    x.start("cac:TaxCategory");
    x.cbc("ID", g.Kategorie);
    if (g.Kategorie != "O") x.cbc("Percent", betrag(g.Satz));
    if (!g.GrundCode.empty()) x.cbc("TaxExemptionReasonCode", g.GrundCode);
    if (!g.Grund.empty()) x.cbc("TaxExemptionReason", g.Grund);
    x.start("cac:TaxScheme");
    x.cbc("ID", "VAT");
    x.end("cac:TaxScheme");
    x.end("cac:TaxCategory");
    x.end("cac:TaxSubtotal");
  }
  x.end("cac:TaxTotal");

  x.start("cac:LegalMonetaryTotal");
  x.cbc("LineExtensionAmount", betrag(r.SummeZeilen), cur);
  x.cbc("TaxExclusiveAmount", betrag(r.Netto), cur);
  x.cbc("TaxInclusiveAmount", betrag(r.Brutto), cur);
  // Allowances, charges and prepayments appear only above zero. PayableAmount is written in any
  // case, so a fully prepaid invoice still states its zero.
  if (r.SummeAbschlaege > 0) x.cbc("AllowanceTotalAmount", betrag(r.SummeAbschlaege), cur);
  if (r.SummeZuschlaege > 0) x.cbc("ChargeTotalAmount", betrag(r.SummeZuschlaege), cur);
  if (r.Vorauszahlung > 0) x.cbc("PrepaidAmount", betrag(r.Vorauszahlung), cur);
  x.cbc("PayableAmount", betrag(r.Zahlbetrag), cur);
  x.end("cac:LegalMonetaryTotal");

  for (const auto& p : r.Positionen) {
    const auto& it = *p.Zeile;
    x.start(zeile);
    x.cbc("ID", std::to_string(p.Nummer));
    x.cbc(r.Gutschrift ? "CreditedQuantity" : "InvoicedQuantity", intern::menge(p.Menge), {{"unitCode", p.Einheit}});
    x.cbc("LineExtensionAmount", betrag(p.Netto), cur);
    x.start("cac:Item");
    // ShortDescription stands in only where Description holds no value; a blank result leaves the
    // element out.
    const std::string beschreibung = trim(it.Description.value_or(it.ShortDescription.value_or("")));
    if (!beschreibung.empty()) x.cbc("Description", beschreibung);
    // An item needs a name, so an unnamed third line becomes "Position 3".
    x.cbc("Name", trim(it.Name).empty() ? "Position " + std::to_string(p.Nummer) : trim(it.Name));
    // An absent SKU reads as blank here, which is why the optional can be dereferenced inside the
    // block.
    if (!trim(it.SKU.value_or("")).empty()) {
      x.start("cac:SellersItemIdentification");
      x.cbc("ID", trim(*it.SKU));
      x.end("cac:SellersItemIdentification");
    }
    ublKategorie(x, "cac:ClassifiedTaxCategory", p.Kategorie, p.Satz);
    x.end("cac:Item");
    x.start("cac:Price");
    x.cbc("PriceAmount", intern::menge(p.Preis), cur);
    x.end("cac:Price");
    x.end(zeile);
  }
  x.end(wurzel);
  return intern::fertig(x);
}

}  // namespace kh::erechnung
