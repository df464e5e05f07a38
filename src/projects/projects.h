#pragma once
// Projects: the project record with its number, its entries of time,
// travel, material, expenses and income, its hourly rates and notes, the key
// figures, the paged project list and the billing locks of open entries.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::projects {

// The businesses whose projects a caller may see; nullopt: all of them.
// Projects without a business are visible to everybody.
using Betriebsauswahl = std::optional<std::vector<int64_t>>;

struct Project {
  int64_t ID = 0;
  std::string ProjectNumber, Name;
  std::optional<int64_t> BetriebID, CustomerID;
  std::optional<std::string> CustomerDisplay, BetriebName;
  std::string Status;
  std::optional<std::string> StartDate, EndDate;
  std::optional<double> Budget;
  std::optional<int64_t> DefaultRateID;
  double DefaultTaxRate = 19, TravelRateKm = 0.30;
  std::optional<double> TravelCost;
  std::optional<std::string> ProjectStreet, ProjectHouseNumber, ProjectZip, ProjectCity;
  std::string HolidayState;
  std::optional<std::string> ContractNumber, OrderNumber, Description;
  std::string BillingMode = "time_material";
  std::optional<double> PlannedHours;

  bool Festpreis() const { return BillingMode == "fixed_price"; }
  // What the project is billed on: the budget when set, else 0.
  double Abrechnungsbasis() const { return Budget.value_or(0); }
};

// Input of Create and Update: a zero number or an empty text is "not given".
struct ProjectInput {
  int64_t CreatedBy = 0;
  std::string BillingMode;
  double PlannedHours = 0;
  std::string ProjectNumber, Name;
  int64_t BetriebID = 0, CustomerID = 0;
  std::string Status, StartDate, EndDate;
  double Budget = 0;
  int64_t DefaultRateID = 0;
  double DefaultTaxRate = 0, TravelRateKm = 0, TravelCost = 0;
  std::string ProjectStreet, ProjectHouseNumber, ProjectZip, ProjectCity, HolidayState, ContractNumber, OrderNumber,
      Description;
  // The first hourly rate the project form creates; not stored by Create.
  double InitialHourlyRate = 0;
};

// One row of erp_project_entries as read, with names of joined tables.
struct Entry {
  int64_t ID = 0, ProjectID = 0;
  std::string EntryType;
  bool IsTravel = false;
  std::string EntryDate, Title;
  std::optional<std::string> Description;
  double Quantity = 0;
  std::string UnitCode;
  std::optional<int64_t> RateID;
  std::optional<std::string> RateName;
  double UnitPrice = 0, Amount = 0, CostAmount = 0, TaxRate = 0;
  std::optional<int64_t> VariantID;
  std::optional<std::string> VariantSKU, DeliveryDate;
  bool Billable = false, Billed = false;
  std::optional<int64_t> BilledDocumentID;
  std::optional<std::string> BilledDocumentNr, ReceiptPath, ReceiptName;
  std::optional<int64_t> SourceOfferID, SourceDeliveryNoteID, SourceCreditNoteID;
  std::optional<double> OfferCurrentNet;
  std::optional<int64_t> CreatedByID;
  std::optional<std::string> CreatedByName;
  bool BilledDocumentLocked = false;
  std::optional<int64_t> EmployeeID;
  std::optional<std::string> EmployeeName, StartTime, EndTime;
  int64_t BreakMinutes = 0;
  std::optional<std::string> ApprovedAt;
  // A material entry that a measurement was taken over into.
  bool AusAufmass = false;

  bool Freigegeben() const { return ApprovedAt.has_value(); }
  // The billing document exists and is not finalised yet.
  bool ImEntwurf() const { return BilledDocumentNr.has_value() && !BilledDocumentLocked; }
  // "07:30–16:00", "07:30–" without an end, "" without a start.
  std::string Zeitspanne() const;
};

// The extra travel entry made beside an entry (Anfahrt zusätzlich): what
// the entry's form names of it.
struct TravelChild {
  int64_t ID = 0;
  std::string Title, EntryDate;  // the date as year-month-day
  double Amount = 0;
  bool Billed = false;
};

struct EntryFilter {
  std::string Search, Type, Status, From, To;
  bool Active = false;  // for the page's own display; the list ignores it
  std::vector<int64_t> UserIDs;
};

// Input of CreateEntry and UpdateEntry; texts come trimmed.
struct EntryInput {
  std::string EntryType;
  bool IsTravel = false;
  int64_t ParentEntryID = 0;
  std::string EntryDate, Title, Description;
  double Quantity = 0;
  std::string UnitCode;
  int64_t RateID = 0;
  double UnitPrice = 0, UnitCost = 0, TaxRate = 0;
  int64_t VariantID = 0;
  std::string DeliveryDate;
  bool Billable = false;
  int64_t EmployeeID = 0;
  std::string StartTime, EndTime;
  int64_t BreakMinutes = 0;
};

