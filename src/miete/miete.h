#pragma once
// Rentals: rental articles with their items and tariffs, availability, the
// period arithmetic of rental units and the billed state of contract lines,
// rental contracts with their derived figures, and the billing lines that
// turn due minus billed units into invoice lines.
//
// Amounts are rounded to cents and quantities to four decimals by plain
// half-away-from-zero rounding (runden), not RoundN. Dates are stored as
// year-month-day texts and compared as texts. Errors are German texts in
// lower case without a final full stop; the pages make sentences of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe {
class DocumentRepository;
}
namespace kh::finance {
class BookingRepository;
}

namespace kh::miete {

// --- helpers -------------------------------------------------------------

// Rounds to the given decimals, halves away from zero.
double runden(double x, int stellen = 2);
// "1.234.567,89 €", "-5,00 €".
std::string geld(double betrag);
// A typed date (year-month-day or day.month.year) as year-month-day; empty
// stays empty. Invalid: "ungültiges Datum \"...\" (TT.MM.JJJJ)".
std::string datum(const std::string& eingabe);
// A stored date as day.month.year; unreadable text unchanged.
std::string DatumDE(const std::string& gespeichert);
std::string heute();
std::string jetzt();
// "3", "2,50".
std::string mengeText(double menge);
inline std::string MengeText(double menge) { return mengeText(menge); }
// The German names of the period units; any other code reads as "day".
std::string EinheitName(const std::string& einheit, double anzahl);
std::string EinheitJe(const std::string& einheit);
// The period units a tariff bills by: "day", "week", "month", "quarter",
// "flat".
const std::vector<std::string>& Einheiten();
bool gueltigeEinheit(const std::string& einheit);
std::string kundeName(const std::string& firma, const std::string& vorname, const std::string& nachname);

// --- period units --------------------------------------------------------

// Days since 1970 of the first ten characters of the trimmed text.
std::optional<int64_t> tag(const std::string& text);
std::string tagText(int64_t tage);
// First day of unit n (counted from 0) and its last day.
int64_t addEinheiten(int64_t start, const std::string& einheit, int64_t n);
int64_t einheitEnde(int64_t start, const std::string& einheit, int64_t n);
// Units begun from the first to the second date, both days included.
int64_t Begonnen(const std::string& von, const std::string& bis, const std::string& einheit);

// --- records -------------------------------------------------------------

struct Belegung {
  int64_t VertragID = 0;
  std::string VertragNummer, Status;
  int64_t KundeID = 0;
  std::string Kunde;
  int64_t PositionID = 0, ArtikelID = 0;
  std::string ArtikelName, Artikelnummer, Inventarnummer;
  double Menge = 0;
  std::string Seit, Bis;
  bool Ueberfaellig = false;
};

struct Bestand {
  double Gesamt = 0, Wartung = 0, Vermietet = 0, Reserviert = 0, Verfuegbar = 0;
  int64_t Ueberfaellig = 0;
};

struct Tarif {
  int64_t ID = 0, ArtikelID = 0;
  std::string Name, Einheit;
  double PreisNetto = 0;
  int64_t Mindest = 1;
  bool Standard = false;
  int64_t Sortierung = 0;
  std::string Text() const;
};

struct Exemplar {
  int64_t ID = 0, ArtikelID = 0;
  std::string Inventarnummer, Seriennummer, Status;
  int64_t AssetID = 0;
  std::string Notizen;
  std::optional<Belegung> Belegt;
  std::string StatusText() const;
};

struct ArtikelEingabe {
  std::string Artikelnummer, Name, Beschreibung;
  int64_t ProductID = 0;
  std::string Fuehrung = "unit";
  double MengeGesamt = 0;
  std::string Einheit = "H87";
  double Kaution = 0, Wiederbeschaffung = 0, Steuersatz = 19;
  int64_t ErloeskontoID = 0;
  bool Aktiv = true;
  std::string Notizen;
  // Checks and normalises in place; throws Invalid with the message.
  void pruefen();
};

struct Artikel {
  int64_t ID = 0, BetriebID = 0;
  std::string Artikelnummer, Name, Beschreibung;
  int64_t ProductID = 0;
  std::string Fuehrung;
  double MengeGesamt = 0;
  std::string Einheit;
  double Kaution = 0, Wiederbeschaffung = 0, Steuersatz = 0;
  int64_t ErloeskontoID = 0;
  bool Aktiv = true;
  std::string Notizen;
  std::vector<Exemplar> Exemplare;
  std::vector<Tarif> Tarife;
  Bestand Stand;
  bool IstMenge() const { return Fuehrung == "quantity"; }
  std::optional<Tarif> StandardTarif() const;
};

struct Position {
  int64_t ID = 0, VertragID = 0, ArtikelID = 0, ExemplarID = 0;
  std::string ArtikelName, Artikelnummer, Inventarnummer, Seriennummer;
  double Menge = 1;
  int64_t TarifID = 0;
  std::string TarifName, Einheit = "day";
  double PreisNetto = 0;
  int64_t Mindest = 1;
  double Steuersatz = 19;
  std::string Beginn, GeplantesEnde, Rueckgabe, RueckgabeNotiz;
  int64_t Sortierung = 0;
  double Abgerechnet = 0;
  std::string AbgerechnetBis;
  double Angefallen = 0, OffenEinheiten = 0;
  std::string EinheitName(double anzahl) const { return miete::EinheitName(Einheit, anzahl); }
  std::string TarifText() const;
  std::string Bezeichnung() const;
};

// Units due up to the cut-off date: whether the result is final (the line
// came back on or before it) and the count.
struct Soll {
  bool Schluss = false;
  double Einheiten = 0;
};
Soll sollEinheiten(const std::string& stichtag, const Position& p);

struct Rechnung {
  int64_t DocumentID = 0;
  std::string Nummer, Status, Datum;
  double Netto = 0;
  bool Schluss = false;
};

struct Lieferschein {
  int64_t ID = 0;
  std::string Nummer, Status;
  bool Gesperrt = false;
};

struct Vertrag {
  int64_t ID = 0, BetriebID = 0;
  std::string Nummer;
  int64_t KundeID = 0;
  std::string Kunde, Status, Beginn, GeplantesEnde, Ende;
  double Kaution = 0;
  std::string KautionStatus, Referenz, Notizen, CreatedAt;
  int64_t CreatedBy = 0;
  std::string Abrechnung = "collective";
  int64_t LieferscheinID = 0;
  std::vector<Position> Positionen;
  std::vector<Rechnung> Rechnungen;
  double OffenNetto = 0;
  bool Ueberfaellig = false;
  double KautionSaldo = 0;
  bool KautionGebucht = false;
  std::optional<miete::Lieferschein> Lieferschein;

