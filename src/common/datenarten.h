#pragma once
// The kinds of data kept between requests, each with a mark of its own.

namespace kh {

// The kinds of data that are kept between requests. Each has a mark of its
// own, raised only by a write that changes a row of one of its tables, so
// that the postings and documents of a busy office do not make the kept
// settings, businesses and rights stale. Bits, so that a value read from
// several kinds names all of them. `Sonstige` is everything else
// (documents, postings, payments, the audit log ...): on MariaDB its mark
// is spread over rows that its many writers raise by connection, so that
// they seldom wait on each other; SQLite's mark moves with every commit of
// any kind.
namespace daten {
using Arten = unsigned;
inline constexpr Arten kEinstellungen = 1u << 0;  // settings, stored access data
inline constexpr Arten kBetriebe = 1u << 1;       // businesses and their own tables
inline constexpr Arten kZugriff = 1u << 2;        // users, roles, business access
inline constexpr Arten kSitzungen = 1u << 3;      // sign-in sessions
inline constexpr Arten kKonten = 1u << 4;         // chart of accounts, fiscal years, cost centres, bank accounts, VAT returns
inline constexpr Arten kStammdaten = 1u << 5;     // units, tax rates, customers, their groups, addresses and travel costs, carriers, payment providers
inline constexpr Arten kSonstige = 1u << 6;
// The kinds with a mark of their own, and all.
inline constexpr Arten kBehalten = kEinstellungen | kBetriebe | kZugriff | kSitzungen | kKonten | kStammdaten;
inline constexpr Arten kAlle = kBehalten | kSonstige;
// Number of kinds (bit positions).
inline constexpr unsigned kAnzahl = 7;
}  // namespace daten

}  // namespace kh
