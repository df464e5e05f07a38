#pragma once
// A small decoder for the CBOR (RFC 8949) that WebAuthn authenticators send:
// attestation objects, COSE keys and extension maps. Input comes from the
// browser, so every length is checked against the remaining input before
// anything is allocated, nesting and item counts are bounded, and indefinite
// lengths, tags and duplicate map keys are refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webauthnx/errors.h"

namespace kh::webauthnx::cbor {

enum class Type { Unsigned, Negative, Bytes, Text, Array, Map, Bool, Null, Undefined, Float };

struct MapEntry;

struct Item {
  Type type = Type::Null;
  // Unsigned: the value; Negative: n of the value -1-n.
  uint64_t uint = 0;
  std::string str;  // Bytes, Text
  std::vector<Item> array;
  std::vector<MapEntry> map;  // in the order sent
  bool boolean = false;
  double real = 0;

  bool isInt() const { return type == Type::Unsigned || type == Type::Negative; }
  // The integer when it fits into int64_t.
  std::optional<int64_t> asInt() const;
  // Map members by integer or text key; nullptr when absent or not a map.
  const Item* get(int64_t key) const;
  const Item* get(std::string_view key) const;
};

struct MapEntry {
  Item first;   // key
  Item second;  // value
};

struct Limits {
  size_t maxDepth = 16;       // nested arrays and maps
  size_t maxItems = 4096;     // data items in total
  size_t maxInput = 1 << 20;  // bytes
};

// Decodes exactly one item that fills the whole input. Throws CBORError.
Item Decode(std::string_view data, const Limits& limits = {});
// Decodes one item at the start of the input and sets used to its length.
Item DecodePrefix(std::string_view data, size_t& used, const Limits& limits = {});

}  // namespace kh::webauthnx::cbor
