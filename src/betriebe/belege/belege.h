#pragma once
// Sales documents: the records of a document and its lines, the totals rule,
// creation, editing, finalisation and the repository that holds them.
//
// Every operation that changes a document runs in one transaction of its own
// and tests `is_locked` = 0 inside it, so an edit racing a finalisation is
// either part of the final totals or refused. Finalisation draws the number,
// freezes the snapshots, moves the stock and posts in one transaction: a
// failure leaves the draft and the number range untouched.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "betriebe/belege/belegverweis.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/nummernkreise.h"
#include "betriebe/lager/wareneingang.h"
#include "betriebe/belege/zahlungen.h"
#include "db/db.h"
#include "finance/booking_creator.h"
#include "finance/kontenfindung.h"

namespace kh::betriebe {

// Documents post through the ledger's one entry.
using finance::BookingCreator;
using finance::ExactBookingInput;

struct Betrieb;
struct DocumentListFilter;
struct DocumentListResult;
struct BelegGruppe;
struct DashboardStats;
struct VersandStatusOption;
struct BelegAnhang;
struct AngebotNachverfolgung;
struct AngebotZeile;
struct AngebotStatistik;
struct BelegAuditErgebnis;
struct AuditBuchung;
struct ItemReturnState;
struct ReturnLine;
struct ReturnResult;
struct ReturnHistory;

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

// One down payment deducted in a final invoice.
struct AnzahlungsAbzug {
  int64_t DocumentID = 0;
  std::string Nummer;
  std::string Datum;
  double Netto = 0;
  double USt = 0;
  double Satz = 0;
  double Brutto() const;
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
  double SkontoAmount = 0;
  double PayAmount = 0;
  bool Active = false;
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
  // Printed on the PDF: the online payment link, the payment method's QR
  // choice (0 when the customer declined it) and note, the creditor id of a
  // direct debit and the deducted down payments (the delivery notes above).
  std::string Zahlungslink;
  std::optional<int64_t> PaymentMethodEpcQREnabled;
  std::optional<std::string> PaymentMethodNote;
  std::optional<std::string> SepaCreditorID;
  std::vector<AnzahlungsAbzug> Anzahlungen;
  std::vector<DocumentItem> Items;
  double Lieferwert = 0;  // goods value of a delivery note; only the delivery-note list fills it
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
};

struct BookingResult {
  std::vector<int64_t> IDs;
  bool Posted = false;
  std::string Note;
};

// --- the totals rule (integers throughout) ---------------------------------------

struct steuerGruppe {
  double Satz = 0;
  int64_t satzH = 0;
  int64_t Netto4 = 0;
  int64_t NettoCt = 0;
  int64_t SteuerCt = 0;
  std::vector<size_t> index;
};

struct Belegsummen {
  double Netto = 0, Steuer = 0, Brutto = 0;
  std::vector<steuerGruppe> Gruppen;
};

int64_t satzHundertstel(double rate);
int64_t zehntausendstel(double amount);
// n / d rounded half away from zero; d > 0.
int64_t teileGerundet(int64_t n, int64_t d);
// The VAT in cents of a net in cents at a rate in hundredths of a percent.
int64_t steuerCent(int64_t nettoCt, int64_t satzH);
std::vector<steuerGruppe> steuerGruppenBilden(const std::vector<DocumentItem>& items);
bool steuerVerteilen(std::vector<DocumentItem>& items);
Belegsummen belegsummenBerechnen(const std::vector<DocumentItem>& items);
void zeilenbetraegeSetzen(std::vector<DocumentItem>& items);
double BelegBrutto(const std::vector<double>& nets, const std::vector<double>& rates);
// The net of a global discount from its type and value over base B, VAT T, gross G.
double globalDiscountNet(const std::string& type, double value, double B, double T, double G);
// VAT per rate ("19.00") for the e-invoice writers; amounts are document-level
// charges (zuschlaege) or allowances per rate key.
std::map<std::string, double> xrSteuerJeSatz(const Document& d, bool rabattInZeilen,
                                             const std::map<std::string, double>& betraege, bool zuschlaege,
                                             double summe);
std::string satzSchluessel(double rate);
// The test before finalising a delivery note: every line with withdrawals
// must withdraw its quantity.
void entnahmenPruefen(const Document& d);

// --- small helpers of the records --------------------------------------------------

// Whether the business's tax number or VAT id is printed in its letterhead texts.
bool PflichtangabenImPDF(const Betrieb& b);
bool IsDraftDocumentNumber(const std::string& number);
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
// now: local "YYYY-MM-DD" (empty: today).
std::string LieferdatumVorschlag(const std::string& documentDate, const std::string& today = "");

// --- article texts and language ---------------------------------------------------

struct ArtikelBelegText {
  std::string Kurz, Lang;
  bool Gefunden = false;
};
std::string ArtikelTextFuerBeleg(const std::string& text);
std::string ArtikelKurztextFuerBeleg(const std::string& text);
ArtikelBelegText ArtikelBelegTexte(const db::DB& db, int64_t variantID);
std::string Artikelnummer(const std::string& lineSKU, const std::string& productSKU);
// The SKU to store on a line: the product's SKU instead of its default
// variant's "-DEF" key; read through tx when given.
std::string belegArtikelnummer(db::Session* tx, const db::DB& db, const std::string& sku, int64_t variantID);
void artikelnummernBereinigenTx(db::Tx& tx, int64_t id);
std::string NormBelegsprache(const std::string& code);

// --- snapshots ---------------------------------------------------------------------

// The row of `table` ("customers" or "customer_addresses") as JSON with keys
// in byte order; nullopt when the row does not exist.
std::optional<std::string> snapshotRowJSON(db::Session* tx, const db::DB& db, const std::string& table, int64_t id);
struct Betrieb;
// The seller's data of a business as a final document shows it (name,
// address, VAT ID, tax number, bank details, contact line, electronic
// address and the letter's texts) as JSON, frozen at finalisation.
std::string VerkaeuferSnapshotJSON(const Betrieb& b);
// Puts the seller's data of a snapshot over b; without a readable snapshot
// b stays as it is.
void VerkaeuferAusSnapshot(const std::optional<std::string>& snapshot, Betrieb* b);
struct DocumentRecipient {
  Customer Recipient;
  std::string AddressBlock;
};
DocumentRecipient ResolveDocumentRecipient(Document* d, const Customer* live);

// --- document lock and events ------------------------------------------------------

// Blocks until the caller owns the document's lock; call the returned
// function exactly once to release it.
std::function<void()> belegSperren(int64_t id);
// Number of documents whose lock is held or awaited (for tests).
size_t belegSperrenAnzahl();
using BelegEreignisEmpfaenger = std::function<void(const db::DB&, int64_t, const std::string&)>;
void RegistriereBelegEreignis(BelegEreignisEmpfaenger f);

// --- the repository ----------------------------------------------------------------

class DocumentRepository {
 public:
  db::DB DB;
  db::Tx* Tx = nullptr;
  std::shared_ptr<kh::betriebe::Numbering> Numbering;
  std::shared_ptr<BookingCreator> Bookings;
  std::function<void(const std::vector<int64_t>&)> ReleaseBilledPeriods;
  bool eigeneTx = false;
  std::string UploadsDir;

