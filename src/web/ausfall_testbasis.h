#pragma once
// Tests only: a long run that fails in its middle, and the world after.
// The ways it fails, each on the engines where it happens: the disk under
// the database runs full (SQLite: every write of its files meets
// SQLITE_FULL, as on a full disk; MariaDB: the writes of the run's tables
// meet the server's error 1021), or the connection to the database server
// is cut (a relay in front of the MariaDB test server drops every
// connection and refuses new ones, as a killed server does). aus() brings
// back the space or the server. A test points the switch at a place in the
// middle of the run with haltepunktAusloesen.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/haltepunkt.h"
#include "testutil/durchleitung.h"
#include "testutil/kleineplatte.h"
#include "testutil/testutil.h"
#include "testutil/vollplatte.h"
#include "web/web_testbasis.h"

namespace kh::web::testbasis {

enum class Ausfallart { PlatteVoll, VerbindungWeg };

struct Ausfall {
  Ausfallart art;
  bool mariadb;
  const char* name;
};

inline std::vector<Ausfall> ausfaelle() {
  return {{Ausfallart::PlatteVoll, false, "SQLitePlatteVoll"},
          {Ausfallart::PlatteVoll, true, "MariaDBPlatteVoll"},
          {Ausfallart::VerbindungWeg, true, "MariaDBVerbindungWeg"}};
}
inline std::string ausfallName(const ::testing::TestParamInfo<Ausfall>& i) { return i.param.name; }

// The engine of a failure test and its switch. Made before the world of the
// test (prepare), pointed at it once the world stands (fuer).
class Ausfallschalter {
 public:
  explicit Ausfallschalter(const Ausfall& a) : a_(a) {}
  ~Ausfallschalter() {
    haltepunktAusloesen("", nullptr);
    try {
      aus();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "Ausfall nicht beendet: " << e.what();
    }
  }
  Ausfallschalter(const Ausfallschalter&) = delete;
  Ausfallschalter& operator=(const Ausfallschalter&) = delete;

  // Before the world is made: the full-disk layer for SQLite's files, the
  // relay for a cut connection. The MariaDB server to build the world on
  // (through the relay where it is cut), none for SQLite; a test without a
  // MariaDB server is skipped by the caller (KH_AUSFALL).
  std::optional<testutil::MariaDBServer> vorbereiten(const testutil::MariaDBServer* server) {
    if (!a_.mariadb) {
      testutil::vollplatte::einrichten();
      return std::nullopt;
    }
    testutil::MariaDBServer s = *server;
    if (a_.art == Ausfallart::VerbindungWeg) {
      leitung_ = std::make_unique<testutil::Durchleitung>(s.host, s.port);
      s.host = "127.0.0.1";
      s.port = leitung_->port();
    }
    return s;
  }
  // The world's database and the tables whose writes a full MariaDB refuses.
  void fuer(const db::DB& db, std::vector<std::string> tabellen) {
    db_ = db;
    tabellen_ = std::move(tabellen);
  }
  // A small disk of the run's files (its temporary folder, its uploads)
  // that runs full with the database's.
  void dateienAuf(testutil::KleinePlatte* platte) { platte_ = platte; }

  bool aktiv() const { return an_; }
  // The failure begins; safe from the run's own threads.
  void an() {
    if (an_.exchange(true)) return;
    if (platte_ && a_.art == Ausfallart::PlatteVoll) platte_->fuellenBis(0);
    if (!a_.mariadb) return testutil::vollplatte::setzen(true);
    if (leitung_) return leitung_->trennen();
    testutil::vollplatte::mariadbSetzen(db_, tabellen_, true, "t_ausfall_", {"INSERT", "UPDATE", "DELETE"});
  }
  // Space or the server is back.
  void aus() {
    if (!an_.exchange(false)) return;
    if (platte_ && a_.art == Ausfallart::PlatteVoll) platte_->ballastWeg();
    if (!a_.mariadb) return testutil::vollplatte::setzen(false);
    if (leitung_) return leitung_->verbinden();
    testutil::vollplatte::mariadbSetzen(db_, tabellen_, false, "t_ausfall_", {"INSERT", "UPDATE", "DELETE"});
  }
  // Turns the failure on when the run reaches the point, once.
  void bei(const std::string& punkt) {
    haltepunktAusloesen(punkt, [this] { an(); });
  }

  const Ausfall& art() const { return a_; }

 private:
  Ausfall a_;
  // Declared before any world of the test, so that it outlives it.
  std::unique_ptr<testutil::Durchleitung> leitung_;
  db::DB db_;
  std::vector<std::string> tabellen_;
  testutil::KleinePlatte* platte_ = nullptr;
  std::atomic<bool> an_{false};
};

}  // namespace kh::web::testbasis

// In a test of a failure table (a TEST_P over Ausfall): the switch of the
// case and the MariaDB server to build its world on (none for SQLite). A
// MariaDB case without a test server is skipped, and fails in CI.
#define KH_AUSFALL(schalter, ziel)                                                              \
  std::optional<::kh::testutil::MariaDBServer> schalter##_server;                               \
  if (GetParam().mariadb) {                                                                    \
    KH_REQUIRE_MARIADB(schalter##_m);                                                          \
    schalter##_server = schalter##_m;                                                          \
  }                                                                                            \
  ::kh::web::testbasis::Ausfallschalter schalter(GetParam());                                  \
  const auto ziel = schalter.vorbereiten(schalter##_server ? &*schalter##_server : nullptr)
