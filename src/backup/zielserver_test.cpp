// Profile runs to real servers on loopback: vsftpd (FTP, explicit FTPS),
// sshd (SFTP), smbd (SMB3) and Apache mod_dav over HTTPS, also under the
// Nextcloud paths.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <thread>
#include <csignal>
#include <functional>
#include <fstream>
#include <map>
#include <set>

#include "backup/aufbewahrung.h"
#include "backup/lauf.h"
#include "backup/nextcloud.h"
#include "backup/teile.h"
#include "backup/profil.h"
#include "backup/protokoll.h"
#include "backup/speicher_entfernt.h"
#include "backup/verbindungstest.h"
#include "backup/ziele.h"
#include "backup/speicher.h"
#include "common/haltepunkt.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "testutil/kind.h"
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
  // The listing tells each file with its real size and time, an unfinished
  // upload a dead run left too; the next run removes that one and says so.
  const std::string rest = "backup_database_p1_2026-01-01_000000.zip.teil";
  testutil::writeFile(ablage / rest, std::string(1234, 'x'));
  {
    auto sp = SpeicherOeffnen(u.db, boost::json::serialize(geheim::Lesen(u.db, kServerKey, profilDienst(1)).first),
                              LoadProfile(u.db, kServerKey, 1));
    std::map<std::string, Datei> gelistet;
    for (auto& d : sp->Liste()) gelistet[d.Name] = d;
    sp->Schliessen();
    ASSERT_EQ(gelistet.size(), 2u) << art;
    EXPECT_EQ(gelistet[a.Filename].Groesse, int64_t(fs::file_size(ablage / a.Filename))) << art;
    EXPECT_EQ(gelistet[rest].Groesse, 1234) << art;
    const auto alter = std::chrono::system_clock::now() - gelistet[a.Filename].Zeit;
    EXPECT_LT(std::chrono::abs(alter), std::chrono::minutes(10)) << art;
  }
  RunResult b = u.lauf(1);
  EXPECT_EQ(b.Geloescht, 1) << art << " " << b.Hinweis;
  EXPECT_NE(b.Hinweis.find("Reste abgebrochener Sicherungen entfernt: " + rest + "."), std::string::npos)
      << art << " " << b.Hinweis;
  EXPECT_EQ(dateien(ablage), (std::vector<std::string>{b.Filename})) << art;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE status = 'success' AND destination = ?",
                           {"profile1:" + NormalisiereZielart(in.Type)}),
            1)
      << art;
  in.FTPPassword = in.WebDAVPassword = in.SFTPPassword = in.SMBPassword = in.NextcloudPassword =
      in.NextcloudSharePassword = "Xq9-falsch";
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

