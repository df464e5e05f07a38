#pragma once
// A sales document and its lines: the records the document repository reads
// and writes (betriebe/belege/belege.h), the inputs of creation and editing,
// the results of its operations, and the small rules on these records.
// Code that only reads or prints a document includes this header, not the
// repository's.
//
// Longer than most headers: the document record mirrors its table's
// columns, and splitting the record from its inputs would only scatter one
// concept over several files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "betriebe/belege/belegverweis.h"
#include "betriebe/lager/wareneingang.h"
#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe {

struct Betrieb;
// The repository of these records: betriebe/belege/belege.h.
class DocumentRepository;

// The shared refusal of an edit of a finalised or locked document.
inline constexpr const char* kNichtBearbeitbar = "dieser Beleg ist nicht bearbeitbar (bereits finalisiert/gesperrt)";
inline constexpr const char* kBereitsFinalisiert = "dieser Beleg ist bereits finalisiert";
// Thrown for kNichtBearbeitbar, so that callers recognise it by type (also
// when wrapped: errorIs<ErrBelegGesperrt>).
class ErrBelegGesperrt : public Conflict {
 public:
  ErrBelegGesperrt() : Conflict(kNichtBearbeitbar) {}
};

struct DocumentPayment {
  std::string Date;
  double Amount = 0;
  std::string Method;
};

// What is deducted of a down payment at one VAT rate: a down payment
// with lines at several rates is deducted per rate (§ 14 Abs. 5 UStG).
struct AnzahlungsTeil {
  double Satz = 0;
  double Netto = 0;
  double USt = 0;
};

// One down payment deducted in a final invoice.
struct AnzahlungsAbzug {
  int64_t DocumentID = 0;
  std::string Nummer;
  std::string Datum;
  double Netto = 0;
  double USt = 0;
  // The rate of a down payment at one rate; 0 for one at several rates,
  // whose parts carry theirs.
  double Satz = 0;
  // Per rate, highest first; their sums are Netto and USt.
  std::vector<AnzahlungsTeil> Teile;
  // The down payment's own gross amount; what it asked beyond the
  // deduction is carried by the final invoice.
  double Rechnungsbetrag = 0;
  // What its credit notes take (its group's reckoning): neither received
  // nor owed any more.
  double Gutgeschrieben = 0;
  double Brutto() const;
  // The part of the down payment neither received nor credited: void on
  // the down payment, owed through the final invoice.
  double OffenerRest() const;
};

// A recorded stock withdrawal of a delivery-note line: PositionsEntnahme
// (betriebe/lager/wareneingang.h), shared with the put-away places of goods receipts.

struct DocumentItem {
  int64_t ID = 0;
  int64_t Position = 0;
  std::optional<std::string> SKU;
  std::string Name;
  std::optional<std::string> ShortDescription;
  std::optional<std::string> Description;
  std::optional<std::string> UnitCode;
  std::optional<std::string> UnitLabel;
  std::optional<std::string> UnitLabelEN;  // the unit list's English name
  double Quantity = 0;
  double UnitPriceNet = 0;
  double UnitPriceGross = 0;
  double DiscountPct = 0;
  double DiscountAmount = 0;
  double TaxRate = 0;
  std::string TaxCategory;
  double PurchasePriceNet = 0;
  double LineNet = 0;
  double LineTax = 0;
  double LineGross = 0;
  double Betrag = 0;  // printed line amount, never stored
  std::optional<std::string> ItemType;
  std::optional<int64_t> VariantID;
  std::optional<int64_t> SourceDocumentID;
  std::optional<int64_t> ProductID;
  std::optional<std::string> SubscriptionPlan;
  std::vector<PositionsEntnahme> Lagerentnahme;
  bool LagerGefuehrt = false;

  std::string UnitDisplay() const;
  // The unit as an English document prints it.
  std::string UnitDisplayEN() const;
  double LagerentnahmeSumme() const;
};

// One entry of the per-rate breakdown.
struct TaxRateBucket {
  double Rate = 0;
  double Net = 0;
  double Tax = 0;
  double Gross = 0;
};

// One attachment embedded in an e-invoice. Entries of other origin may
// carry no data: then only the reference is written.
struct EAnlage {
  std::string ID;
  std::string Beschreibung;
  std::string DateiName;
  std::string MimeType;
  std::string Daten;
};

struct DocumentSkontoInfo {
  bool Applicable = false;
  double Pct = 0;
  int64_t Days = 0;
  std::string Deadline;
  // The amount due the discount is on: the gross total less the deducted
  // down payments. SkontoAmount and PayAmount are of this amount.
  double Faellig = 0;
  double SkontoAmount = 0;
  double PayAmount = 0;
  bool Active = false;
};

