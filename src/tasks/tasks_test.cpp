/*
 * Tests the task repository against real databases and the link and file helpers without one. The
 * fixture gives each parameterised test its own starting state, and the same test bodies run once
 * on SQLite and once on MariaDB, so both dialects have to give the same results. Helpers insert
 * tasks, customers and projects directly or through the repository, and the tests then check
 * lists, links, files and comments. The last tests cover simultaneous saves and the migration that
 * assigns businesses to stored tasks.
 */
#include "tasks/tasks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "common/uhr.h"
#include "pruefung/vorlage.h"
#include "schema/migrate.h"
#include "schema/migration.h"
#include "testutil/datenbank.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::tasks;
namespace fs = std::filesystem;

namespace {

// Passed to geleerteMariaDB by name; rows that refer to others stand first, such as comments ahead
// of tasks and tasks ahead of users. SQLite does not need the list, as it starts from a fresh
// copy.
const char* const kTabellen[] = {"task_file_cleanup", "task_documents", "task_links", "task_comments", "tasks",
                                 "erp_projects",      "products",       "product_categories", "customer_groups",
                                 "customers",         "users",          "betriebe"};

// The test parameter names the database. The repository keeps a reference to db, so db has to be
// set before repo is made and must outlive it.
class Aufgaben : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      db = pruefung::geleerteMariaDB(srv, "kh_aufgaben", {std::begin(kTabellen), std::end(kTabellen)});
    } else {
      dir_ = std::make_unique<testutil::TempDir>();
      // Each test works on its own copy of an installed database, so it has the full schema and
      // leaves nothing behind for the next one.
      db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir_->file("a.db"));
      db = db::openSQLite(dir_->file("a.db"));
    }
    repo = std::make_unique<Repository>(db);
  }
  void TearDown() override {
    repo.reset();
    // Members are destroyed in reverse order, so dir_ would go before db. Closing here releases
    // the file while its directory still exists.
    if (GetParam() == "sqlite") db.close();
  }

  // Create ignores the status of its input, so another status is set by a direct UPDATE. That
  // leaves completed_at empty even for "completed". Creator, assignee and business stay unset.
  int64_t aufgabe(const std::string& titel, const std::string& prio = "medium", const std::string& faellig = "",
                  const std::string& status = "") {
    Input in;
    in.Title = titel;
    in.Priority = prio;
    in.DueDate = faellig;
    const int64_t id = repo->Create(0, in);
    if (!status.empty()) db.exec("UPDATE `tasks` SET `status` = ? WHERE `id` = ?", {status, id});
    return id;
  }
  // An empty company is stored as NULL, which makes the customer a private person shown by first
  // and last name.
  int64_t kunde(const std::string& nummer, const std::string& firma, const std::string& vor = "",
                const std::string& nach = "") {
    return db
        .exec("INSERT INTO `customers` (`customer_number`, `company_name`, `first_name`, `last_name`) VALUES (?, ?, ?, ?)",
              {nummer, firma.empty() ? db::Value() : db::Value(firma), vor, nach})
        .lastInsertId;
  }
  // A business of 0 stores NULL, a project that belongs to none.
  int64_t projekt(const std::string& nummer, const std::string& name, int64_t betrieb = 0) {
    return db
        .exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES (?, ?, ?)",
              {nummer, name, betrieb > 0 ? db::Value(betrieb) : db::Value()})
        .lastInsertId;
  }
  std::vector<std::string> titel(const TaskSeite& s) {
    std::vector<std::string> v;
    for (const auto& t : s.Tasks) v.push_back(t.Title);
    return v;
  }

  // Declared before repo, so it is also destroyed after it.
  db::DB db;
  std::unique_ptr<Repository> repo;
  testutil::TempDir uploads;

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

// Counts through all subdirectories, since stored paths lie below the uploads directory. A
// directory that does not exist counts as 0.
size_t dateien(const fs::path& dir) {
  size_t n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

}  // namespace

// SetUp, TearDown and the skip in the completion test compare with exactly these strings.
INSTANTIATE_TEST_SUITE_P(Dialekte, Aufgaben, ::testing::Values("sqlite", "mariadb"));

