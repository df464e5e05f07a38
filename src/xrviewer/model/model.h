#pragma once
// The one in-memory form of a read electronic business document (UBL, CII,
// openTRANS; plain XML, PDF or ZIP), with the findings of reading and
// checking. Field meanings name the EN 16931 business terms (BT-n, BG-n) that
// the readers put into them. The model does no input or output.
#include <boost/describe.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xrviewer/model/decimal.h"

namespace kh::xrviewer::model {

// The kind of document; any other value counts as not determined.
enum Kind : int {
  KindUnknown = 0,
  KindInvoice = 1,
  KindCreditNote = 2,
  KindQuotation = 3,
  KindDeliveryNote = 4,  // despatch advice, dispatch notification
};
// "Beleg", "Rechnung", "Gutschrift", "Angebot", "Lieferschein".
std::string Title(Kind k);
// A delivery note carries quantities but no prices, totals or taxes.
bool HasPrices(Kind k);

// Weight of a finding; any other value reads as a note.
enum Severity : int { SevNote = 0, SevWarning = 1, SevError = 2 };
// "Hinweis", "Warnung", "Fehler".
std::string String(Severity s);

struct Finding {
  model::Severity Severity = SevNote;
  std::string Rule;     // "BR-CO-10", "LSPT-XML", …
  std::string Message;  // translated when made
  std::string Path;     // /Invoice/AccountingSupplierParty/Party; empty when no single element
  std::int64_t Line = 0;  // line where the element's start tag ends; 0 unknown
};
BOOST_DESCRIBE_STRUCT(Finding, (), (Severity, Rule, Message, Path, Line))

// A date as the document gave it: set with a parsed point in time (and the
// offset it was written with), or unset keeping the text that could not be
// parsed, so that it can still be shown as it stood.
class Date {
 public:
  using Seconds = std::chrono::sys_seconds;

  Date() = default;
  bool IsSet() const { return set_; }
  // The instant; the empty point in time (0001-01-01 00:00 UTC) when unset.
  Seconds Time() const;
  // The wall-clock time in the offset the document wrote (UTC when none).
  std::chrono::local_seconds Local() const;
  // Offset from UTC in minutes as written.
  int OffsetMinutes() const { return offset_; }
  const std::string& Raw() const { return raw_; }
  // DD.MM.YYYY when set, else the raw text.
  std::string FormatDE() const;
  // n calendar days later (earlier for negative n), raw text empty; an
  // unset date stays as it is.
  Date AddDays(int n) const;

