#pragma once
// Supplier invoices from capture to payment: positions and VAT rows,
// capture in one transaction with its duplicate checks, booking to the
// ledger, payments with and without cash discount, cancellation.
//
// One repository holds an invoice's whole life, from recognition and
// receipts to payment. Build it with NeuesIncomingInvoiceRepository.
#include <cstdint>
#include <istream>
#include <string_view>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "betriebe/eingang/rechnung.h"
#include "betriebe/erkennung/zugferd_extract.h"
#include "betriebe/stamm/zugriff.h"
#include "db/db.h"
#include "finance/ledger.h"

namespace kh::uploadpath {
class Resolver;
}

namespace kh::betriebe::eingang {

struct IncomingInvoiceItem {
  int64_t ID = 0;
  int64_t Position = 0;
  std::string Description;
  double Quantity = 0, UnitPriceNet = 0, TaxRate = 0, LineNet = 0, LineTax = 0;
  std::optional<int64_t> ExpenseAccountID;
  std::optional<std::string> AssetGroup;
  std::optional<int64_t> CreatedAssetID;
};

struct IncomingInvoiceTax {
  double TaxRate = 0, NetAmount = 0, TaxAmount = 0;
  std::string TaxCategory;
};

struct IncomingInvoiceItemInput {
  std::string Description;
  double Quantity = 0, UnitPriceNet = 0, TaxRate = 0;
  int64_t ExpenseAccountID = 0;
  std::string AssetGroup;
};

// One VAT row of a capture (from an e-invoice); empty for a hand capture,
// whose rows are derived from positions or totals.
struct IncomingTaxInput {
  double Rate = 0, Net = 0, Tax = 0;
  std::string Category = "S";
};

struct IncomingInvoiceInput {
  std::string VendorName, PaymentMethod, VendorIBAN, VendorBIC, VendorVatID;
  std::string InvoiceNumber, InvoiceDate, DueDate;
  double TotalNet = 0, TotalTax = 0, TotalGross = 0;
  std::string Currency;
  double ExchangeRate = 0;
  std::string ExchangeRateSource, ExchangeRateDate, Reference, Notes, PaymentDate;
  int64_t PaymentAccountID = 0, ExpenseAccountID = 0, CostCenterID = 0, ContactID = 0;
  double SkontoPct = 0;
  int64_t SkontoDays = 0;
  std::string SkontoDate, PdfPath, FileHash, ReverseChargeMode;
  double ReverseChargeRate = 0;
  std::vector<IncomingInvoiceItemInput> Items;
  std::vector<IncomingTaxInput> Taxes;
  std::string SourceFormat;
  std::string ServiceDate, DeliveryDate, ServicePeriodStart, ServicePeriodEnd, XMLPath;
  double DiscountTotal = 0;
  int64_t ProjectID = 0, UploadedBy = 0;
  // The invoices of one PDF with several e-invoices share its file hash.
  bool DateiGeteilt = false;
};

// The edited header as the invoice page sends it; the Has… flags say that
// the form carried the field at all (an absent field keeps the stored value).
struct IncomingInvoiceSaveInput {
  std::string InvoiceNumber, InvoiceDate, ServiceDate, DeliveryDate, ServicePeriodStart, ServicePeriodEnd, DueDate,
      PaymentDate;
  double SkontoPct = 0;
  int64_t SkontoDays = 0;
  std::string SkontoDate, ReverseChargeMode;
  double ReverseChargeRate = 0;
  // The mode is set by its own form; the edit form keeps it unless it sends it.
  bool HasReverseCharge = false;
  std::string VendorName;
  int64_t ContactID = 0;
  std::string VendorVatID, VendorIBAN, VendorBIC, PaymentMethod;
  bool HasPaymentMethod = false;
  std::string Reference;
  double TotalNet = 0, TotalTax = 0, TotalGross = 0;
  bool HasTaxFields = false;
  double Tax19 = 0, Tax7 = 0, OtherTaxRate = 0, OtherTax = 0;
  std::string Currency, Notes;
  int64_t ExpenseAccountID = 0, CostCenterID = 0, PaymentAccountID = 0, ProjectID = 0;
  bool HasExpenseAccount = false, HasCostCenter = false, HasPaymentAccount = false, HasProject = false;
  bool CreditNoteMode = false, HasCancelsInvoice = false;
  int64_t CancelsInvoiceID = 0;
  bool HasExchangeRate = false;
  std::string ExchangeRateText, ExchangeRateDate, ECBRateText;
};

// One live posting of an invoice as its page lists it.
struct IncomingBookingRow {
  int64_t ID = 0;
  std::string BookingNumber, BookingDate, ValueDate, Description;
  double Amount = 0, NetAmount = 0, VatAmount = 0;
  int64_t DebitAccountID = 0, CreditAccountID = 0;
  std::string DebitNumber, DebitName, CreditNumber, CreditName, SourceType;
};
// The postings of an invoice: the booking itself (expense, VAT, reverse
// charge, cash discount) and its payments, each by id.
struct IncomingBuchungen {
  std::vector<IncomingBookingRow> Main, Payments;
  // More than one expense posting: the invoice was booked split.
  bool Split = false;
};
// A fixed asset drafted from the invoice's positions.
struct IncomingSplitAsset {
  int64_t ID = 0;
  std::string InventoryNumber, Name;
  double AcquisitionCost = 0;
  std::string Status;
};

// Trimmed; empty means none. Throws schema::WertFehler for one past the
// column's 30 characters.
std::string NormalizeIncomingPaymentMethod(const std::string& s);

struct IncomingPaymentResult {
  int64_t BookingID = 0;
  double Amount = 0;
  bool FullyPaid = false;
  double OpenAfter = 0;
  // Where what the supplier's file asks and what the ledger asks differ:
  // the sentence that names both ("" where they agree).
  std::string Hinweis;
};

struct IncomingPaymentMeta {
  int64_t UserID = 0;
  int64_t BankAccountID = 0;
  std::string ImportFileName, ImportedAt, BankImportMatchKey, DescriptionSuffix;
  IncomingPaymentResult* Result = nullptr;
  double PartialAmount = 0;
  std::string Notes;
  // The user saw that the amount is above what is open and confirmed it;
  // without this a payment above the open amount is refused, as on the
  // sales side.
  bool UeberzahlungBestaetigt = false;
  // The money is the invoice's own transfer exported in a SEPA file, on
  // the bank statement: the transfer on its way is what this records.
  bool SepaUeberweisungAusgefuehrt = false;
};

// One credit note linked to an invoice.
struct IncomingCreditNoteRef {
  int64_t ID = 0;
  std::string InvoiceNumber, InvoiceDate;
  double TotalGross = 0;
  std::string Currency, Status;
  bool Settled = false;
};

// An invoice a credit note may refer to, and why it was proposed.
struct CancelTargetSuggestion {
  int64_t ID = 0;
  std::string InvoiceNumber, InvoiceDate, VendorName;
  double TotalGross = 0;
  std::string Currency, Status, MatchReason;
  // The invoice number, or "#" and the id when it is blank.
  std::string Label() const;
};

// Import details of a supplier's refund from a statement line.
struct SupplierRefundMeta {
  std::string ImportFileName, ImportedAt, BankImportMatchKey;
};

// The cash-discount state of an invoice on a payment date.
struct SkontoResult {
  bool Applies = false;
  double Pct = 0;
  std::string Deadline;
  double Gross = 0, Net = 0, Vat = 0, Payable = 0;
  std::string Reason;
};

// One input-VAT row in euros.
struct VorsteuerTeil {
  double rate = 0, tax = 0;
};

// The positions of one expense account.
struct ExpenseGroup {
  int64_t AccountID = 0;
  double Net = 0, Tax = 0;
};

// One row of the VAT breakdown before it is stored.
struct SteuerZeile {
  double satz = 0, netto = 0, steuer = 0;
};

// Why a supplier's credit note that names an invoice not held yet is not
// booked: it waits for it.
std::string GutschriftWartetAuf(const std::string& nummer);

// ---- value rules of the record ----
bool IsForeignCurrency(const IncomingInvoice& inv);
bool IsCreditNote(const IncomingInvoice& inv);
// Whether the e-invoice view can be offered: a stored XML file, or a
// ZUGFeRD PDF.
bool eAnsichtVerfuegbar(const IncomingInvoice& inv);
// An amount of the invoice in euros: unchanged for a euro invoice, divided
// by the rate and rounded to cents for a foreign one; none without a rate.
std::optional<double> InEuro(const IncomingInvoice& inv, double amount);
// What an invoice asks as its group's reckoning has it
// (finance/gruppenrechnung.h): still owed by the ledger and by the
// supplier's files, due back, our money, the base of a cash discount and
// whether one may still be taken. An invoice the reckoning does not count
// yet (not booked) as it states it, what it counts as settled before it
// (BT-113) set apart. What the invoice page, its payment form, the bank
// proposals and the SEPA queue read.
struct EingangFaellig {
  bool Gezaehlt = false;
  double Offen = 0, LautBeleg = 0, Zurueck = 0, Bezahlt = 0, SkontoBasis = 0;
  bool SkontoZulaessig = false;
};
// The rate among 19, 7, 16 and 5 % (or the given list) whose tax on the net
// lies closest to the tax within the tolerance; none when none fits.
std::optional<double> SteuersatzAusBetraegen(const std::vector<double>& rates, double net, double tax);
// A fitting standard rate, else tax / net in percent (0 for no net).
double incomingSteuersatz(double net, double tax);
// The VAT rows of a hand capture: from the positions grouped by rate when
// they add up to the totals, else one row at the rate of the totals.
std::vector<SteuerZeile> manuelleSteueraufschluesselung(const std::vector<IncomingInvoiceItem>& items,
                                                          double totalNet, double totalTax);
// The VAT rows of the form's fields (rate → tax) and the net total.
std::vector<SteuerZeile> steuerZeilenAusFeldern(const std::map<double, double>& steuer, double totalNet);
// What the rows of a breakdown may differ from the net total by and still
// be made to agree with it (a rounding rest, folded into the highest rate).
inline constexpr double kSteuerzeilenRest = 1.0;
// Why the breakdown's rows do not fit the invoice's net total (the VAT the
// invoice states per rate needs more net than it states); "" when they do.
std::string steuerzeilenPassen(const std::vector<IncomingInvoiceTax>& zeilen, double totalNet);
// The payment text's suffix without parts the text already names.
std::string zusatzOhneDoppelung(const std::string& suffix, const std::string& text);

// The approval state of one invoice (four-eyes principle).
struct Freigabe {
  bool Noetig = false, Erteilt = false;
  std::string Am, Von;
  int64_t VonID = 0, Erfasser = 0;
  bool Offen() const { return Noetig && !Erteilt; }
};

struct IncomingSepaTransferResult {
  double Amount = 0;
  std::string Holder;
  bool AlreadyPaid = false;
  double SkontoAbzug = 0;
  std::string SkontoFrist;
};

// The approval rule of the settings: (on, threshold in EUR).
std::pair<bool, double> LadeFreigabeRegel(const db::DB& db);
// The threshold text as stored ("1.000,00" → 1000, "1.000" → 1).
double freigabeSchwelle(const std::string& text);

// The payment note of a bank line inside a booking text.
std::string zahlungszusatz(const std::string& suffix, const std::string& text);

// ---- supplier contacts (lieferanten.cpp) ----
// Street and house number ("Musterstraße 12a" → "Musterstraße", "12a");
// the whole text as street when it ends in no house number.
std::pair<std::string, std::string> xrTrenneHausnummer(const std::string& street);
// First and last name, split at the last blank.
std::pair<std::string, std::string> xrTrenneName(const std::string& person);
// The note of a created contact: the legal information when there is one.
std::string xrKontaktNotiz(const std::string& vatID, const std::string& taxNumber, const std::string& legalInfo);
// Fills the columns of the contact that are NULL or blank; never
// overwrites a value. Fields map column → value.
void xrErgaenzeLeereKontaktfelder(const db::DB& db, int64_t contactID, const std::map<std::string, std::string>& fields);
// The next free contact number of the shared range, drawn in the caller's
// transaction (which holds the counter's lock): the larger of the counter
// and the largest number taken + 1; the counter moves past it.
std::string nextFreeIncomingContactNumber(db::Tx& tx);
// The country of a new supplier contact: the two-letter country, else the
// VAT number's prefix (EL → GR, XI → GB), else "DE".
std::string lieferantLand(const std::string& country, const std::string& vatID);

// ---- file intake (einlesen.cpp) ----
// The kind of a file by its first bytes: "pdf", "xml", "png", "jpg",
// "webp", "heic"; empty for anything else.
std::string ErkannterDateityp(std::string_view kopf);
// Whether the first bytes are a UTF-16 byte-order mark (either order): an
// XML file saved so, which the e-invoice readers do not take.
bool Utf16Kopf(std::string_view kopf);
// The refusal of such a file, naming the reason.
inline constexpr const char* kUtf16Nicht =
    "UTF-16-kodierte XML-Dateien werden nicht unterstützt – bitte die Datei als UTF-8 speichern.";
// a–z, 0–9, "-", "_", "." kept, every other character one "-"; leading and
// trailing "-", "_", "." removed.
std::string incomingSanitize(const std::string& s);
// Lower-case hex SHA-256 of the file; empty when it cannot be read.
std::string sha256File(const std::string& pfad);
// Rechnung.pdf → Rechnung_<n>.xml.
std::string ingestPdfToXMLPathNr(const std::string& pfad, int n);

struct IngestResult {
  bool OK = false, Duplicate = false;
  int64_t ID = 0;
  bool Parsed = false, Unparsed = false;
  std::string Message;
  std::vector<IngestResult> Einzeln;
};

struct IngestOptionen {
  std::string SourceFormat, XMLPath, FileHash;
  bool NurERechnung = false;
  int64_t UserID = 0;
  bool HashPruefen = false, DateienLoeschen = false;
};

// ---- the invoice list (liste.cpp) ----
struct IncomingListFilter {
  // The businesses the user may see; an empty list shows nothing.
  std::vector<int64_t> Betriebe;
  int64_t BetriebID = 0;  // 0: all of them
  bool NurGutschriften = false, NurRechnungen = false;
  std::string Suche, Status, Von, Bis;
  int64_t Page = 1, PerPage = 50;
};
struct IncomingListZeile {
  IncomingInvoice Invoice;
  std::optional<std::string> LinkedCreditorNumber;
  bool BatchBookable = false;
};
struct IncomingListe {
  std::vector<IncomingListZeile> Rows;
  int64_t Total = 0, Page = 1, PerPage = 50;
};
// The accounts an invoice would get: an id of 0 means no suggestion.
struct KontoVorschlag {
  int64_t ExpenseAccountID = 0, PaymentAccountID = 0;
  // The cost centre of the supplier's booking suggestion, for an invoice
  // without one; 0 none.
  int64_t CostCenterID = 0;
  bool PaymentVomBetrieb = false;
  std::string ExpenseSource, PaymentSource;
  int64_t VorschlagID = 0;
};

// An account that a correction may name as the old expense account.
struct KorrekturKonto {
  int64_t ID = 0;
  std::string Label;
};

// ---- the values of an e-invoice and the columns they go to (einlesen.cpp) ----

// A value of a read e-invoice with the column it is stored in, its German
// label and its business term of EN 16931 (BT-1 …): the intake holds each
// to its column's rule before anything of the invoice is written.
struct ERechnungsfeld {
  std::string ParsedIncomingInvoice::*text = nullptr;
  double ParsedIncomingInvoice::*zahl = nullptr;
  std::string_view tabelle, spalte, label, bt;
};
// The invoice's own columns, then those of the supplier's contact.
const std::vector<ERechnungsfeld>& ERechnungsfelder();
// Every value of the invoice, its lines, its VAT rows and its cash
// discount by the rule of its column. "" when the invoice can be taken:
// the seller's VAT id is recorded as the invoice states it (blanks
// removed), also where its check fails, and that is named in `hinweise`
// (the invoice page and the booking preview mark it; the supplier's
// contact does not take it); another check digit that fails (IBAN, BIC: the
// official rules make it a warning, the invoice stands) and a value the
// supplier's contact cannot take are left out of `p` and named, as is a line's text
// cut to its column (the whole text stays in the stored file). Any other
// value past its column refuses the invoice: the refusal names the field,
// its business term and the value ("„Rechnungsnummer“ (BT-1): «…» ist zu
// lang (höchstens 80 Zeichen)").
std::string ERechnungPruefen(ParsedIncomingInvoice& p, std::vector<std::string>& hinweise);

struct LieferantErgebnis {
  int64_t ContactID = 0;
  bool Created = false;
  std::string CreditorNumber;
};

// ---- reverse charge and EU acquisition (umkehr.cpp) ----
struct ReverseChargeSuggestion {
  std::string Mode;  // a mode or empty: the user chooses
  std::string Reason;
};
// The suggestion for an invoice without VAT from a supplier with a VAT id
// of another EU state, or from any other supplier whose structured invoice
// names category AE ("rc13b_inland", § 13b Abs. 2 UStG); none otherwise.
// "eu_acquisition" is never suggested.
std::optional<ReverseChargeSuggestion> DetectReverseChargeWithTaxCategories(const std::string& vendorVatID,
                                                                            const std::vector<std::string>& kategorien,
                                                                            double net, double tax);
// Throws kh::Invalid unless an EU acquisition may be posted for the
// invoice: foreign EU VAT id of the supplier, German one of the business,
// no VAT on the invoice.
void validateEUAcquisitionIdentity(db::Session& s, const IncomingInvoice& inv);

// ---- VAT fields of the edit form and the booking preview (vorschau.cpp) ----
struct IncomingSteuerFelder {
  double Steuer19 = 0, Steuer7 = 0, WeitererSatz = 0, WeitereSteuer = 0;
  bool SatzUnbekannt = false;
  std::vector<IncomingInvoiceTax> Weitere;
  double SteuerfreiNetto = 0;
  bool HatWeitere() const;
};
struct IncomingBuchungsZeile {
  std::string Soll, Haben;
  double Betrag = 0;
  std::string Text;
};
struct IncomingBuchungsvorschau {
  std::vector<IncomingBuchungsZeile> Zeilen;
  std::string Meldung;  // empty when complete
  // What the booking posts at a risk the user should know of (input VAT
  // from an invoice whose supplier's VAT id fails its check); never a
  // reason not to book.
  std::vector<std::string> Hinweise;
};
// The mark of the supplier's VAT id an invoice states where its rule does
// not take it as valid: "„USt-IdNr. des Lieferanten“: «DE811234567» ist
// keine gültige USt-IdNr. (…)"; "" when it holds or the invoice names none.
std::string UStIdBefund(const IncomingInvoice& inv);
// A rate in its shortest decimal form with a decimal comma (19, 5,5).
std::string satzKomma(double rate);

// ---- the e-mail intake log (postfach_log.cpp) ----
struct Pop3AccountOption {
  int64_t ID = 0;
  std::string Name;
};
struct EmailAttachment {
  int64_t ID = 0, Pop3FetchLogID = 0;
  std::string Filename;
  std::optional<std::string> FilePath;
  std::optional<int64_t> IncomingInvoiceID;
  bool AutoProcessed = false;
  std::string Status;
  std::optional<std::string> Message;
  std::string CreatedAt;
  std::optional<std::string> InvoiceNumber, VendorName, InvoiceStatus, SourceFormat;
};
struct IncomingEmailLog {
  int64_t ID = 0, Pop3AccountID = 0;
  std::optional<std::string> Subject, FromAddress, EmailDate, EmlPath, EmlSHA256;
  std::string FetchedAt, AccountName;
  std::vector<EmailAttachment> Attachments;
  std::string EmlHashStatus;  // "ok", "mismatch", "missing", "unknown"
  int64_t FetchedUnix = 0;
  std::optional<std::string> SmimeStatus, SmimeInfo;
  std::string Status;
};
struct EmailLogFilter {
  int64_t BetriebID = 0;
  std::string Suche, Status;
  int64_t AccountID = 0;
  std::string Von, Bis;
  int64_t Page = 1, PerPage = 50;
};
struct EmailLogSeite {
  std::vector<IncomingEmailLog> Rows;
  int64_t Total = 0;
};
// A stored file of the log with the business it belongs to.
struct EmailDatei {
  std::string Pfad, Name;
  int64_t BetriebID = 0;
};

class IncomingInvoiceRepository {
 public:
  IncomingInvoiceRepository(db::DB db, std::string uploadsDir)
      : DB(db), UploadsDir(std::move(uploadsDir)), Bookings(db) {}

