/*
 * Checks the audit log against a scratch SQLite database: entries go in through the functions of
 * audit.h and the raw audit_log rows are read back with SQL, so the stored columns count and not
 * just the return values. The batch forms are held to the single ones by writing the same entries
 * both ways and comparing the rows. Failures are provoked by dropping the table, which comes last
 * in a test for that reason.
 */
#include "audit/audit.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>

#include "httpd/http.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh::audit {
namespace {

// The proxy list is shared by the whole process, so it is cleared before and after each test; a
// list left over from one test would change the addresses the next one stores.
class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTrustedProxies({});
    db = db::OpenSQLiteScratch(dir.file("a.db"));
    pruefung::Install(db);
  }
  void TearDown() override { SetTrustedProxies({}); }
  // The highest id counts as the newest row; created_at has only whole seconds and could not tell
  // apart two entries of one test.
  db::Row last() { return db.queryRow("SELECT * FROM `audit_log` ORDER BY `id` DESC LIMIT 1"); }
  // Declared before db and so destroyed after it: the database object is gone before the directory
  // that holds its file.
  testutil::TempDir dir;
  db::DB db;
};

TEST_F(Audit, PlainEntryWithoutRequest) {
  EXPECT_EQ(Log(db, 0, "", "", "user", "", nullptr), std::nullopt);
  db::Row r = last();
  EXPECT_TRUE(r.at("user_id").isNull());
  EXPECT_TRUE(r.at("user_name").isNull());
  EXPECT_TRUE(r.at("entity_id").isNull());
  EXPECT_TRUE(r.at("ip_address").isNull());
  EXPECT_TRUE(r.at("user_agent").isNull());
  EXPECT_TRUE(r.at("betrieb_id").isNull());
  EXPECT_TRUE(r.at("old_values").isNull());
  // An empty action stays an empty string; the NULL rule covers the user name and the entity id.
  EXPECT_EQ(r.get<std::string>("action"), "");
  EXPECT_EQ(r.get<std::string>("created_at").size(), 19u);

  EXPECT_EQ(Log(db, -3, "Anna", "login_success", "user", "7", nullptr), std::nullopt);
  r = last();
  EXPECT_TRUE(r.at("user_id").isNull());
  EXPECT_EQ(r.get<std::string>("user_name"), "Anna");
  EXPECT_EQ(r.get<std::string>("entity_id"), "7");

  // Without the table the INSERT must fail, and the failure has to come back as text naming the
  // table, not as an exception.
  db.exec("DROP TABLE `audit_log`");
  auto err = Log(db, 1, "", "x", "y", "", nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("audit_log"), std::string::npos);
}

TEST_F(Audit, RequestGivesAddressAndUserAgent) {
  httpd::Request req;
  req.remoteAddr = "192.0.2.10:4711";
  req.header.set("User-Agent", std::string(600, 'a'));
  Log(db, 5, "", "update", "document", "12", &req);
  db::Row r = last();
  EXPECT_EQ(r.get<int64_t>("user_id"), 5);
  EXPECT_EQ(r.get<std::string>("ip_address"), "192.0.2.10");
  EXPECT_EQ(r.get<std::string>("user_agent"), std::string(500, 'a'));

  std::string twoByte;
  // 300 characters of two bytes each make 600 bytes and are kept whole: the limit of 500 counts
  // characters, not bytes.
  for (int i = 0; i < 300; ++i) twoByte += "\xc3\xa4";  // ä
  req.header.set("User-Agent", twoByte);
  Log(db, 5, "", "update", "document", "12", &req);
  EXPECT_EQ(last().get<std::string>("user_agent"), twoByte);

  std::string longTwo;
  // 501 characters are one too many; 500 remain, which is 1000 bytes, and no character is split.
  for (int i = 0; i < 501; ++i) longTwo += "\xc3\xa4";
  req.header.set("User-Agent", longTwo);
  Log(db, 5, "", "update", "document", "12", &req);
  EXPECT_EQ(last().get<std::string>("user_agent"), longTwo.substr(0, 1000));

  req.header.set("User-Agent", "");
  // 50 characters are more than an address may have, so the column is NULL and not a shortened
  // text.
  req.remoteAddr = std::string(50, '1');
  Log(db, 5, "", "update", "document", "12", &req);
  EXPECT_TRUE(last().at("user_agent").isNull());
  EXPECT_TRUE(last().at("ip_address").isNull());
}

// Many entries in one statement: each as Log would write it.
TEST_F(Audit, ManyEntriesAtOnce) {
  httpd::Request req;
  req.remoteAddr = "192.0.2.10:4711";
  req.header.set("User-Agent", "Browser");
  EXPECT_EQ(LogAlle(db, 5, "Anna", "create", "shipping_shipment", {}, &req), std::nullopt);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `audit_log`").get<int64_t>(0), 0);
  // The empty id in the middle still gets its row, with entity_id NULL, so three ids make three
  // rows; the empty list above makes none.
  EXPECT_EQ(LogAlle(db, 5, "Anna", "create", "shipping_shipment", {"3", "", "9"}, &req), std::nullopt);
  Log(db, 5, "Anna", "create", "shipping_shipment", "3", &req);
  const auto rows = db.query(
      "SELECT `user_id`, `user_name`, `action`, `entity_type`, `entity_id`, `ip_address`, `user_agent` FROM "
      "`audit_log` ORDER BY `id`");
  ASSERT_EQ(rows.size(), 4u);
  for (size_t c = 0; c < 7; ++c) {
    EXPECT_FALSE(rows[0].at(c).isNull()) << c;
    EXPECT_EQ(rows[0].at(c).asString(), rows[3].at(c).asString()) << c;
  }
  EXPECT_TRUE(rows[1].at(4).isNull());
  EXPECT_EQ(rows[2].get<std::string>(4), "9");

  db.exec("DROP TABLE `audit_log`");
  const auto err = LogAlle(db, 1, "", "x", "y", {"1"}, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("audit_log"), std::string::npos);
}

