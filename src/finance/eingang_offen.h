#pragma once
// What a supplier document still stands open for, read from the ledger: one
// reader for every list (open items, the bank and PayPal proposals, the
// settling of a liability, the invoice page), so that none of them derives
// it a second way from the invoice's columns.
//
// A document's postings are those whose source it is. A credit note linked
// to the invoice it corrects settles that invoice on the supplier's
// account without money, and a down payment whose payment the final
// invoice carries counts with that final invoice: their postings count with
// the invoice. What the group still holds on the payable, credit less
// debit, is the invoice's open amount when positive, and the refund due on
// its credit note when negative.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/gruppenrechnung.h"

namespace kh::finance {

// The postings that move an incoming invoice's payable: the expense (booked
// against the payable, or paid at once), its input tax, cash discounts with
// their tax correction, and payments. As an SQL IN list.
extern const char* const kVerbindlichkeitsQuellenSQL;
// The postings that open an incoming invoice's payable (its expense side).
extern const char* const kVerbindlichkeitsKopfSQL;

// Condition on a posting under the alias `x`: it counts with the incoming
// document whose id the SQL expression `id` gives (its own, a linked credit
// note's, a carried down payment's).
std::string EingangGruppeSQL(const std::string& id, const std::string& x = "x");
// The open amount of that document on the account of the SQL expression
// `konto`: credit less debit of the live postings of its group, unrounded.
std::string EingangOffenSQL(const std::string& id, const std::string& konto);
// The payable account of the incoming document `id`: the liability account
// its first live header posting stands on (NULL when none).
std::string EingangKontoSQL(const std::string& id);
// Condition: the final invoice under the alias `f` still holds its down
// payments: neither cancelled nor taken back in full by its supplier's
// booked credit notes. A cancelled or credited final invoice gives them
// back for the next final invoice.
std::string EingangSchlussHaeltSQL(const std::string& f);
// Condition: the document `id` is an open item of its own, not one that
// counts with another (a linked credit note, a carried down payment).
std::string EingangEigenerPostenSQL(const std::string& id);

// What the incoming document still stands open for (its kept figure),
// rounded to the cent: Offen what is owed to the supplier for it,
// Zurueck the refund due on it; both 0 when nothing is open or the
// document is not booked.
struct EingangOffenerBetrag {
  double Offen = 0, Zurueck = 0;
};
EingangOffenerBetrag EingangOffen(const db::DB& db, int64_t id);
// What is still to be paid on the incoming document, rounded to the cent:
// the figure of its page and its payment form, its kept figure (a down
// payment booked by its payments holds no payable: what it states less its
// money and what its credit notes took off what was unpaid, the figure its
// SEPA transfer pays).
double EingangNochZuZahlen(const db::DB& db, int64_t id);
// The same inside the transaction that acts on it, read from the bookings
// (the kept figure follows them at the commit).
EingangOffenerBetrag EingangOffenTx(db::Tx& tx, int64_t id);

// What the incoming document under the alias `i` stands open for, as one
// figure: owed to the supplier when positive, the refund due on it when
// negative. A booked document's is kept on it (`open_amount`, written by
// the posting interface in the transaction of every posting and reversal of
// its group); one not booked yet is read from its own columns.
std::string EingangOffenBetragSQL(const std::string& i);

// The check: the figures read from the bookings (see EingangOffen).
EingangOffenerBetrag EingangOffenLautBuchungen(const db::DB& db, int64_t id);
// The group of the incoming document as the one reckoning of a group
// takes it (finance/gruppenrechnung.h): its head (the invoice a linked
// credit note corrects, else the document itself; 0 for none), the facts
// read from the documents and their postings (a down payment a final
// invoice carries with its payments, which that final invoice counts as
// settled before it), and the figures, with the credit notes as they stood
// at the end of the day `bis` (empty: all). Every
// writer that decides by what is owed, taken off or due back asks here, in
// its transaction after the group's lock.
using Eingangsgruppe = GerechneteGruppe;
Eingangsgruppe EingangsgruppeRechnen(db::Session& s, int64_t id, const std::string& bis = "");
Eingangsgruppe EingangsgruppeRechnen(const db::DB& db, int64_t id, const std::string& bis = "");

// Whether postings of the kind move an incoming invoice's payable.
bool EingangsQuelle(const std::string& art);
// Writes the kept figure of the incoming document from its bookings, now.
void EingangOffenNeu(db::Session& s, int64_t id);

// The same reading of many supplier documents at once (a few hundred), each
// from its own group's postings found by index from the ids: its figures,
// the payable account of the group its figure stands for (0 without one)
// and whether it is booked.
struct EingangSaldo {
  EingangOffenerBetrag Betrag;
  int64_t Konto = 0;
  bool Gebucht = false;
  // The group's reckoning counts it (booked, a down payment held, a credit
  // note refunded as it stands): only then is a figure kept for it.
  bool Gerechnet = false;
  // A down payment a live final invoice sets off: its rest stands there.
  bool ImSchluss = false;
  // Its own first live posting of the expense on a liability account and
  // that posting's day, the row an open invoice is listed by (kept as
  // `payable_booking_id` and `payable_date`); 0 and "" without one.
  int64_t Verbindlichkeit = 0;
  std::string VerbindlichkeitTag;
};
std::map<int64_t, EingangSaldo> EingangSaldenLautBuchungen(const db::DB& db, const std::vector<int64_t>& ids);
// Writes the kept figures of the documents that differ from their
// bookings, in the caller's transaction (the fill after the update);
// answers how many differed.
size_t EingangOffenNachtragen(db::Session& s, const std::vector<int64_t>& ids);
// Has the kept figures of the incoming document and of those whose figure
// reads it (its invoice and that one's credit notes, the final invoice that
// carries it, the down payments it carries) written just before the
// transaction commits; at once without a transaction.
void EingangOffenVormerken(db::Session& s, int64_t id);

}  // namespace kh::finance