  // One incoming invoice; throws kh::Error when it does not exist.
  IncomingInvoice Get(int64_t id) const;

  // ---- start page ----
  // The open incoming invoices of the allowed businesses: their number, the
  // open amount in euros and how many of them lack the exchange rate of
  // their foreign currency (they count, without an amount).
  struct OffeneEingaenge {
    int64_t Anzahl = 0;
    double Betrag = 0;
    int64_t OhneKurs = 0;
  };
  OffeneEingaenge OffeneEingangsrechnungenFuerStartseite(const BetriebFreigabe& erlaubt) const;
  // The number of incoming invoices still in state "new".
  int64_t NeueEingangsrechnungenAnzahl(const BetriebFreigabe& erlaubt) const;
  static db::Einzeilig NeueEingangsrechnungenFrage(const BetriebFreigabe& erlaubt);
  // The number of open incoming invoices of one business (0: of all) for
  // the menu, those lacking their exchange rate included.
  int64_t OffeneAnzahlFuerMenue(int64_t betriebID) const;
  // The same as a question of one row (see db::EineZeileAus).
  static db::Einzeilig OffeneAnzahlFrage(int64_t betriebID);

  // ---- recognition ----
  Eigene eigeneAngaben() const;
  void lieferantZuordnen(Rechnungsvorschlag& v) const;
  // The proposal for a stored invoice from its text layer or its stored
  // OCR text; never starts OCR. The empty proposal when there is no text.
  Rechnungsvorschlag Erfassungsvorschlag(const IncomingInvoice* inv) const;

