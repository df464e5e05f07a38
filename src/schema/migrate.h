#pragma once
// The schema update runner: the ledger `schema_migrations`, steps and guards
// of the update scripts, the run itself, its status and its text report, and
// the statement splitter every script runner of the system uses.
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/db.h"
#include "schema/migration.h"

namespace kh::schema {

// The outcome of Migrate or MigrationStatus.
struct MigrationResult {
  std::vector<std::string> Applied;     // executed and recorded "migrate"
  std::vector<std::string> Adopted;     // recorded "uebernommen" (status: would be)
  std::vector<std::string> Pending;     // status only: a run would execute them
  std::vector<std::string> Nachgeholt;  // recorded, structure missing, executed again
  // Status only: their guards could not be read, the database server's disk
  // being full; neither open nor done (the reason in UnlesbarGrund).
  std::vector<std::string> Unlesbar;
  std::string UnlesbarGrund;
  std::vector<std::string> Hinweise;    // hints for the operator
  bool Ledger = false;                  // ledger table exists and holds a row
  std::chrono::nanoseconds Duration{0};
};

// A failure while the scripts were handled. Carries what the run did up to
// the failure, so that the caller can still report it; the message is the
// failure's own.
class MigrationError : public Error {
 public:
  MigrationError(std::string msg, std::exception_ptr cause, MigrationResult result)
      : Error(std::move(msg), std::move(cause)), result_(std::move(result)) {}
  const MigrationResult& result() const { return result_; }

 private:
  MigrationResult result_;
};

// Applies the open update scripts of the source. A failure before any script
// is handled (source, ledger, catalogue) throws kh::Error or db::DBError; a
// failure while handling them throws MigrationError with the result so far.
MigrationResult Migrate(db::DB& db, const MigrationSource& source);

// What Migrate would do, without changing anything.
MigrationResult MigrationStatus(db::DB& db, const MigrationSource& source);

// The text report of a run (every line ends with a line feed).
std::string Format(const MigrationResult& r);

// Splits a script into its statements; trigger bodies and CASE ... END stay
// whole, quotes and comments are respected.
std::vector<std::string> SplitStatements(std::string_view text);

// --- inner operations (exposed for the tests) --------------------------------

// The duration as Format writes it, rounded to whole milliseconds.
std::string formatDuration(std::chrono::nanoseconds d);

// The steps of a script; empty when it has no step markers.
std::vector<Migration> Schritte(const Migration& m);

// A derived guard: the column `column` of `table` exists, or (column empty)
// the table exists.
struct DerivedGuard {
  std::string table;
  std::string column;
};
// The guard derived from the script's first structure change; only
// meaningful for a text with neither steps nor a guard line.
std::optional<DerivedGuard> guardFor(std::string_view sql);

// The query of the text's first guard line, trimmed.
std::optional<std::string> guardLine(std::string_view sql);

// Whether the script has steps, a guard line or a derived guard.
bool mitWaechter(const Migration& m);

// Whether the script's (or step's) guard is fulfilled; throws on a failed check.
bool guardSatisfied(db::DB& db, const Migration& m);

// Tables and columns that the text's statements create.
struct StrukturObjekte {
  std::vector<std::string> tables;
  std::vector<std::pair<std::string, std::string>> columns;  // (table, column)
};
StrukturObjekte strukturObjekte(std::string_view sql);
bool strukturVorhanden(db::DB& db, std::string_view sql);

// Whether a recorded script must run again, and the failure of the check if
// there was one: a guard that cannot be checked counts as needed, a failed
// catalogue look-up of the structure objects as not needed.
struct Nachholbedarf {
  bool needed = false;
  std::exception_ptr error;
};
Nachholbedarf nachzuholen(db::DB& db, const Migration& m);

// Executes one script (its steps, or its statements).
void runMigration(db::DB& db, const Migration& m);

// First command word of a statement, upper-cased ("" when none).
std::string ersterBefehl(std::string_view stmt);
bool isCommentOnly(std::string_view stmt);
// The statement on one line, at most 160 bytes (then " …").
std::string kuerzen(std::string_view stmt);
// The repeatable MariaDB form of a script, for a second run.
std::string wiederholbar(std::string_view sql);
// Whether the text after a BEGIN at position `after` makes it a transaction
// statement rather than the start of a block.
bool isTransactionBegin(std::u32string_view text, size_t after);

bool ledgerVorhanden(db::DB& db);
std::set<std::string> appliedMigrations(db::DB& db);
void recordMigration(db::DB& db, const Migration& m, const std::string& by);

}  // namespace kh::schema
