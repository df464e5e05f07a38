#pragma once
// The vocabulary as constant tables; i18n.cpp builds the lookup maps from
// them once.
#include <cstddef>

namespace kh::i18n::tables {

struct Entry {
  const char* key;
  const char* label;
  const char* badge;
};

struct Set {
  const char* name;
  const Entry* entries;
  std::size_t count;
};

struct Text {
  const char* key;
  const char* text;
};

extern const Set kSets[];
extern const std::size_t kSetCount;
extern const Text kAktionen[];
extern const std::size_t kAktionenCount;
extern const Text kObjekte[];
extern const std::size_t kObjekteCount;
extern const Text kFelder[];
extern const std::size_t kFelderCount;
extern const Text kWerte[];
extern const std::size_t kWerteCount;

}  // namespace kh::i18n::tables