  // The text of the invoice's PDF: text layer, else stored OCR text, else
  // (when allowed) OCR, whose complete result is stored. (text, "pdf"/"ocr").
  std::pair<std::string, std::string> EingangPDFText(const IncomingInvoice* inv, bool ocrErlaubt) const;
  // The capture proposal of a text, with the supplier contact assigned.
  Rechnungsvorschlag VorschlagAusRechnungstext(const std::string& text) const;

  // ---- receipts ----
  std::vector<QuittungsZeile> Quittungen(int64_t betriebID, const std::string& filter, int limit) const;
  // The figures above the receipt list over all receipts of the business:
  // open ones (count, gross), booked card payments not yet met by the bank,
  // and the gross of the month `monat` ("YYYY-MM") without cancelled ones.
  struct QuittungsKennzahlen {
    int64_t Offen = 0, BankOffen = 0;
    double SummeOffen = 0, SummeMonat = 0;
  };
  QuittungsKennzahlen QuittungenKennzahlen(int64_t betriebID, const std::string& monat) const;
  std::pair<bool, std::optional<std::string>> IstQuittung(int64_t id) const;
  // Creates the receipt of a stored upload in one statement; with a file
  // hash already stored in the business, nothing is created and that
  // invoice's id comes back as existing id. Returns (new id, existing id).
  std::pair<int64_t, int64_t> QuittungAnlegen(int64_t betriebID, const std::string& path, const std::string& hash,
                                              int64_t userID) const;
  void QuittungTextSpeichern(int64_t id, const std::string& text) const;
  void QuittungSpeichern(int64_t id, const QuittungEingabe& e) const;
  QuittungEingabe QuittungEingabeLaden(const IncomingInvoice& inv) const;
  // Recognises a stored receipt file: an embedded euro e-invoice first,
  // else the text layer or OCR. Returns (proposal, recognised text).
  std::pair<Quittungsvorschlag, std::string> QuittungAuslesen(const std::string& path) const;

