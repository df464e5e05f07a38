#include "settings/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "db/stand.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::settings;

namespace {

struct Fresh : testutil::SQLiteScratch {
  Fresh() : SQLiteScratch("s.db") {
    pruefung::Install(db);
  }
};

void storesAndReads(const db::DB& db) {
  EXPECT_EQ(Get(db, "gibt_es_nicht", "vorgabe"), "vorgabe");
  db.exec("INSERT INTO `settings` (`key`, `value`, `category`) VALUES ('leer', '', 'system'), ('nix', NULL, 'system')");
  EXPECT_EQ(Get(db, "leer", "vorgabe"), "");
  EXPECT_EQ(Get(db, "nix", "vorgabe"), "vorgabe");
  struct {
    std::string stored;
    int64_t want;
  } ints[] = {{"42", 42}, {"+7", 7}, {"-3", -3}, {" 5", 99}, {"5 ", 99}, {"4.0", 99}, {"", 99}, {"0x10", 99}};
  for (const auto& c : ints) {
    Set(db, "zahl", c.stored);
    EXPECT_EQ(GetInt(db, "zahl", 99), c.want) << c.stored;
  }
  Set(db, "neu", "a");
  EXPECT_EQ(db.queryRow("SELECT `category` FROM `settings` WHERE `key` = 'neu'").get<std::string>(0), "general");
  SetWithCategory(db, "neu2", "b", "");
  EXPECT_EQ(db.queryRow("SELECT `category` FROM `settings` WHERE `key` = 'neu2'").get<std::string>(0), "general");
  SetWithCategory(db, "leer", "c", "pdf");
  EXPECT_EQ(Get(db, "leer", ""), "c");
  EXPECT_EQ(db.queryRow("SELECT `category` FROM `settings` WHERE `key` = 'leer'").get<std::string>(0), "system");
  SetInt(db, "int", -12);
  EXPECT_EQ(Get(db, "int", ""), "-12");
  // A value longer than the column is refused on both engines alike (by its
  // bytes, as MariaDB's TEXT counts them), and the old one stays.
  Set(db, "lang", std::string(65535, 'a'));
  for (const std::string& zuLang : {std::string(65536, 'a'), [] {
         std::string u;
         for (int i = 0; i < 32768; ++i) u += "ä";
         return u;
       }()}) {
    EXPECT_EQ(testutil::fehlerText([&] { Set(db, "lang", zuLang); }),
              "Einstellung „lang“: höchstens 65535 Zeichen (Umlaute und Sonderzeichen zählen mehrfach)");
    EXPECT_THROW(SetWithCategory(db, "lang", zuLang, "system"), Invalid);
  }
  EXPECT_EQ(Get(db, "lang", "").size(), 65535u);
}

void numbers(const db::DB& db) {
  struct {
    std::optional<std::string> stored;
    int digits;
    std::string want, next;
  } cases[] = {
      {"42", 5, "KT-00042", "43"},       {std::nullopt, 5, "KT-00001", "2"}, {" 12 ", 5, "KT-00012", "13"},
      {"abc", 5, "KT-00001", "2"},       {"12345", 3, "KT-12345", "12346"},  {"7", 0, "KT-7", "8"},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM `settings` WHERE `key` = 'zaehler'");
    if (c.stored) Set(db, "zaehler", *c.stored);
    EXPECT_EQ(GenerateNumber(db, "KT-", "zaehler", c.digits), c.want);
    EXPECT_EQ(Get(db, "zaehler", ""), c.next);
  }
  db.exec("DELETE FROM `settings` WHERE `key` = 'nullwert'");
  db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('nullwert', NULL)");
  EXPECT_EQ(GenerateNumber(db, "", "nullwert", 1), "1");
}

// Eight threads draw at once: every number exactly once, no gaps.
void concurrentDraws(const db::DB& db) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      try {
        for (int i = 0; i < kEach; ++i) got[t].push_back(GenerateNumber(db, "R", "parallel_next", 4));
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  for (auto& t : ts) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::set<std::string> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), "R0001");
  EXPECT_EQ(*all.rbegin(), "R0200");
  EXPECT_EQ(GetInt(db, "parallel_next", 0), kThreads * kEach + 1);
}