TEST(Link, SchluesselLesen) {
  // Blanks around the key are trimmed, but one after the colon makes it invalid. Kinds are
  // case-sensitive and the id must be above 0, so "Project:5" and "project:0" both fail.
  struct Fall {
    const char* key;
    bool gueltig;
  } faelle[] = {{"project:12", true}, {" customer:7 ", true}, {"project:+3", true}, {"project:0", false},
                {"project:-3", false}, {"project:x", false}, {"invoice:5", false}, {"Project:5", false},
                {"project 5", false},  {"project: 5", false}};
  for (const auto& f : faelle) EXPECT_EQ(LinkAusSchluessel(f.key).has_value(), f.gueltig) << f.key;
  // Reading and writing back gives the key in its plain form, without the blanks.
  EXPECT_EQ(LinkAusSchluessel(" customer:7 ")->Schluessel(), "customer:7");
  // Without a number the display must not begin with a blank.
  Link g{"customer_group", 4, "Stammkunden", "", 0};
  EXPECT_EQ(g.Anzeige(), "Stammkunden");
  EXPECT_EQ(g.URL(), "/betriebe/customer-groups");
  EXPECT_EQ((Link{"project", 3, "Dach", "P-1", 0}).Anzeige(), "P-1 Dach");
  // An unknown kind gives an empty name instead of an error.
  EXPECT_EQ((Link{"invoice", 3}).ArtName(), "");
}

TEST(Dokument, GroesseUndTyp) {
  // Sizes round up to whole KB: 1025 bytes give 2, while 0 bytes stay 0.
  for (auto [bytes, kb] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 1}, {1024, 1}, {1025, 2}}) {
    Dokument d;
    d.FileSize = bytes;
    EXPECT_EQ(d.GroesseKB(), kb) << bytes;
  }
  // Only the last extension counts, in either case: "bericht.pdf.exe" is judged as .exe. In
  // "a.b/c" the dot belongs to the directory, so the file has no extension.
  struct Fall {
    const char* name;
    bool ok;
  } faelle[] = {{"Plan.DWG", true}, {"bericht.pdf.exe", false}, {"archiv.tar.gz", false}, {"ohnepunkt", false},
                {"a.b/c", false},   {"x.exe", false},            {"foto.JPEG", true}};
  for (const auto& f : faelle) EXPECT_EQ(DokumentErlaubt(f.name), f.ok) << f.name;
}

TEST_P(Aufgaben, ListeFilterUndReihenfolge) {
  // Inserted out of order on purpose of the check: the list must put both urgent tasks first, the
  // dated one ahead of the undated, then high, then low. Neither ids nor dates alone would give
  // this result.
  aufgabe("niedrig", "low", "2026-01-05");
  aufgabe("dringend ohne Datum", "urgent");
  aufgabe("dringend", "urgent", "2026-02-01");
  aufgabe("wartend", "high", "", "waiting");
  aufgabe("erledigt", "medium", "", "completed");
  aufgabe("abgebrochen", "medium", "", "cancelled");
  EXPECT_EQ(titel(repo->List("", "", "", "")),
            (std::vector<std::string>{"dringend", "dringend ohne Datum", "wartend", "niedrig"}));
  EXPECT_EQ(titel(repo->List("completed", "", "", "")), (std::vector<std::string>{"erledigt"}));
  EXPECT_EQ(titel(repo->List("", "", "low", "")), (std::vector<std::string>{"niedrig"}));
}

TEST_P(Aufgaben, LinkFilterMitProjektzugehoerigkeit) {
  const int64_t p = projekt("P-7", "Halle");
  const int64_t k = kunde("K1", "Müller");
  const int64_t a = aufgabe("am Projekt");
  // Input has no fields for the related columns, so they are set by SQL.
  db.exec("UPDATE `tasks` SET `related_entity_type` = 'project', `related_entity_id` = ? WHERE `id` = ?", {p, a});
  const int64_t b = aufgabe("verknüpft");
  repo->LinksSetzen(b, {Link{"project", p}, Link{"customer", k}});
  aufgabe("anderes");
  // One task matches through its related columns, the other through task_links.
  EXPECT_EQ(repo->List("", "", "", "project:" + std::to_string(p)).Total, 2);
  EXPECT_EQ(titel(repo->List("", "", "", "customer:" + std::to_string(k))), (std::vector<std::string>{"verknüpft"}));
  // A customer of the same id never matches through the related columns.
  EXPECT_EQ(repo->List("", "", "", "customer:" + std::to_string(p)).Total, p == k ? 1 : 0);
  // Keys that cannot be read set no filter, so all three open tasks are counted.
  for (const char* kaputt : {"project:0", "Project:5", "invoice:5", "project x"})
    EXPECT_EQ(repo->List("", "", "", kaputt).Total, 3) << kaputt;
}

