#pragma once
// The spreadsheet export of the subscriptions of one business: a chosen set
// of sheets (subscriptions, shipping and customer lists, products,
// categories, billed and open periods, history, key figures) built in
// memory from a fixed number of queries and written as one .ods file.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/db.h"
#include "odswriter/odswriter.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

struct ExportOptionen {
  int64_t BetriebID = 0;
  std::vector<std::string> Blaetter, Spalten, Status;
  std::vector<int64_t> Produkte, Kategorien, Kunden;
  std::vector<std::string> Zahlungsarten, Trigger, Rhythmen;
  std::string AutoRenew, EigenerPreis;
  std::string BeginnVon, BeginnBis, BestelltVon, BestelltBis, AbgerechnetVon, AbgerechnetBis, EndeVon, EndeBis,
      GekuendigtVon, GekuendigtBis;
  bool NurOffeneZeitraeume = false, NurOffenePosten = false, NurFaellig = false;
  std::string Suche, Stichtag, ProduktStatus, Gruppierung, Anschrift;
  bool BlattJeProdukt = false, NurMitEmail = false;
  std::string VersandZeile, VersandSortierung;
  bool VersandLaufend = false, VersandJeProdukt = false;
  std::string LeistungVon, LeistungBis;
  std::vector<std::string> Belegstatus;
  std::string VerlaufVon, VerlaufBis;
};

// One cell: text, whole number, number, number with fixed decimals, date.
using ExportWert = std::variant<std::string, int64_t, double, odswriter::Decimal, odswriter::Date, odswriter::Zeitpunkt>;

struct ExportBlatt {
  std::string Name;
  std::vector<std::string> Kopf;
  std::vector<double> Breiten;
  std::vector<std::vector<ExportWert>> Zeilen;
};

struct ExportBlattArt {
  std::string Key, Titel, Beschreibung;
};
// The sheet kinds in the order of the file.
const std::vector<ExportBlattArt>& ExportBlaetter();

struct ExportSpaltengruppe {
  std::string Key, Titel;
};
const std::vector<ExportSpaltengruppe>& ExportSpaltengruppen();

// The chosen sheets of the business's subscriptions; reads only.
std::vector<ExportBlatt> BaueExport(const db::DB& db, const ExportOptionen& opt);
// The bytes of the .ods file of the sheets.
std::string SchreibeODS(const std::vector<ExportBlatt>& blaetter);

// --- the working data of one run (shared by the sheet builders) -----------------

struct anschrift {
  std::string Firma, Vorname, Nachname, Strasse, Hausnummer, PLZ, Ort, Bundesland, Land, Telefon;
};

struct exportAbo {
  int64_t ID = 0, KundeID = 0, ProduktID = 0, KategorieID = 0;
  std::string Nummer, Status, Bestellt, Beginn, AbgerechnetBis, TermEnd, GekuendigtAm, KuendigungWirksam, Angelegt;
  std::string RhythmusAbo, Zahlungsart, Trigger, Vorlauf, Notiz;
  double Menge = 0;
  std::optional<double> PreisAbo;
  bool AutoRenew = false;
  std::string PNr, PName, PTyp, PRhythmus, KatName;
  double PPreis = 0, PSteuer = 0;
  int64_t PDauer = 0;
  bool PAktiv = false, PNichtVerlaengerbar = false;
  std::string KNr, KTyp, KAnrede, KTitel, KVorname, KNachname, KFirma, KEmail, KRechnungsEmail, KTelefon, KMobil,
      KUstID;
  std::string key;
  PeriodSpec spec;
  double einzelNetto = 0, zeitraumNetto = 0, monatswert = 0;
  std::string laufzeitende;
  std::vector<OpenPeriodItem> offeneZeitraeume;
  int64_t rechnungen = 0;
  double abgerechnetNetto = 0;
  std::string letzteRechnung, letztesRechnungsDat, letzterStatus;
  double offenePosten = 0;

  std::string kundenname() const;
  bool laufend() const;
  bool umsatzwirksam() const;
  bool laufendAm(const std::string& tag) const;
};

struct exportDaten {
  const db::DB& db;
  ExportOptionen opt;
  std::vector<std::shared_ptr<exportAbo>> alle, abos;
  std::map<std::string, std::string> zahlarten;
  std::optional<std::map<int64_t, std::map<std::string, anschrift>>> anschriften;
  std::string stichtag;

