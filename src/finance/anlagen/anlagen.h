#pragma once
// The fixed-asset register: assets with their value history, the
// acquisition booking and its correction, the yearly depreciation posting,
// the disposal with its bookings, and the split booking with input VAT that
// premise costs and contract instalments post through.
//
// Every operation that writes runs in one transaction: the asset row, its
// valuations, its bookings (posted through the ledger's one entry on that
// transaction, numbers drawn inside) and the links between them are stored
// together or not at all.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::finance {

class BookingRepository;

struct Asset {
  int64_t ID = 0;
  std::string InventoryNumber;
  std::string Name;
  std::optional<std::string> Description;
  std::string AcquisitionDate;
  double AcquisitionCost = 0;
  int UsefulLifeYears = 0;
  std::string DepreciationMethod;
  double ResidualValue = 0;
  double CurrentBookValue = 0;
  std::optional<std::string> Location;
  std::optional<int64_t> CostCenterID;
  std::optional<int64_t> AccountID;
  std::optional<std::string> AccountNumber, AccountName;
  std::optional<int64_t> ExpenseAccountID;
  std::string Status;
  std::optional<std::string> DisposedDate;
  std::optional<double> DisposedValue;
  std::optional<int64_t> AcquisitionBookingID;
  std::optional<std::string> ReportKey;
  std::optional<std::string> Supplier;
  std::optional<int64_t> SupplierContactID;
  std::optional<int64_t> BetriebID;
  std::optional<std::string> BetriebName;
  std::optional<std::string> InvoicePath, InvoiceName;
  std::optional<int64_t> LinkedIncomingInvoiceID;
  std::optional<std::string> LinkedInvoiceNumber, LinkedInvoiceVendor;
};

// A new or edited asset as the asset form delivers it; empty texts and
// zero ids mean "not given".
struct AssetInput {
  std::string InventoryNumber;
  std::string Name;
  std::string Description;
  std::string AcquisitionDate;
  double AcquisitionCost = 0;
  int UsefulLifeYears = 0;
  std::string DepreciationMethod;
  double ResidualValue = 0;
  std::string Location;
  int64_t CostCenterID = 0;
  int64_t AccountID = 0;
  int64_t ExpenseAccountID = 0;
  bool BookAcquisition = false;
  int64_t CreditAccountID = 0;
  std::string ReportKey;
  std::string Supplier;
  int64_t SupplierContactID = 0;
  int64_t BetriebID = 0;
  std::string InvoicePath;
  std::string InvoiceName;
  int64_t LinkedIncomingInvoiceID = 0;
  bool KeepInvoice = false;
};

// One year of an asset's depreciation plan.
struct AfaYearAmount {
  int Year = 0;
  double Amount = 0;
  int Months = 0;
  double BookValueAfter = 0;
  std::string Method;
  int VonMonat = 0;
  int VerteilMonate = 0;
  bool Linear = false;
  double Satz = 0;
  double SatzProzent() const;
};

// One posted depreciation as read back for display.
struct AfaDepreciation {
  int64_t ID = 0, AssetID = 0;
  std::string InventoryNumber, AssetName;
  int Year = 0;
  double Amount = 0, BookValueAfter = 0;
  int Months = 0;
  std::string Method;
  std::optional<int64_t> BookingID;
  std::optional<std::string> BookingNumber;
};

struct CreateResult {
  int64_t ID = 0;
  bool Booked = false;
  // The acquisition's posting and its accounts ("0420 Technische Anlagen").
  int64_t BookingID = 0;
  std::string Soll, Haben;
  double Betrag = 0;
  // The linked incoming invoice whose own posting is the acquisition
  // (nothing posted a second time); empty when the asset posted it.
  std::string Rechnung;
  // What the page says behind "Anlage angelegt.": the accounts used, with a
  // leading blank; empty when nothing was booked.
  std::string Hinweis() const;
};

struct PostYearResult {
  int Posted = 0, Skipped = 0;
  std::vector<std::string> Messages;
};

struct DisposalBookingResult {
  double BookValue = 0, ProceedsNet = 0, GainLoss = 0;
  int64_t WriteOffBookingID = 0, ProceedsBookingID = 0;
  std::vector<std::string> Hinweise;
};

// One row of an asset's value history.
struct AssetValuation {
  int64_t ID = 0, AssetID = 0;
  std::string ValuationDate;
  double Value = 0;
  std::string Method;
  std::optional<std::string> Note;
  std::string CreatedAt;
  std::optional<std::string> ByName;
};

