#pragma once
// The periods whose advance VAT return is closed or filed, and the one rule
// for a correction dated into one. A return saved as final or submitted
// stays as it was filed: a write-off, a credit note, a cancellation, a
// recurring booking or a bank line dated inside it would change it
// behind the filing. Each such door asks here; it refuses the date by
// name ("Zeitraum bereits an das Finanzamt gemeldet"), as the hand
// booking does, or (where the day is a fact of the bank, a cash discount
// beside its payment) takes the first open day and says so.
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "db/db.h"

namespace kh::finance {

inline constexpr const char* kZeitraumGemeldet = "Zeitraum bereits an das Finanzamt gemeldet";

// A filed period of a business: its label ("04/2027", "Q2/2027", "2027")
// and its first and last day.
struct GemeldeterZeitraum {
  std::string Label, Von, Bis;
};

// The closed or filed period of the business's return that covers the day
// (YYYY-MM-DD); none when the day's period is open. A return once
// submitted stays filed also after a later draft of its period. The
// monthly return before the quarterly and the annual one.
std::optional<GemeldeterZeitraum> GemeldeterZeitraumAm(db::Session& s, int64_t betriebID, const std::string& datum);
std::optional<GemeldeterZeitraum> GemeldeterZeitraumAm(const db::DB& db, int64_t betriebID, const std::string& datum);

// The first day on or after `datum` that no closed or filed period covers.
std::string ErsterOffenerTag(db::Session& s, int64_t betriebID, const std::string& datum);

// The refusal of a correction dated into a filed period; its text begins
// with kZeitraumGemeldet and names the period and the first open day.
class ZeitraumGemeldet : public Conflict {
 public:
  ZeitraumGemeldet(const GemeldeterZeitraum& z, const std::string& was, const std::string& datum,
                   const std::string& ersterOffenerTag);
  GemeldeterZeitraum Zeitraum;
  std::string ErsterOffenerTag;
};

// Refuses (ZeitraumGemeldet) `was` ("die Ausbuchung", "die Gutschrift" …)
// dated on a day of a closed or filed period of the business.
void ZeitraumOffenPruefen(db::Session& s, int64_t betriebID, const std::string& datum, const std::string& was);

// The day a correction that must not be refused is posted on: `datum`
// when its period is open, else the first open day after it; `hinweis`
// then receives the text that says so.
std::string OffenerBuchungstag(db::Session& s, int64_t betriebID, const std::string& datum, const std::string& was,
                               std::string& hinweis);

}  // namespace kh::finance