// A server that requires the data channel to reuse the control channel's
// TLS session: the connection test (upload, listing, delete on one
// connection) passes every time, as real runs do.
TEST(Zielserver, FTPSMitSitzungspflicht) {
  st::FTP srv(true, true);
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Umgebung u;
  std::string ordner = "backups-" + std::to_string(::getpid()) + "r";
  ProfileInput in;
  in.Enabled = true;
  in.Name = "NAS";
  in.Type = "ftps";
  in.FTPHost = "127.0.0.1";
  in.FTPPort = srv.port;
  in.FTPPath = "/" + ordner;
  in.FTPSSL = true;
  in.TLSOhnePruefung = true;
  in.FTPUsername = st::kBenutzer;
  in.FTPPassword = st::Konto::get().kennwort;
  SaveProfile(u.db, kServerKey, 1, in);
  for (int i = 0; i < 6; ++i) {
    TestErgebnis t = verbindungstest(u.db, kServerKey, 1);
    std::string schritte;
    for (const auto& s : t.Schritte) schritte += s.Name + "=" + s.Status + ": " + s.Meldung + "\n";
    EXPECT_EQ(t.Auflisten, "ja") << schritte;
    EXPECT_TRUE(t.SicherungMoeglich) << schritte;
  }
  fs::remove_all(st::kHeim / ordner);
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

// Nextcloud: the address the user pasted reduces to the installation, a
// login reaches the user's files, a share link the shared folder with the
// token as user name.
TEST(Nextcloud, Adressen) {
  struct Fall {
    std::string ein, basis;
  } faelle[] = {
      {"cloud.example", "https://cloud.example"},
      {" https://cloud.example/nextcloud/index.php/apps/files/?dir=/x#f ", "https://cloud.example/nextcloud"},
      {"https://cloud.example:8443/nextcloud/s/AbC123/download", "https://cloud.example:8443/nextcloud"},
      {"https://cloud.example/apps/x/s/tok", "https://cloud.example/apps/x"},  // "/s/" comes first in the list
      {"https://cloud.example/remote.php/dav/files/anna/", "https://cloud.example"},
      {"http://localhost:8080/nc/", "http://localhost:8080/nc"},
      {"http://127.0.0.1/public.php/webdav", "http://127.0.0.1"},
      {"", "die Adresse der Nextcloud fehlt"},
      {"http://cloud.example", "für Nextcloud ist HTTPS erforderlich (angegeben: http)"},
      {"https://", "die Adresse \"https://\" ist keine gültige Internetadresse"},
  };
  for (const auto& f : faelle) {
    std::string ist;
    try {
      ist = nextcloudBasis(f.ein);
    } catch (const Invalid& e) {
      ist = e.what();
    }
    EXPECT_EQ(ist, f.basis) << f.ein;
  }
  EXPECT_EQ(ordnerPfad("/Sicherungen// Büro /"), "/Sicherungen/B%C3%BCro");
  EXPECT_EQ(ordnerPfad(" / // "), "");
  EXPECT_EQ(freigabeToken("https://c.example/s/AbC-1.x_/download?y=1"), "AbC-1.x_");
  EXPECT_EQ(freigabeToken(" AbC123 "), "AbC123");
  EXPECT_EQ(freigabeToken("https://c.example/index.php/apps"), "");
  EXPECT_EQ(freigabeToken("Ab C"), "");
  EXPECT_EQ(webdavWurzel("https://c.example/remote.php/dav/files/roda/Backups"),
            "https://c.example/remote.php/dav/files/roda");
  EXPECT_EQ(webdavWurzel("https://c.example/public.php/webdav/Backups"), "https://c.example/public.php/webdav");
  EXPECT_EQ(webdavWurzel("https://c.example/dav/x"), "https://c.example/dav/x");

  Profile p;
  p.Type = "nextcloud";
  p.NextcloudURL = "https://cloud.example/ ";
  p.NextcloudUsername = " ";
  EXPECT_EQ(testutil::fehlerText([&] { NextcloudAufloesen(p); }), "der Benutzername der Nextcloud fehlt");
  p.NextcloudUsername = "anna m";
  p.NextcloudFolder = "Sicherung/Firma/";
  auto z = intern::ablageZiel(R"({"nextcloud_password":"pw","nextcloud_share_password":"sp"})", p);
  EXPECT_EQ(z.URL, "https://cloud.example/remote.php/dav/files/anna%20m/Sicherung/Firma");
  EXPECT_EQ(z.Benutzer, "anna m");
  EXPECT_EQ(z.Kennwort, "pw");
  p.NextcloudAuth = "share";
  p.NextcloudShareLink = "https://cloud.example/index.php/s/AbC123";
  std::vector<std::string> alt;
  z = intern::ablageZiel(R"({"nextcloud_password":"pw","nextcloud_share_password":"sp"})", p, &alt);
  EXPECT_EQ(z.URL, "https://cloud.example/public.php/dav/files/AbC123/Sicherung/Firma");
  EXPECT_EQ(alt, (std::vector<std::string>{"https://cloud.example/public.php/webdav/Sicherung/Firma"}));
  EXPECT_EQ(z.Benutzer, "AbC123");
  EXPECT_EQ(z.Kennwort, "sp");
  p.NextcloudShareLink = "https://cloud.example/apps/files";
  EXPECT_NE(testutil::fehlerText([&] { intern::ablageZiel("{}", p); })
                .find("aus dem Freigabelink ließ sich kein Token lesen - erwartet wird ein Link der Form https://"),
            std::string::npos);
  p.NextcloudURL = "http://cloud.example";
  EXPECT_EQ(testutil::fehlerText([&] { intern::ablageZiel("{}", p); }),
            "Verbinden fehlgeschlagen. (für Nextcloud ist HTTPS erforderlich (angegeben: http))");
  p.Type = "ftps";
  p.FTPHost = " ";
  EXPECT_EQ(testutil::fehlerText([&] { intern::ablageZiel("{}", p); }),
            "Verbinden fehlgeschlagen. (kein FTP-Server angegeben)");
}

// The probe picks the first candidate whose root answers; a login is never
// probed; when none answers the first address is opened.
TEST(Nextcloud, ErreichbaresZiel) {
  std::vector<std::string> gefragt;
  std::set<std::string> antworten;
  WebdavProbe probe = [&](const std::string& w, const std::string& u, const std::string& pw) {
    gefragt.push_back(w + " " + u + ":" + pw);
    return antworten.count(w) > 0;
  };
  NextcloudZiel login{"https://c.example/remote.php/dav/files/a/B", "a", "p", {}};
  EXPECT_EQ(NextcloudErreichbaresZiel(login, probe).Adresse, login.Adresse);
  EXPECT_TRUE(gefragt.empty());
  NextcloudZiel share{"https://c.example/public.php/dav/files/T/B", "T", "", {"https://c.example/public.php/webdav/B"}};
  EXPECT_EQ(NextcloudErreichbaresZiel(share, probe).Adresse, share.Adresse);
  EXPECT_EQ(gefragt, (std::vector<std::string>{"https://c.example/public.php/dav/files/T T:",
                                               "https://c.example/public.php/webdav T:"}));
  antworten = {"https://c.example/public.php/webdav"};
  EXPECT_EQ(NextcloudErreichbaresZiel(share, probe).Adresse, "https://c.example/public.php/webdav/B");
}

// A login and a share against Apache under the Nextcloud paths: the share's
// newer address is not served, so the public WebDAV address is taken.
TEST(Zielserver, NextcloudAnApache) {
  st::WebDAV srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Umgebung u;
  std::string herkunft = "https://127.0.0.1:" + std::to_string(srv.port);
  ProfileInput in;
  in.Type = "nextcloud";
  in.NextcloudURL = herkunft + "/nextcloud/index.php/apps/files/?dir=/";
  in.NextcloudAuth = "login";
  in.NextcloudUsername = st::kBenutzer;
  in.NextcloudPassword = st::Konto::get().kennwort;
  in.NextcloudFolder = "/Sicherung// Büro /";
  in.TLSOhnePruefung = true;
  pruefen(u, in, srv.ablage / "nc-user" / "Sicherung" / "Büro", "nextcloud");
  EXPECT_EQ(u.db.queryRow("SELECT location FROM backup_log WHERE status = 'success'").get<std::string>(0),
            herkunft + "/nextcloud/remote.php/dav/files/" + st::kBenutzer + "/Sicherung/B%C3%BCro");

  Umgebung v;
  ProfileInput sh;
  sh.Type = "nextcloud";
  sh.NextcloudURL = herkunft;
  sh.NextcloudAuth = "share";
  sh.NextcloudShareLink = herkunft + "/s/" + st::kShareToken + "/download";
  sh.NextcloudSharePassword = st::kSharePasswort;
  sh.NextcloudFolder = "Ablage";
  sh.TLSOhnePruefung = true;
  fs::create_directories(srv.ablage / "nc-share" / "Ablage");
  st::shell("chown -R " + st::kBenutzer + ": '" + (srv.ablage / "nc-share").string() + "'");
  pruefen(v, sh, srv.ablage / "nc-share" / "Ablage", "nextcloud");
}

// Certificates of a CA the client trusts (through SSL_CERT_FILE): sound for
// 127.0.0.1; refused for another name, when expired and, without the CA,
// as of an unknown authority. Nothing reaches the server's folder.
TEST(Zielserver, ZertifikatTexteAnApache) {
  testutil::TempDir ca;
  ASSERT_TRUE(testutil::eigeneCAAnlegen(ca.path().string()));
  std::string d = ca.path().string();
  ASSERT_EQ(st::shell("cd '" + d + "' && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout alt.key "
                      "-out alt.csr 2>/dev/null && touch index.txt && echo 01 > serial && printf '[ca]\\ndefault_ca=c\\n"
                      "[c]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\ndefault_md=sha256\\npolicy=p\\n"
                      "x509_extensions=e\\n[p]\\ncommonName=supplied\\n[e]\\nsubjectAltName=IP:127.0.0.1\\n' > ca.cnf "
                      "&& openssl ca -config ca.cnf -batch -notext -cert ca.pem -keyfile ca.key -in alt.csr -out "
                      "alt.pem -startdate 20200101000000Z -enddate 20200102000000Z >/dev/null 2>&1 && chmod 644 *"),
            0);
  st::WebDAV gut(d + "/srv.pem", d + "/srv.key");
  if (!gut.laeuft) GTEST_SKIP() << gut.grund;
  st::WebDAV abgelaufen(d + "/alt.pem", d + "/alt.key");
  ASSERT_TRUE(abgelaufen.laeuft) << abgelaufen.grund;
  struct OhneCA {
    ~OhneCA() { ::unsetenv("SSL_CERT_FILE"); }
  } ohneCA;  // also when an assertion ends the test early
  struct Fall {
    std::string host;
    int port;
    bool mitCA;
    std::string text;  // empty: the run succeeds
  } faelle[] = {
      {"127.0.0.1", gut.port, true, ""},
      {"localhost", gut.port, true, "Das Zertifikat des Servers gilt nicht für den Namen „localhost“."},
      {"127.0.0.1", abgelaufen.port, true, "Das Zertifikat des Servers ist abgelaufen oder noch nicht gültig."},
      {"127.0.0.1", gut.port, false,
       "Das Zertifikat des Servers stammt nicht von einer vertrauenswürdigen Zertifizierungsstelle"},
  };
  int slot = 0;
  for (const auto& f : faelle) {
    Umgebung u;
    if (f.mitCA) ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
    ProfileInput in;
    in.Enabled = true;
    in.Name = "Z";
    in.Content = "database";
    in.Type = "webdav";
    in.WebDAVURL = "https://" + f.host + ":" + std::to_string(f.port) + "/webdav";
    in.WebDAVUsername = st::kBenutzer;
    in.WebDAVPassword = st::Konto::get().kennwort;
    SaveProfile(u.db, kServerKey, ++slot, in);
    std::string text = testutil::fehlerText([&] { u.lauf(slot); });
    if (f.text.empty()) {
      EXPECT_EQ(text, "") << f.host;
    } else {
      EXPECT_NE(text.find(f.text), std::string::npos) << f.host << " " << f.port << " " << text;
      EXPECT_NE(text.find("nichts wurde übertragen"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(dateien(gut.ablage / "webdav").size(), 1u);
  EXPECT_TRUE(dateien(abgelaufen.ablage / "webdav").empty());
}

// An account that may upload but not delete (Apache refuses DELETE below
// "/nodelete"): the connection test warns at "Löschen" and still allows
// backups, retention becomes the run's note and keeps both archives, and
// deleting from the history leaves the file and its row.
TEST(Zielserver, HochladenOhneLoeschrecht) {
  st::WebDAV srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  Umgebung u;
  ProfileInput in;
  in.Enabled = true;
  in.Name = "Ohne Löschen";
  in.Type = "webdav";
  in.Content = "database";
  in.KeepMode = "anzahl";
  in.KeepCount = 1;
  in.WebDAVURL = "https://127.0.0.1:" + std::to_string(srv.port) + "/nodelete";
  in.WebDAVUsername = st::kBenutzer;
  in.WebDAVPassword = st::Konto::get().kennwort;
  in.TLSOhnePruefung = true;
  SaveProfile(u.db, kServerKey, 1, in);
  TestErgebnis t = Verbindungstest(u.db, kServerKey, 1);
  EXPECT_TRUE(t.SicherungMoeglich);
  EXPECT_EQ(t.Loeschen, "nein");
  EXPECT_EQ(t.Zusammenfassung, "Sicherungen sind möglich, alte Sicherungen können aber nicht gelöscht werden.");
  ASSERT_FALSE(t.Schritte.empty());
  EXPECT_EQ(t.Schritte.back().Name, "Löschen");
  EXPECT_EQ(t.Schritte.back().Status, "warnung");
  EXPECT_NE(t.Schritte.back().Meldung.find("Das Konto darf am Ziel nicht löschen."), std::string::npos);
  ASSERT_TRUE(LetzterTest(u.db, 1));
  EXPECT_EQ(LetzterTest(u.db, 1)->Loeschen, "nein");
  for (const auto& n : dateien(srv.ablage / "nodelete"))  // the test file stays; the runs count only backups
    fs::remove(srv.ablage / "nodelete" / n);

  RunResult a = u.lauf(1);
  RunResult b = u.lauf(1);
  EXPECT_EQ(b.Geloescht, 0);
  EXPECT_NE(b.Hinweis.find("Aufbewahrung: " + a.Filename + " konnte nicht gelöscht werden – Keine Berechtigung zum "
                           "Löschen"),
            std::string::npos)
      << b.Hinweis;
  EXPECT_EQ(dateien(srv.ablage / "nodelete"), (std::vector<std::string>{a.Filename, b.Filename}));
  EXPECT_EQ(u.db.queryRow("SELECT note FROM backup_log WHERE file_name = ?", {b.Filename}).get<std::string>(0),
            b.Hinweis);

  int64_t id = u.db.queryRow("SELECT id FROM backup_log WHERE file_name = ?", {a.Filename}).get<int64_t>(0);
  auto r = SicherungenLoeschen(u.db, kServerKey, u.dir.file("sicherung"), {id}, false);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].OK);
  EXPECT_TRUE(r[0].KeineBerechtigung) << r[0].Meldung;
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM backup_log WHERE id = ?", {id}), 1);
  EXPECT_EQ(dateien(srv.ablage / "nodelete").size(), 2u);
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

#include <sys/wait.h>

#include <chrono>
#include <map>
#include <random>

#include "backup/lauf.h"
#include "db/lease.h"
#include "testutil/kind.h"

namespace kh::backup {
namespace {

// SIGKILL at 100 random moments of the operations that write backups: a
// local archive, the daily database copy (VACUUM INTO), a profile run to
// each kind (retention at the target follows each run) and a deletion from
// the history. After every kill: the live database is sound, no file under
// a backup's final name is incomplete at any target (only ".teil" files may
// be left), and every logged success is there. A killed profile run is run
// again at once, as a user would: the lease of the dead run does not hold
// it, and afterwards its target holds no ".teil" file and every backup
// there has its success row.
TEST(Abbruch, HundertMomenteAnAllenZielen) {
  st::FTP ftp(true);
  st::SFTP sftp;
  st::SMB smb;
  st::WebDAV dav;
  for (const st::Server* s : std::initializer_list<const st::Server*>{&ftp, &sftp, &smb, &dav})
    if (!s->laeuft) GTEST_SKIP() << s->grund;
  testutil::TempDir d;
  std::string dbPfad = d.file("k.db"), sicherung = d.file("sicherung"), uploads = d.file("uploads");
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), dbPfad);
  std::mt19937 zufall(7272);
  {
    std::string block(100000, 'x');
    for (int i = 0; i < 30; ++i) {
      for (auto& c : block) c = char('a' + zufall() % 26);
      testutil::writeFile(uploads + "/belege/" + std::to_string(i) + ".pdf", block);
    }
  }
  std::string kennung = std::to_string(::getpid());
  std::map<std::string, fs::path> ordner{
      {"local", sicherung},
      {"profile1:lokal", fs::path(sicherung) / "profil-1"},
      {"profile2:ftps", st::kHeim / ("abbruch-ftp-" + kennung)},
      {"profile3:sftp", st::kHeim / ("abbruch-sftp-" + kennung)},
      {"profile4:smb", smb.freigabe / "Abbruch"},
      {"profile5:webdav", dav.ablage / "webdav"},
  };
  {
    db::DB db = db::openSQLite(dbPfad);
    settings::Set(db, "outbound_internal_hosts", "1");
    auto basis = [] {
      ProfileInput in;
      in.Enabled = true;
      in.Content = "full";
      in.KeepMode = "anzahl";
      in.KeepCount = 3;
      in.TLSOhnePruefung = true;
      return in;
    };
    ProfileInput p = basis();
    p.Name = "L";
    p.Type = "lokal";
    SaveProfile(db, kServerKey, 1, p);
    p = basis();
    p.Name = "F";
    p.Type = "ftps";
    p.FTPHost = "127.0.0.1";
    p.FTPPort = ftp.port;
    p.FTPPath = "/abbruch-ftp-" + kennung;
    p.FTPSSL = true;
    p.FTPUsername = st::kBenutzer;
    p.FTPPassword = st::Konto::get().kennwort;
    SaveProfile(db, kServerKey, 2, p);
    p = basis();
    p.Name = "S";
    p.Type = "sftp";
    p.SFTPHost = "127.0.0.1";
    p.SFTPPort = sftp.port;
    p.SFTPPath = ordner["profile3:sftp"].string();
    p.SFTPUsername = st::kBenutzer;
    p.SFTPPassword = st::Konto::get().kennwort;
    SaveProfile(db, kServerKey, 3, p);
    p = basis();
    p.Name = "M";
    p.Type = "smb";
    p.SMBHost = "127.0.0.1";
    p.SMBPort = smb.port;
    p.SMBShare = "belege";
    p.SMBPath = "Abbruch";
    p.SMBUsername = st::kBenutzer;
    p.SMBPassword = st::Konto::get().kennwort;
    SaveProfile(db, kServerKey, 4, p);
    p = basis();
    p.Name = "W";
    p.Type = "webdav";
    p.WebDAVURL = "https://127.0.0.1:" + std::to_string(dav.port) + "/webdav";
    p.WebDAVUsername = st::kBenutzer;
    p.WebDAVPassword = st::Konto::get().kennwort;
    SaveProfile(db, kServerKey, 5, p);
    db.close();
  }
  // 0 local archive, 1 database copy, 2-6 profile 1-5, 7 history deletion.
  auto arbeit = [&](int art) {
    return [&, art] {
      db::DB db = db::openSQLite(dbPfad);
      SetzeLokaleBasis(sicherung);
      if (art == 0) LokaleSicherung(db, db::kSQLite, sicherung, uploads, "", "full", "", 0);
      else if (art == 1) Datenbanksicherung(db, db::kSQLite, sicherung);
      else if (art <= 6) RunProfile(db, db::kSQLite, sicherung, uploads, "", kServerKey, art - 1, 0);
      else {
        auto ids = db.query("SELECT id FROM backup_log WHERE status = 'success' ORDER BY id");
        if (!ids.empty()) SicherungenLoeschen(db, kServerKey, sicherung, {ids[ids.size() / 2].get<int64_t>(0)}, false);
      }
      db.close();
    };
  };
  auto ungeteilt = [](const fs::path& datei) {
    std::string n = datei.filename().string();
    int rc = -1;
    if (endsWith(n, ".zip")) rc = st::shell("unzip -tq '" + datei.string() + "' >/dev/null 2>&1");
    else if (endsWith(n, ".db")) rc = st::shell("sqlite3 '" + datei.string() + "' 'PRAGMA integrity_check' | grep -qx ok");
    return rc == 0;
  };
  int64_t erfolge = 0;
  auto pruefen = [&](const std::string& wann) {
    db::DB db = db::openSQLite(dbPfad);
    EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok") << wann;
    for (const auto& [ziel, o] : ordner)
      for (const auto& n : dateien(o)) {
        if (fs::is_directory(o / n) || endsWith(n, ".teil")) continue;
        EXPECT_TRUE(ungeteilt(o / n)) << wann << ": " << ziel << "/" << n;
      }
    erfolge = 0;
    for (const auto& r : db.query("SELECT file_name, destination FROM backup_log WHERE status = 'success'")) {
      EXPECT_TRUE(fs::exists(ordner[r.get<std::string>(1)] / r.get<std::string>(0)))
          << wann << ": " << r.get<std::string>(1) << "/" << r.get<std::string>(0);
      ++erfolge;
    }
    db.close();
  };
  const std::vector<std::string> ziele{"", "", "profile1:lokal", "profile2:ftps", "profile3:sftp", "profile4:smb",
                                       "profile5:webdav"};
  // The retry of a killed profile run and the target after it.
  auto wiederholen = [&](int art, const std::string& wann) {
    const fs::path o = ordner[ziele[art]];
    std::vector<std::string> teile;
    for (const auto& n : dateien(o))
      if (endsWith(n, ".teil")) teile.push_back(n);
    db::DB db = db::openSQLite(dbPfad);
    SetzeLokaleBasis(sicherung);
    RunResult r;
    try {
      r = RunProfile(db, db::kSQLite, sicherung, uploads, "", kServerKey, art - 1, 0);
    } catch (const std::exception& e) {
      ADD_FAILURE() << wann << ": die Wiederholung scheiterte: " << e.what();
      db.close();
      return;
    }
    std::vector<Datei> nachher;
    for (const auto& n : dateien(o)) {
      EXPECT_FALSE(endsWith(n, ".teil")) << wann << ": " << n;
      if (!fs::is_directory(o / n)) nachher.push_back({n, int64_t(fs::file_size(o / n)), {}});
    }
    // A leftover is named as removed, unless the retry started within the
    // same second and so wrote and finished that very name itself.
    for (const auto& t : teile) {
      const std::string ziel = t.substr(0, t.size() - std::string(".teil").size());
      const bool selbst = std::any_of(nachher.begin(), nachher.end(), [&](const Datei& d) { return d.Name == ziel; });
      if (!selbst)
        EXPECT_NE(r.Hinweis.find("Reste abgebrochener Sicherungen entfernt: "), std::string::npos)
            << wann << ": " << t << " " << r.Hinweis;
    }
    for (const auto& x : saetzeBilden(nachher, nullptr)) {
      EXPECT_TRUE(x.Vollstaendig) << wann << ": " << x.Basis << " " << x.Grund;
      EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE status = 'success' AND destination = ? AND "
                                   "file_name = ?",
                               {ziele[art], x.Basis}),
                1)
          << wann << ": " << x.Basis;
    }
    db.close();
  };
  // Each operation once to its end, for its duration and for files to keep.
  std::vector<std::chrono::microseconds> dauer;
  for (int art = 0; art < 8; ++art) {
    auto t0 = std::chrono::steady_clock::now();
    int st = testutil::kindGeforktAbschiessen(arbeit(art), [] { return false; }, std::chrono::microseconds(1), zufall);
    dauer.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "Vorgang " << art;
    pruefen("Vorlauf " + std::to_string(art));
  }
  ASSERT_GE(erfolge, 6);
  int getroffen = 0;
  for (int runde = 0; runde < 100; ++runde) {
    int art = runde % 8;
    auto fenster = std::chrono::microseconds(dauer[art].count() * 11 / 10 + 1);
    int st = testutil::kindGeforktAbschiessen(arbeit(art), [] { return true; }, fenster, zufall);
    if (WIFSIGNALED(st)) ++getroffen;
    const std::string wann = "Runde " + std::to_string(runde) + " (Vorgang " + std::to_string(art) + ")";
    pruefen(wann);
    if (WIFSIGNALED(st) && art >= 2 && art <= 6) wiederholen(art, wann);
  }
  EXPECT_GT(getroffen, 50);
  std::cout << "Abbruch: " << getroffen << " von 100 Läufen mitten im Vorgang beendet, " << erfolge
            << " Sicherungen verzeichnet\n";
  fs::remove_all(ordner["profile2:ftps"]);
  fs::remove_all(ordner["profile3:sftp"]);
}


// A split backup to SFTP, FTPS and WebDAV killed while it uploads its
// parts, then run again at once: the target then holds whole sets only
// (every part and the manifest), no ".teil" file and no lone manifest, each
// set with its success row, and the run's history names what it removed.
TEST(Abbruch, GeteilteSicherungAnEntferntenZielen) {
  st::FTP ftp(true);
  st::SFTP sftp;
  st::WebDAV dav;
  for (const st::Server* s : std::initializer_list<const st::Server*>{&ftp, &sftp, &dav})
    if (!s->laeuft) GTEST_SKIP() << s->grund;
  testutil::TempDir d;
  const std::string dbPfad = d.file("k.db"), sicherung = d.file("sicherung"), uploads = d.file("uploads");
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), dbPfad);
  std::mt19937 zufall(5151);
  {
    std::string block(60000, 'x');
    for (int i = 0; i < 20; ++i) {
      for (auto& c : block) c = char('a' + zufall() % 26);
      testutil::writeFile(uploads + "/belege/" + std::to_string(i) + ".pdf", block);
    }
  }
  SetzeTeilGroesseFuerTests(64 * 1024);
  struct Zurueck {
    ~Zurueck() { SetzeTeilGroesseFuerTests(0); }
  } zurueck;
  const std::string kennung = std::to_string(::getpid());
  const std::vector<std::pair<std::string, fs::path>> ziele{
      {"profile1:ftps", st::kHeim / ("teile-ftp-" + kennung)},
      {"profile2:sftp", st::kHeim / ("teile-sftp-" + kennung)},
      {"profile3:webdav", dav.ablage / "webdav" / ("teile-" + kennung)}};
  {
    db::DB db = db::openSQLite(dbPfad);
    settings::Set(db, "outbound_internal_hosts", "1");
    ProfileInput p;
    p.Enabled = true;
    p.Content = "full";
    p.KeepMode = "anzahl";
    p.KeepCount = 2;
    p.TLSOhnePruefung = true;
    ProfileInput f = p;
    f.Name = "F";
    f.Type = "ftps";
    f.FTPHost = "127.0.0.1";
    f.FTPPort = ftp.port;
    f.FTPPath = "/teile-ftp-" + kennung;
    f.FTPSSL = true;
    f.FTPUsername = st::kBenutzer;
    f.FTPPassword = st::Konto::get().kennwort;
    SaveProfile(db, kServerKey, 1, f);
    ProfileInput s = p;
    s.Name = "S";
    s.Type = "sftp";
    s.SFTPHost = "127.0.0.1";
    s.SFTPPort = sftp.port;
    s.SFTPPath = ziele[1].second.string();
    s.SFTPUsername = st::kBenutzer;
    s.SFTPPassword = st::Konto::get().kennwort;
    SaveProfile(db, kServerKey, 2, s);
    ProfileInput w = p;
    w.Name = "W";
    w.Type = "webdav";
    w.WebDAVURL = "https://127.0.0.1:" + std::to_string(dav.port) + "/webdav/teile-" + kennung;
    w.WebDAVUsername = st::kBenutzer;
    w.WebDAVPassword = st::Konto::get().kennwort;
    SaveProfile(db, kServerKey, 3, w);
    db.close();
  }
  int entfernt = 0;
  for (int runde = 0; runde < 12; ++runde) {
    const int slot = runde % 3 + 1;
    const auto& [ziel, ordnerPfad] = ziele[size_t(slot - 1)];
    const std::string wann = "Runde " + std::to_string(runde) + " (" + ziel + ")";
    SCOPED_TRACE(wann);
    const size_t vorher = fs::exists(ordnerPfad) ? dateien(ordnerPfad).size() : 0;
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          db::DB db = db::openSQLite(dbPfad);
          RunProfile(db, db::kSQLite, sicherung, uploads, "", kServerKey, slot, 0);
          db.close();
        },
        [&] { return fs::exists(ordnerPfad) && dateien(ordnerPfad).size() > vorher + 1; },
        std::chrono::microseconds(40000), zufall, std::chrono::milliseconds(1));
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    std::vector<Datei> liste;
    bool reste = false, aufnehmbar = false;
    for (const auto& n : dateien(ordnerPfad))
      if (!fs::is_directory(ordnerPfad / n)) liste.push_back({n, int64_t(fs::file_size(ordnerPfad / n)), {}});
    for (const auto& x : saetzeBilden(liste, nullptr)) {
      // whole parts without their manifest (killed after the last part) are taken in, not removed
      aufnehmbar = aufnehmbar || x.Aufnehmbar;
      reste = reste || (!x.Vollstaendig && !x.Aufnehmbar);
    }
    for (const auto& x : liste) reste = reste || endsWith(x.Name, ".teil");
    db::DB db = db::openSQLite(dbPfad);
    RunResult r;
    const auto wiederholt = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    ASSERT_NO_THROW(r = RunProfile(db, db::kSQLite, sicherung, uploads, "", kServerKey, slot, 0));
    EXPECT_GT(r.Teile, 1);
    if (reste) {
      EXPECT_NE(r.Hinweis.find("Reste abgebrochener Sicherungen entfernt: "), std::string::npos) << r.Hinweis;
      ++entfernt;
    }
    if (aufnehmbar)
      EXPECT_NE(r.Hinweis.find("Manifest nachgetragen und am Ziel geprüft"), std::string::npos) << r.Hinweis;
    liste.clear();
    for (const auto& n : dateien(ordnerPfad)) {
      // The server may still carry out a request of the killed client after
      // the next run looked (an upload it opened late): such a file is
      // younger than that run and goes with the one after.
      if (endsWith(n, ".teil")) {
        EXPECT_GE(fs::last_write_time(ordnerPfad / n), wiederholt) << n;
        continue;
      }
      if (!fs::is_directory(ordnerPfad / n)) liste.push_back({n, int64_t(fs::file_size(ordnerPfad / n)), {}});
    }
    const auto saetze = saetzeBilden(liste, nullptr);
    EXPECT_LE(saetze.size(), 2u);
    for (const auto& x : saetze) {
      EXPECT_TRUE(x.Vollstaendig) << x.Basis << " " << x.Grund;
      EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE status = 'success' AND destination = ? AND "
                                   "file_name = ?",
                               {ziel, x.Basis}),
                1)
          << x.Basis;
      const std::string ganz = d.file("ganz.zip");
      EXPECT_EQ(st::shell("cat '" + ordnerPfad.string() + "/'" + x.Basis + ".0* > '" + ganz + "' && unzip -tq '" + ganz +
                          "' >/dev/null"),
                0)
          << x.Basis;
    }
    db.close();
  }
  EXPECT_GT(entfernt, 0);
  // One more run of each: nothing of the killed runs is left.
  for (int slot = 1; slot <= 3; ++slot) {
    db::DB db = db::openSQLite(dbPfad);
    RunResult r;
    ASSERT_NO_THROW(r = RunProfile(db, db::kSQLite, sicherung, uploads, "", kServerKey, slot, 0));
    db.close();
    for (const auto& n : dateien(ziele[size_t(slot - 1)].second)) EXPECT_FALSE(endsWith(n, ".teil")) << n << ": " << r.Hinweis;
  }
  for (const auto& [ziel, o] : ziele) fs::remove_all(o);
}