 private:
  friend std::pair<Date, bool> ParseDate(std::string_view);
  std::chrono::local_seconds local_{};
  int offset_ = 0;
  bool set_ = false;
  std::string raw_;
};

// Reads a date in the forms the syntaxes use (ISO date, compact date, date
// and time with or without zone, date with zone, German date); a text that
// fits none but starts with an ISO date gives that date. Unset with the
// trimmed text kept and false when nothing fits.
std::pair<Date, bool> ParseDate(std::string_view text);

struct Period {
  Date Start;
  Date End;
  bool IsSet() const { return Start.IsSet() || End.IsSet(); }
};
BOOST_DESCRIBE_STRUCT(Period, (), (Start, End))

// A further reference or attribute shown as label and value.
struct LabeledValue {
  std::string Label;
  std::string Value;
  std::string BT;  // "BT-23", "BG-32"; may be empty
};
BOOST_DESCRIBE_STRUCT(LabeledValue, (), (Label, Value, BT))

struct Header {
  std::string Number;    // BT-1
  std::string TypeCode;  // BT-3, as given
  Date IssueDate;        // BT-2
  Date DueDate;          // BT-9
  Date ValidUntil;       // end of validity of a quotation
  Date DeliveryDate;     // BT-72 as read in the header
  model::Period Period;  // BT-73, BT-74
  std::string Currency;        // BT-5
  std::string BuyerReference;  // BT-10
  std::string OrderRef;        // BT-13
  std::string ProjectRef;      // BT-11
  std::vector<LabeledValue> References;
  std::vector<std::string> Notes;  // BT-22
  std::string Language;
};
BOOST_DESCRIBE_STRUCT(Header, (),
                      (Number, TypeCode, IssueDate, DueDate, ValidUntil, DeliveryDate, Period, Currency,
                       BuyerReference, OrderRef, ProjectRef, References, Notes, Language))

struct Address {
  std::vector<std::string> Lines;  // BT-35, BT-36, BT-162
  std::string Zip;                 // BT-38
  std::string City;                // BT-37
  std::string Subdivision;         // BT-39
  std::string Country;             // BT-40
  // Lines, a city or a postcode; subdivision and country alone do not count.
  bool IsSet() const { return !Lines.empty() || !City.empty() || !Zip.empty(); }
};
BOOST_DESCRIBE_STRUCT(Address, (), (Lines, Zip, City, Subdivision, Country))

struct Contact {
  std::string Name;
  std::string Phone;
  std::string Email;
  bool IsSet() const { return !Name.empty() || !Phone.empty() || !Email.empty(); }
};
BOOST_DESCRIBE_STRUCT(Contact, (), (Name, Phone, Email))

// Seller BG-4, buyer BG-7, payee BG-10, tax representative BG-11.
struct Party {
  std::string Name;
  std::string TradingName;
  std::vector<std::string> IDs;  // SEPA creditor identifiers excluded
  model::Address Address;
  std::string VATID;
  std::string TaxNumber;
  std::string LegalID;
  std::string LegalInfo;
  std::string ElectronicAddr;
  model::Contact Contact;
  // A name or an address; identifiers, tax data and contact alone do not count.
  bool IsSet() const { return !Name.empty() || Address.IsSet(); }
};
BOOST_DESCRIBE_STRUCT(Party, (),
                      (Name, TradingName, IDs, Address, VATID, TaxNumber, LegalID, LegalInfo, ElectronicAddr,
                       Contact))

struct Delivery {
  std::string PartyName;   // BT-70
  model::Address Address;  // BG-15
  model::Date Date;        // BT-72
  std::string ShipmentID;
  std::string GrossWeight;  // as given with its unit
  std::string PackageCount;
  std::string Terms;
  // Gross weight and package count alone do not count.
  bool IsSet() const {
    return !PartyName.empty() || Address.IsSet() || Date.IsSet() || !ShipmentID.empty() || !Terms.empty();
  }
};
BOOST_DESCRIBE_STRUCT(Delivery, (), (PartyName, Address, Date, ShipmentID, GrossWeight, PackageCount, Terms))

// Document level BG-20/BG-21, line level BG-27/BG-28, price level.
struct AllowanceCharge {
  bool Charge = false;
  Dec Amount;
  Dec BaseAmount;
  Dec Percent;
  std::string Reason;
  std::string ReasonCode;
  std::string TaxCategory;
  Dec TaxPercent;
};
BOOST_DESCRIBE_STRUCT(AllowanceCharge, (),
                      (Charge, Amount, BaseAmount, Percent, Reason, ReasonCode, TaxCategory, TaxPercent))

// BG-23.
struct TaxBreakdown {
  std::string Category;  // BT-118
  Dec Percent;           // BT-119
  Dec Taxable;           // BT-116
  Dec Tax;               // BT-117
  std::string ExemptionText;  // BT-120
  std::string ExemptionCode;  // BT-121
};
BOOST_DESCRIBE_STRUCT(TaxBreakdown, (), (Category, Percent, Taxable, Tax, ExemptionText, ExemptionCode))

// BG-22.
struct Totals {
  Dec LineTotal;       // BT-106
  Dec AllowanceTotal;  // BT-107
  Dec ChargeTotal;     // BT-108
  Dec TaxExclusive;    // BT-109
  Dec TaxTotal;        // BT-110
  Dec TaxInclusive;    // BT-112
  Dec Prepaid;         // BT-113
  Dec Rounding;        // BT-114
  Dec Payable;         // BT-115
};
BOOST_DESCRIBE_STRUCT(Totals, (),
                      (LineTotal, AllowanceTotal, ChargeTotal, TaxExclusive, TaxTotal, TaxInclusive, Prepaid,
                       Rounding, Payable))

// One cash-discount term.
struct Skonto {
  int Days = 0;
  Dec Percent;
  Dec Base;  // unset: the discount applies to the whole amount
};
BOOST_DESCRIBE_STRUCT(Skonto, (), (Days, Percent, Base))

// A further payment means beyond the first.
struct PaymentAlt {
  std::string MeansCode;
  std::string MeansText;
  std::string IBAN;
  std::string AccountName;
  std::string BIC;
};
BOOST_DESCRIBE_STRUCT(PaymentAlt, (), (MeansCode, MeansText, IBAN, AccountName, BIC))

// BG-16 to BG-19 with BT-20.
struct Payment {
  std::string MeansCode;    // BT-81
  std::string MeansText;    // BT-82
  std::string Remittance;   // BT-83
  std::string IBAN;         // BT-84
  std::string AccountName;  // BT-85
  std::string BIC;          // BT-86
  std::string BankName;
  std::string MandateRef;  // BT-89
  std::string DebitIBAN;   // BT-91
  std::string CreditorID;  // BT-90
  std::string CardInfo;    // BT-87, BT-88 joined for display
  std::string TermsText;   // BT-20 without the machine-readable discount lines
  std::vector<model::Skonto> Skonto;
  std::vector<PaymentAlt> Alternatives;
};
BOOST_DESCRIBE_STRUCT(Payment, (),
                      (MeansCode, MeansText, Remittance, IBAN, AccountName, BIC, BankName, MandateRef, DebitIBAN,
                       CreditorID, CardInfo, TermsText, Skonto, Alternatives))

// One document line (BG-25) or an item of a quotation or delivery note.
struct Line {
  std::string ID;           // BT-126
  std::string Name;         // BT-153
  std::string Description;  // BT-154
  std::vector<std::string> Notes;  // BT-127
  std::string SellerItemID;        // BT-155
  std::string BuyerItemID;         // BT-156
  std::string StandardItemID;      // BT-157
  std::vector<std::string> Classifications;  // BT-158
  std::string OriginCountry;                 // BT-159
  std::vector<LabeledValue> Attributes;      // BG-32
  Dec Quantity;        // BT-129
  std::string Unit;    // BT-130
  Dec Price;           // BT-146
  Dec GrossPrice;      // BT-148
  Dec PriceBaseQty;    // BT-149
  Dec NetAmount;       // BT-131
  std::string TaxCategory;  // BT-151
  Dec TaxPercent;           // BT-152
  model::Period Period;     // BT-134, BT-135
  std::string OrderLineRef;   // BT-132
  std::string AccountingRef;  // BT-133
  std::string ObjectID;       // BT-128
  std::vector<AllowanceCharge> Allowances;
  std::vector<LabeledValue> References;
  Dec OrderedQuantity;  // no reader sets it
  Dec BackorderQty;
  std::string BackorderReason;
  std::vector<std::string> Lots;
  std::vector<std::string> Serials;
  bool Optional = false;  // no reader sets it
  std::vector<std::string> AttachmentKeys;
  std::vector<Line> Sub;
};
BOOST_DESCRIBE_STRUCT(Line, (),
                      (ID, Name, Description, Notes, SellerItemID, BuyerItemID, StandardItemID, Classifications,
                       OriginCountry, Attributes, Quantity, Unit, Price, GrossPrice, PriceBaseQty, NetAmount,
                       TaxCategory, TaxPercent, Period, OrderLineRef, AccountingRef, ObjectID, Allowances,
                       References, OrderedQuantity, BackorderQty, BackorderReason, Lots, Serials, Optional,
                       AttachmentKeys, Sub))

// A supporting document (BG-24) or a further file of the container.
struct Attachment {
  std::string Key;          // "A1", "A2", … by position
  std::string ID;           // BT-122 or the embedded file's name
  std::string Description;  // BT-123
  std::string Filename;     // BT-125
  std::string MimeType;
  // Absent (not merely empty) when the document only names the file.
  std::optional<std::string> Data;
  std::string URI;  // BT-124
  std::vector<std::string> LineIDs;
  bool AutoLinked = false;  // LineIDs derived from the file name
  std::vector<std::string> Manual;
  std::string Source;  // element the reader found it in; empty for container files
};
BOOST_DESCRIBE_STRUCT(Attachment, (),
                      (Key, ID, Description, Filename, MimeType, Data, URI, LineIDs, AutoLinked, Manual, Source))

// The text of an element no reader interpreted ("Weitere Angaben").
struct Extra {
  std::string Path;  // below the root
  std::string Value;  // at most 300 bytes, then " …"
  std::int64_t Line = 0;
};
BOOST_DESCRIBE_STRUCT(Extra, (), (Path, Value, Line))

struct PDFCheckItem {
  std::string Label;
  std::string Value;
  bool Found = false;
  std::string Other;
};
BOOST_DESCRIBE_STRUCT(PDFCheckItem, (), (Label, Value, Found, Other))

// Comparison of a PDF's visible text with its XML; no reader fills it.
struct PDFCheck {
  bool Checked = false;
  std::string Note;
  std::vector<PDFCheckItem> Items;
};
BOOST_DESCRIBE_STRUCT(PDFCheck, (), (Checked, Note, Items))

struct Document : Header {
  model::Kind Kind = KindUnknown;
  std::string Standard;  // "XRechnung (UBL)", …
  std::string Syntax;    // "UBL", "CII", "openTRANS"
  std::string Version;   // BT-24 or the syntax version
  Party Seller;
  Party Buyer;
  Party Payee;
  Party TaxRep;
  model::Delivery Delivery;
  std::vector<Line> Lines;
  std::vector<AllowanceCharge> DocAllowances;
  std::vector<TaxBreakdown> Taxes;
  model::Totals Totals;
  model::Payment Payment;
  std::vector<Attachment> Attachments;
  std::vector<Extra> Extras;
  std::vector<model::Finding> Findings;
  std::string FileName;
  std::optional<std::string> SourcePDF;
  std::string SourceXML;
  std::optional<model::PDFCheck> PDFCheck;

  void Add(model::Finding f) { Findings.push_back(std::move(f)); }
  // The highest severity among the findings; nullopt when there are none.
  std::optional<Severity> Worst() const;
  // Every line and sub-line in depth-first pre-order, pointing into the
  // document.
  std::vector<Line*> AllLines();
};
BOOST_DESCRIBE_STRUCT(Document, (Header),
                      (Kind, Standard, Syntax, Version, Seller, Buyer, Payee, TaxRep, Delivery, Lines,
                       DocAllowances, Taxes, Totals, Payment, Attachments, Extras, Findings, FileName, SourcePDF,
                       SourceXML, PDFCheck))

}  // namespace kh::xrviewer::model