  std::string StatusText() const;
  std::string AbrechnungText() const;
  std::string AbrechnungHilfe() const;
  std::string KautionText() const;
  int Offen() const;
  bool Bearbeitbar() const { return Status == "reserved" || Status == "active"; }
  std::string ArtikelText() const;
  std::string AbgerechnetBis() const;
  std::vector<std::string> Rueckgabetage() const;
};

struct Auswahl {
  std::string Wert, Name, Hilfe;
};
const std::vector<Auswahl>& Abrechnungsarten();
const std::vector<Auswahl>& KautionStati();
std::string StatusText(const std::string& key);
std::string AbrechnungText(const std::string& key);
std::string KautionText(const std::string& key);

struct VertragFilter {
  std::string Status;
  int64_t KundeID = 0;
  std::string Suche;
  int64_t ArtikelID = 0;
  std::string Abrechnung;
  bool Ueberfaellig = false, KautionGehalten = false, OffenBetrag = false;
  std::string Von, Bis;
};

// The input of one contract line. PreisNetto absent: the tariff's price.
struct PositionEingabe {
  int64_t ArtikelID = 0, ExemplarID = 0;
  double Menge = 1;
  int64_t TarifID = 0;
  std::optional<double> PreisNetto;
  std::string Beginn, GeplantesEnde;
};

// The header input of a contract.
struct VertragKopf {
  int64_t KundeID = 0;
  std::string Beginn, GeplantesEnde;
  double Kaution = 0;
  std::string KautionStatus, Referenz, Notizen, Abrechnung;
};

// Every availability refusal: its message ends with
// "im gewählten Zeitraum nicht verfügbar"; callers recognise it by type.
class NichtVerfuegbar : public Conflict {
 public:
  explicit NichtVerfuegbar(const std::string& vorn) : Conflict(vorn + " – " + kText) {}
  static constexpr const char* kText = "im gewählten Zeitraum nicht verfügbar";
};

struct Kennzahlen {
  int64_t Reserviert = 0, Ausgegeben = 0, Ueberfaellig = 0, Offen = 0;
  double OffenNetto = 0, Kautionen = 0;
};

struct AbrechnungsZeile {
  miete::Position Position;
  double Einheiten = 0;
  std::string Von, Bis;
  bool Schluss = false;
  double Netto = 0;
  bool Mindest = false;
  std::string Name, Text;
  double Menge = 0;
  std::string Mengencode;
};

// Name and description of the invoice line of one billing line.
std::pair<std::string, std::string> zeilenText(const Vertrag& v, const Position& p, const AbrechnungsZeile& z);

// The result of billing one contract.
struct Ergebnis {
  int64_t DocumentID = 0;
  int Positionen = 0;
  double Netto = 0;
  bool Schluss = false;
};

// The counts behind the contract tabs of a business.
struct Reiterzahlen {
  int64_t Laufend = 0, Reserviert = 0, Ausgegeben = 0, Ueberfaellig = 0, Zurueck = 0, Archiv = 0;
  double OffenNetto = 0;
  int64_t Abrechenbar = 0;
};

// A contract billed on a rental invoice.
struct Vorgangsverweis {
  int64_t ID = 0;
  std::string Nummer;
};

// One invoice holding settlement rows of contracts of a business.
struct Mietrechnung {
  int64_t DocumentID = 0;
  std::string Nummer, Datum, Status;
  int64_t KundeID = 0;
  std::string Kunde;
  double Netto = 0, Brutto = 0, Offen = 0;
  std::vector<Vorgangsverweis> Vorgaenge;
  bool Schluss = false, Entwurf = false;
};

// An upcoming issue ("ausgabe") or return ("rueckgabe").
struct Anstehend {
  std::string Datum, Art;
  miete::Belegung Belegung;
  bool Faellig = false;
};

// The two refusals of billing that callers tell apart.
class AllesAbgerechnet : public Conflict {
 public:
  AllesAbgerechnet() : Conflict("bis zum Stichtag ist alles abgerechnet") {}
};
class MehrAbgerechnet : public Conflict {
 public:
  MehrAbgerechnet()
      : Conflict(
            "es wurde mehr abgerechnet als angefallen ist – bitte die zu hohe Zwischenrechnung stornieren (dann neu "
            "abrechnen) oder eine Gutschrift erstellen") {}
};

// The collective billing schedule and deposit accounts of a business.
struct Einstellungen {
  int64_t BetriebID = 0, KautionKontoID = 0, EinbehaltKontoID = 0;
  std::string Takt = "off";
  int64_t Tag = 1;
  bool Versenden = false;
  std::string LetzterLauf;
};

struct AutomatikErgebnis {
  int Vorgaenge = 0, Entwuerfe = 0, Versendet = 0;
  std::vector<std::string> Hinweise, Fehler;
  std::string Bericht() const;
};

// The completion step of an automatic draft: note, sent, or a throw.
using Abschluss = std::function<std::pair<std::string, bool>(int64_t documentID, int64_t userID)>;

// The intervals of the collective billing and the weekdays, with labels.
const std::vector<Auswahl>& Takte();
const std::vector<Auswahl>& Wochentage();

// The latest schedule date on or before the date, the first after it.
std::string Termin(const std::string& takt, int64_t tagNr, const std::string& datum);
std::string NaechsterTermin(const std::string& takt, int64_t tagNr, const std::string& datum);
std::string vortag(const std::string& datum);
std::string MonatsendeVormonat(const std::string& datum);
// The cut-off of a periodic billing mode before the date, and its label.
std::pair<std::string, std::string> PeriodenendeVorher(const std::string& modus, const std::string& datum);

// Today plus n days, year-month-day.
std::string PlusTage(int tage);

// The process-wide lock of one contract: billing, deposits and delivery
// notes of the same contract never run at once.
// Blocks until the lock is held; it is released with the returned guard.
std::unique_lock<std::mutex> vertragSperren(int64_t vertragID);

// --- deposits ------------------------------------------------------------

// One deposit movement as listed; Storniert also for an offset whose
// payment was deleted on the invoice.
struct KautionBuchung {
  int64_t ID = 0, VertragID = 0;
  std::string Art;
  double Betrag = 0;
  std::string Datum;
  int64_t KontoID = 0;
  std::string Konto;
  int64_t BuchungID = 0;
  std::string Buchungsnummer;
  int64_t ZahlungID = 0, DocumentID = 0;
  std::string Belegnummer, Notiz;
  bool Storniert = false;
  std::string StorniertAm, CreatedAt;