TEST_P(Aufgaben, ListeSeitenweise) {
  // Priority and date are equal throughout, so the id alone decides the order. With 50 to a page,
  // the second page holds numbers 150 to 152.
  for (int i = 0; i < 53; ++i) aufgabe("T" + std::to_string(100 + i), "medium", "2026-03-01");
  auto s1 = repo->List("", "", "", "", 1);
  EXPECT_EQ(s1.Tasks.size(), 50u);
  EXPECT_EQ(s1.TotalPages, 2);
  // A page beyond the end falls back to the last one, and Page reports the page really delivered.
  auto s9 = repo->List("", "", "", "", 9);
  EXPECT_EQ(s9.Page, 2);
  EXPECT_EQ(titel(s9), (std::vector<std::string>{"T150", "T151", "T152"}));
}

TEST_P(Aufgaben, AnlegenAendernErledigen) {
  Input in;
  in.Title = "Dach prüfen";
  // Create has to ignore this status: the task starts open and without a completion time.
  in.Status = "completed";
  const int64_t id = repo->Create(0, in);
  Task t = repo->Get(id);
  EXPECT_EQ(t.Status, "open");
  EXPECT_EQ(t.Priority, "medium");
  EXPECT_FALSE(t.Description.has_value());
  EXPECT_FALSE(t.CompletedAt.has_value());
  // Create passes the priority on unchecked; the refusal comes from the database and arrives as
  // Error.
  in.Priority = "bogus";
  EXPECT_THROW(repo->Create(0, in), Error);

  in.Priority = "high";
  in.Status = "completed";
  repo->Update(id, in);
  t = repo->Get(id);
  EXPECT_EQ(t.Status, "completed");
  ASSERT_TRUE(t.CompletedAt.has_value());
  // Leaving "completed" must clear the completion time again.
  in.Status = "waiting";
  repo->Update(id, in);
  EXPECT_FALSE(repo->Get(id).CompletedAt.has_value());
  repo->Complete(id);
  EXPECT_EQ(repo->Get(id).Status, "completed");
  // Far enough above the only stored id that no row can match.
  EXPECT_THROW(repo->Get(id + 100), db::NoRows);
}

// A completion stamped by the database's own clock reads as local time on
// SQLite too, as the application's stamps do.
TEST_P(Aufgaben, ErledigtZeitpunktDerDatenbankInOrtszeit) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "MariaDB stamps in its session's zone";
  uhr::FesteZeit berlin("2026-01-15 12:00:00", "Europe/Berlin");
  Input in;
  in.Title = "Rinne";
  const int64_t id = repo->Create(0, in);
  // Uses the database's clock instead of uhr::jetztText, which the repository's own methods write.
  db.exec("UPDATE `tasks` SET `completed_at` = CURRENT_TIMESTAMP WHERE `id` = ?", {id});
  // Reading the stamp and both clocks in one statement gives local time and UTC for the same
  // moment.
  const auto r = db.queryRow("SELECT `completed_at`, datetime('now', 'localtime'), datetime('now') FROM `tasks` "
                             "WHERE `id` = ?",
                             {id});
  ASSERT_NE(r.get<std::string>(1), r.get<std::string>(2));  // the zone is not UTC here
  // Text comparison works because the formats are equal. The stamp may be a moment older than the
  // local time read later, but must lie above UTC, as Berlin is ahead of it all year.
  EXPECT_LE(r.get<std::string>(0), r.get<std::string>(1));
  EXPECT_GT(r.get<std::string>(0), r.get<std::string>(2));
}

