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

// The catch blocks that do something but say nothing: a body with code but
// without a comment, a text (a message), a log, a throw or rethrow (also
// through a helper named weiter…, …Wrapped or throw…) and without using the
// exception it caught, and without answering the request with an error page
// (nichtGefunden, csrfUngueltig, fehlerAntwort, httpError) or a flash. Such a block turns a failure into a default unseen.
std::vector<int> stummeCatchBloecke(std::string_view quelltext);

}  // namespace kh
