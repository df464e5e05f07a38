#pragma once
// For tests of PDF output: running the independent readers (qpdf, poppler,
// zbar, openssl) and reading their answers.
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

namespace kh::pdfgen::testhilfe {

// Runs the shell command; exit status and standard output.
inline std::pair<int, std::string> ausfuehren(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, out};
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// pdffonts lists at least one font and each with "yes" in the column emb.
inline bool alleSchriftenEingebettet(const std::string& pdffonts) {
  std::istringstream in(pdffonts);
  std::string zeile;
  int n = 0;
  std::size_t spalteEmb = std::string::npos;
  while (std::getline(in, zeile)) {
    if (spalteEmb == std::string::npos) {
      spalteEmb = zeile.find(" emb ");
      continue;
    }
    if (zeile.rfind("---", 0) == 0 || zeile.empty()) continue;
    if (zeile.size() < spalteEmb + 4 || zeile.compare(spalteEmb + 1, 3, "yes") != 0) return false;
    ++n;
  }
  return n > 0;
}

}  // namespace kh::pdfgen::testhilfe