TEST_P(Aufgaben, FaelligUndUeberfaellig) {
  // gestern holds the day one week back, so the first task is clearly overdue.
  const std::string heute = uhr::heuteISO(), gestern = uhr::heuteISO(-7), bald = uhr::heuteISO(5);
  aufgabe("in Arbeit letzte Woche", "medium", gestern, "in_progress");
  aufgabe("wartend", "medium", bald, "waiting");
  aufgabe("heute", "medium", heute);
  aufgabe("später", "medium", uhr::heuteISO(30));
  // The waiting task falls out by its status and the one in 30 days by its date, which leaves two.
  auto f = repo->DueSoon(uhr::heuteISO(7), 10);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Title, "in Arbeit letzte Woche");
  EXPECT_TRUE(f[0].IsOverdue());
  // The task due today is listed but does not count as overdue.
  EXPECT_FALSE(f[1].IsOverdue());
  // Built by hand, as IsOverdue needs only date and status: a cancelled task is never overdue,
  // however old its date.
  Task abgebrochen;
  abgebrochen.DueDate = "2020-01-01";
  abgebrochen.Status = "cancelled";
  EXPECT_FALSE(abgebrochen.IsOverdue());
  EXPECT_EQ(repo->DueSoon(uhr::heuteISO(7), 1).size(), 1u);
}

TEST_P(Aufgaben, Kommentare) {
  const int64_t id = aufgabe("k");
  // Of the three calls only this one stores nothing; blanks are kept as text, so two comments
  // remain.
  repo->AddComment(id, 0, "");
  repo->AddComment(id, 0, "  ");
  repo->AddComment(id, 0, "zweiter");
  auto c = repo->Comments(id);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].Comment, "  ");
  // User 0 is stored as NULL, so the comment has no name to show.
  EXPECT_FALSE(c[0].UserName.has_value());
}

TEST_P(Aufgaben, LinksSortiertAufgeloestErsetzt) {
  const int64_t k9 = kunde("9", "Neun"), k10 = kunde("10", "Zehn"), kp = kunde("11", "", "Eva", "Frei");
  const int64_t g = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('Stamm')").lastInsertId;
  const int64_t p = projekt("P-1", "Dach", 0);
  const int64_t id = aufgabe("x");
  // k9 is given twice but stored once, so six links become five rows.
  repo->LinksSetzen(id, {Link{"project", p}, Link{"customer", k9}, Link{"customer_group", g}, Link{"customer", k10},
                         Link{"customer", k9}, Link{"customer", kp}});
  auto l = repo->Links(id);
  std::vector<std::string> anzeige;
  for (const auto& x : l) anzeige.push_back(x.Anzeige());
  // Kinds follow the order of LinkArten, and within a kind the display text decides. Numbers
  // therefore sort as text, with "10" and "11" ahead of "9".
  EXPECT_EQ(anzeige, (std::vector<std::string>{"10 Zehn", "11 Eva Frei", "9 Neun", "Stamm", "P-1 Dach"}));
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `task_links` WHERE `task_id` = ?", {id}), 5);

  // A gone record is left out; the keep rule keeps the stored project.
  db.exec("DELETE FROM `customers` WHERE `id` = ?", {k10});
  EXPECT_EQ(repo->Links(id).size(), 4u);
  // The new set holds only k9; the project survives because the keep function says yes to it, and
  // the other stored links go.
  repo->LinksSetzen(id, {Link{"customer", k9}}, [](const Link& x) { return x.Art == "project"; });
  EXPECT_EQ(repo->rohLinks(id).size(), 2u);
  // Without a keep function an empty set removes every link.
  repo->LinksSetzen(id, {});
  EXPECT_TRUE(repo->rohLinks(id).empty());
}

TEST_P(Aufgaben, LinksFuerListeJeArtEineAbfrage) {
  const int64_t k = kunde("1", "Eins");
  const int64_t p = projekt("P-2", "Halle", 0);
  const int64_t a = aufgabe("a"), b = aufgabe("b"), c = aufgabe("c");
  repo->LinksSetzen(a, {Link{"customer", k}, Link{"project", p}});
  // Product 999 does not exist, so this link is stored but missing from the resolved result.
  repo->LinksSetzen(b, {Link{"project", p}, Link{"product", 999}});
  auto m = repo->LinksFuerListe({a, b, c});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[a].size(), 2u);
  ASSERT_EQ(m[b].size(), 1u);
  EXPECT_EQ(m[b][0].Anzeige(), "P-2 Halle");
  // Checked with count, because m[c] would itself insert an entry. A task without links has none
  // in the map.
  EXPECT_FALSE(m.count(c));
}

