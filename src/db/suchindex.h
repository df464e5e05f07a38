#pragma once
// The search indexes of the lists: SQLite keeps the trigrams of the searched
// columns in an FTS5 table (any part of three characters or more), MariaDB
// a FULLTEXT index (the words beginning with the words searched for). The
// list keeps its LIKE beside them, which can only leave candidates out: the
// answer is the one without an index only where the index names every row
// the LIKE finds. SQLite's trigrams do for a text without "%" and "_" (which
// they take as themselves, the LIKE as wildcards); MariaDB's FULLTEXT does
// not: it misses a part inside a word ("00012" of "ER-100012") and a word
// the LIKE finds across the text's words. A list that must answer as its
// LIKE does takes its hits from the kept parts of its texts instead
// (db/textteile.h).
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