// The incoming invoice an asset came from.
struct AssetLinkedInvoice {
  int64_t ID = 0;
  std::string InvoiceNumber, InvoiceDate;
  std::optional<std::string> VendorName;
};

// A ledger booking of an asset: its acquisition, depreciation and their
// reversals.
struct AssetLinkedBooking {
  int64_t ID = 0;
  std::string BookingNumber, BookingDate;
  double Amount = 0;
  std::optional<std::string> Description;
  bool IsCancelled = false;
  std::optional<std::string> DebitNumber, DebitName, CreditNumber, CreditName;
  std::string Kind;
  int Year = 0;
};

// The stored invoice file of an asset.
struct StoredInvoiceFile {
  std::string Path, Name;
};

// The book value of an asset at the end of a year.
struct AssetRegisterRow {
  Asset Anlage;
  double BookValueEnd = 0;
};

// One asset in the register of a year (value at 1 January, addition,
// disposal, depreciation, value at 31 December), each rounded to cents.
struct AssetRegisterDetailRow {
  Asset Anlage;
  double BeginValue = 0, Addition = 0, Disposal = 0, Depreciation = 0, EndValue = 0;
};
struct AssetRegisterDetailSum {
  double AcquisitionCost = 0, BeginValue = 0, Additions = 0, Disposals = 0, Depreciation = 0, EndValue = 0;
};

// One low-value or pool asset of a year.
struct GWGZeile {
  int64_t ID = 0;
  std::string Inventarnummer, Bezeichnung, Anschaffung;
  double Kosten = 0;
  std::string Methode, Lieferant, Betrieb, Abgang;
  bool Verzeichnispflicht = false;
};

// The businesses a caller may see: nullopt for all, else exactly these.
using Betriebsauswahl = std::optional<std::vector<int64_t>>;

// The plan of an asset, one row per year.
std::vector<AfaYearAmount> AfaSchedule(const Asset& a);
// The plan row of a year; a year outside the plan gives 0 with the stored
// book value.
AfaYearAmount AfaAmountForYear(const Asset& a, int year);
// Book value at a date: 0 before the acquisition; the cost for the method
// "none"; else cost less the plan's depreciation of the earlier years and of
// the date's year up to and including its month (rounded at every step),
// never below the residual value.
double afaBookValueAt(const Asset& a, const std::string& date);

// Stable order by acquisition date, then inventory number.
void afaSortAssets(std::vector<Asset>& assets);

// "1.234.567,89" (no currency sign).
std::string formatMoneyDE(double v);
// The value of a text of digits only; the empty text is 0; anything else
// throws "keine Zahl".
int64_t parseIntSafe(const std::string& s);

// The input check shared by creation and update.
void validateAsset(const AssetInput& in);
// Useful life after the method's rule (gwg 1, pool 5, e_sonder 6 when not
// entered, else 1 when not entered).
int normalisierteNutzungsdauer(const std::string& methode, int jahre);

class AssetRepository {
 public:
  explicit AssetRepository(db::DB db, std::string uploadsDir = {}) : DB(std::move(db)), UploadsDir(std::move(uploadsDir)) {}

  // Assets of the allowed businesses, by status, newest acquisition first.
  std::vector<Asset> List(const Betriebsauswahl& erlaubt = std::nullopt) const;
  // db::NoRows when missing.
  Asset Get(int64_t id) const;
  Asset GetTx(db::Tx& tx, int64_t id) const;
  // The next free inventory number of the year of `anschaffung` (an
  // acquisition date, YYYY-MM-DD; empty or unreadable: this year).
  std::string NextInventoryNumber(const std::string& anschaffung = "") const;

  // Stores a new asset with its acquisition valuation and, when asked for,
  // its acquisition booking with the invoice as receipt, in one
  // transaction. The posting goes against the money account the form
  // chose (none: the business's bank), or, with a linked incoming invoice
  // not booked yet, against that invoice's payable; a linked invoice
  // already booked on the asset account is the acquisition itself and
  // nothing is posted again. A cost of 0 or no fiscal year for the date
  // leave the asset unbooked; a missing account, a linked invoice booked
  // elsewhere or a refusal of the ledger store nothing and are thrown.
  CreateResult Create(int64_t userID, const AssetInput& in) const;

