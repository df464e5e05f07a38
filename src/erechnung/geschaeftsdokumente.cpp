// The business documents of offers and delivery notes: UBL 2.5 Quotation and
// DeliveryNote, Peppol BIS Despatch Advice 3 (UBL 2.1) and openTRANS 2.1
// QUOTATION and DISPATCHNOTIFICATION.
#include <ctime>

#include "betriebe/belege/belegsummen.h"
#include "betriebe/stamm/elektronische_adresse.h"
#include "betriebe/kunden/versandformate.h"
#include "common/error.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_intern.h"
#include "common/uhr.h"

namespace kh::erechnung {

namespace {

using betriebe::Betrieb;
using betriebe::Customer;
using betriebe::Document;
using intern::betrag;
using intern::menge;

// Both UBL writers bind these to the prefixes cac and cbc in their root element. The element names
// carry the prefix as literal text, so the prefixes declared there must not change.
constexpr const char* kCac = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
constexpr const char* kCbc = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
constexpr const char* kOpenTrans = "http://www.opentrans.org/XMLSchema/2.1";
constexpr const char* kBmecat = "http://www.bmecat.org/bmecat/2005";

// Makes absent, empty and blank values the same empty string. A non-empty result also proves that
// the optional holds a value, which the writers rely on when they dereference a date after this
// test.
std::string gdWert(const std::optional<std::string>& o) { return trim(o.value_or("")); }

// The parties as the business documents name them.
struct GDPartei {
  // An empty string means "not known"; the writers mostly skip such a field instead of writing an
  // empty element.
  std::string Name, Strasse, PLZ, Ort, Land, UStID, EAdresseSchema, EAdresse, Email, Telefon;
};

GDPartei gdVerkaeufer(const Betrieb& b) {
  GDPartei p;
  // The registered name takes precedence, and the trade name is used only when no legal name is
  // stored.
  p.Name = gdWert(b.LegalName).empty() ? trim(b.Name) : gdWert(b.LegalName);
  p.Strasse = gdWert(b.AddressLine1);
  p.PLZ = gdWert(b.PostalCode);
  p.Ort = gdWert(b.City);
  p.Land = trim(b.Country).size() == 2 ? toUpper(trim(b.Country)) : "DE";
  p.UStID = gdWert(b.VatID);
  // The function returns the scheme first and the address second; the order inside std::tie must
  // follow that, since both are strings and a swap would still compile.
  std::tie(p.EAdresseSchema, p.EAdresse) = betriebe::ElektronischeAdresseBetrieb(&b);
  p.Email = gdWert(b.Email);
  p.Telefon = gdWert(b.Phone);
  return p;
}

// Without a customer record only the name stored in the document is known, and all other fields,
// the country included, stay empty. With a record, its company name replaces the document's name,
// while DisplayName is asked only when neither gives one.
GDPartei gdKaeufer(const Document& d, const Customer* k) {
  GDPartei p;
  p.Name = trim(d.CustomerName);
  if (!k) return p;
  if (!gdWert(k->CompanyName).empty()) p.Name = gdWert(k->CompanyName);
  else if (p.Name.empty()) p.Name = trim(k->DisplayName());
  p.Strasse = trim(gdWert(k->Street) + " " + gdWert(k->HouseNumber));
  p.PLZ = gdWert(k->ZipCode);
  p.Ort = gdWert(k->City);
  const std::string land = gdWert(k->AddrCountry);
  p.Land = land.size() == 2 ? toUpper(land) : "DE";
  p.UStID = gdWert(k->VatID);
  // Initialised by position with six strings, so exchanging two of them would compile unnoticed
  // and feed the wrong field into the choice of the electronic address.
  betriebe::KundeAdressfelder f{gdWert(k->ElectronicAddress), gdWert(k->ElectronicAddressScheme),
                                gdWert(k->LeitwegID),         gdWert(k->VatID),
                                gdWert(k->BillingEmail),      gdWert(k->Email)};
  std::tie(p.EAdresseSchema, p.EAdresse) = betriebe::ElektronischeAdresseKunde(&f);
  p.Email = gdWert(k->Email);
  p.Telefon = gdWert(k->Phone);
  return p;
}

// A line without a unit is reported as C62, the UN/ECE code for "one"; a stored "hur" becomes
// "HUR".
std::string einheit(const betriebe::DocumentItem& it) {
  return gdWert(it.UnitCode).empty() ? "C62" : toUpper(gdWert(it.UnitCode));
}

// Gives the code both for the currency element and for the currencyID attributes, so the two can't
// differ within a document.
std::string waehrung(const Document& d) { return trim(d.Currency).empty() ? "EUR" : toUpper(trim(d.Currency)); }

// --- UBL ---------------------------------------------------------------------

void ublGDPartei(xrBuilder& x, const char* rolle, const GDPartei& p, bool endpunktPflicht) {
  // UBL types are schema sequences, so the order of the calls below is the order of the elements
  // in the file. Moving one makes the document invalid even though its content is unchanged.
  x.start(rolle);
  x.start("cac:Party");
  // Offers and the plain delivery note omit the endpoint when the party has no electronic address.
  // The Peppol despatch advice sets endpunktPflicht, and then this call is made with an empty
  // address too.
  if (!p.EAdresse.empty() || endpunktPflicht) x.cbc("EndpointID", p.EAdresse, {{"schemeID", p.EAdresseSchema}});
  x.start("cac:PartyName");
  x.cbc("Name", p.Name);
  x.end("cac:PartyName");
  intern::ublAnschrift(x, p.Strasse, p.Ort, p.PLZ, p.Land);
  if (!p.UStID.empty()) intern::ublSteuerschema(x, p.UStID, "VAT");
  x.start("cac:PartyLegalEntity");
  x.cbc("RegistrationName", p.Name);
  x.end("cac:PartyLegalEntity");
  // The outer test prevents an empty Contact element when neither phone nor e-mail is known.
  if (!p.Email.empty() || !p.Telefon.empty()) {
    x.start("cac:Contact");
    if (!p.Telefon.empty()) x.cbc("Telephone", p.Telefon);
    if (!p.Email.empty()) x.cbc("ElectronicMail", p.Email);
    x.end("cac:Contact");
  }
  x.end("cac:Party");
  x.end(rolle);
}

// Shared by offer and delivery lines; only offers ask for the tax category. nr serves just as a
// substitute name, so the third line without a name appears as "Position 3".
void ublItem(xrBuilder& x, const betriebe::DocumentItem& it, int64_t nr, bool mitSteuer) {
  x.start("cac:Item");
  const std::string beschreibung = trim(it.Description.value_or(it.ShortDescription.value_or("")));
  if (!beschreibung.empty()) x.cbc("Description", beschreibung);
  x.cbc("Name", trim(it.Name).empty() ? "Position " + std::to_string(nr) : trim(it.Name));
  if (!gdWert(it.SKU).empty()) {
    x.start("cac:SellersItemIdentification");
    x.cbc("ID", gdWert(it.SKU));
    x.end("cac:SellersItemIdentification");
  }
  if (mitSteuer) {
    x.start("cac:ClassifiedTaxCategory");
    // A stored category wins and is written in capitals. Without one the rate decides: 19 gives
    // "S" and 0 gives "Z".
    x.cbc("ID", trim(it.TaxCategory).empty() ? (it.TaxRate > 0 ? "S" : "Z") : toUpper(trim(it.TaxCategory)));
    x.cbc("Percent", betrag(it.TaxRate));
    x.start("cac:TaxScheme");
    x.cbc("ID", "VAT");
    x.end("cac:TaxScheme");
    x.end("cac:ClassifiedTaxCategory");
  }
  x.end("cac:Item");
}

// Document totals are taken as stored in d, while the line amounts come from a recalculated copy
// of the items. Both carry the same currency attribute.
std::string ublAngebot(const Document& d, const Betrieb& b, const Customer* k) {
  const XMLAttributes cur{{"currencyID", waehrung(d)}};
  xrBuilder x;
  x.start("Quotation",
          {{"xmlns", "urn:oasis:names:specification:ubl:schema:xsd:Quotation-2"}, {"xmlns:cac", kCac},
           {"xmlns:cbc", kCbc}});
  x.cbc("UBLVersionID", "2.5");
  x.cbc("ID", trim(d.DocumentNumber));
  x.cbc("IssueDate", intern::datumISO(d.DocumentDate));
  if (d.NotesCustomerEnabled && !gdWert(d.NotesCustomer).empty()) x.cbc("Note", gdWert(d.NotesCustomer));
  x.cbc("PricingCurrencyCode", waehrung(d));
  // Matches the lines below because the loop writes every item without filtering; skipping items
  // there would require changing this count too.
  x.cbc("LineCountNumeric", std::to_string(d.Items.size()));
  // On an offer the due date is the day until which the offer holds.
  if (!gdWert(d.DueDate).empty()) {
    x.start("cac:ValidityPeriod");
    x.cbc("EndDate", intern::datumISO(*d.DueDate));
    x.end("cac:ValidityPeriod");
  }
  if (!gdWert(d.Reference).empty()) {
    x.start("cac:RequestForQuotationDocumentReference");
    x.cbc("ID", gdWert(d.Reference));
    x.end("cac:RequestForQuotationDocumentReference");
  }
  intern::ublAnlagen(x, d.EAnlagen);
  ublGDPartei(x, "cac:SellerSupplierParty", gdVerkaeufer(b), false);
  ublGDPartei(x, "cac:OriginatorCustomerParty", gdKaeufer(d, k), false);
  x.start("cac:TaxTotal");
  x.cbc("TaxAmount", betrag(d.TaxTotal), cur);
  x.end("cac:TaxTotal");
  x.start("cac:QuotedMonetaryTotal");
  x.cbc("LineExtensionAmount", betrag(d.SubtotalNet), cur);
  // Calculated from gross and tax, so that this amount plus the tax always gives the inclusive
  // amount: 1190.00 - 190.00 = 1000.00. SubtotalNet is used only for the sum of the lines.
  x.cbc("TaxExclusiveAmount", betrag(d.TotalGross - d.TaxTotal), cur);
  x.cbc("TaxInclusiveAmount", betrag(d.TotalGross), cur);
  x.cbc("PayableAmount", betrag(d.TotalGross), cur);
  x.end("cac:QuotedMonetaryTotal");
  int64_t nr = 0;
  // Line amounts in cents as the document prints them (they add up to its net).
  std::vector<betriebe::DocumentItem> gedruckt = d.Items;
  // Needs a copy because it writes into the items and d is const. It must run before the loop,
  // which reads Betrag.
  betriebe::zeilenbetraegeSetzen(gedruckt);
  for (const auto& it : gedruckt) {
    ++nr;
    x.start("cac:QuotationLine");
    x.start("cac:LineItem");
    x.cbc("ID", std::to_string(nr));
    x.cbc("Quantity", menge(it.Quantity), {{"unitCode", einheit(it)}});
    x.cbc("LineExtensionAmount", betrag(it.Betrag), cur);
    x.cbc("TotalTaxAmount", betrag(it.LineTax), cur);
    x.start("cac:Price");
    // Formatted with menge because unit prices can be finer than a cent: 23.3551 stays as it is,
    // where betrag would write 23.36.
    x.cbc("PriceAmount", menge(it.UnitPriceNet), cur);
    x.end("cac:Price");
    ublItem(x, it, nr, true);
    x.end("cac:LineItem");
    x.end("cac:QuotationLine");
  }
  x.end("Quotation");
  return intern::fertig(x);
}

// UBL 2.5 DeliveryNote, and the Peppol despatch advice in UBL 2.1.
std::string ublLieferung(const Document& d, const Betrieb& b, const Customer* k, bool peppol) {
  // Root and line names are chosen once, so that the start and end calls agree for both kinds of
  // document.
  const char* wurzel = peppol ? "DespatchAdvice" : "DeliveryNote";
  const char* zeile = peppol ? "cac:DespatchLine" : "cac:DeliveryNoteLine";
  xrBuilder x;
  x.start(wurzel, {{"xmlns", peppol ? "urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2"
                                    : "urn:oasis:names:specification:ubl:schema:xsd:DeliveryNote-2"},
                   {"xmlns:cac", kCac},
                   {"xmlns:cbc", kCbc}});
  // Peppol recognises the document by its customization and profile identifiers; the plain
  // delivery note states the UBL version instead.
  if (peppol) {
    x.cbc("CustomizationID", "urn:fdc:peppol.eu:poacc:trns:despatch_advice:3");
    x.cbc("ProfileID", "urn:fdc:peppol.eu:poacc:bis:despatch_advice:3");
  } else {
    x.cbc("UBLVersionID", "2.5");
  }
  x.cbc("ID", trim(d.DocumentNumber));
  x.cbc("IssueDate", intern::datumISO(d.DocumentDate));
  if (d.NotesCustomerEnabled && !gdWert(d.NotesCustomer).empty()) x.cbc("Note", gdWert(d.NotesCustomer));
  // The order number comes before the free reference. Peppol demands an order reference, so "NA"
  // is written when both are empty, whereas the plain delivery note omits the element.
  const std::string bestellung = gdWert(d.OrderNumber).empty() ? gdWert(d.Reference) : gdWert(d.OrderNumber);
  if (!bestellung.empty() || peppol) {
    x.start("cac:OrderReference");
    x.cbc("ID", bestellung.empty() ? "NA" : bestellung);
    x.end("cac:OrderReference");
  }
  // Attachments go only into the plain delivery note; the Peppol version is written without them.
  if (!peppol) intern::ublAnlagen(x, d.EAnlagen);
  const GDPartei kaeufer = gdKaeufer(d, k);
  ublGDPartei(x, "cac:DespatchSupplierParty", gdVerkaeufer(b), peppol);
  ublGDPartei(x, "cac:DeliveryCustomerParty", kaeufer, peppol);
  x.start("cac:Shipment");
  x.cbc("ID", trim(d.DocumentNumber));
  x.start("cac:Delivery");
  // Without a delivery date the document date counts as the day of delivery.
  const std::string lieferdatum = intern::datumISO(gdWert(d.DeliveryDate).empty() ? d.DocumentDate : *d.DeliveryDate);
  x.cbc("ActualDeliveryDate", lieferdatum);
  x.end("cac:Delivery");
  x.end("cac:Shipment");
  int64_t nr = 0;
  for (const auto& it : d.Items) {
    ++nr;
    x.start(zeile);
    x.cbc("ID", std::to_string(nr));
    x.cbc("DeliveredQuantity", menge(it.Quantity), {{"unitCode", einheit(it)}});
    // The reference repeats the running number of this delivery note; it is not looked up in the
    // order.
    if (peppol) {
      x.start("cac:OrderLineReference");
      x.cbc("LineID", std::to_string(nr));
      x.end("cac:OrderLineReference");
    }
    ublItem(x, it, nr, false);
    x.end(zeile);
  }
  x.end(wurzel);
  return intern::fertig(x);
}

// --- openTRANS 2.1 ---------------------------------------------------------------

void otPartei(xrBuilder& x, const GDPartei& p, const std::string& id, const char* rolle) {
  // The id has to be the same string that openTrans later writes into the IDREF elements, because
  // those point back to this party.
  x.start("PARTY");
  x.element("bmecat:PARTY_ID", id, {{"type", "supplier_specific"}});
  x.element("PARTY_ROLE", rolle);
  x.start("ADDRESS");
  x.element("bmecat:NAME", p.Name);
  if (!p.Strasse.empty()) x.element("bmecat:STREET", p.Strasse);
  if (!p.PLZ.empty()) x.element("bmecat:ZIP", p.PLZ);
  if (!p.Ort.empty()) x.element("bmecat:CITY", p.Ort);
  // Land is empty when the buyer has no customer record. DE is written in that case, so the
  // country element is always present.
  x.element("bmecat:COUNTRY_CODED", p.Land.empty() ? "DE" : p.Land);
  if (!p.Telefon.empty()) x.element("bmecat:PHONE", p.Telefon);
  if (!p.Email.empty()) x.element("bmecat:EMAIL", p.Email);
  if (!p.UStID.empty()) x.element("bmecat:VAT_ID", p.UStID);
  x.end("ADDRESS");
  x.end("PARTY");
}

// The text has no zone offset. As it uses the current time, two runs over the same document can
// differ in GENERATION_DATE, which matters when outputs are compared.
std::string jetztISO() {
  return uhr::zeitText(uhr::jetzt(), "%Y-%m-%dT%H:%M:%S");
}

std::string openTrans(const Document& d, const Betrieb& b, const Customer* k, bool angebot) {
  // Every element name specific to the document type is built from this prefix, so one function
  // serves both; angebot switches the parts that exist in only one of them.
  const std::string wurzel = angebot ? "QUOTATION" : "DISPATCHNOTIFICATION";
  const std::string lieferantID = "BT" + std::to_string(b.ID);
  // Falls back to the customer's database ID when there is no customer number: CustomerID 7 gives
  // "K7". It is determined once because the party and the references to it must agree.
  const std::string kundeID = k && !trim(k->CustomerNumber).empty() ? trim(k->CustomerNumber)
                                                                    : "K" + std::to_string(d.CustomerID);
  xrBuilder x;
  x.start(wurzel, {{"xmlns", kOpenTrans}, {"xmlns:bmecat", kBmecat}, {"version", "2.1"}});
  x.start(wurzel + "_HEADER");
  x.start("CONTROL_INFO");
  x.element("GENERATOR_INFO", "KontorBuchhaus");
  x.element("GENERATION_DATE", jetztISO());
  x.end("CONTROL_INFO");
  x.start(wurzel + "_INFO");
  x.element(wurzel + "_ID", trim(d.DocumentNumber));
  x.element(wurzel + "_DATE", intern::datumISO(d.DocumentDate));
  if (angebot && !gdWert(d.DueDate).empty()) x.element("VALIDITY_END_DATE", intern::datumISO(*d.DueDate));
  x.start("PARTIES");
  otPartei(x, gdVerkaeufer(b), lieferantID, "supplier");
  otPartei(x, gdKaeufer(d, k), kundeID, angebot ? "buyer" : "delivery");
  x.end("PARTIES");
  // An offer groups both references in one element and adds the currency. A dispatch notification
  // carries no prices, so it names the supplier directly and needs only the delivery party.
  if (angebot) {
    x.start("ORDER_PARTIES_REFERENCE");
    x.element("bmecat:BUYER_IDREF", kundeID, {{"type", "supplier_specific"}});
    x.element("bmecat:SUPPLIER_IDREF", lieferantID, {{"type", "supplier_specific"}});
    x.end("ORDER_PARTIES_REFERENCE");
    x.element("bmecat:CURRENCY", waehrung(d));
  } else {
    x.element("SUPPLIER_IDREF", lieferantID, {{"type", "supplier_specific"}});
    x.start("SHIPMENT_PARTIES_REFERENCE");
    x.element("DELIVERY_IDREF", kundeID, {{"type", "supplier_specific"}});
    x.end("SHIPMENT_PARTIES_REFERENCE");
  }
  if (d.NotesCustomerEnabled && !gdWert(d.NotesCustomer).empty()) x.element("REMARKS", gdWert(d.NotesCustomer));
  x.end(wurzel + "_INFO");
  x.end(wurzel + "_HEADER");

  x.start(wurzel + "_ITEM_LIST");
  int64_t nr = 0;
  // Adds up the same line amounts that are written out, so TOTAL_AMOUNT agrees with the lines. It
  // stays 0 for delivery notes, where no total is written.
  double summe = 0;
  std::vector<betriebe::DocumentItem> gedruckt = d.Items;
  betriebe::zeilenbetraegeSetzen(gedruckt);
  for (const auto& it : gedruckt) {
    ++nr;
    x.start(wurzel + "_ITEM");
    x.element("LINE_ITEM_ID", std::to_string(nr));
    x.start("PRODUCT_ID");
    if (!gdWert(it.SKU).empty()) x.element("bmecat:SUPPLIER_PID", gdWert(it.SKU), {{"type", "supplier_specific"}});
    x.element("bmecat:DESCRIPTION_SHORT", trim(it.Name).empty() ? "Position " + std::to_string(nr) : trim(it.Name));
    const std::string lang = trim(it.Description.value_or(""));
    if (!lang.empty()) x.element("bmecat:DESCRIPTION_LONG", lang);
    x.end("PRODUCT_ID");
    x.element("QUANTITY", menge(it.Quantity));
    x.element("bmecat:ORDER_UNIT", einheit(it));
    if (angebot) {
      x.start("PRODUCT_PRICE_FIX");
      x.element("bmecat:PRICE_AMOUNT", menge(it.UnitPriceNet));
      x.start("TAX_DETAILS_FIX");
      x.element("bmecat:TAX_CATEGORY", it.TaxRate > 0 ? "standard_rate" : "zero_rate");
      x.element("bmecat:TAX_TYPE", "vat");
      // openTRANS expects the rate as a fraction and not as a percentage: 19 becomes 0.19 and 7
      // becomes 0.07. menge keeps up to four decimals, so 5.5 % is still exact as 0.055.
      x.element("bmecat:TAX", menge(it.TaxRate / 100.0));
      x.end("TAX_DETAILS_FIX");
      x.end("PRODUCT_PRICE_FIX");
      x.element("PRICE_LINE_AMOUNT", betrag(it.Betrag));
      summe += it.Betrag;
    }
    x.end(wurzel + "_ITEM");
  }
  x.end(wurzel + "_ITEM_LIST");
  x.start(wurzel + "_SUMMARY");
  // After the loop nr equals the number of items written, and 0 for a document without lines.
  x.element("TOTAL_ITEM_NUM", std::to_string(nr));
  if (angebot) x.element("TOTAL_AMOUNT", betrag(summe));
  x.end(wurzel + "_SUMMARY");
  x.end(wurzel);
  return intern::fertig(x);
}

}  // namespace

bool GeschaeftsdokumentFinal(const Document& d) {
  if (d.DocumentType == "offer") return !betriebe::IsDraftDocumentNumber(d.DocumentNumber);
  return d.IsLocked;
}

GeschaeftsdokumentDatei GeschaeftsdokumentXML(const Document* d, const Betrieb* b, const Customer* recipient,
                                              const std::string& key) {
  // The null check has to come first because the following checks dereference d. The remaining
  // ones run from document type to state to format, so a draft invoice is refused for its type and
  // not for being a draft.
  if (!d || !b) throw Error("Beleg oder Betrieb fehlt");
  const bool angebot = d->DocumentType == "offer";
  if (!angebot && d->DocumentType != "delivery_note")
    throw Error("elektronische Geschäftsdokumente gibt es nur für Angebote und Lieferscheine");
  if (!GeschaeftsdokumentFinal(*d)) throw Error("der Beleg muss finalisiert sein, bevor das XML erzeugt werden kann");
  if (!betriebe::XMLFormatGueltig(d->DocumentType, key))
    throw Error("unbekanntes Format " + quote(key) + " für diesen Beleg");
  GeschaeftsdokumentDatei f;
  // The branches rely on the format check above: whatever is not named here is written as
  // openTRANS. A format newly accepted by XMLFormatGueltig needs its own branch, or it would
  // silently get openTRANS content.
  if (angebot) f.XML = key == "ubl" ? ublAngebot(*d, *b, recipient) : openTrans(*d, *b, recipient, true);
  else if (key == "peppol") f.XML = ublLieferung(*d, *b, recipient, true);
  else if (key == "ubl") f.XML = ublLieferung(*d, *b, recipient, false);
  else f.XML = openTrans(*d, *b, recipient, false);
  // The key is part of the name so that the versions of one document don't collide when they are
  // embedded in the same PDF.
  f.DateiName = std::string(angebot ? "angebot_" : "lieferschein_") + dateinameTeil(d->DocumentNumber) + "_" + key + ".xml";
  return f;
}

GeschaeftsdokumentAnhaenge GeschaeftsdokumentPDFAnhaenge(const Document& d, const Betrieb& b,
                                                         const Customer* recipient) {
  GeschaeftsdokumentAnhaenge out;
  // The try block sits inside the loop, so a format that fails adds its error text and the others
  // are still produced. A draft thus yields no attachment and one error per format, not an
  // exception.
  for (const auto& f : betriebe::XMLFormateFuer(d.DocumentType)) {
    try {
      auto datei = GeschaeftsdokumentXML(&d, &b, recipient, f.Wert);
      pdfa::Anhang a;
      a.Dateiname = datei.DateiName;
      a.Daten = std::move(datei.XML);
      a.MimeTyp = "application/xml";
      a.Beschreibung = f.Name;
      a.Beziehung = "Alternative";
      // Added only once everything is filled in, so a failure in between leaves no incomplete
      // attachment in the list.
      out.Anhaenge.push_back(std::move(a));
    } catch (const std::exception& e) {
      out.Fehler.push_back(f.Name + ": " + e.what());
    }
  }
  return out;
}

}  // namespace kh::erechnung