TEST_P(Aufgaben, DateienHochladenHolenLoeschen) {
  const int64_t a = aufgabe("a"), b = aufgabe("b");
  std::istringstream inhalt("%PDF-1.4 x");
  // A title of blanks falls back to the file name, and the Windows path is cut to its last part.
  // The stored path gets the extension in lower case.
  const int64_t d = repo->DokumentHochladen(uploads.path(), a, "   ", "C:\\Plaene\\Plan.DWG", 0, inhalt);
  Dokument dok = repo->DokumentHolen(a, d);
  EXPECT_EQ(dok.FileName, "Plan.DWG");
  EXPECT_EQ(dok.Title, "Plan.DWG");
  EXPECT_EQ(dok.FileSize, 10);
  EXPECT_TRUE(dok.FilePath.starts_with("uploads/tasks/"));
  EXPECT_TRUE(dok.FilePath.ends_with(".dwg"));
  struct stat st {};
  ASSERT_EQ(::stat(uploadpath::Resolve(uploads.path(), dok.FilePath).c_str(), &st), 0);
  // The owner may read and write, the group only read, and others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A file can be fetched only through the task it belongs to, even if its id exists.
  EXPECT_THROW(repo->DokumentHolen(b, d), db::NoRows);

  std::istringstream x("MZ");
  try {
    // Type and size errors are both of type Error, so the text is compared to tell them apart.
    // ADD_FAILURE catches the case that nothing is thrown.
    repo->DokumentHochladen(uploads.path(), a, "", "x.exe", 0, x);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Dateityp von „x.exe“ nicht erlaubt (zulässig: PDF, Bilder, Office-Dokumente, Text, CSV, ZIP, XML, "
              "E-Mail, CAD)");
  }
  std::istringstream lang("t");
  // Titles are cut to 250 characters rather than refused, and the newest file comes first in the
  // list.
  const int64_t d2 = repo->DokumentHochladen(uploads.path(), a, std::string(300, 'a'), "n.txt", 0, lang);
  EXPECT_EQ(repo->DokumentHolen(a, d2).Title.size(), 250u);
  EXPECT_EQ(repo->Dokumente(a).front().ID, d2);
  // Tasks without files do not appear in the map.
  EXPECT_EQ(repo->AnzahlDokumente({a, b}), (std::map<int64_t, int64_t>{{a, 2}}));

  EXPECT_THROW(repo->DokumentLoeschen(uploads.path(), b, d), db::NoRows);
  fs::remove(uploadpath::Resolve(uploads.path(), dok.FilePath));
  repo->DokumentLoeschen(uploads.path(), a, d);  // file already gone: the row goes all the same
  EXPECT_EQ(repo->Dokumente(a).size(), 1u);
  // The file that remains belongs to the second upload.
  EXPECT_EQ(dateien(uploads.path()), 1u);
}

TEST_P(Aufgaben, DateiGroesseGrenze) {
  const int64_t a = aufgabe("a");
  // Exactly kDokumentMax bytes are still accepted; a single byte more is refused.
  std::istringstream genau(std::string(size_t(kDokumentMax), 'x'));
  EXPECT_GT(repo->DokumentHochladen(uploads.path(), a, "", "genau.pdf", 0, genau), 0);
  std::istringstream mehr(std::string(size_t(kDokumentMax) + 1, 'x'));
  try {
    repo->DokumentHochladen(uploads.path(), a, "", "mehr.pdf", 0, mehr);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "die Datei ist größer als 50 MB");
  }
  // The refused upload leaves neither a file nor a row, so only the first one counts.
  EXPECT_EQ(dateien(uploads.path()), 1u);
  EXPECT_EQ(repo->Dokumente(a).size(), 1u);
}

TEST_P(Aufgaben, GeloeschteAufgabeGibtIhreDateienFrei) {
  const int64_t a = aufgabe("a");
  std::istringstream i1("1"), i2("2");
  repo->DokumentHochladen(uploads.path(), a, "", "a.txt", 0, i1);
  repo->DokumentHochladen(uploads.path(), a, "", "b.txt", 0, i2);
  // Plain SQL goes past the repository: the document rows vanish with the task, but the files stay
  // on disk until DateienAufraeumen works through the queue and empties it.
  db.exec("DELETE FROM `tasks` WHERE `id` = ?", {a});
  EXPECT_EQ(testutil::zeilen(db, "task_documents"), 0);
  EXPECT_EQ(dateien(uploads.path()), 2u);
  repo->DateienAufraeumen(uploads.path());
  EXPECT_EQ(dateien(uploads.path()), 0u);
  EXPECT_EQ(testutil::zeilen(db, "task_file_cleanup"), 0);
}

