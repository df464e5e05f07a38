#pragma once
// Subscriptions: the plans a business sells as subscriptions (products and
// their categories), the subscriptions of customers with their history and
// billed periods, the numbering of both, and the price and period preview
// of the subscription form. The calendar of periods itself lives in
// betriebe/stamm/abo_perioden.h, which the liquidity forecast and the live
// search share.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "betriebe/belege/beleg_anlage.h"
#include "betriebe/stamm/abo_perioden.h"
#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::schema {
class Steuersaetze;
}

namespace kh::subscriptions {

using betriebe::Period;
using betriebe::PeriodSpec;

// --- products and categories -------------------------------------------------

struct Product {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string ArticleNumber, Name, Type;
  double PriceNet = 0, TaxRate = 0;
  int64_t DurationMonths = 0;
  std::string BillingPeriod, StartDateRule;
  int64_t StartDay = 0;
  bool NonRenewable = false, IsActive = true;
  std::optional<int64_t> CategoryID;
  std::optional<std::string> CategoryName, ShortDescription, Description;
  int64_t MinTermPeriods = 0, NoticePeriodDays = 0;
  std::optional<int64_t> RevenueAccountID;
  std::optional<std::string> RevenueAccountNumber, RevenueAccountName;
  int64_t SubCount = 0;
};

struct ProductInput {
  std::string ArticleNumber, Name, Type;
  double PriceNet = 0, TaxRate = 19;
  int64_t DurationMonths = 12;
  std::string BillingPeriod = "month", StartDateRule = "order_date";
  int64_t StartDay = 0;
  bool NonRenewable = false, IsActive = true;
  int64_t CategoryID = 0;
  std::string ShortDescription, Description;
  int64_t MinTermPeriods = 0, NoticePeriodDays = 0;
  int64_t RevenueAccountID = 0;
};

struct ProductCategory {
  int64_t ID = 0, BetriebID = 0;
  std::string Name;
  int64_t Sort = 0;
  int64_t ProductCount = 0;
};

class ProductRepository {
 public:
  explicit ProductRepository(const db::DB& db) : DB(db) {}

  // All products of the business, active ones first, then by name.
  std::vector<Product> List(int64_t betriebID) const;
  // Up to 12 active products of the business with every word in article
  // number or name (all of them without words), by name: the live search.
  std::vector<Product> ActiveByWords(int64_t betriebID, const std::vector<std::string>& woerter) const;
  // One product of any business; db::NoRows when there is none. Callers
  // acting for a business compare BetriebID themselves.
  Product Get(int64_t id) const;
  int64_t Create(int64_t betriebID, const ProductInput& in) const;
  void Update(int64_t id, const ProductInput& in) const;
  // The same inside the caller's transaction (the import writes a record of
  // the row in it). The VAT rate must be one the business has set up; a
  // caller that writes many rows brings the rates read once.
  int64_t CreateTx(db::Tx& tx, int64_t betriebID, const ProductInput& in,
                   const schema::Steuersaetze* saetze = nullptr) const;
  void UpdateTx(db::Tx& tx, int64_t id, const ProductInput& in, const schema::Steuersaetze* saetze = nullptr) const;
  // An active copy with the next article number of its source's business.
  int64_t Duplicate(int64_t id) const;
  // Refused while any subscription refers to the product.
  void Delete(int64_t id) const;
  // "ABO-" and the largest number of the business plus one, at least four
  // digits. Outside a transaction it is a suggestion for the form; the copy
  // draws its number under the business's row lock.
  std::string NextArticleNumber(int64_t betriebID) const;

 private:
  const db::DB& DB;
};

class ProductCategoryRepository {
 public:
  explicit ProductCategoryRepository(const db::DB& db) : DB(db) {}

