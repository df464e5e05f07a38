// The search of open invoices by part of a number: the hits are the open
// invoices whose number holds it, and on MariaDB the candidates are read
// before the documents, each document by its id.
#include "betriebe/belege/suchtreffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/stamm/zugriff.h"
#include "db/db.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

void nachNummerSuchen(Bestand& k) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(k.rechnung({{10.0 + i, 19}}));
  // One of them paid: it is no hit whatever its number says.
  k.repo.RecordPayment(ids[3], "2026-03-12",
                       k.db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {ids[3]}).get<double>(0),
                       k.bank, 1);
  const std::string nummer =
      k.db.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {ids[4]}).get<std::string>(0);
  const std::string teil = nummer.substr(0, nummer.size() - 1);
  std::vector<std::pair<std::string, db::Params>> gesehen;
  std::vector<OffenerBelegTreffer> treffer;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
    treffer = OffeneRechnungenZuWoertern(k.db, {teil}, BetriebFreigabe::Alle());
  }
  const int64_t erwartet = k.db.queryRow(
      "SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice' AND `is_locked` = 1 AND `status` IN "
      "('open', 'sent', 'partially_paid', 'overdue') AND `document_number` LIKE ?", {"%" + teil + "%"}).get<int64_t>(0);
  ASSERT_GT(erwartet, 1);
  EXPECT_EQ(int64_t(treffer.size()), std::min<int64_t>(erwartet, 15));
  bool gefunden = false;
  for (const auto& t : treffer) {
    EXPECT_NE(t.Nummer.find(teil), std::string::npos) << t.Nummer;
    EXPECT_NE(t.ID, ids[3]) << "bezahlte Rechnung";
    gefunden |= t.ID == ids[4];
  }
  EXPECT_TRUE(gefunden);
  EXPECT_EQ(OffeneRechnungenZuWoertern(k.db, {nummer}, BetriebFreigabe::Alle()).size(), 1u);
  if (!k.db.isMariaDB()) return;
  // The plan: the candidates first, then each document by its primary key.
  size_t geprueft = 0;
  for (const auto& [sql, p] : gesehen) {
    if (sql.find("kand STRAIGHT_JOIN") == std::string::npos) continue;
    ++geprueft;
    const db::Rows plan = k.db.query("EXPLAIN " + sql, p);
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan[0].at("table").asString().rfind("<derived", 0), 0u) << plan[0].at("table").asString();
    for (const auto& r : plan)
      if (!r.at("table").isNull() && r.at("table").asString() == "d") {
        EXPECT_EQ(r.at("type").asString(), "eq_ref");
        EXPECT_EQ(r.at("key").isNull() ? "" : r.at("key").asString(), "PRIMARY");
      }
  }
  EXPECT_EQ(geprueft, 1u);
}

}  // namespace

TEST(Suchtreffer, SQLite) {
  Frisch f;
  Bestand k(f.db);
  nachNummerSuchen(k);
}

TEST(Suchtreffer, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  nachNummerSuchen(k);
}