struct ProjectSummary {
  double TotalHours = 0, TotalKM = 0, BillableOpenNet = 0, BilledNet = 0, Costs = 0, Income = 0, Result = 0;
  int64_t Entries = 0;
  double MaterialNet = 0, TimeNet = 0, InDraftNet = 0, BudgetNet = 0, BudgetUsedNet = 0, BudgetPct = 0,
         PerDiemCosts = 0, PlannedHours = 0, HoursPct = 0;
  // "over" above 100 % of a budget, "warn" from 80 %, else "".
  std::string BudgetWarnung() const;
};

struct Rate {
  int64_t ID = 0, ProjectID = 0;
  std::optional<int64_t> SourceCustomerRateID;
  std::string Name;
  double HourlyRate = 0;
  int64_t SortOrder = 0;
  bool IsDisabled = false, IsOverridden = false, IsDefault = false;
};

struct Note {
  int64_t ID = 0, ProjectID = 0;
  std::string Note;
  std::optional<int64_t> CreatedByID;
  std::optional<std::string> CreatedBy;
  std::string CreatedAt;
};

// One row of the project list: the project with its business and three sums.
struct ListRow : Project {
  double OpenAmount = 0, BilledAmount = 0, CostAmount = 0;
  // (billed + open) in percent of a positive budget, 2 decimals; else 0.
  double BudgetPct() const;
};

struct ListTotals {
  double OpenAmount = 0, BilledAmount = 0, CostAmount = 0;
  int64_t Count = 0;
};

// What the project list asks for; Erlaubt limits it to the user's businesses.
struct ListQuery {
  std::string Status, Search, Sort, Dir;
  int64_t Page = 1, PageSize = 30;
  Betriebsauswahl Erlaubt;
};

struct ListPageResult {
  std::vector<ListRow> Rows;
  int64_t Total = 0;
};

// One open entry handed to billing.
struct BillableEntry {
  int64_t ID = 0;
  std::string EntryDate, Title;
  std::optional<std::string> Description;
  double Quantity = 0;
  std::string UnitCode;
  double UnitPrice = 0, Amount = 0, TaxRate = 0;
  bool IsTravel = false;
  std::optional<int64_t> VariantID;
  std::string EntryType;
  std::optional<std::string> DeliveryDate;
  std::optional<int64_t> RateID, SourceOfferID, SourceDeliveryNoteID;
};

struct ProjectPrice {
  int64_t ID = 0, ProjectID = 0, ProductID = 0;
  std::string ProductSKU, ProductName;
  double ListPriceNet = 0, PriceNet = 0;
  std::optional<std::string> Note;
};

// Net prices of articles for one project, above customer and group prices.
class ProjectPriceRepository {
 public:
  explicit ProjectPriceRepository(const db::DB& db) : DB(db) {}
  std::vector<ProjectPrice> ListPrices(int64_t projectID) const;
  // The one price of the product in the project, created or changed.
  void SavePrice(int64_t projectID, int64_t productID, const std::string& note, double priceNet) const;
  // The project of the deleted price.
  int64_t DeletePrice(int64_t priceID) const;
  db::DB DB;
};

struct Meilenstein {
  int64_t ID = 0, ProjectID = 0;
  std::string Titel;
  std::optional<double> Betrag, Prozent;
  std::string Faellig;
  int64_t Sortierung = 0;
  std::optional<int64_t> DocumentID;
  std::string BelegNummer, BelegStatus;
  bool BelegFinal = false;

  // The fixed amount, else the share of the basis; 2 decimals.
  double Netto(double basis) const;
  // An invoice that exists and is not cancelled bills the stage.
  bool Abgerechnet() const;
  std::string BelegStatusText() const;
};

struct Abschlag {
  int64_t DocumentID = 0;
  std::string Nummer, Datum;
  double Netto = 0, Brutto = 0, Bezahlt = 0;
  std::string Status;
  bool Final = false, Abgezogen = false;
  // Deducted by a final invoice that is still a draft only.
  bool ImEntwurf = false;
};

struct Nachtrag {
  int64_t ID = 0, Nummer = 0;
  std::string Titel;
  int64_t DocumentID = 0;
  std::string BelegNr, Status, Ergebnis;
  double Netto = 0;
  bool Final = false;
  std::string StatusLabel() const;
};

struct Aufgabe {
  int64_t ID = 0;
  std::string Titel, Status, Prioritaet, Faellig, Zustaendig;
  std::optional<int64_t> ZustaendigID;
  std::string Details;
  bool Erledigt() const { return Status == "completed" || Status == "cancelled"; }
};

