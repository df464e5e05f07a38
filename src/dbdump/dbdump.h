#pragma once
// The SQL dump of a MariaDB database: a script the MariaDB client loads into
// an empty or existing database. Every base table with its CREATE TABLE
// statement and its rows as INSERTs of at most 200 rows, read as one
// consistent snapshot, at time zone '+00:00' so that TIMESTAMP columns load
// back unchanged wherever the script runs.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::dbdump {

// Receives the dump in pieces; throws to stop it.
using Senke = std::function<void(std::string_view)>;

// Throws kh::Error with the German message; what was written stays.
void DumpMariaDB(const db::DB& db, const Senke& senke);
// The dump into a new file (mode 0600); a failed dump removes the file.
void DumpMariaDBInDatei(const db::DB& db, const std::string& pfad);

// The quoted literal of a text ('' with the five escapes).
std::string quoteSQLString(std::string_view s);

// The columns of a table (name, and the type word as the catalogue's
// DATA_TYPE reads it, lower case) and its primary key in key order, read
// from the text of SHOW CREATE TABLE. The dump reads them so, not from the
// catalogue, whose answers need a temporary table on the server's disk.
struct Tabellenspalten {
  std::vector<std::pair<std::string, std::string>> Spalten;
  std::vector<std::string> Schluessel;
};
Tabellenspalten SpaltenAusCreateTable(const std::string& create);

}  // namespace kh::dbdump