// The columns of a document's head that the steps of a finalisation ask
// before the document is loaded, read in one statement and handed from step
// to step; each step keeps it as the document now stands.
struct Belegkopf {
  std::string DocumentType, DocumentNumber, TaxScheme, VatExemptReason, GlobalDiscountType, Status;
  // Business, date and customer: the scheme follows the business's on the
  // document's date (steuerartZumDatumTx).
  int64_t BetriebID = 0, CustomerID = 0;
  std::string DocumentDate;
  double GlobalDiscountValue = 0, PrepaidAmount = 0;
  bool IsLocked = false, TotalsFromGross = false;
  // The stored totals, when read with the head: totals that come out the
  // same are not written again.
  std::optional<std::array<double, 4>> Summen;  // net, tax, gross, discount
  // Whether down payments are deducted (nullopt: not asked).
  std::optional<bool> HatAnzahlungen;
};

struct Document {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string DocumentType;
  std::string DocumentNumber;
  int64_t CustomerID = 0;
  std::string CustomerName;
  std::string CustomerNumber;
  std::optional<int64_t> BillingAddressID;
  std::optional<std::string> CustomerSnapshot;
  std::optional<std::string> BillingSnapshot;
  std::vector<DocumentPayment> Payments;
  // Whether the document has payment rows, as its read found (true when
  // it was not asked).
  bool HatZahlungen = true;
  std::optional<std::string> ShippingSnapshot;
  std::optional<std::string> CustomerCompany;
  std::optional<std::string> CustomerSalutation;
  std::optional<std::string> CustomerLastName;
  std::optional<std::string> OrderNumber;
  std::optional<std::string> ContractNumber;
  std::optional<std::string> VatExemptReason;
  std::string Belegsprache = "de";
  std::optional<int64_t> ContactID;
  std::optional<int64_t> MainDBExpenseAccountID;
  std::optional<int64_t> MainDBPayableAccountID;
  std::string RecipientTaxNumber;
  std::string RecipientVatID;
  std::optional<std::string> ParentDocumentNumber;
  std::optional<std::string> ParentDocumentDate;
  std::optional<int64_t> ParentCancelledByDocumentID;
  std::string Status;
  std::string DocumentDate;
  std::optional<std::string> DueDate;
  std::string Currency;
  double TaxRate = 0;
  std::string TaxScheme;
  double SubtotalNet = 0;
  double TaxTotal = 0;
  double TotalGross = 0;
  double PaidAmount = 0;
  double SkontoPct = 0;
  int64_t SkontoDays = 0;
  std::string InvoiceKind;
  double PrepaidAmount = 0;
  // What its finalised credit notes take (the single read of a document
  // fills it; 0 in lists): the cash discount is on what is owed after them.
  double Gutgeschrieben = 0;
  std::optional<std::string> GlobalDiscountType;
  double GlobalDiscountValue = 0;
  double DiscountTotal = 0;
  bool IsLocked = false;
  std::optional<int64_t> EpcQrEnabled;
  std::optional<std::string> WrittenOffAt;
  std::optional<std::string> WriteOffReason;
  std::optional<std::string> MainDBBookingIDs;
  std::optional<int64_t> ParentDocumentID;
  std::optional<int64_t> CancelledByDocumentID;
  int64_t ProjectID = 0;
  std::optional<int64_t> SplitGroupID;
  std::optional<double> SplitShare;
  // The seller's data as at finalisation (JSON); only Get reads it.
  std::optional<std::string> SellerSnapshot;
  std::vector<Teilrechnung> Teilrechnungen;  // the members of its split group (invoices only)
  std::vector<BelegVerweis> Lieferscheine;   // the delivery notes of an invoice
  std::optional<std::string> ProjectNumber;
  std::optional<std::string> ProjectName;
  std::optional<std::string> LeitwegID;
  std::optional<std::string> EmailSentAt;
  std::optional<std::string> EmailSentTo;
  int64_t EmailSentCount = 0;
  bool ShippingExcluded = false;
  std::optional<std::string> DownloadedAt;
  std::optional<std::string> PrintedAt;
  std::optional<int64_t> SubscriptionID;
  std::optional<std::string> Reference;
  std::optional<std::string> NotesCustomer;
  bool NotesCustomerEnabled = false;
  std::optional<std::string> NotesInternal;
  std::optional<std::string> AdditionalText;
  bool AdditionalTextEnabled = false;
  std::optional<std::string> PaymentTerms;
  std::optional<std::string> ServiceDateFrom;
  std::optional<std::string> ServiceDateTo;
  std::optional<std::string> DeliveryDate;
  std::optional<std::string> PaymentMethod;
  std::optional<int64_t> SepaMandateID;
  std::optional<std::string> SepaMandateReference;
  std::optional<std::string> SepaMandateIBAN;
  std::optional<std::string> DeliveryAddressOverride;
  // As read by Get: the chosen delivery address (0: none) and the path of
  // the kept PDF (empty: none yet). Whoever serves the kept file reads the
  // path again under the file's lock.
  int64_t ShippingAddressID = 0;
  std::string PdfPath;
  // The checksum recorded for the CII XRechnung as read by Get (none: not
  // read); the page's check of the e-invoice takes it instead of asking.
  std::optional<std::string> CiiSha256;
  // The customer's Leitweg-ID as read with the document (none: not read).
  std::optional<std::string> KundeLeitwegID;
  // Printed on the PDF: the online payment link, the payment method's QR
  // choice (0 when the customer declined it) and note, the creditor id of a
  // direct debit and the deducted down payments (the delivery notes above).
  std::string Zahlungslink;
  std::optional<int64_t> PaymentMethodEpcQREnabled;
  std::optional<std::string> PaymentMethodNote;
  std::optional<std::string> SepaCreditorID;
  std::vector<AnzahlungsAbzug> Anzahlungen;
  // As the finalisation found under its lock (nullopt: not asked): whether
  // it deducts down payments, whether project entries are tied to it. What
  // it hands on is not asked again after the commit.
  std::optional<bool> ZiehtAnzahlungenAb, HatProjektbezug;
  std::vector<DocumentItem> Items;
  double Lieferwert = 0;  // goods value of a delivery note; only the delivery-note list fills it
  // The labels in status "created" (the newest by id for the list symbol);
  // only the document lists and the shipping pages fill them.
  bool HasShipment = false;
  std::string ShipmentCarrier, ShipmentNumber, ShipmentURL, ShipmentSource;
  int64_t ShipmentCount = 0;
  // Set in memory by the output before rendering, never stored.
  bool IstTaxation = false;
  std::string RecipientIBAN;
  std::string RecipientName;
  std::vector<EAnlage> EAnlagen;  // embedded by the e-invoice writers

