#pragma once
// Access to files linked into the executable by kh_embed() in CMake.
#include <string_view>

#define KH_EMBEDDED_DECLARE(sym)                 \
  extern "C" const char kh_embed_##sym##_begin[]; \
  extern "C" const char kh_embed_##sym##_end[];
#define KH_EMBEDDED(sym) \
  std::string_view(kh_embed_##sym##_begin, static_cast<size_t>(kh_embed_##sym##_end - kh_embed_##sym##_begin))
