/*
 * Turns a role's JSON into a map of booleans and answers access questions from it, refusing
 * whatever no rule grants.
 */
#include "perm/perm.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace kh::perm {

namespace {
constexpr std::string_view kUnitPrefix = "betriebe.unit.";
}

bool Permissions::Can(std::string_view key) const {
  if (alles_) return true;
  if (entries_.empty()) return false;
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  size_t dot = key.find('.');
  // Only the first segment counts as area: "betriebe.unit.4" looks up "betriebe", not
  // "betriebe.unit". A false area entry merely falls through.
  if (dot != std::string_view::npos && dot > 0) {
    auto it = entries_.find(key.substr(0, dot));
    if (it != entries_.end() && it->second) return true;
  }
  if (key == "betriebe.view") {
    // Reached only without an explicit "betriebe.view" entry, so a stored false there wins over
    // granted units.
    for (const auto& [k, v] : entries_) {
      if (v && k.size() >= kUnitPrefix.size() && std::string_view(k).substr(0, kUnitPrefix.size()) == kUnitPrefix)
        return true;
    }
  }
  return false;
}

Permissions Parse(std::string_view text) {
  if (text.empty()) return {};
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec || !v.is_object()) return {};
  Permissions::Map m;
  for (const auto& kv : v.as_object()) {
    if (!kv.value().is_bool()) continue;
    m[std::string(kv.key())] = kv.value().as_bool();
  }
  return Permissions(std::move(m));
}

}  // namespace kh::perm
