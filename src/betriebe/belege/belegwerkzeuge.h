#pragma once
// Tools on sales documents beyond editing one line: copying and merging
// lines with their origin texts, the delivery-note references of invoices,
// splitting an invoice among customers and the project entries billed by
// invoice lines.
//
// Every operation that changes documents runs in one transaction of its own
// (or in the repository's, when it carries one) that tests `is_locked` = 0
// inside and ends with the totals recalculation: a failure leaves nothing
// half done.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

class StockRepository;

// --- copying and merging lines ----------------------------------------------------

inline constexpr const char* kAndererBetrieb = "Positionen lassen sich nur innerhalb desselben Betriebs übernehmen";
inline constexpr const char* kKeinePositionGewaehlt = "Keine Position zum Übernehmen ausgewählt.";
inline constexpr const char* kNurRechnungsentwurf = "zusammenfassen lassen sich die Positionen eines Rechnungsentwurfs";
inline constexpr const char* kNichtsZusammenzufassen =
    "es gibt keine gleichen Artikelpositionen, die sich zusammenfassen lassen";

// Copies the chosen lines (all when empty) of the source into the unlocked
// target, after the line anchor (0: at the end). Duplicating a line is the
// call with target = source, that line chosen and as anchor. Returns the ids
// of the new lines; all or nothing.
std::vector<int64_t> PositionenKopieren(const DocumentRepository& r, int64_t ziel, int64_t quelle,
                                        const std::vector<int64_t>& ids, int64_t anker);

// One mergeable line with its merge key.
struct zusammenfassPosition {
  int64_t id = 0, position = 0;
  std::optional<int64_t> variantID, sourceID;
  std::string sku, name, unit, taxCategory, kurz;
  double qty = 0, price = 0, gross = 0, pct = 0, rate = 0;
  std::string schluessel;
};

std::string zusammenfassSchluessel(const zusammenfassPosition& p);
std::vector<zusammenfassPosition> zusammenfassbarePositionen(const DocumentRepository& r, int64_t id);
// How many lines a merge would remove; 0 when the lines cannot be read.
int64_t ZusammenfassbareArtikel(const DocumentRepository& r, int64_t id);
// The same for a document loaded with its lines: only lines that name an
// article merge, so with fewer than two of them the lines are not asked
// again.
int64_t ZusammenfassbareArtikel(const DocumentRepository& r, const Document& d);
// Merges the equal article lines of an invoice draft; returns the number of
// lines removed.
int64_t GleicheArtikelZusammenfassen(const DocumentRepository& r, int64_t id);

// Origin texts of the lines of a loaded invoice with its delivery notes
// (line id → "Aus Lieferschein …"); empty when no line needs one.
std::map<int64_t, std::string> PositionsHerkunft(const Document* d);
std::string HerkunftDerPosition(const Document& d, int64_t itemID);
std::string HerkunftVorText(const std::string& herkunft, const std::string& text);
bool HerkunftImText(const std::string& text);

// --- delivery-note references ------------------------------------------------------

// The references a query of id, number and date yields; empty on any failure.
std::vector<BelegVerweis> belegVerweise(const DocumentRepository& r, const std::string& sql, const db::Params& p);
std::vector<BelegVerweis> LieferscheineZurRechnung(const DocumentRepository& r, int64_t rechnung);
std::vector<BelegVerweis> RechnungenZumLieferschein(const DocumentRepository& r, int64_t lieferschein);
std::string LieferscheinVermerk(const std::vector<BelegVerweis>& v);
// What a delivery note takes out of stock per variant: a finalised one what
// it took, a draft what it lists (it takes that when it is finalised); none
// for another type or a failed read.
std::optional<std::map<int64_t, double>> lieferscheinAbgang(db::Session& s, int64_t quelle);

// --- splitting an invoice among customers ------------------------------------------

struct AufteilungsAnteil {
  int64_t CustomerID = 0;
  double Prozent = 0;
};

inline constexpr int kMaxTeilrechnungen = 10;

std::string anteilText(const std::string& sprache, double prozent);
// Why the invoice cannot be split; empty when it can.
std::string AufteilbarGrund(const Document* d);
// Throws the first refusal of the shares.
void AnteileVorpruefen(const std::vector<AufteilungsAnteil>& anteile, int64_t kundeID);
// The amount divided by the percentages; the last share takes the remainder.
std::vector<double> AnteileVerteilen(const std::vector<double>& prozente, double betrag, int stellen);
struct zeilenBetraege {
  double rabatt = 0, netto = 0, steuer = 0, brutto = 0;
};
zeilenBetraege zeileBerechnen(double menge, double preisNetto, double rabattPct, double satz);