TEST_P(Aufgaben, GleichzeitigeLinkSpeicherungen) {
  const int64_t a = aufgabe("a");
  std::vector<int64_t> kunden;
  for (int i = 0; i < 8; ++i) kunden.push_back(kunde("N" + std::to_string(i), "K" + std::to_string(i)));
  std::vector<std::thread> th;
  // Each thread saves customer i and its neighbour; the last wraps round to 0. i is captured by
  // value because the loop goes on changing it while the threads run.
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] { repo->LinksSetzen(a, {Link{"customer", kunden[i]}, Link{"customer", kunden[(i + 1) % 8]}}); });
  for (auto& t : th) t.join();
  // One save's set, whole: two links, neighbours.
  auto roh = repo->rohLinks(a);
  // If saves mixed, links from several threads would remain and the count could exceed two.
  ASSERT_EQ(roh.size(), 2u);
}

// Tasks stored before every task belonged to a business take the business
// of their project where it names one: the project they were made from or
// the ones they link, when all of those agree. The others stay without one.
TEST_P(Aufgaben, AeltereAufgabenErhaltenDenBetriebIhresProjekts) {
  const int64_t a = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('a', 'A')").lastInsertId;
  const int64_t b = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('b', 'B')").lastInsertId;
  const int64_t pa = projekt("P-A", "Halle A", a), pb = projekt("P-B", "Halle B", b), ohne = projekt("P-0", "Ohne");
  // Every task also links a customer, so the migration has to look past links that are not
  // projects.
  auto mitLinks = [&](const std::string& titel, std::vector<int64_t> projekte) {
    const int64_t t = aufgabe(titel);
    std::vector<Link> l;
    for (int64_t p : projekte) l.push_back(Link{"project", p});
    l.push_back(Link{"customer", kunde("K-" + titel, "Kunde " + titel)});
    repo->LinksSetzen(t, l);
    return t;
  };
  const int64_t verknuepft = mitLinks("verknuepft", {pa});
  // The same project twice still counts as agreement, while two projects of different businesses
  // do not.
  const int64_t zweimalA = mitLinks("zweimalA", {pa, pa});
  const int64_t beide = mitLinks("beide", {pa, pb});
  const int64_t keiner = mitLinks("keiner", {});
  const int64_t ohneBetrieb = mitLinks("ohneBetrieb", {ohne});
  const int64_t ausProjekt = aufgabe("ausProjekt");
  // This task has no links at all; its project is known only from the related columns.
  db.exec("UPDATE `tasks` SET `related_entity_type` = 'project', `related_entity_id` = ? WHERE `id` = ?", {pb, ausProjekt});
  const int64_t widerspruch = mitLinks("widerspruch", {pa});
  // The link points to business a and the related columns to b, so no business may be chosen.
  db.exec("UPDATE `tasks` SET `related_entity_type` = 'project', `related_entity_id` = ? WHERE `id` = ?", {pb, widerspruch});
  const int64_t schonGesetzt = mitLinks("schonGesetzt", {pb});
  // Already set to a although its project belongs to b: the migration must leave an existing
  // business alone.
  db.exec("UPDATE `tasks` SET `betrieb_id` = ? WHERE `id` = ?", {a, schonGesetzt});

  const std::string version = "2026-12-31_aufgaben_betrieb";
  // Forgetting this version makes Migrate run just that step again, now over the tasks prepared
  // above.
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  auto betrieb = [&](int64_t t) {
    // COALESCE turns a missing business into 0, which none of the stored ids equals.
    return db.queryRow("SELECT COALESCE(`betrieb_id`, 0) FROM `tasks` WHERE `id` = ?", {t}).get<int64_t>(0);
  };
  EXPECT_EQ(betrieb(verknuepft), a);
  EXPECT_EQ(betrieb(zweimalA), a);
  EXPECT_EQ(betrieb(ausProjekt), b);
  EXPECT_EQ(betrieb(beide), 0);
  EXPECT_EQ(betrieb(widerspruch), 0);
  EXPECT_EQ(betrieb(keiner), 0);
  EXPECT_EQ(betrieb(ohneBetrieb), 0);
  EXPECT_EQ(betrieb(schonGesetzt), a);
  // Nothing left that the links could decide: a second run finds the
  // guard satisfied.
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}
