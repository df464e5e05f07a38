// The cron endpoint through the real router, without a session.
#include <gtest/gtest.h>

#include "backup/profil.h"
#include "settings/settings.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

TEST(Cron, TokenEntscheidetOhneSitzung) {
  Umgebung u;
  const std::string token(48, 'b');
  settings::Set(u.db, "backup_cron_token", token);
  Browser b(u);
  struct Fall {
    std::string pfad;
    int status;
    std::string body;  // whole body, or its start for job reports
  } faelle[] = {
      {"/cron/gibt%22es-nicht?token=" + token, 404, "ERROR: unbekannte Aktion \"gibt\\\"es-nicht\"\n"},
      {"/cron/backup", 403, "ERROR: ungültiges oder fehlendes Token\n"},
      {"/cron/backup?token=" + std::string(48, 'c'), 403, "ERROR: ungültiges oder fehlendes Token\n"},
      {"/cron/backup?token=", 403, "ERROR: ungültiges oder fehlendes Token\n"},
      // The job runs and fails on the invalid profile: 500 with its report.
      {"/cron/backup_profile?profile=7&token=" + token, 500, "=== Backup-Profil 7 ===\n"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    Antwort a = b.get(f.pfad);
    EXPECT_EQ(a.status, f.status);
    EXPECT_EQ(a.header.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.body.substr(0, f.body.size()), f.body) << a.body;
  }
  Antwort a = b.get("/cron/backup_profile?profile=7&token=" + token);
  EXPECT_NE(a.body.find("ERROR: Ungültiges Profil (erlaubt: 1-5)"), std::string::npos) << a.body;
}

// A profile's own token runs that profile only; a shorter prefix of it, or
// the token on another profile or action, is refused.
TEST(Cron, ProfilTokenGiltNurFuerSeinProfil) {
  Umgebung u;
  settings::Set(u.db, "backup_cron_token", std::string(48, 'b'));
  backup::ProfileInput in;
  in.Enabled = true;
  in.Name = "Lokal";
  in.Type = "lokal";
  in.Content = "database";
  backup::SaveProfile(u.db, testbasis::kSchluessel, 2, in);
  std::string t = backup::LoadProfile(u.db, testbasis::kSchluessel, 2).CronToken;
  ASSERT_EQ(t.size(), 48u);
  Browser b(u);
  struct Fall {
    std::string pfad;
    int status;
  } faelle[] = {
      {"/cron/backup_profile?profile=3&token=" + t, 403},
      {"/cron/backup?token=" + t, 403},
      {"/cron/backup_profile?profile=2&token=" + t.substr(0, 47), 403},
      {"/cron/backup_profile?profile=2&token=" + t, 200},
  };
  for (const auto& f : faelle) {
    Antwort a = b.get(f.pfad);
    EXPECT_EQ(a.status, f.status) << f.pfad << "\n" << a.body;
  }
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE destination = 'profile2:lokal' AND status = "
                                 "'success' AND created_by IS NULL"),
            1);
}

}  // namespace
}  // namespace kh::web
