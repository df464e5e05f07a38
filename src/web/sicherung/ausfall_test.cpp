// A local backup that fails in its middle (the disk under the database
// full, the connection to the database server cut, once the database is in
// the archive): once there is space or the server again, without a
// restart, the history says how the run ended and the next backup starts
// at once instead of waiting for the lease of the broken one.
#include <gtest/gtest.h>

#include "web/ausfall_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Ausfall;
using testbasis::Ausfallschalter;
using testbasis::Browser;

struct SicherungsWelt : testbasis::Umgebung {
  Browser b{*this};
  explicit SicherungsWelt(const std::optional<testutil::MariaDBServer>& server) {
    if (server) aufMariaDB(*server, "kh_sicherungausfall");
    benutzer("sicherer", R"({"backup":true,"betriebe":true})");
    EXPECT_EQ(b.anmelden("sicherer").status, 303);
  }
};

class SicherungAusfall : public ::testing::TestWithParam<Ausfall> {};

TEST_P(SicherungAusfall, VerlaufSagtEsUndDieNaechsteLaeuft) {
  KH_AUSFALL(schalter, ziel);
  SicherungsWelt u(ziel);
  schalter.fuer(u.db, {"backup_log", "job_leases", "audit_log"});

  schalter.bei("sicherung_datenbank_im_archiv");
  Antwort erst = u.b.postForm("/backup/create-archive", "backup_type=full");
  haltepunktAusloesen("", nullptr);
  ASSERT_TRUE(schalter.aktiv()) << erst.status << " " << erst.location();
  schalter.aus();

  // The history holds the run, with its archive or with the failure.
  Antwort seite = u.b.get("/backup");
  ASSERT_EQ(seite.status, 200) << seite.body.substr(0, 1000);
  EXPECT_TRUE(enthaelt(seite.body, "(1 Eintrag)")) << seite.body;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log`"), 1);

  Antwort zweit = u.b.postForm("/backup/create-archive", "backup_type=full");
  ASSERT_EQ(zweit.status, 303);
  EXPECT_TRUE(enthaelt(zweit.ziel(), "success=Backup+erstellt%3A+backup_full_")) << zweit.ziel();
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `backup_log` WHERE `status` = 'success'"),
            enthaelt(erst.ziel(), "success=") ? 2 : 1);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `job_leases`"), 0);
}

INSTANTIATE_TEST_SUITE_P(Ausfaelle, SicherungAusfall, ::testing::ValuesIn(testbasis::ausfaelle()),
                         testbasis::ausfallName);

}  // namespace
}  // namespace kh::web