  // ---- reading ----
  // The header read in the caller's transaction; with `sperren` the row is
  // locked for the rest of it (MariaDB; SQLite's writer lock covers it).
  IncomingInvoice GetTx(db::Session& s, int64_t id, bool sperren) const;
  std::vector<IncomingInvoiceItem> Items(int64_t id) const;
  std::vector<IncomingInvoiceItem> ItemsTx(db::Session& s, int64_t id) const;
  std::vector<IncomingInvoiceTax> Taxes(int64_t id) const;
  std::vector<IncomingInvoiceTax> TaxesTx(db::Session& s, int64_t id) const;
  // What a booked invoice read from an e-invoice still asks as the files
  // state it, in euros: its stated amount due less its supplier's credit
  // notes, our payments and cash discounts (refunds added back); none for
  // an invoice without one.
  std::optional<double> LautRechnungOffen(int64_t id) const;

  // ---- capture ----
  // A new invoice with its positions and VAT rows in one transaction.
  // Refuses a file already stored in the business and an invoice number the
  // same supplier already sent; the checks run inside the transaction,
  // which is serialised per business.
  int64_t insertRaw(int64_t betriebID, const IncomingInvoiceInput& in) const;
  int64_t insertRawTx(db::Tx& tx, int64_t betriebID, const IncomingInvoiceInput& in) const;
  // insertRaw after checking supplier, number and gross.
  int64_t Create(int64_t betriebID, const IncomingInvoiceInput& in) const;
  // Deletes an invoice that is neither booked nor paid; returns it as it was.
  IncomingInvoice Delete(int64_t id) const;
  struct BatchErgebnis {
    int Done = 0, Skipped = 0, Failed = 0;
    std::vector<std::string> Fehler;
  };
  BatchErgebnis BatchDelete(int64_t betriebID, const std::vector<int64_t>& ids) const;
  // Inside the transaction that cancels or deletes the invoice, before its
  // row changes: what it put elsewhere goes with it, the cost entry it made
  // in a project and its set-off with down payments. Refuses, with what to
  // do first, when one of them cannot be undone.
  void FolgenAufhebenTx(db::Tx& tx, int64_t id, const std::string& wie, int64_t userID) const;
  // Replaces the VAT rows in the caller's transaction.
  void steuerZeilenSpeichernTx(db::Tx& tx, int64_t id, const std::vector<SteuerZeile>& rows) const;

