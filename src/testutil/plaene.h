#pragma once
// The plan tests' question: does a statement read one of the large tables
// (documents, postings, payments ...) other than by index, as an
// installation years on would have it planned (see statistikHochrechnen)?
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "db/db.h"

namespace kh::testutil {

// Rows i = 1..n of a counting source on either engine (aliased s), for
// fixtures that fill thousands of rows in one statement.
std::string zaehlerSQL(const db::DB& db, int64_t n);
// Two texts joined, in the engine's SQL.
std::string verkettetSQL(const db::DB& db, const std::string& a, const std::string& b);

// Whether the statement begins with one of the words (SELECT, WITH, ...).
bool beginntMitWort(std::string_view sql, std::initializer_list<std::string_view> woerter);

// The names (tables and their aliases) under which the statement reads each
// of the tables given.
std::map<std::string, std::string> namenDerTabellen(const std::string& sql, const std::set<std::string>& tabellen);

// The reads of the tables in the statement's plan that the test refuses, as
// text ("" when there is none): on SQLite a scan of one of them (except one
// in the order the statement asks for, cut by its LIMIT without a sort,
// which reads only the rows it returns); on MariaDB, whose estimates tell,
// a read of more than `hoechstens` of its rows (for a statement with a LIMIT
// the rows the server really read: a range in the index's order that the
// LIMIT cuts short is estimated at the whole range). `erlaubt` may accept a
// read on MariaDB (table, access type, index). With `ausfuehren` every read
// is run and its rows counted (the plan chosen under the statistics given,
// the rows it read in the test's own tables: a small group the scaled
// statistics make look large is no finding, a scan of a table is).
std::string LesenOhneIndex(
    const db::DB& db, const std::string& sql, const db::Params& p, const std::set<std::string>& tabellen,
    int64_t hoechstens = 1000,
    const std::function<bool(const std::string& tabelle, const std::string& art, const std::string& index)>& erlaubt = {},
    bool ausfuehren = false);

// The reads of the tables in the statement that are not the index's alone,
// and any sort, as text ("" when there is none): a page asked by its number
// passes the rows before it in an index that holds what its order and
// filter read, so that it reads no row and sorts nothing for them. SQLite
// tells by its program (no column of the table's own rows read, no
// temporary B-tree), MariaDB by its plan ("Using index" for each read of
// them, neither a file sort nor a temporary table).
std::string NichtAusDemIndex(const db::DB& db, const std::string& sql, const db::Params& p,
                             const std::set<std::string>& tabellen);

}  // namespace kh::testutil
