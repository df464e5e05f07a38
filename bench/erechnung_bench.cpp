// XRechnung written per second on one core, 10 lines, UBL and CII; goal at
// least 1,000 per second. Anchor in the same run: pugixml reading the same
// UBL text and writing it back, the cost of merely handling a document of
// that size with a common XML library.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"

namespace {

using namespace kh::erechnung;

kh::betriebe::Document zehnZeilen() {
  auto d = testbasis::rechnung();
  d.Items.clear();
  for (int i = 0; i < 10; ++i)
    d.Items.push_back(testbasis::zeile("Position " + std::to_string(i + 1) + " Müller & Co <Sonder>", 1 + i % 3,
                                       19.99 + i, i % 4 == 0 ? 7 : 19));
  d.SkontoPct = 2;
  d.SkontoDays = 10;
  return d;
}

using Schreiber = std::string (*)(const kh::betriebe::Document&, const kh::betriebe::Betrieb&,
                                  const kh::betriebe::Customer&, const std::string&);

void xrechnungenSchreiben(benchmark::State& st, Schreiber schreiben) {
  const auto d = zehnZeilen();
  const auto b = testbasis::verkaeufer();
  const auto k = testbasis::kaeufer();
  size_t bytes = 0;
  for (auto _ : st) {
    auto x = schreiben(d, b, k, "Hauptstraße 12a");
    bytes = x.size();
    benchmark::DoNotOptimize(x);
  }
  st.counters["bytes"] = double(bytes);
  st.counters["per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_XRechnungUBL(benchmark::State& st) { xrechnungenSchreiben(st, &GenerateXRechnungUBL); }
BENCHMARK(BM_XRechnungUBL);
void BM_XRechnungCII(benchmark::State& st) { xrechnungenSchreiben(st, &GenerateXRechnungCII); }
BENCHMARK(BM_XRechnungCII);

// Anchor: the same UBL text parsed and serialised by pugixml.
void BM_AnkerPugixmlLesenSchreiben(benchmark::State& st) {
  const std::string ubl = GenerateXRechnungUBL(zehnZeilen(), testbasis::verkaeufer(), testbasis::kaeufer(), "");
  {
    // the anchor must handle the whole document, not an error stub
    pugi::xml_document doc;
    if (!doc.load_string(ubl.c_str()) || !doc.child("ubl:Invoice").child("cac:InvoiceLine")) {
      std::fprintf(stderr, "Anker: UBL nicht lesbar\n");
      std::abort();
    }
  }
  size_t bytes = 0;
  for (auto _ : st) {
    pugi::xml_document doc;
    doc.load_string(ubl.c_str());
    std::ostringstream os;
    doc.save(os, "", pugi::format_raw);
    bytes = os.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  st.counters["bytes"] = double(bytes);
  st.counters["per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnkerPugixmlLesenSchreiben);

}  // namespace
