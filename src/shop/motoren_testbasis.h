#pragma once
// Tests only: a fresh business database on the engine named by the test's
// parameter ("sqlite" or "mariadb"), with one business and one connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "shop/belegpruefung_testbasis.h"
#include "settings/settings.h"
#include "testutil/testutil.h"

namespace kh::shop::test {

// Only the fresh database of the engine; at the end of each test its
// documents are checked against their shop orders and the ledger.
class FrischeBank : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<betriebe::testbasis::Frisch> lite;
  std::unique_ptr<betriebe::testbasis::MariaFrisch> maria;
  db::DB db;

  void SetUp() override {
    if (GetParam() == "sqlite") {
      lite = std::make_unique<betriebe::testbasis::Frisch>();
      db = lite->db;
    } else {
      KH_REQUIRE_MARIADB(srv);
      maria = std::make_unique<betriebe::testbasis::MariaFrisch>(srv);
      db = maria->db;
    }
    // The fake shops listen on 127.0.0.1, inside the own network.
    settings::Set(db, "outbound_internal_hosts", "1");
  }
  // Every document the test left behind agrees with its shop order and
  // with the ledger.
  void TearDown() override {
    if (!IsSkipped() && db) belegeStimmen(db);
  }
};

class BeideMotoren : public FrischeBank {
 protected:
  int64_t betrieb = 0, verbindung = 0;

  void SetUp() override {
    FrischeBank::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
    verbindung = neueVerbindung("Testshop", "shop");
  }

  int64_t neueVerbindung(const std::string& name, const std::string& bestand) {
    return db
        .exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`, `stock_owner`, "
              "`is_active`) VALUES (?, ?, 'gambio', 'https://shop.example', ?, 1)",
              {betrieb, name, bestand})
        .lastInsertId;
  }
  double zahl(const std::string& sql, const db::Params& p = {}) {
    auto r = db.queryRow(sql, p);
    return r.at(0).isNull() ? 0 : r.get<double>(0);
  }
};

}  // namespace kh::shop::test