// A finalised offer or delivery note that a project can still load.
struct SourceDocument {
  int64_t ID = 0;
  std::string DocumentNumber, DocumentDate;
  double TotalGross = 0;
  int64_t ItemCount = 0;
};

// One row of the evaluation: a project, customer or employee, or the total.
struct DBZeile {
  int64_t ID = 0;
  std::string Label, Zusatz;
  double Stunden = 0, Leistung = 0, Kosten = 0;
  double DB() const;         // revenue less costs, 2 decimals
  double DBProzent() const;  // of the revenue, 2 decimals; 0 without revenue
};

struct Auswertung {
  std::vector<DBZeile> Projekte, Kunden, Mitarbeiter;
  DBZeile Summe;
};

struct KalkZeile {
  std::string Label, Einheit;
  double Soll = 0, Ist = 0;
  bool SollBekannt = false;
  std::string Ampel, Hinweis;  // "gruen", "gelb", "rot" or ""
  double Abweichung() const;
  double Prozent() const;
};

struct KalkAngebot {
  int64_t ID = 0;
  std::string Nummer, Datum;
  double Netto = 0;
  std::string Status;
};

struct KostenArt {
  std::string Label;
  double Betrag = 0;
};

struct ProjektKalkulation {
  std::string SollQuelle;
  std::vector<KalkAngebot> Angebote;
  std::vector<KalkZeile> Zeilen;
  std::vector<KostenArt> Kosten;
  std::string Gesamt;
  double DBIst = 0, DBSoll = 0;
};

struct VorlageSatz {
  std::string Name;
  double Satz = 0;
  // The project's default rate (JSON key "default", only when true).
  bool Standard = false;
};
struct VorlageMeilenstein {
  std::string Titel;
  double Prozent = 0;
};
struct Vorlage {
  int64_t ID = 0;
  std::string Name, Beschreibung, BillingMode;
  double Steuersatz = 19;
  std::optional<double> Stunden, Budget;
  std::vector<VorlageSatz> Saetze;
  std::vector<std::string> Aufgaben;
  std::vector<VorlageMeilenstein> Meilensteine;
  // The business of the project it was made from; none: every business's.
  std::optional<int64_t> BetriebID;
};

struct AufmassZeile {
  int64_t ID = 0;
  std::string Beschreibung;
  double Anzahl = 1;
  std::optional<double> Laenge, Breite, Hoehe;
  bool Abzug = false;
  double Menge = 0;
  // "2 × 3,5 × 2,75", a deduction with "− " in front.
  std::string Formel() const;
};

struct Aufmass {
  int64_t ID = 0, ProjectID = 0;
  std::string Titel, Einheit;
  double Einzelpreis = 0, Steuersatz = 0;
  std::optional<int64_t> VariantID;
  std::string Notiz;
  std::optional<int64_t> ProjectEntryID;
  std::vector<AufmassZeile> Zeilen;
  double Menge = 0;
  bool PositionGesperrt = false;
  std::optional<int64_t> GaebItemID;
  double Betrag() const;
};

// Where a project file is attached: "task", "report", "acceptance", "note"
// or "" for a direct upload.
struct Herkunft {
  std::string Art;
  int64_t ID = 0;
  std::string Titel;
  std::string Pfad(int64_t projectID) const;
  std::string Symbol() const;
};

struct ProjectDocument {
  int64_t ID = 0, ProjectID = 0;
  std::string Title, FilePath, FileName;
  int64_t FileSize = 0;
  double FileSizeKB = 0;
  std::optional<int64_t> UploadedByID;
  std::optional<std::string> UploadedBy;
  std::string CreatedAt;
  std::optional<int64_t> ReportID, TaskID, AcceptanceID, NoteID;
  projects::Herkunft Herkunft;
  std::string Kategorie() const;
  bool IstBild() const;
  std::string TypKlasse() const;  // "foto", "pdf", "sonst"
};

struct DokKategorie {
  std::string Wert, Label;
  int64_t Anzahl = 0;
};

struct Bericht {
  int64_t ID = 0, ProjectID = 0;
  std::string Typ, Datum, Wetter, Temperatur, Anwesende, Arbeiten, Behinderungen, Notizen, Unterzeichner,
      UnterschriftPf, UnterschriebenAm, ErstelltVon;
  std::vector<ProjectDocument> Fotos, Dateien;
  std::string TypLabel() const { return Typ == "regie" ? "Regiebericht" : "Tagesbericht"; }
  bool Unterschrieben() const { return !UnterschriftPf.empty(); }
};

struct BerichtEingabe {
  std::string Typ, Datum, Wetter, Temperatur, Anwesende, Arbeiten, Behinderungen, Notizen;
};

