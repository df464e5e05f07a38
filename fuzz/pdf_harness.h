#pragma once
// What the fuzz entries of the PDF reader and of recognition share: inputs
// cut into parts, PDF files built around an input, the input as a file,
// and the rule that kh::Error is an expected answer while any other
// exception, crash or unbounded growth is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "ablehnung.h"
#include "common/error.h"

namespace kh::fuzz {

inline std::string eingabe(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs f; kh::Error is an answer, not a finding.
template <class F>
void erlaubt(F&& f) {
  try {
    f();
  } catch (const kh::Error& e) {
    abgelehnt(e);
  }
}

// The input up to its first line feed, and the rest.
inline std::pair<std::string, std::string> kopfUndRest(const std::string& in) {
  size_t p = in.find('\n');
  if (p == std::string::npos) return {in, ""};
  return {in.substr(0, p), in.substr(p + 1)};
}

// A classic PDF from object bodies (numbers from 1, catalog = object 1).
inline std::string pdfAus(const std::string* objekte, size_t n, const std::string& trailerZusatz = "") {
  std::string s = "%PDF-1.7\n";
  std::string tabelle = "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
  for (size_t i = 0; i < n; ++i) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", s.size());
    tabelle += b;
    s += std::to_string(i + 1) + " 0 obj\n" + objekte[i] + "\nendobj\n";
  }
  const size_t x = s.size();
  return s + tabelle + "trailer\n<< /Size " + std::to_string(n + 1) + " /Root 1 0 R " + trailerZusatz +
         ">>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
}

// The input in a file of this process, for the entries that read files.
inline const std::string& alsDatei(const std::string& in, const char* endung) {
  static const std::string pfad = "/tmp/kh-fuzz-" + std::to_string(getpid()) + endung;
  if (FILE* f = std::fopen(pfad.c_str(), "wb")) {
    std::fwrite(in.data(), 1, in.size(), f);
    std::fclose(f);
  }
  return pfad;
}

}  // namespace kh::fuzz
