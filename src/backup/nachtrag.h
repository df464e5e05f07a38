#pragma once
// The ends of backup runs the database did not take (a full disk, a lost
// connection), kept in a file of that database as well as in the process:
// a run of a process that ends before the database takes writes again (the
// cron command) stands in the history all the same, written by the next
// process that opens the file (the server at its start, the next command)
// or by the waiting retries of a process still running. The file is given
// its whole size when opened, so that it is written in place on the full
// disk; processes of one database share it under a lock.
#include <cstddef>
#include <string>

#include "backup/protokoll.h"
#include "db/db.h"

namespace kh::backup {

// Opens (or makes) the file; failures are logged, the entries are then held
// in the process only.
void NachtragsdateiOeffnen(const std::string& pfad);
// Closes it; later entries are held in the process only.
void NachtragsdateiSchliessen();
// Writes the kept entries into the log, each once; answers how many still
// wait. Throws kh::Error when the database takes none of them.
size_t NachtraegeSchreiben(const db::DB& db);

namespace detail {
// Keeps the entry in the file; false without a file or when it cannot be
// written there (logged).
bool NachtragBehalten(const ProtokollEintrag& e);
}  // namespace detail

}  // namespace kh::backup
