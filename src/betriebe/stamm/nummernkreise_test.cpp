#include "betriebe/stamm/nummernkreise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/log.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

int64_t zaehler(const db::DB& db, int64_t b, const std::string& type, int64_t year) {
  return db
      .queryRow("SELECT `last_number` FROM `number_sequences` WHERE `betrieb_id` = ? AND `sequence_type` = ? AND `year` = ?",
                {b, type, year})
      .get<int64_t>(0);
}

// The behaviour of the number ranges; run on both engines.
void ablauf(const db::DB& db) {
  Numbering n(db);
  const int64_t b = neuerBetrieb(db, "Nummern GmbH");
  const int64_t other = neuerBetrieb(db, "Andere GmbH");

  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2026), "R2026-00001");
  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2026), "R2026-00002");
  EXPECT_EQ(n.NextDocumentNumber(b, "self_billing", "S1-", 2, 2026), "S1-2026-001");
  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2027), "R2027-00001");  // new year, own row
  EXPECT_EQ(n.NextDocumentNumber(b, "offer", "A", 5, 2026), "A2026-00001");

  // an imported number above the counter lifts it; foreign forms are ignored
  neuerBeleg(db, b, "invoice", "R2026-00042");
  neuerBeleg(db, b, "invoice", "R2026-00099a");
  neuerBeleg(db, b, "invoice", "R2026-99-1");
  neuerBeleg(db, other, "invoice", "R2026-00500");  // another business
  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2026), "R2026-00043");
  EXPECT_EQ(zaehler(db, b, "invoice", 2026), 43);
  // documents of every type and any letter case take part
  neuerBeleg(db, b, "credit_note", "r2026-00060");
  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2026), "R2026-00061");
  // a counter above every existing number wins
  db.exec("UPDATE `number_sequences` SET `last_number` = 99999 WHERE `betrieb_id` = ? AND `sequence_type` = 'invoice' AND `year` = 2026",
          {b});
  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2026), "R2026-100000");
  // a wildcard in the prefix matches itself only
  neuerBeleg(db, b, "invoice", "X_2026-00007");
  neuerBeleg(db, b, "invoice", "XY2026-00900");
  EXPECT_EQ(n.NextDocumentNumber(b, "delivery_note", "X_", 5, 2026), "X_2026-00008");

  // customers: numbers of the whole installation take part
  neuerKunde(db, "K00017");
  EXPECT_EQ(n.PeekCustomerNumber(b, "K", 5), "K00001");  // the counter alone
  EXPECT_EQ(n.NextCustomerNumber(b, "K", 5), "K00018");
  EXPECT_EQ(zaehler(db, b, "customer", 0), 18);
  EXPECT_EQ(n.PeekCustomerNumber(b, "K", 5), "K00019");
  EXPECT_EQ(n.PeekCustomerNumber(other, "K", 2), "K001");
  neuerKunde(db, "K00030");  // added after the last draw
  EXPECT_EQ(n.NextCustomerNumber(b, "K", 5), "K00031");
  EXPECT_THROW(n.PeekCustomerNumber(0, "K", 5), Error);
  // drawn inside a transaction: a rollback gives the number back, a commit
  // uses it up, and numbers that arrived meanwhile still lift it
  {
    db::Tx tx = db.begin();
    EXPECT_EQ(n.NextCustomerNumberTx(tx, b, "K", 5), "K00032");
    tx.rollback();
  }
  EXPECT_EQ(zaehler(db, b, "customer", 0), 31);
  neuerKunde(db, "K00040");
  {
    db::Tx tx = db.begin();
    EXPECT_EQ(n.NextCustomerNumberTx(tx, b, "K", 5), "K00041");
    tx.commit();
  }
  EXPECT_EQ(n.NextCustomerNumber(b, "K", 5), "K00042");
  {
    // a business that never drew a customer number gets its range inside
    const int64_t neu = neuerBetrieb(db, "Neue GmbH");
    db::Tx tx = db.begin();
    EXPECT_EQ(n.NextCustomerNumberTx(tx, neu, "N", 3), "N001");
    tx.commit();
  }

  // deleting the business removes its ranges
  const int64_t third = neuerBetrieb(db, "Dritte GmbH");
  n.NextDocumentNumber(third, "offer", "A", 5, 2026);
  db.exec("DELETE FROM `betriebe` WHERE `id` = ?", {third});
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `number_sequences` WHERE `betrieb_id` = ?", {third}).get<int64_t>(0), 0);
}

// Eight threads draw at once: every number once, none left out.
void gleichzeitig(const db::DB& db) {
  Numbering n(db);
  const int64_t b = neuerBetrieb(db, "Parallel GmbH");
  std::mutex mu;
  std::vector<std::string> docs, custs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        std::string d = n.NextDocumentNumber(b, "invoice", "R", 5, 2026);
        std::string c = n.NextCustomerNumber(b, "K", 5);
        std::lock_guard<std::mutex> l(mu);
        docs.push_back(d);
        custs.push_back(c);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::sort(docs.begin(), docs.end());
  std::sort(custs.begin(), custs.end());
  ASSERT_EQ(docs.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(docs[i], formatDocumentNumber("R", 2026, 5, i + 1));
    EXPECT_EQ(custs[i], formatCustomerNumber("K", 5, i + 1));
  }
}

}  // namespace

TEST(Nummernkreise, Formate) {
  EXPECT_EQ(formatDocumentNumber("R", 2026, 5, 42), "R2026-00042");
  EXPECT_EQ(formatDocumentNumber("S1-", 2026, 5, 42), "S1-2026-00042");
  EXPECT_EQ(formatDocumentNumber("R", 2026, 2, 1), "R2026-001");
  EXPECT_EQ(formatDocumentNumber("R", 2026, 5, 100000), "R2026-100000");
  EXPECT_EQ(formatCustomerNumber("K", 5, 7), "K00007");
  EXPECT_EQ(formatCustomerNumber("K", 0, 1), "K001");
}

TEST(Nummernkreise, SQLite) {
  Frisch f;
  ablauf(f.db);
}

TEST(Nummernkreise, SQLiteGleichzeitig) {
  Frisch f;
  gleichzeitig(f.db);
}

// A reconcile that fails for good leaves the draw to the counter and says
// so in the log (a temporary view shadows the numbered table here).
TEST(Nummernkreise, MisslungenerAbgleichSteigtVomZaehlerUndWirdGemeldet) {
  Frisch f;
  Numbering n(f.db);
  const int64_t b = neuerBetrieb(f.db, "Nummern GmbH");
  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2026), "R2026-00001");
  std::vector<std::string> zeilen;
  log::setSink([&](std::string_view l) { zeilen.emplace_back(l); });
  f.db.exec("CREATE TEMP VIEW `documents` AS SELECT 1 AS `x`");
  std::string nummer;
  EXPECT_NO_THROW(nummer = n.NextDocumentNumber(b, "invoice", "R", 5, 2026));
  f.db.exec("DROP VIEW temp.`documents`");
  log::setSink(nullptr);
  EXPECT_EQ(nummer, "R2026-00002");
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_NE(zeilen[0].find("Nummernkreis invoice 2026: Abgleich mit documents fehlgeschlagen: "), std::string::npos)
      << zeilen[0];
  // The rows it skipped are compared on the next draw.
  neuerBeleg(f.db, b, "invoice", "R2026-00040");
  EXPECT_EQ(n.NextDocumentNumber(b, "invoice", "R", 5, 2026), "R2026-00041");
}

TEST(Nummernkreise, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  ablauf(f.db);
}

TEST(Nummernkreise, MariaDBGleichzeitig) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  gleichzeitig(f.db);
}
