// Two processes finalise the drafts of one number range on one MariaDB at
// the same moment: every number is drawn once, 1..n without gap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "betriebe/belege/belege_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

// The child: finalises every draft of the database named in the
// environment with four threads; skipped in an ordinary run.
TEST(BelegNummernProzesse, Kind) {
  const char* name = std::getenv("KH_BELEG_NUMMERN_DB");
  if (!name) GTEST_SKIP() << "nur als Kindprozess";
  KH_REQUIRE_MARIADB(srv);
  db::DB db = db::openMariaDB(srv.host, srv.port, name, srv.user, srv.password, "");
  DocumentRepository repo = NeuesDocumentRepository(db);
  std::vector<int64_t> ids;
  for (const auto& r : db.query("SELECT `id` FROM `documents` WHERE `is_locked` = 0 ORDER BY `id`"))
    ids.push_back(r.get<int64_t>(0));
  std::atomic<size_t> naechster{0};
  std::atomic<bool> fehler{false};
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i)
    t.emplace_back([&] {
      for (size_t k; (k = naechster++) < ids.size();) {
        try {
          repo.Finalize(ids[k], 1);
        } catch (const std::exception& e) {
          if (std::string(e.what()) != kBereitsFinalisiert) {
            std::fprintf(stderr, "Kind: %s\n", e.what());
            fehler = true;
          }
        }
      }
    });
  for (auto& x : t) x.join();
  std::_Exit(fehler ? 3 : 0);
}

TEST(BelegNummernProzesse, ZweiProzesseEinMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Belegwelt w(f.db);
  const int n = 200;
  for (int i = 0; i < n; ++i) w.beleg({belegPos("A", 1, 1 + i % 5)});
  const std::string env = "KH_BELEG_NUMMERN_DB=" + f.name();
  std::vector<char*> argv = {const_cast<char*>("kind"),
                             const_cast<char*>("--gtest_filter=BelegNummernProzesse.Kind"), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  // both walk the same drafts in the same order, so they meet on every one
  pid_t kinder[2] = {0, 0};
  for (auto& k : kinder)
    ASSERT_EQ(posix_spawn(&k, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  for (pid_t k : kinder) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<std::string> nummern;
  for (const auto& r : w.db.query("SELECT `document_number` FROM `documents` WHERE `betrieb_id` = ? AND `is_locked` = 1",
                                  {w.betrieb}))
    nummern.insert(r.get<std::string>(0));
  ASSERT_EQ(nummern.size(), size_t(n));
  for (int i = 1; i <= n; ++i) EXPECT_TRUE(nummern.count(formatDocumentNumber("RE", 2026, 5, i))) << i;
  EXPECT_EQ(w.db.queryRow("SELECT `last_number` FROM `number_sequences` WHERE `betrieb_id` = ? AND `sequence_type` = "
                          "'invoice' AND `year` = 2026",
                          {w.betrieb})
                .get<int64_t>(0),
            n);
  // each invoice posted once
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(DISTINCT `source_id`) FROM `bookings` WHERE `source_type` = 'invoice_receivable'")
                .get<int64_t>(0),
            n);
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'invoice_receivable'").get<int64_t>(0),
            n);
}

namespace {

// A cancellation and a credit note whose transactions fail after their
// numbers were drawn (a line of the credit note is refused): the range
// keeps no gap, the next ones take the first numbers.
void gutschriftNummernOhneLuecke(const db::DB& db) {
  Belegwelt w(db);
  const int64_t a = w.beleg({belegPos("A", 1, 100)}), b = w.beleg({belegPos("B", 2, 50)});
  w.repo.Finalize(a, 1);
  w.repo.Finalize(b, 1);
  const int64_t posB = db.queryRow("SELECT `id` FROM `document_items` WHERE `document_id` = ?", {b}).get<int64_t>(0);
  if (db.isSQLite())
    db.exec("CREATE TRIGGER `t_gutschrift_zeile` BEFORE INSERT ON `document_items` WHEN NEW.`quantity` < 0 BEGIN "
            "SELECT RAISE(ABORT, 'Zeile abgelehnt'); END");
  else
    db.exec("CREATE TRIGGER `t_gutschrift_zeile` BEFORE INSERT ON `document_items` FOR EACH ROW BEGIN IF "
            "NEW.`quantity` < 0 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Zeile abgelehnt'; END IF; END");
  const std::string heute = db.queryRow(db.isSQLite() ? "SELECT strftime('%Y', 'now', 'localtime')" : "SELECT YEAR(NOW())")
                                .get<std::string>(0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(fehlerText([&] { w.repo.Cancel(a, 1); }), "");
    EXPECT_NE(fehlerText([&] { w.repo.CreateCreditNote(b, w.betrieb, {{posB, 1}}, "", 0, 0, "2026-03-20", 1); }), "");
  }
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'credit_note'").get<int64_t>(0), 0);
  db.exec("DROP TRIGGER `t_gutschrift_zeile`");
  const int64_t storno = w.repo.Cancel(a, 1);
  const int64_t gutschrift = w.repo.CreateCreditNote(b, w.betrieb, {{posB, 1}}, "", 0, 0, "2026-03-20", 1);
  auto nummer = [&](int64_t id) {
    return db.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0);
  };
  const int64_t jahr = std::stoll(heute);
  EXPECT_EQ(nummer(storno), formatDocumentNumber("G", jahr, 5, 1));
  // the credit note of 2026 draws from that year's range
  EXPECT_EQ(nummer(gutschrift), jahr == 2026 ? formatDocumentNumber("G", 2026, 5, 2) : formatDocumentNumber("G", 2026, 5, 1));
}

}  // namespace

TEST(GutschriftNummern, FehlschlagVerbrauchtKeineNummer) {
  Frisch f;
  gutschriftNummernOhneLuecke(f.db);
}

TEST(GutschriftNummern, FehlschlagVerbrauchtKeineNummerMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  gutschriftNummernOhneLuecke(f.db);
}
