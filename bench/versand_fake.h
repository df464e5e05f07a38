#pragma once
// The DHL fake the label benchmarks post to, one for the whole run, and
// their anchor: curl posting the bodies the fake received for labels, one
// request after another on a connection of its own each, as the program
// sends them (kept-alive connections to the fake wait for the delayed
// acknowledgement).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil/netz.h"
#include "testutil/testutil.h"

namespace versandbench {

inline std::string quelle() {
  const char* s = std::getenv("KH_SOURCE_DIR");
  return s && *s ? s : std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

struct Fake {
  kh::testutil::TempDir dir;
  kh::testutil::Prozess p;
  int port = kh::testutil::freierPort();
  Fake() {
    p.starten({"/usr/bin/python3", quelle() + "/src/shipping/testdaten/fake_carrier.py", std::to_string(port),
               dir.file("anfragen.jsonl")},
              dir.file("log"));
    for (int i = 0; i < 100 && !kh::testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port) + "/parcel/de/shipping/v2"; }
};
inline Fake& fake() {
  static Fake f;
  return f;
}

// curl posting the last n label bodies the fake received.
inline void ankerCurl(benchmark::State& st, int64_t n) {
  Fake& f = fake();
  std::ifstream in(f.dir.file("anfragen.jsonl"));
  std::ofstream k(f.dir.file("curl.conf"));
  std::vector<boost::json::object> posts;
  for (std::string z; std::getline(in, z);) {
    auto o = boost::json::parse(z).as_object();
    if (o.at("method").as_string() == "POST") posts.push_back(std::move(o));
  }
  int64_t m = 0;
  for (size_t i = posts.size() > size_t(n) ? posts.size() - n : 0; i < posts.size(); ++i) {
    const std::string datei = f.dir.file("b" + std::to_string(m) + ".json");
    std::ofstream(datei) << std::string(posts[i].at("body").as_string());
    if (m > 0) k << "next\n";
    k << "url = \"http://127.0.0.1:" << f.port << std::string(posts[i].at("path").as_string()) << "\"\n"
      << "header = \"Content-Type: application/json\"\nheader = \"dhl-api-key: schluessel\"\nheader = \"Expect:\"\n"
      << "header = \"Connection: close\"\n"
      << "user = \"user:pass\"\n"
      << "data-binary = \"@" << datei << "\"\noutput = \"/dev/null\"\n";
    ++m;
  }
  k.close();
  if (m == 0) return st.SkipWithError("keine Etiketten-Anfragen aufgezeichnet (die Etiketten zuerst)");
  const std::string befehl = "curl -s -f -K '" + f.dir.file("curl.conf") + "'";
  for (auto _ : st)
    if (std::system(befehl.c_str()) != 0) st.SkipWithError("curl schlug fehl");
  st.counters["Etiketten/s"] = benchmark::Counter(double(m), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace versandbench
