#pragma once
// The export for the tax advisor: DATEV booking batches (outgoing invoices,
// incoming invoices, journal), DATEV master data, the DATEV XML receipt
// archive, the GoBD data export and a protocol, packed into one ZIP. One
// Exporter serves one run at a time; everything it reads comes from the
// database and the uploads folder.
#include <cmath>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betrieb.h"
#include "contacts/contact.h"
#include "db/db.h"

namespace kh::steuerberater {

using Zeit = std::chrono::system_clock::time_point;

// --- selection and result ------------------------------------------------------

struct Auswahl {
  int64_t BetriebID = 0;
  std::string Von, Bis;  // YYYY-MM-DD
  int64_t Berater = 0;
  int64_t Mandant = 0;
  int64_t Kontenlaenge = 0;
  bool Festschreiben = false;
  bool Rechnungsausgang = false;
  bool Rechnungseingang = false;
  bool Journal = false;
  bool JournalOhneRechnungen = false;
  bool JournalOhneBetrieb = false;
  bool Stammdaten = false;
  bool Belege = false;
  bool GoBD = false;
  std::string WJBeginn;      // set by Erzeugen
  std::string Kontenrahmen;  // "03", "04" or empty; set by Erzeugen
  // The fiscal-year starts of the period's booking batches, one per year
  // the period touches; set by Erzeugen.
  std::vector<std::string> WJBeginne;

  // Checks and completes the selection; throws kh::Error with the message.
  void pruefen();
};

// The run's folder of temporary files (large files are written there piece
// by piece instead of being held in memory); removed with everything in it
// when the last result that refers to it goes.
class Arbeitsordner {
 public:
  // A fresh folder below `basis` (empty: the system's temporary folder).
  // Throws kh::Error.
  explicit Arbeitsordner(const std::string& basis);
  ~Arbeitsordner();
  Arbeitsordner(const Arbeitsordner&) = delete;
  Arbeitsordner& operator=(const Arbeitsordner&) = delete;
  std::string datei(const std::string& name) const { return pfad_ + "/" + name; }

 private:
  std::string pfad_;
};

struct Datei {
  std::string Name;
  std::string Inhalt;
  // When set, the bytes stand in this file of the run's work folder and
  // Inhalt is empty.
  std::string Pfad;

  // The bytes, from memory or read from the file. Throws kh::Error.
  std::string bytes() const;
};

struct Ergebnis {
  std::vector<Datei> Dateien;
  std::vector<std::string> Hinweise;
  std::map<std::string, int64_t> Zaehler;
  betriebe::Betrieb Betrieb;
  std::vector<std::string> anschriftUnvollstaendig;

  std::shared_ptr<Arbeitsordner> Ordner;

  void hinweis(std::string text) { Hinweise.push_back(std::move(text)); }
  // One archive of every file, in order. Throws kh::Error.
  std::string ZIP() const;
  // The same archive written into the file `pfad`, the large files read
  // from the work folder in pieces. Throws kh::Error.
  void ZIPSchreiben(const std::string& pfad) const;
};

// --- EXTF file model ---------------------------------------------------------------

struct datevFeld {
  std::string Wert;
  bool Text = false;
};
using datevZeileT = std::vector<datevFeld>;

struct datevKopf {
  int Kategorie = 21;
  std::string Formatname;
  int Formatversion = 13;
  Zeit ErzeugtAm{};
  std::string ExportiertVon;
  int64_t Berater = 0;
  int64_t Mandant = 0;
  std::string WJBeginn;
  int64_t Kontenlaenge = 4;
  std::string DatumVon, DatumBis;
  std::string Bezeichnung;
  bool Festschreiben = false;
  std::string Waehrung = "EUR";
  std::string Kontenrahmen;

  datevZeileT zeile() const;
};

// The data lines are kept as finished text, so that a large batch is held
// once and not as a field list per line.
struct datevDatei {
  datevKopf kopf;
  const std::vector<std::string>* spalten = nullptr;
  std::string zeilenText;
  size_t zeilen = 0;