// The warning of a split that is reported together with the ids of the
// group: the split itself exists.
struct AufteilungsErgebnis {
  std::vector<int64_t> IDs;  // the source invoice first
};
// Splits the draft invoice by shares ("preis" divides unit prices, anything
// else quantities); one transaction with the tax schemes of the members,
// their totals and notes.
AufteilungsErgebnis RechnungAufteilen(const DocumentRepository& r, int64_t id,
                                      const std::vector<AufteilungsAnteil>& anteile, const std::string& modus,
                                      int64_t userID);
std::string TeilrechnungsHinweis(const std::vector<Teilrechnung>& mitglieder, int64_t eigene,
                                 const std::string& sprache);
void teilrechnungsHinweiseSetzen(const DocumentRepository& r, const std::vector<int64_t>& ids);
// Fills SplitGroupID, SplitShare and Teilrechnungen of a loaded invoice.
void teilrechnungenLaden(const DocumentRepository& r, Document& d);
bool IstTeilrechnung(const Document& d);
std::string AnteilText(const Document& d);
double TeilrechnungenSumme(const std::vector<Teilrechnung>& t);
std::string TeilrechnungenSummeText(const Document& d);
bool TeilrechnungenVollstaendig(const Document& d);
void teilrechnungenPruefen(Belegpruefung& r, const Document& d);
// The sibling invoices with final numbers, for the e-invoice references.
struct TeilrechnungsVerweis {
  std::string ID, Beschreibung;
};
std::vector<TeilrechnungsVerweis> teilrechnungsVerweise(const Document& d);
// Writes a member's final number into its siblings' notes (on s, errors
// ignored).
void teilrechnungsnummerEintragen(db::Session& s, int64_t gruppe, int64_t id, const std::string& alt,
                                  const std::string& neu);
std::vector<int64_t> TeilrechnungenZumFinalisieren(const DocumentRepository& r, int64_t id);
void FinalisierenVorpruefen(const DocumentRepository& r, int64_t id);

// --- project entries on sales documents ---------------------------------------------

std::vector<int64_t> intsAusAbfrage(db::Session& s, const std::string& sql, const db::Params& p);
std::vector<int64_t> projektPositionenDerZeile(db::Session& s, int64_t zeile);
// Deletes the line's links and releases the entries no other line of the
// document links; returns the released ids.
std::vector<int64_t> projektPositionenFreigeben(db::Session& s, int64_t beleg, int64_t zeile,
                                                const std::vector<int64_t>& eintraege);
// After the cancellation of an invoice: releases its entries and reopens
// their source documents, in one transaction (the Tx form inside the
// cancellation's own). Returns the released ids.
std::vector<int64_t> projektPositionenNachStorno(const db::DB& db, int64_t rechnung);
std::vector<int64_t> projektPositionenNachStornoTx(db::Session& tx, int64_t rechnung);
// A credit note that takes invoice lines back in full: the entries those
// lines billed open again once no other line of the invoice bills them.
std::vector<int64_t> projektPositionenGutgeschriebenTx(db::Session& tx, int64_t rechnung,
                                                       const std::vector<int64_t>& zeilen);
// After finalisation, in one transaction: reserved entries without a link
// become open again (returned), all others billed.
std::vector<int64_t> EintraegeAbrechnenFuerBeleg(const db::DB& db, int64_t beleg);

struct projektLagerStand {
  int64_t variantID = 0, warehouseID = 0;
  double menge = 0;
};
std::vector<projektLagerStand> projektLagerStaende(db::Session& s, int64_t eintrag);
void ProjektMaterialAbgleichenTx(db::Session& tx, const StockRepository* lager, int64_t eintrag, int64_t userID,
                                 bool entnehmen);
void ProjektMaterialAbgleichen(const db::DB& db, const StockRepository* lager, int64_t eintrag, int64_t userID,
                               bool entnehmen);
// Books the provisional stock-out of released entries again; failures are logged.
void projektPositionenWiederVorlaeufig(const DocumentRepository& r, const std::vector<int64_t>& eintraege);
void quellPositionenReservierenTx(db::Session& tx, int64_t rechnung, int64_t quelle, const std::string& typ);

// A document the copy dialog offers lines from.
struct Positionsquelle {
  int64_t ID = 0;
  std::string Art, Nummer, Datum;  // Datum as year-month-day
  std::string Firma, Vorname, Nachname;
  int64_t Positionen = 0;  // lines other than discounts
};
// The business's offers, delivery notes, invoices and self-billing credit
// notes other than `ausser`, whose number, customer company or last name or
// reference contains the lower-case search; newest first, at most 25.
std::vector<Positionsquelle> Positionsquellen(const DocumentRepository& r, int64_t betriebID, int64_t ausser,
                                              const std::string& suche);

}  // namespace kh::betriebe
