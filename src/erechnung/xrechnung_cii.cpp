// XRechnung 3.0 in UN/CEFACT CII D16B.
#include "common/base64.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_intern.h"

namespace kh::erechnung {

namespace {

using intern::betrag;

// Wraps a date in the given element. The format attribute must fit the text datum102 returns: 102
// is the code for year, month and day without separators, so 2026-03-05 is written as 20260305.
// typ exists because the date of a referenced invoice takes the qdt type and the other dates the
// udt type.
void ciiDatum(xrBuilder& x, const char* element, const std::string& iso, const char* typ = "udt:DateTimeString") {
  x.start(element);
  x.element(typ, intern::datum102(iso), {{"format", "102"}});
  x.end(element);
}

// Writes either party. The schema fixes the order of the child elements, so a new one has to go in
// at its proper place. With verkaeufer set, the contact and the tax number are written too; a
// buyer's tax number does not appear.
void ciiPartei(xrBuilder& x, const char* element, const intern::XRPartei& p, bool verkaeufer) {
  x.start(element);
  // Without VAT identifier the tax number identifies the seller.
  if (verkaeufer && p.UStID.empty() && !p.Steuernummer.empty()) x.element("ram:ID", p.Steuernummer);
  x.element("ram:Name", p.Name);
  if (!p.Handelsname.empty()) {
    x.start("ram:SpecifiedLegalOrganization");
    x.element("ram:TradingBusinessName", p.Handelsname);
    x.end("ram:SpecifiedLegalOrganization");
  }
  // XRechnung requires name, telephone and e-mail of the seller's contact, so the block is written
  // without a test for empty values.
  if (verkaeufer) {
    x.start("ram:DefinedTradeContact");
    x.element("ram:PersonName", p.KontaktName);
    x.start("ram:TelephoneUniversalCommunication");
    x.element("ram:CompleteNumber", p.Telefon);
    x.end("ram:TelephoneUniversalCommunication");
    x.start("ram:EmailURIUniversalCommunication");
    x.element("ram:URIID", p.Email);
    x.end("ram:EmailURIUniversalCommunication");
    x.end("ram:DefinedTradeContact");
  }
  x.start("ram:PostalTradeAddress");
  x.element("ram:PostcodeCode", p.PLZ);
  if (!p.Strasse.empty()) x.element("ram:LineOne", p.Strasse);
  x.element("ram:CityName", p.Ort);
  x.element("ram:CountryID", p.Land);
  x.end("ram:PostalTradeAddress");
  x.start("ram:URIUniversalCommunication");
  x.element("ram:URIID", p.EAdresse, {{"schemeID", p.EAdresseSchema}});
  x.end("ram:URIUniversalCommunication");
  // VA marks the VAT identifier and FC the tax number. A seller with both gets two registrations,
  // one with only a tax number gets the FC one and the ram:ID at the top.
  if (!p.UStID.empty()) {
    x.start("ram:SpecifiedTaxRegistration");
    x.element("ram:ID", p.UStID, {{"schemeID", "VA"}});
    x.end("ram:SpecifiedTaxRegistration");
  }
  if (verkaeufer && !p.Steuernummer.empty()) {
    x.start("ram:SpecifiedTaxRegistration");
    x.element("ram:ID", p.Steuernummer, {{"schemeID", "FC"}});
    x.end("ram:SpecifiedTaxRegistration");
  }
  x.end(element);
}

// Writes the tax category of a line or of a document level allowance or charge. Category O,
// outside the scope of VAT, must carry no rate; a category taxed at zero still states its rate.
void ciiKategorie(xrBuilder& x, const char* element, const std::string& kat, double satz) {
  x.start(element);
  x.element("ram:TypeCode", "VAT");
  x.element("ram:CategoryCode", kat);
  if (kat != "O") x.element("ram:RateApplicablePercent", betrag(satz));
  x.end(element);
}

}  // namespace

// Has xrDaten work out all values first and then writes them in one pass: context, document head,
// lines, agreement, delivery, settlement. The schema prescribes this sequence, with the lines
// ahead of the header blocks. No sum is calculated here, so a wrong total has to be looked for in
// xrDaten.
std::string GenerateXRechnungCII(const betriebe::Document& d, const betriebe::Betrieb& verkaeufer,
                                 const betriebe::Customer& kaeufer, const std::string& adresse) {
  const intern::XRDaten r = intern::xrDaten(d, verkaeufer, kaeufer, adresse);
  xrBuilder x;
  // Element names below carry their prefix as plain text, and the builder does not check that it
  // is declared; a new prefix has to be added here.
  x.start("rsm:CrossIndustryInvoice",
          {{"xmlns:rsm", "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100"},
           {"xmlns:ram", "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100"},
           {"xmlns:qdt", "urn:un:unece:uncefact:data:standard:QualifiedDataType:100"},
           {"xmlns:udt", "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100"}});
  x.start("rsm:ExchangedDocumentContext");
  x.start("ram:BusinessProcessSpecifiedDocumentContextParameter");
  x.element("ram:ID", intern::kPeppolProfil);
  x.end("ram:BusinessProcessSpecifiedDocumentContextParameter");
  // The guideline identifier tells a receiver which rule set the invoice claims to follow; the
  // schema wants it after the business process.
  x.start("ram:GuidelineSpecifiedDocumentContextParameter");
  x.element("ram:ID", intern::kXRechnungID);
  x.end("ram:GuidelineSpecifiedDocumentContextParameter");
  x.end("rsm:ExchangedDocumentContext");

  x.start("rsm:ExchangedDocument");
  x.element("ram:ID", r.Nummer);
  x.element("ram:TypeCode", r.Typcode);
  ciiDatum(x, "ram:IssueDateTime", r.Datum);
  for (const auto& h : r.Hinweise) {
    x.start("ram:IncludedNote");
    x.element("ram:Content", h);
    x.end("ram:IncludedNote");
  }
  x.end("rsm:ExchangedDocument");

  x.start("rsm:SupplyChainTradeTransaction");
  for (const auto& p : r.Positionen) {
    const auto& it = *p.Zeile;
    x.start("ram:IncludedSupplyChainTradeLineItem");
    x.start("ram:AssociatedDocumentLineDocument");
    x.element("ram:LineID", std::to_string(p.Nummer));
    x.end("ram:AssociatedDocumentLineDocument");
    x.start("ram:SpecifiedTradeProduct");
    // The dereference is reached only for an SKU that is set and not blank.
    if (!trim(it.SKU.value_or("")).empty()) x.element("ram:SellerAssignedID", trim(*it.SKU));
    // A line must have a name, so a blank one becomes its number, such as "Position 3".
    x.element("ram:Name", trim(it.Name).empty() ? "Position " + std::to_string(p.Nummer) : trim(it.Name));
    // ShortDescription steps in when Description is unset, not when it is set but blank; then no
    // description is written.
    const std::string beschreibung = trim(it.Description.value_or(it.ShortDescription.value_or("")));
    if (!beschreibung.empty()) x.element("ram:Description", beschreibung);
    x.end("ram:SpecifiedTradeProduct");
    x.start("ram:SpecifiedLineTradeAgreement");
    x.start("ram:NetPriceProductTradePrice");
    // The unit price is formatted like a quantity and not like the amounts, so a change to menge
    // affects both.
    x.element("ram:ChargeAmount", intern::menge(p.Preis));
    x.end("ram:NetPriceProductTradePrice");
    x.end("ram:SpecifiedLineTradeAgreement");
    x.start("ram:SpecifiedLineTradeDelivery");
    x.element("ram:BilledQuantity", intern::menge(p.Menge), {{"unitCode", p.Einheit}});
    x.end("ram:SpecifiedLineTradeDelivery");
    x.start("ram:SpecifiedLineTradeSettlement");
    ciiKategorie(x, "ram:ApplicableTradeTax", p.Kategorie, p.Satz);
    x.start("ram:SpecifiedTradeSettlementLineMonetarySummation");
    x.element("ram:LineTotalAmount", betrag(p.Netto));
    x.end("ram:SpecifiedTradeSettlementLineMonetarySummation");
    x.end("ram:SpecifiedLineTradeSettlement");
    x.end("ram:IncludedSupplyChainTradeLineItem");
  }

  x.start("ram:ApplicableHeaderTradeAgreement");
  // XRechnung requires a buyer reference, so the element is written unconditionally, unlike the
  // order and contract below.
  x.element("ram:BuyerReference", r.Referenz);
  ciiPartei(x, "ram:SellerTradeParty", r.Verkaeufer, true);
  ciiPartei(x, "ram:BuyerTradeParty", r.Kaeufer, false);
  if (!r.Bestellung.empty()) {
    x.start("ram:BuyerOrderReferencedDocument");
    x.element("ram:IssuerAssignedID", r.Bestellung);
    x.end("ram:BuyerOrderReferencedDocument");
  }
  if (!r.Vertrag.empty()) {
    x.start("ram:ContractReferencedDocument");
    x.element("ram:IssuerAssignedID", r.Vertrag);
    x.end("ram:ContractReferencedDocument");
  }
  // Attachments are read from the document itself and not from the prepared data.
  for (const auto& a : d.EAnlagen) {
    x.start("ram:AdditionalReferencedDocument");
    x.element("ram:IssuerAssignedID", a.ID);
    x.element("ram:TypeCode", "916");
    x.element("ram:Name", a.Beschreibung);
    // An attachment without data loses only the binary object; its identifier, type and
    // description are still written.
    if (!a.Daten.empty())
      x.element("ram:AttachmentBinaryObject", base64Encode(a.Daten),
                {{"mimeCode", a.MimeType}, {"filename", a.DateiName}});
    x.end("ram:AdditionalReferencedDocument");
  }
  x.end("ram:ApplicableHeaderTradeAgreement");

  // The schema demands this block, so it is opened and closed even when neither address nor date
  // goes into it.
  x.start("ram:ApplicableHeaderTradeDelivery");
  // LieferAnschrift only switches the block on; the address written is the buyer's.
  if (r.LieferAnschrift) {
    x.start("ram:ShipToTradeParty");
    x.start("ram:PostalTradeAddress");
    x.element("ram:PostcodeCode", r.Kaeufer.PLZ);
    if (!r.Kaeufer.Strasse.empty()) x.element("ram:LineOne", r.Kaeufer.Strasse);
    x.element("ram:CityName", r.Kaeufer.Ort);
    x.element("ram:CountryID", r.Kaeufer.Land);
    x.end("ram:PostalTradeAddress");
    x.end("ram:ShipToTradeParty");
  }
  if (!r.Lieferdatum.empty()) {
    x.start("ram:ActualDeliverySupplyChainEvent");
    ciiDatum(x, "ram:OccurrenceDateTime", r.Lieferdatum);
    x.end("ram:ActualDeliverySupplyChainEvent");
  }
  x.end("ram:ApplicableHeaderTradeDelivery");

  x.start("ram:ApplicableHeaderTradeSettlement");
  // The parts of a direct debit lie apart in CII: the creditor identifier here, the debited
  // account in the payment means, the mandate in the payment terms.
  if (!r.Glaeubiger.empty()) x.element("ram:CreditorReferenceID", r.Glaeubiger);
  x.element("ram:PaymentReference", r.Nummer);
  x.element("ram:InvoiceCurrencyCode", r.Waehrung);
  x.start("ram:SpecifiedTradeSettlementPaymentMeans");
  x.element("ram:TypeCode", r.Zahlart);
  if (!r.ZahlartText.empty()) x.element("ram:Information", r.ZahlartText);
  // 59, the SEPA direct debit, names the account to be debited; 58, the SEPA credit transfer, the
  // account to be paid into. Any other code gets no account at all.
  if (r.Zahlart == "59") {
    x.start("ram:PayerPartyDebtorFinancialAccount");
    x.element("ram:IBANID", r.LastschriftIBAN);
    x.end("ram:PayerPartyDebtorFinancialAccount");
  } else if (r.Zahlart == "58") {
    x.start("ram:PayeePartyCreditorFinancialAccount");
    x.element("ram:IBANID", r.IBAN);
    if (!r.Kontoinhaber.empty()) x.element("ram:AccountName", r.Kontoinhaber);
    x.end("ram:PayeePartyCreditorFinancialAccount");
    if (!r.BIC.empty()) {
      x.start("ram:PayeeSpecifiedCreditorFinancialInstitution");
      x.element("ram:BICID", r.BIC);
      x.end("ram:PayeeSpecifiedCreditorFinancialInstitution");
    }
  }
  x.end("ram:SpecifiedTradeSettlementPaymentMeans");
  // One block for each tax group. ciiKategorie does not fit here, as the schema puts the amounts
  // and the exemption reason between type code and category. The rule that O has no rate holds
  // here as well.
  for (const auto& g : r.Steuern) {
    x.start("ram:ApplicableTradeTax");
    x.element("ram:CalculatedAmount", betrag(g.Steuer));
    x.element("ram:TypeCode", "VAT");
    if (!g.Grund.empty()) x.element("ram:ExemptionReason", g.Grund);
    x.element("ram:BasisAmount", betrag(g.Basis));
    x.element("ram:CategoryCode", g.Kategorie);
    if (!g.GrundCode.empty()) x.element("ram:ExemptionReasonCode", g.GrundCode);
    // cash accounting: the VAT falls due with the payment ("paid to date")
    if (r.IstVersteuerung) x.element("ram:DueDateTypeCode", "72");
    if (g.Kategorie != "O") x.element("ram:RateApplicablePercent", betrag(g.Satz));
    x.end("ram:ApplicableTradeTax");
  }
  // Only the start is tested, so xrDaten has to fill the end whenever it fills the start.
  if (!r.ZeitraumVon.empty()) {
    x.start("ram:BillingSpecifiedPeriod");
    ciiDatum(x, "ram:StartDateTime", r.ZeitraumVon);
    ciiDatum(x, "ram:EndDateTime", r.ZeitraumBis);
    x.end("ram:BillingSpecifiedPeriod");
  }
  for (const auto& a : r.Abschlaege) {
    x.start("ram:SpecifiedTradeAllowanceCharge");
    x.start("ram:ChargeIndicator");
    // The indicator gives the direction, true for a charge and false for an allowance.
    x.element("udt:Indicator", a.Zuschlag ? "true" : "false");
    x.end("ram:ChargeIndicator");
    x.element("ram:ActualAmount", betrag(a.Betrag));
    x.element("ram:Reason", a.Grund);
    ciiKategorie(x, "ram:CategoryTradeTax", a.Kategorie, a.Satz);
    x.end("ram:SpecifiedTradeAllowanceCharge");
  }
  x.start("ram:SpecifiedTradePaymentTerms");
  // The text may hold "#SKONTO#" lines, which the reader takes apart again, so it goes out whole;
  // text escaping keeps its line breaks.
  x.element("ram:Description", r.Zahlungsbedingungen);
  if (!r.Faellig.empty()) ciiDatum(x, "ram:DueDateDateTime", r.Faellig);
  if (!r.Mandat.empty()) x.element("ram:DirectDebitMandateID", r.Mandat);
  x.end("ram:SpecifiedTradePaymentTerms");
  x.start("ram:SpecifiedTradeSettlementHeaderMonetarySummation");
  x.element("ram:LineTotalAmount", betrag(r.SummeZeilen));
  // A sum of zero is left out. The schema wants charges before allowances, and both before the tax
  // basis.
  if (r.SummeZuschlaege > 0) x.element("ram:ChargeTotalAmount", betrag(r.SummeZuschlaege));
  if (r.SummeAbschlaege > 0) x.element("ram:AllowanceTotalAmount", betrag(r.SummeAbschlaege));
  x.element("ram:TaxBasisTotalAmount", betrag(r.Netto));
  // The total tax names its currency because EN 16931 allows a second such total in the accounting
  // currency.
  x.element("ram:TaxTotalAmount", betrag(r.Steuer), {{"currencyID", r.Waehrung}});
  x.element("ram:GrandTotalAmount", betrag(r.Brutto));
  // Left out at zero, which is why the round trip test compares the prepayment only when there is
  // one.
  if (r.Vorauszahlung > 0) x.element("ram:TotalPrepaidAmount", betrag(r.Vorauszahlung));
  x.element("ram:DuePayableAmount", betrag(r.Zahlbetrag));
  x.end("ram:SpecifiedTradeSettlementHeaderMonetarySummation");
  // Writes a reference to another invoice, used for the predecessor and for each further one. The
  // date goes in only with the ten characters of a form like 2026-03-05; otherwise the number
  // stands alone.
  auto bezug = [&](const std::string& nummer, const std::string& datum) {
    x.start("ram:InvoiceReferencedDocument");
    x.element("ram:IssuerAssignedID", nummer);
    if (datum.size() == 10) ciiDatum(x, "ram:FormattedIssueDateTime", datum, "qdt:DateTimeString");
    x.end("ram:InvoiceReferencedDocument");
  };
  if (!r.VorgaengerNummer.empty()) bezug(r.VorgaengerNummer, r.VorgaengerDatum);
  for (const auto& [nummer, datum] : r.Bezuege) bezug(nummer, datum);
  x.end("ram:ApplicableHeaderTradeSettlement");
  x.end("rsm:SupplyChainTradeTransaction");
  x.end("rsm:CrossIndustryInvoice");
  // Must stay the last step, since the builder reports an unclosed element until the root has been
  // ended.
  return intern::fertig(x);
}

}  // namespace kh::erechnung
