// Writes of several processes on one MariaDB database: eight threads of the
// test and four of a second process (this binary started again) draw
// project and change-order numbers, bill one project and bring its rates in
// line at the same moment. Locks in the database must order them, not the
// locks of one process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "common/base64.h"
#include "projects/fixture_test.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

constexpr int kEigene = 8, kFremde = 4;

// Runs n threads of arbeit; the texts of their failures.
std::vector<std::string> parallel(int n, const std::function<void(int)>& arbeit) {
  std::vector<std::string> fehler(n);
  std::vector<std::thread> t;
  for (int i = 0; i < n; ++i) t.emplace_back([&, i] { fehler[i] = fehlerVon([&] { arbeit(i); }); });
  for (auto& x : t) x.join();
  return fehler;
}

// A PNG signature: the signature bytes, then padding.
std::string png(size_t groesse) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s.resize(groesse, 'x');
  return "data:image/png;base64," + base64Encode(s);
}

// The files below a folder, counted through every level.
size_t dateienIn(const std::filesystem::path& p) {
  size_t n = 0;
  if (!std::filesystem::exists(p)) return 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(p))
    if (e.is_regular_file()) ++n;
  return n;
}

// What the second process does with the project, offer or report id. A
// signature may lose against the other side: its answer is written down for
// the test instead of failing the process.
void arbeitDesKinds(const Repository& repo, const std::string& aufgabe, int64_t id, int i,
                    const std::filesystem::path& ordner) {
  if (aufgabe == "unterschrift") {
    const std::string f =
        fehlerVon([&] { repo.BerichtUnterschreiben((ordner / "ablage").string(), id, "Bauherr", png(4096)); });
    testutil::writeFile(ordner / ("antwort_" + std::to_string(i)), f);
  } else if (aufgabe == "anlage") {
    ProjectInput in;
    in.Name = "Kind " + std::to_string(i);
    in.Status = "active";
    repo.Create(in);
  } else if (aufgabe == "nachtrag") {
    const int64_t angebot = repo.DB.queryRow("SELECT MIN(`id`) FROM `documents`").get<int64_t>(0);
    repo.NachtragVermerken(id, angebot, "");
  } else if (aufgabe == "abgleich") {
    repo.SyncCustomerRates(id);
  } else if (aufgabe == "abrechnung") {
    const int64_t re =
        repo.DB.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                     "`project_id`) SELECT `betrieb_id`, 'invoice', ?, '2026-03-01', `id` FROM `erp_projects` WHERE "
                     "`id` = ?",
                     {"RE-K" + std::to_string(i), id})
            .lastInsertId;
    db::mitWiederholung([&] {
      db::Tx tx = repo.DB.begin();
      std::vector<int64_t> x;
      for (const auto& e : LockUnbilledEntries(tx, id, {})) x.push_back(e.ID);
      MarkEntriesBilled(tx, x, re);
      for (int64_t e : x)
        tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`) VALUES (?, ?)", {e, re});
      tx.commit();
    });
  } else {
    throw std::runtime_error("unbekannte Aufgabe " + aufgabe);
  }
}

}  // namespace

// The second process: waits for the start signal, then runs its threads.
// Skipped in an ordinary run.
TEST(ZweiterProzess, Kind) {
  const char* name = std::getenv("KH_ZWEIT_DB");
  if (!name) GTEST_SKIP() << "nur als zweiter Prozess der Nebenläufigkeitstests";
  const std::filesystem::path ordner = std::getenv("KH_ZWEIT_ORDNER");
  const std::string aufgabe = std::getenv("KH_ZWEIT_AUFGABE");
  const int64_t id = std::stoll(std::getenv("KH_ZWEIT_ID"));
  auto srv = testutil::mariadbServer();
  if (!srv) std::_Exit(4);
  try {
    db::DB db = db::openMariaDB(srv->host, srv->port, name, srv->user, srv->password, "utf8mb4");
    Repository repo(db);
    db.queryRow("SELECT 1");
    testutil::writeFile(ordner / "bereit", "");
    testutil::aufDateiWarten(ordner / "los");
    for (const auto& f : parallel(kFremde, [&](int i) { arbeitDesKinds(repo, aufgabe, id, i, ordner); }))
      if (!f.empty()) {
        std::fprintf(stderr, "Kind: %s\n", f.c_str());
        std::_Exit(3);
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
  std::_Exit(0);
}

class Zweitprozess : public DialektTest {
 protected:
  // Starts the second process on the task, runs the own threads once it is
  // ready, and expects both sides to end without a failure.
  void gemeinsam(const std::string& aufgabe, int64_t id, const std::function<void(int)>& eigene) {
    testutil::TempDir ordner;
    gemeinsam(aufgabe, id, ordner.path(), [&](int i, const std::filesystem::path&) { eigene(i); });
  }
  // The same with a folder both processes share (the child's answers and its
  // upload folder lie below it).
  void gemeinsam(const std::string& aufgabe, int64_t id, const std::filesystem::path& geteilt,
                 const std::function<void(int, const std::filesystem::path&)>& eigene) {
    const std::string name = db.queryRow("SELECT DATABASE()").get<std::string>(0);
    const pid_t kind = testutil::kindStarten("ZweiterProzess.Kind",
                                             {"KH_ZWEIT_DB=" + name, "KH_ZWEIT_ORDNER=" + geteilt.string(),
                                              "KH_ZWEIT_AUFGABE=" + aufgabe, "KH_ZWEIT_ID=" + std::to_string(id)});
    testutil::aufDateiWarten(geteilt / "bereit");
    testutil::writeFile(geteilt / "los", "");
    const auto fehler = parallel(kEigene, [&](int i) { eigene(i, geteilt); });
    const int status = testutil::kindErwarten(kind);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;
    for (const auto& f : fehler) EXPECT_EQ(f, "");
  }
};

INSTANTIATE_TEST_SUITE_P(Dialekte, Zweitprozess, ::testing::Values("mariadb"));

TEST_P(Zweitprozess, AnlagenZiehenFortlaufendeNummern) {
  gemeinsam("anlage", 0, [&](int i) { projekt(*repo, "Eigen " + std::to_string(i)); });
  std::set<std::string> nummern;
  for (const auto& p : repo->ListFiltered("", "")) nummern.insert(p.ProjectNumber);
  std::set<std::string> erwartet;
  for (int i = 1; i <= kEigene + kFremde; ++i) erwartet.insert("P" + std::string(i < 10 ? "000" : "00") + std::to_string(i));
  EXPECT_EQ(nummern, erwartet);
}

TEST_P(Zweitprozess, NachtraegeNummernEinesProjekts) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Halle", b);
  int64_t a = beleg(db, b, "offer", "AN-1");
  gemeinsam("nachtrag", p, [&](int) { repo->NachtragVermerken(p, a, ""); });
  std::set<int64_t> nummern;
  for (const auto& r : db.query("SELECT `number` FROM `project_change_orders`")) nummern.insert(r.get<int64_t>(0));
  std::set<int64_t> erwartet;
  for (int i = 1; i <= kEigene + kFremde; ++i) erwartet.insert(i);
  EXPECT_EQ(nummern, erwartet);
}

TEST_P(Zweitprozess, AbrechnungenEinesProjekts) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  for (int i = 0; i < 100; ++i) eintrag(*repo, p, "time", 1, 10 + i);
  gemeinsam("abrechnung", p, [&](int i) {
    const int64_t re = beleg(db, b, "invoice", "RE-" + std::to_string(i));
    db::mitWiederholung([&] {
      db::Tx tx = db.begin();
      std::vector<int64_t> x;
      for (const auto& e : LockUnbilledEntries(tx, p, {})) x.push_back(e.ID);
      MarkEntriesBilled(tx, x, re);
      for (int64_t e : x)
        tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`) VALUES (?, ?)", {e, re});
      tx.commit();
    });
  });
  // each entry on exactly one invoice, and that invoice is the one it names
  EXPECT_EQ(testutil::zeilen(db, "project_invoice_items"), 100);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `project_entry_id`) FROM `project_invoice_items`"), 100);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `document_id`) FROM `project_invoice_items`"), 1);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `erp_project_entries` e JOIN `project_invoice_items` i ON "
                               "i.`project_entry_id` = e.`id` WHERE e.`billed` = 1 AND e.`billed_document_id` = "
                               "i.`document_id`"),
            100);
}