  // A copy bound to an open transaction: its reads run inside it and it
  // raises no events.
  DocumentRepository mitTx(db::Tx& tx) const;
  db::Dialect dialect() const;

  // Loading.
  Document Get(int64_t id) const;  // db::NoRows when missing
  std::vector<Document> GetManyOrderedByNumber(const std::vector<int64_t>& ids, int64_t betriebID) const;
  std::vector<DocumentPayment> documentPayments(int64_t id) const;
  std::string belegspracheLaden(const Document& d) const;
  db::Rows paymentQuery(const std::string& sql, const db::Params& p) const;
  std::optional<db::Row> paymentQueryRow(const std::string& sql, const db::Params& p) const;

  // Creating.
  int64_t Create(int64_t betriebID, const std::string& prefix, int64_t digits, const DocumentInput& in) const;
  int64_t CreateOffer(int64_t betriebID, const std::string& prefix, int64_t digits, const DocumentInput& in) const;
  int64_t CreateDeliveryNote(int64_t betriebID, const std::string& prefix, int64_t digits,
                             const DocumentInput& in) const;
  int64_t createTyped(int64_t betriebID, const std::string& type, const DocumentInput& in) const;
  std::string AutoTaxScheme(int64_t betriebID, int64_t customerID) const;
  // Days until an invoice falls due: the customer's payment term, else the
  // business's default, else 14.
  int64_t ZahlungszielTage(int64_t betriebID, int64_t customerID) const;