  double GlobalDiscountNetPreview() const;
  std::vector<TaxRateBucket> TaxBreakdown() const;
  bool IsMixedTaxRates() const { return TaxBreakdown().size() > 1; }
  // today: year-month-day text of the local day (empty: the current one).
  DocumentSkontoInfo SkontoInfo(const std::string& today = "") const;
};

struct DocumentItemInput {
  std::string SKU, Name, ShortDescription, Description, UnitCode;
  double Quantity = 0, UnitPriceNet = 0, UnitPriceGross = 0, DiscountPct = 0, TaxRate = 0;
  std::string TaxCategory;
  double PurchasePriceNet = 0;
  int64_t VariantID = 0, SourceDocumentID = 0;
};

struct DocumentInput {
  int64_t CustomerID = 0;
  std::string DocumentDate;
  std::string DueDate;
  double TaxRate = 0;
  std::vector<DocumentItemInput> Items;
  double SkontoPct = 0;
  int64_t SkontoDays = 0;
  std::string GlobalDiscountType;
  double GlobalDiscountValue = 0;
  std::string InvoiceKind;
  int64_t ProjectID = 0;
  std::string OrderNumber, ContractNumber, Reference, NotesCustomer;
  bool NotesCustomerEnabled = false;
  std::string NotesInternal, AdditionalText;
  bool AdditionalTextEnabled = false;
  std::string PaymentTerms, ServiceDateFrom, ServiceDateTo, DeliveryDate, PaymentMethod;
  int64_t SepaMandateID = 0;
  std::string DeliveryAddressOverride;
  bool DeliveryAddressEnabled = false;
  int64_t CreatedBy = 0;
  int64_t SubscriptionID = 0;  // the subscription an invoice bills
  bool SkipCustomerBlockedCheck = false, SkipCustomerGroupDiscount = false, OhneKundenPauschal = false;
};

// The header fields an editor changes.
struct UpdateHeaderInput {
  int64_t CustomerID = 0;
  std::string DocumentDate, DueDate;
  double SkontoPct = 0;
  int64_t SkontoDays = 0;
  std::string GlobalDiscountType;
  double GlobalDiscountValue = 0;
  std::string OrderNumber, ContractNumber, Reference, NotesCustomer;
  bool NotesCustomerEnabled = false;
  std::string NotesInternal, AdditionalText;
  bool AdditionalTextEnabled = false;
  std::string PaymentTerms, ServiceDateFrom, ServiceDateTo, DeliveryDate, PaymentMethod;
  int64_t SepaMandateID = 0;  // the mandate chosen in the editor
  int64_t BillingAddressID = 0;
  std::string DeliveryAddressOverride;
  std::optional<int64_t> ProjectID;  // none keeps the stored project; 0 removes it
};