  // ---- booking preview rules ----
  std::vector<VorsteuerTeil> vorsteuerZeilen(db::Session& s, const IncomingInvoice& inv, double netEUR,
                                             double grossEUR) const;
  // The same from VAT rows the caller has read.
  static std::vector<VorsteuerTeil> vorsteuerAus(const IncomingInvoice& inv, const std::vector<IncomingInvoiceTax>& zeilen,
                                                 double netEUR, double grossEUR);
  std::pair<std::vector<ExpenseGroup>, bool> expenseGroups(db::Session& s, const IncomingInvoice& inv) const;
  std::optional<int64_t> resolvePayableAccountOnTx(db::Session& s, const IncomingInvoice& inv) const;

  // ---- postings (eingang_buchungen.cpp) ----
  // The invoice locked for booking; refuses booked, paid and cancelled ones.
  IncomingInvoice zumBuchenLaden(db::Tx& tx, int64_t id) const;
  // Books the invoice: expense, input VAT and payable (or payment or money
  // account) in one transaction. Returns expense account → booking id for a
  // split booking against the payable account.
  std::optional<std::map<int64_t, int64_t>> Book(int64_t id, int64_t userID) const;
  // The same in the caller's transaction, which the caller commits.
  std::optional<std::map<int64_t, int64_t>> BookTx(db::Tx& tx, int64_t id, int64_t userID) const;
  BatchErgebnis BatchBook(int64_t betriebID, const std::vector<int64_t>& ids, int64_t userID) const;
  // Pays a booked invoice, in full or in part, with or without discount.
  void RecordPayment(int64_t id, const std::string& date, int64_t paymentAccountID, bool mitSkonto,
                     std::optional<double> amount, const IncomingPaymentMeta& meta = {}) const;
  // The same in the caller's transaction (a collective payment settles all
  // its invoices in one); an empty date means today.
  IncomingPaymentResult RecordPaymentTx(db::Tx& tx, int64_t id, const std::string& date, int64_t paymentAccountID,
                                        bool mitSkonto, std::optional<double> amount,
                                        const IncomingPaymentMeta& meta) const;
  IncomingPaymentResult RecordPaymentBankImportTx(db::Tx& tx, int64_t id, const std::string& date,
                                                  int64_t paymentAccountID, std::optional<double> amount,
                                                  const IncomingPaymentMeta& meta) const;
  // Books an unbooked invoice and pays it from a bank statement line in the
  // caller's transaction; returns the first booking's id.
  int64_t BookAndPayBankImportTx(db::Tx& tx, int64_t id, const std::string& date, int64_t paymentAccountID,
                                 const IncomingPaymentMeta& meta) const;
  // The invoice under its row lock, refused unless it is booked and not yet
  // fully paid: the start of every payment.
  IncomingInvoice zahlbarGesperrtTx(db::Tx& tx, int64_t id) const;
  // The payment of a down payment, whose input VAT is deductible once and
  // as far as it is paid: the paid share of its expense and input VAT
  // against the payment account, rate by rate, so that it stands booked in
  // part ("booked") until it is paid in full. A booked final invoice that
  // names it and cannot take the counter-entry carries its amounts: then
  // the payment is booked against the supplier only, and the down payment
  // is closed. None when the invoice is no down payment waiting for its
  // payment.
  std::optional<IncomingPaymentResult> anzahlungZahlenTx(db::Tx& tx, int64_t id, const std::string& date,
                                                        int64_t paymentAccountID, std::optional<double> amount,
                                                        const IncomingPaymentMeta& meta) const;
  // Book and pay from a bank line or on a stored payment date for a final
  // invoice that sets off down payments: the regular booking, then the
  // payment of the amount due (or of the line's amount). Returns the first
  // booking id; `karte` takes what the booking returns (expense account →
  // booking id of a split booking).
  int64_t schlussrechnungBuchenUndZahlenTx(db::Tx& tx, int64_t id, const std::string& date, int64_t paymentAccountID,
                                           const IncomingPaymentMeta& meta,
                                           std::optional<std::map<int64_t, int64_t>>* karte = nullptr) const;
  // The postings of a down payment's share between what was paid before
  // (`alt`) and now (`neu`, both in euros): expense and input VAT rate by
  // rate (or the self-assessment), against `gegen`, dated `date`; `art`
  // closes the expense text. Returns the booking ids.
  std::vector<int64_t> anteilBuchenTx(db::Tx& tx, const IncomingInvoice& inv, double alt, double neu, int64_t gegen,
                                      const std::string& date, const std::string& art,
                                      const IncomingPaymentMeta& meta) const;
  // A down payment whose payment was booked against the supplier while a
  // final invoice carried its amounts: that final invoice undone, it books
  // its paid share against the supplier, in the caller's transaction, on
  // `datum`, the day the final invoice went (its cancellation, or the
  // credit note that took it back).
  void AnzahlungSelbstTragenTx(db::Tx& tx, int64_t id, const std::string& datum, int64_t userID) const;
  // The discounted payment: discount postings, payment, invoice "paid".
  IncomingPaymentResult zahlungMitSkontoTx(db::Tx& tx, const IncomingInvoice& inv, int64_t payable,
                                           int64_t paymentAccountID, const std::string& date, int64_t kst,
                                           const IncomingPaymentMeta& meta, const SkontoResult& st) const;
  // Why the booked invoice's postings cannot take the counter-entry of a
  // set-off now ("" when they can): they must stand against its payable,
  // without cash discount or self-assessment, in an open fiscal year.
  std::string VerrechnungNachbuchbar(db::Tx& tx, int64_t id) const;
  // The counter-entry of a down payment's set-off in the booked invoice, in
  // the caller's transaction: per row (rate, net, VAT in the invoice's
  // currency) the expense and the input VAT back against the payable, dated
  // the invoice date and reversed with the invoice; the status follows its
  // paid amount.
  void VerrechnungNachbuchenTx(db::Tx& tx, int64_t id, const std::vector<SteuerZeile>& zeilen,
                               const std::string& anzahlung, int64_t userID) const;
  // In the caller's transaction, once both are booked: a supplier's credit
  // note settles the invoice it refers to by what stays open on either (the
  // ledger has both against the supplier already, so nothing is posted);
  // what exceeds the invoice's open amount stays due as a refund. `id` is
  // the credit note or the invoice. Returns the sentence ("" when nothing).
  std::string GutschriftVerrechnenTx(db::Tx& tx, int64_t id) const;
  // Books the credit note g when the down payment it names is booked by its
  // payments: the part that down payment still asks, never booked as
  // expense or input tax, is lowered without postings; the part beyond is
  // due back, and its expense and input tax are taken back by the refund on
  // its day (nothing is posted now). False where it is booked as any other.
  bool gutschriftVonAnzahlungGetragenTx(db::Tx& tx, const IncomingInvoice& g, int64_t userID) const;
  // Whether the booked credit note g is one of those: what it is due back
  // stands in its columns, its refund takes back expense and input tax.
  bool gutschriftWartetAufErstattungTx(db::Tx& tx, const IncomingInvoice& g) const;
  // The refund `betrag` of such a credit note on the day, into the money
  // account: its share of the credit note's expense and input tax taken
  // back, rate by rate (the share of all refunded so far less what was
  // taken back before). Returns the booking ids.
  std::vector<int64_t> gutschriftErstattungBuchenTx(db::Tx& tx, const IncomingInvoice& g, double betrag,
                                                    int64_t geldkonto, const std::string& datum,
                                                    const IncomingPaymentMeta& meta) const;
  // In the caller's transaction: a credit note and the invoice whose number
  // it states are linked whichever arrives first (`id` is either). Booking
  // the credit note (`zumBuchen`), what it states as deducted before it by
  // its final invoice is taken back as that final invoice booked it, once
  // its down payments are decided. Returns the sentences ("" when nothing).
  std::string GutschriftBezugTx(db::Tx& tx, int64_t id, int64_t userID, bool zumBuchen = false) const;
  // In the caller's transaction, once an invoice is booked (`id`, or a
  // down payment whose final invoices may now be decided): the credit notes
  // linked to it that still wait unbooked are booked with it, so that it
  // takes their set-off whichever arrived first. One without expense
  // account refuses the booking, naming it (or waits, `ohneKontoWarten`,
  // where nothing is booked but the credit note); one that takes back a
  // set-off still undecided waits for it. Returns the sentences ("" when
  // nothing).
  std::string WartendeGutschriftenBuchenTx(db::Tx& tx, int64_t id, int64_t userID,
                                           bool ohneKontoWarten = false) const;
  // Cancels a booked invoice: every live posting reversed, status
  // "cancelled", all in one transaction.
  void Cancel(int64_t id, int64_t userID, const std::string& reason) const;
  // Books a supplier's refund of a credit note (amount in euros) against its
  // payable, or its expense account when it was never booked; the credit
  // note locked, all in one transaction. Returns the refund's booking id;
  // `gebucht` takes every booking it wrote (a refund that takes back
  // expense and input tax writes one per account), each moving the money
  // account.
  int64_t ApplySupplierCreditRefund(int64_t id, const std::string& date, int64_t paymentAccountID,
                                    int64_t bankAccountID, int64_t userID, double amount,
                                    const std::vector<SupplierRefundMeta>& meta = {}) const;
  int64_t ApplySupplierCreditRefundTx(db::Tx* tx, int64_t id, const std::string& date, int64_t paymentAccountID,
                                      int64_t bankAccountID, int64_t userID, double amount,
                                      const std::string& importFileName, const std::string& importedAt,
                                      const std::string& matchKey, std::vector<int64_t>* gebucht = nullptr) const;

