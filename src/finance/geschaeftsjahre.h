#pragma once
// The sequence of the installation's fiscal years: which year follows the
// last one, whether the years follow each other without a gap, the year a
// posting dated after the last one creates, and what the books tell the
// user when a year is missing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/ledger.h"

namespace kh::finance {

// A fiscal year that does not exist yet: its name and range (YYYY-MM-DD).
struct GeschaeftsjahrVorschlag {
  std::string Name, StartDate, EndDate;
};

// The refusal of a posting whose date lies in no fiscal year. Its text names
// the missing year; it is a db::NoRows, as the plain lookup's refusal is.
class KeinGeschaeftsjahr : public db::NoRows {
 public:
  explicit KeinGeschaeftsjahr(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The years oldest first, with their dates as YYYY-MM-DD.
std::vector<FiscalYear> GeschaeftsjahreAufsteigend(db::Session& s);
std::vector<FiscalYear> GeschaeftsjahreAufsteigend(const db::DB& db);

// Twelve months from the day after `ende`; named by its year when it lies
// in one ("2027"), else by both years ("2026/2027").
GeschaeftsjahrVorschlag FolgejahrNach(const std::string& ende);
// Whether there is a year and each begins the day after the one before ends.
bool Lueckenlos(const std::vector<FiscalYear>& jahre);
// The year that the first posting dated `datum` creates by itself on the
// day `heute`: the years follow each other without a gap, the date lies in
// the twelve months after the last one, and so does today. A date further
// ahead (a year typed wrong, a posting planned ahead) creates nothing: its
// posting is refused with the year to create. nullopt otherwise.
std::optional<GeschaeftsjahrVorschlag> AutomatischesGeschaeftsjahr(const std::vector<FiscalYear>& jahre,
                                                                   const std::string& datum,
                                                                   const std::string& heute);
// The year that is missing for a date that lies in no year: it begins the
// day after the last year that ends before the date (1 January of the
// date's year when that is more than a year back or there is none) and
// runs twelve months, but not into the next existing year.
GeschaeftsjahrVorschlag FehlendesGeschaeftsjahr(const std::vector<FiscalYear>& jahre, const std::string& datum);
// "für dieses Datum existiert kein Geschäftsjahr – ..." naming that year and
// where to create it.
std::string KeinGeschaeftsjahrText(const std::vector<FiscalYear>& jahre, const std::string& datum);

// Inside a posting's transaction, for a date that lies in no year: creates
// the year AutomatischesGeschaeftsjahr names for today's business day and
// answers its id, leaving the note for the dashboard and, after the commit,
// the audit entry; throws KeinGeschaeftsjahr when there is none to create.
int64_t GeschaeftsjahrFuerErsteBuchungTx(db::Tx& tx, const std::string& datum);

// What the dashboard says about fiscal years on `heute`.
struct GeschaeftsjahrLage {
  // A year the books will need soon (from the first day of the last
  // year's last month) or need now, that nobody has created and that no
  // posting will create by itself.
  std::optional<GeschaeftsjahrVorschlag> Fehlt;
  // The note of a year created by a first posting, once.
  std::string Angelegt;
};
// Reads the situation; with `hinweisNehmen` the note of a created year is
// taken, so that it is shown once.
GeschaeftsjahrLage GeschaeftsjahrLageAm(const db::DB& db, const std::string& heute, bool hinweisNehmen);

// The settings key of the dashboard note ("Name|Von|Bis|Buchungsdatum").
inline constexpr const char* kGeschaeftsjahrAngelegtHinweis = "fiscal_year_auto_created";

}  // namespace kh::finance