  // Provisional and prepared drafts.
  ProvisionalDraft CreateProvisionalDraft(int64_t betriebID, int64_t userID, const std::string& type,
                                          int64_t projectID, int64_t customerID) const;
  std::string autoTaxScheme(int64_t betriebID, int64_t customerID) const;
  void PurgeProvisionalDocuments(int64_t betriebID) const;
  // Inside the caller's transaction; the lines get their distributed VAT.
  int64_t CreatePreparedDraftTx(db::Tx* tx, int64_t betriebID, const std::string& taxScheme,
                                std::vector<PreparedDocumentItem>& items, const DocumentInput& in) const;
  void AppendPreparedItemsTx(db::Tx* tx, int64_t id, const std::vector<PreparedDocumentItem>& items) const;
  void SetSubscriptionFields(int64_t id, int64_t subscriptionID, const std::string& from, const std::string& to,
                             const std::string& paymentMethod, int64_t mandateID, const std::string& notes) const;

  // Totals: one transaction each, refused for a locked document except
  // where the scheme forces its rates (margin scheme).
  void recalcTotals(int64_t id) const;
  void SummenNeuBerechnen(int64_t id) const { recalcTotals(id); }
  void materializeGlobalDiscount(int64_t id) const;

  // Editing.
  bool isEditable(int64_t id) const;
  void validateUnitCode(const std::string& code) const;
  int64_t AddItem(int64_t id, double defaultRate, const DocumentItemInput& in) const;
  void UpdateItem(int64_t id, int64_t itemID, const DocumentItemInput& in) const;
  void DeleteItem(int64_t id, int64_t itemID) const;
  void UpdateHeader(int64_t id, const UpdateHeaderInput& in) const;
  // After the customer of a draft invoice changed (from alterKunde): a due
  // date that was the date plus the old customer's term becomes the date
  // plus the new one's. The due date then, empty when it was set by hand.
  std::string FaelligkeitNachKunde(int64_t id, int64_t alterKunde) const;
  void ReorderItems(int64_t id, const std::vector<int64_t>& itemIDs) const;
  // The QR-code choice: none follows the default, 0 is off, 1 on; also on
  // finalised documents.
  void SetEpcQrEnabled(int64_t id, std::optional<int64_t> wert) const;
  std::optional<int64_t> resolveReceivableAccount(int64_t customerID, const Betrieb& b) const;

  // The check before finalisation; reads, never writes. today: local
  // "YYYY-MM-DD" (empty: today).
  Belegpruefung BelegPruefen(const Document* d, const std::string& today = "") const;
  void anschriftPruefen(Belegpruefung& r, const Document& d) const;

  // Conversions: one transaction each; an offer converts once.
  void AcceptOffer(int64_t id) const;
  int64_t ConvertOfferToInvoice(int64_t id, int64_t betriebID, const std::string& prefix, int64_t digits,
                                int64_t userID) const;
  int64_t CopyToInvoice(int64_t id, int64_t userID) const;

  // Deletion of a draft under the document's lock; the refusals are tested
  // again inside the transaction.
  DeleteResult DeleteDocument(int64_t id) const;
  BulkResult BulkDeleteDrafts(const std::vector<int64_t>& ids, int64_t betriebID) const;