  std::string ArtText() const;
  int Vorzeichen() const { return Art == "received" ? 1 : -1; }
};

struct KautionStand {
  double Erhalten = 0, Zurueck = 0, Verrechnet = 0, Einbehalten = 0, Saldo = 0;
  std::vector<KautionBuchung> Buchungen;
};

// An invoice of the tenant a deposit can be offset against.
struct OffeneRechnung {
  int64_t ID = 0;
  std::string Nummer, Datum;
  double Offen = 0;
  bool ZumVorg = false;
};

// The movement kinds in the order the deposit form offers them.
const std::vector<Auswahl>& KautionArten();

// --- repository ------------------------------------------------------------

class Repository {
 public:
  explicit Repository(const db::DB& db) : DB(db) {}

  // Articles, items, tariffs.
  std::vector<Artikel> ArtikelListe(int64_t betriebID, bool nurAktive, const std::string& stichtag = "") const;
  Artikel ArtikelLaden(int64_t id) const;  // db::NoRows when missing
  // A new article with its first tariff is one save: a refused tariff
  // stores no article.
  int64_t ArtikelSpeichern(int64_t betriebID, int64_t id, ArtikelEingabe in,
                           const std::optional<Tarif>& ersterTarif = std::nullopt) const;
  void ArtikelLoeschen(int64_t id) const;
  std::string NaechsteArtikelnummer(int64_t betriebID) const;
  std::vector<Exemplar> Exemplare(int64_t artikelID) const;
  int64_t ExemplarSpeichern(int64_t artikelID, int64_t id, const std::string& inventarnummer,
                            const std::string& seriennummer, std::string status, int64_t assetID,
                            const std::string& notizen) const;
  void ExemplarLoeschen(int64_t artikelID, int64_t id) const;
  std::vector<Tarif> Tarife(int64_t artikelID) const;
  Tarif TarifLaden(int64_t id) const;  // db::NoRows when missing
  int64_t TarifSpeichern(int64_t artikelID, int64_t id, Tarif t) const;
  void TarifLoeschen(int64_t artikelID, int64_t id) const;

