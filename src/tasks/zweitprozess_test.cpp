// Link saves of one task from eight threads of the test and four of a
// second process (this binary started again) on one MariaDB database: each
// save replaces the set in one transaction under the task's row lock, so
// exactly one save's set remains, whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "pruefung/vorlage.h"
#include "tasks/tasks.h"
#include "testutil/datenbank.h"
#include "testutil/zweitprozess.h"

using namespace kh;
using namespace kh::tasks;

namespace {

constexpr int kSaves = 12;

// Save i links the customers i and i+1 (of kSaves, in a ring); the texts of
// the failed saves.
std::vector<std::string> speichern(const Repository& repo, int64_t aufgabe, const std::vector<int64_t>& kunden,
                                   int von, int n) {
  std::vector<std::string> fehler(n);
  std::vector<std::thread> t;
  for (int i = von; i < von + n; ++i)
    t.emplace_back([&, i] {
      fehler[i - von] = testutil::fehlerText([&] {
        repo.LinksSetzen(aufgabe, {Link{"customer", kunden[i]}, Link{"customer", kunden[(i + 1) % kSaves]}});
      });
    });
  for (auto& x : t) x.join();
  std::erase(fehler, "");
  return fehler;
}

std::vector<int64_t> zahlenAus(const std::string& s) {
  std::vector<int64_t> v;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(',', i);
    if (j == std::string::npos) j = s.size();
    v.push_back(std::atoll(s.substr(i, j - i).c_str()));
    i = j + 1;
  }
  return v;
}

}  // namespace

// The second process; skipped in an ordinary run.
TEST(AufgabenZweitprozess, Kind) {
  if (!testutil::alsZweitprozess("KH_AUFGABE_ZWEIT")) GTEST_SKIP() << "nur als zweiter Prozess";
  testutil::zweitprozessAusfuehren("KH_AUFGABE_ZWEIT", [](db::DB& db) {
    const auto kunden = zahlenAus(std::getenv("KH_AUFGABE_ZWEIT_KUNDEN"));
    for (const auto& f : speichern(Repository(db), std::atoll(std::getenv("KH_AUFGABE_ZWEIT_ID")), kunden, 8, 4))
      throw std::runtime_error(f);
  });
}

TEST(AufgabenZweitprozess, LinkSpeicherungenAusZweiProzessen) {
  KH_REQUIRE_MARIADB(srv);
  db::DB db = pruefung::geleerteMariaDB(srv, "kh_aufgaben_zweit", {"task_links", "tasks", "customers"});
  const Repository repo(db);
  Input in;
  in.Title = "verknüpft";
  const int64_t aufgabe = repo.Create(0, in);
  std::vector<int64_t> kunden;
  std::string liste;
  for (int i = 0; i < kSaves; ++i) {
    kunden.push_back(db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES (?, ?)",
                             {"Z" + std::to_string(i), "Kunde " + std::to_string(i)})
                         .lastInsertId);
    liste += (i ? "," : "") + std::to_string(kunden.back());
  }
  testutil::Zweitprozess kind("AufgabenZweitprozess.Kind", "KH_AUFGABE_ZWEIT", db,
                             {"KH_AUFGABE_ZWEIT_ID=" + std::to_string(aufgabe), "KH_AUFGABE_ZWEIT_KUNDEN=" + liste});
  kind.los();
  EXPECT_EQ(speichern(repo, aufgabe, kunden, 0, 8), std::vector<std::string>{});
  const int status = kind.ende();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;

  // One save's set, whole: two neighbours of the ring.
  std::vector<int64_t> ids;
  for (const auto& l : repo.rohLinks(aufgabe)) {
    EXPECT_EQ(l.Art, "customer");
    ids.push_back(std::find(kunden.begin(), kunden.end(), l.ID) - kunden.begin());
  }
  ASSERT_EQ(ids.size(), 2u);
  std::sort(ids.begin(), ids.end());
  EXPECT_TRUE(ids[1] == ids[0] + 1 || (ids[0] == 0 && ids[1] == kSaves - 1)) << ids[0] << ", " << ids[1];
}
