// Profile runs to real servers on loopback: vsftpd (FTP, explicit FTPS),
// sshd (SFTP), smbd (SMB3) and Apache mod_dav over HTTPS, also under the
// Nextcloud paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/lauf.h"
#include "backup/profil.h"
#include "backup/speicher_entfernt.h"
#include "backup/verbindungstest.h"
#include "backup/ziele.h"
#include "testutil/server_testbasis.h"
#include "pruefung/vorlage.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::backup {
namespace {

namespace fs = std::filesystem;
namespace st = testutil::servertest;
const std::string kServerKey(64, 'b');

struct Umgebung {
  testutil::TempDir dir;
  db::DB db;
  Umgebung() {
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("k.db"));
    db = db::openSQLite(dir.file("k.db"));
    settings::Set(db, "outbound_internal_hosts", "1");
    SetzeLokaleBasis(dir.file("sicherung"));
  }
  ~Umgebung() { db.close(); }
  RunResult lauf(int64_t slot) {
    return RunProfile(db, db.dialect(), dir.file("sicherung"), dir.file("uploads"), "", kServerKey, slot, 0);
  }
};

std::vector<std::string> dateien(const fs::path& p) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p, ec)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// One run stores the archive under its final name and nothing else; a
// second run with "anzahl" 1 removes the first; a wrong password fails
// before any archive with the login text and a logged row.
void pruefen(Umgebung& u, ProfileInput in, const fs::path& ablage, const std::string& art) {
  in.Enabled = true;
  in.Name = art;
  in.Content = "database";
  in.KeepMode = "anzahl";
  in.KeepCount = 1;
  SaveProfile(u.db, kServerKey, 1, in);
  RunResult a = u.lauf(1);
  EXPECT_EQ(dateien(ablage), (std::vector<std::string>{a.Filename})) << art;
  RunResult b = u.lauf(1);
  EXPECT_EQ(b.Geloescht, 1) << art << " " << b.Hinweis;
  EXPECT_EQ(dateien(ablage), (std::vector<std::string>{b.Filename})) << art;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE status = 'success' AND destination = ?",
                           {"profile1:" + NormalisiereZielart(in.Type)}),
            1)
      << art;
  in.FTPPassword = in.WebDAVPassword = in.SFTPPassword = in.SMBPassword = in.NextcloudPassword = "Xq9-falsch";
  SaveProfile(u.db, kServerKey, 1, in);
  std::string f = testutil::fehlerText([&] { u.lauf(1); });
  EXPECT_NE(f.find("Anmeldung abgelehnt – bitte Benutzername und Kennwort prüfen."), std::string::npos) << art << f;
  EXPECT_EQ(f.find("Xq9"), std::string::npos) << f;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE file_name = 'FAILED' AND error_message LIKE "
                                 "'%Xq9%'"),
            0);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE file_name = 'FAILED'"), 1) << art;
}

TEST(Zielserver, FTPundFTPS) {
  for (bool tls : {false, true}) {
    st::FTP srv(tls);
    if (!srv.laeuft) GTEST_SKIP() << srv.grund;
    Umgebung u;
    std::string ordner = "backups-" + std::to_string(::getpid()) + (tls ? "s" : "");
    ProfileInput in;
    in.Type = "ftps";
    in.FTPHost = "127.0.0.1";
    in.FTPPort = srv.port;
    in.FTPPath = "/" + ordner + "/firma";
    in.FTPSSL = tls;
    in.TLSOhnePruefung = tls;
    in.FTPUsername = st::kBenutzer;
    in.FTPPassword = st::Konto::get().kennwort;
    pruefen(u, in, st::kHeim / ordner / "firma", tls ? "ftps" : "ftp");
    if (tls) {
      EXPECT_NE(LoadProfile(u.db, kServerKey, 1).GemerkteKennung, "");
      // Without the switch a self-signed certificate is refused at once.
      in.TLSOhnePruefung = false;
      in.FTPHost = "localhost";
      SaveProfile(u.db, kServerKey, 2, in);
      TestErgebnis t = verbindungstest(u.db, kServerKey, 2);
      ASSERT_EQ(t.Schritte.size(), 1u);
      EXPECT_EQ(t.Schritte[0].Name, "Zertifikat / Serverkennung") << t.Schritte[0].Meldung;
      EXPECT_FALSE(t.SicherungMoeglich);
    }
    else EXPECT_NE(u.db.queryRow("SELECT note FROM backup_log WHERE status = 'success'").get<std::string>(0).find(
                       "Unverschlüsselte Verbindung"),
                   std::string::npos);
    fs::remove_all(st::kHeim / ordner);
  }
}

