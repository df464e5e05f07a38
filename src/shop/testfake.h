#pragma once
// Tests only: a fake shop server of tests/fakes/shops on 127.0.0.1, started
// with a scenario, and the requests it recorded.
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil/netz.h"
#include "testutil/testutil.h"

namespace kh::shop::test {

struct FakeShop {
  testutil::TempDir dir;
  testutil::Prozess p;
  int port = testutil::freierPort();

  FakeShop(const std::string& skript, const boost::json::object& szenario) {
    {
      std::ofstream out(dir.file("szenario.json"));
      out << boost::json::serialize(szenario);
    }
    const char* quelle = std::getenv("KH_SOURCE_DIR");
    const std::string pfad = std::string(quelle ? quelle : ".") + "/tests/fakes/shops/" + skript;
    p.starten({"/usr/bin/python3", pfad, std::to_string(port), dir.file("anfragen.jsonl"), dir.file("szenario.json")},
              dir.file("log"));
    for (int i = 0; i < 200 && !testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::string url(const std::string& pfad = "") const { return "http://127.0.0.1:" + std::to_string(port) + pfad; }
  std::vector<boost::json::object> anfragen() const {
    std::vector<boost::json::object> out;
    std::ifstream in(dir.file("anfragen.jsonl"));
    for (std::string z; std::getline(in, z);) out.push_back(boost::json::parse(z).as_object());
    return out;
  }
  // The recorded requests whose path is this one.
  std::vector<boost::json::object> anfragen(const std::string& pfad) const {
    std::vector<boost::json::object> out;
    for (auto& a : anfragen())
      if (a.at("path").as_string() == pfad) out.push_back(a);
    return out;
  }
};

inline std::string feld(const boost::json::object& anfrage, const char* bereich, const char* key) {
  auto* b = anfrage.if_contains(bereich);
  if (!b || !b->is_object()) return "";
  auto* v = b->as_object().if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : "";
}
inline boost::json::value koerper(const boost::json::object& anfrage) {
  return boost::json::parse(anfrage.at("body").as_string());
}

}  // namespace kh::shop::test
