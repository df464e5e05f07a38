#pragma once
// The search indexes of the lists: SQLite keeps the trigrams of the searched
// columns in an FTS5 table (any part of three characters or more), MariaDB
// a FULLTEXT index (the words beginning with the words searched for). Both
// only name candidates; the list keeps its LIKE so that the answer stays the
// one without an index.
#include <optional>
#include <string>

namespace kh::db {

// The text to ask the index with, or none when it cannot help (a search
// shorter than three characters, or on MariaDB a word shorter than that).
// SQLite: the search as one quoted phrase; MariaDB: every word of letters
// and digits as a required prefix.
std::optional<std::string> suchindexAnfrage(bool maria, const std::string& suche);

// Where the index is an FTS5 table `fts` (SQLite) or a FULLTEXT index over
// `spalten` of `tabelle` (MariaDB): the condition that `id` is the id of a
// row of `tabelle` the index names, with one placeholder for the text of
// suchindexAnfrage. `schluessel` is the id column of `tabelle`; an empty
// `tabelle` means the row at hand, which MariaDB then asks directly.
// suchindexZeilen is the statement alone that gives those ids, for a
// union of several indexes (not with an empty `tabelle`).
std::string suchindexZeilen(bool maria, const std::string& fts, const std::string& tabelle, const std::string& spalten,
                            const std::string& schluessel = "`id`");
std::string suchindexIn(bool maria, const std::string& id, const std::string& fts, const std::string& tabelle,
                        const std::string& spalten, const std::string& schluessel = "`id`");

}  // namespace kh::db
