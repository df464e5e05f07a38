#pragma once
// Tests only: the repository the import tests run on and what they read
// off a commit.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "betriebe/stamm/nummernkreise.h"
#include "dataimport/dataimport.h"
#include "testutil/testutil.h"

namespace kh::dataimport::testbasis {

// A repository with a preview folder of its own, removed with it.
struct Umgebung {
  testutil::TempDir ordner;
  betriebe::Numbering nummern;
  Repository repo;
  explicit Umgebung(const db::DB& db) : nummern(db), repo(db, &nummern) {
    repo.TempDir = (ordner.path() / "vorschau").string();
  }
};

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
