#pragma once
// A search by part of a text (a part anywhere in a number or a name) that
// answers what the text's LIKE '%part%' answers, by index on both engines:
// SQLite from the trigram index of the texts (an FTS5 table), MariaDB from
// the texts' kept parts (every suffix of three characters or more, at most
// 40 characters of each, kept by triggers with every write of the texts),
// of which a part anywhere in a text is the beginning of one: a range of
// their key. MariaDB's FULLTEXT index cannot do it: it finds the beginnings
// of words only. The check of the kept parts against the texts and their
// repair are the same for every table that keeps them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::db {

// The texts of one table whose parts are kept. MariaDB: the parts table has
// the columns `part` (VARCHAR(40)), the id column `Schluessel` and `pos`,
// the place where the part begins, plus 256 for each column before its own
// (so one text's parts and another's of the same row stay apart); the
// positions come from `number_part_positions` (1 to 200). SQLite: the FTS5
// table `Trigramme` over the table with the columns `Spalten` among its own.
struct Textteile {
  std::string Tabelle;               // the table of the texts, its id column `id`
  std::vector<std::string> Spalten;  // the texts, in the order of their `pos` blocks
  std::string Teile;                 // MariaDB: the table of the kept parts
  std::string Schluessel;            // its column of the row's id
  std::string Trigramme;             // SQLite: the FTS5 table
};

// The longest part kept: a longer word asks the parts by its beginning, so
// its candidates are a few more, which the caller's LIKE leaves out.
inline constexpr int kTextteilLaenge = 40;

// The ids of at most `grenze` + 1 rows of which a text holds `wort` as its
// LIKE '%wort%' finds it ("%" and "_" as wildcards; more than `grenze`
// means: at least that many); exactly those for a word of up to 40
// characters, a superset for a longer one. None when no index can answer
// (a word shorter than three characters, one with "%", one beginning with
// "_", on SQLite one with "_" at all): the caller reads the texts themselves.
std::optional<std::vector<int64_t>> TextteilTreffer(const DB& db, const Textteile& t, const std::string& wort,
                                                     int grenze);

// The rows whose kept parts disagree with their texts (missing, wrong or
// extra parts), each with its first text, which names it (none: parts of a
// row that is gone). Nothing on SQLite, which keeps no parts.
struct TextteilAbweichung {
  int64_t ID = 0;
  std::optional<std::string> Text;  // none: the row is gone
};
std::vector<TextteilAbweichung> TextteilAbweichungen(const DB& db, const Textteile& t);

// Sets the parts of the rows the check names anew from their texts and
// removes those of rows gone, in one transaction (nothing when all agree).
void TextteileReparieren(const DB& db, const Textteile& t);

}  // namespace kh::db
