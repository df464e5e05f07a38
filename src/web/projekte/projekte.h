#pragma once
// The project pages: list and form, the project page, the entry forms and
// the actions on rates, notes, documents, prices and billing. The small
// helpers below are shared by every project page.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "httpd/http.h"
#include "projects/projects.h"
#include "tmpl/describe.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// The sentence a user sees for a repository error: cut before the
// database's own words (": sql", ": SQL", ": Error " after the first
// character), always ended with a full stop.
std::string projektLadeFehler(const std::string& fehler);
std::string projektLadeFehler(const std::exception& e);
// The businesses whose projects the user of the request may see.
projects::Betriebsauswahl projektZugriff(Server& s, const httpd::Request& r);
// The project form of the request.
projects::ProjectInput projectValuesFromRequest(httpd::Request& r);
// The stored entry type and travel flag of a posted kind; Invalid
// "ungültiger Eintragstyp" for any other.
std::pair<std::string, bool> canonicalProjectEntryType(const std::string& typ, bool reise);
// The unit price of an entry: the entered one when not 0, else the
// travel cost, the article's price or the rate's; 0 when none is found.
double resolveProjectEntryUnitPrice(Server& s, int64_t projectID, const std::string& entryType, bool isTravel,
                                    int64_t variantID, int64_t rateID, const std::string& entryDate,
                                    double entered);
// The prices of a project on the date of an entry: the travel cost and,
// per enabled rate, its hourly rate on that day and whether that came from
// the customer's dated rate history; Geaendert when any differs from today's.
struct PreiseZumDatum {
  std::string Datum;
  double Anfahrt = 0;
  bool AnfahrtGilt = false, Geaendert = false;
  struct Satz {
    int64_t ID = 0;
    std::string Name;
    double Stundensatz = 0;
    bool AusHistorie = false;
  };
  std::vector<Satz> Saetze;  // empty when the project has no enabled rates
};
// An empty date means today; a project that cannot be loaded gives no prices.
PreiseZumDatum projectPricesForDate(Server& s, int64_t projectID, std::string datum);
// The same for a project and its rates already read; heute: today's date
// as the caller read it for the same page (empty: read here).
PreiseZumDatum projectPricesForDate(Server& s, const projects::Project& p, const std::vector<projects::Rate>& saetze,
                                    std::string datum, std::string_view heute = {});
// The income rule of a posted entry: an income is one lump sum of the
// posted amount at cents; every other kind passes unchanged.
void applyIncomeEntry(const std::string& typ, double betrag, std::string& einheit, double& menge, double& preis);
// The open billable entries that came from the project's change-order
// offers: what the final invoice of a fixed-price project bills.
std::vector<int64_t> offeneNachtragsPositionen(Server& s, int64_t projectID);
// The tax rates valid today for a project of the business; bekannt:
// whether the current value is one.
tmpl::List steuersatzAuswahl(Server& s, int64_t betrieb, double aktuell, bool& bekannt);
// "04.05.2026" of a year-month-day text; other texts unchanged.
std::string datumDE(const std::string& iso);

// An entry as a row of the project page: what the row shows and may do.
// A record with fields instead of a map per row, so that a page of
// thousands of entries builds no map and no key for each of them.
struct EintragZeile {
  int64_t ID = 0;
  std::string EntryType;
  bool IsTravel = false;
  std::string TypeLabel, EntryDate, Title, Description;
  double Quantity = 0;
  std::string UnitCode, RateName;
  double UnitPrice = 0, Amount = 0, CostAmount = 0;
  bool Billable = false, Billed = false, InDraft = false;
  int64_t BilledDocumentID = 0;
  std::string BilledDocumentNr;
  bool HasReceipt = false;
  std::string EmployeeName, Zeitspanne;
  bool Approved = false, Selectable = false, Editable = false;
};
BOOST_DESCRIBE_STRUCT(EintragZeile, (),
                      (ID, EntryType, IsTravel, TypeLabel, EntryDate, Title, Description, Quantity, UnitCode, RateName,
                       UnitPrice, Amount, CostAmount, Billable, Billed, InDraft, BilledDocumentID, BilledDocumentNr,
                       HasReceipt, EmployeeName, Zeitspanne, Approved, Selectable, Editable))
EintragZeile eintragZeile(const projects::Entry& e);

// The template values of the shared records.
tmpl::Map projektWerte(const projects::Project& p);
// The row's values and the rest of the entry (the forms and reports).
tmpl::Map eintragWerte(const projects::Entry& e);
tmpl::Map summeWerte(const projects::ProjectSummary& s);
tmpl::Map satzWerte(const projects::Rate& r);

// "/projects/{id}" with an optional query.
std::string projektZiel(int64_t id, const std::string& query = "");

void handleProjectsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectView(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjectEntryNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectEntryEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectEntryCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectEntryUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectEntryDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectEntryReceiptDownload(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjectRateSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectRateToggle(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectRateDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectNoteAdd(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectNoteDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectDocUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectDocDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectDocDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectTravelSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectPriceSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectPriceDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectLoadOffer(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectLoadDeliveryNote(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjectPricesForDate(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjectQuickCreateProduct(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjektAbrechnung(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektMeilensteinNeu(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektMeilensteinLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAbschlag(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektSchlussrechnung(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektStundennachweis(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjektAufgaben(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufgabeNeu(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufgabeUmschalten(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufgabeDetails(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufgabeDateien(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektNotizDateien(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjektAbnahmeDateien(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjektBerichte(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBerichtNeu(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBericht(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBerichtSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBerichtFoto(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBerichtUnterschrift(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBerichtLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBerichtPDF(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBautagebuch(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektBild(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjektAufmass(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufmassNeu(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufmassZeile(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufmassZeileLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufmassUebernehmen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufmassLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAufmassPDF(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjektNachtrag(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAbnahme(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAbnahmeNeu(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAbnahmeUnterschrift(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAbnahmeLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAbnahmePDF(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektVorlagen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAlsVorlage(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektVorlageLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektAuswertung(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektNachkalkulation(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjektLV(Server& s, httpd::Request& r, httpd::Response& w);
void handleProjektLVAufmass(Server& s, httpd::Request& r, httpd::Response& w);

void handleProjectBill(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceBillProjectEntries(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