  void anfuegen(const datevZeileT& felder);
  std::string bytes() const;
};

std::string datevZeile(const datevZeileT& felder);
void datevZeileAnhaengen(std::string& out, const datevZeileT& felder);
// UTF-8 to Windows-1252; what the code page lacks (and invalid bytes) gives "?".
std::string ansi(std::string_view s);
std::string betrag(double x);
std::string betragSigniert(double x);
std::string prozent(double x);
std::string datumTTMM(std::string_view s);
std::string datumTTMMJJJJ(std::string_view s);
std::string datumDE(std::string_view s);
std::string belegfeld(std::string_view s, size_t n);
std::string kuerzen(std::string_view s, size_t n);
// A text of a DATEV text field from outside (a name, a booking text, the
// exporting user): never a formula to a spreadsheet that opens the file
// (ohneFormel, the rule of every delimited file), neutralised before it is
// cut to the field's n characters, so that it keeps DATEV's length.
std::string datevText(std::string_view s, size_t n);
std::string einzeilig(std::string_view s);
std::string kontoNr(std::string_view s, int64_t n);
// Reads YYYY-MM-DD (exactly ten characters, a real calendar day).
bool datumLesen(std::string_view s, int& j, int& m, int& t);

// --- booking rows, tax keys, accounts ---------------------------------------------

struct stapelZeile {
  double Umsatz = 0;
  std::string SollHaben;
  std::string Konto, Gegenkonto, BU;
  std::string Belegdatum, Belegfeld1, Belegfeld2;
  double Skonto = 0;
  std::string Buchungstext, Kost1, Kost2, EUUStID;
  double EUSteuersatz = 0;
  std::string Auftragsnr, Buchungstyp, Leistungsdatum, Faelligkeit;
  bool Generalumkehr = false;
  std::string Land;
  bool Festschreiben = false;
  std::string Beleginfo1Art, Beleginfo1;
  std::string sortDatum;
  int64_t sortID = 0;

  datevZeileT felder() const;
  // The same into a line of 125 fields that is reused from row to row.
  void felderIn(datevZeileT& f) const;
};

enum steuerfall : int {
  steuerfallNormal = 0,
  steuerfallSteuerfrei = 1,
  steuerfall13b = 2,  // § 13b Abs. 1: a service of a supplier from another EU state
  steuerfallIGLieferung = 3,
  steuerfallIGErwerb = 4,
  steuerfallOSS = 5,
  steuerfallDifferenz = 6,
  // § 13b Abs. 2 (construction work, a foreign supplier outside the EU, ...),
  // which DATEV keys apart from the EU services.
  steuerfall13bInland = 7,
};

// Whether the recipient owes the tax of the case (reverse charge, acquisition).
inline bool selbstveranlagung(int fall) {
  return fall == steuerfall13b || fall == steuerfall13bInland || fall == steuerfallIGErwerb;
}

// Rates compare within a hundredth of a percent.
inline bool nahe(double a, double b) { return std::fabs(a - b) <= 0.01; }

// The key that lifts DATEV's automatic on an account for one row: the row
// is booked as it stands, without tax.
inline constexpr const char* kAufhebungAutomatik = "40";

// The case as the protocol names it.
inline const char* steuerfallName(int fall) {
  switch (fall) {
    case steuerfallSteuerfrei: return "steuerfreier Umsatz";
    case steuerfall13b: return "Leistung nach § 13b Abs. 1 UStG";
    case steuerfall13bInland: return "Leistung nach § 13b Abs. 2 UStG";
    case steuerfallIGLieferung: return "steuerfreie innergemeinschaftliche Lieferung";
    case steuerfallIGErwerb: return "innergemeinschaftlicher Erwerb";
    case steuerfallOSS: return "OSS-Umsatz";
    case steuerfallDifferenz: return "Differenzbesteuerung § 25a UStG";
    default: return "Umsatz";
  }
}

struct buErgebnis {
  std::string Schluessel;
  std::string Hinweis;
};

struct konto {
  int64_t ID = 0;
  std::string Nummer, Name, Typ;
  bool Automatik = false;
  std::string FesterBU;
  double Satz = 0;
  std::string Kontenrahmen;
  bool Individuell = false;
};

struct kontenIndex {
  std::map<int64_t, std::shared_ptr<const konto>> nachID;
  std::map<std::string, std::shared_ptr<const konto>> nachNummer;
  int64_t laenge = 4;

