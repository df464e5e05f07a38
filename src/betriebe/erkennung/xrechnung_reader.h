#pragma once
// The reader of XRechnung / EN 16931 invoices and credit notes in UBL 2.1
// and UN/CEFACT CII syntax into one flat record, the parsed incoming
// invoice. Text in, record out: no state, no database, no files. Documents
// with a DTD are refused, so no entity is ever expanded or fetched.
#include <optional>
#include <string>
#include <vector>

namespace kh::betriebe {

struct ParsedIncomingItem {
  int Position = 0;
  std::string Description;
  double Quantity = 0;
  double UnitPriceNet = 0;
  double TaxRate = 0;
  double LineNet = 0;
  double LineTax = 0;
};

struct ParsedTax {
  double Rate = 0;
  std::string Category;
  double Net = 0;
  double Tax = 0;
};

struct ParsedSkonto {
  double Pct = 0;
  int Days = 0;
  std::string Date;
};

struct ParsedIncomingInvoice {
  std::string Format;
  std::string InvoiceNumber;
  std::string InvoiceDate;
  std::string ServiceDate;
  std::string ServicePeriodStart, ServicePeriodEnd;
  std::string DeliveryDate;
  std::string DueDate;
  std::optional<ParsedSkonto> Skonto;
  std::string Currency;
  std::string VendorName;
  std::string VendorVatID;
  std::string VendorIBAN, VendorBIC;
  std::string PaymentMeansCode;
  std::string PaymentMethod;
  std::string VendorStreet, VendorZip, VendorCity, VendorCountry;
  std::string VendorEmail, VendorPhone;
  std::string VendorTaxNumber;
  std::string VendorAccountHolder;
  std::string VendorContactPerson;
  std::string VendorLegalInfo;
  std::string VendorTradeName;
  std::string VendorPartyIdentifier;
  std::string VendorRegisterNumber;
  std::string VendorElectronicAddress, VendorElectronicScheme;
  std::string VendorRegion;
  std::vector<std::string> VendorWeitereUStIDs;
  std::string Reference;
  double TotalNet = 0;
  double TotalTax = 0;
  double TotalGross = 0;
  double LineTotal = 0;
  double DocumentDiscount = 0;
  // Paid in advance (BT-113) and the rounding (BT-114); the amount due
  // (BT-115) is the gross amount less the one plus the other.
  double PrepaidAmount = 0, RoundingAmount = 0;
  std::optional<double> DuePayable;
  std::vector<ParsedTax> Taxes;
  std::vector<ParsedIncomingItem> Items;
  double ExchangeRate = 0;
  std::string ExchangeRateSource;
  std::string DocumentTypeCode;
  bool IsCreditNote = false;
  std::string PrecedingInvoiceNumber, PrecedingInvoiceDate;
  // Every preceding invoice the document names (BG-3), the first one too:
  // a final invoice names each down payment it deducts.
  std::vector<std::string> PrecedingInvoiceNumbers;
};

// Reads the document; throws kh::Error "Unbekanntes XML-Format – ..." when
// neither syntax is recognised and "XML-Parsing fehlgeschlagen: ..." when
// the text cannot be read (not well formed, a DTD, another encoding than
// UTF-8, a number that is no decimal).
ParsedIncomingInvoice ParseXRechnungXML(const std::string& xml);

// Cash-discount terms from a payment-terms note (XRechnung grammar
// "#SKONTO#TAGE=n#PROZENT=p#" or free text).
std::optional<ParsedSkonto> parseSkontoTerms(const std::string& note, const std::string& invoiceDate);
// "YYYYMMDD" or "YYYY-MM-DD" (also with a zone) as ISO date; an empty text
// gives "". A day that does not exist or any other text (also a date with a
// time) throws kh::Error naming the field.
std::string xrNormalizeDate(const std::string& s, const std::string& feld);
// The ISO date plus n calendar days; "" for a text that is no ISO date.
std::string addDaysISO(const std::string& iso, int days);

// The payment method key of a UNTDID 4461 payment means code.
std::string ZahlungsweiseAusZahlungsmittelcode(const std::string& code);

}  // namespace kh::betriebe