  void ladeAbos();
  void ergaenzeAbrechnung();
  void filtern();
  void ladeAnschriften();
  anschrift anschriftVon(int64_t kundeID, const std::string& art) const;
  std::string zahlartText(const std::string& key) const;

  ExportBlatt blattAbos();
  std::vector<ExportBlatt> blaetterKunden();
  std::vector<ExportBlatt> blaetterVersand();
  ExportBlatt blattProdukte();
  ExportBlatt blattKategorien();
  ExportBlatt blattRechnungen();
  ExportBlatt blattOffen();
  ExportBlatt blattVerlauf();
  ExportBlatt blattKennzahlen();
};

// The begun and unbilled periods of a subscription up to `tag`, from its
// calendar and its billed periods (those whose invoice stands).
std::vector<OpenPeriodItem> offeneZeitraeumeAus(const std::string& start, const std::string& key,
                                                const std::string& vorlauf, const std::string& termEnd,
                                                const std::string& endDate, bool verlaengern,
                                                const std::vector<Period>& abgerechnet, const std::string& tag);

// The calendar of a subscription as the open periods need it, read from the
// columns kKalenderSpalten (subscription s, product p) from column `ab` on,
// so that a caller reads many subscriptions in one statement.
struct Kalender {
  std::string Start, Key, TermEnd, EndDate, Frist;
  bool Verlaengern = false;
  std::vector<OpenPeriodItem> Offen(const std::vector<Period>& abgerechnet, const std::string& tag) const;
};
extern const char* const kKalenderSpalten;
Kalender kalenderAus(const db::Row& r, size_t ab);

// What one billing reads of the subscription and its product: the columns
// kAboStandSpalten (subscription s, product p), read by aboStandAus from
// column `ab` on, so that the automatic run reads them for many
// subscriptions in one statement.
struct AboStand {
  int64_t BetriebID = 0, CustomerID = 0, ProductID = 0;
  std::optional<double> EigenerPreis;
  double Menge = 1;
  std::string Zahlart, Nummer, EigenerKey, Status, TermEnd;
  std::string ProduktName, ArtikelNr, Kurztext, ProduktKey;
  double ProduktPreis = 0, Steuersatz = 0;
  int64_t Dauer = 0;
};
extern const char* const kAboStandSpalten;
constexpr size_t kAboStandSpaltenZahl = 18;
AboStand aboStandAus(const db::Row& r, size_t ab);

// billPeriod with the stand already read; the read under the row lock
// confirms it, and a changed subscription or product is computed anew.
// `wiederOffen`: a further period sends an active subscription back to
// "offen", in the same update as the end date.
std::optional<BillResult> billPeriodMitStand(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                             AboStand a, int64_t id, const std::string& von, const std::string& bis,
                                             int64_t userID, int64_t target, std::optional<double> preis,
                                             const ImAbrechnungsschritt& imSchritt, bool wiederOffen = false);

// Shared cell and text functions of the sheets.
std::string datumZeit(const db::Value& v);
bool imBereich(const std::string& wert, const std::string& von, const std::string& bis);
std::string startregelText(const std::string& regel, int64_t tag, bool tagGesetzt);
std::string briefanrede(const std::string& typ, const std::string& anrede, const std::string& titel,
                        const std::string& nachname);
std::string statusText(const std::string& status);
std::string triggerText(const std::string& trigger);
std::string vorlaufText(const std::string& vorlauf);
ExportWert datum(const std::string& text);
// A moment ("2026-03-01 10:15") as a date cell with its time; empty stays empty.
ExportWert zeitpunkt(const std::string& text);
ExportWert betrag(double x);
ExportWert menge(double x);
std::string jaNein(bool b);
bool enthaeltText(const std::vector<std::string>& liste, const std::string& wert);
bool enthaeltZahl(const std::vector<int64_t>& liste, int64_t wert);
void eindeutigeBlattnamen(std::vector<ExportBlatt>& blaetter);
// The recipient lines of a shipping row.
std::pair<std::string, std::string> versandEmpfaenger(const exportAbo& a, const anschrift& an);

}  // namespace kh::subscriptions
