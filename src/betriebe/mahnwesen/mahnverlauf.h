#pragma once
// The dunning history of a business as its overview lists it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "betriebe/mahnwesen/dunning.h"
#include "db/db.h"

namespace kh::betriebe {

struct Mahnverlauf {
  std::vector<Dunning> Zeilen;
  int64_t Alle = 0;  // every dunning of the business
};

// Newest first, at most `hoechstens` rows, filtered in SQL: only the ids of
// `neu` (when given, its first `neuHoechstens`), the level (`stufe` above
// 0), "offen" or "versendet", and a lower-case search text found in
// number, invoice number and customer (company, else first and last name).
Mahnverlauf MahnverlaufDesBetriebs(const db::DB& db, int64_t betriebID, const std::vector<int64_t>& neu, int64_t stufe,
                                   const std::string& versand, const std::string& suche, size_t neuHoechstens,
                                   int64_t hoechstens);

// Those of the ids that are dunnings of the business's documents, in one read.
std::set<int64_t> MahnungenDesBetriebsUnter(const db::DB& db, int64_t betriebID, const std::vector<int64_t>& ids);
// The highest level dunned so far for the document, 0 for none.
int64_t HoechsteMahnstufe(const db::DB& db, int64_t documentID);

}  // namespace kh::betriebe