struct Abnahme {
  int64_t ID = 0, ProjectID = 0;
  std::string Datum, Art, Teilnehmer, Maengel, Vorbehalte;
  int64_t Jahre = 5;
  std::string Gewaehrleistung, Unterzeichner, UnterschriftPf, UnterschriebenAm;
  std::optional<int64_t> TaskID;
  std::vector<ProjectDocument> Fotos, Dateien;
  std::string ArtLabel() const { return Art == "partial" ? "Teilabnahme" : "Gesamtabnahme"; }
  bool Unterschrieben() const { return !UnterschriftPf.empty(); }
};

// The header of every proof PDF.
struct NachweisKopf {
  std::string Betrieb, Projekt, Kunde, Ort, Zusatz;
};

class Repository {
 public:
  explicit Repository(const db::DB& db) : DB(db) {}

  // The active and paused projects of the allowed businesses (strictly: a
  // restricted user sees no project without a business) with their hours,
  // open and total amounts, the `limit` last changed first (the project or
  // one of its entries), then by name and number.
  struct Stand {
    int64_t ID = 0;
    std::string Nummer, Name, Status;
    std::optional<double> Budget;
    std::optional<std::string> Firma, Vorname, Nachname;
    double Stunden = 0, Offen = 0, Gesamt = 0;
  };
  std::vector<Stand> ZuletztBearbeiteteFuerStartseite(size_t limit, const Betriebsauswahl& erlaubt) const;

  // Projects, highest id first. An empty status and search give every
  // project the caller may see; limit 0: no limit.
  std::vector<Project> ListFiltered(const std::string& status, const std::string& search,
                                    const Betriebsauswahl& erlaubt = std::nullopt, int64_t limit = 0) const;
  std::vector<Project> ListByCustomer(int64_t customerID, const Betriebsauswahl& erlaubt = std::nullopt) const;
  // The project with its customer's display name and its business's name.
  // An unknown id gives the database layer's db::NoRows unchanged. No
  // restriction by business or user: callers check BetriebID themselves.
  Project Get(int64_t id) const;

  // Creates the project; an empty number is drawn from the counter inside
  // the insert's transaction, under the lock of the counter row, so that
  // concurrent creates get consecutive numbers.
  int64_t Create(const ProjectInput& in) const;
  void Update(int64_t id, const ProjectInput& in) const;
  // With the uploads directory, the files of the project's documents and
  // receipts are removed after the commit.
  void Delete(int64_t id, const std::string& uploadsDir = "") const;
  // The same inside the caller's transaction (which may first book back
  // the stock of material entries); the files go after its commit.
  void DeleteTx(db::Session& tx, int64_t id, const std::string& uploadsDir) const;

  std::vector<Entry> ListEntriesFiltered(int64_t projectID, const EntryFilter& f) const;
  Entry GetEntry(int64_t id) const;
  // The entry's travel entry, the first by id; nullopt when it has none.
  std::optional<TravelChild> TravelChildOf(int64_t entryID) const;
  int64_t CreateEntry(int64_t projectID, int64_t userID, const EntryInput& in) const;
  int64_t CreateEntryTx(db::Session& tx, int64_t projectID, int64_t userID, const EntryInput& in) const;
  void UpdateEntry(int64_t id, const EntryInput& in) const;
  void UpdateEntryTx(db::Session& tx, int64_t id, const EntryInput& in) const;
  void DeleteEntry(int64_t id) const;
  // The same inside the caller's transaction; entries made beside it (its
  // travel entry) stay and lose their link to it.
  void DeleteEntryTx(db::Session& tx, int64_t id) const;
  // Whether the entry has a travel entry, asked inside the caller's
  // transaction.
  bool HasTravelChildTx(db::Session& tx, int64_t entryID) const;

  // Adds a cost entry (not billable: it only counts as a cost of the
  // project) for an incoming invoice and returns its id. date is stored as
  // given; created_by stays empty for user 0.
  int64_t CreateExpenseEntryFromIncomingInvoice(int64_t projectID, const std::string& title, const std::string& date,
                                                int64_t userID, double net, double vatRate) const;

  // The travel cost on the date (today when empty): the project's own
  // amount above 0, else the customer's, its group's, the business's.
  // (amount, applies)
  std::pair<double, bool> ResolveTravelCost(const Project& p, const std::string& date) const;
  // The same without the project's own amount.
  std::pair<double, bool> AnfahrtVorgabe(const Project& p, const std::string& date) const;
  // nullopt clears the project's own amount; stored with 2 decimals.
  void SetTravelCost(int64_t projectID, std::optional<double> amount) const;