  // Availability.
  std::vector<Belegung> belegungen(int64_t betriebID, int64_t artikelID, int64_t kundeID) const;
  std::vector<Belegung> Unterwegs(int64_t betriebID, int64_t kundeID, bool alle) const;
  struct FreiErgebnis {
    std::vector<Exemplar> Exemplare;
    double Menge = 0;
  };
  // On the caller's session when given, so that a check inside a write
  // sees that write and never waits for the writer it holds.
  FreiErgebnis Frei(const Artikel& a, const std::string& von, const std::string& bis, int64_t ohneVertrag,
                    db::Session* tx = nullptr) const;
  bool exemplarDraussen(int64_t exemplarID, db::Session* tx = nullptr) const;

  // Billed units of a contract line.
  struct Abgerechnet {
    double Einheiten = 0;
    std::string Bis;
  };
  Abgerechnet abgerechnet(int64_t positionID, db::Session* tx = nullptr) const;

  // Contracts.
  std::vector<Vertrag> Vertraege(int64_t betriebID, const VertragFilter& f) const;
  Vertrag VertragLaden(int64_t id, db::Session* tx = nullptr) const;  // db::NoRows when missing
  std::string naechsteNummer(db::Tx& tx, int64_t betriebID, int year) const;
  Kennzahlen Zahlen(int64_t betriebID) const;
  // The businesses with contracts of a customer, ascending.
  std::vector<int64_t> KundenBetriebe(int64_t kundeID) const;
  std::optional<miete::Lieferschein> lieferschein(int64_t documentID) const;

