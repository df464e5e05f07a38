// The page areas as a newcomer finds them: every route is registered in
// exactly one routen.cpp (the core's or its area's), every area of the
// program has its folder, and a template's base name names one template.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "testutil/testutil.h"
#include "web/alle/alle.h"
#include "web/routen.h"
#include "web/server.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;

fs::path webQuellen() { return testutil::sourceDir() / "src/web"; }

// The routes a source file registers: "METHOD pattern" ("*" and the
// prefix with a trailing "*" for a prefix), as RouteInfo names them.
std::multiset<std::string> registriert(const std::string& quelle) {
  static const std::regex aufruf(R"re(\br\.(get|post|prefix)\(\s*"([^"]*)")re");
  static const std::regex handle(R"re(\br\.handle\(\s*"([A-Z*]+)",\s*"([^"]*)")re");
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(quelle.begin(), quelle.end(), aufruf); it != std::sregex_iterator(); ++it) {
    const std::string art = (*it)[1];
    if (art == "prefix") out.insert("* " + (*it)[2].str() + "*");
    else out.insert((art == "get" ? "GET " : "POST ") + (*it)[2].str());
  }
  for (auto it = std::sregex_iterator(quelle.begin(), quelle.end(), handle); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str() + " " + (*it)[2].str());
  return out;
}

TEST(Bereiche, DieFunktionErkenntJedeArtDerRegistrierung) {
  auto r = registriert(R"src(r.get("/a", Zugang::offen(), h);
  r.post( "/a/{id}", Zugang::offen(), h);
  r.prefix("/static/", x);
  r.handle("PUT", "/b", Zugang::offen(), h);
  // other.get("/c") is no registration
  other.get("/c");)src");
  EXPECT_EQ(r, (std::multiset<std::string>{"GET /a", "POST /a/{id}", "* /static/*", "PUT /b"}));
}

TEST(Bereiche, JedeRouteStehtInGenauEinerRoutenDatei) {
  testbasis::Umgebung u;
  // The core's routen.cpp ("" as area) and every area's.
  std::map<std::string, std::multiset<std::string>> dateien;
  dateien[""] = registriert(testutil::readFile(webQuellen() / "routen.cpp"));
  for (const auto& b : alleBereiche()) {
    const fs::path p = webQuellen() / b.name / "routen.cpp";
    ASSERT_TRUE(fs::exists(p)) << p;
    dateien[b.name] = registriert(testutil::readFile(p));
  }
  ASSERT_FALSE(u.srv->RoutenInfo.empty());
  std::map<std::string, int> gezaehlt;
  for (const auto& r : u.srv->RoutenInfo) {
    const std::string name = r.method + " " + r.pattern;
    ++gezaehlt[name];
    int treffer = 0;
    std::string wo;
    for (const auto& [bereich, routen] : dateien) {
      if (!routen.count(name)) continue;
      ++treffer;
      wo += " '" + bereich + "'";
    }
    EXPECT_EQ(treffer, 1) << name << " steht in den Routen-Dateien von" << wo;
    EXPECT_EQ(dateien[r.bereich].count(name), 1u) << name << " gehört nicht in die Routen-Datei von '" << r.bereich
                                                  << "'";
  }
  // Nothing in a routen.cpp that the router did not register, and no
  // route registered twice.
  for (const auto& [bereich, routen] : dateien)
    for (const auto& name : routen) EXPECT_EQ(gezaehlt[name], 1) << bereich << ": " << name;
}

TEST(Bereiche, NurDieRoutenDateienRegistrieren) {
  std::set<std::string> bereiche;
  for (const auto& b : alleBereiche()) bereiche.insert(b.name);
  for (const auto& e : fs::recursive_directory_iterator(webQuellen())) {
    const fs::path& p = e.path();
    if (p.extension() != ".cpp" || p.filename().string().ends_with("_test.cpp")) continue;
    if (p.filename() == "routen.cpp") {
      // A routen.cpp is the core's or that of an area the program joins.
      const std::string ordner = p.parent_path().filename().string();
      if (p.parent_path() != webQuellen()) EXPECT_TRUE(bereiche.count(ordner)) << p << " fehlt in alleBereiche()";
      continue;
    }
    EXPECT_TRUE(registriert(testutil::readFile(p)).empty()) << p << " registriert Routen";
  }
}

TEST(Bereiche, VorlagenNamenSindEindeutig) {
  // The archive's own templates: throws on a base name used twice.
  std::map<std::string, std::string, std::less<>> pfade;
  ASSERT_NO_THROW(pfade = vorlagenPfade(webArchiv()));
  // Every area's templates lie in its folder and are found by base name.
  std::set<std::string> bereiche;
  for (const auto& b : alleBereiche()) bereiche.insert(b.name);
  size_t inBereichen = 0;
  for (const auto& [name, pfad] : pfade) {
    const std::string rest = pfad.substr(std::string("templates/").size());
    if (rest.find('/') == std::string::npos) continue;
    EXPECT_TRUE(bereiche.count(rest.substr(0, rest.find('/')))) << pfad << " liegt in keinem Bereich";
    EXPECT_EQ(vorlagenPfad(name), pfad);
    ++inBereichen;
  }
  EXPECT_GT(inBereichen, 0u);
}

}  // namespace
}  // namespace kh::web