  // Finalised offers and delivery notes of the project's customer (and
  // business) as one lump-sum entry each.
  void LoadOfferAsEntry(int64_t projectID, int64_t offerID, int64_t userID) const;
  void LoadDeliveryNoteAsEntry(int64_t projectID, int64_t noteID, int64_t userID) const;
  std::vector<SourceDocument> AvailableOffers(int64_t projectID) const;
  std::vector<SourceDocument> AvailableDeliveryNotes(int64_t projectID) const;
  // The same for a project the caller has read already.
  std::vector<SourceDocument> AvailableOffers(const Project& p) const;
  std::vector<SourceDocument> AvailableDeliveryNotes(const Project& p) const;
  // Open delivery-note entries (of all projects for 0) at today's prices,
  // all in one transaction; true when any entry changed.
  bool LieferscheinWerteAktualisieren(int64_t projectID) const;
  // The same for the projects of one list page, in one read and one
  // transaction.
  bool LieferscheinWerteAktualisieren(const std::vector<int64_t>& projectIDs) const;

  ProjectSummary Summary(int64_t projectID) const;
  // Hours, revenue, costs and margin per project, customer and employee
  // over the range (empty: open), of the projects the caller may see.
  Auswertung Nachkalkulation(const std::string& von, const std::string& bis,
                             const Betriebsauswahl& erlaubt = std::nullopt) const;
  // The project's planned values against its entries so far.
  ProjektKalkulation ProjektNachkalkulation(const Project& p) const;
  // Per-diem allowances of the project's appointments, 2 decimals; 0 on a failure.
  double Verpflegungskosten(int64_t projectID) const;

  std::vector<Rate> ListRates(int64_t projectID) const;
  bool RateIsFromCustomer(int64_t projectID, int64_t rateID) const;
  // Saves the rate, the project default and, for an own rate, the push to
  // the customer's hourly rates in one transaction.
  int64_t SaveRate(int64_t projectID, int64_t rateID, const std::string& name, bool makeDefault,
                   double hourlyRate) const;
  // (project id, now disabled)
  std::pair<int64_t, bool> ToggleRate(int64_t rateID) const;
  int64_t DeleteRate(int64_t rateID) const;

  // Brings the project's rates in line with the customer's rates valid
  // today (customerID 0: the project's customer); see saetze_abgleich.cpp.
  // hatSaetze: whether the caller has just read rates of the project
  // (nullopt: read here). True when the rates were compared under the
  // project's lock, so that rates and default rate read before may be
  // stale; false when there was nothing to do.
  bool SyncCustomerRates(int64_t projectID, int64_t customerID = 0, std::optional<bool> hatSaetze = {}) const;

  std::vector<Note> ListNotes(int64_t projectID) const;
  int64_t AddNoteID(int64_t projectID, int64_t userID, const std::string& text) const;
  // The note and, with the uploads directory, its attached files (after the commit).
  void DeleteNote(int64_t noteID, const std::string& uploadsDir = "") const;

  std::vector<Meilenstein> Meilensteine(int64_t projectID) const;
  Meilenstein MeilensteinLaden(int64_t milestoneID) const;
  int64_t MeilensteinSpeichern(int64_t projectID, const std::string& title, const std::string& due, double amount,
                               double percent) const;
  void MeilensteinLoeschen(int64_t milestoneID) const;
  std::vector<Abschlag> Abschlaege(int64_t projectID) const;

  // The templates of the allowed businesses and those of every business
  // (nullopt: all templates).
  std::vector<Vorlage> Vorlagen(const Betriebsauswahl& erlaubt = std::nullopt) const;
  // db::NoRows when there is none or it belongs to a business not allowed.
  Vorlage VorlageLaden(int64_t templateID, const Betriebsauswahl& erlaubt = std::nullopt) const;
  // The template belongs to the project's business.
  int64_t VorlageAusProjekt(int64_t projectID, const std::string& name, const std::string& description,
                            int64_t userID) const;
  void VorlageLoeschen(int64_t templateID) const;
  // Rates, tasks and milestones of the template in one transaction: a
  // refused milestone adds nothing at all.
  void VorlageAnwenden(int64_t projectID, int64_t templateID, int64_t userID) const;

