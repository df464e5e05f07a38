#pragma once
// For tests of the report PDFs: the file read by the independent readers
// (qpdf, pdfinfo, pdffonts, pdftotext) and their answers kept together.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"

namespace kh::finance::testhilfe {

struct GelesenesPdf {
  int seiten = 0;
  bool quer = false;
  std::string text;  // pdftotext -layout
  std::vector<pdfgen::testhilfe::Wort> woerter;
};

// Writes the bytes, checks them with qpdf, that every font is embedded and
// that the pages are A4; returns what poppler reads.
inline GelesenesPdf pdfLesen(const std::string& pdf, const testutil::TempDir& tmp, const std::string& name = "r.pdf") {
  using pdfgen::testhilfe::ausfuehren;
  GelesenesPdf g;
  testutil::writeFile(tmp.path() / name, pdf);
  const std::string f = "'" + tmp.file(name) + "'";
  auto [rq, qpdf] = ausfuehren("qpdf --check " + f + " 2>&1");
  EXPECT_EQ(rq, 0) << qpdf;
  auto [ri, info] = ausfuehren("pdfinfo " + f);
  EXPECT_EQ(ri, 0) << info;
  std::smatch m;
  if (std::regex_search(info, m, std::regex("Pages: +(\\d+)"))) g.seiten = std::stoi(m[1]);
  bool hoch = std::regex_search(info, std::regex("Page size: +595.276 x 841.89 pts \\(A4\\)"));
  g.quer = std::regex_search(info, std::regex("Page size: +841.89 x 595.276 pts \\(A4\\)"));
  EXPECT_TRUE(hoch || g.quer) << info;
  auto [rf, fonts] = ausfuehren("pdffonts " + f);
  EXPECT_EQ(rf, 0);
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(fonts)) << fonts;
  EXPECT_EQ(fonts.find("Liberation"), fonts.find("LiberationSans")) << fonts;
  g.text = ausfuehren("pdftotext -layout " + f + " -").second;
  g.woerter = pdfgen::testhilfe::woerter(tmp.file(name));
  return g;
}

inline bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

}  // namespace kh::finance::testhilfe