  // ---- credit notes (gutschriften.cpp) ----
  // The credit notes that refer to the invoice, by invoice date and id.
  std::vector<IncomingCreditNoteRef> CreditNotesFor(int64_t id) const;
  // Invoices of the same business the credit note may refer to: by a number
  // it names, then by supplier and by supplier name; never fails.
  std::vector<CancelTargetSuggestion> SuggestCancelTargets(const IncomingInvoice* gutschrift, int limit) const;

  // ---- header (kopf.cpp) ----
  // Saves the edited header and its VAT rows in one transaction; refuses a
  // booked or paid invoice. An invoice read from XML keeps its data except
  // payment date, contact, notes, accounts and payment method.
  void Save(int64_t id, const IncomingInvoiceSaveInput& in) const;
  void UpdateServiceDates(int64_t id, const std::string& leistung, const std::string& lieferung,
                          const std::string& von, const std::string& bis) const;
  void SetBookingPayment(int64_t id, const std::string& datum, int64_t konto) const;
  // Links a credit note to the invoice it cancels (0 or less: no link),
  // whatever the status of either; refuses the invoice itself and an
  // invoice of another business.
  void SetCancelTarget(int64_t id, int64_t zielID) const;
  void SetProjectEntryID(int64_t id, int64_t entryID) const;