  // The life cycle of a contract. Creation, added lines, issue and every
  // change that moves dates or puts an item back into use check the
  // availability under the one allocation lock of the process.
  int64_t VertragAnlegen(int64_t betriebID, VertragKopf kopf, const std::vector<PositionEingabe>& zeilen,
                         int64_t userID) const;
  void KopfSpeichern(int64_t vertragID, VertragKopf kopf) const;
  int64_t PositionHinzufuegen(int64_t vertragID, PositionEingabe in) const;
  void PositionEntfernen(int64_t vertragID, int64_t positionID) const;
  void Ausgeben(int64_t vertragID, const std::string& datum) const;
  void AusgabeKorrigieren(int64_t vertragID, int64_t positionID, const std::string& datum) const;
  void Zurueckgeben(int64_t vertragID, const std::vector<int64_t>& positionen, const std::string& datum,
                    const std::string& notiz, bool wartung) const;
  void RueckgabeZuruecknehmen(int64_t vertragID, int64_t positionID) const;
  void Stornieren(int64_t vertragID) const;
  void Loeschen(int64_t vertragID) const;
  void StatusFortschreiben(int64_t vertragID) const;
  // The same on the caller's transaction (billing and deposits).
  void StatusFortschreiben(db::Tx& tx, int64_t vertragID) const;

  // Billing into invoice drafts. A new draft, its lines, the settlement
  // rows and the contract's status are one transaction: a refusal or a
  // failure leaves nothing behind.
  Ergebnis Abrechnen(const betriebe::DocumentRepository& docs, int64_t vertragID, const std::string& stichtag,
                     int64_t userID) const;
  Ergebnis abrechnenBis(const betriebe::DocumentRepository& docs, int64_t vertragID, const std::string& stichtag,
                        const std::string& heute, int64_t userID) const;
  Ergebnis AbrechnenInBeleg(const betriebe::DocumentRepository& docs, int64_t vertragID, const std::string& stichtag,
                            int64_t documentID) const;
  struct Sammel {
    std::vector<Ergebnis> Ergebnisse;
    std::vector<std::string> Meldungen;
  };
  Sammel FaelligeAbrechnen(const betriebe::DocumentRepository& docs, int64_t betriebID, const std::string& stichtag,
                           int64_t userID) const;
  Sammel AuswahlAbrechnen(const betriebe::DocumentRepository& docs, int64_t betriebID, const std::vector<int64_t>& ids,
                          const std::string& stichtag, int64_t userID) const;
  // A delivery note of the lines still out (or reserved), linked to the
  // contract; note and link in one transaction.
  int64_t LieferscheinErstellen(const betriebe::DocumentRepository& docs, int64_t vertragID, int64_t userID) const;
  // The handover ("uebergabe") or return ("rueckgabe") protocol of a
  // contract as PDF bytes, with its file name.
  std::pair<std::string, std::string> Protokoll(int64_t vertragID, const std::string& art, const std::string& tag) const;
  // The contract of a document's first settlement row: id 0 when none.
  std::pair<int64_t, std::string> VertragZumBeleg(int64_t documentID) const;
  std::pair<int64_t, std::string> VertragZumLieferschein(int64_t documentID) const;
  std::vector<Vertrag> Abrechenbar(int64_t betriebID, int64_t kundeID) const;
  Reiterzahlen Reiter(int64_t betriebID) const;
  // The rental invoices of a business, newest first; status "open",
  // "paid", "draft" or "cancelled" filters, the search matches number,
  // customer and contract numbers.
  std::vector<Mietrechnung> Mietrechnungen(int64_t betriebID, const std::string& status,
                                           const std::string& suche) const;
  // Issues of reserved and returns of issued lines up to the last date,
  // by date and contract number.
  std::vector<Anstehend> Anstehende(int64_t betriebID, const std::string& bis) const;
  double KautionAusArtikeln(int64_t betriebID, const std::vector<PositionEingabe>& zeilen) const;