  // Delivery notes from offers and invoices from delivery notes
  // (betriebe/belege/retouren.h): one transaction each, the notes billed under
  // their locks and tested again inside it.
  int64_t CopyOfferToDeliveryNote(int64_t id, int64_t userID) const;
  int64_t ConvertDeliveryNotesToInvoice(const std::vector<int64_t>& ids, int64_t betriebID, const std::string& prefix,
                                        int64_t digits, int64_t userID) const;
  int64_t ConvertDeliveryNoteToInvoice(int64_t id, int64_t betriebID, const std::string& prefix, int64_t digits,
                                       int64_t userID) const;
  // Goods returns against finalised delivery notes (betriebe/belege/retouren.h).
  std::map<int64_t, ItemReturnState> ReturnStates(int64_t id) const;
  ReturnResult RecordReturn(int64_t id, const std::vector<ReturnLine>& lines, const std::string& date,
                            int64_t userID) const;
  std::vector<ReturnHistory> ReturnHistoryFor(int64_t id) const;
  std::map<int64_t, double> ReturnedQuantities(const std::vector<int64_t>& ids) const;

  // Offer follow-up (betriebe/belege/angebot_nachverfolgung.h); business ids absent: all.
  AngebotNachverfolgung Nachverfolgung(int64_t id) const;
  void SetzeWiedervorlage(int64_t id, const std::string& datum, const std::string& notiz) const;
  void Nachgefasst(int64_t id, const std::string& notiz, const std::string& naechsteWiedervorlage) const;
  void AngebotAbgelehnt(int64_t id, const std::string& grund) const;
  void AngebotWiederOeffnen(int64_t id) const;
  std::vector<AngebotZeile> AngeboteNachverfolgung(const std::optional<std::vector<int64_t>>& betriebe,
                                                   const std::string& von, const std::string& bis,
                                                   const std::string& today, AngebotStatistik& statistik) const;
  int64_t FaelligeWiedervorlagen(const std::optional<std::vector<int64_t>>& betriebe, const std::string& today) const;
  void angebotPruefen(int64_t id) const;

  // The audit trail of a document (betriebe/belege/beleg_verlauf.h); reads only.
  BelegAuditErgebnis BelegAudit(int64_t id) const;
  void auditKontenBestimmen(BelegAuditErgebnis& e) const;
  std::vector<AuditBuchung> auditBuchungenLaden(const std::string& bedingung, const db::Params& p,
                                                const BelegAuditErgebnis& e) const;
  void belegAuditBuchungen(BelegAuditErgebnis& e, const std::vector<int64_t>& ids,
                           const std::vector<std::string>& nummern, const std::vector<int64_t>& zahlungen) const;

  // Finalisation.
  FinalizeResult Finalize(int64_t id, int64_t userID) const;
  std::string fehlendeBuchungskonten(const Document& d) const;
  // Throws the closed-year refusal; passes otherwise.
  void geschaeftsjahrOffenPruefen(const std::string& date) const;
  // Posts receivable, revenue and VAT of a finalised invoice on the
  // repository's transaction (Tx must be set) and stores the booking ids.
  BookingResult bookReceivable(int64_t id, int64_t userID) const;
  void applyDocumentStockOut(int64_t id, int64_t userID, bool reverse) const;

  void meldeBelegEreignis(int64_t id, const std::string& event) const;

  // Stock withdrawals of delivery-note lines (betriebe/belege/lagerentnahme.cpp).
  std::map<int64_t, std::vector<PositionsEntnahme>> EntnahmenZumBeleg(int64_t id) const;
  // The variant and quantity of a line whose withdrawal may be set; throws
  // the German refusal (ErrBelegGesperrt for a locked delivery note).
  std::pair<int64_t, double> entnahmePosition(int64_t id, int64_t itemID) const;
  void EntnahmeSpeichern(int64_t id, int64_t itemID, const std::vector<EntnahmeEingabe>& stellen) const;
  // Pre-fill from the default place and follow a changed quantity; they
  // never fail and leave the rows unchanged when they cannot act.
  void EntnahmeVorbelegen(int64_t id, int64_t itemID) const;
  void EntnahmenVorbelegen(int64_t id) const;
  void EntnahmeMengeNachziehen(int64_t id, int64_t itemID) const;
  // The flat discount of a document after a change of customer.
  void PauschalNachKunde(int64_t id, int64_t alterKunde, int64_t neuerKunde) const;