  std::vector<ProductCategory> List(int64_t betriebID) const;
  // The category only if it belongs to the business; db::NoRows otherwise.
  ProductCategory Get(int64_t id, int64_t betriebID) const;
  // Whether the category belongs to the business.
  bool BelongsTo(int64_t id, int64_t betriebID) const;
  // Inserts (id 0 or less) or renames and re-sorts a category of the business.
  void Save(int64_t id, int64_t betriebID, const std::string& name, int64_t sort) const;
  void Delete(int64_t id, int64_t betriebID) const;

 private:
  const db::DB& DB;
};

// --- subscriptions -------------------------------------------------------------

struct Subscription {
  int64_t ID = 0, BetriebID = 0;
  std::string SubscriptionNumber;
  int64_t CustomerID = 0;
  std::optional<std::string> CustomerDisplay;
  int64_t ProductID = 0;
  std::optional<std::string> ProductName;
  std::optional<std::string> OrderDate;
  std::string StartDate, EndDate;
  std::optional<std::string> BillingPeriod;
  double Quantity = 1;
  std::optional<double> PriceNet;
  double ProductPriceNet = 0;
  bool AutoRenew = true;
  std::string PaymentMethod, ActivationTrigger, Status;
  std::optional<std::string> Notes, TermEnd;
  std::string BillingLead = "0";
  std::optional<int64_t> LastInvoiceID;
  std::optional<std::string> LastInvoiceNumber, LastInvoiceDate, LastInvoiceStatus;
  std::optional<double> LastInvoiceGross, LastInvoicePaid;
  bool NonRenewable = false, AutoBilling = false, AutoSend = false;
  std::optional<std::string> AutoBillingSince;
  std::optional<int64_t> AutoBillingBy;
  std::string EigenerRhythmus, ProductBillingPeriod;
  int64_t ProductDurationMonths = 0;
  double ProductTaxRate = 0;
  std::string AbgerechnetBis;

  std::string PeriodKey() const;
  std::string RhythmusLabel() const;
  double EffectivePrice() const;
  double Menge() const;
  double ZeitraumNetto() const;
  double ZeitraumBrutto() const;
  double Monatswert() const;
  double Jahreswert() const;
  double LastInvoiceOpen() const;

  // The next period to bill, its earliest billing day and whether there is one.
  struct Naechster {
    Period Zeitraum;
    std::string Ab;
    bool Vorhanden = false;
  };
  Naechster NaechsterZeitraum() const;
  std::string NaechsteAbrechnungAb() const;
};

struct SubscriptionInput {
  std::string SubscriptionNumber;
  int64_t CustomerID = 0, ProductID = 0;
  std::string OrderDate, StartDate, EndDate;
  double Quantity = 1, PriceNet = 0;
  bool UseCustomPrice = false, AutoRenew = true;
  std::string PaymentMethod, ActivationTrigger, Status, Notes, TermEnd, BillingLead;
  bool AutoBilling = false, AutoSend = false;
  int64_t AutomatikVon = 0;
  std::string BillingPeriod;
};

struct HistoryEntry {
  int64_t ID = 0;
  std::string Action;
  std::optional<std::string> Details;
  std::optional<int64_t> DocumentID;
  std::string CreatedAt;
  std::optional<std::string> DocumentNumber, DocumentStatus;
  bool DocumentIsLocked = false;

  bool IsDraftDocument() const { return DocumentID && DocumentStatus == "draft" && !DocumentIsLocked; }
};

struct SubscriptionInvoice {
  int64_t ID = 0, DocumentID = 0;
  std::string PeriodStart, PeriodEnd;
  std::optional<std::string> DocumentNumber, Status;
  std::optional<double> TotalGross;
  bool IsLocked = false;
};

struct ProductCustomer {
  int64_t SubscriptionID = 0;
  std::string SubscriptionNumber, Status, StartDate, EndDate;
  bool AutoRenew = false;
  int64_t CustomerID = 0;
  std::string CustomerNumber, CustomerDisplay;
};

// A save computed from its input before the transaction that writes it.
struct AboSpeicherung {
  int64_t BetriebID = 0, ID = 0;
  SubscriptionInput In;
  std::string Ende, Status, Ausloeser, Zahlart, Frist, Vereinbart;
  db::Value Preis;
  bool Verlaengern = true;
  double Menge = 0;
  std::optional<std::string> Rhythmus;
};

// The five statuses, in the order the forms offer them.
const std::vector<std::string>& Statuses();

// A customer with subscriptions of a business, as the export's choice lists it.
struct AboKunde {
  int64_t ID = 0;
  std::string Firma, Vorname, Nachname, Nummer;  // NULL reads as ""
};

class Repository {
 public:
  explicit Repository(const db::DB& db, const ProductRepository* products = nullptr)
      : DB(db), Products(products) {}

