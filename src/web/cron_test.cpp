// The cron endpoint through the real router, without a session.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kh::web
