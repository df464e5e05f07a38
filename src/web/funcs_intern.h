#pragma once
// Building blocks shared by the files of the template function set.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/describe.h"
#include "tmpl/tmpl.h"

namespace kh::web::funcs {

// The groups of the set, each adding its names to fm.
void registerZahlen(tmpl::FuncMap& fm);
void registerTexte(tmpl::FuncMap& fm);
void registerListen(tmpl::FuncMap& fm);
void registerLager(tmpl::FuncMap& fm);

// UTF-8 code points of s; each byte of a broken sequence counts as one
// character and is kept as it is.
std::vector<std::string_view> zeichen(std::string_view s);
// Unicode case mapping of every character.
std::string upperU(std::string_view s);
std::string lowerU(std::string_view s);

// The text of a text or nullable text value ("" when absent or no text).
std::string_view textOf(const tmpl::Value& v);
// Whether v is a present text (nullable texts: their valid flag).
bool textValid(const tmpl::Value& v);

// Calls fn for every element of a list value; no call for other values.
template <class F>
void forEach(const tmpl::Value& list, F&& fn) {
  if (list.kind() != tmpl::Kind::List) return;
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) fn(list[i]);
}

}  // namespace kh::web::funcs