  // The customers with a subscription of the business, each once, unordered.
  std::vector<AboKunde> KundenMitAbos(int64_t betriebID) const;
  // The payment methods the business's subscriptions name, each once, unordered.
  std::vector<std::string> ZahlartenDerAbos(int64_t betriebID) const;
  // Stores the subscription details (as JSON) on a line of the document.
  void AboAngabenDerZeileSpeichern(int64_t documentID, int64_t itemID, const std::string& planJSON) const;

  // Subscriptions of the business (optionally of one status) by end date,
  // then number.
  std::vector<Subscription> List(int64_t betriebID, const std::string& status = "") const;
  // The renewing subscriptions of the allowed businesses whose period has
  // ended by `heute` and that are not yet invoiced on: the first `limit` by
  // end date, and the number of all.
  struct FaelligeVerlaengerung {
    int64_t ID = 0;
    std::string Nummer;
    std::string Ende;  // YYYY-MM-DD, empty without an end
    int64_t BetriebID = 0;
    std::optional<std::string> Produkt, Firma, Vorname, Nachname;
  };
  std::pair<std::vector<FaelligeVerlaengerung>, int64_t> FaelligeVerlaengerungenFuerStartseite(
      const std::string& heute, int limit, const betriebe::BetriebFreigabe& erlaubt) const;
  // One page of the list page: the current view (every status but
  // "ausgelaufen" and "gekuendigt") or the archive, optionally one status
  // and a search in number, product and customer, in the order of List;
  // with the number of matching rows and both views' counters, all in SQL.
  struct ListenSeite {
    std::vector<Subscription> Zeilen;
    int64_t Treffer = 0, Laufend = 0, Archiv = 0;
  };
  ListenSeite ListPage(int64_t betriebID, bool archiv, const std::string& status, const std::string& suche,
                       int64_t seite, int64_t proSeite) const;
  // The customer's subscriptions in the allowed businesses, newest first.
  std::vector<Subscription> ListByCustomer(int64_t customerID, const betriebe::BetriebFreigabe& erlaubt) const;
  std::vector<ProductCustomer> ListCustomersOfProduct(int64_t productID) const;
  // One subscription of any business; db::NoRows when there is none.
  Subscription Get(int64_t id) const;
  std::vector<SubscriptionInvoice> Invoices(int64_t id) const;
  std::vector<HistoryEntry> History(int64_t id) const;
  // Appends one history entry; a failure is logged, never thrown, so that
  // no caller's operation fails for its trace.
  void Log(int64_t id, const std::string& action, const std::string& details, int64_t documentID,
           int64_t userID) const;
  // The same inside the caller's transaction; a failure is thrown there.
  void LogTx(db::Tx& tx, int64_t id, const std::string& action, const std::string& details, int64_t documentID,
             int64_t userID) const;
  // Validates, derives and inserts (id 0 or less) or updates; returns the id.
  int64_t Save(int64_t betriebID, int64_t id, const SubscriptionInput& in) const;
  // Save in two steps, for a caller that writes more in the same
  // transaction: the checks and reads, then the writes on its transaction.
  AboSpeicherung Vorbereiten(int64_t betriebID, int64_t id, const SubscriptionInput& in) const;
  int64_t SpeichernTx(db::Tx& tx, const AboSpeicherung& v) const;
  // Deletes an unbilled subscription with its history.
  void Delete(int64_t id) const;