TEST_F(Audit, ClientAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> proxies;
    std::string remote;
    std::string xff;
    std::string want;
  } cases[] = {
      {"header ignored without trusted proxy", {}, "10.0.0.5:1234", "203.0.113.7, 10.0.0.1", "10.0.0.5"},
      {"trusted proxy", {"10.0.0.5"}, "10.0.0.5:1234", "203.0.113.7", "203.0.113.7"},
      {"forged first entry", {"10.0.0.5"}, "10.0.0.5:1234", "1.2.3.4, 203.0.113.7", "203.0.113.7"},
      {"chain of trusted proxies", {"10.0.0.5", "10.0.0.6"}, "10.0.0.5:1", "198.51.100.2, 10.0.0.6", "198.51.100.2"},
      {"garbage from trusted proxy", {"10.0.0.5"}, "10.0.0.5:1", "unknown", "10.0.0.5"},
      {"untrusted peer", {"10.0.0.5"}, "10.0.0.9:1", "203.0.113.7", "10.0.0.9"},
      {"IPv6 proxy", {"::1"}, "[::1]:51234", "2001:db8::7", "2001:db8::7"},
      {"IPv6 peer", {}, "[::1]:51234", "", "::1"},
      {"no port", {}, "192.0.2.1", "", "192.0.2.1"},
      {"too long", {}, std::string(46, 'x'), "", ""},
      {"none", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    SetTrustedProxies(c.proxies);
    httpd::Request req;
    req.remoteAddr = c.remote;
    if (!c.xff.empty()) req.header.set("X-Forwarded-For", c.xff);
    EXPECT_EQ(ClientIP(req), c.want) << c.name;
  }
}

TEST_F(Audit, ValuesAsJSON) {
  boost::json::value neu = boost::json::object{{"status", "final"}, {"betrag", 12.5}};
  LogValues(db, 1, "Anna", "update", "document", "3", nullptr, nullptr, &neu);
  db::Row r = last();
  EXPECT_TRUE(r.at("old_values").isNull());
  EXPECT_EQ(boost::json::parse(r.get<std::string>("new_values")), neu);

  // JSON has no NaN: new_values becomes NULL, while the entry itself and its old values are still
  // written and no error is returned.
  boost::json::value nan = boost::json::object{{"x", std::nan("")}};
  boost::json::value alt = boost::json::array{1, 2};
  EXPECT_EQ(LogValues(db, 1, "Anna", "update", "document", "3", nullptr, &alt, &nan), std::nullopt);
  r = last();
  EXPECT_EQ(r.get<std::string>("old_values"), "[1,2]");
  EXPECT_TRUE(r.at("new_values").isNull());
}

// The steps of one action in one statement: in their order, each with its
// own values, and like the same entries written one by one.
TEST_F(Audit, StepsOfOneAction) {
  httpd::Request req;
  req.remoteAddr = "192.0.2.10:4711";
  req.header.set("User-Agent", "Browser");
  // Has to outlive the calls below, since a Schritt holds only a pointer to it.
  const boost::json::value neu = boost::json::object{{"booking_ids", boost::json::array{7, 8}}};
  EXPECT_EQ(LogSchritte(db, 5, "Anna", "document", "3", &req, {}), std::nullopt);
  EXPECT_EQ(LogSchritte(db, 5, "Anna", "document", "3", &req, {{"finalize"}, {"book_receivable", nullptr, &neu}}),
            std::nullopt);
  Log(db, 5, "Anna", "finalize", "document", "3", &req);
  LogValues(db, 5, "Anna", "book_receivable", "document", "3", &req, nullptr, &neu);
  const auto rows = db.query("SELECT `user_id`, `user_name`, `action`, `entity_type`, `entity_id`, `old_values`, "
                             "`new_values`, `ip_address`, `user_agent` FROM `audit_log` ORDER BY `id`");
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < 2; ++i)
    for (size_t c = 0; c < 9; ++c) EXPECT_EQ(rows[i].at(c).asString(), rows[i + 2].at(c).asString()) << i << c;
  EXPECT_EQ(rows[0].get<std::string>(2), "finalize");
  EXPECT_TRUE(rows[0].at(6).isNull());
  EXPECT_EQ(boost::json::parse(rows[1].get<std::string>(6)), neu);
  db.exec("DROP TABLE `audit_log`");
  EXPECT_TRUE(LogSchritte(db, 1, "", "x", "1", nullptr, {{"y"}}));
}

TEST_F(Audit, HistoryOfOneRecord) {
  // Even numbers get no user name, so a24 has none and a23 has Anna. The 25 entries can share one
  // second, so a24 in first place needs an order finer than created_at.
  for (int i = 0; i < 25; ++i) Log(db, 1, i % 2 ? "Anna" : "", "a" + std::to_string(i), "booking", "9", nullptr);
  Log(db, 1, "", "x", "booking", "10", nullptr);
  auto h = ForEntity(db, "booking", "9", 20);
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(h[0].Action, "a24");
  EXPECT_EQ(h[0].UserName, std::nullopt);
  EXPECT_EQ(h[1].UserName, "Anna");
  EXPECT_EQ(h[0].CreatedAt.size(), 19u);
  // A failed query gives an empty list, not an exception.
  db.exec("DROP TABLE `audit_log`");
  EXPECT_TRUE(ForEntity(db, "booking", "9", 20).empty());
}

}  // namespace
}  // namespace kh::audit
