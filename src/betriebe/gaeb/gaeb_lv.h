#pragma once
// The bills of quantities a business keeps: a client's GAEB file read in
// and stored with its tree (`gaeb_lvs`, `gaeb_lv_items`), priced, turned
// into an offer and written back as a GAEB file, also from the sales
// documents made from it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "gaeb/gaeb.h"

namespace kh::betriebe {

struct Betrieb;
struct Customer;
struct Document;
class DocumentRepository;

struct GaebPosition;

// One stored bill with what the lists show of it.
struct GaebLV {
  int64_t ID = 0, BetriebID = 0;
  std::optional<int64_t> CustomerID, ProjectID, OfferID;
  std::string Name, Phase, Version, ProjectName, ProjectLabel, LVName, LVLabel, BoQID, BoQXMLID, OwnerName;
  gaeb::Adresse OwnerAddress;
  std::string AwardNo, ContractNo, SiteName, Currency;
  std::vector<gaeb::Stufe> Gliederung;
  std::string Programm, FileName, FilePath, Notes, CreatedAt;
  std::string ExtraXML;  // the file's unread elements by block, as JSON
  std::string CustomerName, ProjektName, ProjektNummer, OfferNumber;
  int64_t Positionen = 0, Bepreist = 0;
  double Summe = 0;
  int64_t NichtAngeboten = 0;

  // "X83 Angebotsaufforderung".
  std::string PhaseName() const;
  // The position figures from the bill's items as `Positionen` reads them:
  // the same as those of `Get`, without reading the items twice.
  void ZahlenAus(const std::vector<GaebPosition>& positionen);
};

// The figures of `GaebLV::ZahlenAus` gathered item by item, for a reader
// that keeps no list of the items.
class GaebZahlen {
 public:
  void zaehlen(const GaebPosition& p);
  void in(GaebLV& lv) const;

 private:
  int64_t positionen_ = 0, bepreist_ = 0, nichtAngeboten_ = 0;
  // Compensated: tens of thousands of totals add up to the same cent as in
  // the grouped query of `Get`.
  double summe_ = 0, rest_ = 0;
};

// One node of a stored bill with its display data.
struct GaebPosition {
  int64_t ID = 0, LVID = 0;
  std::optional<int64_t> ParentID;
  int64_t Sort = 0;
  std::string Art, XMLID, RNoPart, RNoIndex, OZ, Kurztext, Langtext;
  double Menge = 0;
  bool MengeOffen = false;
  std::string Einheit;
  double EP = 0, GP = 0;
  std::string Bedarf;
  bool Pauschal = false, Alternative = false;
  std::string AltGruppe, AltNr;
  double Zuschlag = 0;
  std::vector<gaeb::Bieterangabe> Bieter;
  std::vector<gaeb::Unterbeschreibung> Unter;
  std::string TextXML, ExtraXML, KurzXML;
  std::optional<int64_t> VariantID;
  bool NichtAngeboten = false;
  int Tiefe = 0;
  std::string ArtikelLabel;
  double ArtikelPreis = 0;
  double Aufmass = 0;  // filled by the pages from the measurements
  std::vector<int64_t> AufmassIDs;

