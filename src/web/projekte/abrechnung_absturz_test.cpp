// A server killed (SIGKILL) at random moments while it bills projects of
// 500 entries into new drafts and into existing ones, saves material
// entries that withdraw stock, deletes projects with material, creates
// down payments and final invoices that deduct them. Afterwards each
// operation is whole or absent: an entry is billed or reserved exactly when
// its invoice line exists, an invoice carries its lines and totals, the
// stock equals the withdrawals of the entries that exist, no milestone is
// billed without its invoice and no final invoice lacks its deductions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <random>

#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::formular;

// The parent test seeds projects of six kinds in a database file, then starts this same program
// again and again as a child that works through them over HTTP-like form posts, and kills it after
// its first progress. That file is the only record of what is done: a fresh child reads from the
// rows which steps remain, so each run picks up where the killed one stopped. When the kills are
// over, the parent checks the rules between entries, invoice lines, milestones and stock with
// plain SQL. A project's kind is carried by the first word of its name, which seeding, child and
// checks all go by.
constexpr int kJeArt = 30, kEintraege = 500, kSchlussEintraege = 20;

// The child: a server of its own over the parent's database file works
// through the projects, each step only where it is not done yet, until it
// is done or killed; skipped in an ordinary run.
TEST(AbrechnungAbsturz, KindProzess) {
  // Both variables come from the parent's call of kindAbschiessen; with either one unset the test
  // skips before it opens a database.
  const char* datei = std::getenv("KH_ABRECHNUNG_ABSTURZ_DB");
  const char* uploads = std::getenv("KH_ABRECHNUNG_ABSTURZ_UPLOADS");
  if (!datei || !uploads) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  testbasis::Umgebung k(testbasis::Umgebung::UeberDatei{datei, uploads});
  Browser b(k);
  // Exit status 3 is agreed with the parent and means that a step was answered wrongly. _Exit
  // leaves at once, without destructors or a test report, so the status can't be mixed up with
  // that of an ordinary failed test.
  if (b.anmelden("chef").status != 303) std::_Exit(3);
  const int64_t variante = testutil::zahl(k.db, "SELECT MIN(`id`) FROM `product_variants`");
  // The status alone proves nothing, since the handlers also answer a refused form with 303 and a
  // flash. The target is compared as a prefix because it ends in an id not known beforehand:
  // "/betriebe/invoices/" accepts "/betriebe/invoices/57" but not "/projects/12".
  auto erwarte = [&](const testbasis::Antwort& r, const std::string& ziel, const std::string& was) {
    if (r.status == 303 && r.location().rfind(ziel, 0) == 0) return;
    std::fprintf(stderr, "Kind: %s: %d %s %s\n", was.c_str(), r.status, r.location().c_str(),
                 testbasis::flashText(b).c_str());
    std::_Exit(3);
  };
  for (const auto& row : k.db.query("SELECT `id`, `name` FROM `erp_projects` ORDER BY `id`")) {
    const int64_t p = row.get<int64_t>(0);
    const std::string name = row.get<std::string>(1), pfad = "/projects/" + std::to_string(p);
    // "Neu 7" gives "Neu". A name without a blank would be taken whole.
    const std::string art = name.substr(0, name.find(' '));
    // Binds the project's id as the only parameter, so each query passed in needs exactly one
    // placeholder.
    auto zahl = [&](const std::string& sql) { return testutil::zahl(k.db, sql, {p}); };
    if (art == "Neu") {
      // A kill before the commit leaves no document and the next child bills again; after the
      // commit the count is 1 and the project is passed over.
      if (zahl("SELECT COUNT(*) FROM `documents` WHERE `project_id` = ?") == 0)
        erwarte(b.postForm(pfad + "/bill", "mode=all"), "/betriebe/invoices/", name);
    } else if (art == "Entwurf") {
      // The draft exists from the start, so a document count would say nothing here; what is left
      // to do shows in the entries that point to no invoice yet.
      if (zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `billed_document_id` IS NULL") > 0) {
        const std::string d = std::to_string(zahl("SELECT MIN(`id`) FROM `documents` WHERE `project_id` = ?"));
        erwarte(b.postForm("/betriebe/invoices/" + d + "/bill-project-entries"), "/betriebe/invoices/" + d, name);
      }
    } else if (art == "Lager") {
      // One entry of 3 units per project. The guard keeps a later child from withdrawing them a
      // second time.
      if (zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ?") == 0)
        erwarte(b.postForm(pfad + "/entries/new", formular({{"entry_type", "material"},
                                                            {"entry_date", "2026-03-05"},
                                                            {"billable", "1"},
                                                            {"material_title[]", "Putz"},
                                                            {"material_variant_id[]", std::to_string(variante)},
                                                            {"material_qty[]", "3"},
                                                            {"material_price[]", "12"}})),
                pfad, name);
    } else if (art == "Weg") {
      // Needs no guard: a deleted project is no longer in the list the next child reads.
      erwarte(b.postForm(pfad + "/delete"), "/projects", name);
    } else if (art == "Abschlag") {
      // Counted once, before either post, so that both steps follow from it: 0 makes the
      // milestone's invoice and then the one over 1000, 1 makes only the latter, 2 makes none. The
      // milestone has to come first, as the parent expects the first ordinal to be its invoice.
      const int64_t n = zahl("SELECT COUNT(*) FROM `documents` WHERE `project_id` = ?");
      const std::string ms = std::to_string(zahl("SELECT MIN(`id`) FROM `project_milestones` WHERE `project_id` = ?"));
      if (n == 0) erwarte(b.postForm(pfad + "/abschlag", "milestone_id=" + ms), "/betriebe/invoices/", name);
      if (n <= 1) erwarte(b.postForm(pfad + "/abschlag", "amount=1000"), "/betriebe/invoices/", name);
    } else if (art == "Schluss") {
      // The two seeded down payments are documents of the project too, so only other kinds count
      // as the final invoice.
      if (zahl("SELECT COUNT(*) FROM `documents` WHERE `project_id` = ? AND `invoice_kind` <> 'down_payment'") == 0)
        erwarte(b.postForm(pfad + "/schlussrechnung"), "/betriebe/invoices/", name);
    }
  }
  // Reached only after the last project; the parent takes this normal exit as the end of the work.
  std::_Exit(0);
}

// The parent's side: the environment whose database file the children open, with one company,
// customer, stocked variant and warehouse, and a logged-in user holding the right "*". The helpers
// create projects through the form but write entries and invoices straight into the tables, which
// keeps seeding tens of thousands of rows quick.
struct AbsturzStand : testbasis::Umgebung {
  int64_t betriebID = 0, kunde = 0, variante = 0;
  Browser chef{*this};
  AbsturzStand() {
    betriebID = betrieb("Bau A");
    kunde = db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Berg GmbH')").lastInsertId;
    const int64_t produkt =
        db.exec("INSERT INTO `products` (`sku`, `name`, `track_stock`) VALUES ('PUTZ', 'Putz', 1)").lastInsertId;
    variante = db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'PUTZ-1')", {produkt}).lastInsertId;
    db.exec("INSERT INTO `warehouses` (`code`, `name`, `is_active`) VALUES ('L1', 'Lager', 1)");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
  // Returns the new id from the redirect: "/projects/12" gives 12. The budget is sent without its
  // fraction, so pass whole amounts.
  int64_t projekt(const std::string& name, const std::string& modus, double budget) {
    auto r = chef.postForm("/projects/new", formular({{"name", name},
                                                      {"status", "active"},
                                                      {"betrieb_id", std::to_string(betriebID)},
                                                      {"customer_id", std::to_string(kunde)},
                                                      {"billing_mode", modus},
                                                      {"budget", std::to_string(int(budget))}}));
    EXPECT_EQ(r.status, 303) << r.body;
    return std::stoll(r.location().substr(std::string("/projects/").size()));
  }
  // Writes n equal entries of 1 × 50 in one statement; the recursive z counts from 1 to n. n must
  // be at least 1, since the first row of z exists even for 0. The parameters follow the
  // placeholders: the limit stands before the project.
  void eintraege(int64_t p, int n) {
    db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `quantity`, "
            "`unit_price`, `amount`, `unit_code`) WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z "
            "WHERE i < ?) SELECT ?, 'time', '2026-03-02', 'Arbeit', 1, 50, 50, 'HUR' FROM z",
            {n, p});
  }
  // Inserts only the head of an invoice; lines are up to the caller. Net and tax are worked out
  // from the gross at 19 %: 119 gives 100 and 19. Only the status "paid" sets the paid amount to
  // the gross.
  int64_t beleg(int64_t p, const std::string& nummer, const std::string& art, const std::string& status, int gesperrt,
                double brutto) {
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`customer_id`, `project_id`, `invoice_kind`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`, "
              "`paid_amount`) VALUES (?, 'invoice', ?, '2026-03-01', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {betriebID, nummer, status, kunde, p, art, gesperrt, brutto / 1.19, brutto - brutto / 1.19, brutto,
               status == "paid" ? brutto : 0.0})
        .lastInsertId;
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
};

TEST(AbrechnungAbsturz, SigkillWaehrendAbrechnungLagerLoeschenUndAbschlaegen) {
  AbsturzStand s;
  // Each round makes one project of every kind, so the ids alternate between the kinds and a child
  // going by id meets all of them from the start.
  for (int i = 0; i < kJeArt; ++i) {
    const std::string n = " " + std::to_string(i);
    s.eintraege(s.projekt("Neu" + n, "time_material", 0), kEintraege);
    const int64_t entwurf = s.projekt("Entwurf" + n, "time_material", 0);
    s.eintraege(entwurf, kEintraege);
    // An empty draft with totals of 0, which already agrees with the sum of its missing lines
    // before any billing.
    s.beleg(entwurf, "ENTWURF-" + std::to_string(i), "standard", "draft", 0, 0);
    s.projekt("Lager" + n, "time_material", 0);
    const int64_t weg = s.projekt("Weg" + n, "time_material", 0);
    // Posted through the form so that the stock is really withdrawn. The repeated fields make two
    // entries, 2 and 5 units, so deleting one such project has to give back 7.
    auto r = s.chef.postForm("/projects/" + std::to_string(weg) + "/entries/new",
                             formular({{"entry_type", "material"},
                                       {"entry_date", "2026-03-05"},
                                       {"material_title[]", "Putz"},
                                       {"material_variant_id[]", std::to_string(s.variante)},
                                       {"material_qty[]", "2"},
                                       {"material_title[]", "Putz"},
                                       {"material_variant_id[]", std::to_string(s.variante)},
                                       {"material_qty[]", "5"}}));
    ASSERT_EQ(r.status, 303);
    const int64_t abschlag = s.projekt("Abschlag" + n, "fixed_price", 10000);
    s.db.exec("INSERT INTO `project_milestones` (`project_id`, `title`, `amount`) VALUES (?, 'Rohbau', 3000)",
              {abschlag});
    const int64_t schluss = s.projekt("Schluss" + n, "time_material", 0);
    s.eintraege(schluss, kSchlussEintraege);
    // Two paid, locked down payments of 100 net each, with a line that matches the head; the final
    // invoice has to deduct both.
    for (int a = 1; a <= 2; ++a) {
      const int64_t d = s.beleg(schluss, "AR-" + std::to_string(i) + "-" + std::to_string(a), "down_payment", "paid", 1,
                                119);
      s.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
                "`tax_rate`, `line_net`, `line_gross`) VALUES (?, 1, 'Abschlag', 1, 100, 19, 100, 119)",
                {d});
    }
  }
  // Up to here only the "Weg" projects hold material: 60 entries and 60 movements. Without this
  // baseline the stock check at the end could pass with nothing withdrawn.
  const int64_t wegEintraege = s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `entry_type` = 'material'");
  ASSERT_EQ(wegEintraege, 2 * kJeArt);
  ASSERT_EQ(s.zahl("SELECT COUNT(*) FROM `stock_movements`"), 2 * kJeArt);

  // progress: every operation writes a document, a line or a stock
  // movement, or deletes a project (highest ids, cheap beside the child)
  auto stand = [&] {
    // The projects are subtracted so that a deletion raises the value as well: going from 180 to
    // 179 adds 1. Work that is rolled back leaves it unchanged.
    return s.zahl("SELECT (SELECT COALESCE(MAX(`id`), 0) FROM `documents`) + (SELECT COALESCE(MAX(`id`), 0) FROM "
                  "`document_items`) + (SELECT COALESCE(MAX(`id`), 0) FROM `stock_movements`) - (SELECT COUNT(*) FROM "
                  "`erp_projects`)");
  };
  // The fixed seed repeats the same random numbers in each run; where a kill lands still depends
  // on the machine's timing.
  std::mt19937 rng(7676);
  // a hundred kills; a child that finishes its work ends the series early
  int getoetet = 0;
  for (int runde = 0; getoetet < 100 && runde < 150; ++runde) {
    // Read before the child starts, so the condition below turns true with the first change this
    // child commits.
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen(
        "AbrechnungAbsturz.KindProzess",
        {"KH_ABRECHNUNG_ABSTURZ_DB=" + s.dir.file("web.db"), "KH_ABRECHNUNG_ABSTURZ_UPLOADS=" + s.srv->UploadsDir},
        [&] { return stand() != vorher; }, std::chrono::microseconds(10000), rng, std::chrono::milliseconds(2));
    // Has to stand before the check for a normal exit, which would otherwise take a failed child
    // for one that has finished.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
    if (WIFSIGNALED(status)) ++getoetet;
    if (WIFEXITED(status)) break;
  }
  // On a loaded machine the child may finish its work a few kills early.
  EXPECT_GE(getoetet, 80) << "the child finished its work long before the kills";
  // SQLite's own check of the file's structure; the checks after it concern the meaning of the
  // rows.
  EXPECT_EQ(s.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");

  // an entry is billed or reserved exactly when its line exists
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` e WHERE (e.`billed_document_id` IS NOT NULL) <> EXISTS "
                   "(SELECT 1 FROM `project_invoice_items` i WHERE i.`project_entry_id` = e.`id` AND i.`document_id` = "
                   "e.`billed_document_id`)"),
            0);
  // The other direction: a line whose entry points to another invoice or to none. COALESCE turns a
  // missing reference into 0, because a comparison with NULL would drop the row from the count.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_invoice_items` i JOIN `erp_project_entries` e ON e.`id` = "
                   "i.`project_entry_id` WHERE COALESCE(e.`billed_document_id`, 0) <> i.`document_id`"),
            0);
  // every invoice has its lines and its totals are those of its lines; a
  // billing has all entries of its project or none
  for (const auto& r : s.db.query(
           "SELECT d.`id`, p.`name`, d.`status`, d.`invoice_kind`, d.`subtotal_net`, (SELECT COUNT(*) FROM "
           "`document_items` i WHERE i.`document_id` = d.`id`), (SELECT COALESCE(SUM(i.`line_net`), 0) FROM "
           "`document_items` i WHERE i.`document_id` = d.`id`), (SELECT COUNT(*) FROM `erp_project_entries` e WHERE "
           "e.`billed_document_id` = d.`id` AND e.`billed` = 1), (SELECT COUNT(*) FROM `erp_project_entries` e WHERE "
           "e.`billed_document_id` = d.`id` AND e.`billed` = 0), (SELECT COUNT(*) FROM `document_down_payments` a "
           "WHERE a.`final_document_id` = d.`id`) FROM `documents` d JOIN `erp_projects` p ON p.`id` = d.`project_id` "
           "WHERE d.`status` = 'draft'")) {
    const std::string name = r.get<std::string>(1), art = name.substr(0, name.find(' '));
    SCOPED_TRACE(name + " Beleg " + std::to_string(r.get<int64_t>(0)));
    // An entry counts as billed with the flag set and as reserved when it only points to the
    // invoice. The paid down payments from the seeding are not drafts and never get here.
    const int64_t zeilen = r.get<int64_t>(5), abgerechnet = r.get<int64_t>(7), reserviert = r.get<int64_t>(8);
    // A draft that no child has reached yet may rightly be empty.
    if (art != "Entwurf") {
      EXPECT_GT(zeilen, 0);
    }
    EXPECT_NEAR(r.get<double>(4), r.get<double>(6), 0.005);
    if (art == "Neu") {
      EXPECT_EQ(abgerechnet, kEintraege);
      // 500 entries of 50 each make 25000.
      EXPECT_NEAR(r.get<double>(4), kEintraege * 50, 0.005);
    } else if (art == "Entwurf") {
      // Entries taken into an existing draft are reserved but not yet billed; a number between 0
      // and 500 would be a half-done billing.
      EXPECT_EQ(abgerechnet, 0);
      EXPECT_TRUE(reserviert == 0 || reserviert == kEintraege) << reserviert;
      EXPECT_EQ(zeilen > 0, reserviert > 0);
      if (reserviert > 0) EXPECT_NEAR(r.get<double>(4), kEintraege * 50, 0.005);
    } else if (art == "Abschlag") {
      EXPECT_EQ(r.get<std::string>(3), "down_payment");
      EXPECT_EQ(zeilen, 1);
    } else if (art == "Schluss") {
      EXPECT_EQ(r.get<std::string>(3), "final");
      EXPECT_EQ(abgerechnet, kSchlussEintraege);
      EXPECT_EQ(r.get<int64_t>(9), 2) << "abgezogene Abschläge";
    } else {
      // "Lager" and "Weg" projects never get an invoice from the child.
      ADD_FAILURE() << "unerwarteter Entwurf";
    }
  }
  // the down payments of a project have distinct ordinals, the first is the
  // milestone's, and no milestone points to an invoice that is not there
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM (SELECT d.`project_id`, i.`name` FROM `documents` d JOIN `document_items` i ON "
                   "i.`document_id` = d.`id` WHERE d.`invoice_kind` = 'down_payment' AND d.`status` = 'draft' GROUP BY "
                   "d.`project_id`, i.`name` HAVING COUNT(*) > 1) x"),
            0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `project_milestones` m WHERE m.`document_id` IS NOT NULL AND NOT EXISTS "
                   "(SELECT 1 FROM `documents` d WHERE d.`id` = m.`document_id`)"),
            0);
  // The child bills the milestone first, so a draft with ordinal 1 and no milestone would mean
  // that the link was lost.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` d JOIN `document_items` i ON i.`document_id` = d.`id` WHERE "
                   "i.`name` = '1. Abschlagsrechnung' AND d.`status` = 'draft' AND NOT EXISTS (SELECT 1 FROM "
                   "`project_milestones` m WHERE m.`document_id` = d.`id`)"),
            0);
  // the stock is the withdrawals of the material entries that exist
  const int64_t material = s.zahl("SELECT CAST(ROUND(COALESCE(SUM(`quantity`), 0)) AS INTEGER) FROM "
                                  "`erp_project_entries` WHERE `variant_id` = ?",
                                  {s.variante});
  EXPECT_EQ(s.zahl("SELECT CAST(ROUND(COALESCE(SUM(`quantity`), 0)) AS INTEGER) FROM `stock_movements` WHERE "
                   "`variant_id` = ?",
                   {s.variante}),
            -material);
  // The level is kept in a table of its own and has to agree with the sum of the movements.
  EXPECT_EQ(s.zahl("SELECT CAST(ROUND(COALESCE(SUM(`quantity`), 0)) AS INTEGER) FROM `stock_levels` WHERE `variant_id` "
                   "= ?",
                   {s.variante}),
            -material);
  // a project is deleted with all its entries or kept with all of them
  for (const auto& r : s.db.query("SELECT p.`name`, (SELECT COUNT(*) FROM `erp_project_entries` e WHERE e.`project_id` "
                                  "= p.`id`) FROM `erp_projects` p WHERE p.`name` LIKE 'Weg %' OR p.`name` LIKE 'Lager %'"))
    if (r.get<std::string>(0).starts_with("Weg"))
      EXPECT_EQ(r.get<int64_t>(1), 2) << r.get<std::string>(0);
    else
      EXPECT_LE(r.get<int64_t>(1), 1) << r.get<std::string>(0);
  // Looks for entries left behind by a deleted project, which the check by project name can't see.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` e WHERE NOT EXISTS (SELECT 1 FROM `erp_projects` p WHERE "
                   "p.`id` = e.`project_id`)"),
            0);
  // the work went on across the kills: something of every kind is done
  EXPECT_LT(s.zahl("SELECT COUNT(*) FROM `erp_projects` WHERE `name` LIKE 'Weg %'"), kJeArt);
  EXPECT_GT(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `invoice_kind` = 'final'"), 0);
  // Only billing into an existing draft leaves entries in this state, so this shows that the
  // "Entwurf" projects were reached.
  EXPECT_GT(s.zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed` = 0 AND `billed_document_id` IS NOT NULL"),
            0);
}

}  // namespace
}  // namespace kh::web