  std::shared_ptr<const konto> get(int64_t id) const;
  std::string nummer(int64_t id) const;
  bool personenkonto(std::string_view nummer) const;
};

const std::vector<std::string>& spaltenBuchungsstapel();
const std::vector<std::string>& spaltenDebKred();
const std::vector<std::string>& spaltenKontenbeschriftung();

buErgebnis steuerschluessel(const konto* k, int fall, bool vorsteuer, const std::string& beleg, double satz);
// Where DATEV books the tax of a key (or of an automatic account with a
// rate) in the chart of the run ("03", "04"): the input or output tax
// account of the rate, padded to the account length; empty where the chart
// or the rate is not one of them. The ledger of a business with tax
// accounts of its own posts elsewhere: its rows cannot carry the key.
std::string datevSteuerkonto(const std::string& rahmen, bool vorsteuer, double satz, int64_t laenge);
// The accounts DATEV books a self-assessment key's input and output tax on
// (46, 94, 19, 18), padded; both empty for any other key or chart.
std::pair<std::string, std::string> datevSelbstveranlagungskonten(const std::string& rahmen, const std::string& bu,
                                                                  int64_t laenge);
// Whether DATEV forms an input or output tax itself from a row with this
// key on this account (a tax key, or none on an automatic account with a
// rate).
bool datevBildetSteuer(const std::string& bu, const konto* k);
std::string prozentKurz(double satz);
// The chart as one business sees it: by number its own accounts and the
// shared ones (an own account before a shared one of its number); by id
// every account, so that a posting of no business keeps its numbers.
// Without a business (0) every account by number.
kontenIndex ladeKonten(const db::DB& db, int64_t laenge, int64_t betrieb = 0);
// DATEV forms a key's tax on the contra account of a row between two
// ledger accounts (beside a personal account, on the other one): when the
// account the tax belongs to stands as the row's account, the two change
// places and the side with them. Rows without a key, or with 40, stay.
void schluesselAufsGegenkonto(stapelZeile& s, bool steuerAufKonto, int64_t laenge);
const std::vector<std::string>& standardKontonummern();
std::string kontenrahmenKennung(const db::DB& db);
void sortiereZeilen(std::vector<stapelZeile>& zeilen);

// --- receipts of a run -------------------------------------------------------------

struct ausgangsZeile {
  double Satz = 0, Netto = 0, Steuer = 0, Brutto = 0;
  std::shared_ptr<const konto> Erloes;
  buErgebnis BU;
  int Fall = steuerfallNormal;
  // The row goes net and its tax as the ledger's own posting (the
  // automatic lifted, or the ledger's tax account not DATEV's).
  bool SteuerEigen = false;
};

struct steuerPaar {
  std::string Soll, Haben;
  double Betrag = 0;
  double Satz = 0;
  bool Vorsteuer = false;  // the input tax of the invoice, not a self-assessment
  // An account of the pair is one on which DATEV forms a tax itself (the
  // expense a small business's owed tax stands on): the row is all tax and
  // goes with BU 40.
  bool Automatik = false;
  // An account of the pair is an expense: the tax was not deducted (a
  // small business's self-assessment).
  bool Aufwand = false;
  // The day the ledger posted it, where it is not the receipt's (an
  // incoming invoice's postings of several days in the period).
  std::string Tag;
};

struct ausgangsBeleg {
  betriebe::Document Doc;
  bool Gutschrift = false;
  std::string Debitor, DebitorNr, Kost1, KundeUStID;
  std::vector<ausgangsZeile> Zeilen;
  std::string KundeName, KundeStrasse, KundePLZ, KundeOrt, KundeLand, KundeNr, KundeSteuerNr;
  std::string LandLieferung;
  bool Anzahlung = false;
  // The ledger's output tax of the lines whose automatic is lifted.
  std::vector<steuerPaar> Steuerzeilen;
};

// The incoming invoice as the export reads it from `incoming_invoices`.
struct IncomingInvoice {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string VendorName, VendorVatID, VendorIBAN, VendorBIC, InvoiceNumber, InvoiceDate;
  std::optional<std::string> DueDate, PaymentDate, SkontoDate, ServiceDate, DeliveryDate, ServicePeriodStart,
      ServicePeriodEnd, Reference, PdfPath;
  double SkontoPct = 0, TotalNet = 0, TotalTax = 0, TotalGross = 0;
  std::string Currency;
  double ExchangeRate = 0;
  int64_t ExpenseAccountID = 0, CostCenterID = 0, ContactID = 0;
  std::string ReverseChargeMode;
  double ReverseChargeRate = 0;
  int64_t CancelsInvoiceID = 0;
  std::string Status;
  std::string InvoiceKind;
};

struct IncomingInvoiceItem {
  int64_t ID = 0;
  int64_t Position = 0;
  std::string Description;
  double Quantity = 0, UnitPriceNet = 0, TaxRate = 0, LineNet = 0, LineTax = 0;
  int64_t ExpenseAccountID = 0;
};

struct eingangsZeile {
  double Satz = 0, Netto = 0, Steuer = 0, Brutto = 0;
  std::shared_ptr<const konto> Aufwand;
  buErgebnis BU;
  int Fall = steuerfallNormal;
  // The row goes net and its tax as the ledger's own posting (see
  // ausgangsZeile).
  bool SteuerEigen = false;
  // The rate the key was chosen for (a self-assessment's: its own).
  double BUSatz = 0;
  // A line read from the receipt's postings: the day they stand on and the
  // account against the expense (the supplier's, or the money account of a
  // payment at once or a refund), padded. Empty for a line of the receipt's
  // positions, which stands on the receipt's day against its creditor.
  std::string Tag, Gegenkonto;
};

// A posting of the ledger handed over as it stands (account numbers padded).
struct eingangsBeleg {
  IncomingInvoice II;
  // The positions as the VAT breakdown carries them: a final invoice's
  // fitted to what the down payments set off left, so that the grouped
  // lines, the positions of the XML and of the GoBD tables agree with the
  // ledger.
  std::vector<IncomingInvoiceItem> Items;
  bool Gutschrift = false;
  std::string Kreditor, KreditorNr, Kost1;
  std::optional<contacts::Contact> Kontakt;
  std::string LiefName, LiefUStID;
  std::vector<eingangsZeile> Zeilen;
  double Kurs = 0;
  bool Abrechnung = false;
  std::optional<betriebe::Document> Doc;
  // The self-assessment postings of a receipt whose tax no DATEV key forms:
  // handed over as their own rows, so that the batch still carries the tax.
  std::vector<steuerPaar> Selbstveranlagung;
  // The first day of the period the ledger posted the receipt on (its
  // date when it has no postings): the receipt's place in the batch. Its
  // rows stand on the days of their postings, so that each batch holds
  // what the ledger holds in its period.
  std::string Buchungstag;
  // A supplier's down payment or a credit note on one: booked by its money
  // (payments, refunds), with the input tax of what was paid or came back;
  // its postings go over in the journal, not as a row of the invoice.
  bool Anzahlung = false;
};

double round2(double x);
std::string auftragsnummer(const betriebe::Document& d);
// A receipt of a month whose rows in the incoming batch make DATEV book
// another input tax than the ledger holds for it in that month (DATEV's
// keys form the tax out of the gross amount; the ledger's own rows go as
// they stand).
struct EingangsAbweichung {
  int64_t BetriebID = 0;
  std::string Monat, Beleg;
  double Datev = 0, Journal = 0;
  std::string Text() const;
};
// The incoming batch of each month of each business given (months as
// YYYY-MM) against the input tax its receipts posted in the month. `grenze`
// bounds the list; `anzahl` gets the number of differences.
std::vector<EingangsAbweichung> EingangsstapelGegenJournal(
    const db::DB& db, const std::vector<std::pair<int64_t, std::vector<std::string>>>& monate, size_t grenze,
    size_t* anzahl = nullptr);


// --- the run -----------------------------------------------------------------------

struct gobdBelegTabellen;
struct gobdBuchungen;

class Exporter {
 public:
  Exporter() = default;
  Exporter(db::DB db, std::string uploadsDir) : DB(std::move(db)), UploadsDir(std::move(uploadsDir)) {}