  // The deposit account and the revenue account of retained deposits in
  // effect for a business: the stored one, else SKR03 1734 / 2700 or
  // SKR04 3550 / 4830; 0 when none is found.
  int64_t Kautionskonto(int64_t betriebID) const;
  // The account a contract's deposit was received on (its first live
  // receipt's): a refund, a retention or a set-off takes it back from
  // there, whatever account the settings name today; 0 without a receipt.
  int64_t KautionskontoDesVertrags(int64_t vertragID) const;
  int64_t Einbehaltkonto(int64_t betriebID) const;
  int64_t kontoAktiv(const std::string& nummer) const;
  std::string kontoTyp(int64_t kontoID) const;

  // Deposit movements. Each movement is one transaction with its ledger
  // booking or its payment on the invoice and the deposit state it leads
  // to, under the contract's lock and, on MariaDB, its row lock.
  KautionStand Kaution(int64_t vertragID, db::Session* tx = nullptr) const;
  std::pair<bool, double> kautionSaldo(int64_t vertragID) const;
  std::vector<OffeneRechnung> OffeneRechnungen(const Vertrag& v) const;
  int64_t KautionBuchen(finance::BookingRepository* buchungen, const betriebe::DocumentRepository* docs,
                        int64_t vertragID, int64_t userID, const std::string& art, double betrag,
                        const std::string& datumText, int64_t kontoID, int64_t documentID,
                        const std::string& notiz) const;
  void KautionStornieren(finance::BookingRepository* buchungen, const betriebe::DocumentRepository* docs,
                         int64_t vertragID, int64_t kautionID, int64_t userID) const;
  void kautionFortschreiben(int64_t vertragID) const;
  void kautionFortschreiben(db::Tx& tx, int64_t vertragID) const;
  void KautionAbgleichen(int64_t vertragID) const;

  // The collective schedule and the daily automatic billing.
  Einstellungen EinstellungenLaden(int64_t betriebID) const;
  void EinstellungenSpeichern(Einstellungen e) const;
  // The active or returned contracts of the business that bill themselves
  // (weekly, monthly, quarterly, yearly or on return).
  int64_t AutomatischAbzurechnendeVertraege(int64_t betriebID) const;
  AutomatikErgebnis AutomatikLauf(const betriebe::DocumentRepository& docs, const std::string& lauftag,
                                  const Abschluss& abschluss) const;

  // Billing lines and the payment term of rental invoices.
  std::vector<AbrechnungsZeile> Abrechnungszeilen(const Vertrag& v, const std::string& stichtag,
                                                  db::Session* tx = nullptr) const;
  int zahlungsziel(int64_t betriebID, int64_t kundeID) const;

  db::DB DB;

 private:
  void artikelErgaenzen(std::vector<Artikel>& liste, const std::string& stichtag) const;
  void vertragErgaenzen(std::vector<Vertrag>& liste, db::Session* tx) const;
  void automatikBetrieb(const betriebe::DocumentRepository& docs, int64_t betriebID, const std::string& lauftag,
                        const Abschluss& abschluss, AutomatikErgebnis& r) const;
};

}  // namespace kh::miete
