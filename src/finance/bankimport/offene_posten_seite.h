#pragma once
// The open items as the open-items page and its PDF show them: filtered,
// counted and totalled in SQL over the businesses a user may see, and
// bounded, so that a large ledger never stands in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/offene_posten.h"

namespace kh::finance {

struct OffenePostenAbfrage {
  std::string Q, DateFrom, DateTo;  // dates "YYYY-MM-DD", inclusive
  std::optional<double> AmountMin, AmountMax;
  // nullopt: every business; otherwise only these (none when empty).
  std::optional<std::vector<int64_t>> Betriebe;
  int64_t Limit = 500;  // rows returned at most; count and total cover all
  int64_t Offset = 0;   // rows skipped before them (a later page)
  // The receivables go on from a row's place in their order (due date,
  // then id) instead of skipping every row before it: `Nach` the rows
  // after that row, `Vor` those before it (the page before, read
  // backwards and handed back in order); Offset then skips rows from that
  // place on (a page a few pages away). An empty due date is a row without.
  struct Stelle {
    std::string Faellig;
    int64_t ID = 0;
  };
  std::optional<Stelle> Nach, Vor;
};

template <class T>
struct OffenePostenSeite {
  std::vector<T> Rows;
  int64_t Count = 0;  // all rows that pass the filters
  double Total = 0;   // their sum, rounded to cents
  // The places of the first and the last row shown, where the list keeps
  // them (the receivables): the next page goes on from them.
  std::optional<OffenePostenAbfrage::Stelle> Erste, Letzte;
};

// One imported payment without a booking.
struct OpenBankItem {
  int64_t ID = 0;
  std::string Source, SourceLabel, Date;
  double Amount = 0;
  std::optional<std::string> Reference, Counterpart, AccountName;
  std::string Link;
};

OffenePostenSeite<OpenReceivable> OffeneForderungenSeite(const db::DB& db, const OffenePostenAbfrage& a);
OffenePostenSeite<OpenLiability> OffeneVerbindlichkeitenSeite(const db::DB& db, const OffenePostenAbfrage& a);
// Bank lines (shared by all businesses), PayPal lines of accounts without a
// business or of an allowed one, SumUp payments of allowed businesses; the
// source "bank", "paypal", "sumup" or empty for all, anything else none.
// Amount bounds test the absolute amount; the total sums signed amounts.
OffenePostenSeite<OpenBankItem> OffeneBankPostenSeite(const db::DB& db, const OffenePostenAbfrage& a,
                                                      const std::string& source);

}  // namespace kh::finance