  db::DB DB;
  std::string UploadsDir;
  std::function<std::string(int64_t)> DokumentPDF;  // throws on failure
  std::string ExportiertVon;
  Zeit Zeitpunkt{};
  // Where the run's temporary files go (empty: the system's temporary folder).
  std::string Arbeitsverzeichnis;
  // Rows of the ledger read per query page (0: the default); small values
  // only change how often is read, never the output.
  size_t Seite = 0;

  // Throws kh::Error; on any error no result.
  Ergebnis Erzeugen(Auswahl a);

  // Steps of the run, open for tests.
  std::string wirtschaftsjahrBeginn(const std::string& von) const;
  // The period cut at the fiscal-year boundaries: a booking batch lies
  // within one fiscal year. Days of no fiscal year count to their calendar
  // year, as for wirtschaftsjahrBeginn.
  struct Wirtschaftsjahresabschnitt {
    std::string Von, Bis, WJBeginn;
  };
  std::vector<Wirtschaftsjahresabschnitt> wirtschaftsjahresabschnitte(const std::string& von,
                                                                     const std::string& bis) const;
  std::string protokoll(const betriebe::Betrieb& b, const Ergebnis& e, const Auswahl& a) const;
  datevKopf kopf(int kategorie, const std::string& formatname, int version, const std::string& bezeichnung,
                 const Auswahl& a) const;
  datevDatei buchungsstapel(const std::string& bezeichnung, std::vector<stapelZeile>& zeilen, const Auswahl& a) const;
  std::vector<stapelZeile> rechnungsausgang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                            const Auswahl& a);
  std::vector<stapelZeile> rechnungseingang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                            const Auswahl& a);
  std::vector<stapelZeile> journal(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e, const Auswahl& a);
  // The same rows handed on one by one, by date, as they are made.
  void journalSchreiben(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e, const Auswahl& a,
                        const std::function<void(stapelZeile&&)>& ziel);
  void stammdaten(const betriebe::Betrieb& b, const kontenIndex& k, const std::string& betriebTeil, Ergebnis& e,
                  const Auswahl& a) const;
  void belegeXML(const betriebe::Betrieb& b, const kontenIndex& k, const std::string& betriebTeil,
                 const std::string& zeitraumTeil, Ergebnis& e, const Auswahl& a) const;
  void gobd(const betriebe::Betrieb& b, const kontenIndex& k, const std::string& betriebTeil,
            const std::string& zeitraumTeil, Ergebnis& e, const Auswahl& a) const;
  std::string rechnungXMLAusgang(const betriebe::Betrieb& b, Ergebnis& e, const ausgangsBeleg& r) const;
  std::string rechnungXMLEingang(const betriebe::Betrieb& b, Ergebnis& e, const eingangsBeleg& r) const;
  std::optional<std::string> pdfAusgang(const betriebe::Document& d) const;
  // The stored path of that PDF (made when missing), or nothing.
  std::optional<std::string> pdfPfadAusgang(const betriebe::Document& d) const;
  std::string kostenstelle(int64_t id) const;

  std::vector<ausgangsBeleg> ausgangsBelege;
  std::vector<eingangsBeleg> eingangsBelege;

  Zeit jetzt() const;
  size_t seitenGroesse() const { return Seite > 0 ? Seite : 20000; }

 private:
  // The receipts handed on one by one, in date order, as they are read.
  void ausgangDurchgehen(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e, const Auswahl& a,
                         const std::function<void(ausgangsBeleg&&)>& ziel);
  std::vector<ausgangsBeleg> ladeAusgang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                         const Auswahl& a);
  // The self-billing credit notes as one list first, then the incoming
  // invoices one by one, in date order, as they are read.
  void eingangDurchgehen(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e, const Auswahl& a,
                         const std::function<void(std::vector<eingangsBeleg>&)>& abrechnungenZiel,
                         const std::function<void(eingangsBeleg&&)>& ziel);
  std::vector<eingangsBeleg> ladeEingang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                         const Auswahl& a);
  // The GoBD receipt tables of a run, filled while the receipts are read.
  mutable std::shared_ptr<gobdBelegTabellen> gobdBelege;
  // The GoBD postings table of a run, filled while the journal is read.
  mutable std::shared_ptr<gobdBuchungen> gobdJournal;
  mutable std::map<int64_t, std::string> kostenstellenCache;
};

std::string zeitraumKurz(const Auswahl& a);
std::string dateiSicher(std::string_view s);
// XML escaping of element text and attribute values.
std::string xe(std::string_view s);
std::string xmlZahl(int stellen, double x);
// The GDPdU document type definition the GoBD index refers to.
const std::string& gdpduDTD();

// Loads sales documents with their items, in the order of the ids. Throws.
std::vector<betriebe::Document> dokumenteLaden(const db::DB& db, const std::vector<int64_t>& ids);

}  // namespace kh::steuerberater
