#pragma once
// Tests only: a full disk for SQLite, injected where the system would say
// so. A VFS over the system's answers every write of a database, log or
// journal file with SQLITE_FULL while it is switched on, as the system's
// writes fail with ENOSPC on a full disk; reads and the shared-memory index
// go on. Connections opened after einrichten() use it.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::testutil::vollplatte {

// Makes the VFS the default one (once per process).
void einrichten();
// Switches the full disk on or off.
void setzen(bool voll);

// Switched on for its lifetime.
struct Voll {
  Voll() { setzen(true); }
  ~Voll() { setzen(false); }
  Voll(const Voll&) = delete;
  Voll& operator=(const Voll&) = delete;
};

// SQLite's temporary folder moved to `ordner` for the object's lifetime:
// SQLite reads TMPDIR once, at its start, so a test that fills the
// temporary folder names it here (the folder SQLite takes first of all).
class SQLiteTempOrdner {
 public:
  explicit SQLiteTempOrdner(const std::filesystem::path& ordner);
  ~SQLiteTempOrdner();
  SQLiteTempOrdner(const SQLiteTempOrdner&) = delete;
  SQLiteTempOrdner& operator=(const SQLiteTempOrdner&) = delete;

 private:
  char* vorher_;
};

// The temporary folder moved to `ordner` (made when missing) for the
// object's lifetime: TMPDIR, and SQLite's own as above.
class TempOrdnerAuf {
 public:
  explicit TempOrdnerAuf(const std::filesystem::path& ordner);
  ~TempOrdnerAuf();
  TempOrdnerAuf(const TempOrdnerAuf&) = delete;
  TempOrdnerAuf& operator=(const TempOrdnerAuf&) = delete;

 private:
  std::optional<std::string> vorher_;
  std::optional<SQLiteTempOrdner> sqlite_;
};

// The same for a MariaDB server, whose disk a test cannot fill: with voll,
// every write of these kinds to these tables is refused with the server's
// own answer to a full disk (error 1021); without, the refusal is gone.
// The triggers are named by the prefix, so that two tests' sets differ.
void mariadbSetzen(const db::DB& db, const std::vector<std::string>& tabellen, bool voll,
                   const std::string& praefix = "t_voll_",
                   std::initializer_list<const char*> schreibarten = {"INSERT", "UPDATE"});

}  // namespace kh::testutil::vollplatte
