#pragma once
// A search by part of a document's number, by index: on MariaDB from the
// kept parts of the numbers (`document_number_parts`: every suffix of a
// number of three characters or more, kept by triggers with every write of
// a number), on SQLite from the trigram index of the documents
// (`documents_suche`). The check of the kept parts against the numbers and
// their repair.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The ids of at most `grenze` + 1 documents whose number holds `wort` as the
// number's LIKE '%wort%' finds it (more than `grenze` means: at least that
// many); none when no index can answer it (a word shorter than three
// characters, one with "%", one beginning with "_", on SQLite one with "_"
// at all), where the caller reads the numbers themselves.
std::optional<std::vector<int64_t>> BelegeMitNummernteil(const db::DB& db, const std::string& wort, int grenze);

// The documents whose kept parts disagree with their number: how many, and
// the first 20 of them as "number (id)" (the id alone for parts whose
// document is gone). Nothing on SQLite, which keeps no parts.
struct NummernteileBefund {
  int64_t Anzahl = 0;
  std::vector<std::string> Belege;
};
NummernteileBefund NummernteileAbweichungen(const db::DB& db);

// Sets the parts of the documents the check names anew from their numbers
// and removes those of documents gone, in one transaction (nothing when
// all agree); for a database whose triggers were missing for a while or
// whose parts were changed by hand.
void NummernteileReparieren(const db::DB& db);

// The name prefix of the triggers that keep them.
inline constexpr const char* kNummernteileTrigger = "kh_nummernteile_";

}  // namespace kh::betriebe
