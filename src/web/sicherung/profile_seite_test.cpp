// The profile page through the real router: save, run now, clear; no
// password ever in the page.
#include <gtest/gtest.h>

#include "backup/profil.h"
#include "geheim/geheim.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

std::string abfrage(const std::string& location, const std::string& name) {
  size_t p = location.find(name + "=");
  if (p == std::string::npos) return "";
  size_t e = location.find_first_of("&#", p);
  std::string roh = location.substr(p + name.size() + 1, e == std::string::npos ? std::string::npos : e - p - name.size() - 1);
  return httpd::unescape(roh, true).value_or(roh);
}

TEST(ProfilSeite, SpeichernLaufenLeeren) {
  Umgebung u;
  u.benutzer("sicherer", R"({"backup":true,"betriebe":true})");
  Browser b(u);
  b.anmelden("sicherer");
  auto seite = b.get("/backup/settings");
  ASSERT_EQ(seite.status, 200);
  EXPECT_NE(seite.body.find("– noch nicht eingerichtet –"), std::string::npos);
  // "Nur Datenbank + config.toml" holds config.toml only under a password:
  // the form says so beside the choice
  EXPECT_NE(seite.body.find(">config.toml und die Schlüsseldatei backup-zugang.key kommen nur mit "
                            "Verschlüsselungskennwort ins Archiv; ohne Kennwort bleiben beide draußen"),
            std::string::npos);

  const std::string nas =
      "profile_name=NAS&profile_type=ftps&profile_host=nas.example&profile_path=&"
      "profile_username=anna&profile_password=Kennwort-Geheim-9&profile_encrypt_password=Archiv-Geheim-8&"
      "profile_schedule_days=3&profile_schedule_days=8&profile_schedule_days=1&profile_schedule_days=x&"
      "profile_content=database&profile_keep_count=5&profile_keep_mode=";
  // a port that is no number, a retention mode of no list: named, nothing
  // saved
  auto a = b.postForm("/backup/profiles/2/save", nas + "woechentlich&profile_port=abc");
  EXPECT_EQ(abfrage(a.ziel(), "error"),
            "„Alte Sicherungen am Ziel löschen“: «woechentlich» ist keiner der möglichen Werte (nie, anzahl, alter, "
            "beides).; „Port“: «abc» ist keine gültige Zahl.");
  EXPECT_FALSE(backup::LoadProfile(u.db, testbasis::kSchluessel, 2).Angelegt());
  // an empty port is the kind's own
  a = b.postForm("/backup/profiles/2/save", nas + "anzahl&profile_port=");
  EXPECT_TRUE(a.location() == "/backup/settings?open=2#profile-2") << a.ziel();
  EXPECT_TRUE(abfrage(a.ziel(), "success").starts_with("Backup-Profil 2 gespeichert (Zugangsdaten verschlüsselt)."));
  EXPECT_TRUE(abfrage(a.ziel(), "warning").starts_with("Achtung: Dieses Profil überträgt UNVERSCHLÜSSELT"));
  backup::Profile p = backup::LoadProfile(u.db, testbasis::kSchluessel, 2);
  EXPECT_EQ(p.FTPUsername, "anna");
  EXPECT_EQ(p.FTPPort, 21);
  EXPECT_EQ(p.FTPPath, "/");
  EXPECT_EQ(p.ScheduleDays, (std::vector<int>{1, 3}));
  EXPECT_TRUE(p.HasFTPPassword);
  seite = b.get("/backup/settings?open=2");
  for (const char* geheim : {"Kennwort-Geheim-9", "Archiv-Geheim-8"}) EXPECT_EQ(seite.body.find(geheim), std::string::npos);
  EXPECT_NE(seite.body.find("id=\"profile-2\" data-kh-profil open"), std::string::npos);
  EXPECT_NE(seite.body.find("/cron/backup_profile?profile=2&amp;token=" + p.CronToken), std::string::npos);
  EXPECT_EQ(b.postForm("/backup/profiles/6/save", "profile_type=ftps").status, 404);

  // Run now: a local profile from the page.
  a = b.postForm("/backup/profiles/3/save", "profile_name=Lokal&profile_type=lokal&profile_enabled=1&profile_content=database");
  a = b.postForm("/backup/profiles/3/test");
  EXPECT_EQ(abfrage(a.ziel(), "success"),
            "Verbindungstest Profil 3: Alles in Ordnung: Schreiben, Auflisten und Löschen funktionieren.");
  EXPECT_NE(b.get("/backup/settings").body.find(">Test ok</span>"), std::string::npos);
  a = b.postForm("/backup/profiles/3/run");
  EXPECT_TRUE(abfrage(a.ziel(), "success").starts_with("Profil „Lokal“: backup_database_p3_")) << a.ziel();
  a = b.postForm("/backup/profiles/6/run");
  EXPECT_EQ(abfrage(a.ziel(), "error"), "Sicherung fehlgeschlagen: Profil 6 ist nicht eingerichtet");
  // A folder from the root of the machine is refused with the reason, not
  // stored as a sub-folder of that name; nothing is saved.
  a = b.postForm("/backup/profiles/4/save", "profile_name=Pfad&profile_type=lokal&profile_enabled=1&"
                                            "profile_local_folder=%2Fbackup%2Fprofiles%2F1%2Fsave&profile_content=database");
  EXPECT_EQ(abfrage(a.ziel(), "error"),
            "Der lokale Ordner muss ein Unterordner des Sicherungsverzeichnisses sein (kein absoluter Pfad).");
  EXPECT_FALSE(backup::LoadProfile(u.db, testbasis::kSchluessel, 4).Angelegt());

  a = b.postForm("/backup/profiles/2/delete");
  EXPECT_EQ(abfrage(a.ziel(), "success"), "Backup-Profil 2 wurde geleert.");
  EXPECT_FALSE(backup::LoadProfile(u.db, testbasis::kSchluessel, 2).Angelegt());
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM audit_log WHERE entity_type = 'backup_settings'"), 4);
}

// Restored without the key file: the page shows the profile with the
// reason, and a run from the page fails in the history with it.
TEST(ProfilSeite, OhneSchluesseldateiSagtDieSeiteWarum) {
  Umgebung u;
  u.benutzer("sicherer", R"({"backup":true,"betriebe":true})");
  Browser b(u);
  b.anmelden("sicherer");
  geheim::SetzeZusatzschluessel(std::string(32, 'k'), "Test");
  b.postForm("/backup/profiles/3/save", "profile_name=Lokal&profile_type=lokal&profile_enabled=1&profile_content=database");
  geheim::SetzeZusatzschluessel("", "");
  auto seite = b.get("/backup/settings");
  EXPECT_NE(seite.body.find("<div class=\"alert alert-danger\">Zugangsdaten nicht lesbar – Schlüsseldatei fehlt. "),
            std::string::npos);
  auto a = b.postForm("/backup/profiles/3/run");
  EXPECT_TRUE(abfrage(a.ziel(), "error").find("Zugangsdaten nicht lesbar – Schlüsseldatei fehlt") != std::string::npos)
      << a.location();
  auto verlauf = b.get("/backup");
  EXPECT_NE(verlauf.body.find("Zugangsdaten nicht lesbar – Schlüsseldatei fehlt"), std::string::npos);
}

}  // namespace
}  // namespace kh::web
