// A process that bills projects of 500 entries, creates projects and saves
// rates pushed to the customer, killed with SIGKILL at random moments:
// afterwards every entry is billed exactly when its invoice line exists,
// every invoice has all its lines or none, the numbers stay unique and a
// rate exists only together with its customer rate and project default.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>

#include "common/base64.h"
#include "projects/projects.h"
#include "pruefung/pruefung.h"
#include "uploadpath/uploadpath.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::projects;

namespace {

// Each seeded project gets exactly kEintraege entries and is billed in one go, so any committed
// invoice must show 500 lines; another count would mean a torn transaction.
constexpr int kProjekte = 60, kEintraege = 500;

}  // namespace

// The child: bills every open project into a new invoice, creates a
// project and saves a rate each time; skipped in an ordinary run.
TEST(ProjektAbsturz, KindProzess) {
  // The parent test passes the path through the environment. Without it the test has no database
  // to work on and skips.
  const char* datei = std::getenv("KH_PROJEKT_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::openSQLite(datei);
  Repository repo(db);
  try {
    // Every round starts again from the lowest id. The 60 seeded projects come first; up to 20
    // created by earlier children fill the rest of the limit, and those have no entries to bill.
    for (const auto& r : db.query("SELECT `id`, `betrieb_id` FROM `erp_projects` ORDER BY `id` LIMIT 80")) {
      const int64_t p = r.get<int64_t>(0);
      db.transaction([&](db::Tx& tx) {
        auto l = LockUnbilledEntries(tx, p, {});
        // Leaving before the insert keeps a project with nothing to bill from getting an invoice
        // without lines.
        if (l.empty()) return;
        // The number is derived from the project id, so project 7 gets "E-7" whichever round bills
        // it. The returned id ties the lines and the billed marks below to this invoice.
        const int64_t re = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                   "`document_date`, `project_id`) VALUES (?, 'invoice', ?, '2026-03-01', ?)",
                                   {r.get<int64_t>(1), "E-" + std::to_string(p), p})
                               .lastInsertId;
        std::vector<int64_t> ids;
        for (const auto& e : l) {
          ids.push_back(e.ID);
          tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`) VALUES (?, ?)", {e.ID, re});
        }
        // Runs in the same transaction as the invoice and its lines. Marking after the commit
        // would let a kill leave lines whose entries still count as open.
        MarkEntriesBilled(tx, ids, re);
      });
      // Creating the project and saving its rate are two separate calls. A kill between them
      // leaves a project without a rate, which the checks accept because they start from the rate
      // rows.
      ProjectInput in;
      in.Name = "Neu " + std::to_string(p);
      in.Status = "active";
      in.CustomerID = 1;
      const int64_t neu = repo.Create(in);
      // The name carries the new project's id, as in "Satz 61", so the parent can pair project
      // rate and customer rate by name alone.
      repo.SaveRate(neu, 0, "Satz " + std::to_string(neu), true, 50);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    // Status 3 is the sign for a thrown exception and the one exit the parent rejects. _Exit also
    // skips destructors and the test framework's own reporting.
    std::_Exit(3);
  }
  // A child that gets through its loop before the kill ends with 0, which the parent accepts like
  // a kill.
  std::_Exit(0);
}

TEST(ProjektAbsturz, SigkillWaehrendAbrechnungUndAnlage) {
  testutil::TempDir dir;
  const std::string datei = dir.file("p.db");
  {
    // Setup has its own connection and block; it is closed before the file is opened again for the
    // rounds with the child.
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'a', 'Bau')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K1', 'Berg')");
    Repository repo(db);
    for (int i = 0; i < kProjekte; ++i) {
      ProjectInput in;
      in.Name = "P" + std::to_string(i);
      in.Status = "active";
      in.BetriebID = 1;
      in.CustomerID = 1;
      const int64_t p = repo.Create(in);
      // The recursive part counts z from 1 and stops once i reaches the limit, so a limit of 500
      // gives 500 rows. The first parameter is that limit, the second the project id, in the order
      // of the placeholders.
      db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`unit_price`, `amount`) WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < ?) "
              "SELECT ?, 'time', '2026-03-01', 'Arbeit', 1, 50, 50 FROM z",
              {kEintraege, p});
    }
    db.close();
  }
  db::DB db = db::openSQLite(datei);
  // progress: entries billed or projects created
  auto stand = [&] {
    // Billing a project raises this sum by 500 and creating one raises it by 1, so a changed value
    // proves that the child has committed something. Saved rates are not counted.
    return db.queryRow("SELECT (SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed` = 1) + (SELECT COUNT(*) FROM "
                       "`erp_projects`)")
        .get<int64_t>(0);
  };
  // The fixed seed repeats the same random draws in each run; where the kill lands in the child's
  // work still depends on process timing.
  std::mt19937 rng(7474);
  for (int runde = 0; runde < 50; ++runde) {
    // Taken before the child starts, so the condition passed below turns true only through
    // progress made in this round.
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen("ProjektAbsturz.KindProzess", {"KH_PROJEKT_KIND_DB=" + datei},
                                                 [&] { return stand() != vorher; },
                                                 std::chrono::microseconds(60000), rng, std::chrono::milliseconds(2));
    // WEXITSTATUS has a meaning only after a normal exit, hence WIFEXITED first. A child ended by
    // SIGKILL fails that test and passes here; only its own status 3 stops the rounds.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  // SQLite answers with the single row "ok" when it finds no damage; otherwise the first row
  // describes a problem and shows up in the failure message.
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  // an entry is billed exactly when its invoice line exists
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` e WHERE (e.`billed` = 1) <> EXISTS (SELECT 1 FROM "
                        "`project_invoice_items` i WHERE i.`project_entry_id` = e.`id` AND i.`document_id` = "
                        "e.`billed_document_id`)")
                .get<int64_t>(0),
            0);
  // The setup writes no documents, so these are the child's invoices. The document id is printed
  // on failure to lead to the incomplete one.
  for (const auto& r : db.query("SELECT d.`id`, (SELECT COUNT(*) FROM `project_invoice_items` i WHERE i.`document_id` "
                                "= d.`id`) FROM `documents` d"))
    EXPECT_EQ(r.get<int64_t>(1), kEintraege) << r.get<int64_t>(0);
  // Equal counts mean that no entry stands on two lines, as would happen if a later round billed
  // an entry again. A line without an entry id would also break the equality, since
  // COUNT(DISTINCT) leaves out NULL.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `project_invoice_items`").get<int64_t>(0),
            db.queryRow("SELECT COUNT(DISTINCT `project_entry_id`) FROM `project_invoice_items`").get<int64_t>(0));
  // the counter lies past every drawn number, and each new project has its rate
  const int64_t projekte = db.queryRow("SELECT COUNT(*) FROM `erp_projects`").get<int64_t>(0);
  // Shows that children got as far as creating projects; otherwise the number checks would cover
  // just the seeded ones.
  EXPECT_GT(projekte, kProjekte);
  // Two projects sharing a number make the distinct count smaller than the total, and so does a
  // project whose number is NULL.
  EXPECT_EQ(db.queryRow("SELECT COUNT(DISTINCT `project_number`) FROM `erp_projects`").get<int64_t>(0), projekte);
  // The number's first character is cut off and the rest compared as an integer, because as text 9
  // would sort above 10. The comparison is strict: a counter equal to the highest number would
  // hand it out again.
  EXPECT_GT(std::stoll(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'project_number_next'").get<std::string>(0)),
            db.queryRow("SELECT MAX(CAST(SUBSTR(`project_number`, 2) AS INTEGER)) FROM `erp_projects`").get<int64_t>(0));
  // a saved rate has its customer rate and is the project's default; a
  // rate half saved does not exist
  EXPECT_GT(db.queryRow("SELECT COUNT(*) FROM `erp_project_rates`").get<int64_t>(0), 0);
  // Counts offending rates, so 0 is the good result. COALESCE is needed because a NULL default
  // compared with an id gives NULL and the row would slip through. The default test works because
  // each new project gets one rate here.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_rates` r JOIN `erp_projects` p ON p.`id` = r.`project_id` "
                        "WHERE COALESCE(p.`default_rate_id`, 0) <> r.`id` OR NOT EXISTS (SELECT 1 FROM "
                        "`customer_hourly_rates` c WHERE c.`customer_id` = 1 AND c.`name` = r.`name`)")
                .get<int64_t>(0),
            0);
  // The opposite direction: a customer rate without its project rate would mean that the push was
  // committed without the rate it came from.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` c WHERE NOT EXISTS (SELECT 1 FROM "
                        "`erp_project_rates` r WHERE r.`name` = c.`name`)")
                .get<int64_t>(0),
            0);
}