// The kill table of a split backup at one target: two finished runs, then a
// run killed (SIGKILL at a point of its work) after its last part, after
// its manifest was written in its work folder but before it was stored,
// and while its retention deleted the files of a surplus backup; each time
// the next run follows at once. A set without its manifest never counts:
// it counts once the next run has written its manifest and seen it at the
// target. Afterwards every backup there has its manifest and its one
// success row, every success row its backup, exactly the configured two
// remain, no ".teil" file is left, and the killed run's work folder is gone
// from the temporary directory (its process is dead).
void killTabelle(const std::string& art, ProfileInput in, const std::function<fs::path(const std::string&)>& ablageVon,
                 const testutil::MariaDBServer* maria = nullptr) {
  testutil::TempDir d;
  const std::string dbPfad = d.file("k.db"), sicherung = d.file("sicherung"), uploads = d.file("uploads");
  const fs::path ablage = ablageVon(sicherung);
  // The installation's database on either engine; each process opens its own connection.
  std::optional<testutil::MariaScratch> scratch;
  if (maria) {
    scratch.emplace(*maria, "kh_kill", testutil::kUtf8mb4Unicode);
    pruefung::Install(scratch->db);
  } else {
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dbPfad);
  }
  auto oeffnen = [&] { return scratch ? scratch->open() : db::openSQLite(dbPfad); };
  SetzeTeilGroesseFuerTests(64 * 1024);
  struct Zurueck {
    ~Zurueck() {
      SetzeTeilGroesseFuerTests(0);
      haltepunktSetzen("", "");
    }
  } zurueck;
  {
    db::DB db = oeffnen();
    settings::Set(db, "outbound_internal_hosts", "1");
    in.Enabled = true;
    in.Name = art;
    in.Content = "database";
    in.KeepMode = "anzahl";
    in.KeepCount = 2;
    SaveProfile(db, kServerKey, 1, in);
    db.close();
  }
  SetzeLokaleBasis(sicherung);
  const std::string ziel = "profile1:" + in.Type;
  auto lauf = [&] {
    db::DB db = oeffnen();
    RunResult r = RunProfile(db, db.dialect(), sicherung, uploads, "", kServerKey, 1, 0);
    db.close();
    return r;
  };
  auto liste = [&] {
    std::vector<Datei> v;
    for (const auto& n : dateien(ablage))
      if (!fs::is_directory(ablage / n)) v.push_back({n, int64_t(fs::file_size(ablage / n)), {}});
    return v;
  };
  // The work folders in the temporary directory that name the process.
  auto arbeitsordnerVon = [](pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      if (!e.path().filename().string().starts_with("kontorbuchhaus-backup-")) continue;
      std::ifstream f(e.path() / ".inhaber");
      pid_t p = 0;
      if (f >> p && p == pid) ++n;
    }
    return n;
  };
  ASSERT_GT(lauf().Teile, 1) << art;
  lauf();
  for (const std::string punkt : {"sicherung_letzter_teil_hochgeladen", "sicherung_manifest_geschrieben",
                                  "sicherung_datei_geloescht"}) {
    SCOPED_TRACE(art + ": " + punkt);
    // Names come from the clock and step a second on while taken; the
    // child's run must not take one older than those there already (the
    // names it handed out never reach this process).
    const auto neueste = saetzeBilden(liste(), nullptr).front().Zeitpunkt;
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::system_clock::now() <= neueste + std::chrono::seconds(1) &&
           std::chrono::steady_clock::now() < frist)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string marke = d.file("halt-" + punkt);
    const pid_t kind = ::fork();
    if (kind == 0) {
      haltepunktSetzen(punkt, marke);
      try {
        db::DB db = oeffnen();
        RunProfile(db, db.dialect(), sicherung, uploads, "", kServerKey, 1, 0);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Lauf im Kind: %s\n", e.what());
      }
      ::_exit(7);  // the point was never reached
    }
    testutil::aufDateiWarten(marke);
    ::kill(kind, SIGKILL);
    int status = 0;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(arbeitsordnerVon(kind), 1);
    const auto vorher = saetzeBilden(liste(), nullptr);
    RunResult r;
    ASSERT_NO_THROW(r = lauf());
    if (punkt != "sicherung_datei_geloescht") {
      EXPECT_EQ(std::count_if(vorher.begin(), vorher.end(), [](const SicherungsSatz& x) { return x.Aufnehmbar; }), 1);
      EXPECT_NE(r.Hinweis.find("Manifest nachgetragen und am Ziel geprüft"), std::string::npos) << r.Hinweis;
    } else {
      EXPECT_NE(r.Hinweis.find("Reste abgebrochener Sicherungen entfernt: "), std::string::npos) << r.Hinweis;
    }
    db::DB db = oeffnen();
    // The run killed while its retention deleted keeps the note it had
    // before the retention (a plain FTP connection says so).
    if (punkt == "sicherung_datei_geloescht" && art == "ftp")
      EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE status = 'success' AND destination = ? AND "
                                   "file_name <> ? AND note LIKE ?",
                               {ziel, r.Filename, std::string(kUnverschluesseltHinweis) + "%"}),
                1);
    const auto saetze = saetzeBilden(liste(), nullptr);
    EXPECT_EQ(saetze.size(), 2u);
    for (const auto& x : saetze) {
      EXPECT_TRUE(x.Vollstaendig) << x.Basis << " " << x.Grund;
      EXPECT_EQ(x.Dateien.back(), ManifestName(x.Basis));
      EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM backup_log WHERE status = 'success' AND destination = ? AND "
                                   "file_name = ?",
                               {ziel, x.Basis}),
                1)
          << x.Basis;
    }
    EXPECT_TRUE(std::any_of(saetze.begin(), saetze.end(), [&](const SicherungsSatz& x) { return x.Basis == r.Filename; }));
    for (const auto& n : dateien(ablage)) EXPECT_FALSE(endsWith(n, ".teil")) << n;
    for (const auto& row : db.query("SELECT file_name FROM backup_log WHERE status = 'success' AND destination = ?", {ziel}))
      EXPECT_TRUE(std::any_of(saetze.begin(), saetze.end(),
                              [&](const SicherungsSatz& x) { return x.Basis == row.get<std::string>(0); }))
          << row.get<std::string>(0);
    db.close();
    EXPECT_EQ(arbeitsordnerVon(kind), 0);
  }
}

