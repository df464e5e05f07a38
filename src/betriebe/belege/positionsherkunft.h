#pragma once
// Where a document line came from and what became of it: the one reading of
// the line links (`document_items`.`source_item_id`) that every conversion
// between documents uses. A delivery-note line names the offer line it
// delivers, an invoice line the delivery-note or offer line it bills; so a
// line keeps what was agreed on it (price, discount, rate) on whatever path
// the goods take, and what of a line is delivered or billed is the sum of
// the lines made of it: no conversion takes a line a second time.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The terms a line was agreed on, read from the line it was taken from
// where that one carries prices (its document is no delivery note).
struct Vereinbarung {
  int64_t zeile = 0, beleg = 0;  // the agreeing line and its document
  double preisNetto = 0, preisBrutto = 0, rabattPct = 0, satz = 0, ekNetto = 0;
  std::string kategorie;
};
// Of each of the lines, the agreement of the line it was taken from; lines
// without one are left out.
std::map<int64_t, Vereinbarung> vereinbarungenTx(db::Session& s, const std::vector<int64_t>& zeilen);

// What live invoices (neither cancelled nor a cancellation, the invoice
// `ohne` left out) bill of each of the lines, by the lines made of them.
std::map<int64_t, double> berechnetTx(db::Session& s, const std::vector<int64_t>& zeilen, int64_t ohne = 0);

// A delivery-note line made of a line of the offer.
struct Lieferzeile {
  int64_t zeile = 0, angebotsZeile = 0, lieferschein = 0;
  std::string nummer;
  bool final = false;
  double menge = 0, zurueck = 0;
  double geliefert() const;  // delivered and kept: quantity less returns
};
// The delivery-note lines made of the offer's lines, by note and line.
std::vector<Lieferzeile> lieferzeilenTx(db::Session& s, int64_t angebot);

// The document discount of an offer per VAT rate: its own discount lines,
// or what its head's discount would make of them at finalisation; with the
// net of its other lines at that rate, of which an invoice takes its share.
struct Angebotsrabatt {
  double satz = 0;
  std::string kategorie, name;
  int64_t zeile = 0;    // the offer's discount line; 0 for the head's discount
  double betrag = 0;    // the discount's net, negative
  double basis = 0;     // the net of the offer's other lines at the rate
};
std::vector<Angebotsrabatt> angebotsrabattTx(db::Session& s, int64_t angebot);
// What live invoices other than `ohne` have taken of the offer's document
// discount, per rate (negative net).
std::map<double, double> rabattBerechnetTx(db::Session& s, int64_t angebot, int64_t ohne);

// A discount line an invoice takes of an offer.
struct Rabattanteil {
  double satz = 0, betrag = 0;  // negative net
  std::string kategorie, name;
  int64_t zeile = 0;
};
// The share of the offer's document discount an invoice takes that bills
// `netto` (per rate) of the offer's other lines: in proportion, and the
// whole rest once the invoice completes the offer, so that the parts add
// up to what the offer agreed to the cent.
std::vector<Rabattanteil> rabattAnteileTx(db::Session& s, int64_t angebot, const std::map<double, double>& netto,
                                          bool vollstaendig, int64_t ohne);

}  // namespace kh::betriebe

namespace kh::betriebe {

// A line a conversion writes, with where it came from.
struct Uebernahmezeile {
  std::string typ = "normal", sku, name, kurz, lang, einheit, kategorie;
  int64_t variante = 0, quelleBeleg = 0, quelleZeile = 0, gaebZeile = 0;
  std::string gaebOZ;
  double menge = 0, preisNetto = 0, preisBrutto = 0, rabattPct = 0, rabattBetrag = 0, satz = 0, ekNetto = 0;
  double netto = 0, steuer = 0, brutto = 0;
  db::Value regulaererSatz = db::Null{};
  // The line's amounts from quantity, price, discount and rate.
  void betraegeRechnen();
};
// Appends the line to the document at the position.
void uebernahmeEinfuegenTx(db::Session& s, int64_t beleg, int64_t position, const Uebernahmezeile& z);
// A discount share as the line an invoice takes.
Uebernahmezeile rabattzeile(int64_t angebot, const Rabattanteil& a);

}  // namespace kh::betriebe

namespace kh::betriebe {

// Whether live invoices bill every line of the delivery note (what came
// back counting as done), and if so its status becomes "billed" when it is
// final; true when it was marked.
bool lieferscheinBerechnetMarkierenTx(db::Session& s, int64_t lieferschein);
// The same for every finalised delivery note whose lines the invoice bills.
void lieferscheineAbrechnenTx(db::Session& s, int64_t rechnung);

}  // namespace kh::betriebe

namespace kh::betriebe {

// Whether live invoices bill every line of the offer that has a quantity
// (straight or through its delivery notes; what came back counts as done).
bool angebotVollstaendigTx(db::Session& s, int64_t angebot);

}  // namespace kh::betriebe
