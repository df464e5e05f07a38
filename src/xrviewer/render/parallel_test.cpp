/*
 * Renders a set of documents one after the other, then all of them again in each of eight threads,
 * and compares every result with the first pass. HTML must match byte for byte, while the PDFs are
 * compared by page count and extracted text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"
#include "xrviewer/check/check.h"
#include "xrviewer/parse/parse.h"
#include "xrviewer/render/testbeleg.h"

namespace kh::xrviewer::render {
namespace {

struct Ergebnis {
  std::string html, pdf;
};

// The reader's test files, checked, rendered by 8 threads at once: the
// same pages and text as one thread renders (the font cache is shared).
TEST(Parallel, AchtThreadsWieEiner) {
  std::vector<model::Document> belege;
  for (const auto& e : std::filesystem::directory_iterator(testutil::sourceDir() / "src" / "xrviewer" / "testdaten")) {
    if (e.path().extension() != ".xml") continue;
    model::Document d = parse::Bytes(e.path().filename().string(), testutil::readFile(e.path()));
    check::Run(d);
    belege.push_back(std::move(d));
  }
  belege.push_back(testbeleg::rechnung(60));
  // Guards against an empty or wrong test directory, where the comparison would have next to
  // nothing to check.
  ASSERT_GE(belege.size(), 5u);
  auto o = testbeleg::optionen();
  std::vector<Ergebnis> einzeln;
  for (const auto& d : belege) einzeln.push_back({HTML(d, o), PDF(d, o)});

  // All slots exist before the threads start, and each thread writes only to its own row, so no
  // lock is needed.
  std::vector<std::vector<Ergebnis>> parallel(8, std::vector<Ergebnis>(belege.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < belege.size(); ++i) {
        // With five documents, thread 3 takes them in the order 3, 4, 0, 1, 2, so different
        // documents are rendered at the same time.
        size_t k = (i + size_t(t)) % belege.size();  // each thread in another order
        parallel[size_t(t)][k] = {HTML(belege[k], o), PDF(belege[k], o)};
      }
    });
  // The results may be read only after every thread has ended.
  for (auto& t : threads) t.join();

  testutil::TempDir tmp;
  // Every call overwrites the same p.pdf, so this may run in one thread only.
  auto text = [&](const std::string& pdf) {
    testutil::writeFile(tmp.file("p.pdf"), pdf);
    return pdfgen::testhilfe::ausfuehren("pdftotext -layout " + tmp.file("p.pdf") + " -").second;
  };
  for (size_t k = 0; k < belege.size(); ++k) {
    std::string soll = text(einzeln[k].pdf);
    int seiten = pdfgen::Seitenzahl(einzeln[k].pdf);
    for (int t = 0; t < 8; ++t) {
      const Ergebnis& e = parallel[size_t(t)][k];
      EXPECT_EQ(e.html, einzeln[k].html) << belege[k].FileName;
      EXPECT_EQ(pdfgen::Seitenzahl(e.pdf), seiten) << belege[k].FileName;
      EXPECT_EQ(text(e.pdf), soll) << belege[k].FileName;
    }
  }
}

}  // namespace
}  // namespace kh::xrviewer::render