// A page's settings come from what is kept: one statement (the mark) per
// request. Drawing a number from a counter in the same table keeps them on
// MariaDB; a change of a setting, here or by another process, shows at once.
void keptSettings(const db::DB& db, const db::DB& anderer) {
  Set(db, "farbe", "rot");
  auto anfrage = [&](const std::function<void()>& f) {
    db::VersionScope scope;
    const uint64_t vorher = db::anweisungenDesThreads();
    f();
    return db::anweisungenDesThreads() - vorher;
  };
  anfrage([&] { EXPECT_EQ(Get(db, "farbe", ""), "rot"); });
  EXPECT_LE(anfrage([&] {
              for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(Get(db, "farbe", ""), "rot");
                EXPECT_EQ(Get(db, "fehlt", "v"), "v");
              }
            }),
            1u);
  // The first draw makes the counter's row; the next ones only move it.
  EXPECT_EQ(GenerateNumber(db, "T", "probe_next", 3), "T001");
  anfrage([&] { EXPECT_EQ(Get(db, "farbe", ""), "rot"); });
  EXPECT_EQ(GenerateNumber(db, "T", "probe_next", 3), "T002");
  // SQLite's mark moves with every commit: there the settings are read
  // again, in the request's read transaction (its begin counts).
  EXPECT_LE(anfrage([&] { EXPECT_EQ(Get(db, "farbe", ""), "rot"); }), db.isMariaDB() ? 1u : 3u);
  EXPECT_EQ(Get(db, "probe_next", ""), "3") << "a counter is read afresh";
  EXPECT_TRUE(IstLaufwert("probe_next") && IstLaufwert("dunning_number_lock") &&
              IstLaufwert("pdf_signature_last_status") && !IstLaufwert("farbe"));
  // The status of a job's last run, written with each run, keeps them too.
  Set(db, "pdf_signature_last_status", "ok");
  EXPECT_LE(anfrage([&] { EXPECT_EQ(Get(db, "farbe", ""), "rot"); }), db.isMariaDB() ? 1u : 3u);
  EXPECT_EQ(Get(db, "pdf_signature_last_status", ""), "ok");
  Set(db, "farbe", "blau");
  EXPECT_EQ(Get(db, "farbe", ""), "blau");
  Set(anderer, "farbe", "gelb");
  anfrage([&] { EXPECT_EQ(Get(db, "farbe", ""), "gelb"); });
}

}  // namespace

TEST(Settings, SQLite) {
  Fresh f;
  storesAndReads(f.db);
  numbers(f.db);
  concurrentDraws(f.db);
  // As the server opens its file: reads beside the writer.
  db::DB server = db::openSQLite(f.dir.file("s.db"));
  keptSettings(server, f.db);
}

TEST(Settings, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch f(srv, "kh_set");
  pruefung::Install(f.db);
  storesAndReads(f.db);
  numbers(f.db);
  concurrentDraws(f.db);
  keptSettings(f.db, f.open());
}

TEST(Settings, ClosedDatabaseGivesDefault) {
  Fresh f;
  f.db.close();
  EXPECT_EQ(Get(f.db, "org_name", "x"), "x");
  EXPECT_EQ(GetInt(f.db, "gwg_limit", 5), 5);
}

TEST(Settings, RolledBackLockLeavesNoCounter) {
  Fresh f;
  {
    db::Tx tx = f.db.begin();
    EXPECT_EQ(ZaehlerSperren(tx, "eigener_zaehler"), std::optional<std::string>(""));
  }
  EXPECT_FALSE(f.db.queryOpt("SELECT 1 FROM `settings` WHERE `key` = 'eigener_zaehler'").has_value());
}