TEST_P(Zweitprozess, SatzabgleichEinerZeileProKundensatz) {
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", 0, k);
  for (int i = 0; i < 5; ++i)
    db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`) VALUES (?, ?, "
            "?, '2020-01-01')",
            {k, "Satz" + std::to_string(i), 50 + i});
  gemeinsam("abgleich", p, [&](int) { repo->SyncCustomerRates(p); });
  EXPECT_EQ(testutil::zeilen(db, "erp_project_rates"), 5);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `source_customer_rate_id`) FROM `erp_project_rates`"), 5);
}

TEST_P(Zweitprozess, ZweiUnterschriftenEinesBerichtsEinSieger) {
  int64_t p = projekt(*repo, "Halle");
  BerichtEingabe in{"REGIE", "2026-03-14", "", "", "", "Estrich", "", ""};
  const int64_t b = repo->BerichtSpeichern(p, 0, 0, in);
  testutil::TempDir ordner;
  std::filesystem::create_directories(ordner.path() / "ablage");
  std::vector<std::string> antworten(kEigene);
  gemeinsam("unterschrift", b, ordner.path(), [&](int i, const std::filesystem::path& geteilt) {
    antworten[i] = fehlerVon([&] { repo->BerichtUnterschreiben((geteilt / "ablage").string(), b, "Bauherr", png(4096)); });
  });
  for (int i = 0; i < kFremde; ++i) antworten.push_back(testutil::readFile(ordner.path() / ("antwort_" + std::to_string(i))));
  EXPECT_EQ(std::count(antworten.begin(), antworten.end(), ""), 1);
  EXPECT_EQ(std::count(antworten.begin(), antworten.end(), "der Bericht ist bereits unterschrieben"),
            kEigene + kFremde - 1);
  EXPECT_EQ(dateienIn(ordner.path() / "ablage" / "projects" / "unterschriften"), 1u);
  EXPECT_TRUE(repo->BerichtLaden(b).Unterschrieben());
}
