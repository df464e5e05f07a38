#pragma once
// The line catalogue of the Anlage EÜR as far as the mapping of expense
// accounts needs it: key, form line, Kennzahl, label, non-deductible flag.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace kh::betriebe {

struct euerLineEntry {
  int Line = 0;
  std::string Kennzahl;
  std::string Label;
  bool NichtAbziehbar = false;
  int DavonZeile = 0;
};

struct EuerExpenseKey {
  std::string Key;
  int Line = 0;
  std::string Kennzahl;
  std::string Label;
  bool NichtAbziehbar = false;
};

// Every line key of the catalogue (63 entries).
const std::map<std::string, euerLineEntry>& EuerZeilen();
// The expense lines (line above 23), sorted by line and key.
const std::vector<EuerExpenseKey>& ExpenseLineKeys();

// An expense line as the pickers offer it: the key, the form line and the
// display text; lines of one text appear once.
struct euerCategory {
  std::string Key;
  int64_t Line = 0;
  std::string Label;
};

// Line number, display text, found.
std::tuple<int64_t, std::string, bool> euerZeilenText(const std::string& key);
// The expense lines in the order of the form.
std::vector<euerCategory> euerCategories();

}  // namespace kh::betriebe
