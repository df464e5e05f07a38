#pragma once
// Issuing and cancelling labels, and the weights around them.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "anschrift/anschrift.h"
#include "shipping/adapter.h"
#include "shipping/empfaenger.h"
#include "shipping/shipments.h"

namespace kh::shipping {

struct IssueRequest {
  const Connection* Verbindung = nullptr;
  const betriebe::Betrieb* Betrieb = nullptr;
  Address Recipient, Sender;  // an empty sender: the connection's effective one
  Parcel Paket;               // weight 0: the connection's default weight
  std::string Product, ProfileKey, LabelFormat;
  int64_t DocumentID = 0, CustomerID = 0, ContactID = 0, ShopOrderID = 0, CreatedBy = 0;
  std::string Leitcodierung;
  // Only when the document has no label in status "created" yet (checked
  // under the same claim, so two batches over one document make one label).
  bool NurOhneLabel = false;
};

// The document already has a valid label (IssueRequest::NurOhneLabel).
class ErrLabelVorhanden : public Conflict {
 public:
  ErrLabelVorhanden() : Conflict("für diesen Beleg besteht bereits ein Paketschein") {}
};

// A label refused because of the recipient address.
class AnschriftFehler : public Invalid {
 public:
  AnschriftFehler(std::string meldung, bool nichtLeitcodierbar, std::vector<std::string> probleme, Address empfaenger);
  std::string Meldung;
  bool NichtLeitcodierbar = false;
  std::vector<std::string> Probleme;
  Address Empfaenger;
};

// Buys the label, checks it (EtikettMangel), writes its file under a name
// of its own and records the shipment. A label is claimed first (a row in
// shipping_label_claims), so that a second request for the same document
// is refused while one runs; a crash leaves the claim, never a paid label
// unknown here, and the claim is taken as aborted once no process works on
// it (VerwaisteVorgaengeAbschliessen). A label refused writes no shipment.
// An order the carrier registered without a usable label is cancelled
// there, or recorded as an aborted shipment with its numbers where that
// cannot be; the error says which.
Shipment IssueLabel(const Repository& repo, const Kontext& k, const std::filesystem::path& uploads,
                    const IssueRequest& req);
// What became of one request of a batch: the shipment, or what refused it.
struct LabelErgebnis {
  std::optional<Shipment> Sendung;
  std::exception_ptr Fehler;
};
// The labels of many documents in a row, in chunks of at most teil. A
// chunk's documents are claimed in one commit, their labels asked at the
// carrier one after the other, their files brought to disk together and
// the rows completed in one commit, which also claims the next chunk. One
// request's failure stops none of the others; its error is the one
// IssueLabel throws. A crash leaves each label of the chunk recorded with
// its file, or its pending row (also for documents whose carrier was not
// asked yet), or taken back at the carrier. Each call at the carrier gets
// the time k leaves when the batch begins.
// The chunk is one label unless a caller asks for more: each label is then
// stored as soon as the carrier answers, as a single one is, and a batch
// broken off (the program killed, the machine down) leaves at most the one
// label in flight unknown; run again, it makes no second label for one
// stored. A larger chunk shares the waits for the disk among its labels,
// but a crash leaves every label of the chunk fetched so far unrecorded and
// the rest of it pending, to be checked at the carrier by hand.
// kLabelTeil is the number of documents the pages read and check at once.
inline constexpr size_t kLabelTeil = 50;
// nachTeil, when given, is called after each chunk with the results of the
// requests [von, bis), which are final by then; what it throws is logged
// and the batch goes on (the next chunk may be claimed already).
using NachTeil = std::function<void(std::vector<LabelErgebnis>& ergebnisse, size_t von, size_t bis)>;
std::vector<LabelErgebnis> IssueLabels(const Repository& repo, const Kontext& k, const std::filesystem::path& uploads,
                                       const std::vector<IssueRequest>& reqs, size_t teil = 1,
                                       const NachTeil& nachTeil = {});
// Cancels at the carrier and marks the shipment cancelled. The row is
// claimed ("cancelling") before the carrier is asked, so the carrier hears
// of it once; a refused cancellation gives the row back as created.
// Throws the refusal; for a cancelled label "der Paketschein ist bereits storniert".
Shipment CancelShipment(const Repository& repo, const Kontext& k, int64_t shipmentID, int64_t userID);

// How long a label or a cancellation may be on its way: the deadlines the
// pages give them. A claim older than that which no work of this process
// holds is dead.
inline constexpr std::chrono::seconds kLabelFrist{60};
inline constexpr std::chrono::seconds kStornoFrist{30};
// The note of a shipment whose label was being made when its process ended.
inline constexpr const char* kAbgebrochenText =
    "Paketschein-Erstellung abgebrochen (Programm beendet oder keine Antwort in der Frist) – ob der Paketdienst "
    "eine Sendung angelegt hat, ist unbekannt; bitte dort prüfen und den Paketschein erneut erstellen.";

// Where the clean-up of dead claims and cancellations looks: at start
// everything (whatever its age, as nothing runs yet), else the rows of a
// business or of some documents.
struct VorgangsBereich {
  bool BeimStart = false;
  int64_t BetriebID = 0;
  std::vector<int64_t> DocumentIDs;
};
struct VerwaisteVorgaenge {
  int64_t Abgebrochen = 0;     // claims recorded as aborted shipments
  int64_t StornosZurueck = 0;  // cancellations given up: the labels count as created again
};
// Claims that no process works on any more become shipments "error" with
// kAbgebrochenText, so that the document takes a new label and the list
// shows the attempt; cancellations that no process finishes go back to
// "created" (whether the carrier took them is unknown; a new cancellation
// asks again). Nothing without a scope.
VerwaisteVorgaenge VerwaisteVorgaengeAbschliessen(const db::DB& db, const VorgangsBereich& b);

// Why the label bytes are not what was asked for (empty when they are): a
// PDF that opens with at least one page, or ZPL or PNG where the format
// asked for names it. A sound label's format is set from its bytes.
std::string EtikettMangel(const std::string& angefragt, LabelResult& r);

struct LabelDatei {
  std::filesystem::path Pfad;
  std::string Name;  // download name, only [A-Za-z0-9_-] from the tracking number
  bool Vorhanden = false;
};
LabelDatei LabelFile(const Shipment& s, const std::filesystem::path& uploads);

std::pair<Address, anschrift::Ergebnis> BereinigeAnschrift(const Address& a);
std::string AnschriftHinweis(const LabelResult* r);

// ---- address pre-check and address problems ----------------------------

// The connection cannot check addresses before a label; callers fall back
// to the local check.
class ErrKeineVorabpruefung : public Error {
 public:
  ErrKeineVorabpruefung() : Error("diese Schnittstelle kann Anschriften nicht vorab prüfen") {}
};

// What a pre-check gives: the cleaned recipient and its local check on
// every way out, the carrier's judgement when it was asked, and the error
// that stopped it (null when none).
struct AnschriftVorabpruefung {
  std::optional<AnschriftPruefung> Pruefung;
  Address Empfaenger;
  anschrift::Ergebnis Befund;
  std::exception_ptr Fehler;
  // The error is ErrKeineVorabpruefung.
  bool OhneVorabpruefung() const;
  // The error's text; empty without error.
  std::string FehlerText() const;
};

// Cleans the recipient, then asks the connection's carrier to check sender
// and recipient without buying a label.
AnschriftVorabpruefung PruefeAnschrift(const Repository& repo, const Kontext& k, const Connection* c,
                                       const betriebe::Betrieb* b, const std::string& produkt,
                                       const std::string& profil, const Address& empfaenger);
// The connection refuses labels for addresses it cannot route (the two DHL types in mode "streng").
bool IstStrengeLeitcodierung(const Repository& repo, const Connection* c);
// The last address problem of a label attempt; an empty text clears it.
// Longer than 500 characters: the first 499 and "…". Id 0 or less: nothing.
void SetzeBelegAnschriftProblem(const db::DB& db, int64_t documentID, const std::string& text);
// Clears the address problems of the documents, in one statement.
void LoescheBelegAnschriftProbleme(const db::DB& db, const std::vector<int64_t>& documentIDs);
// A corrected recipient, stored as given; none clears it. Id below 1: nothing.
void SetzeBelegVersandanschrift(const db::DB& db, int64_t documentID, const std::optional<Address>& a);

struct BelegAnschriftProblem {
  int64_t DocumentID = 0, BetriebID = 0;
  std::string DocumentNumber, DocumentType, DocumentDate, CustomerName, Issue;
  DocumentRecipient Recipient;  // empty when it cannot be resolved
  Address Vorschlag;            // the recipient after the local clean-up
  anschrift::Ergebnis Befund;
  bool HatVorschlag() const { return !Befund.Korrekturen.empty(); }
};
// Documents with an address problem, not excluded from shipping and
// without a created label: newest first, at most 500. With nurBetriebe
// only those businesses (none: an empty list).
std::vector<BelegAnschriftProblem> BelegeMitAnschriftProblem(const db::DB& db,
                                                             const betriebe::CustomerRepository* kunden,
                                                             const std::vector<int64_t>& betriebe, bool nurBetriebe);
// How many such documents there are (of those businesses when given).
int64_t BelegeMitAnschriftProblemAnzahl(const db::DB& db, const std::optional<std::vector<int64_t>>& betriebe);
// The profile key and product a check or label uses: the given profile
// (else the default one, else the first) when the connection has profiles,
// its product when none is given; without profiles no key and the given
// product, else the settings' product.
std::pair<std::string, std::string> produktFuerPruefung(const std::string& profil, const std::string& produkt,
                                                        const Settings& s);

// kg × 1000 to the nearest whole gram, halves away from zero.
double rundeGramm(double kg);
// "2,5 kg".
std::string KgText(double kg);
// Throws Invalid when the weight is above the maximum of the profile or product.
void pruefeHoechstgewicht(const std::string& profileKey, const std::string& product, const std::vector<Option>& products,
                          double weightKg, const Settings& s);

}  // namespace kh::shipping
