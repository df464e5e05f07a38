// Every download of the route table with the temporary folder full (the
// disk of the database with room), on both engines: the spreadsheets and
// PDFs made there on their way answer the full disk's page (507, naming the
// temporary folder, with a way to try again), never a bare internal error;
// a file that needs no temporary room is served as with room. The routes
// come from the route table, each with a record of the kind it names; which
// of them answer a file is seen with room again. The walk runs in a process
// of its own, where no PDF came before (the first one puts its fonts into
// the temporary folder).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <string>

#include "common/error.h"
#include "testutil/kind.h"
#include "testutil/kleineplatte.h"
#include "testutil/vollplatte.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;

bool istDatei(const Antwort& a) {
  const std::string typ = a.header.get("Content-Type");
  return a.status == 200 && !typ.empty() && typ.find("text/html") == std::string::npos &&
         typ.find("application/json") == std::string::npos;
}

class DownloadsVollerTempOrdner : public ::testing::TestWithParam<bool> {};

TEST_P(DownloadsVollerTempOrdner, JedeDateiSagtEsAlsVollePlatte) {
  const pid_t kind = testutil::kindStarten(
      "Kind/DownloadsVollerTempOrdnerKind.Rundgang/" + std::string(GetParam() ? "MariaDB" : "SQLite"),
      {"KH_DOWNLOADS_TEMP_VOLL=1"});
  ASSERT_GT(kind, 0);
  const int st = testutil::kindErwarten(kind);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}
INSTANTIATE_TEST_SUITE_P(Datenbanken, DownloadsVollerTempOrdner, ::testing::Bool(), testbasis::datenbankName);

class DownloadsVollerTempOrdnerKind : public ::testing::TestWithParam<bool> {};

TEST_P(DownloadsVollerTempOrdnerKind, Rundgang) {
  if (!std::getenv("KH_DOWNLOADS_TEMP_VOLL")) GTEST_SKIP() << "nur als eigener Prozess";
  std::optional<testutil::MariaDBServer> server;
  if (GetParam()) {
    KH_REQUIRE_MARIADB(s);
    server = s;
  }
  testutil::TempDir ort;
  testutil::KleinePlatte platte(ort.path() / "tmp-platte", 8 << 20);
  KH_KLEINE_PLATTE(platte);
  rundgang::Demobestand s(server ? &*server : nullptr, "kh_downloads_voll");
  std::map<std::string, int64_t> datensaetze;
  for (const auto& r : s.srv->RoutenInfo)
    if (r.method == "GET" && !r.zugang.datensatz.empty() && !datensaetze.count(r.zugang.datensatz))
      datensaetze[r.zugang.datensatz] = rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb);
  std::vector<std::pair<std::string, std::string>> adressen;  // pattern, address
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen || r.pattern.starts_with("/cron/")) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty()) werte[r.zugang.datensatzParam] = std::to_string(datensaetze.at(r.zugang.datensatz));
    adressen.emplace_back(r.pattern, rundgang::pfadMit(r.pattern, werte, "1"));
  }

  std::map<std::string, Antwort> voll;
  {
    testutil::vollplatte::TempOrdnerAuf tmp(platte.pfad() / "tmp");
    platte.fuellenBis(0);
    for (const auto& [muster, pfad] : adressen) {
      SCOPED_TRACE("GET " + pfad);
      Antwort a = s.chef.get(pfad);
      testbasis::flashes(s.chef);
      EXPECT_NE(a.status, 500) << a.header.get("Content-Type") << "\n" << a.body.substr(0, 300);
      if (a.status == 507) {
        EXPECT_NE(a.body.find(kSpeicherVollText), std::string::npos) << a.body.substr(0, 1500);
        EXPECT_NE(a.body.find(SpeicherVoll::kTempOrdnerVollText), std::string::npos) << a.body.substr(0, 1500);
        EXPECT_NE(a.body.find("Erneut versuchen"), std::string::npos);
      }
      voll.emplace(pfad, std::move(a));
    }
    platte.ballastWeg();
  }
  // With room again: every route that answers a file answered it, or the
  // full disk's page, when the temporary folder was full.
  size_t dateien = 0, seiten507 = 0;
  for (const auto& [muster, pfad] : adressen) {
    Antwort a = s.chef.get(pfad);
    testbasis::flashes(s.chef);
    if (!istDatei(a)) continue;
    ++dateien;
    const Antwort& v = voll.at(pfad);
    EXPECT_TRUE(v.status == 507 || istDatei(v)) << muster << ": " << v.status << " " << v.header.get("Content-Type");
    if (v.status == 507) ++seiten507;
  }
  // The walk reached the files (the spreadsheets and PDFs need the folder).
  EXPECT_GE(dateien, 30u);
  EXPECT_GE(seiten507, 20u);
}
INSTANTIATE_TEST_SUITE_P(Kind, DownloadsVollerTempOrdnerKind, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
