// PDF and HTML of a read e-invoice of 500 lines (bench/xrviewer_render.sh
// puts headless Chromium printing the same HTML beside it). With
// KH_XR_MUSTER set, the HTML and the PDF are written there first (.html,
// .pdf) for the script's checks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "xrviewer/render/render.h"
#include "xrviewer/render/testbeleg.h"

namespace {

using namespace kh::xrviewer;

const model::Document& beleg() {
  static const model::Document d = [] {
    auto doc = render::testbeleg::rechnung(500);
    if (const char* m = std::getenv("KH_XR_MUSTER")) {
      auto o = render::testbeleg::optionen();
      std::ofstream(std::string(m) + ".html", std::ios::binary) << render::HTML(doc, o);
      std::ofstream(std::string(m) + ".pdf", std::ios::binary) << render::PDF(doc, o);
    }
    return doc;
  }();
  return d;
}

void BM_PDF500(benchmark::State& s) {
  const auto& d = beleg();
  auto o = render::testbeleg::optionen();
  for (auto _ : s) benchmark::DoNotOptimize(render::PDF(d, o));
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_PDF500)->Unit(benchmark::kMillisecond);

void BM_HTML500(benchmark::State& s) {
  const auto& d = beleg();
  auto o = render::testbeleg::optionen();
  for (auto _ : s) benchmark::DoNotOptimize(render::HTML(d, o));
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_HTML500)->Unit(benchmark::kMillisecond);

}  // namespace