TEST(KillTabelle, Ordner) {
  ProfileInput in;
  in.Type = "lokal";
  killTabelle("lokal", in, [](const std::string& sicherung) { return fs::path(sicherung) / "profil-1"; });
}

TEST(KillTabelle, OrdnerMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  ProfileInput in;
  in.Type = "lokal";
  killTabelle("lokal (MariaDB)", in, [](const std::string& sicherung) { return fs::path(sicherung) / "profil-1"; }, &srv);
}

TEST(KillTabelle, FTP) {
  st::FTP srv(false);
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  const std::string ordner = "kill-ftp-" + std::to_string(::getpid());
  ProfileInput in;
  in.Type = "ftps";
  in.FTPHost = "127.0.0.1";
  in.FTPPort = srv.port;
  in.FTPPath = "/" + ordner;
  in.FTPUsername = st::kBenutzer;
  in.FTPPassword = st::Konto::get().kennwort;
  killTabelle("ftp", in, [&](const std::string&) { return st::kHeim / ordner; });
  fs::remove_all(st::kHeim / ordner);
}

TEST(KillTabelle, SFTP) {
  st::SFTP srv;
  if (!srv.laeuft) GTEST_SKIP() << srv.grund;
  const fs::path ordner = st::kHeim / ("kill-sftp-" + std::to_string(::getpid()));
  ProfileInput in;
  in.Type = "sftp";
  in.SFTPHost = "127.0.0.1";
  in.SFTPPort = srv.port;
  in.SFTPPath = ordner.string();
  in.SFTPUsername = st::kBenutzer;
  in.SFTPPassword = st::Konto::get().kennwort;
  killTabelle("sftp", in, [&](const std::string&) { return ordner; });
  fs::remove_all(ordner);
}

}  // namespace
}  // namespace kh::backup
