#pragma once
// The kept open amounts of all documents at once: filled after the update
// that added them, and compared with the bookings by the consistency check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// The setting that holds how far the fill of the kept open amounts has got:
// "<table>:<last id>" while it runs, "fertig" once every document holds its
// figure.
inline constexpr const char* kOffenerBetragNachtrag = "offener_betrag_nachtrag";

// Writes the kept open amount of every document that an update left
// without one, from its bookings, in chunks of `stueck` documents with a
// transaction each, so that other writers get their turn in between; the
// setting above records each chunk, so an interrupted fill goes on where it
// stopped. Returns the number of documents read (0 when nothing is due);
// the log names how many of them differed and were set.
int64_t OffeneBetraegeNachtragen(const db::DB& db, int64_t stueck = 500);

// Whether the fill above still has documents to do.
bool OffeneBetraegeNachzutragen(const db::DB& db);

// A document whose kept open amount differs from what its bookings say
// (none: the column is empty, or the ledger holds no receivable for it), a
// supplier invoice whose kept posting it is listed by differs from them, a
// supplier document whose state or figures contradict each other, or an
// account whose balance differs from the sum of the kept figures that stand
// on it.
struct OffenerBetragAbweichung {
  std::string Art;  // "Beleg", "Eingangsrechnung" or "Konto"
  int64_t ID = 0;
  std::string Nummer;  // of the document, or the account's number and name
  std::optional<double> Gehalten, LautBuchungen;
  // A supplier invoice whose kept posting it is listed by (and its day)
  // differs from its postings: what is kept and what they say, as text.
  std::string BuchungGehalten, BuchungLaut;
  // A supplier document whose own state contradicts its kept figure (paid,
  // yet open): what contradicts what, as text.
  std::string Widerspruch;
  std::string Text() const;
};
// What the check compared and found (at most `hoechstens` findings listed,
// all counted).
struct OffeneBetraegeBefund {
  std::vector<OffenerBetragAbweichung> Abweichungen;
  int64_t AnzahlAbweichungen = 0;
  int64_t Belege = 0, Eingangsrechnungen = 0, Konten = 0;
};
// The kept figures of all documents against their postings, read a chunk
// of documents at a time from their own postings; then each receivables
// and payables account those figures stand on against its balance in the
// ledger, so that a posting on it outside every document group is named.
OffeneBetraegeBefund OffeneBetraegePruefen(const db::DB& db, size_t hoechstens = 1000);

}  // namespace kh::finance
