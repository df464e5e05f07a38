#pragma once
// Tests only: what the import tests read off a commit.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kh::dataimport::testbasis {

// The refusals of a commit ("Zeile N: text") by row index.
inline std::map<int64_t, std::string> fehlerJeZeile(const std::vector<std::string>& fehler) {
  std::map<int64_t, std::string> out;
  for (const auto& f : fehler) {
    const size_t doppel = f.find(": ");
    out[std::stoll(f.substr(6, doppel - 6))] = f.substr(doppel + 2);
  }
  return out;
}

}  // namespace kh::dataimport::testbasis