namespace {

// The "Bau" projects go through the site steps, the "Weg" projects are there to be deleted, each
// of the latter with kLoeschEintraege entries.
constexpr int kBaustellen = 40, kLoeschbare = 20, kLoeschEintraege = 20;

std::string unterschriftPNG() {
  // The length is given explicitly and covers the eight bytes of the PNG signature. The rest is
  // filler up to 400 bytes, so this starts like a PNG but is no decodable picture.
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s.resize(400, 'x');
  return "data:image/png;base64," + base64Encode(s);
}

}  // namespace

// The child of the site-record crash test: per project a measurement
// take-over, an acceptance with its reminder task, a report signature and a
// template application, and the deletion of projects with entries and
// files; each step only where it is not done yet. Skipped in an ordinary run.
TEST(ProjektAbsturz, KindBaustelle) {
  const char* datei = std::getenv("KH_PROJEKT_KIND_DB");
  const char* uploads = std::getenv("KH_PROJEKT_KIND_UPLOADS");
  // Both variables are required, because signing and deleting work on the upload folder as well as
  // on the database.
  if (!datei || !uploads) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::openSQLite(datei);
  Repository repo(db);
  try {
    const int64_t vorlage = db.queryRow("SELECT MIN(`id`) FROM `project_templates`").get<int64_t>(0);
    // The setup gives each "Bau" project one measurement and one report, so the join yields one
    // row per project. The "Weg" projects have neither and drop out.
    for (const auto& r : db.query("SELECT p.`id`, m.`id`, b.`id` FROM `erp_projects` p JOIN `project_measurements` m "
                                  "ON m.`project_id` = p.`id` JOIN `project_reports` b ON b.`project_id` = p.`id` "
                                  "ORDER BY p.`id`")) {
      const int64_t p = r.get<int64_t>(0), m = r.get<int64_t>(1), b = r.get<int64_t>(2);
      // Needs no check of its own: a measurement already linked to an entry has that entry
      // updated, so repeating the call in later rounds adds no second one.
      repo.AufmassUebernehmen(m, 1);
      if (db.queryRow("SELECT COUNT(*) FROM `project_acceptances` WHERE `project_id` = ?", {p}).get<int64_t>(0) == 0)
        repo.AbnahmeSpeichern(repo.Get(p), 1, "2026-03-02", "full", "Bauherr", "", "", 5);
      if (!repo.BerichtLaden(b).Unterschrieben()) repo.BerichtUnterschreiben(uploads, b, "Berg", unterschriftPNG());
      // One of the template's two tasks stands for the whole application. If a kill could leave
      // just the other task, this would apply the template again and the parent's counts would
      // show it.
      if (db.queryRow("SELECT COUNT(*) FROM `tasks` WHERE `related_entity_id` = ? AND `title` = 'Estrich prüfen'", {p})
              .get<int64_t>(0) == 0)
        repo.VorlageAnwenden(p, vorlage, 1);
    }
    // Deletion starts after the loop over the sites. Rounds that find most site steps done reach
    // it sooner, and projects already deleted no longer appear in the query.
    for (const auto& r : db.query("SELECT `id` FROM `erp_projects` WHERE `name` LIKE 'Weg %' ORDER BY `id`"))
      repo.Delete(r.get<int64_t>(0), uploads);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
  std::_Exit(0);
}

TEST(ProjektAbsturz, SigkillWaehrendBaustellenSchritten) {
  testutil::TempDir dir;
  const std::string datei = dir.file("p.db"), uploads = dir.file("uploads");
  {
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`) VALUES (1, 'a', 'Bau')");
    db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K1', 'Berg')");
    // Two rates, two tasks and two milestones: the final check derives its expected counts from
    // these.
    db.exec("INSERT INTO `project_templates` (`name`, `billing_mode`, `default_tax_rate`, `rates_json`, `tasks_json`, "
            "`milestones_json`) VALUES ('Estrich', 'time_material', 19, '[{\"name\":\"Geselle\",\"rate\":52},"
            "{\"name\":\"Meister\",\"rate\":70}]', '[\"Estrich prüfen\",\"Fugen schneiden\"]', "
            "'[{\"title\":\"Rohbau\",\"percent\":30},{\"title\":\"Fertig\",\"percent\":40}]')");
    Repository repo(db);
    for (int i = 0; i < kBaustellen; ++i) {
      ProjectInput in;
      in.Name = "Bau " + std::to_string(i);
      in.Status = "active";
      in.BetriebID = 1;
      in.CustomerID = 1;
      in.Budget = 10000;
      const int64_t p = repo.Create(in);
      const int64_t m = repo.AufmassAnlegen(p, "Estrich", "MTK", 0, "", 24.90, 19, 0);
      // Factor 1 × 5 × 4 without a height gives 20, the quantity the take-over check looks for in
      // the entries.
      repo.AufmassZeileAnlegen(m, "Raum", 1, 5, 4, std::nullopt, false);
      BerichtEingabe b;
      b.Typ = "daily";
      b.Datum = "2026-03-02";
      b.Arbeiten = "Estrich verlegt";
      repo.BerichtSpeichern(p, 0, 0, b);
    }
    for (int i = 0; i < kLoeschbare; ++i) {
      ProjectInput in;
      in.Name = "Weg " + std::to_string(i);
      in.Status = "active";
      in.CustomerID = 1;
      const int64_t p = repo.Create(in);
      db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
              "`unit_price`, `amount`) WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < ?) "
              "SELECT ?, 'time', '2026-03-01', 'Arbeit', 1, 50, 50 FROM z",
              {kLoeschEintraege, p});
      // Gives the project a stored file along with its document row, so that deletion has to deal
      // with both database and disk.
      repo.UploadDocument(uploads, p, "Plan", "plan.pdf", 0, "%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    }
    db.close();
  }
  db::DB db = db::openSQLite(datei);
  auto stand = [&] {
    // Projects are subtracted because deletion lowers their number: each one deleted raises the
    // value by 1, as finished steps do. With 60 projects and nothing done it stands at -60. An
    // acceptance with its reminder adds 2, a template application 2 for its tasks.
    return db
        .queryRow("SELECT (SELECT COUNT(*) FROM `project_measurements` WHERE `project_entry_id` IS NOT NULL) + (SELECT "
                  "COUNT(*) FROM `project_acceptances`) + (SELECT COUNT(*) FROM `project_reports` WHERE "
                  "`signature_path` IS NOT NULL) + (SELECT COUNT(*) FROM `tasks`) - (SELECT COUNT(*) FROM "
                  "`erp_projects`)")
        .get<int64_t>(0);
  };
  std::mt19937 rng(7475);
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen(
        "ProjektAbsturz.KindBaustelle", {"KH_PROJEKT_KIND_DB=" + datei, "KH_PROJEKT_KIND_UPLOADS=" + uploads},
        [&] { return stand() != vorher; }, std::chrono::microseconds(40000), rng, std::chrono::milliseconds(2));
    // Same rule as in the billing test: a kill or a finished child is fine, a reported exception
    // is not.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  // a take-over is its entry and the link together
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` WHERE `entry_type` = 'material'").get<int64_t>(0),
            db.queryRow("SELECT COUNT(*) FROM `project_measurements` m JOIN `erp_project_entries` e ON e.`id` = "
                        "m.`project_entry_id` WHERE e.`quantity` = 20")
                .get<int64_t>(0));
  // Without this the equality above could hold as 0 = 0 with no take-over ever made.
  EXPECT_GT(db.queryRow("SELECT COUNT(*) FROM `project_measurements` WHERE `project_entry_id` IS NOT NULL").get<int64_t>(0), 0);
  // every acceptance has its reminder task, and no reminder is without one
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `project_acceptances` a WHERE NOT EXISTS (SELECT 1 FROM `tasks` t WHERE "
                        "t.`id` = a.`task_id`)")
                .get<int64_t>(0),
            0);
  // Together with the check before it, equal totals rule out a surplus reminder, which a kill
  // between task and acceptance would leave if they were committed apart.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `tasks` WHERE `title` LIKE 'Gewährleistung endet%'").get<int64_t>(0),
            db.queryRow("SELECT COUNT(*) FROM `project_acceptances`").get<int64_t>(0));
  // no signed report lacks its signature file
  int64_t unterschrieben = 0;
  // Checks from row to file only. A signature file without a row, as a kill between writing the
  // file and the commit can leave, is not counted as an error.
  for (const auto& r : db.query("SELECT `signature_path` FROM `project_reports` WHERE `signature_path` IS NOT NULL")) {
    ++unterschrieben;
    EXPECT_TRUE(std::filesystem::exists(uploadpath::Resolve(uploads, r.get<std::string>(0)))) << r.get<std::string>(0);
  }
  // Proves that the loop had rows to look at.
  EXPECT_GT(unterschrieben, 0);
  // a template is applied whole or not at all
  for (const auto& r : db.query(
           "SELECT p.`id`, (SELECT COUNT(*) FROM `tasks` t WHERE t.`related_entity_id` = p.`id` AND t.`title` = "
           "'Estrich prüfen'), (SELECT COUNT(*) FROM `tasks` t WHERE t.`related_entity_id` = p.`id` AND t.`title` = "
           "'Fugen schneiden'), (SELECT COUNT(*) FROM `project_milestones` m WHERE m.`project_id` = p.`id`), (SELECT "
           "COUNT(*) FROM `erp_project_rates` s WHERE s.`project_id` = p.`id`) FROM `erp_projects` p WHERE p.`name` "
           "LIKE 'Bau %'")) {
    // Either 0 or 1 for the whole row: a project without the template reads 0, 0, 0, 0 and one
    // with it 1, 1, 2, 2. A value of 2 would mean a second application in a later round.
    const int64_t a = r.get<int64_t>(1);
    EXPECT_LE(a, 1) << r.get<int64_t>(0);
    EXPECT_EQ(r.get<int64_t>(2), a) << r.get<int64_t>(0);
    EXPECT_EQ(r.get<int64_t>(3), 2 * a) << r.get<int64_t>(0);
    EXPECT_EQ(r.get<int64_t>(4), 2 * a) << r.get<int64_t>(0);
  }
  // a project is deleted with all its entries, or kept with all of them;
  // every kept document still has its file
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `erp_project_entries` e WHERE NOT EXISTS (SELECT 1 FROM `erp_projects` p "
                        "WHERE p.`id` = e.`project_id`)")
                .get<int64_t>(0),
            0);
  // A deletion cut off halfway would leave a project with fewer than its 20 entries.
  for (const auto& r : db.query("SELECT p.`id`, (SELECT COUNT(*) FROM `erp_project_entries` e WHERE e.`project_id` = "
                                "p.`id`) FROM `erp_projects` p WHERE p.`name` LIKE 'Weg %'"))
    EXPECT_EQ(r.get<int64_t>(1), kLoeschEintraege) << r.get<int64_t>(0);
  // At least one deletion must have gone through, or the checks on deleted projects would have
  // nothing to test.
  EXPECT_LT(db.queryRow("SELECT COUNT(*) FROM `erp_projects` WHERE `name` LIKE 'Weg %'").get<int64_t>(0), kLoeschbare);
  for (const auto& r : db.query("SELECT `file_path` FROM `erp_project_documents`"))
    EXPECT_TRUE(std::filesystem::exists(uploadpath::Resolve(uploads, r.get<std::string>(0)))) << r.get<std::string>(0);
}
