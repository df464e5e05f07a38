#pragma once
// The article data table: one row per variant in a fixed, ordered set of
// named columns, each cell a text or a number. The article export writes
// these columns as its headers; the data import reads sheets in this layout
// and compares cells with the stored values through these functions.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::artikeldaten {

struct Wert {
  std::string Text;
  double Zahl = 0;
  bool IstZahl = false;
  // Not a number and blank after trimming.
  bool Leer() const;
};

struct Zeile {
  int64_t VariantID = 0;
  int64_t ProductID = 0;
  bool IstStandard = false;
  std::map<std::string, Wert> Werte;  // every key of Spalten()
};

// The 31 column keys in sheet order; each key is also the header text.
const std::vector<std::string>& Spalten();
const std::set<std::string>& Zahlspalten();
const std::set<std::string>& JaNeinSpalten();

// Every variant (only active ones of active articles with nurAktive; only
// that variant for an id of 1 or more), by article SKU, default variant
// first, then variant SKU; with hoechstens > 0 at most that many. Throws
// the database's error; no partial list.
std::vector<Zeile> Laden(const db::DB& db, bool nurAktive, int64_t variantID = 0, size_t hoechstens = 0);

// "Ware", "Dienstleistung", "Digital" and their synonyms to the type code.
std::pair<std::string, bool> TypCode(std::string_view text);
std::string TypBezeichnung(std::string_view code);
// Entries of a list cell, split at ";", line feeds and "|".
std::vector<std::string> Liste(std::string_view zelle);
// Same entries regardless of order, case and spacing.
bool ListenGleich(std::string_view a, std::string_view b);

}  // namespace kh::artikeldaten
