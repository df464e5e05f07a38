#pragma once
// A reference to another document: id, number and document date.
#include <cstdint>
#include <string>

namespace kh::betriebe {

struct BelegVerweis {
  int64_t ID = 0;
  std::string Nummer;
  std::string Datum;
};

}  // namespace kh::betriebe