  std::vector<Aufmass> Aufmasse(int64_t projectID) const;
  int64_t AufmassAnlegen(int64_t projectID, const std::string& title, const std::string& unit, int64_t variantID,
                         const std::string& note, double unitPrice, double taxRate, int64_t userID) const;
  // Links the measurement to a bill-of-quantities item (0: none).
  void AufmassLVBezug(int64_t measurementID, int64_t itemID) const;
  void AufmassZeileAnlegen(int64_t measurementID, const std::string& description, double factor,
                           std::optional<double> length, std::optional<double> width, std::optional<double> height,
                           bool deduction) const;
  void AufmassZeileLoeschen(int64_t measurementID, int64_t lineID) const;
  // The lines and the measurement in one transaction.
  void AufmassLoeschen(int64_t measurementID) const;
  int64_t AufmassProjekt(int64_t measurementID) const;
  // Takes the total quantity over as the measurement's material entry:
  // (entry id, created). nachher runs with the entry inside the same
  // transaction (the stock withdrawal of its article).
  std::pair<int64_t, bool> AufmassUebernehmen(
      int64_t measurementID, int64_t userID,
      const std::function<void(db::Session&, int64_t)>& nachher = {}) const;

  std::vector<ProjectDocument> ListDocuments(int64_t projectID) const;
  std::vector<ProjectDocument> DokumenteVon(int64_t projectID, const std::string& art, int64_t id) const;
  std::pair<std::vector<ProjectDocument>, std::vector<ProjectDocument>> FotosUndDateien(int64_t projectID,
                                                                                        const std::string& art,
                                                                                        int64_t id) const;
  std::map<int64_t, std::vector<ProjectDocument>> DokumenteNach(int64_t projectID, const std::string& art) const;
  bool gehoertZumProjekt(int64_t projectID, const std::string& art, int64_t id) const;
  void DokumentZuordnen(int64_t projectID, int64_t documentID, const std::string& art, int64_t id) const;
  // PDF, pictures, office and text files, checked by content; a new file
  // (0640) and its row.
  int64_t UploadDocument(const std::string& uploadsDir, int64_t projectID, const std::string& title,
                         const std::string& fileName, int64_t userID, std::string_view content) const;
  ProjectDocument GetDocument(int64_t documentID) const;
  // The row, then its file.
  void DeleteDocument(const std::string& uploadsDir, int64_t documentID) const;
  // The documents of an origin inside tx; their files go after the commit.
  void DokumenteLoeschenVon(db::Session& tx, const std::string& uploadsDir, int64_t projectID,
                              const std::string& art, int64_t id) const;
  // The receipt of an entry of this project, allowed types as documents;
  // the old file is removed after the commit.
  void UploadEntryReceipt(const std::string& uploadsDir, int64_t entryID, int64_t projectID,
                          const std::string& fileName, std::string_view content) const;

  std::vector<Bericht> Berichte(int64_t projectID, const std::string& typ) const;
  Bericht BerichtLaden(int64_t reportID) const;
  int64_t BerichtSpeichern(int64_t projectID, int64_t reportID, int64_t userID, const BerichtEingabe& in) const;
  void BerichtUnterschreiben(const std::string& uploadsDir, int64_t reportID, const std::string& name,
                             const std::string& dataURL) const;
  void BerichtLoeschen(const std::string& uploadsDir, int64_t reportID) const;
  // Time, material and expense entries of the day.
  std::vector<Entry> PositionenAmTag(int64_t projectID, const std::string& datum) const;

  std::vector<Abnahme> Abnahmen(int64_t projectID) const;
  Abnahme AbnahmeLaden(int64_t id) const;
  // The protocol, its reminder task and the link in one transaction.
  int64_t AbnahmeSpeichern(const Project& p, int64_t userID, const std::string& datum, const std::string& art,
                           const std::string& teilnehmer, const std::string& maengel, const std::string& vorbehalte,
                           int64_t jahre) const;
  void AbnahmeUnterschreiben(const std::string& uploadsDir, int64_t id, const std::string& name,
                             const std::string& dataURL) const;
  void AbnahmeLoeschen(const std::string& uploadsDir, int64_t id) const;

  std::vector<Nachtrag> Nachtraege(int64_t projectID) const;
  // Records the offer as the project's next change order; returns its number.
  int64_t NachtragVermerken(int64_t projectID, int64_t documentID, const std::string& title) const;

  std::vector<Aufgabe> Aufgaben(int64_t projectID) const;
  int64_t AufgabeAnlegenMitDetails(int64_t projectID, const std::string& title, const std::string& details,
                                   const std::string& due, int64_t assignee, int64_t userID) const;
  void AufgabeDetailsSpeichern(int64_t projectID, int64_t taskID, const std::string& details) const;
  void AufgabeUmschalten(int64_t projectID, int64_t taskID) const;

  ListPageResult ListPage(const ListQuery& q) const;
  ListTotals Totals(const ListQuery& q) const;
  std::map<std::string, int64_t> StatusCounts(const Betriebsauswahl& erlaubt = std::nullopt) const;

  db::DB DB;
};

int64_t MeilensteinSpeichernTx(db::Session& tx, int64_t projectID, const std::string& title, const std::string& due,
                               double amount, double percent);
