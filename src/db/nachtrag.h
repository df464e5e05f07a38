#pragma once
// What a run could not write into its history because the database took no
// writes (a full disk, a lost connection): the end of a backup run, the
// result of a shop sync or of a mailbox fetch. Kept in a file of that
// database as well as in the process: a run of a process that ends before
// the database takes writes again (the cron command) stands in its history
// all the same, written by the next process that opens the file (the server
// at its start, the next command) or by the waiting retries of a process
// still running. The file is given its whole size when opened, so that it is
// written in place on the full disk; processes of one database share it
// under a lock. Each kind of entry names the writer it is written by; the
// file holds data only, never what to run.
#include <cstddef>
#include <functional>
#include <string>

#include <boost/json/object.hpp>

#include "db/db.h"

namespace kh::db {

// Writes one kept entry of its kind into the database (each kind keeps an
// entry from overwriting what a later run wrote); throws the database's
// error, or a kh::Error of the kind Invalid for an entry it cannot read
// (which is then dropped, named in the log).
using Nachtragsschreiber = std::function<void(const DB&, const boost::json::object&)>;

// Registers the writer of a kind (again: replaced). Every kind registers
// before the file is read at the start of a process.
void NachtragsartAnmelden(const std::string& art, Nachtragsschreiber schreiber);

// Opens (or makes) the file; failures are logged, the entries are then held
// in the process only.
void NachtragsdateiOeffnen(const std::string& pfad);
// Closes it; later entries are held in the process only.
void NachtragsdateiSchliessen();
// Writes the kept entries into the database, each once; answers how many
// still wait (entries of a kind this process knows no writer for wait for
// one that does). Throws kh::Error when the database takes none of them.
size_t NachtraegeSchreiben(const DB& db);

// Keeps an entry that the database did not take: in the file when it is
// open, else in this process under `schluessel` (a second entry of the same
// key replaces the first), and tries it again with the clean-ups that wait
// (db/lauf.h). The writer of `art` must be registered. Never throws; what
// cannot be kept is logged.
void NachtragVormerken(const DB& db, const std::string& art, const boost::json::object& daten,
                       const std::string& schluessel);

}  // namespace kh::db
