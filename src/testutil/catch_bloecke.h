#pragma once
// Finds the catch blocks of C++ source text that do nothing: an empty body,
// or one that holds only comments. The source rule test reads every file
// below src/ with it.
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct StillerCatch {
  int zeile = 0;          // line of the word "catch", from 1
  std::string kommentar;  // the comments of the body, their markers taken off, joined by " "; empty: none
};

// The silent catch blocks of one source file. String and character
// literals (raw strings too) and comments outside the bodies are skipped.
std::vector<StillerCatch> stilleCatchBloecke(std::string_view quelltext);

}  // namespace kh