  // Updates an asset; a changed cost or date before any depreciation is
  // carried into the ledger by reversal and replacement, together with the
  // row in one transaction. Returns the note (leading blank) or "".
  std::string UpdateWithCorrection(int64_t id, int64_t userID, const AssetInput& in) const;

  // A manual valuation at a date, at most the plan's book value then.
  void RecordValuation(int64_t assetID, const std::string& date, const std::string& note, int64_t userID,
                       double value) const;
  // Deletes a manual valuation; returns its asset id (also when refused).
  int64_t DeleteValuation(int64_t valuationID) const;
  // The asset of a valuation; none when there is no such valuation.
  std::optional<int64_t> AnlageDesWertansatzes(int64_t valuationID) const;

  // The value history, newest first.
  std::vector<AssetValuation> ValuationsForAsset(int64_t assetID) const;
  // The latest manual value on or before the date; nullopt when none.
  std::optional<double> latestManualValuationAt(int64_t assetID, const std::string& date) const;
  // The value at the date (valuationAt); db::NoRows for an unknown asset.
  double CurrentValueAt(int64_t assetID, const std::string& date) const;
  // The values at the date of many assets with one read of the manual
  // valuations (the list page).
  std::map<int64_t, double> CurrentValuesAt(const std::vector<Asset>& assets, const std::string& date) const;
  // The linked incoming invoice; nullopt without one.
  std::optional<AssetLinkedInvoice> LinkedInvoice(int64_t assetID) const;
  // Acquisition and depreciation bookings with their reversals, by date.
  std::vector<AssetLinkedBooking> LinkedBookings(int64_t assetID) const;

  // Stores an uploaded acquisition invoice below the uploads directory.
  // The content must be a PDF, an image or XML, whatever the name says; the
  // file is created exclusively (a name taken in the same second gets a
  // running suffix), mode 0640, and removed again when writing fails.
  StoredInvoiceFile UploadInvoiceFile(const std::string& inventoryNumber, const std::string& fileName,
                                      std::string_view content) const;
  // Removes a stored invoice file that no asset took (a refused create).
  void DiscardInvoiceFile(const std::string& storedPath) const;

  // Book values at the year's end (manual valuations first), all businesses.
  std::pair<std::vector<AssetRegisterRow>, double> AssetRegisterAtYearEnd(int year,
                                                                          const Betriebsauswahl& erlaubt) const;
  // The register of the year after the plan (betriebID 0: all allowed).
  std::pair<std::vector<AssetRegisterDetailRow>, AssetRegisterDetailSum> AssetRegisterDetailed(
      int year, int64_t betriebID, const Betriebsauswahl& erlaubt) const;
  // Low-value (gwg) and pool assets acquired in the year.
  std::pair<std::vector<GWGZeile>, std::vector<GWGZeile>> GWGVerzeichnis(int year, int64_t betriebID,
                                                                         const Betriebsauswahl& erlaubt) const;

  // Years with posted depreciation; empty when unreadable.
  std::set<int> PostedYears(int64_t assetID) const;
  std::vector<AfaDepreciation> PostedDepreciations(int year, const Betriebsauswahl& erlaubt) const;
  // Assets with an amount in the year (parallel lists).
  std::pair<std::vector<AfaYearAmount>, std::vector<Asset>> PreviewYear(int year, int64_t betriebID,
                                                                        const Betriebsauswahl& erlaubt) const;
  std::vector<Asset> UnvollstaendigeAnlagen(int64_t betriebID, const Betriebsauswahl& erlaubt) const;
  // Posts the year's depreciation of every asset (of one business when
  // betriebID > 0), one transaction per asset; never throws.
  PostYearResult PostYearByUser(int year, int64_t betriebID, int64_t userID, const Betriebsauswahl& erlaubt) const;
  std::pair<int64_t, bool> resolveExpenseAccountID(const Asset& a) const;
  std::pair<int64_t, bool> resolveAssetAccountID(const Asset& a) const;

  // Marks an asset disposed, writes off its book value and books the
  // proceeds, all in one transaction. Missing accounts become notes; a
  // refusal of the ledger is thrown with nothing changed.
  DisposalBookingResult DisposeAndBook(int64_t assetID, const std::string& date, int64_t proceedsAccountID,
                                       int64_t userID, double gross, double vatRate) const;
  // The booking that already wrote the book value off, with how it was
  // found, or "".
  std::string abgangsbuchungVorhanden(db::Session& q, int64_t assetID, int64_t accountID, const std::string& date,
                                      double amount) const;

  db::DB DB;
  std::string UploadsDir;
};