  // ---- the invoice list (liste.cpp) ----
  // One page of the filtered list, newest invoice date first, and the count.
  IncomingListe ListFiltered(const IncomingListFilter& f) const;
  KontoVorschlag ComputeSuggestedAccounts(const IncomingInvoice& inv) const;
  // Creditor numbers and batch-booking flags of the shown rows.
  void EnrichIncomingList(std::vector<IncomingListZeile>& rows) const;

  // ---- correction of a booked invoice's accounting (kontierung.cpp) ----
  // Empty when the accounting may be corrected, else why not.
  std::string KontierungKorrigierbar(const IncomingInvoice& inv) const;
  std::vector<KorrekturKonto> KorrigierbareAufwandskonten(int64_t id) const;
  // Swaps the expense account (new id below 1: no swap) and sets the cost
  // centre (none: unchanged, 0 or less: removed) on the valid ledger rows,
  // header and positions; returns (operation id of the log, changes).
  std::pair<std::string, int> KontierungKorrigieren(int64_t id, int64_t altKonto, int64_t neuKonto,
                                                    std::optional<int64_t> neueKst, const std::string& grund,
                                                    int64_t userID, const std::string& userName) const;
  // The one VAT rate of the invoice's taxed rows: 0 none, -1 several.
  double korrekturSteuersatz(db::Session& s, int64_t id) const;

  // ---- file intake (einlesen.cpp) ----
  // Stores an upload below the uploads directory under a fresh dated name,
  // its kind taken from the content; written to a temporary file first and
  // linked under a name no other file has, mode 0640. Returns (relative
  // path, SHA-256).
  std::pair<std::string, std::string> SaveInvoiceFile(const std::string& dateiname, std::istream& inhalt) const;
  // Turns a stored PDF or XML file into incoming invoices of the business.
  IngestResult IngestFile(int64_t betriebID, const std::string& absPfad, const std::string& relPfad,
                          const std::string& dateiname, bool nurERechnung, int64_t userID) const;
  IngestResult ingestAnlegen(int64_t betriebID, const std::string& absPfad, const std::string& relPfad,
                             const std::string& endung, const ParsedIncomingInvoice* p,
                             const IngestOptionen& opt) const;
  IngestResult ingestMehrere(int64_t betriebID, const std::string& absPfad, const std::string& relPfad,
                             const std::vector<ZugferdExtracted>& dateien, bool nurERechnung, int64_t userID) const;
  // The invoice the held credit note corrects, by the number it states
  // and its supplier: (id, number) or (0, "").
  std::pair<int64_t, std::string> gutschriftBezugFinden(db::Tx& tx, int64_t gutschriftID) const;

  // ---- supplier contacts (lieferanten.cpp) ----
  // Finds or creates the supplier contact of an e-invoice and makes sure it
  // has a creditor number. Search and creation run under the lock of the
  // contact numbers, so parallel intakes of a new supplier make one contact.
  // {0, false, ""} without supplier data or when creation failed.
  LieferantErgebnis resolveSupplierContact(const ParsedIncomingInvoice& p) const;
  // Records the invoice's VAT numbers at the contact; a refused number is logged.
  void ustIDsAmKontaktErgaenzen(int64_t contactID, const ParsedIncomingInvoice& p) const;
  // Points a stored invoice that is not booked or paid to an active supplier
  // contact; {0, false} when nothing was done.
  std::pair<int64_t, bool> LieferantSicherstellen(int64_t id) const;