// Why time cannot be booked on the project at its default rate: it bills
// by time but names no hourly rate (none marked as standard, disabled or
// at 0). "" when it can, or when it bills a fixed price.
std::string StandardsatzFehlt(db::Session& s, int64_t projectID);

// Links the down-payment invoice to the milestone in the caller's transaction.
void MeilensteinAbgerechnet(db::Session& tx, int64_t milestoneID, int64_t documentID);
// The next change order of the project, numbered under the project's row lock.
int64_t NachtragVermerkenTx(db::Session& tx, int64_t projectID, int64_t documentID, const std::string& title);
// The project's row lock (MariaDB; SQLite's transaction holds the write
// lock): taken first by a transaction that also writes rows pointing at the
// project, whose foreign-key checks would otherwise share the row and
// deadlock with each other on the way to the lock.
void ProjektZeileSperrenTx(db::Session& tx, int64_t projectID);
int64_t AufgabeAnlegenTx(db::Session& tx, int64_t projectID, const std::string& title, const std::string& details,
                         const std::string& due, int64_t assignee, int64_t userID);

// A line's quantity: count (0 as 1) × the dimensions given, 3 decimals,
// negative for a deduction.
double ZeilenMenge(double factor, std::optional<double> length, std::optional<double> width,
                   std::optional<double> height, bool deduction);
// 3 decimals at most, comma, no trailing zeros: 2,5 / 10 / 1234,568.
std::string zahlDE(double v);

std::vector<DokKategorie> Kategorien(const std::vector<ProjectDocument>& docs);
// White space folded to single blanks; at most n characters, "…" last.
std::string kuerzen(const std::string& text, size_t n);
std::string randomHex6();
// Removes stored files below the uploads directory; a failure is logged.
void dateienEntfernen(const std::string& uploadsDir, const std::vector<std::string>& pfade);
// Checks a PNG data URL and stores it as a new signature file; the stored path.
std::string UnterschriftSpeichern(const std::string& uploadsDir, const std::string& art, int64_t id,
                                  const std::string& dataURL);

// The proof PDFs (A4, Helvetica in Windows-1252); the bytes of the PDF.
std::string StundennachweisPDF(const std::vector<Entry>& eintraege, const std::string& betrieb,
                               const std::string& projekt, const std::string& kunde, const std::string& ort,
                               const std::string& zusatz);
std::string BerichtPDF(const std::string& uploadsDir, const Bericht& b, const std::vector<Entry>& eintraege,
                       const NachweisKopf& k);
std::string BautagebuchPDF(const std::string& uploadsDir, const std::vector<Bericht>& berichte,
                           const std::string& betrieb, const std::string& projekt, const std::string& kunde,
                           const std::string& ort, const std::string& zusatz);
std::string AufmassPDF(const std::vector<Aufmass>& aufmasse, const std::string& betrieb, const std::string& projekt,
                       const std::string& kunde, const std::string& ort, const std::string& zusatz);
std::string AbnahmePDF(const std::string& uploadsDir, const Abnahme& a, const std::string& betrieb,
                       const std::string& projekt, const std::string& kunde, const std::string& ort,
                       const std::string& zusatz);
// "04.05.2026", "04.05.2026 14:30 Uhr", "7,50", "1.234.567,89 €", "Std.".
std::string datumDE(const std::string& s);
std::string datumZeitDE(const std::string& s);
std::string stundenDE(double v);
std::string geldDE(double v);
std::string einheitKurz(const std::string& code);

// The delivery note's net value at the article prices valid now for the
// customer and project; 0 when its lines cannot be read.
double DeliveryNoteNet(const db::DB& db, int64_t deliveryNoteID, int64_t customerID, int64_t projectID);

// The condition of the project list (status, search, businesses) with its values.
std::pair<std::string, db::Params> listPageWhere(const ListQuery& q);

// The proposed next number; changes nothing.
std::string PeekNextProjectNumber(const db::DB& db);
// The highest number of the form prefix + digits, 0 when none.
int64_t maxExistingProjectNumber(db::Session& q, const std::string& prefix);
void validate(const ProjectInput& in);

// A stored project date as year-month-day text: trimmed and cut to its
// first ten characters; empty for NULL.
std::string normalizeProjectDate(const db::Value& v);
// A stored date-time as text, unchanged; empty for NULL.
std::string normalizeDateTime(const db::Value& v);
// Exactly year-month-day of a real calendar date.
bool validISODate(const std::string& s);
// The code of a German state (trimmed, upper case), else "".
std::string einsatzland(const std::string& s);
// Company name, else first and last name, trimmed.
std::string projectCustomerDisplay(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                   const std::optional<std::string>& last);