TEST(Zielserver, SFTP) {
  st::SFTP srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Umgebung u;
  fs::path ordner = st::kHeim / ("sftp-backup-" + std::to_string(::getpid()));
  ProfileInput in;
  in.Type = "sftp";
  in.SFTPHost = "127.0.0.1";
  in.SFTPPort = srv.port;
  in.SFTPPath = ordner.string();
  in.SFTPUsername = st::kBenutzer;
  in.SFTPPassword = st::Konto::get().kennwort;
  pruefen(u, in, ordner, "sftp");
  fs::remove_all(ordner);
}

TEST(Zielserver, WebDAVundNextcloud) {
  st::WebDAV srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Umgebung u;
  ProfileInput in;
  in.Type = "webdav";
  in.WebDAVURL = "https://127.0.0.1:" + std::to_string(srv.port) + "/webdav/";
  in.WebDAVUsername = st::kBenutzer;
  in.WebDAVPassword = st::Konto::get().kennwort;
  in.TLSOhnePruefung = true;
  pruefen(u, in, srv.ablage / "webdav", "webdav");
  // WebDAV needs an http(s) address; nothing is tried with another scheme.
  in.WebDAVURL = "ftp://127.0.0.1/x";
  in.Enabled = true;
  in.Name = "W";
  in.WebDAVPassword = st::Konto::get().kennwort;
  SaveProfile(u.db, kServerKey, 2, in);
  EXPECT_EQ(testutil::fehlerText([&] { u.lauf(2); }),
            "Verbinden fehlgeschlagen. (ungültige WebDAV-Adresse „ftp://127.0.0.1/x“)");
}

// Nextcloud: a login reaches the user's files, a share link the shared
// folder through the public WebDAV path with the share's token as user.
TEST(Zielserver, NextcloudAdressen) {
  Profile p;
  p.Type = "nextcloud";
  p.NextcloudURL = "https://cloud.example/ ";
  p.NextcloudUsername = "anna";
  p.NextcloudFolder = "Sicherung/Firma/";
  auto z = intern::ablageZiel(R"({"nextcloud_password":"pw","nextcloud_share_password":"sp"})", p);
  EXPECT_EQ(z.URL, "https://cloud.example/remote.php/dav/files/anna/Sicherung/Firma");
  EXPECT_EQ(z.Benutzer, "anna");
  EXPECT_EQ(z.Kennwort, "pw");
  p.NextcloudAuth = "share";
  p.NextcloudShareLink = "https://cloud.example/index.php/s/AbC123";
  z = intern::ablageZiel(R"({"nextcloud_password":"pw","nextcloud_share_password":"sp"})", p);
  EXPECT_EQ(z.URL, "https://cloud.example/public.php/webdav/Sicherung/Firma");
  EXPECT_EQ(z.Benutzer, "AbC123");
  EXPECT_EQ(z.Kennwort, "sp");
  p.Type = "ftps";
  p.FTPHost = " ";
  EXPECT_EQ(testutil::fehlerText([&] { intern::ablageZiel("{}", p); }),
            "Verbinden fehlgeschlagen. (kein FTP-Server angegeben)");
}

TEST(Zielserver, SMB) {
  st::SMB srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Umgebung u;
  ProfileInput in;
  in.Type = "smb";
  in.SMBHost = "127.0.0.1";
  in.SMBPort = srv.port;
  in.SMBShare = "belege";
  in.SMBPath = "Sicherung";
  in.SMBUsername = st::kBenutzer;
  in.SMBPassword = st::Konto::get().kennwort;
  pruefen(u, in, srv.freigabe / "Sicherung", "smb");
}

}  // namespace
}  // namespace kh::backup