  // ---- approval and SEPA transfer (eingang_freigabe.cpp) ----
  Freigabe FreigabeStand(int64_t id) const;
  // Throws when the invoice must be approved before it is paid.
  void FreigabePruefen(int64_t id) const;
  void Freigeben(int64_t id, int64_t userID) const;
  void FreigabeZuruecknehmen(int64_t id) const;
  std::set<int64_t> FreigabeOffenIDs(int64_t betriebID) const;
  // Queues (or renews) the one SEPA credit transfer of a booked invoice.
  IncomingSepaTransferResult CreateSepaTransfer(int64_t id) const;

  // ---- cash discount ----
  // What the invoice asks (see EingangFaellig), read now or in the caller's
  // transaction.
  EingangFaellig Faelligkeit(const IncomingInvoice& inv) const;
  EingangFaellig FaelligkeitTx(db::Session& s, const IncomingInvoice& inv) const;
  // Its cash discount on the payment day, on the base of its group's
  // reckoning.
  SkontoResult Skonto(const IncomingInvoice& inv, const std::string& date) const;
  SkontoResult SkontoTx(db::Session& s, const IncomingInvoice& inv, const std::string& date) const;
  // The same for a payment with discount: refused, naming why, when none
  // may be taken (a credit note, the term passed, a payment made already).
  SkontoResult skontoMoeglich(db::Session& s, const IncomingInvoice& inv, const std::string& date) const;
  std::vector<int64_t> skontoBuchenTx(db::Tx& tx, const IncomingInvoice& inv, int64_t payableID,
                                      const std::string& date, int64_t costCenterID, int64_t userID,
                                      const SkontoResult& st, const std::string& baseNumber) const;

  // ---- reverse charge (umkehr.cpp) ----
  // Sets mode ("", "reverse_charge_13b", "rc13b_inland", "eu_acquisition")
  // and rate (0: none, read as 19) of a new invoice, in one transaction with
  // the status read under the row lock.
  void UpdateReverseCharge(int64_t id, const std::string& mode, double rate) const;
  // The expense account per position (split on and an account above 0,
  // else none) and the asset group of the marked positions on asset
  // accounts, then the split flag; refuses a booked or paid invoice.
  void SaveSplitBooking(int64_t id, bool an, const std::map<int64_t, int64_t>& konten,
                        const std::set<int64_t>& gruppe) const;

  // ---- VAT fields and booking preview (vorschau.cpp) ----
  // With zeilen, from the VAT rows the caller has read (as Taxes gives
  // them) instead of reading them again.
  IncomingSteuerFelder SteuerFelder(const IncomingInvoice* inv,
                                    const std::vector<IncomingInvoiceTax>* zeilen = nullptr) const;
  // What booking would post now; never throws, what is missing is named in
  // the message. zeilen as for SteuerFelder.
  IncomingBuchungsvorschau Buchungsvorschau(const IncomingInvoice* inv,
                                            const std::vector<IncomingInvoiceTax>* zeilen = nullptr) const;
  // Whether the invoice has a payable account (the contact's active
  // creditor account, else the business's).
  bool HasPayableAccount(int64_t id) const;
  // The live postings of the invoice (two queries, bounded).
  IncomingBuchungen BuchungenDerRechnung(int64_t id) const;
  std::vector<IncomingSplitAsset> SplitAssets(int64_t id) const;
  // The expense account to preselect when neither the invoice nor a
  // suggestion names one: the business's default expense account, else the
  // first active expense account named "Wareneingang 19"; 0 none.
  int64_t StandardAufwandskonto(int64_t betriebID) const;
  // Active accounts whose name contains the text: (number, name) by number.
  std::vector<std::pair<std::string, std::string>> KontenMitNamen(const std::string& teil) const;
  // Reference date and source of the stored exchange rate (empty: none).
  std::pair<std::string, std::string> WechselkursStand(int64_t id) const;

  // ---- the e-mail intake log (postfach_log.cpp) ----
  std::vector<Pop3AccountOption> ListPop3AccountOptions(int64_t betriebID) const;
  // One page of the messages with a raw copy, newest first, with their
  // attachments (one query for the page), and the count. Throws kh::Error.
  EmailLogSeite ListIncomingEmailLogs(const EmailLogFilter& f) const;
  // "ok", "mismatch", "missing" or "unknown" for a stored raw message.
  std::string verifyEmailArchive(const std::optional<std::string>& pfad,
                                 const std::optional<std::string>& hash) const;
  // The same with the resolver of a page's files.
  std::string verifyEmailArchive(uploadpath::Resolver& aufloeser, const std::optional<std::string>& pfad,
                                 const std::optional<std::string>& hash) const;
  std::optional<EmailDatei> EmailArchiveFile(int64_t logID) const;
  std::optional<EmailDatei> EmailAttachmentFile(int64_t attachmentID) const;
  bool HasPop3Accounts(int64_t betriebID) const;
  // The attachment and its business; none when it does not exist.
  std::optional<std::pair<EmailAttachment, int64_t>> AttachmentForCreate(int64_t attachmentID) const;
  void MarkAttachmentProcessed(int64_t attachmentID, int64_t invoiceID, const std::string& status,
                               const std::string& message) const;
  void ClearAttachmentInvoiceLink(int64_t attachmentID) const;
  // S/MIME status and summary of the mail that brought the invoice.
  std::optional<std::pair<std::string, std::string>> MailSignatur(int64_t invoiceID) const;

  db::DB DB;
  std::string UploadsDir;
  // The ledger; its posting calls are not const.
  mutable finance::BookingRepository Bookings;
};

// The one way to build the repository: the server, the jobs and the tests
// all take theirs from here.
IncomingInvoiceRepository NeuesIncomingInvoiceRepository(db::DB db, const std::string& uploadsDir);

}  // namespace kh::betriebe::eingang