  // The dates a cancellation may take effect on, received on `heute`
  // (empty: today).
  struct KuendigungsInfoDaten;
  KuendigungsInfoDaten KuendigungsInfo(int64_t id, const std::string& heute = "") const;
  // The longest reason of a cancellation, in characters.
  static constexpr int64_t kKuendigungsgrundZeichen = 200;
  // Records a cancellation and returns its effective date and a hint (empty
  // when there is nothing to say). Checks, status, term end, notice marks
  // and history are one transaction under the subscription's row lock.
  std::pair<std::string, std::string> Kuendigen(int64_t id, int64_t userID, const std::string& datum,
                                                bool ausserordentlich, const std::string& grund,
                                                const std::string& eingang) const;

 private:
  const db::DB& DB;
  const ProductRepository* Products;
};

struct Repository::KuendigungsInfoDaten {
  std::string Heute, Rhythmus;
  int64_t Frist = 0, Mindestlaufzeit = 0;
  std::string MindestlaufzeitBis, FruehestesEnde, AbgerechnetBis, VereinbartesEnde, Vorschlag;
  std::vector<std::string> Termine;
};

// The net unit price per effective billing period.
double EinzelpreisJeZeitraum(bool eigenerPreis, const std::string& produktRhythmus, int64_t produktDauer,
                             const std::string& eigenerRhythmus, double preis, double produktPreis);
// A date read from the database as year-month-day ("" for NULL).
std::string normalizeDate(const db::Value& v);
// The own billing period Save stores: a known key that differs from the
// product's, else none.
std::optional<std::string> rhythmusSpeichern(const std::string& gewuenscht, const Product& p);
// "A-<business>-<year>-" and the largest number of that prefix plus one, at
// least four digits. The caller holds the business's row lock, so that two
// transactions never draw the same number.
std::string nextSubscriptionNumberTx(db::Session& tx, int64_t betriebID, int jahr);
// Keeps the cancellation columns in step with the status.
void kuendigungVermerken(db::Session& tx, int64_t id, const std::string& status, const std::string& agreedEnd);
// One history entry on the caller's session; a failure is thrown.
void historieSchreiben(db::Session& tx, int64_t id, const std::string& action, const std::string& details,
                       int64_t documentID, int64_t userID);
// History entries of one subscription, in this order, in one statement.
struct Verlaufseintrag {
  std::string Aktion, Text;
  int64_t DocumentID = 0, UserID = 0;
};
void historieSchreiben(db::Session& tx, int64_t id, const std::vector<Verlaufseintrag>& eintraege);
// Locks the business's row for the rest of the transaction (MariaDB; on
// SQLite the transaction holds the writer already), so that numbers drawn
// as the largest plus one are never drawn twice.
void betriebSperren(db::Session& tx, int64_t betriebID);

// --- preview and start -------------------------------------------------------------

struct AboVorschau {
  std::string Rhythmus, RhythmusKey, ProduktRhythmus;
  bool Umgerechnet = false;
  std::string ErsterVon, ErsterBis;
  double Einzelpreis = 0, Menge = 1, Netto = 0, Steuer = 0, Brutto = 0, Steuersatz = 0, Monatswert = 0,
         Jahreswert = 0;
  int64_t Frist = 0, Mindestlaufzeit = 0;
  std::string MindestlaufzeitBis;
  bool NichtVerlaengerbar = false;
};

AboVorschau BerechneVorschau(const Product& p, const std::string& start, const std::string& key, bool eigenerPreis,
                             double menge, double preis);

// The start of a subscription of the product ordered on `bestellt`; the
// order date unchanged without database, product or readable product.
std::string StartDateForProduct(const db::DB* db, int64_t productID, const std::string& bestellt);

// Pulls the end dates of the subscriptions back to their last remaining
// billed period (or the end of their first period) after invoice drafts or
// lines were deleted; never moves an end date forward.
void ReleaseBilledPeriods(const db::DB& db, const std::vector<int64_t>& ids);

// --- billing ------------------------------------------------------------------------

struct BillResult {
  int64_t DocumentID = 0;
};
struct RenewResult {
  bool OK = false;
  std::string Reason;
  Period Zeitraum;
  int64_t DocumentID = 0;
};
struct BillAllOpenResult {
  int64_t DocumentID = 0;
  int64_t Billed = 0, Skipped = 0;
};
struct OpenPeriodItem {
  std::string Start, End;
};
struct BillableItem {
  int64_t SubscriptionID = 0;
  std::string SubscriptionNumber, ProductName, PeriodStart, PeriodEnd;
  double Quantity = 0, UnitNet = 0, Net = 0, TaxRate = 0;
};

// What billing hands over to create an invoice or append a line; on an
// append, customer, dates and the subscription link stay empty. An empty
// due date of a new invoice: today and the customer's payment term.
struct DocumentCreateInput {
  int64_t CustomerID = 0;
  std::string DocumentDate, DueDate;
  double TaxRate = 0;
  std::string SKU, ItemName, ItemDescription;
  double Quantity = 0, UnitPriceNet = 0, UnitPriceGross = 0;
  std::string UnitCode;
  // The link a new invoice carries from its insert on (SetSubscriptionFields).
  int64_t SubscriptionID = 0, MandateID = 0;
  std::string ServiceFrom, ServiceTo, PaymentMethod, NotesInternal;
};

// A draft written by Create: the document and its one line.
struct NeuerBeleg {
  int64_t DocumentID = 0, ItemID = 0;
};

// How billing creates invoice drafts and appends lines. A new draft is
// computed first (its reads run before the billing's transaction) and then
// written with everything else of the period on that transaction.
class DocumentCreator {
 public:
  virtual ~DocumentCreator() = default;
  virtual betriebe::TypedDocumentDraft Vorbereiten(int64_t betriebID, const DocumentCreateInput& in) const = 0;
  virtual NeuerBeleg Create(db::Tx& tx, int64_t betriebID, const betriebe::TypedDocumentDraft& d) const = 0;
  virtual int64_t AddItem(db::Tx& tx, int64_t documentID, const DocumentCreateInput& in) const = 0;
  virtual void SetSubscriptionFields(db::Tx& tx, int64_t documentID, int64_t subscriptionID, const std::string& von,
                                     const std::string& bis, const std::string& zahlart, int64_t mandatID,
                                     const std::string& notiz) const = 0;
};

class MandateResolver {
 public:
  virtual ~MandateResolver() = default;
  virtual std::optional<int64_t> ResolveMandateID(int64_t customerID, int64_t betriebID, int64_t preferred) const = 0;
  // The same on the caller's transaction (a mandate written in it counts).
  virtual std::optional<int64_t> ResolveMandateIDTx(db::Session& tx, int64_t customerID, int64_t betriebID,
                                                    int64_t preferred) const = 0;
};

// The adapters onto the sales documents and the customers' SEPA mandates.
class DocumentCreatorAdapter final : public DocumentCreator {
 public:
  explicit DocumentCreatorAdapter(const betriebe::DocumentRepository& docs) : Docs(docs) {}
  betriebe::TypedDocumentDraft Vorbereiten(int64_t betriebID, const DocumentCreateInput& in) const override;
  NeuerBeleg Create(db::Tx& tx, int64_t betriebID, const betriebe::TypedDocumentDraft& d) const override;
  int64_t AddItem(db::Tx& tx, int64_t documentID, const DocumentCreateInput& in) const override;
  void SetSubscriptionFields(db::Tx& tx, int64_t documentID, int64_t subscriptionID, const std::string& von,
                             const std::string& bis, const std::string& zahlart, int64_t mandatID,
                             const std::string& notiz) const override;

