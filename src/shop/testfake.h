#pragma once
// Tests only: a fake shop server of tests/fakes/shops on 127.0.0.1, started
// with a scenario, and the requests it recorded. It speaks HTTPS with a
// certificate of the test CA, which the clients trust through the
// installation's extra CA file while the object lives; plain HTTP on request.
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shop/marktplatz.h"
#include "shop/marktplatz_testfake.h"
#include "testutil/jsonzeilen.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"

namespace kh::shop::test {

struct FakeShop {
  testutil::TempDir dir;
  testutil::Prozess p;
  int port = testutil::freierPort();
  bool https = true;
  MarktplatzEndpunkte vorher = marktplatzEndpunkte();

  FakeShop(const std::string& skript, const boost::json::object& szenario, bool mitHttps = true) : https(mitHttps) {
    {
      std::ofstream out(dir.file("szenario.json"));
      out << boost::json::serialize(szenario);
    }
    const char* quelle = std::getenv("KH_SOURCE_DIR");
    const std::string pfad = std::string(quelle ? quelle : ".") + "/tests/fakes/shops/" + skript;
    std::vector<std::string> args = {"/usr/bin/python3", pfad, std::to_string(port), dir.file("anfragen.jsonl"),
                                     dir.file("szenario.json")};
    if (https) {
      const std::string& ca = marktplatzCA();
      args.push_back(ca + "/srv.pem");
      args.push_back(ca + "/srv.key");
      MarktplatzEndpunkte e = vorher;
      e.CAFile = ca + "/ca.pem";
      MarktplatzEndpunkteSetzen(e);
    }
    p.starten(args, dir.file("log"));
    for (int i = 0; i < 200 && !testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~FakeShop() {
    if (https) MarktplatzEndpunkteSetzen(vorher);
  }
  FakeShop(const FakeShop&) = delete;
  FakeShop& operator=(const FakeShop&) = delete;
  // The shop changed meanwhile: the fake answers the next request from this scenario.
  void szenarioSetzen(const boost::json::object& szenario) const {
    const std::string neu = dir.file("szenario.neu"), ziel = dir.file("szenario.json");
    {
      std::ofstream out(neu);
      out << boost::json::serialize(szenario);
    }
    std::filesystem::rename(neu, ziel);
  }
  std::string url(const std::string& pfad = "") const {
    return (https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) + pfad;
  }
  std::vector<boost::json::object> anfragen() const {
    return testutil::jsonZeilen(dir.file("anfragen.jsonl"));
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
