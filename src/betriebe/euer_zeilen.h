#pragma once
// The line catalogue of the Anlage EÜR as far as the mapping of expense
// accounts needs it: key, form line, Kennzahl, label, non-deductible flag.
#include <map>
#include <string>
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

}  // namespace kh::betriebe
