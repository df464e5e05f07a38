#pragma once
// Whether a database fits the program: the quick check of required tables
// and columns on every start, and the full comparison with a fresh
// installation. Neither changes the database.
#include <string>
#include <vector>

#include "db/db.h"
#include "dbschema/dbschema.h"

namespace kh::pruefung {

// Throws kh::Error naming the first missing table or column.
void ValidateSchema(const db::DB& db);

// Runs a script statement by statement outside any transaction; returns one
// error text per failed statement.
std::vector<std::string> Run(const db::DB& db, const std::string& script);
// Runs the handle's install script; throws when a statement failed.
void Install(const db::DB& db);

struct PruefErgebnis {
  std::vector<dbschema::Diff> abweichungen;
  std::vector<std::string> zusatzTabellen;  // tables a fresh installation does not know
};
PruefErgebnis Pruefen(const db::DB& db);

}  // namespace kh::pruefung
