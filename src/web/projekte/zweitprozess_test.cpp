// Billings and down payments of one project posted at the same moment by
// eight users through this process's router and two over HTTP to a second
// process (this binary started again as a listening server) on one MariaDB
// database: each entry lands
// on exactly one invoice, one billing wins and the others get the page's
// message, and the down payments draw distinct ordinals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "testutil/datenbank.h"
#include "httpd/server.h"
#include "testutil/kind.h"
#include "web/web_testbasis.h"
#include "web/zweitserver_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::formular;

constexpr int kEigeneNutzer = 8, kFremdeNutzer = 2, kOffenePositionen = 300;

// What user i posts: a billing from the project page (even i) or from the
// invoice page into its own draft (odd i), or a down payment; the flash
// text of the answer.
std::string seitePosten(Browser& b, const std::string& aufgabe, int64_t projekt, int64_t entwurf, int i) {
  const std::string pfad = "/projects/" + std::to_string(projekt);
  if (aufgabe == "abschlag") {
    b.postForm(pfad + "/abschlag", formular({{"amount", "1000"}}));
  } else if (i % 2 == 0) {
    b.postForm(pfad + "/bill", "mode=all");
  } else {
    b.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/bill-project-entries");
  }
  return testbasis::flashText(b);
}

// The second process: a server of its own over the parent's database,
// listening on a loopback port (written to the file "port") until the
// parent writes "ende"; the parent's other users post to it over HTTP.
// Skipped in an ordinary run.
TEST(ProjektseitenZweiterProzess, Kind) {
  const char* name = std::getenv("KH_SEITEN_ZWEIT_DB");
  if (!name) GTEST_SKIP() << "nur als zweiter Prozess der Nebenläufigkeitstests";
  testbasis::zweitenServerBetreiben(name, std::getenv("KH_SEITEN_ZWEIT_ORDNER"));
}