 private:
  db::Rows q(const std::string& sql, const db::Params& p = {}) const;
  std::optional<db::Row> q1(const std::string& sql, const db::Params& p = {}) const;
  db::ExecResult x(const std::string& sql, const db::Params& p = {}) const;
  // Runs op in a transaction of its own (repeated after a MariaDB deadlock)
  // or, when the repository carries one, inside that.
  void inTx(const std::function<void(const DocumentRepository&)>& op) const;
  void recalcTotalsHier(int64_t id) const;
  void materializeGlobalDiscountHier(int64_t id) const;
  void sperrePruefen(int64_t id) const;  // throws kNichtBearbeitbar
  FinalizeResult finalizeHier(int64_t id, int64_t userID) const;

 public:
  // Lists and start-page figures: read only, paged and summed in SQL, always
  // limited to the businesses the caller may see (an empty list sees none).
  DocumentListResult ListFiltered(const DocumentListFilter& f) const;
  // Every document of the business by kind, status and provisional flag.
  std::vector<BelegGruppe> Belegzahlen(int64_t betriebID) const;
  // The statements ListFiltered runs for the first page of the filter, with
  // their arguments (for the benchmark's query plans).
  std::vector<std::pair<std::string, db::Params>> ListenAnweisungen(const DocumentListFilter& f) const;
  void listenFilter(const DocumentListFilter& f, std::string& where, db::Params& args) const;
  std::vector<Document> ListByTypeFilteredSorted(const std::string& type, int64_t betriebID, const std::string& q,
                                                 const std::string& status, const std::string& sort,
                                                 const std::string& dir, const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> ListByTypeFiltered(const std::string& type, int64_t betriebID, const std::string& q,
                                           const std::string& status, const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> ListByType(const std::string& type, int64_t betriebID,
                                   const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> List(int64_t betriebID, const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> ListByCustomer(int64_t customerID, const std::string& type,
                                       const std::vector<int64_t>& erlaubt) const;
  betriebe::DashboardStats DashboardStats(const std::string& today, int64_t betriebID,
                                          const std::vector<int64_t>& erlaubt) const;
  // Goods value per delivery note (lines less returns, at the customer's price).
  std::map<int64_t, double> LieferscheinWerte(const std::vector<int64_t>& ids) const;
  void lieferscheinWerteSetzen(DocumentListResult& res, const std::string& idSQL, const db::Params& p) const;
  std::vector<int64_t> lieferscheineNachWert(const std::string& idSQL, const db::Params& p,
                                             const std::string& dir) const;
  void appendDocumentListSearch(std::string& where, db::Params& args, const std::string& q) const;

  // Attachments: checked name, type and content, 5 MB per file and 20 MB per
  // document, the file below UploadsDir and one row; added under the
  // document's lock.
  BelegAnhang AnhangHinzufuegenAusQuelle(const Document* d, const std::string& dateiname, std::istream& quelle,
                                         const std::string& beschreibung, int64_t userID,
                                         int64_t projektDokumentID) const;
  BelegAnhang AnhangHinzufuegen(const Document* d, const std::string& dateiname, std::istream& quelle,
                                const std::string& beschreibung, int64_t userID) const;
  std::vector<BelegAnhang> Anhaenge(int64_t documentID) const;
  BelegAnhang Anhang(int64_t id) const;
  std::vector<BelegAnhang> AnhaengeFuerProjekt(int64_t projectID) const;
  int64_t AnhangGesamtgroesse(int64_t documentID) const;
  void AnhangLoeschen(int64_t id) const;
  std::string AnhangDaten(const BelegAnhang& a) const;
  // The embeddable attachments as e-invoice attachments ("Anlage 1", ...,
  // names made unique ignoring case) and the others unchanged.
  std::pair<std::vector<EAnlage>, std::vector<BelegAnhang>> EAnlagenAus(const std::vector<BelegAnhang>& anhaenge) const;
  std::string AnhangPfad(const BelegAnhang& a) const;
  void anhangDateienEntfernen(const std::vector<std::string>& pfade) const;
  // Payments: recording, cash discount, history and deletion.
  void RecordPayment(int64_t id, const std::string& date, double amount, int64_t moneyAccountID, int64_t userID,
                     const PaymentMeta& meta = {}) const;
  void RecordPaymentTx(db::Tx& tx, int64_t id, const std::string& date, double amount, int64_t moneyAccountID,
                       int64_t userID, const PaymentMeta& meta = {}) const;
  void recordPaymentKern(int64_t id, const std::string& date, double amount, int64_t moneyAccountID, int64_t userID,
                         const PaymentMeta& meta = {}) const;
  std::vector<Payment> ListPayments(int64_t id) const;
  int64_t createPaymentBooking(int64_t betriebID, int64_t debitID, int64_t creditID, int64_t costCenterID,
                               const std::string& number, const std::string& date, double amount,
                               const std::string& description, const std::string& reference,
                               const std::string& sourceType, int64_t sourceID, int64_t createdBy,
                               const PaymentMeta& meta) const;
  std::string paymentMethodLabel(int64_t betriebID, const std::string& key) const;
  double paidSum(int64_t id) const;
  void belegZeileSperren(int64_t id) const;  // row lock before paid amount or status change
  SkontoErgebnis maybeApplySkonto(const Document& d, const Betrieb& b, int64_t receivableID, const std::string& date,
                                  int64_t userID) const;
  std::vector<int64_t> bookSkonto(const Document& d, const Betrieb& b, int64_t receivableID, const std::string& date,
                                  int64_t skontoPaymentID, int64_t userID, double amount) const;
  int64_t skontoRevenueAccountID(int64_t betriebID, int64_t def, double rate) const;
  int64_t skontoOutputVatAccountID(int64_t betriebID, int64_t def, bool defSet, double rate) const;
  ZahlungGeloescht DeletePaymentMitErgebnis(int64_t paymentID, int64_t userID) const;
  int64_t DeletePayment(int64_t paymentID, int64_t userID) const;
  std::vector<int64_t> reverseDeletedPaymentBookings(db::Tx& tx, int64_t paymentID, int64_t bookingID,
                                                     int64_t userID) const;

  // Cancelling invoices, credit notes and their offsetting.
  int64_t Cancel(int64_t id, int64_t userID, const std::string& reason = "") const;
  BookingResult bookReceivableReverse(int64_t id, int64_t userID) const;
  BookingResult buchungenBeleg(int64_t id, int64_t userID, bool spiegel) const;
  // The same for a document and business already loaded on Tx.
  BookingResult buchungenBeleg(const Document& d, const Betrieb& b, int64_t userID, bool spiegel) const;
  CreditSettlement verrechneGutschrift(int64_t creditID, int64_t invoiceID, const std::string& date,
                                       int64_t userID) const;
  int64_t CreateCreditNoteWithDiscounts(int64_t invoiceID, int64_t betriebID, const std::map<int64_t, double>& mengen,
                                        const std::vector<CreditDiscount>& nachlaesse, const std::string& manualLabel,
                                        double manualGross, double manualRate, const std::string& date,
                                        int64_t userID) const;
  int64_t CreateCreditNote(int64_t invoiceID, int64_t betriebID, const std::map<int64_t, double>& mengen,
                           const std::string& manualLabel, double manualGross, double manualRate,
                           const std::string& date, int64_t userID) const;
  // Credited quantity per line key and the credited gross total.
  std::pair<std::map<std::string, double>, double> bereitsGutgeschrieben(int64_t invoiceID) const;
  double OpenRefundAmount(int64_t creditID) const;
};

void insertPreparedItemsTx(db::Tx& tx, int64_t id, int64_t firstPosition,
                           const std::vector<PreparedDocumentItem>& items);

// --- document lists -------------------------------------------------------------------

struct DocumentListFilter {
  int64_t BetriebID = 0;  // below 1: every business of ErlaubteBetriebe
  std::string DocType;
  std::string SubType;
  std::string Q;
  std::string DateFrom, DateTo;
  std::vector<std::string> Status;
  std::string InvState;
  std::string Sort, Dir;
  int64_t Page = 1;
  int64_t PerPage = 25;
  std::vector<int64_t> ErlaubteBetriebe;  // the businesses the caller may see
};

// Documents of one business counted and summed by kind, status and the
// provisional flag: the list's totals and the status tabs come from these.
struct BelegGruppe {
  std::string Typ, Status;
  bool Vorlaeufig = false;
  int64_t Anzahl = 0;
  double Netto = 0, Steuer = 0, Brutto = 0;
};

// Whether a kind-and-status group belongs to the list of the filter (its
// status filter aside): the one rule the rows, the status tabs and the sums
// of a list share. Provisional drafts never count.
bool BelegGruppeInListe(const DocumentListFilter& f, const BelegGruppe& g);

struct DocumentListResult {
  std::vector<Document> Documents;
  // Set when the totals were taken from the groups of the business (a
  // filter by kind and status only); the status tabs count from them too.
  std::optional<std::vector<BelegGruppe>> Gruppen;
  int64_t Total = 0;
  int64_t Page = 1;
  int64_t PerPage = 25;
  int64_t TotalPages = 1;
  double SummeNetto = 0, SummeSteuer = 0, SummeBrutto = 0;
  double SeiteNetto = 0, SeiteBrutto = 0;
};

struct VersandStatusOption {
  std::string Key, Label;
};

struct DashboardStats {
  int64_t OpenInvoices = 0;
  double OpenInvoicesAmount = 0;
  int64_t OverdueInvoices = 0;
  std::vector<Document> RecentDocuments;
};

std::vector<VersandStatusOption> VersandStatusOptionen();
std::string documentListOrderBy(const std::string& sort, const std::string& dir);

// --- document attachments -------------------------------------------------------------

inline constexpr int64_t kAnhangMaxBytes = 5 * 1024 * 1024;
inline constexpr int64_t kAnhaengeMaxBytes = 20 * 1024 * 1024;
inline constexpr const char* kAnhangZuGross = "die Datei ist größer als 5 MB";
inline constexpr const char* kAnhaengeZuGross = "die Anhänge des Belegs dürfen zusammen höchstens 20 MB groß sein";

struct BelegAnhang {
  int64_t ID = 0;
  int64_t DocumentID = 0;
  int64_t BetriebID = 0;
  std::string FileName, FilePath, MimeType;
  int64_t FileSize = 0;
  std::string Description, UploadedBy, CreatedAt;
  int64_t ProjektDokumentID = 0;
  std::string DocumentNumber, DocumentType;  // only the project listing fills them

  bool Einbettbar() const;
  double GroesseKB() const { return double(FileSize) / 1024.0; }
  std::string GroesseText() const;
};

bool AnhangDateitypErlaubt(const std::string& dateiname);
// The MIME type of an allowed attachment by its extension; empty when not allowed.
std::string AnhangMimeTyp(const std::string& dateiname);
std::string anhangName(const std::string& dateiname);
// Whether the first bytes of a file match its extension (lower case, no dot).
bool anhangInhaltPasst(const std::string& ext, std::string_view kopf);
std::vector<std::string> anhangPfadeTx(db::Tx& tx, int64_t documentID);

// The one way to build a document repository: the server, the shop job and
// the scheduler all take theirs from here, so every one posts to the ledger.
DocumentRepository NeuesDocumentRepository(db::DB db, const std::string& uploadsDir = "");

// Account lookups of the postings live with the ledger.
using finance::resolveRevenueAccountID;
using finance::resolveVatAccountID;

}  // namespace kh::betriebe