 private:
  const betriebe::DocumentRepository& Docs;
};

class MandateResolverAdapter final : public MandateResolver {
 public:
  explicit MandateResolverAdapter(const db::DB& db) : DB(db) {}
  std::optional<int64_t> ResolveMandateID(int64_t customerID, int64_t betriebID, int64_t preferred) const override;
  std::optional<int64_t> ResolveMandateIDTx(db::Session& tx, int64_t customerID, int64_t betriebID,
                                            int64_t preferred) const override;

 private:
  const db::DB& DB;
};

// Bills one period: the subscription's row is locked, the coverage test,
// the draft or line, the subscription link, the billed-period row, the end
// date and the history entry commit together or not at all. No result and
// no error: the period was billed already. target 0: a new draft. preis:
// a price per period of the caller (a negative one is ignored). imSchritt:
// the caller's own writes of a billed period, committed with it; its
// history entries go into `verlauf`, written after the billing's own.
using ImAbrechnungsschritt =
    std::function<void(db::Tx& tx, const BillResult& r, std::vector<Verlaufseintrag>& verlauf)>;
std::optional<BillResult> billPeriod(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                     int64_t subscriptionID, const std::string& von, const std::string& bis,
                                     int64_t userID, int64_t targetDocumentID, std::optional<double> preis = {},
                                     const ImAbrechnungsschritt& imSchritt = {});
// The same step on the caller's transaction, for an operation that bills as
// part of its own (the shop import writes each order in one): the row lock,
// coverage test and every write run on `tx`, nothing commits, and no
// process-wide lock is taken (waiting for one while holding the writer
// could meet a billing that holds it and waits for the writer). The target
// must be an existing draft.
std::optional<BillResult> billPeriodTx(db::Tx& tx, const DocumentCreator& dc, const MandateResolver& mr,
                                       int64_t subscriptionID, const std::string& von, const std::string& bis,
                                       int64_t userID, int64_t targetDocumentID, std::optional<double> preis = {});
std::optional<BillResult> BillPeriod(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                     int64_t subscriptionID, const std::string& von, const std::string& bis,
                                     int64_t userID);
RenewResult Renew(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr, int64_t subscriptionID,
                  int64_t userID);
// The due and unbilled periods up to `tag` (empty: today), in calendar order.
std::vector<OpenPeriodItem> OpenPeriods(const db::DB& db, int64_t subscriptionID, const std::string& tag = "");
BillAllOpenResult BillAllOpen(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                              int64_t subscriptionID, int64_t userID);
// Every open period of the customer's running subscriptions of the business.
std::vector<BillableItem> BillableForCustomer(const db::DB& db, int64_t betriebID, int64_t customerID);
// Bills the open periods of the selected subscriptions into an existing
// draft; returns the periods billed and those skipped.
std::pair<int64_t, int64_t> BillIntoDocument(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                             const std::vector<int64_t>& subscriptionIDs, int64_t documentID,
                                             int64_t customerID, int64_t userID);
// The unit code of a period's line: the period's own code for quantity 1.
std::string UnitCodeForPeriod(const std::string& key, double menge);
std::string subscriptionItemDescription(const std::string& kurz, const std::string& nummer);
std::string formatDateDE(const std::string& datum);

// --- status refresh and batch billing ---------------------------------------------------

struct BatchBillResult {
  int64_t Count = 0;
  std::vector<int64_t> Documents;
};

// Lets ended subscriptions expire and sends auto-renewing ones whose billed
// period ran out back to "offen"; only the business given (0: all).
void RefreshStatuses(const db::DB& db, int64_t betriebID = 0);
// The auto-renewing running subscriptions whose next period is due on
// `tag` (empty: today), by end date.
std::vector<int64_t> DueSubscriptionIds(const db::DB& db, int64_t betriebID, const std::string& tag = "");
// Whether the business has a subscription DueSubscriptionIds could name (one
// that runs and renews itself), as a question of one row (0 or 1) for a
// combined read: a page's menu asks for the due ones only when there is one.
db::Einzeilig VerlaengerbareAbosFrage(int64_t betriebID);
BatchBillResult RunBatchBilling(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                int64_t betriebID, const std::string& tag, int64_t userID);
// The running subscriptions never billed on an invoice that stands.
std::vector<int64_t> UnbilledSubscriptionIds(const db::DB& db, int64_t betriebID);
BatchBillResult RunBatchBillingUnbilled(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                        int64_t betriebID, int64_t userID);

// --- subscriptions from finalised invoices, activation by document events ---------------

// The subscription plan of an invoice line (JSON in
// document_items.subscription_plan).
struct Plan {
  std::string StartDate, EndDate, BillingPeriod, PaymentMethod, ActivationTrigger;
  std::optional<bool> AutoRenew;
  double PriceNet = 0;
  std::string Notes;
};
// An empty plan for an absent, blank or unreadable value (the last logged).
Plan PlanAusJSON(const std::string& text, bool vorhanden);
// The plan as stored: keys with empty, zero or unset values left out.
std::string PlanAlsJSON(const Plan& p);

struct AnstehendeAbos {
  int64_t ItemID = 0, ProductID = 0;
  double Quantity = 1, PriceNet = 0;
  Plan PlanDaten;
  std::string Description;
};
std::vector<AnstehendeAbos> anstehendeAbos(const db::DB& db, int64_t documentID);
// Makes a subscription of each line of the finalised invoice that sells an
// active subscription product; each with its billing row and history entry
// in one transaction. Returns the numbers created and the messages of lines
// that could not become subscriptions.
std::pair<std::vector<std::string>, std::vector<std::string>> CreateFromDocument(const db::DB& db,
                                                                                 const Repository& repo,
                                                                                 int64_t documentID);
std::string erstesPeriodenende(const db::DB& db, int64_t subscriptionID, const std::string& start);
// The document-event listener of the subscriptions.
void belegEreignis(const db::DB& db, int64_t documentID, const std::string& ereignis);
void ActivateOnEvent(const db::DB& db, int64_t documentID, const std::string& ereignis);
std::vector<int64_t> abosZumBeleg(const db::DB& db, int64_t documentID);
void ActivateIfPaid(const db::DB& db, int64_t documentID);
void AktivierungZuruecknehmen(const db::DB& db, int64_t documentID, bool nurZahlung, const std::string& grund);
void merkeAnlage(int64_t documentID, std::vector<std::string> nummern, std::vector<std::string> meldungen);
// The remembered results of a finalisation, collected once.
std::pair<std::vector<std::string>, std::vector<std::string>> AnlageErgebnis(int64_t documentID);
// Registers the listener with the document events (once per process).
void AboEreignisseEinrichten();

// --- automatic billing ------------------------------------------------------------------

struct AutomatikErgebnis {
  int64_t Abos = 0, Entwuerfe = 0, Versendet = 0;
  std::vector<std::string> Hinweise, Fehler;
  int64_t Rueckstand = 0;
  // The job's report text.
  std::string Bericht() const;
};

struct AutomatikInfo {
  bool Aktiv = false, Versand = false;
  std::string Seit, NaechsterStart, NaechsterEnde, NaechsteFaelligkeit;
  int64_t Rueckstand = 0;
};
AutomatikInfo AutomatikStand(const db::DB& db, int64_t subscriptionID, const std::string& tag = "");

// Finalises and sends one draft as the acting user: the message, whether
// it was sent; a failure is thrown.
using Abschluss = std::function<std::pair<std::string, bool>(int64_t documentID, int64_t userID)>;

// The user the run acts as for a subscription: its automation user while
// that user exists, is active, may bill subscriptions and invoices and may
// reach the business; none otherwise (the subscription is then skipped).
std::optional<int64_t> automatikBenutzer(const db::DB& db, std::optional<int64_t> gespeichert, int64_t betriebID);

// Bills the due periods of every subscription with automatic billing, one
// draft each, and with sending completes them through `abschluss`. One run
// at a time across processes: a second one is refused.
AutomatikErgebnis RunAutomatik(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                               const Abschluss& abschluss, const std::string& tag = "");


// --- shop orders -----------------------------------------------------------

// An article number as compared with those of subscription products:
// trimmed and in lower case.
std::string normalisiereArtikelnummer(const std::string& s);
struct AboProduktTreffer {
  int64_t ID = 0;
  std::string ArticleNumber;  // as stored
};
// The first active subscription product of the business whose article
// number matches one of the candidates (tried in order, lowest id first);
// nullopt when none matches. Throws kh::Error "Abo-Produkt konnte nicht
// ermittelt werden: ..." when the lookup fails.
std::optional<AboProduktTreffer> FindeAboProdukt(const db::DB& db, int64_t betriebID,
                                                 const std::vector<std::string>& kandidaten);
// The normalised article numbers of all active subscription products of the
// business, for callers that test many articles at once. Throws kh::Error.
std::set<std::string> AboArtikelnummern(const db::DB& db, int64_t betriebID);

// An order line as the shop import hands it over.
struct ShopAboPosition {
  int64_t BetriebID = 0;
  int64_t CustomerID = 0;
  std::vector<std::string> SKUs;  // candidate article numbers, in the order tried
  double Quantity = 0;
  std::optional<double> UnitPriceGross, UnitPriceNet;
  std::string OrderDate;  // year-month-day
  std::string PaymentMethod;
  int64_t DocumentID = 0;  // the order's invoice draft
  int64_t UserID = 0;
  std::string OrderNumber;
};
struct ShopAboErgebnis {
  bool Uebernommen = false;
  int64_t DocumentID = 0;
  std::vector<std::string> NeueAbos, VerlaengerteAbos;
  double RestMenge = 0;
};

// Takes a line of subscription articles over on the import's transaction:
// every unit (at most 20) becomes one period of the customer's running
// subscription of the product, created when there is none, billed into the
// order's draft. Each unit runs under a savepoint: a unit that fails leaves
// nothing, the units before it stay, and `fehler` says why (the result's
// RestMenge counts what is left for a plain line). A transient database
// failure is thrown, so that the caller repeats the whole order.
ShopAboErgebnis ImportShopAboPosition(db::Tx& tx, const DocumentCreator& dc, const MandateResolver& mr,
                                      const ShopAboPosition& pos, std::string& fehler);

// The subscription a unit of the line bills and the period it pays for.
struct ShopAboZeitraum {
  int64_t SubscriptionID = 0;
  bool Neu = false;
  Period Zeitraum;
};
ShopAboZeitraum shopAboZeitraum(db::Tx& tx, int64_t productID, const std::string& artikelNr,
                                const std::string& referenz, const ShopAboPosition& pos);

// The subscription an invoice was billed for: (id, number), none when the
// invoice bills none.
std::optional<std::pair<int64_t, std::string>> AboDesBelegs(const db::DB& db, int64_t documentID);
// The document's lines that sell one of the business's subscription
// products (by article number), with their stored plan ("" when none).
struct AboPosition {
  int64_t ItemID = 0;
  std::string Plan;
};
std::vector<AboPosition> AboPositionenDesBelegs(const db::DB& db, int64_t betriebID, int64_t documentID);
// How many subscriptions the document line bills (0 where the installation
// has no subscription billing).
int64_t AbosDerBelegposition(const db::DB& db, int64_t itemID);

// A draft billed ahead: it bills subscription periods whose first day lies
// in a later year than the draft's date (a period of January billed on
// 31 December with billing lead "0"). Its date decides the VAT period and
// the fiscal year; the period's first day can take its place.
struct VorausAbgerechnet {
  std::string Belegdatum, Zeitraumbeginn;  // YYYY-MM-DD
};
std::optional<VorausAbgerechnet> VorausAbgerechnetImNeuenJahr(const db::DB& db, int64_t documentID);
// What the billing of the period starting `zeitraumbeginn` on `belegdatum`
// means for the VAT return; empty when the day lies in the period's month.
std::string VorausabrechnungHinweis(const std::string& belegdatum, const std::string& zeitraumbeginn);

}  // namespace kh::subscriptions
