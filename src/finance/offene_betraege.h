#pragma once
// The kept open amounts of all documents at once: filled after the update
// that added them, and compared with the bookings by the consistency check.
#include <cstdint>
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
// stopped. Returns the number of documents written (0 when nothing is due).
int64_t OffeneBetraegeNachtragen(const db::DB& db, int64_t stueck = 200);

// A document whose kept open amount differs from what its bookings say.
struct OffenerBetragAbweichung {
  std::string Art;  // "Beleg" or "Eingangsrechnung"
  int64_t ID = 0;
  std::string Nummer;
  double Gehalten = 0, LautBuchungen = 0;
  std::string Text() const;
};
// Every such document (at most `hoechstens`), read in chunks by id.
std::vector<OffenerBetragAbweichung> OffeneBetraegePruefen(const db::DB& db, size_t hoechstens = 1000);

}  // namespace kh::finance
