#pragma once
// The rights of a role: a map from permission key ("finance",
// "settings.view", "betriebe.unit.3", "*") to granted or explicitly denied.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kh::perm {

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class Permissions {
 public:
  using Map = std::unordered_map<std::string, bool, KeyHash, std::equal_to<>>;

  Permissions() = default;
  explicit Permissions(Map entries) : entries_(std::move(entries)) {
    auto it = entries_.find(std::string_view("*"));
    alles_ = it != entries_.end() && it->second;
  }

  // Whether the key is granted: "*" grants everything, an explicit entry
  // decides next, then the area before the first "." grants downward, and
  // any granted single business opens "betriebe.view".
  bool Can(std::string_view key) const;

  const Map& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  Map entries_;
  bool alles_ = false;  // "*" granted: asked on every check, answered once
};

// Reads the stored JSON object of key to true/false. Anything unusable
// (empty text, broken JSON, null, not an object) gives an empty set;
// values that are not booleans grant nothing.
Permissions Parse(std::string_view text);

}  // namespace kh::perm
