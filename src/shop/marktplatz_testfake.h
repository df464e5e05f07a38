#pragma once
// Tests only: a marketplace fake of tests/fakes/marktplatz over HTTPS with a
// certificate of a CA that the test binary makes once, and the marketplace
// addresses pointed at it while the object lives.
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shop/marktplatz.h"
#include "testutil/jsonzeilen.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"

namespace kh::shop::test {

// The folder with ca.pem, srv.pem and srv.key (made on first use).
inline const std::string& marktplatzCA() {
  static testutil::TempDir dir;
  static const std::string d = [] {
    const std::string p = dir.path().string();
    if (!testutil::eigeneCAAnlegen(p)) throw std::runtime_error("openssl: the test CA could not be made");
    return p;
  }();
  return d;
}

struct FakeMarktplatz {
  testutil::TempDir dir;
  testutil::Prozess p;
  int port = testutil::freierPort();
  MarktplatzEndpunkte vorher = marktplatzEndpunkte();

  FakeMarktplatz(const std::string& skript, const boost::json::object& szenario, bool mitCA = true) {
    {
      std::ofstream out(dir.file("szenario.json"));
      out << boost::json::serialize(szenario);
    }
    const std::string& ca = marktplatzCA();
    const char* quelle = std::getenv("KH_SOURCE_DIR");
    const std::string pfad = std::string(quelle ? quelle : ".") + "/tests/fakes/marktplatz/" + skript;
    p.starten({"/usr/bin/python3", pfad, std::to_string(port), dir.file("anfragen.jsonl"), dir.file("szenario.json"),
               ca + "/srv.pem", ca + "/srv.key"},
              dir.file("log"));
    for (int i = 0; i < 200 && !testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    MarktplatzEndpunkte e = vorher;
    e.AmazonAnmeldung = url("/auth/o2/token");
    e.AmazonAPI = url();
    e.EbayAPI = url();
    e.EbayAnmeldung.clear();
    e.CAFile = mitCA ? ca + "/ca.pem" : "";
    MarktplatzEndpunkteSetzen(e);
  }
  ~FakeMarktplatz() { MarktplatzEndpunkteSetzen(vorher); }
  // The shop changed meanwhile: the fake answers the next request from this scenario.
  void szenarioSetzen(const boost::json::object& szenario) const {
    const std::string neu = dir.file("szenario.neu"), ziel = dir.file("szenario.json");
    {
      std::ofstream out(neu);
      out << boost::json::serialize(szenario);
    }
    std::filesystem::rename(neu, ziel);
  }
  std::string url(const std::string& pfad = "") const { return "https://127.0.0.1:" + std::to_string(port) + pfad; }
  std::vector<boost::json::object> anfragen() const {
    return testutil::jsonZeilen(dir.file("anfragen.jsonl"));
  }
  std::vector<boost::json::object> anfragen(const std::string& pfad) const {
    std::vector<boost::json::object> out;
    for (auto& a : anfragen())
      if (a.at("path").as_string() == pfad) out.push_back(a);
    return out;
  }
};

}  // namespace kh::shop::test