  bool IstPosition() const { return Art == "position"; }
  bool Summenwirksam() const;
  // "Bedarfsposition ohne GB · Pauschal" and the like; "" for a plain position.
  std::string ArtLabel() const;
};

// What the price form gives for one position.
struct GaebPreis {
  double EP = 0;
  double Menge = 0;
  int64_t VariantID = 0;
  std::map<std::string, std::string> Bieter;  // mark -> entered text
  std::optional<double> Zuschlag;              // a markup item's rate in percent
};

// One line of a sales document as the GAEB output reads it.
struct BelegPosition {
  int64_t GaebItemID = 0;
  std::string OZ, Name, Beschr, Einheit;
  double Menge = 0, EP = 0, GP = 0;
  // The bill the line's item belongs to (0: no item, or one gone).
  int64_t LVID = 0;
};

// A bill a document's lines come from, for its own GAEB file.
struct BelegLV {
  int64_t ID = 0;
  std::string Name;
};

// A written GAEB file with the phase it was written in and the hints for
// the user.
struct GaebDatei {
  std::string Phase;
  std::string Inhalt;
  std::vector<std::string> Hinweise;
};

// The first of the texts that is not blank, trimmed; "" when all are.
std::string firstNonEmptyStr(const std::vector<std::string>& texte);

// The business as bidder, the customer as owner of a GAEB file.
gaeb::Adresse GaebBieter(const Betrieb* b);
gaeb::Adresse GaebKunde(const Customer* c);

// "Leistungsverzeichnis nicht gefunden".
class GaebLVNichtGefunden : public NotFound {
 public:
  GaebLVNichtGefunden() : NotFound("Leistungsverzeichnis nicht gefunden") {}
};

class GaebRepository {
 public:
  explicit GaebRepository(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Stores the read document as a new bill with all its nodes in one
  // transaction; ids of 0 mean none. Returns the new bill's id.
  int64_t Importieren(int64_t betriebID, const gaeb::Dokument* d, const std::string& name, const std::string& fileName,
                      const std::string& filePath, int64_t customerID, int64_t projectID, int64_t userID) const;
  // The same inside the caller's transaction (which may hold the owner
  // created as customer in the same step).
  int64_t ImportierenTx(db::Tx& tx, int64_t betriebID, const gaeb::Dokument* d, const std::string& name,
                        const std::string& fileName, const std::string& filePath, int64_t customerID,
                        int64_t projectID, int64_t userID) const;
  // The business's bills (of one project when projectID > 0), newest first.
  std::vector<GaebLV> Liste(int64_t betriebID, int64_t projectID) const;
  // Throws GaebLVNichtGefunden for an unknown id.
  GaebLV Get(int64_t id) const;
  // The same without the position figures (left 0): no item is read.
  GaebLV Kopf(int64_t id) const;
  // Every node of the bill in tree order.
  std::vector<GaebPosition> Positionen(int64_t lvID) const;
  // How many nodes the bill has, from the index alone (room for a list of
  // them made once).
  size_t Anzahl(int64_t lvID) const;
  // The same handed to fn one at a time, without a list of them all: fn
  // may take what it keeps out of the record (its texts are not used
  // again) and must not use the database.
  void PositionenJe(int64_t lvID, const std::function<void(GaebPosition&)>& fn) const;
  // The positions only, with what a price form reads of them (quantity and
  // whether it is open, unit price, product, bidder entries); no texts.
  std::vector<GaebPosition> Preisstand(int64_t lvID) const;
  // The document rebuilt from the stored bill, and item id -> node.
  std::pair<gaeb::Dokument, std::map<int64_t, gaeb::Knoten*>> Dokument(const GaebLV& lv) const;
  void Zuordnen(int64_t id, const std::string& name, int64_t customerID, int64_t projectID,
                const std::string& notes) const;
  // Marks positions as not offered (or offered again) in one transaction;
  // returns the rows changed.
  int64_t NichtAnbieten(int64_t lvID, const std::vector<int64_t>& itemIDs, bool nichtAnbieten) const;
  // Deletes the bill and its items after unlinking what points at them.
  void Loeschen(int64_t id) const;

  // Prices, open quantities, articles and bidder answers in one transaction.
  void PreiseSpeichern(int64_t lvID, const std::map<int64_t, GaebPreis>& preise) const;
  // The same with the values asked position by position from the stored
  // state, which the save reads once in its own transaction; none leaves
  // the position as it is.
  void PreiseSpeichern(int64_t lvID,
                       const std::function<std::optional<GaebPreis>(const GaebPosition&)>& eingabe) const;
  // Prices for the positions still without one; returns how many got one.
  int PreiseVorschlagen(const GaebLV& lv) const;

  // An offer draft from the bill's positions, linked to them, in one
  // transaction; returns its id.
  int64_t AngebotAusLV(const DocumentRepository& docs, const Betrieb& b, const GaebLV& lv,
                       const std::vector<int64_t>& auswahl, bool mitBedarf, bool mitAlternativ, int64_t customerID,
                       double steuersatz, int64_t userID) const;

  // The GAEB document of a stored bill with the business as bidder.
  gaeb::Dokument LVAusgabe(const GaebLV& lv, const Betrieb* b, const Customer* c) const;
  // The GAEB document of a sales document in a phase, and hints for the user.
  // A document whose lines come from several bills has a file per bill,
  // each with the lines of its bill: lv names one of them (0: the
  // document's own bill, else the first its lines name). Lines of no bill
  // go with that first file.
  std::pair<gaeb::Dokument, std::vector<std::string>> BelegAusgabe(const kh::betriebe::Document& doc, const Betrieb* b,
                                                                   const Customer* c, const std::string& phase,
                                                                   int64_t lv = 0) const;
  // The bills of the business a document's lines come from, its own first;
  // empty when none.
  std::vector<BelegLV> BelegLVs(const kh::betriebe::Document& doc) const;
  // The export of a stored bill: the phase asked for (81, 83, 84 or 86;
  // anything else 84) in the business's GAEB version, with a hint when a
  // bid has positions without unit price. Failures read "GAEB-Datei konnte
  // nicht erzeugt werden: …".
  GaebDatei LVDatei(const GaebLV& lv, const Betrieb& b, const Customer* c, const std::string& phase) const;
  // The GAEB file of a sales document: an offer as bid (84, or 81 without a
  // bill), an invoice as phase 89, unless 81, 84, 86 or 89 is asked for;
  // other document types are refused.
  GaebDatei BelegDatei(const kh::betriebe::Document& doc, const Betrieb& b, const Customer* c,
                       const std::string& phase, int64_t lv = 0) const;
  // The bill id stored with the document (0 for none) and its lines.
  std::pair<int64_t, std::vector<BelegPosition>> BelegPositionen(int64_t documentID) const;
};

}  // namespace kh::betriebe