struct ZweitStand : testbasis::Umgebung {
  int64_t betriebID = 0, kunde = 0, projekt = 0;
  explicit ZweitStand(const testutil::MariaDBServer& server) {
    aufMariaDB(server, "kh_seiten_zweit");
    betriebID = betrieb("Bau A");
    kunde = db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Berg GmbH')").lastInsertId;
    benutzer("chef", R"({"*":true})");
    Browser chef(*this);
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    auto r = chef.postForm("/projects/new", formular({{"name", "Halle"},
                                                      {"status", "active"},
                                                      {"betrieb_id", std::to_string(betriebID)},
                                                      {"customer_id", std::to_string(kunde)}}));
    EXPECT_EQ(r.status, 303);
    projekt = std::stoll(r.location().substr(std::string("/projects/").size()));
  }
  int64_t entwurf(int i) {
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`customer_id`, `project_id`) VALUES (?, 'invoice', ?, '2026-03-05', 'draft', ?, ?)",
              {betriebID, "ENTWURF-" + std::to_string(i), kunde, projekt})
        .lastInsertId;
  }
  // Runs the own users through this process's router and the further
  // ones over HTTP against the second process's server, all at once;
  // every answer.
  std::vector<std::string> gemeinsam(const std::string& aufgabe) {
    testutil::TempDir ordner;
    std::vector<int64_t> entwuerfe;
    for (int i = 0; i < kEigeneNutzer + kFremdeNutzer; ++i)
      entwuerfe.push_back(aufgabe == "abschlag" ? 0 : entwurf(i));
    const std::string name = db.queryRow("SELECT DATABASE()").get<std::string>(0);
    const pid_t kind = testutil::kindStarten(
        "ProjektseitenZweiterProzess.Kind",
        {"KH_SEITEN_ZWEIT_DB=" + name, "KH_SEITEN_ZWEIT_ORDNER=" + ordner.path().string()});
    std::vector<std::unique_ptr<Browser>> nutzer;
    for (int i = 0; i < kEigeneNutzer; ++i) nutzer.push_back(std::make_unique<Browser>(*this));
    testutil::aufDateiWarten(ordner.path() / "port");
    const int port = std::atoi(testutil::readFile(ordner.path() / "port").c_str());
    EXPECT_GT(port, 0) << "der zweite Prozess hat keinen Server gestartet";
    for (int i = 0; i < kFremdeNutzer && port > 0; ++i) nutzer.push_back(std::make_unique<Browser>(port));
    for (auto& b : nutzer) EXPECT_EQ(b->anmelden("chef").status, 303);
    std::vector<std::string> antworten(nutzer.size());
    std::vector<std::thread> t;
    for (size_t i = 0; i < nutzer.size(); ++i)
      t.emplace_back([&, i] {
        try {
          antworten[i] = seitePosten(*nutzer[i], aufgabe, projekt, entwuerfe[i], int(i));
        } catch (const std::exception& e) {
          antworten[i] = std::string("Ausnahme: ") + e.what();
        }
      });
    for (auto& x : t) x.join();
    testutil::writeFile(ordner.path() / "ende", "");
    const int status = testutil::kindErwarten(kind);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;
    EXPECT_EQ(antworten.size(), size_t(kEigeneNutzer + kFremdeNutzer));
    return antworten;
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

TEST(ProjektseitenZweitprozess, AbrechnungenVonProjektUndRechnungsseite) {
  KH_REQUIRE_MARIADB(server);
  ZweitStand s(server);
  s.db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`unit_price`, `amount`, `unit_code`) WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z "
            "WHERE i < ?) SELECT ?, 'time', '2026-03-02', 'Arbeit', 1, 50, 50, 'HUR' FROM z",
            {kOffenePositionen, s.projekt});
  const auto antworten = s.gemeinsam("abrechnung");
  // one billing wins; the others are told the entries are gone
  int erfolge = 0;
  for (const auto& a : antworten) {
    if (a.starts_with("success: ")) {
      ++erfolge;
      continue;
    }
    EXPECT_TRUE(a == "warning: Diese Positionen wurden zwischenzeitlich bereits abgerechnet." ||
                a == "warning: Keine offenen abrechenbaren Positionen gefunden (bereits abgerechnet oder in einem "
                     "Rechnungsentwurf reserviert)." ||
                a == "warning: Es gibt keine offenen abrechenbaren Positionen in diesem Projekt (bereits abgerechnet "
                     "oder in einem anderen Entwurf reserviert).")
        << a;
  }
  EXPECT_EQ(erfolge, 1);
  // each entry once, on the invoice it names
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_invoice_items`"), kOffenePositionen);
  EXPECT_EQ(s.zahl("SELECT COUNT(DISTINCT `project_entry_id`) FROM `project_invoice_items`"), kOffenePositionen);
  EXPECT_EQ(s.zahl("SELECT COUNT(DISTINCT `document_id`) FROM `project_invoice_items`"), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` e JOIN `project_invoice_items` i ON "
                   "i.`project_entry_id` = e.`id` AND i.`document_id` = e.`billed_document_id`"),
            kOffenePositionen);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` d WHERE EXISTS (SELECT 1 FROM `document_items` i WHERE "
                   "i.`document_id` = d.`id`)"),
            1);
}

TEST(ProjektseitenZweitprozess, AbschlaegeMitEigenenNummern) {
  KH_REQUIRE_MARIADB(server);
  ZweitStand s(server);
  const auto antworten = s.gemeinsam("abschlag");
  for (const auto& a : antworten)
    EXPECT_EQ(a, "success: Abschlagsrechnung als Entwurf angelegt. Bitte prüfen und finalisieren.");
  // one draft each, ordinals 1 to 10
  const int n = kEigeneNutzer + kFremdeNutzer;
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `invoice_kind` = 'down_payment'"), n);
  std::set<std::string> namen;
  for (const auto& r : s.db.query("SELECT i.`name` FROM `document_items` i JOIN `documents` d ON d.`id` = "
                                  "i.`document_id` WHERE d.`invoice_kind` = 'down_payment'"))
    namen.insert(r.get<std::string>(0));
  std::set<std::string> erwartet;
  for (int i = 1; i <= n; ++i) erwartet.insert(std::to_string(i) + ". Abschlagsrechnung");
  EXPECT_EQ(namen, erwartet);
}

}  // namespace
}  // namespace kh::web
