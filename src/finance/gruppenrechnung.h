#pragma once
// The reckoning of a document group, one for both directions: our own
// sales documents and the supplier's documents as we receive them. A
// group is an invoice with its credit notes, or a final invoice with the
// down payments it deducts and the credit notes of each. What each
// document asks, what was paid on it, what a credit note takes off what
// was still unpaid and what it leaves due back, what a down payment
// carries into its final invoice and what a cash discount is on follow
// from the same facts by the same rules on both sides: the purchase side
// is the sales side's mirror, and only the accounts the figures stand on
// differ (revenue and expense, output and input tax, receivable and
// payable).
//
// The function reads nothing: each side gathers its group's facts from
// its own tables and postings (finance/ausgang_offen.h,
// finance/eingang_offen.h) and asks here. A figure a list shows is kept on
// the document as this reckoning gives it, in the transaction of every
// write that changes the group.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kh::finance {

// Whose documents: ours (we are paid), or a supplier's (we pay).
enum class Richtung { Verkauf, Einkauf };

// What an account of a group stands for; each direction names its own.
enum class Gruppenkonto { Erfolg, Steuer, Person, Geld };
// The account's name on that side: "Erlös" / "Aufwand", "Umsatzsteuer" /
// "Vorsteuer", "Forderung" / "Verbindlichkeit", "Geldkonto".
const char* Kontoname(Richtung r, Gruppenkonto k);

enum class Gruppenart { Rechnung, Anzahlung, Schluss, Gutschrift };

// One VAT row of a document: rate, net and tax.
struct Steuerteil {
  double Satz = 0, Netto = 0, Steuer = 0;
};

struct Gruppenbeleg {
  int64_t ID = 0;
  Gruppenart Art = Gruppenart::Rechnung;
  // A credit note: the document it corrects (0: none of the group).
  int64_t Bezug = 0;
  // Its date, YYYY-MM-DD.
  std::string Tag;
  // What it asks of its own before payments and credit notes (a credit
  // note: what it takes), in euros: as the person account holds it where
  // its postings stand there, else as it states it. A final invoice's is
  // what it asks after the down payments it sets off; below zero where
  // they exceed it.
  double Betrag = 0;
  // What its file states it asks (the amount due of an e-invoice, a
  // credit note's amount), where it states it: kept as stated, beside what
  // the ledger holds (a down payment the file counts as paid and the books
  // do not hold yet makes them differ).
  std::optional<double> Angegeben;
  // Its VAT rows (for shares of it).
  std::vector<Steuerteil> Saetze;
  // Booked (finalised) and not cancelled: only such a document counts.
  bool Zaehlt = true;
  // What was written off of it as uncollectable.
  double Ausgebucht = 0;
};

// Money on a document: what settles it (a payment of an invoice, the
// refund of a credit note) above zero, what pays it back below; and a cash
// discount taken with it.
struct Gruppengeld {
  int64_t Beleg = 0;
  std::string Tag;
  double Betrag = 0;
  double Skonto = 0;
  // Money its file counts as settled before it (a down payment's payment
  // that the final invoice carries): owed no more, yet no payment on it in
  // the file's figure, and no payment that would close its cash discount.
  bool Vorab = false;
};

struct Gruppe {
  Richtung Seite = Richtung::Verkauf;
  std::vector<Gruppenbeleg> Belege;
  std::vector<Gruppengeld> Geld;
  // A down payment and the live final invoice that deducts it (the final
  // invoice need not be among the documents): the down payment's unpaid
  // rest stands in that final invoice.
  std::map<int64_t, int64_t> Abzuege;
};

// The figures of one document, in euros, rounded to the cent.
struct Gruppenzahlen {
  // As given.
  double Betrag = 0;
  // What its credit notes take, and of that what they took off what was
  // still unpaid (no money moves for it).
  double Gutgeschrieben = 0, AusRest = 0;
  // Its money net of what it paid back, and the cash discount.
  double Bezahlt = 0, Skonto = 0;
  // Still owed on it; due back on it. The refund of a group stands on the
  // credit notes that made it due, each for what it takes beyond what was
  // unpaid, the oldest first; only what the invoice received beyond its
  // own amount stands on the invoice.
  double Offen = 0, Zurueck = 0;
  // A credit note: what it takes beyond what was unpaid (due back, paid
  // back or not), and what it took off the unpaid rest.
  double Erstattbar = 0;
  // A down payment: what it carries into its final invoice, what was paid
  // less what its credit notes take back of that.
  double Traegt = 0;
  // A final invoice: what its down payments carry.
  double Verrechnet = 0;
  // A down payment a final invoice deducts: its unpaid rest (Offen, what
  // its own payments may still bring) is asked by that final invoice, so
  // no list counts it a second time.
  bool ImSchluss = false;
  // What is still to be paid on it as the files state it (its amount due
  // less its credit notes' as they state them, less the money): the
  // figure its supplier asks, beside Offen, the ledger's.
  double OffenLautBeleg = 0;
  // What a cash discount is on: what it asks less its credit notes, each
  // as its file states it where it does.
  double SkontoBasis = 0;
  // Whether a discount may still be taken: on our own invoices also after
  // a part payment, on a supplier's only while nothing was paid on it.
  bool SkontoZulaessig = false;
};

struct Gruppenstand {
  std::map<int64_t, Gruppenzahlen> Belege;
  // The figures of the document; all zero when the group does not hold it.
  const Gruppenzahlen& von(int64_t id) const;
};

// The group's figures from its facts, with the credit notes as they stood
// at the end of the day `bis` (YYYY-MM-DD; empty: all of them): one dated
// later is left out, so that a payment is judged by what was open on its
// day (a credit note of a later day had not taken its part yet); money
// counts whatever its day, so that nothing is paid twice.
Gruppenstand GruppeRechnen(const Gruppe& g, const std::string& bis = "");

// A group as a side's reader gives it: its head (0 without one), its facts
// as read and its figures.
struct GerechneteGruppe {
  int64_t Kopf = 0;
  Gruppe Fakten;
  Gruppenstand Stand;
  const Gruppenzahlen& von(int64_t id) const { return Stand.von(id); }
};

// The share `teil` of a document of gross `brutto`, rate by rate: each
// row's tax in proportion, the net the rest, so that the shares of several
// parts add up to the share of their sum and the whole is the rows.
std::vector<Steuerteil> SteuerAnteil(const std::vector<Steuerteil>& saetze, double brutto, double teil);
// What one further part takes: the share of everything up to `neu` less
// the share up to `alt` (a refund taking back a credit note's expense and
// tax in its proportions, a down payment's next payment).
std::vector<Steuerteil> SteuerAnteilZwischen(const std::vector<Steuerteil>& saetze, double brutto, double alt,
                                             double neu);

}  // namespace kh::finance