// A ready-computed line with the project entries it bills.
struct PreparedDocumentItem {
  double PurchasePriceNet = 0;
  std::string SKU, Name, ShortDescription, Description, UnitCode;
  double Quantity = 0, UnitPriceNet = 0, UnitPriceGross = 0, DiscountPct = 0, DiscountAmount = 0, TaxRate = 0;
  std::string TaxCategory;
  double LineNet = 0, LineTax = 0, LineGross = 0;
  int64_t VariantID = 0, SourceDocumentID = 0;
  std::vector<int64_t> ProjectEntryIDs;
  // The position of a bill of quantities the line bills, and its ordinal
  // number ("lead/number" for a sub-description): 0 and "" for none.
  int64_t GaebItemID = 0;
  std::string GaebOZ;
};

struct ProvisionalDraft {
  int64_t ID = 0;
  std::string Label;
};

struct PruefPunkt {
  std::string Stufe;  // "ok", "warnung", "fehler"
  std::string Text;
  std::string Hilfe;
};

struct Belegpruefung {
  std::vector<PruefPunkt> Punkte;
  int64_t Fehler = 0;
  int64_t Warnungen = 0;
  bool Freigabe() const { return Fehler == 0; }
  void add(const std::string& stufe, const std::string& text, const std::string& hilfe = "");
};

struct DeleteResult {
  bool IsOffer = false;
  bool IsDelivery = false;
  int64_t BetriebID = 0;
  int64_t ReleasedEntries = 0;
  int64_t ReleasedPeriods = 0;
  int64_t ReleasedPrepaid = 0;
  int64_t ResetSources = 0;
  // Pieces of the goods a shop order's import took out for the draft,
  // back in stock with its deletion.
  double ReturnedStock = 0;
  std::string Message() const;
  std::string RedirectPath() const;
};

struct BulkResult {
  int64_t Processed = 0;
  int64_t Skipped = 0;
  std::vector<int64_t> ProcessedIDs;
};

struct FinalizeResult {
  bool Posted = false;
  std::string Note;
  // The document as the finalisation wrote it (number, status, lock,
  // snapshots, booking ids), handed on so that nothing after the commit
  // loads it again.
  Document Beleg;
};

struct BookingResult {
  std::vector<int64_t> IDs;
  bool Posted = false;
  std::string Note;
};

// The test before finalising a delivery note: every line with withdrawals
// must withdraw its quantity.
void entnahmenPruefen(const Document& d);

// --- small helpers of the records --------------------------------------------------

// Whether the business's tax number or VAT id is printed in its letterhead texts.
bool PflichtangabenImPDF(const Betrieb& b);
bool IsDraftDocumentNumber(const std::string& number);
// A document as the pages name it: its number, a draft (whose provisional
// number no page shows) as "Entwurf" and its id.
std::string BelegName(int64_t id, const std::string& number);
// Whether a text can go onto a PDF and into an e-invoice: valid UTF-8
// without control characters (line feed, carriage return and tab allowed)
// and without noncharacters such as U+FFFE.
bool DruckbarerText(std::string_view s);
std::string normalizeDate(const db::Value& v);
std::string normalizeDateTime(const db::Value& v);
int64_t timeYear(const std::string& date);
std::string draftDocumentNumber();
DocumentItem computeItem(const DocumentItemInput& in, double defaultRate);
bool lieferdatumVorschlagen(const Document& d);
// The calendar day `tage` days after the year-month-day `datum`; empty when
// `datum` is no date.
std::string FaelligAm(const std::string& datum, int64_t tage);
// Days until an invoice falls due: the customer's payment term, else the
// business's default, else 14.
int64_t ZahlungszielTageTx(db::Session& tx, int64_t betriebID, int64_t customerID);
// The same from the two stored terms (the customer's, the business's).
int64_t zahlungszielAus(const db::Value& kundeTage, const db::Value& betriebTage);
// now: local "YYYY-MM-DD" (empty: today).
std::string LieferdatumVorschlag(const std::string& documentDate, const std::string& today = "");

// The gross unit price of a line worked out from the net one at its rate
// (rounded to the column's four places). Past its column it is refused
// naming what the user typed, the net price, and the gross it would make
// (schema::ZuGross), never the gross field the user left empty.
double BruttoAusNetto(double netto, double satz);

}  // namespace kh::betriebe