// An incoming invoice booked now takes over the acquisitions its linked
// assets posted against its payable before: each such posting is reversed
// on the caller's transaction and the asset linked to the invoice's own
// posting of its account (none when the invoice posts that account not),
// so that the asset stands in the ledger once. Returns how many it took.
int64_t AnschaffungenDerRechnungUebernehmenTx(db::Tx& tx, int64_t invoiceID, int64_t userID);

// An asset account whose balance differs from what the register holds on
// it: the book values of its assets (0 for one disposed of, a pool item's
// until its fifths are posted).
struct AnlagenkontoAbweichung {
  int64_t KontoID = 0;
  std::string Konto;  // number and name
  double Verzeichnis = 0, Saldo = 0;
  int64_t Anlagen = 0;
  std::string Text() const;
};
struct AnlagenkontenBefund {
  int64_t Konten = 0, Anlagen = 0;
  std::vector<AnlagenkontoAbweichung> Abweichungen;
};
// Every account the register's assets stand on against its balance in the
// ledger, in two statements.
AnlagenkontenBefund AnlagenkontenPruefen(const db::DB& db);

// The split booking: a net main row and, with an input-VAT account, a VAT
// child row linked to it, on the caller's transaction.
struct splitBookingInput {
  std::string Date, Description;
  int64_t DebitAccountID = 0, CreditAccountID = 0;
  double Net = 0, Vat = 0, VatRate = 0;
  int64_t BetriebID = 0;
  std::string Reference;
  int64_t CreatedBy = 0;
  int64_t InputVatAccountID = 0;
  int64_t VatDebitAccountID = 0, VatCreditAccountID = 0;
};
int64_t insertAssetSplitBookingTx(db::Tx& tx, const splitBookingInput& in);
// The business's input-VAT account for the rate, 0 when none.
int64_t betriebInputVatAccountTx(db::Tx& tx, int64_t betriebID, double rate);
// Like betriebInputVatAccountTx, but a VAT above half a cent without an
// account is refused naming the rate: posting the net amount alone would
// leave the payment short by the VAT. None on a day the business was a
// small business (`datum`, the posting's date).
int64_t vorsteuerkontoPflichtTx(db::Tx& tx, int64_t betriebID, double rate, double vat, const std::string& datum);

// --- Drafts from incoming invoices and the supplier look-ups ------------

// An asset account whose report key is fixed_property, fixed_equipment or
// financial_assets.
bool accountIsDepreciable(db::Session& q, int64_t accountID);
// Drafts (no useful life yet) from the invoice's items on depreciable
// accounts that have none yet: one per asset group, one per item without
// group; linked to the acquisition booking of the item's account through
// acquisition_booking_id (the posted booking stays as it is). One
// transaction under the invoice's row lock, so a repeated call drafts
// nothing twice. Returns the notice (" 2 Anlagen als Entwurf …") or "".
std::string CreateAssetDraftsForInvoice(const db::DB& db, int64_t invoiceID,
                                        const std::map<int64_t, int64_t>& bookingByAccount);

struct AssetSupplierSearchItem {
  std::string Label, Type;
  int64_t ContactID = 0;
};
// Contacts (10), earlier asset suppliers (8) and invoice vendors (8)
// matching the term, searched in SQL; empty below two characters. The
// suppliers and vendors come from the allowed businesses only (contacts
// are shared).
std::vector<AssetSupplierSearchItem> AssetSupplierSearch(const db::DB& db, const std::string& term,
                                                         const Betriebsauswahl& erlaubt = std::nullopt);

struct AssetSupplierInvoiceItem {
  int64_t ID = 0;
  std::string Number, Date;
  double Net = 0, Gross = 0;
};
// The contact's latest 20 incoming invoices of the allowed businesses.
std::vector<AssetSupplierInvoiceItem> AssetSupplierInvoices(const db::DB& db, int64_t contactID,
                                                            const Betriebsauswahl& erlaubt);

// The business of an asset (0 when none); none when there is no such asset.
std::optional<int64_t> BetriebDerAnlage(const db::DB& db, int64_t assetID);
// The assets of the business not disposed of, by inventory number and name,
// at most 1000, as a picker offers them.
struct AnlageZurWahl {
  int64_t ID = 0;
  std::string InventoryNumber, Name;
};
std::vector<AnlageZurWahl> NichtAbgegangeneAnlagenDesBetriebs(const db::DB& db, int64_t betriebID);

}  // namespace kh::finance
