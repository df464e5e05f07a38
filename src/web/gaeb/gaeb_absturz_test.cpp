// A server killed (SIGKILL) at random moments while it imports GAEB files
// whose owners it creates as customers: each import is whole (bill with all
// its items, its new customer and its original file) or absent, and no
// customer is left without its bill.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "gaeb/gaeb_testbasis.h"
#include "web/gaeb/gaeb_seiten.h"
#include "testutil/kind.h"
#include "uploadpath/uploadpath.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;

constexpr int kPositionen = 40;

std::string lvMitAuftraggeber(const std::string& name) {
  std::string items;
  for (int i = 1; i <= kPositionen; ++i) items += gaeb::testbasis::item(std::to_string(1000 + i), "<Qty>2</Qty><QU>m2</QU>");
  return gaeb::testbasis::datei("<BoQCtgy RNoPart=\"01\"><LblTx><p>Rohbau</p></LblTx><BoQBody><Itemlist>" + items +
                                    "</Itemlist></BoQBody></BoQCtgy>",
                                "<OWN><Address><Name1>" + name + "</Name1></Address></OWN>");
}

testbasis::Antwort einlesen(Browser& b, const std::string& inhalt) {
  const std::string grenze = "----kh-absturz";
  std::string body = "--" + grenze + "\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" +
                     b.cookies[auth::kCSRFCookie] + "\r\n--" + grenze +
                     "\r\nContent-Disposition: form-data; name=\"kunde_anlegen\"\r\n\r\n1\r\n--" + grenze +
                     "\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"lv.x83\"\r\n\r\n" + inhalt +
                     "\r\n--" + grenze + "--\r\n";
  return b.anfrage("POST", "/betriebe/gaeb/import", body, {{"Content-Type", "multipart/form-data; boundary=" + grenze}});
}

// The child: a server of its own over the parent's database file and
// uploads folder imports one file after the other, each with a new owner,
// until it is killed; skipped in an ordinary run.
TEST(GaebAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_GAEB_ABSTURZ_DB");
  const char* uploads = std::getenv("KH_GAEB_ABSTURZ_UPLOADS");
  if (!datei || !uploads) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  testbasis::Umgebung k;
  k.db = db::OpenSQLiteScratch(datei);
  k.auth = std::make_shared<auth::Service>(k.db, k.sessions, 5, 900, testbasis::kSchluessel);
  k.srv = NewServer(k.db, "sqlite", k.auth, k.sessions, false, uploads, 10, testbasis::kSchluessel,
                    k.dir.file("backups"), "http://127.0.0.1");
  k.srv->Bereiche = alleBereiche();
  k.handler = k.srv->Router();
  Browser b(k);
  if (b.anmelden("chef").status != 303) std::_Exit(3);
  b.cookies[kBetriebCookie] = k.db.queryRow("SELECT MIN(`id`) FROM `betriebe`").get<std::string>(0);
  for (int i = 0;; ++i) {
    const auto r = einlesen(b, lvMitAuftraggeber("Amt " + std::to_string(::getpid()) + "-" + std::to_string(i)));
    if (r.status != 303 || r.location().rfind("/betriebe/gaeb/", 0) != 0) std::_Exit(3);
  }
}

TEST(GaebAbsturz, SigkillWaehrendDesImports) {
  testbasis::Umgebung u;
  const int64_t betrieb = u.betrieb("Bau A");
  u.db.exec("UPDATE `betriebe` SET `gaeb_enabled` = 1 WHERE `id` = ?", {betrieb});
  u.benutzer("chef", R"({"*":true})");
  const std::string uploads = u.srv->UploadsDir;
  auto bills = [&] { return testutil::zeilen(u.db, "gaeb_lvs"); };
  std::mt19937 rng(7717);
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = bills();
    const int status = testutil::kindAbschiessen(
        "GaebAbsturz.KindProzess", {"KH_GAEB_ABSTURZ_DB=" + u.dir.file("web.db"), "KH_GAEB_ABSTURZ_UPLOADS=" + uploads},
        [&] { return bills() != vorher; }, std::chrono::microseconds(40000), rng, std::chrono::milliseconds(2));
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(u.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  ASSERT_GT(bills(), 0);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `customers` c WHERE NOT EXISTS (SELECT 1 FROM `gaeb_lvs` l "
                                 "WHERE l.`customer_id` = c.`id`)"),
            0)
      << "Kunden ohne ihr LV";
  // An import killed between writing its original and its commit leaves
  // the file behind, one killed between its commit and the rename leaves it
  // unfinished, each only until the next import's sweep (or the download
  // of that original); after it, every bill has its whole original and
  // every stored file is the original of a bill.
  gaebOriginaleAufraeumen(*u.srv, std::chrono::seconds(0));
  for (const auto& r : u.db.query("SELECT l.`id`, COALESCE(l.`file_path`, ''), c.`company_name`, (SELECT COUNT(*) "
                                  "FROM `gaeb_lv_items` i WHERE i.`lv_id` = l.`id`) FROM `gaeb_lvs` l JOIN "
                                  "`customers` c ON c.`id` = l.`customer_id`")) {
    SCOPED_TRACE(r.get<int64_t>(0));
    EXPECT_EQ(r.get<int64_t>(3), kPositionen + 1);
    std::ifstream in(uploadpath::Resolve(uploads, r.get<std::string>(1)), std::ios::binary);
    std::stringstream inhalt;
    inhalt << in.rdbuf();
    EXPECT_EQ(inhalt.str(), lvMitAuftraggeber(r.get<std::string>(2)));
  }
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `gaeb_lvs` WHERE `customer_id` IS NULL"), 0);
  std::set<std::filesystem::path> originale;
  for (const auto& r : u.db.query("SELECT `file_path` FROM `gaeb_lvs`"))
    originale.insert(uploadpath::Resolve(uploads, r.get<std::string>(0)));
  int64_t dateien = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(uploads))
    if (e.is_regular_file()) {
      ++dateien;
      EXPECT_TRUE(originale.count(e.path())) << "ohne LV: " << e.path();
    }
  EXPECT_EQ(dateien, int64_t(originale.size()));
}

}  // namespace
}  // namespace kh::web