// Billing of open entries: the condition of an entry that no existing
// document reserves; alias is "" or "e.".
std::string nichtReserviertBedingung(const std::string& alias);
bool HasUnbilledEntries(const db::DB& db, int64_t projectID, const std::vector<int64_t>& ids);
// The open entries of the project (of ids when given), locked on MariaDB
// until the caller's transaction ends; entries without a price get one.
std::vector<BillableEntry> LockUnbilledEntries(db::Session& tx, int64_t projectID, const std::vector<int64_t>& ids);

// A line of an offer entry and a material entry (a measurement taken
// over, or a material line) that cover the same bill-of-quantities item or
// the same article: billing both bills the work twice. Both are open, or
// one of them is billed already (on a finalised invoice or a draft of the
// project) and the other is about to be.
struct Doppelerfassung {
  int64_t AngebotEintrag = 0, AngebotZeile = 0, AndererEintrag = 0;
  std::string AngebotTitel, Position, AndererTitel, Einheit, AndereEinheit;
  double AngebotMenge = 0, AndereMenge = 0;
  bool Aufmass = false;  // the material entry came from a measurement
  // 0: both open; 1: the offer's line is billed already; 2: the material
  // entry is. BelegNummer: the document that bills it.
  int Abgerechnet = 0;
  std::string BelegNummer;
  // The form field that carries the choice: "angebot", "aufmass" or "beide"
  // while both are open; "weglassen" or "beide" for one billed already.
  std::string Feld() const {
    return "doppelt_" + std::to_string(AngebotZeile) + "_" + std::to_string(AndererEintrag);
  }
};
// The pairs whose open side is among the open entries of the project (of
// ids when given; both sides when both are open).
std::vector<Doppelerfassung> Doppelerfassungen(const db::DB& db, int64_t projectID, const std::vector<int64_t>& ids);
void ReserveEntries(db::Session& tx, const std::vector<int64_t>& ids, int64_t documentID);
void MarkEntriesBilled(db::Session& tx, const std::vector<int64_t>& ids, int64_t documentID);
// The document reserving the entry: (0, "") when none.
std::pair<int64_t, std::string> Reservierung(const db::DB& db, int64_t entryID);
// Why the project must not be deleted; "" when it may.
std::string LoeschSperre(const db::DB& db, int64_t projectID);
double resolveEntryPriceForBillingTx(db::Session& tx, int64_t projectID, int64_t customerID,
                                     const std::string& entryType, bool isTravel, std::optional<int64_t> variantID,
                                     std::optional<int64_t> rateID, const std::string& entryDate);

// What a project has billed: the net of its finalised invoices and credit
// notes. Neither a cancelled invoice nor its cancellation counts, and a
// down payment only until a finalised final invoice deducts it (which
// bills the whole work). The condition on the documents aliased `alias`,
// and the sum for the project whose id is the SQL expression given.
std::string AbgerechnetBedingung(const std::string& alias);
std::string AbgerechnetNettoSQL(const std::string& projektID);
double AbgerechnetNetto(const db::DB& db, int64_t projectID);

// A project's number and name as a document names it.
struct ProjektKurz {
  int64_t ID = 0;
  std::string Nummer, Name;
  std::optional<int64_t> BetriebID;  // none: the project belongs to no business
};
std::optional<ProjektKurz> ProjektKurzLesen(const db::DB& db, int64_t projectID);
// The project's billable entries not yet billed (income aside) whose
// reserving document, if any, no longer exists: how many, their sum.
struct OffenePosten {
  int64_t Anzahl = 0;
  double Summe = 0;
};
OffenePosten OffeneAbrechenbarePosten(const db::DB& db, int64_t projectID);
// A project a document may be assigned to, with its customer and places:
// the project's own, and the customer's from its first address (billing
// ones first, then the default, then the lowest id).
struct ZuordenbaresProjekt {
  int64_t ID = 0;
  std::string Nummer, Name, Status;
  int64_t CustomerID = 0;
  std::string Firma, Vorname, Nachname;
  std::string ProjektPLZ, ProjektOrt, KundenPLZ, KundenOrt;
};
// The business's projects that are not archived, of the customer when
// customerID > 0; one statement for all projects and their places.
std::vector<ZuordenbaresProjekt> ZuordenbareProjekte(const db::DB& db, int64_t betriebID, int64_t customerID);
// What a document's travel cost falls back to: the project's own travel
// cost (0 when none), its customer and business.
struct ProjektAnfahrt {
  double TravelCost = 0;
  int64_t CustomerID = 0, BetriebID = 0;
};
std::optional<ProjektAnfahrt> ProjektAnfahrtLesen(const db::DB& db, int64_t projectID);
// Whether the project has its own price for the article.
bool HatProjektpreis(const db::DB& db, int64_t projectID, int64_t productID);

}  // namespace kh::projects
